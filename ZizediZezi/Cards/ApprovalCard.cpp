/*
 * Lays out one approval request from top to bottom in the constructor and afterwards changes
 * nothing but its keycaps. A single action state, worked out from what the presentation allows and
 * how far the submission has come, decides which parts show and which buttons are enabled. The
 * buttons come from one helper, which ties a press to its callback and remembers those with a
 * shortcut, so that refreshKeycaps can ask for their keycaps again. A request whose description
 * changes needs a new card.
 */
#include "ZizediZezi/Cards/ApprovalCard.h"

#include "ZizediZezi/Cards/ButtonRow.h"
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardStyle.h"
#include "ZizediZezi/Cards/CardText.h"
#include "ZizediZezi/Cards/ToolPreviewView.h"
#include "ZizediZezi/Kit/KeptGround.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veviva::cards {

namespace {

using kit::Typography::Weight;
using CardStyle::qt;
using CardStyle::white;

// The detail text on its dark rounded ground.
class DetailBox : public QWidget {
public:
    // Takes the system's fixed-pitch family but reads the point size from the kit's own font at
    // 12, so the detail keeps to the same size scale as the other card text.
    explicit DetailBox(const std::string& detail, QWidget* parent)
        : QWidget(parent), ground_(8, QColor::fromRgbF(0, 0, 0, 0.35f)) {
        setObjectName("detail");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* text = new CardText(this);
        text->setObjectName("detailText");
        QTextCharFormat format;
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(kit::Typography::font(12).pointSizeF());
        format.setFont(font);
        format.setForeground(white(0.78));
        QTextCursor cursor(text->document());
        CardText::appendVisible(cursor, detail, format);
        layout->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        ground_.paint(painter, size());
    }

private:
    kit::KeptGround ground_;
};

}  // namespace

ApprovalCard::ApprovalCard(ApprovalCardPresentation presentation, ApprovalCardActions actions, QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)), actions_(std::move(actions)) {
    setObjectName("approvalCard");
    // The header, status line, footnote and buttons below all read this one state, so they cannot
    // disagree about whether a decision is still open.
    const auto state = DesktopApprovalPresentation::actions(
        presentation_.canAllow || presentation_.canDeny, presentation_.canAllow, presentation_.canDeny, presentation_.state);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new SymbolView("hand.raised.fill", 12, CardStyle::orange(), this), 0, Qt::AlignVCenter);
    header->addWidget(CardStyle::label(CardStyle::agentLine(presentation_.title()),
                                       kit::Typography::font(14, Weight::semibold), Qt::white, true, this, "title"),
                      1);
    header->addSpacing(8);
    // The buttons for the whole batch follow the same condition as the card's own decisions: once
    // those are gone, the count and both batch buttons go too, even if requests are still pending.
    if (actions_.pending && state.showsDecisionActions) {
        header->addWidget(CardStyle::label(qt(ApprovalCardTexts::pendingCount(actions_.pending->count)),
                                           kit::Typography::font(11.5, Weight::medium, true), CardStyle::orange(), false,
                                           this, "pendingCount"));
        header->addWidget(button("全部拒绝", std::nullopt, 0, true, actions_.pending->denyAll, "denyAllButton",
                                 "拒绝这个会话里所有等待中的审批"));
        header->addWidget(button("全部允许", std::nullopt, 0, true, actions_.pending->allowAll, "allowAllButton",
                                 "允许这个会话里所有等待中的审批（各一次）"));
    }
    stack->addLayout(header);

    // Preview or detail.
    if (presentation_.preview) stack->addWidget(new ToolPreviewView(*presentation_.preview, this));
    else if (!presentation_.detail.empty()) stack->addWidget(new DetailBox(presentation_.detail, this));

    // Status line.
    if (state.statusMessage) {
        auto* status = new QWidget(this);
        status->setObjectName("statusLine");
        auto* row = new QHBoxLayout(status);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(7);
        // The spinner stands for a decision on its way; any other status message gets the still
        // symbol.
        if (state.isSending) row->addWidget(new Spinner(12, status), 0, Qt::AlignTop);
        else row->addWidget(new SymbolView("exclamationmark.circle", 12, white(0.6), status), 0, Qt::AlignTop);
        auto* text = CardStyle::label(qt(*state.statusMessage), kit::Typography::font(12, Weight::medium), white(0.6), true,
                                      status, "statusText");
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(text, 1, Qt::AlignTop);
        status->setAccessibleName(qt(*state.statusMessage));
        stack->addWidget(status);
    }

    // Footnote, hidden exactly for an idle card whose Deny and Allow show.
    if (presentation_.state.kind != DesktopApprovalSubmissionState::Kind::idle || !state.showsDecisionActions)
        stack->addWidget(CardStyle::label(CardStyle::agentText(presentation_.note()), kit::Typography::font(11.5),
                                          white(0.55), true, this, "footnote"));

    // Buttons: the decisions from the left, the way to the session against the right edge; a
    // line wraps rather than widening the card.
    auto* buttons = new ButtonRow(8, 8);
    // Showing and enabling are separate. Deny follows denyEnabled, while Allow and the three wider
    // grants after it follow allowEnabled, so a request that can only be denied cannot be granted
    // by way of a wider button.
    if (state.showsDecisionActions) {
        auto* deny = button(
            qt(presentation_.denyTitle()), CardShortcut::deny(), 0, false,
            [this] {
                // actions_ is read at the press, and an empty decide makes the press do nothing.
                if (actions_.decide) actions_.decide(false);
            },
            "island.card.deny", qt(presentation_.denyTooltip()));
        deny->setEnabled(state.denyEnabled);
        deny->setAccessibleName(qt(presentation_.denyAccessibilityLabel()));
        buttons->addLeading(deny);
        auto* allow = button(
            qt(presentation_.allowTitle()), CardShortcut::allow(), 1, false,
            [this] {
                if (actions_.decide) actions_.decide(true);
            },
            "island.card.allow", qt(presentation_.allowTooltip()));
        allow->setEnabled(state.allowEnabled);
        allow->setAccessibleName(qt(presentation_.allowAccessibilityLabel()));
        buttons->addLeading(allow);
        if (actions_.alwaysAllow) {
            auto* always =
                button("始终允许", CardShortcut::always(), 0, false, actions_.alwaysAllow->action, "alwaysAllowButton",
                       qt(presentation_.alwaysAllowTooltip(actions_.alwaysAllow->summary.toStdString())));
            always->setEnabled(state.allowEnabled);
            buttons->addLeading(always);
        }
        // Uses the same shortcut as the always-allow button above. AttentionCardsView sets at most
        // one of the two callbacks for a card, the one for hook approvals and the other for
        // desktop approvals; with both set, two buttons would claim one shortcut.
        if (actions_.allowForSession) {
            auto* session =
                button("本次对话都允许", CardShortcut::always(), 0, false, actions_.allowForSession, "allowForSessionButton",
                       "允许，并在这条 Codex 对话之后的同类请求中不再询问（Codex 提供的选项）");
            session->setEnabled(state.allowEnabled);
            buttons->addLeading(session);
        }
        if (actions_.bypass) {
            auto* bypass = button("自动批准", CardShortcut::bypass(), 2, false, actions_.bypass, "bypassButton",
                                  "允许，并让这个会话之后的操作都不再询问（自动批准模式）");
            bypass->setEnabled(state.allowEnabled);
            buttons->addLeading(bypass);
        }
    }
    // The way out stays when no decision can be made here, and then takes role 1, the one Allow
    // has otherwise; beside the decisions it steps back to role 0.
    if (actions_.elsewhere)
        buttons->addTrailing(button(actions_.elsewhere->label, CardShortcut::terminal(), state.showsDecisionActions ? 0 : 1,
                                    false, actions_.elsewhere->action, "exitButton",
                                    "回到这条任务；请求仍在等待，两边先回答的一方生效"));
    stack->addLayout(buttons);
}

// The role is cast to CardButton::Role unchecked, so it must be one of that enum's values. The
// card is the parent of the button, which keeps the raw pointers in keyed_ valid as long as the
// card lives. An empty action still yields a button, one whose press does nothing. The batch
// buttons pass no shortcut, so they get no keycap and stay out of keyed_.
CardButton* ApprovalCard::button(const QString& title, std::optional<CardShortcut> shortcut, int role, bool compact,
                                 std::function<void()> action, const char* name, const QString& tooltip) {
    std::optional<QString> keycap;
    if (shortcut && actions_.keycap) keycap = actions_.keycap(*shortcut);
    auto* view = new CardButton(title, keycap, static_cast<CardButton::Role>(role), compact, this);
    view->setObjectName(name);
    view->setToolTip(tooltip);
    view->setAccessibleName(title);
    connect(view, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    if (shortcut) keyed_.emplace_back(view, *shortcut);
    return view;
}

void ApprovalCard::refreshKeycaps() {
    // Without a keycap callback the buttons are given nullopt, just as they were when made.
    for (auto& [view, shortcut] : keyed_) view->setKeycap(actions_.keycap ? actions_.keycap(shortcut) : std::nullopt);
}

}  // namespace veviva::cards
