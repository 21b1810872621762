// Hook events taken in by the monitor: the queue rule, the events that end or settle a
// waiting request, the refusal, the agent process behind a row and its terminal variables.
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace monitortest;

namespace {

// The session id found in the recorded bash prompt fixture. The composer test expects that
// recording to land on row1, so the two must stay equal.
const std::string s1 = "c3526211-74fe-4ea8-9a5f-23af370950fd";
const std::string row1 = claudeRow(s1);

struct MonitorHookIntake : ::testing::Test {
    Harness h;
    CodexMonitorModel* model = nullptr;
    void SetUp() override { model = &h.make(); }

    // Takes a waiting message in, with the pass it starts finished.
    void wait(const Json& payload, WaitingHook& hook, CodingProvider provider = CodingProvider::claude) {
        // Passing the responder marks the message as one whose hook waits for an answer.
        // finishReads() also drains the main queue, so close tasks posted earlier run here, after
        // the message was taken in.
        model->receive(message(provider, payload), hook.responder);
        h.finishReads();
    }
    void send(const Json& payload, CodingProvider provider = CodingProvider::claude) {
        // A null responder means that no hook waits for a reply to this event.
        model->receive(message(provider, payload), nullptr);
        h.finishReads();
    }
    // A row with nothing queued gives an empty list, whether or not it has an entry in the map.
    std::vector<std::string> queuedIDs(const std::string& row) const {
        std::vector<std::string> ids;
        if (auto found = model->queuedApprovals().find(row); found != model->queuedApprovals().end())
            for (const auto& request : found->second) ids.push_back(request.id);
        return ids;
    }
    // An empty string means that the row has no open request.
    std::string currentID(const std::string& row) const {
        auto found = model->pendingApprovals().find(row);
        return found == model->pendingApprovals().end() ? "" : found->second.id;
    }
};

}  // namespace

// Two requests on one row and one on another show that queues are kept per row: "echo two" waits
// behind "echo one", while "echo three" is open at once.
TEST_F(MonitorHookIntake, SecondRequestOfARowQueuesBehindTheOpenOneAndMovesUpWhenItIsAnswered) {
    WaitingHook first, second, other;
    wait(bash(s1, "echo one"), first);
    wait(bash(s1, "echo two"), second);
    wait(bash("other", "echo three"), other);
    const std::string firstID = currentID(row1);
    ASSERT_FALSE(firstID.empty());
    ASSERT_EQ(queuedIDs(row1).size(), 1u);
    EXPECT_EQ(model->queuedApprovals().at(row1)[0].detail, "echo two");
    // The count covers the open request and the queued ones: 1 + 1 for this row.
    EXPECT_EQ(model->pendingApprovalCount(row1), 2);
    EXPECT_EQ(model->pendingApprovalCount(claudeRow("other")), 1);
    // The other row's request came in last, so it is the latest to ask for attention, even though
    // this row has more waiting.
    EXPECT_EQ(model->latestAttentionRowID(), std::optional<std::string>(claudeRow("other")));

    // Copied before the decision, because answering the first request takes the second out of the
    // queue.
    const std::string secondID = queuedIDs(row1)[0];
    // The decision names the request as well as the row, since the request open on a row changes
    // as the queue moves up.
    ASSERT_TRUE(model->decide(row1, firstID, AgentHookAdapter::ApprovalDecision::allowOnce));
    const auto taken = first.take();
    h.queue->drain();
    EXPECT_EQ(taken, std::optional<std::string>(
                         R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"));
    // The id is unchanged, so the queued request itself moved up and was not built anew.
    EXPECT_EQ(currentID(row1), secondID);
    EXPECT_FALSE(model->queuedApprovals().count(row1));
    // Moving up is not an answer: the second hook must still be waiting for its own decision.
    EXPECT_TRUE(second.waiting());
}

TEST_F(MonitorHookIntake, ARequestWhoseHookWentAwayIsReplacedNotQueuedBehind) {
    WaitingHook gone(true), next, queuedBehind;
    wait(bash(s1, "echo one"), gone);
    wait(bash(s1, "echo queued"), queuedBehind);
    gone.goAway();  // its onClose task is posted, not run yet
    // This message is taken in before the posted close task runs, so the monitor has to notice by
    // itself that the old request is no longer open. The late task then runs inside wait() and
    // must leave the new request alone.
    wait(bash(s1, "echo two"), next);
    EXPECT_EQ(model->pendingApprovals().at(row1).detail, "echo two");
    // What was queued behind the old one stays queued behind the new one.
    ASSERT_EQ(queuedIDs(row1).size(), 1u);
    EXPECT_EQ(model->queuedApprovals().at(row1)[0].detail, "echo queued");
}

TEST_F(MonitorHookIntake, TheAgentGivingUpResolvesItsRequestOnTheMainThread) {
    WaitingHook first(true), second;
    wait(bash(s1, "echo one"), first);
    wait(bash(s1, "echo two"), second);
    first.goAway();
    EXPECT_EQ(model->pendingApprovals().at(row1).detail, "echo one");  // nothing before the main thread runs
    // The close task runs now: "echo one" is dropped and "echo two" moves up, which empties the
    // queue of the row.
    h.queue->drain();
    EXPECT_EQ(model->pendingApprovals().at(row1).detail, "echo two");
    EXPECT_FALSE(model->queuedApprovals().count(row1));
    // An empty text, as opposed to a decision in JSON, is what a hook gets when its request is
    // closed without a reply.
    EXPECT_EQ(first.reply(), std::optional<std::string>(""));
}

TEST_F(MonitorHookIntake, ClearingEventsCloseEveryWaitingRequestOfTheRowWithoutAReply) {
    struct Case {
        CodingProvider provider;
        std::string event;
        bool clears;
    };
    const std::vector<Case> cases{{CodingProvider::claude, "UserPromptSubmit", true},
                                  {CodingProvider::claude, "Stop", true},
                                  {CodingProvider::claude, "SessionEnd", true},
                                  {CodingProvider::claude, "Notification", false},
                                  {CodingProvider::claude, "SessionStart", false}};
    // Each case opens two requests on the same row, so that both the open one and the queued one
    // are checked against the event.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        WaitingHook first, second;
        wait(bash(s1, "echo one"), first);
        wait(bash(s1, "echo two"), second);
        send(event(s1, c.event, {{"prompt", "go on"}}), c.provider);
        // Comparing the emptiness with clears covers both kinds of event in one line: the entry
        // must be gone for a clearing event and still there for the others.
        EXPECT_EQ(model->pendingApprovals().count(row1) == 0, c.clears);
        EXPECT_EQ(model->queuedApprovals().count(row1) == 0, c.clears);
        if (c.clears) {
            EXPECT_EQ(first.reply(), std::optional<std::string>(""));
            EXPECT_EQ(second.reply(), std::optional<std::string>(""));
        } else {
            // The model is shared by all cases, so a row left waiting has to be dropped before the
            // next case opens its own requests on it.
            model->dropApproval(row1);
        }
    }
}

TEST_F(MonitorHookIntake, APromptReachesTheComposerAndStillSounds) {
    std::vector<std::pair<std::string, std::string>> prompts;
    model->onClaudePromptSubmitted = [&](const std::string& row, const std::string& prompt) {
        prompts.emplace_back(row, prompt);
    };
    model->sound.enabled.set(true);
    model->sound.events.set({AlertSound::Event::promptSubmitted});
    // Forgets what played before, so the final check sees just the sounds of the three events sent
    // below.
    h.sounds->plays.clear();
    send(*json::parseObject(fixture("claude/bash-UserPromptSubmit.json")));
    send(event("x", "UserPromptSubmit", {{"prompt", ""}}));
    send(event("y", "UserPromptSubmit", {{"prompt", "from codex"}}), CodingProvider::codex);
    // Three events give two calls: the Codex prompt is not passed to this callback, while the
    // empty Claude prompt is, as an empty string.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0], std::make_pair(row1, std::string("run the command please")));
    EXPECT_EQ(prompts[1], std::make_pair(claudeRow("x"), std::string()));
    // Two equal entries, made with the count constructor. One of the three events sent must
    // therefore play no sound.
    EXPECT_EQ(h.sounds->events(), std::vector<AlertSound::Event>(2, AlertSound::Event::promptSubmitted));
}

TEST_F(MonitorHookIntake, AToolThatRanSettlesOnlyTheRequestItMatches) {
    WaitingHook current, queuedFirst, queuedSecond;
    wait(bash(s1, "echo one"), current);
    wait(bash(s1, "echo two"), queuedFirst);
    wait(bash(s1, "echo three"), queuedSecond);
    const std::string currentRequest = currentID(row1);

    // The tool that ran matches the last request in the queue, so that one is closed from the
    // middle of things: the open request keeps its place and the queue shrinks from two to "echo
    // two".
    send(bashRan(s1, "echo three"));
    EXPECT_EQ(currentID(row1), currentRequest);
    ASSERT_EQ(queuedIDs(row1).size(), 1u);
    EXPECT_EQ(model->queuedApprovals().at(row1)[0].detail, "echo two");
    EXPECT_EQ(queuedSecond.reply(), std::optional<std::string>(""));
    EXPECT_TRUE(queuedFirst.waiting());
    EXPECT_EQ(model->toolActivities().at(row1).tool, "Bash");
    EXPECT_EQ(model->toolActivities().at(row1).detail, "echo three");
    // The clock was never advanced, so the activity carries the starting time.
    EXPECT_EQ(model->toolActivities().at(row1).at, base());

    // A tool use that matches nothing only records the activity.
    send(bashRan(s1, "echo four"));
    // Still "echo one" open and "echo two" queued: an unmatched run closes nothing.
    EXPECT_EQ(model->pendingApprovalCount(row1), 2);
    EXPECT_EQ(model->toolActivities().at(row1).detail, "echo four");
    // A failed run settles too.
    send(event(s1, "PostToolUseFailure", {{"tool_name", "Bash"}, {"tool_input", {{"command", "echo one"}, {"extra", 1}}}}));
    // The failed run named "echo one" with an additional input field and still has to settle that
    // request, after which "echo two" moves up.
    EXPECT_EQ(current.reply(), std::optional<std::string>(""));
    EXPECT_EQ(model->pendingApprovals().at(row1).detail, "echo two");
}

TEST_F(MonitorHookIntake, WaitingEventsAreRefusedWhenNothingCanShowThemOrNoRequestIsThere) {
    WaitingHook noTool;
    // Taken before both refused requests, so the later comparison shows that neither of them
    // caused a read.
    const auto readsBefore = h.fake.codexReads;
    // A permission request without a tool name gives nothing to decide on, so it is closed at once
    // with an empty reply.
    wait(event(s1, "PermissionRequest", {{"tool_input", {{"command", "x"}}}}), noTool);
    EXPECT_EQ(noTool.reply(), std::optional<std::string>(""));
    EXPECT_TRUE(model->pendingApprovals().empty());

    // With the island off there is no place to show the request, so a well-formed one is refused
    // too.
    model->island.enabled.set(false);
    WaitingHook refused;
    wait(bash(s1, "echo hi"), refused);
    EXPECT_EQ(refused.reply(), std::optional<std::string>(""));
    EXPECT_TRUE(model->pendingApprovals().empty());
    // Being refused does not keep an event from being recorded as the provider's latest; the time
    // is base() because the clock stands still.
    EXPECT_EQ(model->lastHookEvent().at(CodingProvider::claude), base());
    EXPECT_EQ(h.fake.codexReads, readsBefore);  // no refresh for a refused request
    EXPECT_TRUE(h.pushes->sent.empty());
}

TEST_F(MonitorHookIntake, ANewRequestIsBuiltWithItsQuestionsPlanOrPreview) {
    WaitingHook asked, planned, command, big;
    wait(*json::parseObject(fixture("claude/question-PreToolUse.json")), asked);
    // Each reference into the map is used up before the next wait(), so none of them has to
    // survive a change to the map.
    const auto& question = model->pendingApprovals().at("claude:34bae55f-a82f-4b5e-a5cf-473157467f57");
    ASSERT_EQ(question.questions.size(), 2u);
    EXPECT_EQ(question.questions[0].text, "Which language should the helper be written in?");
    EXPECT_EQ(question.questions[1].multiSelect, true);
    // The draft starts with the same questions and no answers, ready for the user to fill in.
    EXPECT_EQ(question.draft.questions, question.questions);
    EXPECT_TRUE(question.draft.answers.empty());
    EXPECT_FALSE(question.preview.has_value());
    EXPECT_FALSE(question.planBlocks.has_value());

    wait(*json::parseObject(fixture("claude/plan-PermissionRequest.json")), planned);
    const auto& planRequest = model->pendingApprovals().at("claude:760244e5-46d3-4ce9-8182-4c2b99bc8d1b");
    EXPECT_TRUE(planRequest.planBlocks.has_value());
    EXPECT_FALSE(planRequest.preview.has_value());
    ASSERT_EQ(h.planTexts.size(), 1u);
    // The plan is built from the same text that the request shows as its detail.
    EXPECT_EQ(h.planTexts[0], planRequest.detail);
    EXPECT_TRUE(planRequest.questions.empty());

    wait(bash(s1, "ls"), command);
    const auto& bashRequest = model->pendingApprovals().at(row1);
    // The harness returns a std::string inside the any, so the cast must name exactly that type;
    // another type would throw.
    EXPECT_EQ(std::any_cast<std::string>(bashRequest.preview), "preview of Bash");
    EXPECT_EQ(bashRequest.tool, bashRequest.hookRequest.title());
    EXPECT_TRUE(bashRequest.canDecide);
    EXPECT_FALSE(bashRequest.handoffReason);
    // One entry in total, which also proves that the question and the plan before it asked for no
    // preview.
    EXPECT_EQ(h.previewTools, std::vector<std::string>{"Bash"});

    // Too large: held, but neither previewed nor parsed, and sent back to the terminal.
    wait(bash("big", std::string(20000, 'x')), big);
    const auto& large = model->pendingApprovals().at(claudeRow("big"));
    EXPECT_FALSE(large.preview.has_value());
    EXPECT_FALSE(large.canDecide);
    EXPECT_TRUE(large.handoffReason);
    // Still one, from the earlier "ls" request: the oversized one never reached the preview
    // service.
    EXPECT_EQ(h.previewTools.size(), 1u);
}

TEST_F(MonitorHookIntake, TheAgentProcessIsTheParentOfTheRelayNotWhatThePayloadClaims) {
    const Date agentStart = at("2026-12-13T07:00:00Z");
    h.processes->add({.info = {.pid = 400, .parentPID = 1, .name = "claude", .startedAt = agentStart}});
    // The claimed process really is in the table, so a wrong match would succeed. The test can
    // then pass just if the payload's claim is ignored.
    h.processes->add({.info = {.pid = 666, .parentPID = 1, .name = "victim", .startedAt = agentStart}});

    // The bridge reads the relay's parent when it accepts the connection.
    struct Case {
        const char* name;
        std::optional<std::int32_t> payloadParent, relayParent;
        std::optional<std::int32_t> stored;
    };
    const std::vector<Case> cases{
        {"agreeing", 400, 400, 400},
        {"forged ppid", 666, 400, 400},
        {"no ppid in the payload", std::nullopt, 400, 400},
        {"relay unknown", 666, std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, "s1" to "s4", so a record stored by one case cannot satisfy
        // the check of the next.
        auto hookMessage = message(CodingProvider::claude, event("s" + std::to_string(++n), "SessionStart"));
        hookMessage.parentPID = c.payloadParent;
        hookMessage.peerPID = 500;
        hookMessage.peerParentPID = c.relayParent;
        // The result follows the relay's parent alone. A payload claiming 666 yields 400 when the
        // relay's parent is 400, and nothing when that parent is unknown.
        EXPECT_EQ(CodexMonitorModel::verifiedAgentPID(hookMessage), c.stored);
        model->receive(hookMessage, nullptr);
        auto found = model->hookTerminals().find(hookMessage.rowID());
        if (!c.stored) {
            // Without a verified agent no record is stored at all, not even one with an empty
            // process id.
            EXPECT_EQ(found, model->hookTerminals().end());
            continue;
        }
        ASSERT_NE(found, model->hookTerminals().end());
        EXPECT_EQ(found->second.agentPID, c.stored);
        // The start time comes from the process table and is kept beside the id, which lets a
        // later process with the same id be told apart.
        EXPECT_EQ(found->second.agentStartedAt, std::optional<Date>(agentStart));
    }
}

TEST_F(MonitorHookIntake, TheAgentRecordIsWrittenOnlyWhenItChangesAndKeepsItsStartTime) {
    const Date first = at("2026-12-13T07:00:00Z");
    h.processes->add({.info = {.pid = 400, .parentPID = 1, .startedAt = first}});
    int writes = 0;
    // The subscription is held in a variable so that it lasts for the whole test; the count would
    // stop once it ended.
    auto counting = model->hookTerminals.subscribe([&](const auto&) { ++writes; });
    // Drops any call made while subscribing, so that just the writes caused by the messages are
    // counted.
    writes = 0;
    auto hookMessage = [&](std::map<std::string, std::string> environment) {
        auto m = message(CodingProvider::claude, event(s1, "Notification"));
        m.peerParentPID = 400;
        m.terminalEnvironment = std::move(environment);
        return m;
    };
    model->receive(hookMessage({{"TMUX_PANE", "%3"}}), nullptr);
    model->receive(hookMessage({{"TMUX_PANE", "%3"}}), nullptr);
    // The second message equals the first, so it must not write again; a write would wake every
    // subscriber for nothing.
    EXPECT_EQ(writes, 1);
    // The same agent, a new terminal variable: rewritten with the start time it had.
    h.processes->remove(400);
    // The process table now gives 07:30 for process 400. The record must keep 07:00, which shows
    // that the time is not read again while the agent id stays the same.
    h.processes->add({.info = {.pid = 400, .parentPID = 1, .startedAt = at("2026-12-13T07:30:00Z")}});
    model->receive(hookMessage({{"TMUX_PANE", "%4"}}), nullptr);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(model->hookTerminals().at(row1),
              (HookTerminal{.agentPID = 400, .agentStartedAt = first, .environment = {{"TMUX_PANE", "%4"}}}));
    // Without a verified agent, the record stays as it was.
    model->receive(message(CodingProvider::claude, event(s1, "Notification")), nullptr);
    EXPECT_EQ(writes, 2);
}

TEST_F(MonitorHookIntake, TerminalVariablesCarryingShellTextAreNotStored) {
    h.processes->add({.info = {.pid = 400, .parentPID = 1}});
    auto m = message(CodingProvider::claude, event(s1, "SessionStart"));
    m.peerParentPID = 400;
    m.terminalEnvironment = {{"TMUX_PANE", "%1; rm -rf ~"},
                             {"TMUX", "/tmp/tmux-1000/default,123,0"},
                             {"KITTY_WINDOW_ID", "$(touch /tmp/owned)"},
                             {"TERM_PROGRAM", "tmux"},
                             {"WEZTERM_UNIX_SOCKET", "/run/user/1000/wezterm\nsock"},
                             {"SHELL", "/bin/sh"}};
    model->receive(m, nullptr);
    // Two of six entries remain. Three values hold shell syntax or a line break and are dropped
    // whole, not trimmed. SHELL has a plain value and is dropped as well, so the name of a
    // variable matters too.
    EXPECT_EQ(model->hookTerminals().at(row1).environment,
              (std::map<std::string, std::string>{{"TMUX", "/tmp/tmux-1000/default,123,0"}, {"TERM_PROGRAM", "tmux"}}));
}

TEST_F(MonitorHookIntake, HookOnlyAgentsGetSessionsButNeverRequests) {
    // The monitor lists sessions of this agent just when its folder exists in the user's home.
    fs::create_directories(h.userHome() / ".gemini");
    h.processes->add({.info = {.pid = 400, .parentPID = 1, .startedAt = base()}});
    // The working folder is set outside /tmp on purpose, since sessions working in a temporary
    // folder are not listed.
    auto start = message(CodingProvider::gemini, event("g1", "BeforeAgent", {{"cwd", "/work/proj"}, {"prompt", "hi"}}));
    start.peerParentPID = 400;
    model->receive(start, nullptr);
    h.finishReads();
    ASSERT_EQ(h.listed().size(), 1u);
    EXPECT_EQ(h.listed()[0], "gemini:g1");
    EXPECT_TRUE(model->lastHookEvent().count(CodingProvider::gemini));
}

TEST_F(MonitorHookIntake, RecordsOfEndedAgentsAndToolUsesOfLongGoneRowsAreForgotten) {
    const Date started = at("2026-12-13T07:00:00Z");
    for (int agent : {400, 401, 402}) {
        // Each relay's id is its agent's plus 100, so 500, 501 and 502 belong to agents 400, 401
        // and 402; the helper below subtracts 100 to get back.
        h.processes->add({.info = {.pid = agent + 100, .parentPID = agent}});
        h.processes->add({.info = {.pid = agent, .parentPID = 1, .startedAt = started}});
    }
    auto from = [&](int relay, const Json& payload) {
        auto m = message(CodingProvider::claude, payload);
        m.peerPID = relay;
        m.peerParentPID = relay - 100;
        return m;
    };
    model->receive(from(500, bashRan("a", "ls")), nullptr);
    model->receive(from(501, event("b", "Notification")), nullptr);
    WaitingHook waiting;
    // This request stays unanswered to the end, which is the reason why the record of "c" must
    // outlast its agent.
    model->receive(from(502, bash("c", "make")), waiting.responder);
    h.finishReads();
    ASSERT_EQ(model->hookTerminals().size(), 3u);

    // Agent a ends, agent b's id is taken by a later process, c still waits on the user.
    h.processes->remove(400);
    h.processes->remove(401);
    // Process 401 exists again but started five minutes later, so the id alone would wrongly keep
    // the record of "b"; the start time has to be compared too.
    h.processes->add({.info = {.pid = 401, .parentPID = 1, .startedAt = started + std::chrono::minutes(5)}});
    h.processes->remove(402);
    h.clock->advance(30);
    // This message has no relay parent, so "d" gets no record itself and the counts below concern
    // just a, b and c. It serves to give the monitor an occasion to look.
    model->receive(message(CodingProvider::claude, event("d", "Notification")), nullptr);
    EXPECT_EQ(model->hookTerminals().size(), 3u);  // looked over once a minute at most
    // 30 + 31 makes 61 seconds since the records were stored, just past the minute between two
    // looks.
    h.clock->advance(31);
    model->receive(message(CodingProvider::claude, event("d", "Notification")), nullptr);
    // The records of "a", whose agent ended, and "b", whose id was reused, are gone.
    EXPECT_EQ(model->hookTerminals().size(), 1u);
    EXPECT_TRUE(model->hookTerminals().count(claudeRow("c")));
    EXPECT_TRUE(model->toolActivities().count(claudeRow("a")));  // still young

    // The tool use of "a" is now 61 + 7200 = 7261 seconds old, past the age at which it is
    // forgotten.
    h.clock->advance(7200);
    model->receive(message(CodingProvider::claude, event("d", "Notification")), nullptr);
    EXPECT_FALSE(model->toolActivities().count(claudeRow("a")));
    h.finishReads();
}
