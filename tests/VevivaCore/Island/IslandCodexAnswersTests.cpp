/*
 * Drives the controller through answering Codex questions: whether a session can be answered
 * directly, delivery over the control socket or the desktop app, and the hand-off through the
 * clipboard when neither fits. Submitting marks the session as sending at once; the scripted
 * client's reply takes effect only after the manual executor and main queue are pumped.
 * Confirmation checks on the desktop route also wait on the manual clock, so those tests advance
 * time and then pump. The fake monitor's list is the current truth against which a card's session
 * is compared, so it has to hold the session before an answer is submitted.
 */
#include "IslandHarness.h"

#include "tests/Support/TestSupport.h"

using namespace islandtest;

namespace {

using Status = CodexIslandController::CodexSubmissionStatus;
using SK = Status::Kind;
constexpr const char* thread = "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0001";

// Questions built this way can be answered by the island; they share "item-1" and are told apart
// by title and ordinal. The shorter constructor used further down makes a question that cannot be
// replied to.
CodexQuestion asyncQuestion(std::string title, int ordinal) {
    return CodexQuestion(std::move(title), "", {{"yes", ""}, {"no", ""}}, true, "item-1", std::nullopt, ordinal);
}

// The defaults describe a command-line session with a terminal process. Passing "desktop" and no
// process id describes one that lives in the desktop app.
CodingSession codexSession(std::string source = "cli", std::optional<int> pid = 4321) {
    auto s = session(thread, CodingSessionStatus::waiting, CodingProvider::codex);
    s.codexQuestions = {asyncQuestion("Go on?", 0), asyncQuestion("Tests too?", 1)};
    s.source = std::move(source);
    s.terminalProcessID = pid;
    return s;
}

// Picks "yes" for each question, which makes the draft complete; an incomplete one is refused on
// submit.
CodexAnswerDraft answered(const CodingSession& s) {
    CodexAnswerDraft draft(s.codexQuestions);
    for (const auto& q : s.codexQuestions) draft.select(q.id, "yes");
    return draft;
}

// Runs background work and what it posts back until both are idle; no time passes.
void pump(Rig& rig) {
    // The queue is drained only when the executor had nothing to run, and work on either side
    // starts another round. One background job that posts one result takes three rounds: the job,
    // the result, then a round where both return 0.
    while (rig.executor->runAll() > 0 || rig.queue->drain() > 0) {}
}

struct AnswerRig : Rig {
    CodingSession s = codexSession();
    // The socket and the list are set before start(), so the island's first sync already sees the
    // waiting session.
    explicit AnswerRig(bool socket = true) {
        codex->socket = socket;
        monitor->list = {s};
        start();
    }
    // Looks up the status for whatever session the rig holds now, so replacing s, as the desktop
    // setup does, redirects it.
    Status status() const { return island->codexSubmissionStatus(s); }
};

// The session in Codex's desktop app, the island shown, and the app's reply to an answer: a
// turn whose panel has still to be confirmed closed.
void onTheDesktopApp(AnswerRig& rig) {
    rig.s = codexSession("desktop", std::nullopt);
    rig.monitor->list = {rig.s};
    rig.monitor->home = "/home/someone/.codex";
    rig.userHome = "/home/someone";
    // Builds a second controller in place of the one the constructor started, because the user
    // home is copied into the dependencies when a controller is made. Setting userHome without
    // this would leave the old path in use and the desktop route closed.
    rig.make();
    rig.island->setVisible(true);
    // The false in the receipt means the turn took the answer but has not confirmed it, which is
    // what sends the controller into its confirmation checks.
    rig.codex->desktopReplies = {CodexAnswerClients::Receipt{thread, "turn-9", false}};
}

}  // namespace

TEST(IslandCodexAnswers, WhichSessionsTheIslandCanAnswerItself) {
    testsupport::TempDir temp;
    const auto realHome = temp.path() / "home";
    std::filesystem::create_directories(realHome / ".codex");
    // The link gives the same folder a second path, so a plain comparison of path text would
    // wrongly reject it.
    std::filesystem::create_symlink(realHome / ".codex", temp.path() / "linked-codex");
    std::filesystem::create_directories(temp.path() / "other");

    struct Case {
        const char* name;
        std::function<void(CodingSession&)> change;
        bool socket;
        std::filesystem::path home;
        bool submittable;
    };
    const std::filesystem::path home = realHome / ".codex";
    // Each case departs from a command-line session with process 4321 and two questions that can
    // be replied to. The accepted desktop cases run with the socket closed, so only the desktop
    // route can make them pass. In the last case the process id remains, which rules out the
    // desktop route, and the closed socket rules out the other.
    const Case cases[] = {
        {"command-line session with the control socket", {}, true, home, true},
        {"command-line session without it", {}, false, home, false},
        {"not Codex", [](CodingSession& s) { s.provider = CodingProvider::claude; }, true, home, false},
        {"id not a UUID", [](CodingSession& s) { s.sessionID = "thread-1"; }, true, home, false},
        {"no question", [](CodingSession& s) { s.codexQuestions.clear(); }, true, home, false},
        {"a question without a reply id",
         [](CodingSession& s) { s.codexQuestions[1] = CodexQuestion("Plain?", std::vector<std::string>{"a"}); }, true, home,
         false},
        {"desktop session on the default home", [](CodingSession& s) { s.source = "desktop", s.terminalProcessID.reset(); },
         false, home, true},
        {"desktop session, home reached through a link",
         [](CodingSession& s) { s.source = "desktop", s.terminalProcessID.reset(); }, false, temp.path() / "linked-codex",
         true},
        {"desktop session on another home", [](CodingSession& s) { s.source = "desktop", s.terminalProcessID.reset(); },
         false, temp.path() / "other", false},
        {"desktop source with a terminal", [](CodingSession& s) { s.source = "desktop"; }, false, home, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.userHome = realHome;
        rig.codex->socket = c.socket;
        rig.monitor->home = c.home;
        auto& island = rig.make();
        auto s = codexSession();
        // The first two cases leave the session as it is and carry an empty function; calling that
        // would throw std::bad_function_call.
        if (c.change) c.change(s);
        EXPECT_EQ(island.canSubmitCodexAnswer(s), c.submittable);
    }
}

TEST(IslandCodexAnswers, ControlSocketRoute) {
    struct Case {
        const char* name;
        CodexAnswerClients::Delivery reply;
        Status status;
        int refreshes;
    };
    // The receipt's flag separates submitted from uncertain, and the failure's flag says whether
    // the answer may have been taken, separating uncertain from failed. Only a confirmed delivery
    // refreshes the monitor.
    const Case cases[] = {
        {"delivered and confirmed", CodexAnswerClients::Receipt{thread, "turn-1", true}, Status::submitted(std::nullopt), 1},
        {"delivered, not confirmed", CodexAnswerClients::Receipt{thread, "turn-1", false},
         Status::uncertain("Codex 已接收传输，但尚未在原回合确认答案。"), 0},
        {"refused", CodexAnswerClients::Failure{false, "连接被拒绝"}, Status::failed("连接被拒绝"), 0},
        {"may have been taken",
         CodexAnswerClients::Failure{true, "决定可能已送出，但未取得原生回执。请到 Codex 核对，勿重复提交。"},
         Status::uncertain("决定可能已送出，但未取得原生回执。请到 Codex 核对，勿重复提交。"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerRig rig;
        rig.codex->controlReplies = {c.reply};
        rig.island->submitCodexAnswer(answered(rig.s), rig.s);
        // Set before the executor has run, which is what lets the second press be recognised as a
        // repeat.
        EXPECT_EQ(rig.status(), Status::sending());
        // Pressed again while it is on its way: nothing more is sent, nothing said.
        rig.island->submitCodexAnswer(answered(rig.s), rig.s);
        pump(rig);
        // Two presses, one recorded call; 15 is the timeout in seconds handed to the client.
        EXPECT_EQ(rig.codex->calls, std::vector<std::string>{std::string("control ") + thread + " 15"});
        EXPECT_EQ(rig.status(), c.status);
        EXPECT_EQ(rig.monitor->refreshes, c.refreshes);
        EXPECT_TRUE(rig.monitor->notices.empty());

        // Only a failed delivery may be sent again.
        rig.codex->controlReplies = {CodexAnswerClients::Receipt{thread, "turn-1", true}};
        rig.island->submitCodexAnswer(answered(rig.s), rig.s);
        pump(rig);
        // After a failure the second submission goes out and makes two calls. After a submitted or
        // uncertain result it is held back, since sending again could deliver the answer twice.
        EXPECT_EQ(rig.codex->calls.size(), c.status.kind == SK::failed ? 2u : 1u);
    }
}

TEST(IslandCodexAnswers, DesktopRouteConfirmsThenClosesThePanel) {
    AnswerRig rig(false);
    onTheDesktopApp(rig);
    // One value per check: the first is taken at once, the second after 0.3 s and the third after
    // 0.6 s.
    rig.codex->confirmations = {false, false, true};
    rig.codex->panel = {false, "面板没有响应"};
    rig.island->submitCodexAnswer(answered(rig.s), rig.s);
    pump(rig);
    EXPECT_EQ(rig.status(), Status::sending());
    rig.advance(0.3);
    pump(rig);
    // Brings the total to 0.59 s, just short of the third check; the 0.01 s that follows reaches
    // 0.6 s and lets it run.
    rig.advance(0.29);
    pump(rig);
    EXPECT_EQ(rig.status(), Status::sending());
    rig.advance(0.01);
    pump(rig);
    EXPECT_EQ(rig.codex->calls,
              (std::vector<std::string>{std::string("desktop ") + thread + " 15", "confirm turn-9 2", "confirm turn-9 2",
                                        "confirm turn-9 2", std::string("dismiss ") + thread}));
    // The answer counts as submitted even though the panel could not be closed. The panel's error
    // becomes a remark on the status, so the user is not led to send again.
    EXPECT_EQ(rig.status(),
              Status::submitted("答案已送达，但询问面板未确认收起：面板没有响应；请在原任务查看，勿重复发送答案。"));
    EXPECT_EQ(rig.monitor->refreshes, 1);
}

TEST(IslandCodexAnswers, DesktopRouteNeverConfirmedEndsUncertainAfterFiveChecks) {
    AnswerRig rig(false);
    onTheDesktopApp(rig);
    // No confirmations are scripted, and the fake answers false once its list is empty, so each
    // check fails.
    rig.island->submitCodexAnswer(answered(rig.s), rig.s);
    pump(rig);
    // One check has already run at time zero; these four steps add those at 0.3, 0.6, 0.9 and 1.2
    // s, making five. The status changes only after one more wait.
    for (int i = 0; i < 4; ++i) {
        rig.advance(0.3);
        pump(rig);
    }
    EXPECT_EQ(std::count(rig.codex->calls.begin(), rig.codex->calls.end(), "confirm turn-9 2"), 5);
    EXPECT_EQ(rig.status(), Status::sending());
    rig.advance(0.3);  // 1.5 s of waiting in all
    pump(rig);
    EXPECT_EQ(rig.status(), Status::uncertain("Codex 已接收传输，但尚未在原回合确认答案；未操作原询问面板。"));
    EXPECT_EQ(rig.monitor->refreshes, 0);
    // An unconfirmed answer leaves the original question panel alone, because the user may still
    // need it.
    EXPECT_EQ(std::count(rig.codex->calls.begin(), rig.codex->calls.end(), std::string("dismiss ") + thread), 0);
}

TEST(IslandCodexAnswers, ChangedQuestionsRefuseBothSubmitAndHandOff) {
    AnswerRig rig;
    const auto shownOnCard = rig.s;
    auto current = rig.s;
    // The session id stays the same and only the questions differ, so the refusal has to come from
    // comparing questions.
    current.codexQuestions = {asyncQuestion("Something new?", 0)};
    rig.monitor->list = {current};
    rig.island->submitCodexAnswer(answered(shownOnCard), shownOnCard);
    rig.island->handoffAnswer("yes", shownOnCard);
    pump(rig);
    EXPECT_TRUE(rig.codex->calls.empty());
    EXPECT_FALSE(rig.clipboard->text());
    EXPECT_EQ(rig.monitor->notices, (std::vector<std::string>{"这道 Codex 提问已变化或结束，请查看原任务。",
                                                              "这道 Codex 提问已变化或结束，请在原任务中查看最新内容。"}));
    // An incomplete draft is refused too.
    rig.monitor->list = {rig.s};
    // A draft with no selection at all, against a list that matches again, so completeness is the
    // only thing wrong.
    rig.island->submitCodexAnswer(CodexAnswerDraft(rig.s.codexQuestions), rig.s);
    EXPECT_EQ(rig.monitor->notices.size(), 3u);
    // A session no longer waiting.
    rig.monitor->list[0].status = CodingSessionStatus::running;
    // The session passed in still says waiting; the refusal comes from the monitor's copy, which
    // now says running.
    rig.island->submitCodexAnswer(answered(rig.s), rig.s);
    EXPECT_EQ(rig.monitor->notices.size(), 4u);
    EXPECT_TRUE(rig.codex->calls.empty());
}

TEST(IslandCodexAnswers, HandOffCopiesTheAnswerAndOpensTheTask) {
    AnswerRig rig(false);
    // Opening the task fails here, yet the answer must already be on the clipboard so that the
    // user can paste it by hand.
    rig.monitor->openSucceeds = false;
    rig.island->handoffAnswer("1. yes", rig.s);
    EXPECT_EQ(rig.clipboard->text(), "1. yes");
    ASSERT_EQ(rig.monitor->opened.size(), 1u);

    rig.monitor->openSucceeds = true;
    rig.expand();
    rig.island->handoffAnswer("1. yes", rig.s);
    EXPECT_FALSE(rig.island->expanded());
    // The question no longer pulls the island open.
    rig.publish();
    // The session is still listed as waiting with the same questions; having been handed off is
    // what stops it from holding the island open.
    EXPECT_FALSE(rig.island->holdsOpen());
}

TEST(IslandCodexAnswers, TheCardsKeysComposeTheDraftAndSendIt) {
    AnswerRig rig(false);  // no route: the answer is handed off
    rig.expand();
    rig.advance(1);
    auto& island = *rig.island;
    ASSERT_EQ(island.shownCard()->kind, CodexIslandController::ShownCard::Kind::codexQuestion);
    // Submit before anything is chosen stays on the first page.
    island.performCardShortcut("submit");
    // The second argument is the number of questions, and steps count from 0.
    EXPECT_EQ(island.questionStep(rig.s.id(), 2), 0);
    island.performCardShortcut("option1");
    EXPECT_EQ(island.codexDraft(rig.s).answer(rig.s.codexQuestions[0].id), CodexAnswerDraft::Answer::option("yes"));
    // Choosing an option on the first of two pages also moves on to the second, with no separate
    // submit.
    EXPECT_EQ(island.questionStep(rig.s.id(), 2), 1);
    // The last page's submit with the draft incomplete does nothing.
    island.performCardShortcut("submit");
    EXPECT_FALSE(rig.clipboard->text());
    island.performCardShortcut("option1");
    island.performCardShortcut("submit");
    EXPECT_EQ(rig.clipboard->text(), answered(rig.s).clipboardReply());
    EXPECT_EQ(rig.monitor->opened.size(), 1u);

    // A new question list makes the old draft stale, and the next sync drops it.
    auto next = rig.s;
    next.codexQuestions = {asyncQuestion("Another?", 0)};
    rig.monitor->list = {next};
    // Before the sync the stale draft may still be stored, but asking with the new questions
    // already gives an empty draft made for them.
    EXPECT_EQ(island.codexDraft(next), CodexAnswerDraft(next.codexQuestions));
    rig.publish();
    EXPECT_TRUE(island.codexDrafts().empty());
}
