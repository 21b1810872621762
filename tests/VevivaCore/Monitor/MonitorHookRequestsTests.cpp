// Answering waiting hook requests: every decision names the request the user saw, the
// queue moves up, "decide all" leaves what a card cannot answer, and the answer drafts.
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace monitortest;
using AgentHookAdapter::ApprovalDecision;
using AgentHookAdapter::PlanDecision;
using AgentHookAdapter::PlanMode;

namespace {

const std::string sid = "s1";
const std::string row = claudeRow(sid);

// Each test gets its own Harness and model. The raw pointer refers to the model the harness owns,
// so it is good as long as h keeps that model.
struct MonitorApprovals : ::testing::Test {
    Harness h;
    CodexMonitorModel* model = nullptr;
    void SetUp() override { model = &h.make(); }

    std::string hold(const Json& payload, WaitingHook& hook) {
        model->receive(message(CodingProvider::claude, payload), hook.responder);
        h.finishReads();
        return lastRequestID(payload);
    }
    // The id of the newest request of the payload's row, current or queued.
    std::string lastRequestID(const Json& payload) {
        const std::string r = claudeRow(payload.at("session_id").get<std::string>());
        // The newest request is at the back of the queue, or is the current one when nothing is
        // queued. back() needs a non-empty queue, which holds because a row's entry is erased once
        // its queue runs empty, as ResolvingAndPromotingFollowTheQueue checks.
        if (auto queue = model->queuedApprovals().find(r); queue != model->queuedApprovals().end())
            return queue->second.back().id;
        return model->pendingApprovals().at(r).id;
    }
    // How many refresh passes an action started.
    int refreshes(const std::function<void()>& action) {
        // Reads already under way are finished before the count is taken, so they are not charged
        // to the action; finishing again afterwards lets a pass the action started reach the fake.
        // One Codex read stands for one pass.
        h.finishReads();
        const int before = h.fake.codexReads;
        action();
        h.finishReads();
        return h.fake.codexReads - before;
    }
    const PendingApproval& current() const { return model->pendingApprovals().at(row); }
    // The agent takes its reply as the relay does (reads it, then closes its end), and what the
    // answer holds back until then runs. The reply it read.
    std::optional<std::string> take(WaitingHook& hook) {
        // The order matters: the follow-up becomes a task once the agent has closed its end, so a
        // drain before the take would find nothing to run and the request would still hold the
        // row.
        auto taken = hook.take();
        h.queue->drain();
        return taken;
    }
};

// The optional is dereferenced unchecked, so request and decision must be a pair the adapter can
// express.
std::string reply(const AgentHookPermissionRequest& request, ApprovalDecision decision) {
    return *AgentHookAdapter::decisionOutput(request, decision);
}

}  // namespace

TEST_F(MonitorApprovals, ADecisionActsOnlyOnTheRequestTheUserSaw) {
    WaitingHook replaced(true), next;
    const std::string seen = hold(bash(sid, "echo seen"), replaced);
    // The request the user looks at goes away and another takes the row meanwhile.
    replaced.goAway();
    // The drain runs the task that removes the departed request. After it the row is free, so the
    // next request becomes the current one and decide is tested against a changed card, not
    // against a queue.
    h.queue->drain();
    const std::string newer = hold(bash(sid, "rm -rf build"), next);
    ASSERT_NE(seen, newer);

    // A stale id is refused outright: false, no refresh, no sound, and the newer request keeps
    // waiting. Had the row alone been the key, this click on "echo seen" would have allowed "rm
    // -rf build".
    int replies = refreshes([&] { EXPECT_FALSE(model->decide(row, seen, ApprovalDecision::allowOnce)); });
    EXPECT_EQ(replies, 0);
    EXPECT_TRUE(next.waiting());
    EXPECT_TRUE(h.sounds->interfaceSounds.empty());
    EXPECT_FALSE(model->decide("claude:elsewhere", newer, ApprovalDecision::allowOnce));
    EXPECT_TRUE(next.waiting());

    // The expected text is built while the request is still current; once the answer is taken the
    // row is empty and current() would throw.
    const auto expected = reply(current().hookRequest, ApprovalDecision::deny);
    std::optional<std::string> taken;
    EXPECT_EQ(refreshes([&] {
                  EXPECT_TRUE(model->decide(row, newer, ApprovalDecision::deny));
                  taken = take(next);
              }),
              1);
    EXPECT_EQ(taken, std::optional<std::string>(expected));
    EXPECT_NE(expected.find(R"("behavior":"deny")"), std::string::npos);
    EXPECT_EQ(h.sounds->interfaceSounds, std::vector<AlertSound::Interface>{AlertSound::Interface::deny});
    EXPECT_TRUE(model->pendingApprovals().empty());
}

// The agent waits for the answer: it is written before the sound plays and before the model
// (and every view that follows it) moves, and those wait until the agent has taken it (its
// relay closes its end once it printed it) or, from an agent that keeps its end open, the bound;
// meanwhile no second answer reaches the request.
TEST_F(MonitorApprovals, TheReplyIsTakenBeforeTheSoundAndTheModelMove) {
    struct Case {
        const char* what;
        std::function<void(const std::string& id)> act;
        std::optional<ApprovalDecision> decision;  // nothing: the agent is told to ask in its terminal
    };
    // Twelve runs follow, four actions by three agents, on one model. Each has to leave the row
    // empty, because hold() must make the next request the current one. Allow all expects the very
    // reply of allow once.
    const Case cases[] = {
        {"allow once", [&](const std::string& id) { model->decide(row, id, ApprovalDecision::allowOnce); },
         ApprovalDecision::allowOnce},
        {"deny", [&](const std::string& id) { model->decide(row, id, ApprovalDecision::deny); }, ApprovalDecision::deny},
        {"allow all", [&](const std::string& id) { model->decideAll(row, true, {id}); }, ApprovalDecision::allowOnce},
        {"in the terminal", [&](const std::string& id) { model->answerInTerminal(row, id); }, std::nullopt},
    };
    // The first two agents close their end after reading, one of them with a watched hook. The
    // third does not close in time, so its follow-up has to come from the bound.
    enum class Agent { takesIt, takesItWatched, keepsItsEndOpen };
    for (const auto& c : cases) {
        for (const Agent agent : {Agent::takesIt, Agent::takesItWatched, Agent::keepsItsEndOpen}) {
            SCOPED_TRACE(std::string(c.what) + ", agent " + std::to_string(static_cast<int>(agent)));
            WaitingHook hook(agent == Agent::takesItWatched);
            const std::string id = hold(bash(sid, "echo hi"), hook);
            const std::string expectedReply = c.decision ? reply(current().hookRequest, *c.decision) : "";
            std::vector<std::string> seen;
            h.sounds->onInterfaceSound = [&] { seen.push_back("sound"); };
            // The subscription is kept in a variable for the length of the run. seen is cleared
            // right after, so a call made while subscribing is not taken for a move of the model.
            const auto subscription = model->pendingApprovals.subscribe([&](const auto&) { seen.push_back("model"); });
            seen.clear();
            c.act(id);
            std::vector<std::string> expected;
            if (c.decision) expected.push_back("sound");
            expected.push_back("model");
            EXPECT_FALSE(hook.waiting());
            // With no reply to read there is nothing to wait for: the hook is closed with empty
            // text and the model has moved by the time act returns, without a drain.
            if (!c.decision) {
                EXPECT_EQ(seen, expected);
                EXPECT_EQ(hook.reply(), std::optional<std::string>(""));
                // The callback holds a reference to this run's seen, so it must be removed before
                // seen goes out of scope. The continue skips the removal at the end of the loop,
                // hence this one.
                h.sounds->onInterfaceSound = nullptr;
                continue;
            }
            // The whole reply and its end are at the agent's while nothing else has moved.
            EXPECT_EQ(hook.reply(), std::optional<std::string>(expectedReply));
            // Both ways of answering are tried again with a denial. decide reports the refusal;
            // for decideAll the check is that no sound or model change shows up even after a
            // drain.
            EXPECT_FALSE(model->decide(row, id, ApprovalDecision::deny));
            model->decideAll(row, false, {id});
            h.queue->drain();
            EXPECT_EQ(seen, std::vector<std::string>{});
            EXPECT_EQ(current().id, id);
            if (agent == Agent::keepsItsEndOpen) h.queue->advance(MonitorHookRequests::replyTakenWithin);
            else take(hook);
            EXPECT_EQ(seen, expected);
            EXPECT_FALSE(model->pendingApprovals().contains(row));
            // Whatever the agent does later, the follow-up ran once.
            if (agent == Agent::keepsItsEndOpen) take(hook);
            h.queue->advance(MonitorHookRequests::replyTakenWithin);
            EXPECT_EQ(seen, expected);
            h.sounds->onInterfaceSound = nullptr;
        }
    }
}

// An answer whose agent has not taken it yet holds nothing past the monitor: the agent's hook
// is let go (its watch ends) and the main queue goes with its owners.
TEST_F(MonitorApprovals, AnAnswerWaitingForItsAgentEndsWithTheMonitor) {
    const struct {
        const char* what;
        std::function<void(CodexMonitorModel&, const std::string& id)> answer;
    } cases[] = {
        {"decide", [](CodexMonitorModel& m, const std::string& id) { m.decide(row, id, ApprovalDecision::allowOnce); }},
        {"decide all", [](CodexMonitorModel& m, const std::string& id) { m.decideAll(row, true, {id}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness other;
        // The weak pointer is the leak test: after the model, the hook and the harness's own
        // reference are gone, it expires only if no held-back task or watch still owns the queue.
        std::weak_ptr<ManualMainQueue> queue = other.queue;
        {
            WaitingHook hook;
            auto& monitor = other.make();
            monitor.receive(message(CodingProvider::claude, bash(sid, "echo hi")), hook.responder);
            other.finishReads();
            const auto request = monitor.pendingApprovals().at(row);
            c.answer(monitor, request.id);
            EXPECT_EQ(hook.reply(), reply(request.hookRequest, ApprovalDecision::allowOnce));
            EXPECT_TRUE(hook.responder->watchStep());  // waits for the agent to take it
            // Destroying the model has to end the watch: the same watchStep that returned true a
            // moment ago now returns false, so the agent's hook is not held for a monitor that no
            // longer exists.
            other.model.reset();
            EXPECT_FALSE(hook.responder->watchStep());
        }
        other.queue.reset();
        EXPECT_TRUE(queue.expired());
    }
}

TEST_F(MonitorApprovals, DecisionsTheAdapterCannotExpressChangeNothing) {
    WaitingHook big, plain;
    // The 20000-character command is more than an allow can be expressed for, so decide returns
    // false and leaves the hook open. The user still has a way out through answerInTerminal, which
    // sends no decision.
    const std::string tooLarge = hold(bash(sid, std::string(20000, 'x')), big);
    EXPECT_EQ(refreshes([&] { EXPECT_FALSE(model->decide(row, tooLarge, ApprovalDecision::allowOnce)); }), 0);
    EXPECT_TRUE(big.waiting());
    // The card sends it back to the terminal instead: closed without a reply, no sound, no refresh.
    EXPECT_EQ(refreshes([&] { EXPECT_TRUE(model->answerInTerminal(row, tooLarge)); }), 0);
    EXPECT_EQ(big.reply(), std::optional<std::string>(""));
    EXPECT_TRUE(h.sounds->interfaceSounds.empty());

    // Always-allow needs suggestions this request lacks.
    const std::string id = hold(bash(sid, "ls"), plain);
    EXPECT_FALSE(model->decide(row, id, ApprovalDecision::alwaysAllow));
    EXPECT_FALSE(model->answerInTerminal(row, "not-this-one"));
    EXPECT_TRUE(plain.waiting());
    EXPECT_FALSE(model->decidePlan(row, id, PlanDecision::approve(PlanMode::manual)));
    EXPECT_FALSE(model->submitAnswers(row, id));
    EXPECT_TRUE(plain.waiting());
}

TEST_F(MonitorApprovals, DecideAllAnswersThePlainRequestsTheUserSawAndLeavesTheRest) {
    WaitingHook first, question, second, plan, big, unseen;
    const std::string a = hold(bash(sid, "echo a"), first);
    const std::string q = hold(questions(sid, Json::array({oneQuestion("Which?", {"A", "B"})})), question);
    const std::string b = hold(bash(sid, "echo b"), second);
    const std::string p = hold(::monitortest::plan(sid, "# Plan"), plan);
    const std::string large = hold(bash(sid, std::string(20000, 'y')), big);
    const std::string late = hold(bash(sid, "echo arrived after the card was drawn"), unseen);
    const auto allow = reply(current().hookRequest, ApprovalDecision::allowOnce);

    EXPECT_EQ(refreshes([&] {
                  model->decideAll(row, true, {a, q, b, p, large});
                  take(first);
                  take(second);
              }),
              1);
    EXPECT_EQ(first.reply(), std::optional<std::string>(allow));
    EXPECT_EQ(second.reply(), std::optional<std::string>(allow));
    EXPECT_TRUE(question.waiting());
    EXPECT_TRUE(plan.waiting());
    EXPECT_TRUE(big.waiting());
    EXPECT_TRUE(unseen.waiting());
    EXPECT_EQ(h.sounds->interfaceSounds, std::vector<AlertSound::Interface>{AlertSound::Interface::approve});
    // The question moved up; the others wait behind it in their order.
    EXPECT_EQ(current().id, q);
    std::vector<std::string> queued;
    for (const auto& request : model->queuedApprovals().at(row)) queued.push_back(request.id);
    EXPECT_EQ(queued, (std::vector<std::string>{p, large, late}));

    // Denying: only the late one is plain and decidable, once it has been seen.
    model->decideAll(row, false, {late});
    // The expected denial is built from another command, x, because the reply does not depend on
    // the command. Left over are q as current plus p and large in the queue, which makes the count
    // of 3 below.
    EXPECT_EQ(take(unseen), std::optional<std::string>(reply(
                                AgentHookAdapter::permissionRequest(message(CodingProvider::claude, bash(sid, "x"))).value(),
                                ApprovalDecision::deny)));
    EXPECT_EQ(model->pendingApprovalCount(row), 3);
}

TEST_F(MonitorApprovals, DecideAllOnAnEmptyRowStillRefreshesWithoutASound) {
    // Unlike decide with an unknown id, which starts no refresh, decideAll refreshes even when the
    // row holds nothing, so a card that has gone out of date is brought up to date.
    EXPECT_EQ(refreshes([&] { model->decideAll(row, true, {"anything"}); }), 1);
    EXPECT_TRUE(h.sounds->interfaceSounds.empty());
}

TEST_F(MonitorApprovals, QuestionsAreAnsweredThroughTheDraftOfTheRequestTheUserSaw) {
    WaitingHook hook;
    const auto payload = *json::parseObject(fixture("claude/question-PreToolUse.json"));
    const std::string r = claudeRow(payload.at("session_id").get<std::string>());
    model->receive(message(CodingProvider::claude, payload), hook.responder);
    h.finishReads();
    // A copy: the two question references below point into it, so they outlive the request's
    // removal from the model after the submit.
    const auto request = model->pendingApprovals().at(r);
    const auto& language = request.questions[0];
    const auto& features = request.questions[1];

    EXPECT_FALSE(model->submitAnswers(r, request.id));  // nothing chosen yet
    EXPECT_FALSE(model->answer(r, "stale", language, "Python"));
    EXPECT_FALSE(model->answer(r, request.id, language, "Rust"));
    int published = 0;
    auto watching = model->pendingApprovals.subscribe([&](const auto&) { ++published; });
    // Reset after subscribing, then three accepted edits give three publications: whoever follows
    // pendingApprovals hears of each change to the draft, while the hook itself goes on waiting
    // for the submit.
    published = 0;
    EXPECT_TRUE(model->answer(r, request.id, language, "C++"));
    EXPECT_TRUE(model->answer(r, request.id, features, "Colors"));
    EXPECT_TRUE(model->setCustomAnswer(r, request.id, features, "  Sound\n"));
    EXPECT_EQ(published, 3);
    EXPECT_TRUE(hook.waiting());

    EXPECT_FALSE(model->submitAnswers(r, "stale"));
    // features takes several answers: the chosen Colors comes first and the typed "  Sound\n" is
    // trimmed and joined with a comma, giving "Colors, Sound". Answers are keyed by question text,
    // not by id.
    const auto expected =
        AgentHookAdapter::questionOutput(request.hookRequest, {{language.text, "C++"}, {features.text, "Colors, Sound"}});
    ASSERT_TRUE(expected);
    std::optional<std::string> taken;
    EXPECT_EQ(refreshes([&] {
                  EXPECT_TRUE(model->submitAnswers(r, request.id));
                  taken = take(hook);
              }),
              1);
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(h.sounds->interfaceSounds, std::vector<AlertSound::Interface>{AlertSound::Interface::approve});
}

TEST_F(MonitorApprovals, PlansAreApprovedOrSentBackOnlyWhileCurrent) {
    WaitingHook approved, revised;
    const auto payload = *json::parseObject(fixture("claude/plan-PermissionRequest.json"));
    const std::string r = claudeRow(payload.at("session_id").get<std::string>());
    model->receive(message(CodingProvider::claude, payload), approved.responder);
    const auto first = model->pendingApprovals().at(r);
    model->receive(message(CodingProvider::claude, payload), revised.responder);
    const std::string secondID = model->queuedApprovals().at(r)[0].id;
    h.finishReads();

    EXPECT_FALSE(model->decidePlan(r, secondID, PlanDecision::approve(PlanMode::acceptEdits)));
    EXPECT_FALSE(model->decidePlan(r, first.id, PlanDecision::revise("   ")));  // no feedback: nothing to send
    EXPECT_TRUE(model->decidePlan(r, first.id, PlanDecision::approve(PlanMode::acceptEdits)));
    EXPECT_EQ(take(approved),
              AgentHookAdapter::planDecisionOutput(first.hookRequest, PlanDecision::approve(PlanMode::acceptEdits)));
    EXPECT_EQ(model->pendingApprovals().at(r).id, secondID);
    // The first answer was taken just before, so the second plan is current now and the id refused
    // earlier is accepted. Sending a plan back counts as a denial for the sound.
    EXPECT_TRUE(model->decidePlan(r, secondID, PlanDecision::revise("Split step 2")));
    EXPECT_NE(take(revised)->find("Split step 2"), std::string::npos);
    EXPECT_EQ(h.sounds->interfaceSounds,
              (std::vector<AlertSound::Interface>{AlertSound::Interface::approve, AlertSound::Interface::deny}));
}

TEST_F(MonitorApprovals, ResolvingAndPromotingFollowTheQueue) {
    WaitingHook a, b(true), c, d;
    const std::string ida = hold(bash(sid, "a"), a);
    const std::string idb = hold(bash(sid, "b"), b);
    const std::string idc = hold(bash(sid, "c"), c);
    const std::string idd = hold(bash(sid, "d"), d);

    model->resolveApproval(row, "unknown");
    EXPECT_EQ(model->pendingApprovalCount(row), 4);
    model->resolveApproval(row, idc);  // a queued one: only it leaves
    EXPECT_EQ(model->pendingApprovalCount(row), 3);
    EXPECT_EQ(current().id, ida);
    EXPECT_TRUE(c.waiting());  // its connection is the caller's

    // The order is the point: b is gone but still queued, because its task has not run. Resolving
    // a then faces b, d and has to pass over b; making it current would show a card nobody waits
    // behind.
    b.goAway();  // b's hook went away; its onClose task is not run yet
    model->resolveApproval(row, ida);
    EXPECT_EQ(current().id, idd);  // b is skipped and dropped on the way
    EXPECT_FALSE(model->queuedApprovals().count(row));
    h.queue->drain();  // b's onClose finds nothing left to do
    EXPECT_EQ(current().id, idd);
    // dropApproval, unlike resolveApproval, also closes the connection: d reads an empty reply,
    // while c above kept waiting.
    model->dropApproval(row);
    EXPECT_EQ(d.reply(), std::optional<std::string>(""));
}

TEST_F(MonitorApprovals, TheIslandHearsWhenTheLastRequestGoesUnlessACodexPromptStillWaits) {
    std::vector<bool> told;
    model->onApprovalsChanged = [&](bool value) { told.push_back(value); };
    WaitingHook one, two;
    const std::string id = hold(bash(sid, "a"), one);
    EXPECT_EQ(told, std::vector<bool>{true});
    model->decide(row, id, ApprovalDecision::allowOnce);
    take(one);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    // From here the fake Codex reports a session waiting on a prompt, and the pass makes the model
    // know it. told is cleared afterwards so that the last check covers just the Claude request.
    h.fake.codex = [](const fs::path&) { return CodexSessionSnapshot{{asking("thread-1", base())}, {}}; };
    h.pass();
    told.clear();
    const std::string second = hold(bash(sid, "b"), two);
    model->decide(row, second, ApprovalDecision::allowOnce);
    take(two);
    EXPECT_TRUE(model->pendingApprovals().empty());
    EXPECT_EQ(told, std::vector<bool>{true});
}

TEST(AgentQuestionParse, BuildsQuestionsAndTheirIds) {
    // Six entries, of which indexes 2, 3 and 4 are dropped for an empty question, no options and
    // no labelled option. The last part of an id is the index in this input, not in the result, so
    // the third question kept ends in /5.
    Json input = {
        {"questions", Json::array({
                          oneQuestion("First?", {"A", "B"}),
                          {{"question", "Second?"}, {"id", "é1"}, {"options", Json::array({{{"label", ""}}})}},
                          {{"question", ""}, {"options", Json::array({{{"label", "A"}}})}},
                          {{"question", "No options?"}, {"options", Json::array()}},
                          {{"question", "Labels missing?"}, {"options", Json::array({{{"description", "d"}}})}},
                          {{"question", "Fourth?"},
                           {"id", "q4"},
                           {"multiSelect", true},
                           {"options", Json::array({{{"label", "X"}, {"description", "about X"}}, {{"label", 3}}})}},
                      })}};
    auto parsed = AgentQuestion::parse(input);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].id, "claude:none/0");
    EXPECT_EQ(parsed[0].header, "H");
    EXPECT_EQ(parsed[1].id, "claude:3:é1/1");  // é is two bytes
    // An empty label is kept as an option; a missing one or one that is not text, like the 3 in
    // the last entry, is dropped.
    EXPECT_EQ(parsed[1].options, (std::vector<AgentQuestion::Option>{{"", ""}}));
    EXPECT_EQ(parsed[1].header, "");
    EXPECT_EQ(parsed[2].id, "claude:2:q4/5");
    EXPECT_TRUE(parsed[2].multiSelect);
    EXPECT_EQ(parsed[2].options, (std::vector<AgentQuestion::Option>{{"X", "about X"}}));
    for (const auto& q : parsed) {
        EXPECT_TRUE(q.allowsOther);
        EXPECT_FALSE(q.isSecret);
    }
    EXPECT_TRUE(AgentQuestion::parse(Json::object()).empty());
    EXPECT_TRUE(AgentQuestion::parse({{"questions", "text"}}).empty());
    // A bad question is skipped on its own, but an element that is not an object voids the list,
    // the good question before it included.
    EXPECT_TRUE(AgentQuestion::parse({{"questions", Json::array({oneQuestion("Q?", {"A"}), 5})}}).empty());
}

TEST(ClaudeQuestionDraftRules, ChoosingTypingAndThePayload) {
    const auto single = AgentQuestion::parse({{"questions", Json::array({oneQuestion("One?", {"A", "B"})})}})[0];
    const auto multi = AgentQuestion::parse({{"questions", Json::array({oneQuestion("Many?", {"A", "B"}, true)})}})[0];
    auto payload = [](const ClaudeQuestionDraft& d) { return d.answerPayload(); };
    using Answers = std::map<std::string, std::string>;

    ClaudeQuestionDraft draft({single});
    EXPECT_TRUE(draft.choose(single, "A"));
    EXPECT_TRUE(draft.choose(single, "B"));
    EXPECT_EQ(payload(draft), (Answers{{"One?", "B"}}));
    EXPECT_TRUE(draft.setCustomAnswer(single, "typed"));
    EXPECT_EQ(payload(draft), (Answers{{"One?", "typed"}}));  // a typed answer removes the chosen one
    EXPECT_TRUE(draft.answers.empty());
    EXPECT_TRUE(draft.choose(single, "B"));
    EXPECT_FALSE(draft.customAnswers.count("One?"));
    EXPECT_FALSE(draft.choose(single, "C"));
    EXPECT_FALSE(draft.choose(multi, "A"));  // not a question of this draft
    EXPECT_FALSE(draft.setCustomAnswer(multi, "x"));

    ClaudeQuestionDraft many({multi});
    EXPECT_TRUE(many.choose(multi, "A"));
    EXPECT_TRUE(many.choose(multi, "B"));
    // Choosing again in a multiple-choice question takes the choice back: A, B, A leaves B. A
    // typed answer is added here instead of replacing the choices.
    EXPECT_TRUE(many.choose(multi, "A"));
    EXPECT_EQ(many.answers.at("Many?"), std::vector<std::string>{"B"});
    EXPECT_TRUE(many.setCustomAnswer(multi, " \n later \t"));
    EXPECT_EQ(payload(many), (Answers{{"Many?", "B, later"}}));
    EXPECT_TRUE(many.choose(multi, "B"));
    EXPECT_EQ(many.answers.at("Many?"), std::vector<std::string>{});  // emptied, still there
    EXPECT_TRUE(many.setCustomAnswer(multi, "   "));
    EXPECT_EQ(payload(many), std::nullopt);  // blanks are no answer

    // The twin differs in id but not in text. The payload is a map keyed by text, so A and B would
    // fall on one key and one answer would be lost; the draft gives no payload instead.
    auto twin = single;
    twin.id = "claude:none/1";
    ClaudeQuestionDraft clash({single, twin});
    clash.choose(single, "A");
    clash.choose(twin, "B");
    EXPECT_EQ(payload(clash), std::nullopt);  // two questions with one text never send
    EXPECT_EQ(payload(ClaudeQuestionDraft{}), std::nullopt);
}
