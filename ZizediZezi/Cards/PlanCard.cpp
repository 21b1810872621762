/*
 * Shows a plan, cut to a limited height when collapsed, and passes on the reader's decision about
 * it. The constructor builds widgets for the actions present at that time: mode rows and a
 * feedback field only with decide, the copy, open and original buttons only with their own action.
 * Their handlers look in actions_ again when they run, so setActions can swap callbacks without
 * rebuilding the card. Mode rows call decide with an approval, while the feedback field and its
 * button go through revise. setShowsAll keeps the limit, the fade and the toggle's title in step.
 */
#include "ZizediZezi/Cards/PlanCard.h"

#include "ZizediZezi/Kit/RoundedBox.h"

#include "VevivaCore/Support/Text.h"
#include "ZizediZezi/Cards/AnswerField.h"
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardStyle.h"
#include "ZizediZezi/Cards/OptionRow.h"
#include "ZizediZezi/Cards/PlanMarkdownView.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/TagPill.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veviva::cards {

namespace {

using kit::Typography::Weight;
using CardStyle::qt;
using Mode = AgentHookAdapter::PlanMode;

struct ModeChoice {
    Mode mode;
    const char* title;
    const char* detail;
};
// The order gives the option number: the first entry is option 1. The constructor and
// refreshKeycaps both index this table by row, so its length must match the constructor's loop to
// 4.
constexpr ModeChoice modeChoices[] = {
    {Mode::auto_, "自动模式", "Claude 判断每个操作是否安全"},
    {Mode::acceptEdits, "自动接受编辑", "修改文件不再逐项询问，其他操作照常询问"},
    {Mode::manual, "手动审批", "逐一审核 · 最安全"},
    {Mode::bypass, "自动批准权限", "自动批准所有权限请求"},
};

// Shows the plan with 12 points around it, cut at `limit` when collapsed.
class PlanClip : public QWidget {
public:
    PlanClip(PlanMarkdownView* markdown, QWidget* parent) : QWidget(parent), markdown_(markdown) {
        // The plan view is made without a parent; from here on the clip owns it.
        markdown_->setParent(this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setLimit(std::optional<int> limit) {
        limit_ = limit;
        updateGeometry();
        // A clip not shown yet has no width of its own: it places the plan when it gets one.
        if (isVisible()) layoutPlan();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // There are 12 points of padding on each side: at width 324 the plan is measured at 300,
        // and a plan 500 high gives 524. With a limit of 200 the clip is then 200 high, but a clip
        // that needs only 150 keeps 150.
        const int full = markdown_->heightForWidth(std::max(1, width - 24)) + 24;
        return limit_ ? std::min(*limit_, full) : full;
    }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }
    QSize minimumSizeHint() const override { return {60, 24}; }
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent*) override {
        layoutPlan();
        if (onResize) onResize();
    }

private:
    void layoutPlan() {
        const int inner = std::max(1, width() - 24);
        // The plan gets its full height even in a collapsed clip, and the clip's bounds cut off
        // what lies below. A new limit at the same width therefore wraps the text no differently.
        markdown_->setGeometry(12, 12, inner, markdown_->heightForWidth(inner));
    }
    PlanMarkdownView* markdown_;
    std::optional<int> limit_;
};

// The fade over the bottom of a collapsed plan; it takes no clicks.
class Fade : public QWidget {
public:
    explicit Fade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        const QColor grey = QColor::fromRgbF(0.06f, 0.06f, 0.06f);
        // The same grey without opacity, so only the opacity changes from the top of the strip to
        // the bottom.
        QColor clear = grey;
        clear.setAlphaF(0);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, grey);
        painter.fillRect(rect(), gradient);
    }
};

// A plain text button of the footer, blue, with an optional symbol before it.
class FooterButton : public QAbstractButton {
public:
    FooterButton(const QString& title, std::string symbol, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setText(title);
        setFont(kit::Typography::font(11.5, Weight::medium));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        kit::HoverCursor::attach(this, PanelCursorShape::link);
    }
    QSize sizeHint() const override {
        // 16 is the 13-wide symbol and a gap of 3; paintEvent starts the text at the same offset.
        const int icon = symbol_.empty() ? 0 : 16;
        return {fontMetrics().horizontalAdvance(text()) + icon + 2, fontMetrics().height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        double x = 0;
        if (!symbol_.empty()) {
            kit::Icons::paint(painter, QRectF(0, height() / 2.0 - 6.5, 13, 13), symbol_, CardButton::blue());
            x = 16;
        }
        painter.setPen(CardButton::blue());
        painter.setFont(font());
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    std::string symbol_;
};

}  // namespace

PlanCard::PlanCard(CodingProvider provider, std::vector<PlanMarkdown::Block> blocks, std::optional<std::string> note,
                   PlanCardActions actions, QWidget* parent)
    : QWidget(parent), provider_(provider), blocks_(std::move(blocks)), actions_(std::move(actions)) {
    setObjectName("planCard");
    // Read from actions_, as the parameter has already been moved from. It is settled once: a
    // later setActions changes neither the title nor whether there are mode rows.
    const bool decides = static_cast<bool>(actions_.decide);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new TagPill("计划", CardButton::blue(), this));
    const QString title = decides ? QString("退出计划模式") : qt(std::string(shortLabel(provider_))) + " 写好了计划";
    header->addWidget(CardStyle::label(title, kit::Typography::font(14, Weight::semibold), Qt::white, false, this, "title"));
    header->addStretch(1);
    stack->addLayout(header);

    // The plan.
    auto* box =
        new kit::RoundedBox(9, QColor::fromRgbF(0, 0, 0, 0.35f), CardStyle::white(0.08), this);  // the plan's dark box
    box->setObjectName("planBox");
    auto* boxStack = new QVBoxLayout(box);
    boxStack->setContentsMargins(0, 0, 0, 0);
    boxStack->setSpacing(0);
    markdown_ = new PlanMarkdownView;
    markdown_->setBlocks(blocks_, false);
    auto* clip = new PlanClip(markdown_, box);
    clip_ = clip;
    // Made after the plan was handed to the clip, so it is stacked above the plan.
    fade_ = new Fade(clip);
    fade_->setObjectName("fade");
    // Keeps the fade on the lowest 40 pixels of the clip: at a height of 300 it starts at 260.
    clip->onResize = [this] { fade_->setGeometry(0, clip_->height() - 40, clip_->width(), 40); };
    boxStack->addWidget(clip);
    if (isLong() || actions_.openFile || actions_.copy) {
        auto* divider = new QWidget(box);
        divider->setObjectName("divider");
        divider->setFixedHeight(1);
        // A plain QWidget paints its Window colour only with this set.
        divider->setAutoFillBackground(true);
        QPalette colours = divider->palette();
        colours.setColor(QPalette::Window, CardStyle::white(0.16 * 0.4));  // a divider at 40 %
        divider->setPalette(colours);
        boxStack->addWidget(divider);
        auto* footer = new QHBoxLayout;
        footer->setContentsMargins(12, 7, 12, 7);
        footer->setSpacing(14);
        if (isLong()) {
            auto* toggle = new FooterButton("展开全文", "", box);
            toggle->setObjectName("toggleButton");
            connect(toggle, &QAbstractButton::clicked, this, [this] { setShowsAll(!showsAll_); });
            toggle_ = toggle;
            footer->addWidget(toggle);
        }
        footer->addStretch(1);
        if (actions_.copy) {
            auto* copy = new FooterButton("复制计划", "doc.on.doc", box);
            copy->setObjectName("copyButton");
            connect(copy, &QAbstractButton::clicked, this, [this] {
                // setActions may have taken the callback away since the button was made.
                if (actions_.copy) actions_.copy();
            });
            footer->addWidget(copy);
        }
        if (actions_.openFile) {
            auto* open = new FooterButton("在编辑器中打开", "arrow.up.forward.square", box);
            open->setObjectName("openFileButton");
            open->setToolTip("用默认应用打开计划文件");
            connect(open, &QAbstractButton::clicked, this, [this] {
                if (actions_.openFile) actions_.openFile();
            });
            footer->addWidget(open);
        }
        boxStack->addLayout(footer);
    }
    stack->addWidget(box);
    // Has to come after the clip, the fade and any toggle are made, since it sets all three.
    setShowsAll(false);

    if (decides) {
        auto* modes = new QVBoxLayout;
        modes->setSpacing(6);
        for (int index = 1; index <= 4; ++index) {
            const ModeChoice& choice = modeChoices[index - 1];
            // The acceptEdits row starts out marked. A click does not move the mark: it approves
            // at once with the clicked row's own mode.
            auto* row = new OptionRow(index, choice.title, choice.detail, choice.mode == Mode::acceptEdits, false,
                                      keycap(CardShortcut::option(index)), this);
            row->setObjectName(QString("modeRow%1").arg(index).toLatin1());
            connect(row, &QAbstractButton::clicked, this, [this, mode = choice.mode] {
                if (actions_.decide) actions_.decide(AgentHookAdapter::PlanDecision::approve(mode));
            });
            modes_.push_back(row);
            modes->addWidget(row);
        }
        stack->addLayout(modes);

        auto* feedbackRow = new QHBoxLayout;
        feedbackRow->setSpacing(8);
        AnswerField::Options options;
        options.placeholder = "告诉 " + agentName() + " 需要修改什么…";
        options.maxLines = 4;
        options.showsPencil = false;
        feedback_ = new AnswerField(options, this);
        feedback_->setObjectName("feedbackField");
        // revise_ is made further down, so the handler reads it when called and must not run
        // before then. Spaces alone leave the button disabled.
        feedback_->onEdited = [this](const QString&) { revise_->setEnabled(!text::trim(feedback().toStdString()).empty()); };
        feedback_->onSubmit = [this] { revise(); };
        feedback_->onFocused = [this] {
            if (actions_.focusInput) actions_.focusInput();
        };
        // Bottom alignment keeps the button level with the last line as the field grows.
        feedbackRow->addWidget(feedback_, 1, Qt::AlignBottom);
        revise_ = new CardButton("继续规划", std::nullopt, CardButton::Role::normal, false, this);
        revise_->setObjectName("reviseButton");
        revise_->setToolTip("不执行，把意见交给 " + agentName() + "，它会继续完善计划");
        revise_->setEnabled(false);
        connect(revise_, &QAbstractButton::clicked, this, [this] { revise(); });
        feedbackRow->addWidget(revise_, 0, Qt::AlignBottom);
        stack->addLayout(feedbackRow);
    }

    if (note)
        stack->addWidget(
            CardStyle::label(qt(*note), kit::Typography::font(11.5), CardStyle::white(0.55), true, this, "note"));

    if (actions_.original) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // Without decide there are no mode rows to choose from, so this button takes the primary
        // role.
        original_ = new CardButton(actions_.original->label, keycap(CardShortcut::terminal()),
                                   decides ? CardButton::Role::normal : CardButton::Role::primary, false, this);
        original_->setObjectName("originalButton");
        original_->setToolTip(decides ? "回到原任务，在终端里选择" : "回到原任务处理这份计划");
        connect(original_, &QAbstractButton::clicked, this, [this] {
            if (actions_.original && actions_.original->action) actions_.original->action();
        });
        row->addWidget(original_);
        stack->addLayout(row);
    }
    // Also gives the mode rows their tooltips, which they did not get when they were made.
    refreshKeycaps();
}

QString PlanCard::agentName() const {
    if (provider_ == CodingProvider::claude) return "Claude";
    return qt(std::string(label(provider_)));
}

std::optional<QString> PlanCard::keycap(const CardShortcut& shortcut) const {
    // Without a callback the answer is empty, and the mode rows then hide their hint.
    return actions_.keycap ? actions_.keycap(shortcut) : std::nullopt;
}

void PlanCard::setActions(PlanCardActions actions) {
    // Only callbacks and key hints follow the new actions. original_ keeps the title and tooltip
    // it was built with, and a button whose action is gone stays in place but does nothing.
    actions_ = std::move(actions);
    refreshKeycaps();
}

void PlanCard::refreshKeycaps() {
    for (std::size_t i = 0; i < modes_.size(); ++i) {
        // Rows count from 0 and options from 1, so modes_[1] gets the hint of option 2.
        modes_[i]->setKeycap(keycap(CardShortcut::option(static_cast<int>(i) + 1)));
        // This row's tooltip also names the hint for allow, and reads "默认" in its place when there
        // is none.
        if (modeChoices[i].mode == Mode::acceptEdits)
            modes_[i]->setToolTip("退出计划模式并开始执行（" + keycap(CardShortcut::allow()).value_or("默认") + "）");
        else modes_[i]->setToolTip("退出计划模式并开始执行");
    }
    if (original_) original_->setKeycap(keycap(CardShortcut::terminal()));
}

void PlanCard::setShowsAll(bool showsAll) {
    showsAll_ = showsAll;
    // The constructor stores a PlanClip in clip_, which makes the cast valid. An empty limit lets
    // the clip take the plan's full height.
    static_cast<PlanClip*>(clip_)->setLimit(collapsed() ? std::optional<int>(collapsedHeight) : std::nullopt);
    fade_->setVisible(collapsed());
    if (toggle_) {
        // The title names what the next click will do. The two titles differ in width and the
        // button's size is fixed to its hint, so the layout has to ask for it again.
        toggle_->setText(showsAll_ ? "收起" : "展开全文");
        toggle_->updateGeometry();
    }
}

QString PlanCard::feedback() const { return feedback_ ? feedback_->text() : QString(); }

// Reached from the field's submit as well as from the button, so it checks for blank text itself
// instead of relying on the disabled button. Trimming serves only that check: " shorter " is sent
// with its spaces.
void PlanCard::revise() {
    const QString typed = feedback();
    if (text::trim(typed.toStdString()).empty()) return;
    if (!actions_.decide) return;
    actions_.decide(AgentHookAdapter::PlanDecision::revise(typed.toStdString()));
}

}  // namespace veviva::cards
