/*
 * Drives the island's cards against a fake monitor. A test fills the monitor with a pending
 * request or question, starts the island, expands it, then presses global chords or the island's
 * own keys and compares the calls the monitor recorded as text. Time moves through the rig's
 * advance, which matters because chords wait for a card to settle and key hints wait for the
 * modifier to be held. The monitor has to be filled before start, and changes made later reach the
 * island's stored state through publish.
 */
#include "IslandHarness.h"

using namespace islandtest;

namespace {

using CardKind = CodexIslandController::ShownCard::Kind;
// Chords are registered with control unless a test sets another modifier on the monitor, so the
// helpers below press with it.
constexpr std::uint32_t ctrl = HotKey::control;

// Keeps the order, so comparing the result with a list also checks the order in which a card
// offers its shortcuts.
std::vector<std::string> bindingIDs(const std::vector<CardShortcut>& shortcuts) {
    std::vector<std::string> out;
    for (const auto& s : shortcuts) out.push_back(s.bindingID());
    return out;
}

// The id must be one that fromID knows, because its result is dereferenced directly.
std::uint32_t keyOf(const std::string& id) { return static_cast<std::uint32_t>(CardShortcut::fromID(id)->keyCode()); }

// One card of each kind at the head of the island, on row "R" (or session "Q" / "P").
void setUp(Rig& rig, CardKind kind) {
    auto& m = *rig.monitor;
    // The card must not open the island by itself, so that a test can look at the compact state
    // and decide when the card appears. Tests that want the opposite set this again after setUp.
    m.autoExpand = false;
    switch (kind) {
    case CardKind::hookApproval:
        // The session is listed as plain "R" while its hook request is stored under "claude:R",
        // and that longer key is the row id the card reports.
        m.list = {session("R", CodingSessionStatus::waiting)};
        // The true argument gives the request suggestions, without which the card does not offer
        // "always".
        m.approvals["claude:R"] = hook("H1", bashRequest(true));
        break;
    case CardKind::hookQuestion: {
        m.list = {session("R", CodingSessionStatus::waiting)};
        auto h = hook("H1");
        // Two questions make two pages, which the page-turning tests rely on. Shortcuts act on the
        // page shown, so "option2" on the first one answers green.
        h.questions = {question("q1", "Which colour?", {"red", "green"}), question("q2", "Which size?", {"S", "M"})};
        m.approvals["claude:R"] = h;
        break;
    }
    case CardKind::hookPlan:
        m.list = {session("R", CodingSessionStatus::waiting)};
        m.approvals["claude:R"] = hook("H1", planRequest());
        break;
    case CardKind::serverApproval:
        // Server and desktop requests sit in maps of their own with a separate order list. The
        // session list stays empty here, so the card comes from the request alone and its row id
        // is plain "R".
        m.server["R"] = serverRequest("S1", "T1");
        m.serverOrder = {"R"};
        break;
    case CardKind::serverQuestion: {
        auto r = serverRequest("S1", "T1", Kind::userInput);
        r.questions = {question("q1", "Pick", {"a", "b"})};
        m.server["R"] = r;
        m.serverOrder = {"R"};
        break;
    }
    case CardKind::desktopApproval:
        // Row, thread and presentation have different ids on purpose: decisions are sent with R
        // and P1, while the terminal shortcut opens T9, so a mix-up shows in the recorded call.
        m.desktop["R"] = {.threadID = "T9", .presentationIdentity = "P1"};
        m.desktopOrder = {"R"};
        // Three separate permissions, one for each decision. Clearing two of them leaves a card
        // that can only deny.
        m.desktopCanAllow = m.desktopCanDeny = m.desktopCanAlways = {"R"};
        break;
    case CardKind::desktopQuestion: {
        m.desktop["R"] = {.threadID = "T9", .kind = Kind::userInput, .presentationIdentity = "P1"};
        m.desktopOrder = {"R"};
        IslandDesktopQuestion q;
        // The questions are stored apart from the request, under the same row and with the same
        // presentation identity P1.
        q.presentationIdentity = "P1";
        q.questions = {question("q1", "Pick", {"a", "b"})};
        m.desktopQuestions["R"] = q;
        // Without this the card offers neither options nor submit and keeps only the terminal, as
        // while answers are being sent.
        m.desktopCanEdit = {"R"};
        break;
    }
    case CardKind::codexQuestion: {
        // Codex cards are made from the session itself: no entry is added to the approvals, the
        // server requests or the desktop requests.
        auto s = session("Q", CodingSessionStatus::waiting, CodingProvider::codex);
        s.codexQuestions = {CodexQuestion("Which?", std::vector<std::string>{"one", "two"})};
        m.list = {s};
        break;
    }
    case CardKind::codexPlan: {
        auto s = session("P", CodingSessionStatus::waiting, CodingProvider::codex);
        s.codexPlan = CodexPlan{"turn-1", "plan"};
        m.list = {s};
        break;
    }
    }
}

// The card on screen, expanded from the keyboard, settled for a second.
struct CardRig : Rig {
    explicit CardRig(CardKind kind) {
        // The monitor is filled first, so the island finds the card at its first sync.
        setUp(*this, kind);
        start();
        expand();
        // A chord is ignored during the first second after its card appears. Waiting here lets the
        // tests press at once.
        advance(1);
    }
    // A global chord with the control modifier; true when one was registered.
    bool chord(const std::string& id) {
        // The result is that of the press, so it tells whether the chord was registered, not
        // whether the card acted on it. Draining runs whatever the press queued, so a caller can
        // check the monitor's calls straight away.
        const bool taken = hotKeys->press(keyOf(id), ctrl);
        hotKeys->release(keyOf(id), ctrl);
        queue->drain();
        return taken;
    }
    // The island's own key, while it has the keyboard.
    bool islandKey(const std::string& id) {
        // Goes to the island directly, past the hot key registrar, so it also reaches the
        // shortcuts that are never registered as chords.
        const bool taken = island->handleKeyDown({.keyCode = keyOf(id), .modifierFlags = KeyEvent::controlFlag});
        queue->drain();
        return taken;
    }
};

}  // namespace

TEST(IslandCards, TheShownCardFollowsTheHeadKey) {
    const std::pair<CardKind, std::string> cases[] = {
        {CardKind::hookApproval, "claude:R"}, {CardKind::hookQuestion, "claude:R"}, {CardKind::hookPlan, "claude:R"},
        {CardKind::serverApproval, "R"},      {CardKind::serverQuestion, "R"},      {CardKind::desktopApproval, "R"},
        {CardKind::desktopQuestion, "R"},     {CardKind::codexQuestion, "Q"},       {CardKind::codexPlan, "P"},
    };
    // A new rig for each kind keeps the data of one card from deciding which card the next one
    // shows.
    for (const auto& [kind, row] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        Rig rig;
        setUp(rig, kind);
        auto& island = rig.start();
        // The island is still compact: which card is shown does not depend on its being expanded.
        const auto card = island.shownCard();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->kind, kind);
        EXPECT_EQ(card->rowID, row);
    }
}

TEST(IslandCards, AHookKeyWhoseRequestIsGoneShowsTheSessionsOwnCard) {
    Rig rig;
    auto s = session("Q", CodingSessionStatus::waiting, CodingProvider::codex);
    s.codexQuestions = {CodexQuestion("Which?", std::vector<std::string>{"one"})};
    rig.monitor->list = {s};
    // Session Q has both a hook request and a question of its own. The hook comes first, as the
    // attention key below shows.
    rig.monitor->approvals["Q"] = hook("H1");
    auto& island = rig.start();
    ASSERT_EQ(island.attentionKey(), key("Q", "hook:H1"));
    // The attention key still names H1, but shownCard looks the request up when called. Not
    // finding it, it falls through to the session's own question, and once the session is gone too
    // there is no card.
    rig.monitor->approvals.clear();  // gone before the next sync
    ASSERT_TRUE(island.shownCard());
    EXPECT_EQ(island.shownCard()->kind, CardKind::codexQuestion);
    rig.monitor->list.clear();
    EXPECT_FALSE(island.shownCard());
}

TEST(IslandCards, ShortcutsOfferedByEachCard) {
    struct Case {
        const char* name;
        CardKind kind;
        std::function<void(FakeMonitor&)> adjust;
        std::vector<std::string> offered;
    };
    // The lists are compared whole, order included. A hook that cannot be decided keeps only the
    // terminal, and server cards offer no terminal at all.
    const Case cases[] = {
        {"hook approval", CardKind::hookApproval, {}, {"allow", "deny", "always", "bypass", "terminal"}},
        {"hook approval without suggestions",
         CardKind::hookApproval,
         [](FakeMonitor& m) { m.approvals["claude:R"].request = bashRequest(false); },
         {"allow", "deny", "bypass", "terminal"}},
        {"hook approval that cannot be decided",
         CardKind::hookApproval,
         [](FakeMonitor& m) { m.approvals["claude:R"].canDecide = false; },
         {"terminal"}},
        {"hook question", CardKind::hookQuestion, {}, {"option1", "option2", "submit", "terminal"}},
        {"hook question with twelve options",
         CardKind::hookQuestion,
         [](FakeMonitor& m) {
             // Only the first nine of the twelve options get a shortcut; options 10 to 12 have
             // none.
             m.approvals["claude:R"].questions[0] =
                 question("q1", "Many", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"});
         },
         {"option1", "option2", "option3", "option4", "option5", "option6", "option7", "option8", "option9", "submit",
          "terminal"}},
        {"hook plan", CardKind::hookPlan, {}, {"option1", "option2", "option3", "option4", "allow", "terminal"}},
        {"hook plan that cannot be decided",
         CardKind::hookPlan,
         [](FakeMonitor& m) { m.approvals["claude:R"].canDecide = false; },
         {"terminal"}},
        {"server approval", CardKind::serverApproval, {}, {"allow", "deny"}},
        {"server question", CardKind::serverQuestion, {}, {"option1", "option2", "submit"}},
        {"server question without questions",
         CardKind::serverQuestion,
         [](FakeMonitor& m) { m.server["R"].questions.clear(); },
         {"submit"}},
        {"desktop approval", CardKind::desktopApproval, {}, {"allow", "deny", "always", "terminal"}},
        {"desktop approval that only denies",
         CardKind::desktopApproval,
         [](FakeMonitor& m) { m.desktopCanAllow.clear(), m.desktopCanAlways.clear(); },
         {"deny", "terminal"}},
        {"desktop question", CardKind::desktopQuestion, {}, {"option1", "option2", "submit", "terminal"}},
        {"desktop question without questions",
         CardKind::desktopQuestion,
         [](FakeMonitor& m) { m.desktopQuestions["R"].questions.clear(); },
         {"submit", "terminal"}},
        {"desktop question being sent",
         CardKind::desktopQuestion,
         [](FakeMonitor& m) { m.desktopCanEdit.clear(); },
         {"terminal"}},
        {"codex question", CardKind::codexQuestion, {}, {"option1", "option2", "submit", "terminal"}},
        {"codex plan", CardKind::codexPlan, {}, {"terminal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        setUp(rig, c.kind);
        // Runs after setUp, which would overwrite the change, and before start. Cases with {} hold
        // an empty function, which tests false and is skipped.
        if (c.adjust) c.adjust(*rig.monitor);
        auto& island = rig.start();
        EXPECT_TRUE(island.cardShortcuts().empty());  // compact: none
        rig.expand();
        EXPECT_EQ(bindingIDs(island.cardShortcuts()), c.offered);
        // Switching shortcuts off takes effect at the next call, with no publish in between.
        rig.monitor->shortcuts = false;
        EXPECT_TRUE(island.cardShortcuts().empty());
    }
}

TEST(IslandCards, ChordsAreRegisteredWhileTheCardIsShownAndOnlyThoseAChordMayDo) {
    Rig rig;
    setUp(rig, CardKind::hookApproval);
    rig.monitor->modifier = AttentionShortcutModifier::command;
    rig.monitor->approvals["claude:R"].request = bashRequest(false);
    auto& island = rig.start();
    // The signature is the modifier's name followed by the offered ids joined with commas. While
    // compact nothing is offered, so only "command" is left.
    EXPECT_EQ(island.cardHotKeySignature(), "command");
    EXPECT_EQ(rig.hotKeys->registeredCount(), 0u);
    rig.expand();
    // Without suggestions "always" is absent. Bypass does appear, because the signature lists what
    // the card offers and not what is registered as a chord.
    EXPECT_EQ(island.cardHotKeySignature(), "commandallow,deny,bypass,terminal");
    // Bypass is the island's own key only: three chords, ⌘Y, ⌘N, ⌘T.
    EXPECT_EQ(rig.hotKeys->registeredCount(), 3u);
    // Codes 16, 45 and 17 are the Y, N and T keys.
    EXPECT_TRUE(rig.hotKeys->isRegistered(16, HotKey::command));
    EXPECT_TRUE(rig.hotKeys->isRegistered(45, HotKey::command));
    EXPECT_TRUE(rig.hotKeys->isRegistered(17, HotKey::command));
    EXPECT_FALSE(rig.hotKeys->isRegistered(11, HotKey::command));

    island.collapseByUser();
    EXPECT_EQ(island.cardHotKeySignature(), "command");
    EXPECT_EQ(rig.hotKeys->registeredCount(), 0u);
    rig.expand();
    EXPECT_EQ(rig.hotKeys->registeredCount(), 3u);
    // Hiding the island while its card is open has to give the chords back as collapsing does, or
    // they would stay taken from other programs.
    island.setVisible(false);
    EXPECT_EQ(rig.hotKeys->registeredCount(), 0u);
}

TEST(IslandCards, EachShortcutCallsTheMonitorWithTheRequestOnTheCard) {
    struct Case {
        const char* name;
        CardKind kind;
        std::string shortcut;
        // True for a shortcut that the island's own key may perform but a global chord may not.
        bool islandKeysOnly;
        std::vector<std::string> calls;
    };
    // A call reads as the monitor's method, the row, the request id and then the choice. On a plan
    // card options 1 to 4 stand for auto, acceptEdits, default and bypassPermissions, and "allow"
    // does the same as option 2. On server and desktop questions an option only selects; sending
    // takes a separate submit.
    const Case cases[] = {
        {"hook allow", CardKind::hookApproval, "allow", false, {"decide claude:R H1 allowOnce"}},
        {"hook deny", CardKind::hookApproval, "deny", false, {"decide claude:R H1 deny"}},
        {"hook always", CardKind::hookApproval, "always", true, {"decide claude:R H1 alwaysAllow"}},
        {"hook bypass", CardKind::hookApproval, "bypass", true, {"decide claude:R H1 bypass"}},
        {"hook terminal", CardKind::hookApproval, "terminal", false, {"open claude:R"}},
        {"hook question option", CardKind::hookQuestion, "option2", false, {"answer claude:R H1 Which colour? green"}},
        {"hook question terminal", CardKind::hookQuestion, "terminal", false, {"open claude:R"}},
        {"hook plan auto", CardKind::hookPlan, "option1", false, {"decidePlan claude:R H1 auto"}},
        {"hook plan accept edits", CardKind::hookPlan, "option2", false, {"decidePlan claude:R H1 acceptEdits"}},
        {"hook plan manual", CardKind::hookPlan, "option3", false, {"decidePlan claude:R H1 default"}},
        {"hook plan bypass", CardKind::hookPlan, "option4", true, {"decidePlan claude:R H1 bypassPermissions"}},
        {"hook plan allow", CardKind::hookPlan, "allow", false, {"decidePlan claude:R H1 acceptEdits"}},
        {"hook plan terminal", CardKind::hookPlan, "terminal", false, {"open claude:R"}},
        {"server allow", CardKind::serverApproval, "allow", false, {"decideAppServerRequest R S1 allow"}},
        {"server deny", CardKind::serverApproval, "deny", false, {"decideAppServerRequest R S1 deny"}},
        {"server option", CardKind::serverQuestion, "option1", false, {"selectAppServerOption R S1 q1 a"}},
        {"server submit", CardKind::serverQuestion, "submit", false, {"submitAppServerAnswers R S1"}},
        {"desktop allow", CardKind::desktopApproval, "allow", false, {"decideDesktopApproval R P1 allow"}},
        {"desktop deny", CardKind::desktopApproval, "deny", false, {"decideDesktopApproval R P1 deny"}},
        {"desktop always", CardKind::desktopApproval, "always", true, {"decideDesktopApprovalForSession R P1"}},
        {"desktop terminal", CardKind::desktopApproval, "terminal", false, {"open T9"}},
        {"desktop option", CardKind::desktopQuestion, "option2", false, {"selectDesktopQuestionOption R P1 q1 b"}},
        {"desktop submit", CardKind::desktopQuestion, "submit", false, {"submitDesktopQuestionAnswers R P1"}},
        {"desktop question terminal", CardKind::desktopQuestion, "terminal", false, {"open T9"}},
        {"codex terminal", CardKind::codexQuestion, "terminal", false, {"open Q"}},
        {"codex plan terminal", CardKind::codexPlan, "terminal", false, {"open P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each route gets its own rig, so the recorded calls start empty and the first press
            // cannot have changed the card for the second.
            CardRig rig(c.kind);
            // The island's own keys do it while the island has the keyboard.
            EXPECT_TRUE(rig.islandKey(c.shortcut));
            EXPECT_EQ(rig.monitor->calls, c.calls);
        }
        {
            CardRig rig(c.kind);
            // A global chord does it only when the shortcut may come from one.
            EXPECT_EQ(rig.chord(c.shortcut), !c.islandKeysOnly);
            // Even a chord of that shortcut arriving from elsewhere is refused.
            if (c.islandKeysOnly) rig.island->performCardShortcut(c.shortcut);
            EXPECT_EQ(rig.monitor->calls, c.islandKeysOnly ? std::vector<std::string>{} : c.calls);
        }
    }
}

// The terminal chord on a hook card opens the card's own session wherever the monitor knows it:
// on the list, past the list's end, or, while no reader lists it yet, as its hook named it,
// with the agent's process when the hook told it (the monitor brings that terminal forward, or
// tells the user why it cannot). It never does nothing.
TEST(IslandCards, TheTerminalChordOpensTheCardsSessionWhetherListedOrNot) {
    struct Case {
        const char* name;
        int othersBefore;  // sessions the monitor lists ahead of the card's
        bool cardsSessionListed;
        std::optional<std::int32_t> hookAgent;
        // The process expected on the session handed to the monitor; empty when neither the list
        // nor the hook knows one.
        std::optional<int> openedTerminal;
    };
    // A listed session's own terminal wins over the hook's agent: the first case knows both 77 and
    // 4242 and opens 77. Unlisted, the session gets the agent's 4242, or no process if the hook
    // told none.
    const Case cases[] = {
        {"listed", 1, true, 4242, 77},
        {"known past the list's end", 13, true, std::nullopt, 77},
        {"no reader lists it, its agent known", 1, false, 4242, 4242},
        {"no reader lists it, nothing known of its agent", 0, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        setUp(rig, CardKind::hookApproval);
        auto& m = *rig.monitor;
        // When the session is missing from the list, the request is what still names it.
        m.approvals["claude:R"].request.sessionID = "R";
        // Drops the session that setUp listed, so that the case alone decides whether it is there
        // and how many come before it.
        m.list.clear();
        for (int i = 0; i < c.othersBefore; ++i) m.list.push_back(session("other" + std::to_string(i)));
        if (c.cardsSessionListed) {
            auto listed = session("R", CodingSessionStatus::waiting);
            listed.terminalProcessID = 77;
            m.list.push_back(listed);
        }
        if (c.hookAgent) m.hookPIDs["claude:R"] = *c.hookAgent;
        rig.start();
        rig.expand();
        rig.advance(1);
        // Checked before the press, since otherwise the collapse expected at the end could pass on
        // an island that never opened.
        ASSERT_TRUE(rig.island->expanded());
        rig.hotKeys->press(keyOf("terminal"), ctrl);
        rig.hotKeys->release(keyOf("terminal"), ctrl);
        rig.queue->drain();
        // Has to be an assertion that stops the test, because the next lines read the first opened
        // session.
        ASSERT_EQ(m.calls, std::vector<std::string>{"open claude:R"});
        EXPECT_EQ(m.opened[0].terminalProcessID, c.openedTerminal);
        // Holds for the unlisted cases too, where the provider cannot come from a listed session.
        EXPECT_EQ(m.opened[0].provider, CodingProvider::claude);
        EXPECT_FALSE(rig.island->expanded()) << "opened, the island puts itself away";
    }
}

TEST(IslandCards, AChordWithinASecondOfItsCardAppearingDoesNothing) {
    Rig rig;
    setUp(rig, CardKind::hookApproval);
    rig.start();
    rig.expand();
    // The chord is registered as soon as the card is shown, so the press below is taken, but at
    // 0.9 s the card has not settled and nothing reaches the monitor.
    rig.advance(0.9);
    EXPECT_TRUE(rig.hotKeys->press(16, ctrl));
    rig.hotKeys->release(16, ctrl);
    EXPECT_TRUE(rig.monitor->calls.empty());
    // 0.9 + 0.1 makes exactly one second, which is already enough.
    rig.advance(0.1);
    rig.hotKeys->press(16, ctrl);
    rig.hotKeys->release(16, ctrl);
    EXPECT_EQ(rig.monitor->calls, std::vector<std::string>{"decide claude:R H1 allowOnce"});

    // The next card has to settle again.
    rig.monitor->calls.clear();
    // The same row gets a new request while the island stays open. The wait belongs to the
    // request, not to the row or the expansion, so H2 starts from zero: a press at 0.5 s is
    // ignored, one at 1.0 s denies H2.
    rig.monitor->approvals["claude:R"] = hook("H2", bashRequest(true));
    rig.publish();
    rig.advance(0.5);
    rig.hotKeys->press(45, ctrl);
    rig.hotKeys->release(45, ctrl);
    EXPECT_TRUE(rig.monitor->calls.empty());
    rig.advance(0.5);
    rig.hotKeys->press(45, ctrl);
    EXPECT_EQ(rig.monitor->calls, std::vector<std::string>{"decide claude:R H2 deny"});
}

TEST(IslandCards, AChordTheCardNoLongerOffersDoesNothing) {
    CardRig rig(CardKind::hookApproval);
    // The card turned into a plan that offers no deny.
    rig.monitor->approvals["claude:R"] = hook("H1", planRequest());
    rig.island->performCardShortcut("deny");
    rig.island->performCardShortcut("option7");
    rig.island->performCardShortcut("nonsense");
    EXPECT_TRUE(rig.monitor->calls.empty());
    // The same entry point still performs what the plan does offer, so the silence above was not a
    // general refusal.
    rig.island->performCardShortcut("option1");
    EXPECT_EQ(rig.monitor->calls, std::vector<std::string>{"decidePlan claude:R H1 auto"});
}

TEST(IslandCards, QuestionPagesMoveOnAChoiceAndOnSubmitWhenAnswered) {
    CardRig rig(CardKind::hookQuestion);
    auto& island = *rig.island;
    // The second argument is the number of questions, which bounds the page returned.
    EXPECT_EQ(island.questionStep("claude:R", 2), 0);
    // Submit on the first page with nothing chosen stays.
    rig.chord("submit");
    EXPECT_EQ(island.questionStep("claude:R", 2), 0);
    EXPECT_TRUE(rig.monitor->calls.empty());
    // A choice records the answer and turns the page.
    rig.chord("option1");
    EXPECT_EQ(rig.monitor->calls, std::vector<std::string>{"answer claude:R H1 Which colour? red"});
    EXPECT_EQ(island.questionStep("claude:R", 2), 1);
    // Pages are kept per row and request together, so a new request on this row would not take
    // over the page of H1.
    EXPECT_EQ(island.questionSteps().size(), 1u);
    // Back to page one by hand; the monitor now holds the answer: submit moves on.
    island.setQuestionStep(0, "claude:R");
    // The fake monitor records the earlier answer as a call without storing it, so the test puts
    // the answer in by hand. Submit looks at the stored answers to decide whether it may turn the
    // page.
    rig.monitor->approvals["claude:R"].answers["Which colour?"] = {"red"};
    rig.chord("submit");
    EXPECT_EQ(island.questionStep("claude:R", 2), 1);
    // On the last page submit sends.
    rig.chord("submit");
    // The last page sends even though no answer to the size question is stored here.
    EXPECT_EQ(rig.monitor->calls.back(), "submitAnswers claude:R H1");

    // A blank typed answer is no answer.
    island.setQuestionStep(0, "claude:R");
    rig.monitor->approvals["claude:R"].answers.clear();
    // Only white space, so after trimming nothing is left and submit stays on the first page.
    rig.monitor->approvals["claude:R"].customAnswers["Which colour?"] = " \n";
    rig.chord("submit");
    EXPECT_EQ(island.questionStep("claude:R", 2), 0);

    // Stored pages are clamped; negative ones stored as the first.
    island.setQuestionStep(7, "claude:R");
    EXPECT_EQ(island.questionStep("claude:R", 2), 1);
    island.setQuestionStep(-3, "claude:R");
    EXPECT_EQ(island.questionSteps().at(key("claude:R", "hook:H1")), 0);
    // With no questions the page is 0, not the -1 that clamping to count - 1 would give.
    EXPECT_EQ(island.questionStep("claude:R", 0), 0);
    // A row without a request keeps no page.
    island.setQuestionStep(1, "claude:none");
    EXPECT_EQ(island.questionSteps().size(), 1u);

    // The request goes: its page goes with it.
    rig.monitor->approvals.clear();
    // The stored page is dropped at the sync that publish brings about.
    rig.publish();
    EXPECT_TRUE(island.questionSteps().empty());
}

TEST(IslandCards, DidChooseTurnsThePageOnlyForTheQuestionOnIt) {
    CardRig rig(CardKind::hookQuestion);
    auto& island = *rig.island;
    const auto list = rig.monitor->approvals["claude:R"].questions;
    // The first page shows list[0], so a choice for list[1] must not move it.
    island.didChoose(list[1], list, "claude:R");  // not the page's question
    EXPECT_EQ(island.questionStep("claude:R", 2), 0);
    auto multi = list;
    // More choices may follow on a multiple-choice question, so a single one does not turn the
    // page; that is left to submit.
    multi[0].multiSelect = true;
    island.didChoose(multi[0], multi, "claude:R");
    EXPECT_EQ(island.questionStep("claude:R", 2), 0);
    island.didChoose(list[0], list, "claude:R");
    EXPECT_EQ(island.questionStep("claude:R", 2), 1);
    island.didChoose(list[1], list, "claude:R");  // the last page stays
    EXPECT_EQ(island.questionStep("claude:R", 2), 1);
    // The stored page is 1 from the steps above, and a list of one question leaves it there.
    island.didChoose(list[0], {list[0]}, "claude:R");  // a single question has no pages
    EXPECT_EQ(island.questionStep("claude:R", 2), 1);
}

TEST(IslandCards, KeycapsShowAfterTheModifierIsHeldFor300Milliseconds) {
    Rig rig;
    setUp(rig, CardKind::hookApproval);
    rig.monitor->modifier = AttentionShortcutModifier::option;
    auto& island = rig.start();
    rig.expand();
    const auto allow = CardShortcut::allow();
    EXPECT_FALSE(island.keycap(allow));
    // Shift is held as well: the chosen modifier only has to be among the held ones, not the only
    // one.
    rig.mouse->setModifierFlags(KeyEvent::optionFlag | KeyEvent::shiftFlag);
    rig.advance(0.25);
    EXPECT_FALSE(island.showsKeycaps());
    // 0.25 + 0.1 gives 0.35 s, past the 0.3 s the hints wait for.
    rig.advance(0.1);
    EXPECT_TRUE(island.showsKeycaps());
    EXPECT_EQ(island.keycap(allow), "Alt+Y");
    EXPECT_EQ(island.keycap(CardShortcut::option(3)), "Alt+3");
    EXPECT_EQ(island.keycap(CardShortcut::submit()), "Alt+↩");
    rig.mouse->setModifierFlags(0);
    // Here the modifiers are read by sampling the pointer, so a release needs a little time before
    // it is noticed.
    rig.advance(0.05);
    EXPECT_FALSE(island.showsKeycaps());
    // Held again: the wait starts over.
    rig.mouse->setModifierFlags(KeyEvent::optionFlag);
    // If the earlier hold still counted, these 0.25 s would be enough to show the hints.
    rig.advance(0.25);
    EXPECT_FALSE(island.showsKeycaps());
    // Another modifier than the chosen one shows nothing.
    rig.mouse->setModifierFlags(KeyEvent::controlFlag);
    rig.advance(1);
    EXPECT_FALSE(island.showsKeycaps());
}

// The hints follow the keyboard's own modifiers wherever the keyboard is: a card that holds the
// island open with the pointer away is sampled by nothing, and the pointer's record of the
// modifiers (our windows' last event) may be stale either way.
TEST(IslandCards, KeycapsFollowTheHeldModifierWithoutPointerSamples) {
    Rig rig;
    setUp(rig, CardKind::hookApproval);
    rig.monitor->autoExpand = true;
    // Set before start, so the island reads modifiers from this keyboard source from the
    // beginning.
    rig.modifierKeys = std::make_shared<desktop::SimulatedModifierKeys>();
    rig.mouse->setReportsMotion(true);
    auto& island = rig.start();
    ASSERT_TRUE(island.expanded()) << "the card holds the island open";
    rig.advance(2);
    // Taken once the island has come to rest, so that any sample added later would show in the
    // comparison below.
    const int samples = rig.mouse->sampleCount();

    // Held: the hints come 0.3 s later, released they go at once.
    rig.modifierKeys->hold(KeyEvent::controlFlag | KeyEvent::shiftFlag);
    rig.advance(0.29);
    EXPECT_FALSE(island.showsKeycaps());
    rig.advance(0.01);
    EXPECT_TRUE(island.showsKeycaps());
    EXPECT_EQ(island.keycap(CardShortcut::allow()), "Ctrl+Y");
    // Shift stays down and only Ctrl goes up. No time is advanced, so the hints have to vanish on
    // the change itself.
    rig.modifierKeys->hold(KeyEvent::shiftFlag);
    EXPECT_FALSE(island.showsKeycaps());
    EXPECT_EQ(rig.mouse->sampleCount(), samples) << "nothing sampled the pointer meanwhile";

    // The pointer's stale record of a held Ctrl shows nothing while the keyboard has it up.
    rig.mouse->setModifierFlags(KeyEvent::controlFlag);
    // The pointer moves with Ctrl in its own record, while the keyboard holds only Shift; the
    // keyboard's record must win.
    rig.pointerAt(700, 100);
    rig.advance(1);
    EXPECT_FALSE(island.showsKeycaps());
    rig.pointerAt(10, 800);
    rig.advance(1);

    // Held before a card comes: the wait counts from when the island shows the card.
    island.collapseByUser();
    rig.modifierKeys->hold(KeyEvent::controlFlag);
    // Longer than the 0.3 s wait, but there is no card to show hints on, and this time must not be
    // credited to the next one.
    rig.advance(1);
    EXPECT_FALSE(island.showsKeycaps());
    rig.expand();
    rig.advance(0.29);
    EXPECT_FALSE(island.showsKeycaps());
    rig.advance(0.01);
    EXPECT_TRUE(island.showsKeycaps());
    // Collapsing drops them with the card.
    island.collapseByUser();
    // Lets work that is already due run without any time passing.
    rig.advance(0);
    EXPECT_FALSE(island.showsKeycaps());
}

TEST(IslandCards, TheChordManagerOverTheRegistrarPressesOncePerPressAndStopsForGood) {
    auto keys = std::make_shared<desktop::SimulatedHotKeys>();
    keys->occupy(45, ctrl);  // another program holds ⌃N
    std::vector<std::string> pressed;
    auto manager = RegistrarCardChords::factory(keys)("ZVCA", [&](const std::string& id) { pressed.push_back(id); });
    // Three chords are asked for and one is registered: 45 is held by another program and "none"
    // has no key. A chord that cannot be had does not stop the others.
    manager->update({{"allow", "allow", HotKey{16, ctrl}}, {"deny", "deny", HotKey{45, ctrl}}, {"none", "none", {}}});
    EXPECT_EQ(keys->registeredCount(), 1u);
    keys->press(16, ctrl);
    // A key held down repeats, yet the shortcut must be reported once per press, or one long press
    // could decide several cards.
    keys->autoRepeat(16, ctrl);
    keys->release(16, ctrl);
    EXPECT_EQ(pressed, std::vector<std::string>{"allow"});
    // An update replaces the whole set: 16 is given back although nothing names it.
    manager->update({{"terminal", "terminal", HotKey{17, ctrl}}});
    EXPECT_FALSE(keys->isRegistered(16, ctrl));
    EXPECT_TRUE(keys->isRegistered(17, ctrl));
    manager->update({});
    EXPECT_EQ(keys->registeredCount(), 0u);
    manager->stop();
    // A stopped manager ignores updates, so it cannot take a chord again after its owner is done
    // with it.
    manager->update({{"allow", "allow", HotKey{16, ctrl}}});
    EXPECT_EQ(keys->registeredCount(), 0u);

    // Grabbed later (after the card's first frame): the updates meanwhile make one grab of the
    // last chords; a manager stopped or gone before then grabs nothing.
    std::vector<std::function<void()>> waiting;
    // Keeps the deferred work instead of running it, so the test decides when the first frame has
    // passed.
    auto later = [&](std::function<void()> work) { waiting.push_back(std::move(work)); };
    auto deferred = RegistrarCardChords::factory(keys, later)("ZVCA", [&](const std::string& id) { pressed.push_back(id); });
    deferred->update({{"allow", "allow", HotKey{16, ctrl}}});
    // A grab is already waiting, so this queues no second one and only replaces the chords: when
    // it runs, 17 is registered and 16 is not.
    deferred->update({{"terminal", "terminal", HotKey{17, ctrl}}});
    EXPECT_EQ(keys->registeredCount(), 0u) << "nothing grabbed before the frame";
    ASSERT_EQ(waiting.size(), 1u);
    waiting.front()();
    EXPECT_EQ(keys->registeredCount(), 1u);
    EXPECT_TRUE(keys->isRegistered(17, ctrl));
    deferred->update({});
    deferred->stop();
    ASSERT_EQ(waiting.size(), 2u);
    // Work queued before the stop still gets run, and must then leave nothing registered.
    waiting.back()();
    EXPECT_EQ(keys->registeredCount(), 0u);
    deferred->update({{"allow", "allow", HotKey{16, ctrl}}});
    deferred.reset();
    EXPECT_EQ(waiting.size(), 2u) << "stopped: no more waiting";
}

// A hint shows only a key that acts where the keyboard is: while another window has it, the
// global chords alone (always-allow, bypass and the plan's bypass mode are the island's own
// keys); while the island has it, every key of the card.
TEST(IslandCards, KeycapsOnlyForKeysThatActWhereTheKeyboardIs) {
    struct Case {
        const char* name;
        CardKind kind;
        // Shortcuts whose hint shows wherever the keyboard is, because a global chord can perform
        // them.
        std::vector<CardShortcut> chords;
        std::vector<CardShortcut> islandKeys;
    };
    const Case cases[] = {
        {"hook approval",
         CardKind::hookApproval,
         {CardShortcut::allow(), CardShortcut::deny(), CardShortcut::terminal()},
         {CardShortcut::always(), CardShortcut::bypass()}},
        {"hook plan",
         CardKind::hookPlan,
         {CardShortcut::option(1), CardShortcut::option(3), CardShortcut::allow(), CardShortcut::terminal()},
         {CardShortcut::option(4)}},
        {"desktop approval",
         CardKind::desktopApproval,
         {CardShortcut::allow(), CardShortcut::deny(), CardShortcut::terminal()},
         {CardShortcut::always()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        setUp(rig, c.kind);
        // Set after setUp, which turns it off. Opening by itself is what leaves the keyboard with
        // the other window.
        rig.monitor->autoExpand = true;
        rig.modifierKeys = std::make_shared<desktop::SimulatedModifierKeys>();
        auto& island = rig.start();
        ASSERT_TRUE(island.expanded()) << "the card holds the island open";
        ASSERT_FALSE(island.keyboardActive());
        rig.modifierKeys->hold(KeyEvent::controlFlag);
        rig.advance(0.3);
        ASSERT_TRUE(island.showsKeycaps());
        for (const auto& s : c.chords) EXPECT_EQ(island.keycap(s), "Ctrl+" + s.keycapKey()) << s.bindingID();
        for (const auto& s : c.islandKeys) EXPECT_EQ(island.keycap(s), std::nullopt) << s.bindingID();

        // The island is already open; this gives it the keyboard. The modifier has been held
        // throughout, so the hints for its own keys appear without a second wait.
        island.expandFromKeyboard();
        ASSERT_TRUE(island.keyboardActive());
        for (const auto& s : c.chords) EXPECT_EQ(island.keycap(s), "Ctrl+" + s.keycapKey()) << s.bindingID();
        for (const auto& s : c.islandKeys) EXPECT_EQ(island.keycap(s), "Ctrl+" + s.keycapKey()) << s.bindingID();
    }
}
