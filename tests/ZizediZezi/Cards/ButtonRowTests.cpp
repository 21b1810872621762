// Key hints never widen a card: while the card modifier is held, every card keeps the width the
// island gave it, its buttons stay inside it (the row wraps instead) and no two of them overlap.
#include "ZizediZezi/Cards/ApprovalCard.h"
#include "ZizediZezi/Cards/ButtonRow.h"
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/PlanCard.h"
#include "ZizediZezi/Cards/QuestionCard.h"
#include "ZizediZezi/Cards/ToolPreviewView.h"
#include "tests/ZizediZezi/Cards/CardTestSupport.h"

#include <QAbstractButton>
#include <gtest/gtest.h>

namespace veviva::cards {
namespace {

// The keycaps a card asks for: none while the modifier is up, "Ctrl+…" while it is held.
struct Modifier {
    bool held = false;
    // The callback keeps a pointer to this object, so the Modifier must outlive the card that
    // holds it. It reads `held` at each call: flipping the flag changes the answer without a new
    // card, but the card shows it only after refreshKeycaps() asks again. A key of "Y" gives
    // "Ctrl+Y" while held.
    std::function<std::optional<QString>(const CardShortcut&)> keycaps() {
        return [this](const CardShortcut& s) -> std::optional<QString> {
            if (!held) return std::nullopt;
            return QString::fromStdString("Ctrl+" + s.keycapKey());
        };
    }
};

// The two variants differ only in provider. The preview is one long chain of commands, text that
// could push the card wider by itself if it weren't wrapped or cut.
ApprovalCardPresentation command(bool desktop) {
    ApprovalCardPresentation p;
    p.provider = desktop ? CodingProvider::codex : CodingProvider::claude;
    p.tool = "执行命令";
    p.detail = "npm test";
    p.canAllow = p.canDeny = true;
    p.preview = ToolPreview{ToolPreview::Command{"cd /home/dev/notes-app && npm run build -- --mode production && "
                                                 "npm test -- --watch=false --coverage && git status --short"},
                            ""};
    return p;
}

// A member left unset is an offer the card doesn't make, so the flags decide how many buttons
// compete for the row. The decision and the terminal exit are set in every variant. The handlers
// do nothing because these tests measure the buttons and don't press them.
ApprovalCardActions approvalActions(Modifier& modifier, bool always, bool bypass, bool pending, bool session) {
    ApprovalCardActions a;
    a.decide = [](bool) {};
    a.elsewhere = ApprovalCardActions::Exit{"前往终端", [] {}};
    if (always) a.alwaysAllow = ApprovalCardActions::AlwaysAllow{"Bash(npm test:*)", [] {}};
    if (bypass) a.bypass = [] {};
    if (session) a.allowForSession = [] {};
    if (pending) a.pending = ApprovalCardActions::Pending{3, [] {}, [] {}};
    a.keycap = modifier.keycaps();
    return a;
}

// A single page with three bare options and no free-text field. Submitting is enabled although
// nothing is chosen, since the model sets that flag by itself.
QuestionCardModel questions() {
    QuestionCardModel m;
    CardQuestion q{.id = "q1",
                   .text = "这个辅助工具用哪种语言来写？",
                   .header = "语言",
                   .options = {},
                   .multiSelect = false,
                   .allowsOther = false,
                   .isSecret = false};
    for (const char* label : {"Python", "C++", "Rust"}) q.options.push_back({label, ""});
    m.pages = {{q, {}, ""}};
    m.asker = "Claude";
    m.step = 0;
    m.submitEnabled = true;
    m.editingEnabled = true;
    return m;
}

// `make` and `refresh` belong together: refresh casts the plain widget back to the class that make
// created. Pairing it with another card's factory would be undefined behaviour, so a new entry
// needs both from the same class.
struct Card {
    const char* name;
    std::function<QWidget*(Modifier&)> make;
    std::function<void(QWidget*)> refresh;
};

std::vector<Card> cards() {
    // The flags are captured by copy because the returned factory outlives this call. They run
    // desktop, always, bypass, pending, session: (false, true, true, true, false) is a Claude card
    // with the always-allow, bypass and pending offers.
    auto approval = [](bool desktop, bool always, bool bypass, bool pending, bool session) {
        return [=](Modifier& m) -> QWidget* {
            return new ApprovalCard(command(desktop), approvalActions(m, always, bypass, pending, session));
        };
    };
    auto refreshApproval = [](QWidget* w) { static_cast<ApprovalCard*>(w)->refreshKeycaps(); };
    return {
        {"allow-deny-terminal", approval(false, false, false, false, false), refreshApproval},
        {"every-offer", approval(false, true, true, false, false), refreshApproval},
        {"every-offer-and-pending", approval(false, true, true, true, false), refreshApproval},
        {"desktop-for-the-session", approval(true, false, false, false, true), refreshApproval},
        {"question",
         [](Modifier& m) -> QWidget* {
             QuestionCardActions a;
             a.elsewhereLabel = "在终端中回答";
             a.elsewhere = [] {};
             a.submit = [] {};
             a.keycap = m.keycaps();
             return new QuestionCard(questions(), std::nullopt, a);
         },
         [](QWidget* w) { static_cast<QuestionCard*>(w)->refreshKeycaps(); }},
        {"plan",
         [](Modifier& m) -> QWidget* {
             PlanCardActions a;
             a.decide = [](const AgentHookAdapter::PlanDecision&) {};
             a.original = PlanCardActions::Original{"前往终端", [] {}};
             a.keycap = m.keycaps();
             return new PlanCard(CodingProvider::claude, PlanMarkdown::blocks("## 步骤\n1. 读取配置\n2. 生成报告"),
                                 std::nullopt, a);
         },
         [](QWidget* w) { static_cast<PlanCard*>(w)->refreshKeycaps(); }},
    };
}

// What is wrong with the card's buttons: outside the card, or on top of each other.
std::string buttonFaults(QWidget* card) {
    // Gathers all faults in one string, so a failing check prints the whole list and an empty
    // string means none were found.
    std::string faults;
    std::vector<std::pair<QString, QRect>> shown;
    for (auto* button : card->findChildren<QAbstractButton*>()) {
        // Asks whether the button would show if the card did, so the answer doesn't depend on the
        // card itself being on screen.
        if (!button->isVisibleTo(card)) continue;
        // Buttons may sit in nested containers, and their own geometry is relative to the direct
        // parent. Mapping to the card gives all of them one coordinate system; without it, buttons
        // from two containers could seem to overlap.
        const QRect at(button->mapTo(card, QPoint(0, 0)), button->size());
        if (!card->rect().contains(at)) faults += button->objectName().toStdString() + " reaches past the card; ";
        // Each button is compared with those before it and added only afterwards, so a pair is
        // reported once and no button meets itself. Touching is allowed: 10-pixel-wide buttons at
        // x = 0 and x = 10 share no pixel and don't intersect.
        for (const auto& [name, other] : shown)
            if (other.intersects(at))
                faults += button->objectName().toStdString() + " overlaps " + name.toStdString() + "; ";
        shown.emplace_back(button->objectName(), at);
    }
    return faults;
}

// The island's card width (its list's 598 less margins) and a narrower one.
TEST(ButtonRow, KeyHintsNeverWidenACard) {
    kittest::QuietAnimations quiet;
    for (const int width : {554, 460}) {
        for (const Card& c : cards()) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
            // Declared before the ground and so destroyed after it, because the card's callback
            // points into this object. Each run has its own, so the hints of one card don't carry
            // over to the next.
            Modifier modifier;
            QWidget* card = c.make(modifier);
            cardtest::Ground ground(card, width);
            // The card's own width is kept as the measure, apart from the ground's, so the later
            // checks hold even if the two differ.
            const int plain = card->width();
            ASSERT_EQ(ground.width(), width);
            EXPECT_EQ(buttonFaults(card), "");

            modifier.held = true;
            c.refresh(card);
            cardtest::shoot(ground, std::string("hints-") + c.name + "-" + std::to_string(width));
            EXPECT_EQ(ground.width(), width) << "the hints widened the card";
            EXPECT_EQ(card->width(), plain);
            EXPECT_EQ(buttonFaults(card), "");
            bool hinted = false;
            // Without this check the test would pass just as well if the refresh showed no hints
            // at all.
            for (auto* button : cardtest::all<CardButton>(*card)) hinted = hinted || button->keycap().has_value();
            EXPECT_TRUE(hinted);

            modifier.held = false;
            c.refresh(card);
            // Lays the card out again without hints. Any wrapping they caused must leave neither a
            // changed width nor misplaced buttons behind.
            ground.fit();
            EXPECT_EQ(card->width(), plain);
            EXPECT_EQ(buttonFaults(card), "");
        }
    }
}

}  // namespace
}  // namespace veviva::cards
