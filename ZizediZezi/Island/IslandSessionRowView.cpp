/*
 * Builds and runs one session's row: icon, three lines of text and the buttons, all made from an
 * IslandRowModel. build() creates the parts, and setModel() either touches up the age, the
 * shortcut badge and the plate or, when drawsAlike() sees another difference, throws the parts
 * away and calls build() again. Clicks, hovers and menu choices leave through the callbacks in
 * actions_, each of which may be empty. Some parts exist only for some models, so their pointers
 * are null in between and are tested before use.
 */
#include "ZizediZezi/Island/IslandSessionRowView.h"

#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Island/IslandListRules.h"
#include "VevivaCore/Island/IslandStatusStyle.h"
#include "VevivaCore/Support/VisibleText.h"
#include "ZizediZezi/Alerts/SpeakingBubble.h"
#include "ZizediZezi/Island/IslandRowParts.h"
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Kit/TagPill.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace veviva {

namespace R = IslandRowRules;
using W = kit::Typography::Weight;

namespace {

using kit::IslandPalette::white;

// The agent's icon with its terminal's badge, and the shortcut badge while the keyboard leads.
class RowIcon : public QWidget {
public:
    RowIcon(CodingProvider provider, std::optional<int> hostPID, std::optional<int> shortcut, ProviderIconSource* icons,
            QWidget* parent)
        : QWidget(parent) {
        setObjectName("rowIcon");
        setFixedSize(36, 36);
        auto* icon = new ProviderAppIcon(provider, 30, hostPID, icons, this);
        // A 30 pixel icon in a 36 pixel square leaves 3 on each side.
        icon->move(3, 3);
        // The icon and the badge let the mouse through, so a click on them reaches the row and
        // opens the session.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        setShortcut(shortcut);
    }

    // The keyboard comes to the island or leaves it on every request it opens for: only the
    // badge follows, the icon under it stays.
    void setShortcut(std::optional<int> shortcut) {
        setAccessibleDescription(shortcut ? QStringLiteral("按 %1 打开").arg(*shortcut) : QString());
        // No shortcut means no badge at all, and the pointer is cleared so that a later shortcut
        // makes a fresh one.
        if (!shortcut) {
            delete badge_;
            badge_ = nullptr;
            return;
        }
        if (!badge_) {
            // It lies over the icon's corner.
            badge_ = new ShortcutBadge(*shortcut, this);
            badge_->raise();
            // Qt does not show a child added to a parent that is already visible. During
            // construction the icon is not visible yet, and the badge appears together with it.
            if (isVisible()) badge_->show();
        }
        badge_->setNumber(*shortcut);
    }

private:
    class ShortcutBadge : public QWidget {
    public:
        ShortcutBadge(int number, QWidget* parent) : QWidget(parent), number_(number) {
            setFixedSize(15, 15);
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        void setNumber(int number) {
            if (number == number_) return;
            number_ = number;
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF badge(0, 0, 15, 15);
            painter.setPen(Qt::NoPen);
            painter.setBrush(white(0.85));
            painter.drawRoundedRect(badge, 4, 4);
            painter.setPen(Qt::black);
            painter.setFont(kit::Typography::font(10, W::bold, true));
            painter.drawText(badge, Qt::AlignCenter, QString::number(number_));
        }

    private:
        int number_;
    };
    ShortcutBadge* badge_ = nullptr;
};

class UnreadDot : public QWidget {
public:
    explicit UnreadDot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 199, 190));  // mint
        painter.drawEllipse(rect());
    }
};

// The name is more than a label: eventFilter() finds the files count again by the object name set
// here.
RunText* text(QWidget* parent, const char* name, const QFont& font) {
    auto* label = new RunText(parent);
    label->setObjectName(name);
    label->setFont(font);
    return label;
}

}  // namespace

// Everything the row's parts show: the age moves with the clock on every publish and the
// keyboard's selection is the row's own plate.
bool IslandSessionRowView::drawsAlike(const IslandRowModel& a, const IslandRowModel& b) {
    // A field that a part draws from has to be compared here, or setModel() keeps the old part
    // with its old content. The selection, the shortcut and the current time are left out because
    // setModel() brings those up to date without a rebuild.
    return a.in == b.in && a.shortTitle == b.shortTitle && a.projectName == b.projectName &&
           a.locationNote == b.locationNote && a.placeColour == b.placeColour && a.openLabel == b.openLabel &&
           a.finishedSessions == b.finishedSessions && a.canRemove == b.canRemove && a.unread == b.unread &&
           a.canReturnDirectly == b.canReturnDirectly && a.fallbackActionLabel == b.fallbackActionLabel &&
           a.speaking == b.speaking && a.fileCount == b.fileCount;
}

// The icon source is kept as a plain pointer and used again on each rebuild, so it has to outlive
// the row.
IslandSessionRowView::IslandSessionRowView(const IslandRowModel& model, Actions actions, QWidget* parent,
                                           ProviderIconSource* icons)
    : QWidget(parent), model_(model), actions_(std::move(actions)), icons_(icons) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    build();
}

void IslandSessionRowView::setModel(const IslandRowModel& model, Actions actions) {
    // Replaced before anything else, and on both paths. The buttons' handlers read actions_ at the
    // moment of the click, so buttons that stay need no new connection.
    actions_ = std::move(actions);
    // Both comparisons need the old model, so they come before the assignment.
    const bool alike = drawsAlike(model_, model);
    const bool plateMoved = model_.selected != model.selected;
    model_ = model;
    if (alike) {
        showAge();
        // The cast holds because build() puts nothing but a RowIcon into icon_.
        static_cast<RowIcon*>(icon_)->setShortcut(model_.shortcut);
        if (plateMoved) update();
        return;
    }
    // Changed beyond the age: the row's parts are made anew inside the same row. A part may
    // be the sender of the click that led here, so it goes on a later turn.
    delete layout();
    // Direct children are enough, since deeper ones go with their parents. Taking the parent away
    // at once keeps the old parts out of later child searches and out of the new layout's way,
    // although they are deleted only later.
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
    // The old parts are about to vanish. The copy, files and stop buttons are not made for every
    // model, so without this their pointers could outlive them.
    headline_ = nullptr;
    age_ = nullptr;
    copy_ = files_ = stop_ = nullptr;
    build();
    // The pointer may have been over the row all along, in which case no new enter event comes;
    // the remembered hover state decides. This also marks the button as explicitly shown or
    // hidden, so the loop below leaves it alone.
    if (copy_) copy_->setVisible(hovering_);
    // Parts added to a shown row appear only on a later turn; the list measures them now.
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
    update();
}

// Measures the age against the model's own time, not the system clock, so the label moves only
// when a new model arrives. It needs age_ to exist already. An unchanged label stops in
// RunText::setRuns() and causes no repaint.
void IslandSessionRowView::showAge() {
    const auto& in = model_.in;
    age_->setText(IslandGlance::ageLabel(R::ageSince(in), model_.now), white(0.5));
    const QString help = QString::fromStdString(R::ageHelp(in, model_.now));
    if (age_->toolTip() != help) age_->setToolTip(help);
}

// Expects a row without a layout or old parts, as the constructor and setModel() leave it.
// Everything is read from model_, so that must be set first.
void IslandSessionRowView::build() {
    setObjectName(QString::fromStdString("island.row." + model_.in.session.sessionID));
    const auto& in = model_.in;
    const bool pending = R::hasPendingRequest(in);
    // The same rule feeds sizeHint(), so the fixed height and the hint agree.
    setFixedHeight(static_cast<int>(R::rowHeight(in)));
    setAccessibleName(QString::fromStdString(
        IslandListRules::rowAccessibility(in.session, pending, in.hookFirstQuestion.has_value(), model_.openLabel)));

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(2, 9, 2, 9);
    outer->setSpacing(7);
    auto* rowBody = new QHBoxLayout;
    rowBody->setSpacing(10);
    // The stretch gives the body all spare width, while the conversation button keeps its fixed
    // size at the right edge.
    outer->addLayout(rowBody, 1);
    icon_ = new RowIcon(in.session.provider, in.session.terminalProcessID, model_.shortcut, icons_, this);
    rowBody->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    rowBody->addLayout(column, 1);

    column->addLayout(buildFirstLine());
    // Without a second line nothing is added, so no empty slot or extra spacing remains in the
    // column.
    if (auto* second = makeSecondLine()) column->addWidget(second);
    column->addLayout(buildThirdLine());
    outer->addWidget(makeConversationButton(pending), 0, Qt::AlignVCenter);
}

// The headline, the unread dot, the voice's stop, the copy button, the context warning,
// the status chip and the age.
QHBoxLayout* IslandSessionRowView::buildFirstLine() {
    const auto& in = model_.in;
    const int delta = in.fontDelta;
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    const auto headline = R::headline(in, model_.shortTitle);
    // The model's font delta shifts each text size of the row: a delta of 2 turns 13 into 15 here
    // and 11 into 13 for the age.
    headline_ = text(this, "headline", kit::Typography::font(13 + delta, W::semibold));
    headline_->setRuns(headline.runs);
    headline_->setSymbol(headline.symbol, islandColour(R::iconColour(in)));
    headline_->setToolTip(QString::fromStdString(R::headlineHelp(in)));
    // The headline has no hover signal of its own; eventFilter() picks its enter and leave events
    // out.
    headline_->installEventFilter(this);
    first->addWidget(headline_);
    if (model_.unread) {
        auto* dot = new UnreadDot(this);
        dot->setObjectName("unreadDot");
        first->addWidget(dot, 0, Qt::AlignVCenter);
    }
    // The stretch pushes what follows to the right, and the spacing keeps a gap when the row is
    // full. The headline may shrink to nothing and gives way by eliding, while the age keeps its
    // whole text.
    first->addStretch(1);
    first->addSpacing(8);
    if (model_.speaking) first->addWidget(makeStopVoiceButton(), 0, Qt::AlignVCenter);
    // The copy button stands in only where the session cannot be returned to directly, and only if
    // there is a label to put on it.
    if (!model_.canReturnDirectly && !model_.fallbackActionLabel.empty())
        first->addWidget(makeCopyFallbackButton(), 0, Qt::AlignVCenter);
    if (const auto warning = R::contextWarning(in)) {
        auto* pill = new cards::TagPill(QString::fromStdString(warning->text), islandColour(warning->colour), this);
        pill->setObjectName("contextPill");
        pill->setToolTip(QString::fromStdString(warning->help));
        first->addWidget(pill, 0, Qt::AlignVCenter);
    }
    auto* chip = new StatusChip(R::chipStatus(in), this);
    chip->setObjectName("statusChip");
    first->addWidget(chip, 0, Qt::AlignVCenter);
    age_ = text(this, "age", kit::Typography::font(11 + delta, W::regular, true));
    age_->setKeepsWholeText(true);
    showAge();
    first->addWidget(age_, 0, Qt::AlignVCenter);
    return first;
}

// The announcement about this session: a wave and a stop cross.
QPushButton* IslandSessionRowView::makeStopVoiceButton() {
    stop_ = new kit::FillButton({0.12, 0.18, -1}, this);
    stop_->setObjectName("stopVoiceButton");
    stop_->setCursor(Qt::PointingHandCursor);
    stop_->setToolTip(QStringLiteral("停止播报"));
    stop_->setAccessibleName(QStringLiteral("停止播报"));

    auto* inner = new QHBoxLayout(stop_);
    inner->setContentsMargins(7, 4, 7, 4);
    inner->setSpacing(4);
    inner->addWidget(new SpeakingWave(kit::toQColor(model_.placeColour), stop_));
    auto* cross = new QLabel(stop_);
    cross->setPixmap(kit::Icons::pixmap("xmark", 9, white(0.85), devicePixelRatioF(), W::bold));
    inner->addWidget(cross);
    // The content sets the size, but not below 38 by 19: a hint of 44 by 17 becomes 44 by 19.
    stop_->setFixedSize(inner->sizeHint().expandedTo(QSize(38, 19)));
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (actions_.stopVoice) actions_.stopVoice();
    });
    return stop_;
}

// Shown only while the pointer is over the row.
QPushButton* IslandSessionRowView::makeCopyFallbackButton() {
    auto* copy = new kit::FillButton({0.12, 0.18, 5}, this);
    copy->setText(QString::fromStdString(model_.fallbackActionLabel));
    copy->setTextColour(white(0.85));
    copy->setPadding(QMargins(7, 3, 7, 3));
    copy_ = copy;
    copy_->setObjectName("copyFallbackButton");
    copy_->setFont(kit::Typography::font(11, W::medium));
    copy_->setCursor(Qt::PointingHandCursor);
    copy_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Starts hidden whatever the pointer does; setHovering() shows it, and setModel() restores it
    // after a rebuild.
    copy_->setVisible(false);
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (actions_.copyFallback) actions_.copyFallback();
    });
    return copy_;
}

// The user's last prompt, or else the status's own detail; nothing without either.
RunText* IslandSessionRowView::makeSecondLine() {
    const auto& in = model_.in;
    const int delta = in.fontDelta;
    // The prompt wins when the model asks for it, even if a status detail is present as well.
    if (in.showsPrompt) {
        auto* prompt = text(this, "promptLine", kit::Typography::font(11.5 + delta));
        // Escaped once and used for both the line and its tooltip, so line breaks in the prompt
        // cannot break the single line.
        const auto shown = visiblePrompt(in.session.lastPrompt);
        prompt->setRuns({{"你：", R::white(0.45)}, {shown, R::white(0.72)}});
        prompt->setToolTip(QString::fromStdString("你：" + shown));
        return prompt;
    }
    if (in.secondaryStatusDetail) {
        auto* detail = text(this, "secondaryLine", kit::Typography::font(11.5 + delta));
        detail->setText(visiblePrompt(*in.secondaryStatusDetail), white(0.45));
        return detail;
    }
    return nullptr;
}

// Where the session lives, the tool it just ran and the files chip.
QHBoxLayout* IslandSessionRowView::buildThirdLine() {
    const auto& in = model_.in;
    const int delta = in.fontDelta;
    auto* third = new QHBoxLayout;
    third->setSpacing(8);
    const auto place = R::placeLine(model_.projectName, model_.locationNote, in.headlineIsTitle, model_.shortTitle);
    auto* placeText = text(this, "placeLine", kit::Typography::font(11 + delta, W::medium));
    const Rgb c = model_.placeColour;
    // One colour at two strengths: the place at 0.95, matching its folder symbol, and the suffix
    // dimmer at 0.62.
    placeText->setRuns({{place.place, {c.red, c.green, c.blue, 0.95}}, {place.suffix, {c.red, c.green, c.blue, 0.62}}});
    placeText->setSymbol("folder.fill", QColor::fromRgbF(c.red, c.green, c.blue, 0.95));
    placeText->setToolTip(QString::fromStdString(in.session.cwd));
    // The place takes the spare width of this line. The tool text beside it gets no stretch and is
    // capped at 240, so a long command elides instead of crowding the place out.
    third->addWidget(placeText, 1);
    if (const auto activity = R::activity(in)) {
        auto* tool = text(this, "activity", kit::Typography::font(10.5 + delta, W::regular));
        // The separating space belongs to the detail, so a tool without one gets no trailing blank
        // that would widen its text.
        tool->setRuns(
            {{activity->tool, R::white(0.62)}, {activity->detail.empty() ? "" : " " + activity->detail, R::white(0.62)}});
        tool->setSymbol("gearshape.2", white(0.62));
        tool->setMaximumWidth(240);
        tool->setToolTip(QString::fromStdString("刚执行：" + activity->tool + " " + activity->detail));
        third->addWidget(tool, 0);
    }
    // This tests whether a count is present, not whether it is above zero: a present 0 still gets
    // a chip.
    if (model_.fileCount) third->addWidget(makeFilesChip(), 0, Qt::AlignVCenter);
    return third;
}

// Call it only when the model has a file count, because the count is read here without a test. The
// size is fixed once from the content, which holds since a changed count makes drawsAlike() fail
// and the chip is built anew.
QPushButton* IslandSessionRowView::makeFilesChip() {
    files_ = new kit::FillButton({0.07, 0.14, -1}, this);
    files_->setObjectName("filesChip");
    files_->setCursor(Qt::PointingHandCursor);
    files_->setAttribute(Qt::WA_Hover);
    files_->setAccessibleName(QStringLiteral("%1 个附件").arg(*model_.fileCount));
    files_->setAccessibleDescription(QStringLiteral("显示这次任务产出的文件与链接"));

    auto* inner = new QHBoxLayout(files_);
    inner->setContentsMargins(7, 2, 7, 2);
    inner->setSpacing(3);
    auto* count = text(this, "filesCount", kit::Typography::font(10.5 + model_.in.fontDelta, W::medium, true));
    // The helper made the count a child of the row. It has to sit inside the button, where
    // eventFilter() looks for it and the button's layout places it.
    count->setParent(files_);
    count->setSymbol("paperclip", white(0.6));
    count->setText(std::to_string(*model_.fileCount), white(0.6));
    count->setKeepsWholeText(true);
    // Without this the count would take the mouse itself, and it covers most of the button.
    count->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(count);
    files_->setFixedSize(inner->sizeHint());
    files_->installEventFilter(this);
    connect(files_, &QPushButton::clicked, this, [this] {
        if (actions_.toggleFiles) actions_.toggleFiles();
    });
    return files_;
}

QPushButton* IslandSessionRowView::makeConversationButton(bool pending) {
    const auto& s = model_.in.session;
    auto* converse = new kit::FillButton({23 / 255.0, 38 / 255.0, 7}, this);
    converse->setObjectName("conversationButton");
    converse->setFixedSize(33, 30);
    converse->setIcon(kit::Icons::pixmap("bubble.left.and.bubble.right", 13, white(0.85), devicePixelRatioF(), W::semibold));
    converse->setCursor(Qt::PointingHandCursor);
    converse->setToolTip(QString::fromStdString(IslandListRules::conversationHelp(s, pending)));
    converse->setAccessibleName(QString::fromStdString(IslandListRules::conversationAccessibility(s)));
    connect(converse, &QPushButton::clicked, this, [this] {
        if (actions_.openConversation) actions_.openConversation();
    });
    return converse;
}

// Turns line breaks into visible escapes, since RunText draws on a single line.
std::string IslandSessionRowView::visiblePrompt(const std::string& text) {
    return visibletext::escaped(text, visibletext::LineBreaks::escape);
}

// Only a real change passes, and it moves both things that depend on the pointer: the copy button
// and the plate's opacity.
void IslandSessionRowView::setHovering(bool hovering) {
    if (hovering_ == hovering) return;
    hovering_ = hovering;
    if (copy_) copy_->setVisible(hovering);
    update();
}

// In the row's own coordinates, since the chip is a direct child of the row; empty when the model
// has no file count.
std::optional<QRect> IslandSessionRowView::filesFrame() const {
    if (!files_) return std::nullopt;
    return files_->geometry();
}

double IslandSessionRowView::plateOpacity() const { return R::highlightOpacity(model_.selected, hovering_); }

QRect IslandSessionRowView::headlineFrame() const { return headline_->geometry(); }

QSize IslandSessionRowView::sizeHint() const { return {560, static_cast<int>(R::rowHeight(model_.in))}; }

void IslandSessionRowView::paintEvent(QPaintEvent*) {
    const double opacity = plateOpacity();
    // A row that is neither selected nor hovered to any visible strength paints no plate.
    if (opacity <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white(opacity));
    // The plate reaches 8 beyond the row on each side; the list leaves room for it.
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

void IslandSessionRowView::enterEvent(QEnterEvent*) { setHovering(true); }
void IslandSessionRowView::leaveEvent(QEvent*) { setHovering(false); }

// Acts on release and checks the position, so pressing on the row and letting go outside it does
// not open the session.
void IslandSessionRowView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && actions_.open) actions_.open();
}

QMenu* IslandSessionRowView::makeContextMenu(QWidget* parent) const {
    auto* menu = new QMenu(parent);
    menu->setObjectName("sessionMenu");
    for (const auto& item : R::contextMenu(model_.in.session, model_.openLabel, model_.finishedSessions, model_.canRemove)) {
        if (item.dividerBefore) menu->addSeparator();
        auto* action = menu->addAction(QString::fromStdString(item.title));
        const auto kind = item.action;
        // A copy, because the menu may stay open while the row gets new actions or is deleted. For
        // the same reason the connection below hangs on the menu and not on the row.
        auto callback = actions_;
        QObject::connect(action, &QAction::triggered, menu, [callback, kind] {
            // Choosing to converse calls two callbacks: first openConversation, then menu with the
            // same kind, which the other entries call alone.
            if (kind == R::MenuItem::Action::converse && callback.openConversation) callback.openConversation();
            if (callback.menu) callback.menu(kind);
        });
    }
    return menu;
}

void IslandSessionRowView::contextMenuEvent(QContextMenuEvent* event) {
    // A window of its own: a changed row makes its parts anew, and a menu inside this row
    // would go with them while the user reads it.
    auto* menu = makeContextMenu(nullptr);
    // The menu has no parent to delete it, so it deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The host gets the menu before it appears. popup() then returns at once, without waiting for
    // a choice.
    if (actions_.menuOpens) actions_.menuOpens(menu);
    menu->popup(event->globalPos());
}

// Only watches: the events go on to the base class and still reach the chip and the headline.
bool IslandSessionRowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == files_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        const bool over = event->type() == QEvent::Enter;
        if (auto* count = files_->findChild<RunText*>("filesCount")) {
            // Both the clip and the number brighten from 0.6 to 0.9 under the pointer. The text
            // keeps its width, so the chip's fixed size still fits.
            count->setSymbol("paperclip", white(over ? 0.9 : 0.6));
            count->setText(std::to_string(*model_.fileCount), white(over ? 0.9 : 0.6));
        }
        if (actions_.filesHovered) actions_.filesHovered(over);
    }
    if (watched == headline_ && actions_.headlineHovered) {
        const bool pending = R::hasPendingRequest(model_.in);
        // Entering counts only with a result and no pending request, but leaving is reported
        // regardless. If a request arrives while the pointer rests on the headline, the host still
        // hears that the hover ended.
        if (event->type() == QEvent::Enter && model_.in.hasResult && !pending) actions_.headlineHovered(true);
        if (event->type() == QEvent::Leave) actions_.headlineHovered(false);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace veviva
