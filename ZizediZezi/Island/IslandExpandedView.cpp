#include "ZizediZezi/Island/IslandExpandedView.h"

#include "VevivaCore/Island/IslandHeaderRules.h"
#include "ZizediZezi/Island/IslandRowParts.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Island/UsageMeter.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/Terminals/ProviderAppIcon.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <algorithm>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace veviva {

namespace L = IslandListRules;
using W = kit::Typography::Weight;

namespace {

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

QPushButton* symbolButton(QWidget* parent, const std::string& symbol, const std::string& help,
                          const std::string& accessibility, double rest, double hover, int radius) {
    auto* button = new QPushButton(parent);
    button->setIcon(kit::Icons::pixmap(symbol, 14, white(0.85), 2, W::semibold));
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(26, 24);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QString::fromStdString(help));
    button->setAccessibleName(QString::fromStdString(accessibility));
    button->setStyleSheet(QStringLiteral("QPushButton{background:rgba(255,255,255,%1);border:none;border-radius:%3px;}"
                                         "QPushButton:hover{background:rgba(255,255,255,%2);}"
                                         "QPushButton:pressed{background:rgba(255,255,255,%4);}")
                              .arg(int(rest * 255))
                              .arg(int(hover * 255))
                              .arg(radius)
                              .arg(int((hover + 0.05) * 255)));
    return button;
}

void clearLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (auto* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// A waiting Codex request that no listed session shows.
class OrphanRow : public QWidget {
public:
    OrphanRow(const L::OrphanRequest& request, bool desktop, std::function<void()> open, QWidget* parent)
        : QWidget(parent), open_(std::move(open)) {
        setObjectName("orphanRow");
        setFixedHeight(54);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QString::fromStdString(L::orphanAccessibility(desktop)));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, 0, 2, 0);
        row->setSpacing(10);
        auto* icon = new ProviderAppIcon(CodingProvider::codex, 30, std::nullopt, nullptr, this);
        icon->setFixedSize(36, 36);
        row->addWidget(icon);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* title = new RunText(this);
        title->setObjectName("orphanTitle");
        title->setFont(kit::Typography::font(13, W::semibold));
        title->setText(L::orphanTitle(request, desktop), Qt::white);
        auto* detail = new RunText(this);
        detail->setObjectName("orphanDetail");
        detail->setFont(kit::Typography::font(11));
        detail->setText(L::orphanDetail(request), white(0.5));
        column->addWidget(title);
        column->addWidget(detail);
        row->addLayout(column, 1);
        row->addSpacing(8);
        row->addWidget(new StatusChip(CodingSessionStatus::waiting, this));
    }

protected:
    void mouseReleaseEvent(QMouseEvent*) override {
        if (open_) open_();
    }

private:
    std::function<void()> open_;
};

}  // namespace

IslandExpandedView::IslandExpandedView(std::shared_ptr<UserDefaults> defaults, Actions actions, QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)), actions_(std::move(actions)) {
    setObjectName("expandedContent");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    header_ = new QWidget(this);
    header_->setObjectName("header");
    header_->setFixedHeight(28);
    new QHBoxLayout(header_);
    column->addWidget(header_);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("sessionList");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea{background:transparent;}"
                           "QScrollBar:vertical{background:transparent;width:6px;margin:0;}"
                           "QScrollBar::handle:vertical{background:rgba(255,255,255,60);border-radius:3px;}"
                           "QScrollBar::add-line,QScrollBar::sub-line{height:0;}");
    listContent_ = new QWidget;
    listContent_->setObjectName("listContent");
    listContent_->setAttribute(Qt::WA_TranslucentBackground);
    new QVBoxLayout(listContent_);
    scroll_->setWidget(listContent_);
    scroll_->viewport()->setAutoFillBackground(false);
    listContent_->setAutoFillBackground(false);
    column->addWidget(scroll_);
    setModel({});
}

void IslandExpandedView::setModel(const IslandExpandedModel& model) {
    model_ = model;
    rebuildHeader();
    rebuildList();
}

void IslandExpandedView::rebuildHeader() {
    auto* row = static_cast<QHBoxLayout*>(header_->layout());
    clearLayout(row);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(12);
    const auto figureFont = kit::Typography::font(12, W::semibold, true);
    if (IslandHeaderRules::showsLead(model_.notchWidth > 0, model_.attentionCount, model_.runningCount)) {
        auto* lead = new QWidget(header_);
        lead->setObjectName("headerLead");
        auto* leadRow = new QHBoxLayout(lead);
        leadRow->setContentsMargins(0, 0, 0, 0);
        leadRow->setSpacing(12);
        lead->setToolTip(QString::fromStdString(model_.providerBreakdown));
        if (model_.attentionCount >= 1) {
            auto* button = new QPushButton(lead);
            button->setObjectName("attentionButton");
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            const auto help =
                IslandHeaderRules::attentionHelp(model_.attentionCount, model_.longestWaiting, model_.longestWaitAge);
            button->setToolTip(QString::fromStdString(help));
            button->setAccessibleName(QString::fromStdString(help));
            button->setStyleSheet("QPushButton{background:transparent;border:none;border-radius:6px;padding:2px 4px;}"
                                  "QPushButton:hover{background:rgba(255,255,255,18);}");
            auto* inner = new QHBoxLayout(button);
            inner->setContentsMargins(4, 0, 4, 0);
            inner->setSpacing(4);
            auto* symbol = new StatusSymbol(CodingSessionStatus::waiting, button);
            symbol->setPulsing(true);
            inner->addWidget(symbol);
            auto* count = new RunText(button);
            count->setObjectName("attentionCount");
            count->setFont(figureFont);
            count->setKeepsWholeText(true);
            std::vector<TextRun> runs{{std::to_string(model_.attentionCount), {1.0, 0.68, 0.28, 1}}};
            if (model_.longestWaiting) runs.push_back({" " + model_.longestWaitAge, {1, 1, 1, 0.5}});
            count->setRuns(runs);
            inner->addWidget(count);
            button->setMinimumSize(inner->sizeHint());
            connect(button, &QPushButton::clicked, this, [this] {
                if (actions_.attentionPressed) actions_.attentionPressed();
            });
            leadRow->addWidget(button);
        }
        if (model_.runningCount >= 1) {
            auto* running = new QWidget(lead);
            running->setObjectName("runningFigure");
            auto* inner = new QHBoxLayout(running);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(4);
            inner->addWidget(new StatusSymbol(CodingSessionStatus::running, running));
            auto* count = new RunText(running);
            count->setFont(figureFont);
            count->setKeepsWholeText(true);
            count->setText(std::to_string(model_.runningCount), QColor::fromRgbF(0.33f, 0.68f, 1.0f));
            inner->addWidget(count);
            const auto help = IslandHeaderRules::runningHelp(model_.runningCount);
            running->setToolTip(QString::fromStdString(help));
            running->setAccessibleName(QString::fromStdString(help));
            leadRow->addWidget(running);
        }
        row->addWidget(lead);
    }
    if (!model_.usage.empty()) {
        auto* meters = new UsageMeters(defaults_, header_);
        meters->setObjectName("headerMeters");
        meters->setMeterSize(14);
        meters->setUsage(model_.usage, model_.now);
        row->addWidget(meters);
    }
    row->addStretch(1);
    auto* actionsRow = new QWidget(header_);
    actionsRow->setObjectName("headerActions");
    auto* actions = new QHBoxLayout(actionsRow);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    for (const auto& action : L::headerActions(model_.soundEnabled, model_.showsWorkMap)) {
        auto* button = symbolButton(actionsRow, action.symbol, action.help, action.accessibility, 0, 0.1, 6);
        const auto kind = action.kind;
        connect(button, &QPushButton::clicked, this, [this, kind] {
            if (actions_.headerAction) actions_.headerAction(kind);
        });
        actions->addWidget(button);
    }
    row->addWidget(actionsRow);
}

void IslandExpandedView::setAttentionSection(QWidget* section) {
    attentionSection_ = section;
    if (section) section->setParent(listContent_);
    rebuildList();
}

void IslandExpandedView::rebuildList() {
    auto* column = static_cast<QVBoxLayout*>(listContent_->layout());
    // The attention section is the application's and outlives every rebuild.
    if (attentionSection_) column->removeWidget(attentionSection_);
    clearLayout(column);
    rows_.clear();
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(2);
    if (attentionSection_ && !attentionSection_->isHidden()) column->addWidget(attentionSection_);
    if (model_.nothingToList) {
        const auto state = L::emptyState(model_.readError, model_.refreshing, model_.diagnostics);
        auto* empty = new QWidget(listContent_);
        empty->setObjectName("emptyState");
        auto* inner = new QVBoxLayout(empty);
        inner->setContentsMargins(0, 20, 0, 20);
        inner->setSpacing(12);
        auto* symbol = new QLabel(empty);
        symbol->setPixmap(kit::Icons::pixmap(state.symbol, 28, white(0.3), 2));
        symbol->setAlignment(Qt::AlignCenter);
        auto* title = new QLabel(QString::fromStdString(state.title), empty);
        title->setObjectName("emptyTitle");
        title->setFont(kit::Typography::font(13, W::semibold));
        title->setStyleSheet("color: rgba(255,255,255,235);");
        title->setAlignment(Qt::AlignCenter);
        auto* line = new QLabel(QString::fromStdString(state.line), empty);
        line->setObjectName("emptyLine");
        line->setFont(kit::Typography::font(11));
        line->setStyleSheet("color: rgba(255,255,255,128);");
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        inner->addWidget(symbol);
        inner->addWidget(title);
        inner->addWidget(line);
        column->addWidget(empty);
    } else {
        for (const auto& rowModel : model_.rows) {
            IslandSessionRowView::Actions a;
            const auto session = rowModel.in.session;
            a.open = [this, session] {
                if (actions_.openRow) actions_.openRow(session);
            };
            a.openConversation = [this, session] {
                if (actions_.openConversation) actions_.openConversation(session);
            };
            a.headlineHovered = [this, session](bool hovering) {
                if (actions_.headlineHovered) actions_.headlineHovered(session, hovering);
            };
            a.menu = [this, session](IslandRowRules::MenuItem::Action action) {
                if (actions_.menu) actions_.menu(session, action);
            };
            auto* row = new IslandSessionRowView(rowModel, a, listContent_);
            rows_.push_back(row);
            column->addWidget(row);
        }
        for (const auto& request : model_.orphanedAppServer)
            column->addWidget(new OrphanRow(request, false, [this, id = request.rowID] {
                if (actions_.openOrphan) actions_.openOrphan(id);
            }, listContent_));
        for (const auto& request : model_.orphanedDesktop)
            column->addWidget(new OrphanRow(request, true, [this, id = request.rowID] {
                if (actions_.openOrphan) actions_.openOrphan(id);
            }, listContent_));
    }
    column->addStretch(1);
    column->activate();
    const int content = column->sizeHint().height();
    const int limited = static_cast<int>(std::min<double>(model_.scrollHeightLimit, content));
    scroll_->setFixedHeight(std::max(1, limited));
    scroll_->setVerticalScrollBarPolicy(content > model_.scrollHeightLimit ? Qt::ScrollBarAsNeeded
                                                                           : Qt::ScrollBarAlwaysOff);
}

bool IslandExpandedView::scrollIndicatorsShown() const {
    return scroll_->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}

int IslandExpandedView::contentHeight() const { return header_->minimumHeight() + 10 + scroll_->maximumHeight(); }

}  // namespace veviva
