// Requests of the Codex desktop app: the pure merge, resolution and overlay rules, the
// rotating discovery batches, the 0.75 s poll against a scripted log reader and IPC
// client (and its silence where the app cannot run), and decisions sent back with the
// identity of the request the user saw.
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "tests/VevivaCore/Monitor/MonitorFakes.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

using namespace monitortest;

namespace {

using Kind = CodexAppServerPendingRequest::Kind;
using State = DesktopApprovalSubmissionState;

// The UUID form matters: the probe of active sessions passes over an ID such as "not-a-uuid".
const std::string desktopThreadA = "01a26f2d-95ff-77c0-8048-5d105d980a24";
const std::string desktopThreadB = "7d3b0c5e-2f4a-4e8b-9c1d-0a1b2c3d4e5f";

// Builds a request whose abilities follow its kind: user input can be answered but neither allowed
// nor denied, and the other kinds are the reverse. `identity` names the request a user saw, while
// `requestID` is the number or text that is matched with the logs.
DesktopIPCRequest ipc(const std::string& identity, const std::string& thread, DesktopRequestID requestID,
                      Kind kind = Kind::commandApproval, Date received = base()) {
    return DesktopIPCRequest{.identity = identity,
                             .threadID = thread,
                             .requestID = std::move(requestID),
                             .kind = kind,
                             .receivedAt = received,
                             .canAllow = kind != Kind::userInput,
                             .canDeny = kind != Kind::userInput,
                             .canAnswerQuestions = kind == Kind::userInput};
}

// A question that offers two options and, through isOther, free text. Its native ID "lang" is the
// one that appears in the answers sent back, as in "lang=C++".
DesktopIPCRequest question(const std::string& identity, const std::string& thread, std::int64_t id) {
    auto request = ipc(identity, thread, DesktopRequestID{id}, Kind::userInput);
    request.questions = {CodexAppServerQuestion{.id = "lang",
                                                .header = "Language",
                                                .question = "Which language?",
                                                .options = {{"C++", ""}, {"Python", ""}},
                                                .isOther = true}};
    return request;
}

// The part of `id` after the colon is the request ID, so "proc-1:7" pairs with an IPC request
// numbered 7 on the same thread and of the same kind.
DesktopApprovalRecord logged(const std::string& id, const std::string& thread, Date received = base(),
                             Kind kind = Kind::commandApproval, std::optional<std::string> detail = std::nullopt) {
    return DesktopApprovalRecord::make(id, thread, kind, received, std::move(detail));
}

// `authoritative` names the threads that were answered for completely. For those a missing request
// means it is settled; for other threads its absence proves nothing.
DesktopIPCSnapshot snapshotOf(std::vector<DesktopIPCRequest> requests, std::set<std::string> authoritative) {
    return DesktopIPCSnapshot{std::move(requests), std::move(authoritative)};
}

// Keeps the order of the list, so comparisons made with it check sorting as well as content.
std::vector<std::string> idsOf(const std::vector<DesktopApprovalRecord>& list) {
    std::vector<std::string> ids;
    for (const auto& a : list) ids.push_back(a.id);
    return ids;
}

}  // namespace

// MARK: - Merge rules

TEST(DesktopMerge, ALoggedRequestAndItsIPCRequestBecomeOneApproval) {
    const auto log = logged("proc-1:7", desktopThreadA, base() - 5s, Kind::commandApproval, "ls");
    // The log holds the request ID as text while IPC may give a number or a string, so 7 and "7"
    // must both match "proc-1:7".
    for (DesktopRequestID id : {DesktopRequestID{std::int64_t{7}}, DesktopRequestID{std::string("7")}}) {
        auto request = ipc("ident-7", desktopThreadA, id, Kind::commandApproval, base());
        auto merged = MonitorDesktopRequests::mergeDesktopApprovals({log}, snapshotOf({request}, {desktopThreadA}), {});
        ASSERT_EQ(merged.size(), 1u);
        // The merged record takes its ID, earlier time and detail from the log, and the live
        // request and presentation identity from IPC. The whole record is compared, so a field
        // taken from the wrong side fails the test.
        EXPECT_EQ(merged[0], (DesktopApprovalRecord{.id = "proc-1:7",
                                                    .threadID = desktopThreadA,
                                                    .kind = Kind::commandApproval,
                                                    .receivedAt = base() - 5s,
                                                    .detail = "ls",
                                                    .nativeRequest = request,
                                                    .presentationIdentity = "ident-7"}));
    }
    // Another kind or thread is another request.
    auto otherKind = ipc("ident-7", desktopThreadA, DesktopRequestID{std::int64_t{7}}, Kind::fileChangeApproval);
    // No thread is authoritative here, so the unmatched log entry survives. It comes first because
    // it was received five seconds earlier.
    EXPECT_EQ(idsOf(MonitorDesktopRequests::mergeDesktopApprovals({log}, snapshotOf({otherKind}, {}), {})),
              (std::vector<std::string>{"proc-1:7", "ipc:ident-7"}));
}

TEST(DesktopMerge, AnIPCRequestKeepsTheIdItWasFirstGiven) {
    auto request = ipc("ident-9", desktopThreadA, DesktopRequestID{std::int64_t{9}});
    // With no log entry to borrow an ID from, the record is named "ipc:" plus the request's
    // identity.
    auto first = MonitorDesktopRequests::mergeDesktopApprovals({}, snapshotOf({request}, {desktopThreadA}), {});
    ASSERT_EQ(idsOf(first), std::vector<std::string>{"ipc:ident-9"});
    // The log entry appears later: it is the same request and goes.
    auto second = MonitorDesktopRequests::mergeDesktopApprovals({logged("proc-1:9", desktopThreadA, base() - 1s)},
                                                                snapshotOf({request}, {desktopThreadA}), first);
    ASSERT_EQ(idsOf(second), std::vector<std::string>{"ipc:ident-9"});
    // The time stays that of the first sighting, not the log's, which is one second earlier. Since
    // the list is sorted by time, taking the log's value could move the row.
    EXPECT_EQ(second[0].receivedAt, base());
}

TEST(DesktopMerge, WhatTheIPCAnswerSettlesAndWhatItLeavesOpen) {
    auto onA = ipc("ident-a", desktopThreadA, DesktopRequestID{std::int64_t{1}});
    auto onB = ipc("ident-b", desktopThreadB, DesktopRequestID{std::int64_t{2}}, Kind::userInput);
    const auto previous =
        MonitorDesktopRequests::mergeDesktopApprovals({}, snapshotOf({onA, onB}, {desktopThreadA, desktopThreadB}), {});
    ASSERT_EQ(previous.size(), 2u);

    // Thread A answered completely without its request; thread B not asked this time.
    auto next = MonitorDesktopRequests::mergeDesktopApprovals({}, snapshotOf({}, {desktopThreadA}), previous);
    // Thread A is authoritative and lists nothing, so its approval is settled. Thread B is missing
    // from the authoritative set, so silence about it must not remove its approval.
    ASSERT_EQ(idsOf(next), std::vector<std::string>{"ipc:ident-b"});
    EXPECT_EQ(next[0].nativeRequest, std::nullopt);  // carried: nothing can act on it
    EXPECT_EQ(next[0].presentationIdentity, "ident-b");

    // No answer at all: both are carried, in the previous order, without sorting.
    auto carried = MonitorDesktopRequests::mergeDesktopApprovals({}, std::nullopt, previous);
    EXPECT_EQ(idsOf(carried), (std::vector<std::string>{"ipc:ident-a", "ipc:ident-b"}));
    // Listed again later: the request comes back under the same id.
    auto back = MonitorDesktopRequests::mergeDesktopApprovals({}, snapshotOf({onB}, {desktopThreadB}), carried);
    // B's live request is attached to the carried record again. A stays because this snapshot says
    // nothing about its thread.
    ASSERT_EQ(idsOf(back), (std::vector<std::string>{"ipc:ident-a", "ipc:ident-b"}));
    EXPECT_EQ(back[1].nativeRequest, onB);

    // A plain log approval the logs no longer list is gone.
    EXPECT_TRUE(MonitorDesktopRequests::mergeDesktopApprovals({}, std::nullopt, {logged("p:3", desktopThreadA)}).empty());
    // A logged one that stays keeps the detail an earlier poll had.
    auto kept = MonitorDesktopRequests::mergeDesktopApprovals(
        {logged("p:3", desktopThreadA)}, std::nullopt,
        {DesktopApprovalRecord::make("p:3", desktopThreadA, Kind::commandApproval, base(), "older detail", std::nullopt,
                                     "shown")});
    // The new log entry has no detail, so the earlier text fills the gap. The presentation
    // identity is kept in the same way; otherwise an unchanged row would look like a different
    // request.
    EXPECT_EQ(kept[0].detail, "older detail");
    EXPECT_EQ(kept[0].presentationIdentity, "shown");
}

TEST(DesktopMerge, DetailsAndOrder) {
    auto request = ipc("i", desktopThreadA, DesktopRequestID{std::int64_t{4}});
    // Runs a merge with the three texts of the IPC request set as given and returns the resulting
    // detail. The log entry with the same request ID supplies the fallback text.
    auto detailOf = [&](std::optional<std::string> command, std::optional<std::string> display,
                        std::optional<std::string> reason) {
        auto q = request;
        q.command = std::move(command);
        q.displayDetail = std::move(display);
        q.reason = std::move(reason);
        return MonitorDesktopRequests::mergeDesktopApprovals(
                   {logged("p:4", desktopThreadA, base(), Kind::commandApproval, "from the log")}, snapshotOf({q}, {}), {})
            .at(0)
            .detail;
    };
    // The texts are joined in the order command, display detail, reason, with a blank line between
    // them. A repeated text appears once, and an empty command counts as missing, so the log's
    // text is used when nothing else is left.
    EXPECT_EQ(detailOf("rm -rf build", "Runs rm", "cleanup"), "rm -rf build\n\nRuns rm\n\ncleanup");
    EXPECT_EQ(detailOf("same", std::nullopt, "same"), "same");
    EXPECT_EQ(detailOf("", std::nullopt, std::nullopt), "from the log");

    // With a snapshot: earliest first, equal times by id.
    auto sorted = MonitorDesktopRequests::mergeDesktopApprovals(
        {logged("p:2", desktopThreadB, base()), logged("p:1", desktopThreadB, base()),
         logged("p:0", desktopThreadB, base() + 1s)},
        snapshotOf({}, {}), {});
    // p:1 and p:2 share a time and are ordered by ID. p:0 has the smallest ID but arrived a second
    // later, so it comes last: time is compared before ID.
    EXPECT_EQ(idsOf(sorted), (std::vector<std::string>{"p:1", "p:2", "p:0"}));
}

TEST(DesktopMerge, TwoOwnersOfOneRequestEachGetTheirOwnApproval) {
    // Both requests have the same thread, kind and request ID, once as a number and once as text;
    // their identities alone tell them apart.
    auto one = ipc("owner-1", desktopThreadA, DesktopRequestID{std::int64_t{5}});
    auto two = ipc("owner-2", desktopThreadA, DesktopRequestID{std::string("5")});
    // The log entry p:5 fits both requests. Giving its ID to one of them would be arbitrary, so it
    // is dropped and both are named after their own identity.
    auto merged = MonitorDesktopRequests::mergeDesktopApprovals({logged("p:5", desktopThreadA, base() - 1s)},
                                                                snapshotOf({one, two}, {}), {});
    EXPECT_EQ(idsOf(merged), (std::vector<std::string>{"ipc:owner-1", "ipc:owner-2"}));
}

TEST(DesktopResolution, SettledApprovalsAreDropped) {
    // Its last activity, at base(), is the mark for thread A: an approval logged a second before
    // it is settled, one logged a second after it is still open.
    auto finished = session(CodingProvider::codex, desktopThreadA, CodingSessionStatus::completed, base());
    // The session is still running, so the folder under /tmp is what causes its approval to be
    // dropped.
    auto scratch = session(CodingProvider::codex, desktopThreadB, CodingSessionStatus::running, base(), "/tmp/x");
    // Finished two hours after its approval was received, which would settle a Codex approval. It
    // is a Claude session, so the rule does not apply and the approval stays.
    auto claude = session(CodingProvider::claude, "c", CodingSessionStatus::completed, base() + 1h);
    const std::vector<DesktopApprovalRecord> approvals{
        logged("before", desktopThreadA, base() - 1s),  // the session moved on after it
        logged("after", desktopThreadA, base() + 1s),
        DesktopApprovalRecord::make("native", desktopThreadA, Kind::commandApproval, base() - 1s, std::nullopt,
                                    ipc("n", desktopThreadA, DesktopRequestID{std::int64_t{1}})),
        logged("scratch", desktopThreadB),
        logged("no-session", "elsewhere"),
        logged("archived", "gone"),
        logged("claude", "c", base() - 1h),
    };
    // The last argument holds archived threads, so "gone" loses its approval. "elsewhere" has no
    // session at all, and without one nothing shows that the approval is settled.
    auto kept = MonitorDesktopRequests::unresolvedDesktopApprovals(approvals, {finished, scratch, claude}, {"gone"});
    EXPECT_EQ(idsOf(kept), (std::vector<std::string>{"after", "native", "no-session", "claude"}));
}

TEST(DesktopOverlay, WaitingSessionsSayWhetherTheIslandCanHandleThem) {
    struct Case {
        std::vector<DesktopApprovalRecord> approvals;
        std::string line;
    };
    // An approval with a live IPC request attached, which is what lets the status line offer
    // handling it here. The logged cases below lack one and get the reconnecting or retrying text.
    auto actionable = [](Kind kind) {
        auto request = kind == Kind::userInput ? question("q", desktopThreadA, 1)
                                               : ipc("a", desktopThreadA, DesktopRequestID{std::int64_t{1}});
        return DesktopApprovalRecord::make("r", desktopThreadA, kind, base(), std::nullopt, request);
    };
    const std::vector<Case> cases{
        {{actionable(Kind::userInput)}, "Codex 正在等待回答，可在 Zadadizu 提交"},
        {{actionable(Kind::commandApproval)}, "Codex 正在等待审批，可在 Zadadizu 处理"},
        {{logged("r", desktopThreadA, base(), Kind::userInput)}, "Codex 正在等待回答，正在重连处理客户端"},
        {{logged("r", desktopThreadA)}, "Codex 审批连接暂不可用，正在重试"},
    };
    for (const auto& c : cases) {
        // Starts out with questions and a plan of its own, so the checks below prove that the
        // overlay clears both and does not merely leave empty fields empty.
        auto codex = asking(desktopThreadA, base() - 1h);
        codex.status = CodingSessionStatus::running;
        codex.codexPlan = CodexPlan{"turn", "plan"};
        // Shares the thread ID with the Codex session on purpose, so the provider is the one thing
        // that protects it from being rewritten.
        auto claude = session(CodingProvider::claude, desktopThreadA, CodingSessionStatus::running, base());
        auto other = session(CodingProvider::codex, desktopThreadB, CodingSessionStatus::running, base());
        auto out = MonitorDesktopRequests::overlayDesktopApprovals({{codex, claude, other}, {"a note"}}, c.approvals);
        EXPECT_EQ(out.diagnostics, std::vector<std::string>{"a note"});
        EXPECT_EQ(out.sessions[0].status, CodingSessionStatus::waiting);
        EXPECT_EQ(out.sessions[0].source, "desktop");
        EXPECT_TRUE(out.sessions[0].codexQuestions.empty());
        EXPECT_EQ(out.sessions[0].codexPlan, std::nullopt);
        EXPECT_EQ(out.sessions[0].statusDetail, c.line);
        EXPECT_EQ(out.sessions[1], claude);  // another provider is never rewritten
        EXPECT_EQ(out.sessions[2], other);
    }
}

TEST(DesktopDiscovery, BatchesRotateOverTheEligibleThreads) {
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back("t" + std::to_string(i));
    auto range = [&](std::vector<int> indices) {
        std::vector<std::string> ids;
        for (int i : indices) ids.push_back("t" + std::to_string(i));
        return ids;
    };
    // The arguments are the threads, those to leave out, the offset to start from, a preferred
    // thread and the batch size. The caller passes nextOffset back in to continue the rotation.
    auto first = MonitorDesktopRequests::desktopApprovalDiscoveryBatch(twenty, {}, 0, std::nullopt, 16);
    EXPECT_EQ(first.threadIDs, range({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(first.nextOffset, 16);
    auto second = MonitorDesktopRequests::desktopApprovalDiscoveryBatch(twenty, {}, 16, std::nullopt, 16);
    // Starting at 16, the batch takes the last four threads, wraps round and takes twelve from the
    // front. The next offset is (16 + 16) mod 20 = 12.
    EXPECT_EQ(second.threadIDs, range({16, 17, 18, 19, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(second.nextOffset, 12);

    const std::vector<std::string> few{"a", "b", "a", "c", "d"};
    using Batch = MonitorDesktopRequests::DiscoveryBatch;
    // The second "a" is ignored, which leaves four threads. The negative offset counts as 0;
    // wrapping -5 round four threads would have started at "d" instead.
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch(few, {}, -5, std::nullopt, 2), (Batch{{"a", "b"}, 2}));
    // A batch size of 0 is raised to 1, so the rotation still moves on: from offset 1 it takes "b"
    // and continues at 2.
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch(few, {}, 1, std::nullopt, 0), (Batch{{"b"}, 2}));
    // A batch size above the limit is cut to 16.
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch(twenty, {}, 0, std::nullopt, 99).threadIDs.size(), 16u);
    // The preferred "c" goes first and is taken out of the rotation, "b" is excluded, and the
    // remaining "a" and "d" fill the other two places. The offset counts the rotation alone: (0 +
    // 2) mod 2 = 0.
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch(few, {"b"}, 0, "c", 3), (Batch{{"c", "a", "d"}, 0}));
    // Exclusion beats preference: "c" is left out, "a" and "b" are taken from the remaining three,
    // and the next offset is 2.
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch(few, {"c"}, 0, "c", 2), (Batch{{"a", "b"}, 2}));
    // A preferred thread that is not in the list is ignored and does not use up a place.
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch(few, {}, 0, "zz", 1), (Batch{{"a"}, 1}));
    // The preferred thread is the entire list, so nothing is left to rotate over. The offset must
    // come back as 0 without a division by the empty remainder.
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch({"c"}, {}, 3, "c", 5), (Batch{{"c"}, 0}));
    EXPECT_EQ(MonitorDesktopRequests::desktopApprovalDiscoveryBatch(few, {"a", "b", "c", "d"}, 3, std::nullopt, 5),
              (Batch{}));
}

// MARK: - The poll

namespace {

// Adds the desktop app's fakes to the harness. The model gets forwarding objects around the shared
// fakes, so a test can script answers and inspect calls while the model owns its readers. Set the
// answers, call build(), then poll().
struct DesktopHarness : Harness {
    std::shared_ptr<FakeDesktopApp> app = std::make_shared<FakeDesktopApp>();
    std::shared_ptr<FakeDesktopLogs> logs = std::make_shared<FakeDesktopLogs>();
    std::shared_ptr<FakeDesktopIPC> ipcClient = std::make_shared<FakeDesktopIPC>();
    std::shared_ptr<RecordingPush> push = std::make_shared<RecordingPush>();
    std::shared_ptr<RecordingInterfaceSounds> interfaceSounds = std::make_shared<RecordingInterfaceSounds>();
    std::set<std::string> archivedInCodex;
    std::vector<std::set<std::string>> archiveQuestions;
    std::vector<bool> approvalsChanged;
    int changes = 0;

    // Everything here must be in place before build(), since make() reads the settings and applies
    // `customize`. The lambdas capture `this`, so the harness must stay where it was constructed.
    DesktopHarness() {
        defaults->seed("codexSoundEnabled", true);
        defaults->seed("islandShowUsage", false);
        fs::create_directories(userHome() / ".codex");
        // Points CODEX_HOME at the default folder explicitly, because with any other home the
        // model shows no desktop rows.
        environment["CODEX_HOME"] = (userHome() / ".codex").string();
        fake.codex = [](const fs::path&) { return CodexSessionSnapshot{}; };
        customize = [this](MonitorDependencies& d) {
            d.services.desktopApps = app;
            d.services.push = push;
            d.services.interfaceSounds = interfaceSounds;
            d.services.makeDesktopApprovalReader = [this] { return std::make_unique<ForwardingLogs>(logs); };
            d.services.makeDesktopIPC = [this](double timeout) {
                EXPECT_EQ(timeout, 1.5);
                return std::make_unique<ForwardingIPC>(ipcClient);
            };
            // Records which threads were asked about and answers with those among them that a test
            // put into archivedInCodex.
            d.readers->codexArchived = [this](const fs::path&, const std::set<std::string>& ids) {
                archiveQuestions.push_back(ids);
                std::set<std::string> found;
                for (const auto& id : ids)
                    if (archivedInCodex.count(id)) found.insert(id);
                return found;
            };
        };
    }
    // The callbacks are attached after make(), so the counters leave out whatever happens while
    // the model is built.
    CodexMonitorModel& build() {
        auto& m = make();
        m.onApprovalsChanged = [this](bool any) { approvalsChanged.push_back(any); };
        m.onChange = [this] { ++changes; };
        return m;
    }
    // One whole poll.
    void poll() {
        // Starting a poll merely queues its work on the manual executor; finishReads() then runs
        // it and delivers the result. Tests that need the state in between call the two steps
        // themselves.
        model->refreshDesktopApprovalLogs();
        finishReads();
    }
    std::vector<std::string> rows() const { return model->desktopApprovalOrder(); }
};

}  // namespace

TEST(DesktopPoll, WhereTheAppCannotRunThePollDoesNothing) {
    Harness h;
    // The plain harness installs none of the desktop fakes, so the poll must return before it
    // queues work or sets a timer.
    auto& m = h.make();
    m.refreshDesktopApprovalLogs();
    EXPECT_FALSE(m.isPollingDesktopApprovals());
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    EXPECT_EQ(h.queue->pendingCount(), 0u);
}

TEST(DesktopPoll, NewRowsRaiseOneAlertAndTheirSessionsWait) {
    DesktopHarness h;
    h.fake.codex = [](const fs::path&) {
        return CodexSessionSnapshot{
            {session(CodingProvider::codex, desktopThreadA, CodingSessionStatus::running, base(), "/work/p")}, {}};
    };
    h.logs->logged = {logged("p:1", desktopThreadA, base() - 2s, Kind::commandApproval, "ls -la")};
    // Not answered for completely: the logged request stays beside the IPC one.
    h.ipcClient->snapshots = {snapshotOf({question("ident-q", desktopThreadA, 2)}, {})};
    auto& m = h.build();
    // The pass loads the running session first, so the poll has something to turn to waiting. The
    // counter is then reset to count the poll's own change.
    h.pass();
    h.changes = 0;
    h.poll();
    // The logged request is two seconds older, so it is listed first and also becomes the row that
    // asks for attention.
    EXPECT_EQ(h.rows(), (std::vector<std::string>{"desktop-approval:p:1", "desktop-approval:ipc:ident-q"}));
    EXPECT_EQ(m.latestAttentionRowID(), "desktop-approval:p:1");
    // Two rows are new, yet there is one sound and one push. The push describes the first row,
    // with its detail and the title of its session.
    ASSERT_EQ(h.sounds->plays.size(), 1u);
    EXPECT_EQ(h.sounds->plays[0].event, AlertSound::Event::attention);
    ASSERT_EQ(h.push->pushes.size(), 1u);
    EXPECT_EQ(h.push->pushes[0], (Pushed{PushKind::approval, "Codex 需要审批", "ls -la", "title " + desktopThreadA}));
    EXPECT_EQ(h.approvalsChanged, std::vector<bool>{true});
    EXPECT_EQ(h.changes, 1);
    ASSERT_EQ(m.sessions().size(), 1u);
    EXPECT_EQ(m.sessions()[0].status, CodingSessionStatus::waiting);
    // The line speaks of the question although the approval is listed first: the question has a
    // live request that can be answered here, while the logged approval has none.
    EXPECT_EQ(m.sessions()[0].statusDetail, "Codex 正在等待回答，可在 Zadadizu 提交");
    EXPECT_EQ(m.desktopQuestionDrafts().count("desktop-approval:ipc:ident-q"), 1u);
    // The IPC client was asked about the thread with known requests, and nothing else.
    EXPECT_EQ(h.ipcClient->asked, std::vector<std::vector<std::string>>{{desktopThreadA}});

    // Only the detail changes: the row is updated, nobody is called.
    h.logs->logged = {logged("p:1", desktopThreadA, base() - 2s, Kind::commandApproval, "ls -la /")};
    h.poll();
    EXPECT_EQ(m.pendingDesktopApprovals().at("desktop-approval:p:1").detail, "ls -la /");
    // Both rows were already there, so neither the callback nor the push is repeated for a changed
    // detail.
    EXPECT_EQ(h.approvalsChanged.size(), 1u);
    EXPECT_EQ(h.push->pushes.size(), 1u);
}

TEST(DesktopPoll, DraftsSurviveAPollUntilTheRequestChanges) {
    DesktopHarness h;
    h.ipcClient->snapshots = {snapshotOf({question("ident-1", desktopThreadA, 2)}, {desktopThreadA})};
    // Request ID 2 and the kind match the IPC question, so the two become one row that keeps the
    // log's ID p:2.
    h.logs->logged = {logged("p:2", desktopThreadA, base(), Kind::userInput)};
    auto& m = h.build();
    h.poll();
    const std::string row = "desktop-approval:p:2";
    ASSERT_EQ(h.rows(), std::vector<std::string>{row});
    // The ID is read from the draft because its converted questions may use IDs of their own; the
    // native "lang" is not assumed here.
    const auto questionID = m.desktopQuestionDrafts().at(row).codexQuestions.at(0).id;
    m.selectDesktopQuestionOption(row, questionID, "C++");
    h.poll();
    ASSERT_TRUE(m.desktopQuestionDrafts().at(row).draft.answer(questionID));

    // The row now stands for another request (another identity): a fresh draft.
    auto replaced = m.pendingDesktopApprovals().at(row);
    // The row ID and request number stay the same and the identity alone differs. A draft kept by
    // row would otherwise carry the old answer over to a question the user has not seen.
    replaced.nativeRequest = question("ident-2", desktopThreadA, 2);
    replaced.presentationIdentity = "ident-2";
    m.refreshDesktopApprovals({replaced});
    EXPECT_EQ(m.desktopQuestionDrafts().at(row).request.identity, "ident-2");
    EXPECT_FALSE(m.desktopQuestionDrafts().at(row).draft.answer(questionID));
    // A row of another request without an IPC request that takes answers has no draft.
    replaced.nativeRequest.reset();
    // Makes the identity differ from "ident-2". Left as it was, the row would still stand for the
    // request that the draft belongs to.
    replaced.presentationIdentity = replaced.id;
    m.refreshDesktopApprovals({replaced});
    EXPECT_TRUE(m.desktopQuestionDrafts().empty());
}

TEST(DesktopPoll, AQuitOrRestartedAppTakesItsRequestsWithIt) {
    DesktopHarness h;
    // The first poll gets a live request; nullopt then stands for an IPC call that failed.
    h.ipcClient->snapshots = {
        snapshotOf({ipc("ident-1", desktopThreadA, DesktopRequestID{std::int64_t{1}})}, {desktopThreadA}), std::nullopt};
    h.logs->logged = {logged("p:1", desktopThreadA)};
    auto& m = h.build();
    h.poll();
    // With the log emptied as well, the row can survive the next poll just by being carried over
    // from the one before.
    h.logs->logged.clear();
    h.poll();  // the socket fails: the request is carried, without its IPC request
    ASSERT_EQ(h.rows(), std::vector<std::string>{"desktop-approval:p:1"});
    EXPECT_EQ(m.pendingDesktopApprovals().begin()->second.nativeRequest, std::nullopt);

    // A carried request belongs to the process that raised it. With a new process ID nothing can
    // confirm it any more, so the row goes instead of being carried on.
    h.app->processIDs = {5151};  // restarted
    h.poll();
    EXPECT_TRUE(h.rows().empty());
    // There are two calls for three polls: the failed poll in between left the row in place and
    // reported nothing.
    EXPECT_EQ(h.approvalsChanged, (std::vector<bool>{true, false}));

    // Not running: no IPC at all, only what the logs say.
    h.app->processIDs.clear();
    h.logs->logged = {logged("p:9", desktopThreadB)};
    const auto asked = h.ipcClient->asked.size();
    h.poll();
    EXPECT_EQ(h.rows(), std::vector<std::string>{"desktop-approval:p:9"});
    EXPECT_EQ(h.ipcClient->asked.size(), asked);
}

TEST(DesktopPoll, ActiveSessionsAreProbedEverySixSecondsAndArchivedThreadsLeftOut) {
    DesktopHarness h;
    const std::string threadC = "11111111-2222-4333-8444-555555555555";
    h.fake.codex = [&](const fs::path&) {
        return CodexSessionSnapshot{
            {session(CodingProvider::codex, desktopThreadA, CodingSessionStatus::running, base(), "/work/p"),
             session(CodingProvider::codex, threadC, CodingSessionStatus::waiting, base(), "/work/q"),
             session(CodingProvider::codex, "not-a-uuid", CodingSessionStatus::running, base(), "/w"),
             session(CodingProvider::codex, desktopThreadB, CodingSessionStatus::running, base(), "/w")},
            {}};
    };
    // An answer that is complete for no thread, so it cannot remove the logged row of thread B.
    h.ipcClient->snapshots = {snapshotOf({}, {})};
    h.archivedInCodex = {threadC};
    h.logs->logged = {logged("p:1", desktopThreadB)};
    auto& m = h.build();
    // The pass makes the sessions known, which the probe needs in order to pick its threads.
    h.pass();
    h.poll();
    // Known threads first; the active ones not already asked and not archived after.
    EXPECT_EQ(h.ipcClient->asked, (std::vector<std::vector<std::string>>{{desktopThreadB}, {desktopThreadA}}));
    // The archive is asked about the threads with a UUID, whether they come from a logged request
    // or a session; "not-a-uuid" is left out.
    EXPECT_EQ(h.archiveQuestions.at(0), (std::set<std::string>{desktopThreadA, desktopThreadB, threadC}));
    EXPECT_EQ(m.archivedDesktopThreadIDs(), std::set<std::string>{threadC});
    EXPECT_EQ(h.rows(), std::vector<std::string>{"desktop-approval:p:1"});

    h.clock->advance(5);
    h.poll();  // not due: only the known thread
    EXPECT_EQ(h.ipcClient->asked.back(), std::vector<std::string>{desktopThreadB});
    // Five seconds were too few; this one completes the six, so the active thread is asked about
    // again after the known one.
    h.clock->advance(1);
    h.poll();
    EXPECT_EQ(h.ipcClient->asked.back(), std::vector<std::string>{desktopThreadA});

    // Archived in Codex: its row goes.
    h.archivedInCodex.insert(desktopThreadB);
    h.poll();
    EXPECT_TRUE(h.rows().empty());
}

TEST(DesktopPoll, OnePollAtATimeAndStaleResultsAreDropped) {
    DesktopHarness h;
    h.logs->logged = {logged("p:1", desktopThreadA)};
    auto& m = h.build();
    // The second call finds a poll under way and adds no work, so a slow read cannot pile up
    // further ones.
    m.refreshDesktopApprovalLogs();
    m.refreshDesktopApprovalLogs();
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    // Stopping comes after the work was queued and before it runs. The read still happens, but its
    // result belongs to a stopped monitor and must not create rows.
    m.stop();
    h.finishReads();
    EXPECT_TRUE(h.rows().empty());
    EXPECT_FALSE(m.isPollingDesktopApprovals());

    // A home other than the default one shows no desktop rows at all.
    DesktopHarness other;
    // Both the log and the IPC client have something to offer, so the empty result and the zero
    // reads come from the different home alone.
    other.environment["CODEX_HOME"] = other.codexHome().string();
    other.logs->logged = {logged("p:1", desktopThreadA)};
    other.ipcClient->snapshots = {
        snapshotOf({ipc("i", desktopThreadA, DesktopRequestID{std::int64_t{1}})}, {desktopThreadA})};
    other.build();
    other.poll();
    EXPECT_TRUE(other.rows().empty());
    EXPECT_EQ(other.logs->reads, 0);
    EXPECT_TRUE(other.ipcClient->asked.empty());
}

// MARK: - Decisions

namespace {

// Starts from a finished poll with one approval that can be decided: the logged p:1 and IPC
// request 1 merged into a single row. A test then changes what the fakes answer before it decides.
struct Decided : DesktopHarness {
    using Setup = std::function<void(MonitorDependencies&)>;
    std::string row = "desktop-approval:p:1";
    DesktopIPCRequest request = ipc("ident-1", desktopThreadA, DesktopRequestID{std::int64_t{1}});
    // `more`: a further change to what the monitor is built on.
    explicit Decided(Setup more = {}) {
        if (more)
            customize = [base = customize, more](MonitorDependencies& d) {
                base(d);
                more(d);
            };
        // Must be set before the snapshot is filled, because the snapshot holds a copy of the
        // request.
        request.sessionDecision = "acceptForSession";
        logs->logged = {logged("p:1", desktopThreadA)};
        ipcClient->snapshots = {snapshotOf({request}, {desktopThreadA})};
        build();
        poll();
    }
    // A row without a submission gives the default state, so tests can compare without first
    // looking for an entry.
    State state() const {
        auto found = model->desktopApprovalSubmissions().find(row);
        return found == model->desktopApprovalSubmissions().end() ? State{} : found->second;
    }
};

}  // namespace

TEST(DesktopDecisions, AConfirmedDecisionRemovesTheRowAtOnce) {
    Decided h;
    auto& m = *h.model;
    ASSERT_TRUE(m.canAllowDesktopApproval(h.row));
    ASSERT_TRUE(m.canAllowDesktopApprovalForSession(h.row));
    // Prepared before the decision, because the job that sends it also asks the client again. An
    // answer complete for the thread and without the request is what confirms the decision.
    h.logs->logged.clear();
    h.ipcClient->snapshots = {snapshotOf({}, {desktopThreadA})};
    const auto revision = m.desktopApprovalRevision();
    // The identity goes along with the row ID, so a click meant for one request cannot settle
    // another that has since taken its row.
    m.decideDesktopApproval(h.row, "ident-1", true);
    EXPECT_EQ(h.state(), State::sending());
    // The revision rises once when sending begins and once more when the outcome removes the row,
    // so a view that watches it sees both steps.
    EXPECT_EQ(m.desktopApprovalRevision(), revision + 1);
    EXPECT_EQ(h.interfaceSounds->played, std::vector<AlertSound::Interface>{AlertSound::Interface::approve});
    // Runs the decision's job alone and then delivers its outcome. The refresh that follows is
    // still queued, which is how the test shows that the row went without waiting for a read of
    // the sessions.
    h.executor->runNext();
    h.queue->drain();
    EXPECT_EQ(h.ipcClient->sent, std::vector<std::string>{"allow ident-1"});
    EXPECT_TRUE(h.rows().empty());
    EXPECT_TRUE(m.pendingDesktopApprovals().empty());
    EXPECT_TRUE(m.desktopApprovalSubmissions().empty());
    EXPECT_EQ(m.desktopApprovalRevision(), revision + 2);
    EXPECT_EQ(h.approvalsChanged.back(), false);
    EXPECT_EQ(h.fake.codexReads, 0);
    h.finishReads();
    EXPECT_EQ(h.fake.codexReads, 1);  // a full refresh follows
}

// The decision is what the user waits on: it goes to the pool for that, not behind the polls
// on the background pool (whose workers give way on a busy machine).
TEST(DesktopDecisions, ADecisionIsSentFromThePoolForAwaitedWork) {
    auto awaited = std::make_shared<ManualExecutor>();
    // Gives awaited work an executor of its own. In the other tests decisions run on h.executor,
    // where they could not be told apart from polls.
    Decided h([awaited](MonitorDependencies& d) { d.awaited = awaited; });
    auto& m = *h.model;
    h.logs->logged.clear();
    h.ipcClient->snapshots = {snapshotOf({}, {desktopThreadA})};
    m.decideDesktopApproval(h.row, "ident-1", true);
    // The poll made by the constructor has finished, so an empty queue here means that the
    // decision went elsewhere.
    EXPECT_EQ(h.executor->pendingCount(), 0u) << "nothing of the decision waits behind the polls";
    ASSERT_EQ(awaited->pendingCount(), 1u);
    awaited->runAll();
    h.queue->drain();
    EXPECT_EQ(h.ipcClient->sent, std::vector<std::string>{"allow ident-1"});
    EXPECT_TRUE(h.rows().empty());
    EXPECT_EQ(awaited->pendingCount(), 0u);
    EXPECT_GT(h.executor->pendingCount(), 0u) << "the refresh that follows is a pass: the background pool's";
}

TEST(DesktopDecisions, ChecksBeforeAnythingIsSent) {
    Decided h;
    auto& m = *h.model;
    // A wrong identity and an unknown row are both refused before a submission is recorded, so no
    // row is left showing a send that did not happen.
    m.decideDesktopApproval(h.row, "someone-else", true);
    m.decideDesktopApproval("desktop-approval:nope", "ident-1", true);
    m.decideDesktopApprovalForSession(h.row, "someone-else");
    EXPECT_TRUE(m.desktopApprovalSubmissions().empty());

    // The row shows one identity, its IPC request another: nothing is sent.
    auto record = m.pendingDesktopApprovals().at(h.row);
    // The caller passes the identity shown, "shown", so the first check succeeds. The live request
    // is still "ident-1", and that mismatch must stop the decision.
    record.presentationIdentity = "shown";
    m.refreshDesktopApprovals({record});
    m.decideDesktopApproval(h.row, "shown", true);
    EXPECT_TRUE(m.desktopApprovalSubmissions().empty());

    // A permission request that names no permissions can be neither allowed nor denied.
    auto permission = ipc("perm", desktopThreadA, DesktopRequestID{std::int64_t{1}}, Kind::permissionsApproval);
    permission.canAllow = permission.canDeny = false;
    m.refreshDesktopApprovals(
        {DesktopApprovalRecord::make("p:1", desktopThreadA, Kind::permissionsApproval, base(), std::nullopt, permission)});
    EXPECT_FALSE(m.canDecideDesktopApproval(h.row));
    m.decideDesktopApproval(h.row, "perm", false);
    EXPECT_TRUE(m.desktopApprovalSubmissions().empty());
    EXPECT_TRUE(h.interfaceSounds->played.empty());
    // Runs whatever was queued before looking at the client, since a decision sent by mistake
    // would show up only after its job has run.
    h.finishReads();
    EXPECT_TRUE(h.ipcClient->sent.empty());
}

TEST(DesktopDecisions, OutcomesThatAreNotConfirmed) {
    struct Case {
        std::string name;
        std::function<void(FakeDesktopIPC&)> arrange;
        State state;
        bool pollsAgain;
    };
    const std::string stale = "此审批已经结束或发生变化，请刷新后核对。";
    const std::string unconfirmed = "决定可能已送出，但未取得原生回执。请到 Codex 核对，勿重复提交。";
    // The outcome depends on whether the decision may have reached the app. An error flagged
    // `true` could have come after sending, so it is uncertain; an unflagged one is failed and may
    // be retried. Without an error, a request that is still listed or a thread not answered for
    // also leaves it uncertain.
    const std::vector<Case> cases{
        {"the thread is not answered for", [](FakeDesktopIPC& c) { c.snapshots = {snapshotOf({}, {})}; },
         State::uncertain("Codex 已接收提交，正在核对原请求状态；请在原任务查看进展。"), false},
        {"the request is still listed", [](FakeDesktopIPC&) {},
         State::uncertain("Codex 已接收提交，正在核对原请求状态；请在原任务查看进展。"), false},
        {"the decision may have left", [&](FakeDesktopIPC& c) { c.decisionFailure = DesktopIPCError(unconfirmed, true); },
         State::uncertain(unconfirmed), true},
        {"the request ended meanwhile", [&](FakeDesktopIPC& c) { c.decisionFailure = DesktopIPCError(stale); },
         State::failed(stale), true},
        {"the check after it fails", [](FakeDesktopIPC& c) { c.snapshots = {std::nullopt}; },
         State::uncertain("Codex 桌面连接不可用，请在原客户端处理。"), true},
    };
    for (const auto& c : cases) {
        Decided h;
        auto& m = *h.model;
        c.arrange(*h.ipcClient);
        m.decideDesktopApprovalForSession(h.row, "ident-1");
        h.executor->runNext();
        h.queue->drain();
        // The client's record shows one attempt in each case, including those that fail.
        // "acceptForSession" is the session decision the request itself carried.
        EXPECT_EQ(h.ipcClient->sent.at(0), "session ident-1 acceptForSession") << c.name;
        EXPECT_EQ(h.state(), c.state) << c.name;
        EXPECT_EQ(m.isPollingDesktopApprovals(), c.pollsAgain) << c.name;
        EXPECT_EQ(h.rows(), std::vector<std::string>{h.row}) << c.name;

        // Sending or possibly sent: a second click plays its sound and sends nothing.
        h.finishReads();
        const auto sent = h.ipcClient->sent.size();
        // After a plain failure the second click sends again, giving one more entry. After an
        // uncertain outcome it must not, because the first decision may already have taken effect.
        m.decideDesktopApproval(h.row, "ident-1", false);
        h.finishReads();
        const bool locked = c.state.kind == State::Kind::uncertain;
        EXPECT_EQ(h.ipcClient->sent.size(), sent + (locked ? 0 : 1)) << c.name;
    }
}

TEST(DesktopDecisions, AFailedQuestionKeepsItsDraftAndCanBeSentAgain) {
    DesktopHarness h;
    const auto request = question("ident-q", desktopThreadA, 3);
    h.logs->logged = {logged("p:3", desktopThreadA, base(), Kind::userInput)};
    h.ipcClient->snapshots = {snapshotOf({request}, {desktopThreadA})};
    auto& m = h.build();
    h.poll();
    // A question's row is named like an approval's, after the log entry that matches request ID 3.
    const std::string row = "desktop-approval:p:3";
    const auto id = m.desktopQuestionDrafts().at(row).codexQuestions.at(0).id;
    m.submitDesktopQuestionAnswers(row);  // nothing answered: nothing sent
    m.setDesktopQuestionCustomAnswer(row, id, "   ");
    m.submitDesktopQuestionAnswers(row);  // blank: nothing sent
    EXPECT_TRUE(m.desktopApprovalSubmissions().empty());

    // The unknown option is ignored, and the answer that goes out later holds "C++" alone.
    m.selectDesktopQuestionOption(row, id, "Rust");  // not an option
    m.selectDesktopQuestionOption(row, id, "C++");
    // An error without the flag means that the answers did not go out, so the question remains
    // editable.
    h.ipcClient->decisionFailure = DesktopIPCError("此审批已经结束或发生变化，请刷新后核对。");
    m.submitDesktopQuestionAnswers(row);
    h.executor->runNext();
    h.queue->drain();
    EXPECT_EQ(h.ipcClient->sent, std::vector<std::string>{"answers ident-q lang=C++"});
    EXPECT_EQ(m.desktopApprovalSubmissions().at(row).kind, State::Kind::failed);
    EXPECT_TRUE(m.canEditDesktopQuestions(row));
    h.finishReads();  // the poll that followed lists the same request: draft and state stay
    EXPECT_EQ(m.desktopQuestionDrafts().at(row).draft.answer(id)->text, "C++");

    // Free text replaces the chosen option and is trimmed, so "  Zig  " goes out as "Zig".
    m.setDesktopQuestionCustomAnswer(row, id, "  Zig  ");
    // The thread is now answered for completely and without the question. The row goes even though
    // the log still lists p:3.
    h.ipcClient->snapshots = {snapshotOf({}, {desktopThreadA})};
    m.submitDesktopQuestionAnswers(row);
    h.finishReads();
    EXPECT_EQ(h.ipcClient->sent.back(), "answers ident-q lang=Zig");
    EXPECT_TRUE(h.rows().empty());
    EXPECT_TRUE(m.desktopQuestionDrafts().empty());
    EXPECT_TRUE(h.interfaceSounds->played.empty());  // answers play no sound
}

TEST(DesktopDecisions, AnUncertainQuestionIsLocked) {
    DesktopHarness h;
    h.logs->logged = {logged("p:3", desktopThreadA, base(), Kind::userInput)};
    h.ipcClient->snapshots = {snapshotOf({question("ident-q", desktopThreadA, 3)}, {desktopThreadA})};
    auto& m = h.build();
    h.poll();
    const std::string row = "desktop-approval:p:3";
    const auto id = m.desktopQuestionDrafts().at(row).codexQuestions.at(0).id;
    m.selectDesktopQuestionOption(row, id, "C++");
    // The client keeps listing the question after the answers were sent, so there is no proof that
    // they were taken.
    m.submitDesktopQuestionAnswers(row);
    h.executor->runNext();
    h.queue->drain();  // still listed: uncertain
    EXPECT_EQ(m.desktopApprovalSubmissions().at(row).kind, State::Kind::uncertain);
    EXPECT_FALSE(m.canEditDesktopQuestions(row));
    // Both calls must have no effect: the draft keeps "C++" as the record of what may have been
    // sent, and a second set of answers is not sent.
    m.selectDesktopQuestionOption(row, id, "Python");
    m.submitDesktopQuestionAnswers(row);
    h.finishReads();
    EXPECT_EQ(h.ipcClient->sent.size(), 1u);
    EXPECT_EQ(m.desktopQuestionDrafts().at(row).draft.answer(id)->text, "C++");
}

TEST(DesktopDecisions, LateOutcomesAndOverlappingPolls) {
    {
        // The monitor stopped while the decision ran: nothing changes.
        Decided h;
        auto& m = *h.model;
        m.decideDesktopApproval(h.row, "ident-1", true);
        // The job is already queued and still runs, but its outcome arrives after the stop and
        // must not write a state for the row.
        m.stop();
        h.finishReads();
        EXPECT_TRUE(m.desktopApprovalSubmissions().empty());
    }
    {
        // A poll that overlaps a submission is dropped and polls again at once.
        Decided h;
        auto& m = *h.model;
        h.ipcClient->snapshots = {snapshotOf({}, {desktopThreadA})};
        m.refreshDesktopApprovalLogs();  // poll first in the queue
        // Submitting after the poll began makes that poll's result outdated: it was asked for
        // before the decision and could remove the row while the decision is still being sent.
        m.decideDesktopApproval(h.row, "ident-1", true);
        h.executor->runNext();  // the poll's work, finding the request gone
        h.queue->drain();
        EXPECT_TRUE(m.isPollingDesktopApprovals());  // dropped, a new poll is on its way
        EXPECT_EQ(h.rows(), std::vector<std::string>{h.row});
        h.finishReads();
        // The decision is confirmed and the new poll finds the request gone, so the row disappears
        // once both have run.
        EXPECT_TRUE(h.rows().empty());
    }
}

TEST(DesktopDecisions, HookAndAppServerRequestsComeFirst) {
    Decided h;
    auto& m = *h.model;
    EXPECT_EQ(m.desktopApprovalRowID(desktopThreadA), h.row);
    // The key differs from the thread ID; the request is tied to the session by its threadID.
    // While it is open, the desktop row is not offered for that session.
    m.pendingAppServerRequests.set(
        {{"app-server:X", PendingAppServerRequest(CodexAppServerPendingRequest{.id = "X", .threadID = desktopThreadA})}});
    EXPECT_EQ(m.desktopApprovalRowID(desktopThreadA), std::nullopt);
    m.pendingAppServerRequests.set({});
    // Hook requests are keyed by the session ID itself. The app-server request was cleared just
    // before, so this check rests on the hook request alone.
    m.pendingApprovals.set({{desktopThreadA, openRequest(desktopThreadA, "r1")}});
    EXPECT_EQ(m.desktopApprovalRowID(desktopThreadA), std::nullopt);
}
