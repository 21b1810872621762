// The derived views of the session list: groups and order, the attention list and the
// next-task hop, the counts, what a row shows, and the sessions whose agent is alive.
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

#include <unistd.h>

using namespace monitortest;
using Status = CodingSessionStatus;

namespace {

// App-server requests the test holds, read by the model when told they changed.
class HeldRequests final : public AppServerRequestRegistry {
public:
    // Handed out by copy, in this order. Changing it does nothing to the model until the model is
    // told to read it again, which is what hold() does.
    std::vector<CodexAppServerPendingRequest> held;
    void setPresentationEnabled(bool) override {}
    // The callback is dropped and the subscription has nothing to cancel, so this registry never
    // announces a change on its own.
    Subscription observeChanges(std::function<void()>) override {
        return Subscription([] {});
    }
    std::vector<CodexAppServerPendingRequest> pendingRequests() const override { return held; }
};

// Requests built here share one receivedAt, so within a test they differ by id, thread, kind and
// place in the list, not by time.
CodexAppServerPendingRequest appServerRequest(
    const std::string& id, const std::string& thread,
    CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval) {
    return {.id = id, .threadID = thread, .kind = kind, .receivedAt = base()};
}

// Tests edit `codex` and `claude` and then call publish(); the fake readers look at these vectors
// when a pass runs, so an edit without a pass stays unseen.
struct MonitorOrdering : ::testing::Test {
    Harness h;
    // Points into the model the harness owns; valid from SetUp for as long as `h` keeps that
    // model.
    CodexMonitorModel* model = nullptr;
    std::vector<CodingSession> codex, claude;
    // Shared with the model through its dependencies, so the test can change what the model will
    // read next.
    std::shared_ptr<HeldRequests> requests = std::make_shared<HeldRequests>();

    void SetUp() override {
        h.fake.codex = [this](const fs::path&) { return CodexSessionSnapshot{codex, {}}; };
        h.fake.claudeLive = [this](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            return CodexSessionSnapshot{claude, {}};
        };
        // Has to be in place before make(), which builds the model with these dependencies.
        h.customize = [this](MonitorDependencies& d) { d.services.appServerRequests = requests; };
        model = &h.make();
    }
    void publish() { h.pass(); }
    // Replaces the whole set instead of adding to it, so hold({}) means that all requests were
    // answered. The new list is stored before the refresh because the refresh reads it.
    void hold(std::vector<CodexAppServerPendingRequest> held) {
        requests->held = std::move(held);
        model->refreshAppServerRequests();
    }
    // A Claude id carries the "claude:" prefix, while a Codex id is the bare thread id. The
    // expected lists in these tests rely on that.
    static std::vector<std::string> ids(const std::vector<CodingSession>& sessions) {
        std::vector<std::string> out;
        for (const auto& s : sessions) out.push_back(s.id());
        return out;
    }
};

// Takes fractions: 0.5 becomes 30 seconds before base().
Date minutesAgo(double minutes) { return base() - std::chrono::duration_cast<Date::duration>(Seconds(minutes * 60)); }

}  // namespace

TEST(MonitorOrderingRule, GroupsThenReferenceTimeNewestFirstThenId) {
    // The groups are supplied by the test, so the sorting rule is checked apart from the way the
    // model picks a group.
    std::map<std::string, int> groups{{"a", 2}, {"b", 2}, {"c", 0}, {"d", 2}, {"e", 3}};
    std::vector<CodingSession> list{
        session(CodingProvider::codex, "e", Status::completed, minutesAgo(1)),
        session(CodingProvider::codex, "b", Status::running, minutesAgo(5)),
        session(CodingProvider::codex, "a", Status::running, minutesAgo(5)),
        session(CodingProvider::codex, "d", Status::running, minutesAgo(1)),
        session(CodingProvider::codex, "c", Status::waiting, minutesAgo(30)),
    };
    // d has run since long ago: its run's start places it, not its newer activity.
    auto sorted =
        CodexMonitorModel::ordered(list, [&](const CodingSession& s) { return groups.at(s.id()); }, {{"d", minutesAgo(10)}});
    std::vector<std::string> out;
    for (const auto& s : sorted) out.push_back(s.id());
    // c leads by its group although it is the oldest. In group 2, a and b tie at 5 minutes and
    // fall back to their ids, and d counts as 10 minutes old instead of 1, so it follows them. e
    // is recent but its group is last.
    EXPECT_EQ(out, (std::vector<std::string>{"c", "a", "b", "d", "e"}));
}

TEST_F(MonitorOrdering, GroupsFollowRequestsStatusAndUnreadMarks) {
    claude = {session(CodingProvider::claude, "run-unread", Status::running, minutesAgo(2)),
              session(CodingProvider::claude, "run", Status::running, minutesAgo(1)),
              session(CodingProvider::claude, "wait", Status::waiting, minutesAgo(9)),
              session(CodingProvider::claude, "done", Status::completed, minutesAgo(3))};
    // A Codex thread with an app-server request needs the user even while it runs.
    codex = {session(CodingProvider::codex, "thread", Status::running, minutesAgo(4))};
    publish();
    model->unreadIDs.set({"claude:run-unread"});
    hold({appServerRequest("1", "thread")});

    // Recency alone would put run (1 minute) first. Instead wait comes before both Claude runs at
    // 9 minutes old, and run-unread at 2 minutes passes run because of its unread mark.
    EXPECT_EQ(ids(model->orderedSessions()),
              (std::vector<std::string>{"thread", "claude:wait", "claude:run-unread", "claude:run", "claude:done"}));
    EXPECT_EQ(model->listGroup(codex[0]), 0);
    // The same order without the sessions that want nothing from the user: the run without a mark
    // and the finished one.
    EXPECT_EQ(ids(model->attentionSessions()), (std::vector<std::string>{"thread", "claude:wait", "claude:run-unread"}));
    // Three sessions have the status running, but the thread with a request is counted as waiting,
    // which leaves the two Claude runs. The per-provider counts below split the same way.
    EXPECT_EQ(model->runningCount(), 2);
    EXPECT_EQ(model->count(CodingProvider::codex, Status::running), 0);
    EXPECT_EQ(model->count(CodingProvider::codex, Status::waiting), 1);
    EXPECT_EQ(model->count(CodingProvider::claude, Status::running), 2);
    EXPECT_FALSE(model->rowHeadlineIsTitle(codex[0]));
}

TEST_F(MonitorOrdering, TheNextTaskHopWalksTheAttentionListAndStartsOverAfterTenSeconds) {
    claude = {session(CodingProvider::claude, "a", Status::waiting, minutesAgo(1)),
              session(CodingProvider::claude, "b", Status::waiting, minutesAgo(2)),
              session(CodingProvider::claude, "c", Status::waiting, minutesAgo(3))};
    publish();
    Date now = base();
    // Moves the test's time forward before asking, so the argument is the gap in seconds since the
    // previous hop, not a time since the start.
    auto hop = [&](double after) {
        now += std::chrono::duration_cast<Date::duration>(Seconds(after));
        auto next = model->nextAttentionSession(now);
        return next ? next->id() : std::string("none");
    };
    EXPECT_EQ(hop(0), "claude:a");
    EXPECT_EQ(hop(1), "claude:b");
    // This is 10.999 seconds after the first hop but 9.999 after the last one. The walk goes on,
    // so the limit runs from the latest hop.
    EXPECT_EQ(hop(9.999), "claude:c");
    EXPECT_EQ(hop(1), "claude:a");  // wraps
    EXPECT_EQ(hop(9.999), "claude:b");
    // The walk stood at b, so going on would have given c; getting a shows that it started over.
    EXPECT_EQ(hop(10), "claude:a");  // exactly 10 s later: the last hop is forgotten
    claude.clear();
    publish();
    EXPECT_EQ(hop(1), "none");
}

TEST_F(MonitorOrdering, CountsTakeRequestsWithoutSessionsAndUnseenFailures) {
    EXPECT_EQ(model->attentionCount(), 0);
    // With nothing waiting the result is empty, so a caller must test it before reading through
    // it.
    EXPECT_FALSE(model->longestWaiting());
    WaitingHook hook;
    // A hook request for a session that neither reader returns; it still has to be counted.
    model->receive(message(CodingProvider::claude, bash("unlisted", "ls")), hook.responder);
    h.finishReads();
    EXPECT_EQ(model->attentionCount(), 1);  // its row is not in the list
    // Takes the count back to zero. Left in place, this request would make the next expected count
    // 2 instead of 1.
    model->dropApproval("claude:unlisted");

    claude = {session(CodingProvider::claude, "failed", Status::failed, minutesAgo(1))};
    publish();
    model->unreadIDs.set({"claude:failed"});
    // An unread failure asks for attention without blocking an agent, so the two counts differ
    // here. Reading it is enough to take it off the attention count.
    EXPECT_EQ(model->attentionCount(), 1);
    EXPECT_EQ(model->blockedCount(), 0);
    model->markRead(claude[0]);
    EXPECT_EQ(model->attentionCount(), 0);

    claude.push_back(session(CodingProvider::claude, "old-wait", Status::waiting, minutesAgo(20)));
    claude.push_back(session(CodingProvider::claude, "new-wait", Status::waiting, minutesAgo(5)));
    codex = {session(CodingProvider::codex, "t1", Status::running, minutesAgo(30))};
    publish();
    // One request belongs to a listed session and the other to a thread with no row.
    hold({appServerRequest("x", "t1"), appServerRequest("y", "t-unlisted")});
    // Two waiting sessions and two request threads.
    EXPECT_EQ(model->attentionCount(), 4);
    // t1 has the status running but its request makes it a waiting session. Its 30 minutes beat
    // the 20 of old-wait; the request itself arrived at base(), so going by the request's time
    // would not have picked t1.
    EXPECT_EQ(model->longestWaiting()->id(), "t1");
    // t1 and the thread without a session each count once.
    EXPECT_EQ(model->count(CodingProvider::codex, Status::waiting), 2);
}

TEST_F(MonitorOrdering, RowHeadlineAndPromptLine) {
    // The row methods judge the session passed to them, so the edits to this local copy below take
    // effect without another publish.
    auto s = session(CodingProvider::claude, "x", Status::completed, minutesAgo(1));
    s.preview = "";
    s.lastPrompt = "";
    claude = {s};
    publish();
    EXPECT_TRUE(model->rowHeadlineIsTitle(s));
    EXPECT_FALSE(model->rowShowsPrompt(s));

    s.preview = "compiled fine";
    // A preview that says something new takes the headline from the title. Turning previews off
    // gives it back, even though the text is still there.
    EXPECT_FALSE(model->rowHeadlineIsTitle(s));
    model->island.showPreviews.set(false);
    EXPECT_TRUE(model->rowHeadlineIsTitle(s));
    model->island.showPreviews.set(true);
    s.lastPrompt = "compiled fine";
    EXPECT_TRUE(model->rowHeadlineIsTitle(s));  // the preview only repeats the prompt

    s.preview = "";
    s.title = "Fix the flaky login test…";
    s.lastPrompt = "fix the flaky login test in auth/ please";
    // The title is the start of the prompt, cut short and with another capital letter, so a prompt
    // line would only repeat it.
    EXPECT_FALSE(model->rowShowsPrompt(s));
    s.lastPrompt = "Something else entirely";
    EXPECT_TRUE(model->rowShowsPrompt(s));
    s.title = "";
    // The text means "unnamed task". Under an empty title it is not worth a prompt line.
    s.lastPrompt = "未命名任务";
    EXPECT_FALSE(model->rowShowsPrompt(s));

    // The preview is still empty, so the summary alone takes the headline. The prompt line hidden
    // just above is shown again, with the session unchanged.
    h.summariesPublish({{s.id(), "waiting for tests"}}, {});
    EXPECT_FALSE(model->rowHeadlineIsTitle(s));
    EXPECT_TRUE(model->rowShowsPrompt(s));
    s.status = Status::waiting;
    // Clearing the summaries leaves the waiting status as the one thing that can keep the title
    // out of the headline.
    h.summariesPublish({}, {});
    EXPECT_FALSE(model->rowHeadlineIsTitle(s));

    // Back to a finished session, so that the question arriving by hook is what decides the next
    // check.
    s.status = Status::completed;
    WaitingHook hook;
    model->receive(message(CodingProvider::claude, questions("x", Json::array({oneQuestion("Which?", {"A"})}))),
                   hook.responder);
    EXPECT_FALSE(model->rowHeadlineIsTitle(s));
    h.finishReads();
}

TEST_F(MonitorOrdering, AnAppServerRequestTakesTheHeadlineUnlessItIsAQuestionWithoutQuestions) {
    using Kind = CodexAppServerPendingRequest::Kind;
    auto s = session(CodingProvider::codex, "thread", Status::completed, minutesAgo(1));
    // With neither preview nor prompt the title is the headline, so any change in the cases comes
    // from the requests.
    s.preview = "";
    s.lastPrompt = "";
    codex = {s};
    publish();
    CodexAppServerQuestion question;
    question.id = "q1";
    question.question = "Which?";
    // Same kind as request "3" below, but with a question to show. That difference is what decides
    // whether it takes the headline.
    auto asking = appServerRequest("2", "thread", Kind::userInput);
    asking.questions = {question};
    struct Case {
        const char* name;
        std::vector<CodexAppServerPendingRequest> held;
        bool title;
    };
    const std::vector<Case> cases{
        {"none", {}, true},
        {"approval", {appServerRequest("1", "thread")}, false},
        {"question", {asking}, false},
        {"question without questions", {appServerRequest("3", "thread", Kind::userInput)}, true},
        // The thread's first request in arrival order decides.
        {"empty question first", {appServerRequest("3", "thread", Kind::userInput), appServerRequest("1", "thread")}, true},
        {"other thread", {appServerRequest("1", "elsewhere")}, true},
    };
    for (const auto& c : cases) {
        // Empties the registry between cases, since they reuse the same request ids on the same
        // thread.
        hold({});
        hold(c.held);
        EXPECT_EQ(model->rowHeadlineIsTitle(codex[0]), c.title) << c.name;
    }
    h.finishReads();
}

TEST(MonitorSameText, LooseEquality) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Case, outer white space and a closing ellipsis are ignored, and a text of at least eight
    // characters also matches a longer one that starts with it. Characters are counted, not bytes:
    // the six-character Chinese text takes 18 bytes in UTF-8 and is still too short.
    const std::vector<Case> cases{
        {"", "", true},
        {"  ", "\n", true},
        {"", "x", false},
        {"Fix Login", "fix login", true},
        {"Refactor parser…", "refactor parser to use the new lexer", true},
        {"Refactor parser...", "REFACTOR PARSER AND MORE", true},
        {"Short t", "short text here", false},  // 7 characters: no prefix match
        {"Short te", "short text here", true},  // 8 characters
        {"修复登录页面的问题吧", "修复登录页面的问题吧，谢谢", true},
        {"修复登录页面", "修复登录页面的问题", false},  // 6 characters
        {"one thing", "another thing", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodexMonitorModel::sameText(c.a, c.b), c.same) << c.a << " / " << c.b;
        // The shorter text may be on either side, so the answer must not depend on the order of
        // the arguments.
        EXPECT_EQ(CodexMonitorModel::sameText(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST_F(MonitorOrdering, LiveSessionsHaveARunningAgentAndAreNotArchived) {
    // Process 4000 belongs to the user running the test and 4100 to another user id. 4001 is named
    // by a session below but never added, so it stands for an agent that has exited.
    h.processes->add(
        {.info = {.pid = 4000, .parentPID = 1, .uid = static_cast<unsigned>(::geteuid()), .startedAt = base()}});
    h.processes->add({.info = {.pid = 4100, .parentPID = 1, .uid = ::geteuid() + 1, .startedAt = base()}});
    auto codexWith = [](const std::string& id, std::optional<int> pid) {
        auto s = session(CodingProvider::codex, id, Status::completed, minutesAgo(1));
        s.terminalProcessID = pid;
        return s;
    };
    auto claudeWith = [](const std::string& id, std::optional<int> host, std::optional<std::string> job) {
        auto s = session(CodingProvider::claude, id, Status::completed, minutesAgo(1));
        s.hostProcessID = host;
        s.claudeJobID = job;
        return s;
    };
    // The order matters: the archived session is picked as codex[5] below. It names the running
    // process 4000, so being archived is the one reason to leave it out. "hooked" has no process
    // id yet.
    codex = {codexWith("alive", 4000),
             codexWith("gone", 4001),
             codexWith("foreign", 4100),
             codexWith("none", std::nullopt),
             codexWith("zero", 0),
             codexWith("archived", 4000),
             session(CodingProvider::codex, "hooked", Status::running, minutesAgo(1))};
    // A host process id or a job id is each enough for a Claude session; the one with neither is
    // left out.
    claude = {claudeWith("host", 77, std::nullopt), claudeWith("job", std::nullopt, "abcdef0123"),
              claudeWith("nothing", std::nullopt, std::nullopt)};
    publish();
    model->archive({codex[5]});
    // A Codex terminal session gets the agent process its hooks named.
    auto hooked = message(CodingProvider::codex, event("hooked", "SessionStart"));
    hooked.peerParentPID = 4000;
    // No responder is passed, because a session start waits for no answer.
    model->receive(hooked, nullptr);
    h.finishReads();
    auto live = ids(model->liveSessions());
    // Sorted because this test is about which sessions are live, not their order. The insertion at
    // index 3 below keeps the expected list sorted too.
    std::sort(live.begin(), live.end());
    // Another user's process cannot be signalled, unless we are the superuser.
    std::vector<std::string> expected{"alive", "claude:host", "claude:job", "hooked"};
    if (::geteuid() == 0) expected.insert(expected.begin() + 3, "foreign");
    EXPECT_EQ(live, expected);
}

// The order is kept between reads; each change it depends on must show in the next read
// exactly as the order computed afresh from the model's values.
TEST_F(MonitorOrdering, TheKeptOrderEqualsTheOrderComputedAfreshAfterEveryChange) {
    using Kind = CodexAppServerPendingRequest::Kind;
    claude = {session(CodingProvider::claude, "a", Status::completed, minutesAgo(1)),
              session(CodingProvider::claude, "b", Status::completed, minutesAgo(2)),
              session(CodingProvider::claude, "c", Status::running, minutesAgo(3))};
    codex = {session(CodingProvider::codex, "t1", Status::completed, minutesAgo(4)),
             session(CodingProvider::codex, "t2", Status::completed, minutesAgo(5))};
    publish();
    // The changes build on each other and must stay in this sequence: each starts from the state
    // the one before it left, and the indexes into `claude` count on that.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"an unread mark", [&] { model->unreadIDs.set({"claude:b"}); }},
        {"the unread mark gone", [&] { model->unreadIDs.set({}); }},
        {"an app-server request", [&] { hold({appServerRequest("1", "t2")}); }},
        {"the app-server request answered", [&] { hold({}); }},
        {"a desktop approval",
         [&] { model->refreshDesktopApprovals({DesktopApprovalRecord::make("d1", "t1", Kind::commandApproval, base())}); }},
        {"the desktop approval gone", [&] { model->refreshDesktopApprovals({}); }},
        {"a session waiting",
         [&] {
             claude[1].status = Status::waiting;
             publish();
         }},
        {"a session starting to run",
         [&] {
             claude[0].status = Status::running;
             publish();
         }},
        {"a session gone",
         [&] {
             // Removes "c", which is still at index 2 because the earlier steps changed statuses
             // in place.
             claude.erase(claude.begin() + 2);
             publish();
         }},
        {"a new session",
         [&] {
             codex.push_back(session(CodingProvider::codex, "t3", Status::running, minutesAgo(0.5)));
             publish();
         }},
    };
    // Sorts the model's current sessions with the same static rule, taking groups and run starts
    // from the model but nothing from the kept order.
    const auto fresh = [&] {
        return CodexMonitorModel::ordered(
            model->sessions(), [&](const CodingSession& s) { return model->listGroup(s); }, model->runningSince());
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        const auto before = model->orderedList();  // read, so that a kept order is there to go stale
        change();
        // Ids are compared first for a readable failure. The full comparison after it also catches
        // a kept list that has the right order but holds outdated sessions.
        EXPECT_EQ(ids(model->orderedSessions()), ids(fresh()));
        EXPECT_EQ(model->orderedSessions(), fresh());
    }
    // Nothing changed: the same list is handed out again, not made anew.
    EXPECT_EQ(model->orderedList(), model->orderedList());
}
