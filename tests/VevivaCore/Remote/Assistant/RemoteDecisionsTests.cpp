// Approvals, denials and answers from the phone reaching the real monitor and, through it,
// the waiting agent's end of the hook connection: the agent reads exactly what a click at the
// desktop would have sent, for the request the owner saw, and the phone is told "done" only
// when the agent got it. Which request a command means (shown to the owner or not), and the
// card's buttons.
#include "VevivaCore/Remote/Assistant/AssistantOperations.h"
#include "VevivaCore/Remote/Commands/MonitorView.h"

#include "VevivaCore/Monitor/MonitorAppServerRegistry.h"
#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"
#include "tests/VevivaCore/Remote/Assistant/PhoneBot.h"

#include <gtest/gtest.h>

namespace routerdecisions {

using namespace veviva;
using namespace monitortest;
using AgentHookAdapter::ApprovalDecision;
using AgentHookAdapter::PlanDecision;
using AgentHookAdapter::PlanMode;
using phonebot::CapturedLog;

// The bot on a scripted channel over the real monitor, whose hooks wait at the test's end.
struct RouterDesk {
    Harness h;
    phonebot::Bot bot;
    std::shared_ptr<CodexMonitorModel> held;
    std::shared_ptr<RemoteMonitor> remote;
    std::vector<std::unique_ptr<WaitingHook>> hooks;

    std::shared_ptr<CodexAppServerRequests> requests;

    // With `appServers`, the app-server requests come from a real registry.
    explicit RouterDesk(bool appServers = false) {
        if (appServers) requests = std::make_shared<CodexAppServerRequests>(h.queue, h.clock);
        if (requests)
            h.customize = [requests = requests](MonitorDependencies& dependencies) {
                dependencies.services.appServerRequests = std::make_shared<MonitorAppServerRegistry>(requests);
            };
        h.screens->screens = {{"screen-1", "Built-in", false}};
        h.make();
        h.model->start();
        h.finishReads();
        // The view holds the monitor weakly, as the program's does: someone must hold it.
        held = std::shared_ptr<CodexMonitorModel>(h.model.get(), [](CodexMonitorModel*) {});
        remote = MonitorView::of(held);
        bot.model->attach(remote);
        bot.model->channelStatus(RemoteStatus::connected());
        bot.queue->drain();
        bot.events();
    }
    // A waiting hook request; its card goes to the phone unless `shown` is false.
    WaitingHook& ask(const Json& payload, bool shown = true, bool watched = false) {
        hooks.push_back(std::make_unique<WaitingHook>(watched));
        h.model->receive(message(CodingProvider::claude, payload), hooks.back()->responder);
        h.finishReads();
        if (shown) bot.pass();
        return *hooks.back();
    }
    std::string requestID(const std::string& session) { return h.model->pendingApprovals().at(claudeRow(session)).id; }
    std::string code(const std::string& session) { return bot.ops().code("hook:" + requestID(session)); }
    void write(const std::string& text) {
        Mate::Incoming in;
        in.senderID = "owner";
        in.senderName = "小明";
        in.text = text;
        in.isDirect = true;
        in.conversationID = "lobby";
        bot.model->handle(in);
        bot.queue->drain();
        h.finishReads();
    }
    // What the bot sent and updated since the last call, without receipts and cards.
    std::vector<std::string> said() {
        std::vector<std::string> out;
        for (const auto& event : bot.events()) {
            if (event.starts_with("send owner ")) out.push_back(event.substr(event.rfind("\n\n") + 2));
            if (event.starts_with("update ")) {
                const auto start = event.rfind("\n\n**") + 2;
                out.push_back(event.substr(start, event.rfind(" 0 buttons") - start));
            }
        }
        return out;
    }
    const PendingApproval& current(const std::string& session) { return h.model->pendingApprovals().at(claudeRow(session)); }
};

// Claude Code's questions all take a typed answer besides their options.
Json question(const std::string& text, std::vector<std::string> labels, bool multi = false) {
    return oneQuestion(text, std::move(labels), multi);
}

// What the agent would have read for these answers.
std::string answered(const PendingApproval& request, std::map<std::string, std::string> answers) {
    return *AgentHookAdapter::questionOutput(request.hookRequest, answers);
}

// A bound bot over the fake monitor with one request of session s1 waiting, its card posted.
struct RouterCardBot : phonebot::Bot {
    explicit RouterCardBot(PushKind kind = PushKind::approval) {
        const auto s1 = phonebot::task("s1", "修");
        monitor->list = {s1};
        RemoteRequest r;
        r.key = "hook:R1";
        r.session = s1;
        r.actionable = true;
        r.tool = "Bash";
        r.kind = kind;
        if (kind == PushKind::question)
            r.questions = {AgentQuestion{.text = "Which?", .options = {{"a", ""}, {"b", ""}}, .allowsOther = false}};
        monitor->waiting = {r};
        pass();
        events();
    }
};

}  // namespace routerdecisions

using namespace routerdecisions;

TEST(RemoteDecisions, ApprovalsAndPlansReachTheAgent) {
    struct Case {
        const char* name;
        Json payload;
        std::string typed;  // "{c}" is the request's code
        std::function<std::string(const PendingApproval&)> reply;
        std::string card, line;
    };
    const std::vector<Case> cases{
        {"allow", bash("s1", "make test"), "/y",
         [](const PendingApproval& r) {
             return *AgentHookAdapter::decisionOutput(r.hookRequest, ApprovalDecision::allowOnce);
         },
         "**✓ 已同意**", "✓ approved · {c}"},
        {"deny with a reason that goes nowhere", bash("s1", "rm -rf /"), "/n {c} 太危险",
         [](const PendingApproval& r) { return *AgentHookAdapter::decisionOutput(r.hookRequest, ApprovalDecision::deny); },
         "**✗ 已拒绝**", "✓ denied · {c}"},
        {"plan approved", plan("s1", "# Plan\n\n1. fix"), "/y {c}",
         [](const PendingApproval& r) {
             return *AgentHookAdapter::planDecisionOutput(r.hookRequest, PlanDecision::approve(PlanMode::acceptEdits));
         },
         "**✓ 已批准**", "✓ plan approved · {c}"},
        {"plan sent back", plan("s1", "# Plan"), "/n",
         [](const PendingApproval& r) {
             return *AgentHookAdapter::planDecisionOutput(r.hookRequest, PlanDecision::revise("请修改计划。"));
         },
         "**✗ 已退回修改**", "✓ feedback sent · {c}"},
        {"plan revised", plan("s1", "# Plan"), "/n {c} 先写测试",
         [](const PendingApproval& r) {
             return *AgentHookAdapter::planDecisionOutput(r.hookRequest, PlanDecision::revise("先写测试"));
         },
         "**✗ 已退回修改**", "✓ feedback sent · {c}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDesk d;
        auto& hook = d.ask(c.payload);
        const std::string code = d.code("s1");
        const std::string expected = c.reply(d.current("s1"));
        d.said();
        std::string typed = c.typed;
        if (auto at = typed.find("{c}"); at != std::string::npos) typed.replace(at, 3, code);
        d.write(typed);
        EXPECT_EQ(hook.take(), std::optional<std::string>(expected));
        d.h.queue->drain();
        std::string line = c.line;
        line.replace(line.find("{c}"), 3, code);
        EXPECT_EQ(d.said(), (std::vector<std::string>{c.card, line}));
        EXPECT_TRUE(d.h.model->pendingApprovals().empty());
        EXPECT_FALSE(d.bot.model->requestCards.contains("hook:" + code));
    }
}

TEST(RemoteDecisions, AnswersAreTheOnesTyped) {
    struct Case {
        const char* name;
        Json questions;
        std::string typed;  // after "/ans {c} "
        std::map<std::string, std::string> answers;
        std::function<void(RouterDesk&)> before = nullptr;
    };
    const std::vector<Case> cases{
        {"one of three", Json::array({question("Which?", {"A", "B", "C"})}), "2", {{"Which?", "B"}}},
        {"a set", Json::array({question("Some?", {"A", "B", "C"}, true)}), "1,3", {{"Some?", "A, C"}}},
        {"a set with the ideographic comma",
         Json::array({question("Some?", {"A", "B", "C"}, true)}),
         "1、3",
         {{"Some?", "A, C"}}},
        {"a number typed twice stays chosen",
         Json::array({question("Some?", {"A", "B", "C"}, true)}),
         "3,1,3",
         {{"Some?", "C, A"}}},
        {"what the desktop ticked does not stay",
         Json::array({question("Some?", {"A", "B", "C"}, true)}),
         "1,3",
         {{"Some?", "A, C"}},
         [](RouterDesk& d) {
             const PendingApproval r = d.current("s1");
             ASSERT_TRUE(d.h.model->answer(claudeRow("s1"), r.id, r.questions[0], "A"));
             ASSERT_TRUE(d.h.model->answer(claudeRow("s1"), r.id, r.questions[0], "B"));
         }},
        {"two questions",
         Json::array({question("First?", {"a", "b"}), question("Second?", {"c", "d"})}),
         "1 2",
         {{"First?", "a"}, {"Second?", "d"}}},
        {"free text", Json::array({question("Name?", {"foo", "bar"})}), "叫它 baz", {{"Name?", "叫它 baz"}}},
        {"a number beyond the options is free text",
         Json::array({question("Name?", {"foo", "bar"})}),
         "9",
         {{"Name?", "9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDesk d;
        auto& hook = d.ask(questions("s1", c.questions));
        if (c.before) c.before(d);
        const std::string code = d.code("s1");
        const std::string expected = answered(d.current("s1"), c.answers);
        d.said();
        d.write("/ans " + code + " " + c.typed);
        EXPECT_EQ(hook.reply(), std::optional<std::string>(expected));
        // The card shows the answer as the grammar read it (full-width forms made half-width).
        EXPECT_EQ(d.said(), (std::vector<std::string>{"**✓ 已回答：" + RemoteCommand::normalized(c.typed) + "**",
                                                      "✓ answered · " + code}));
    }
}

TEST(RemoteDecisions, AnswersThatDoNotFitChangeNothing) {
    struct Case {
        const char* name;
        Json questions;
        std::string typed;
        std::string line;  // "{c}" is the code
    };
    const std::vector<Case> cases{
        {"one word for two questions", Json::array({question("First?", {"a", "b"}), question("Second?", {"c", "d"})}), "3",
         "✗ {c} has 2 questions · one answer each, e.g. `/ans {c} 1 1`"},
        {"beyond the second question's options",
         Json::array({question("First?", {"a", "b"}), question("Second?", {"c", "d"})}), "1 9",
         "✗ {c} has 2 questions · one answer each, e.g. `/ans {c} 1 1`"},
        {"words for two questions", Json::array({question("First?", {"a", "b"}), question("Second?", {"c", "d"})}),
         "随便 什么", "✗ {c} has 2 questions · one answer each, e.g. `/ans {c} 1 1`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDesk d;
        auto& hook = d.ask(questions("s1", c.questions));
        const std::string code = d.code("s1");
        d.said();
        d.write("/ans " + code + " " + c.typed);
        EXPECT_TRUE(hook.waiting());
        std::string line = c.line;
        for (auto at = line.find("{c}"); at != std::string::npos; at = line.find("{c}")) line.replace(at, 3, code);
        EXPECT_EQ(d.said(), std::vector<std::string>{line});
        EXPECT_TRUE(d.bot.model->requestCards.contains("hook:" + d.requestID("s1")));  // the card stays open
    }
}

// An agent that gave up before the owner's "/y" got nothing: no confirmation, the card stays.
TEST(RemoteDecisions, AnAgentThatGaveUpIsNeverReportedDecided) {
    for (bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "its end seen closing" : "its end closed unseen");
        RouterDesk d;
        auto& hook = d.ask(bash("s1", "make"), true, watched);
        const std::string code = d.code("s1");
        const std::string key = "hook:" + d.requestID("s1");
        d.said();
        hook.goAway();  // the monitor has not yet heard (its queue is not run)
        d.bot.model->handle(Mate::Incoming{.senderID = "owner", .text = "/y " + code, .isDirect = true});
        d.bot.queue->drain();
        EXPECT_EQ(d.said(), std::vector<std::string>{"✗ " + code + " is no longer waiting · nothing was sent"});
        EXPECT_TRUE(d.h.sounds->interfaceSounds.empty());
    }
}

TEST(RemoteDecisions, ATypedCodeNamesOnlyARequestTheOwnerWasShown) {
    RouterDesk d;
    d.bot.model->settings().setNotifyOff(true);  // no cards go out
    auto& first = d.ask(bash("s1", "make"), false);
    const std::string a = d.code("s1");
    d.write("/y");
    d.write("/y " + a);
    EXPECT_EQ(d.said(), (std::vector<std::string>{"which request? its card has not reached you yet",
                                                  "✗ " + a + ": its card has not reached you yet · answer it there"}));
    EXPECT_TRUE(first.waiting());

    // Its card reached the phone: now "/y" alone decides it.
    d.bot.model->settings().setNotifyOff(false);
    d.bot.pass();
    d.said();
    d.write("/y");
    EXPECT_FALSE(first.waiting());
    EXPECT_EQ(d.said(), (std::vector<std::string>{"**✓ 已同意**", "✓ approved · " + a}));

    // Two shown: which one?
    d.ask(bash("s2", "ls"));
    d.ask(bash("s3", "pwd"));
    d.said();
    d.write("/y");
    EXPECT_EQ(d.said(), (std::vector<std::string>{"which request? `" + d.code("s2") + "` · `" + d.code("s3") + "`"}));
    d.write("/ans 1");  // nothing to answer: the assistant's, switched off here
    EXPECT_EQ(d.said(), std::vector<std::string>{
                            "没开 AI 对话（设置 › 手机，模型在 AI 模型里配）· `/list` 里点任务进入，再直接发消息"});
    d.write("/ans " + d.code("s2") + " 1");
    EXPECT_EQ(d.said(), (std::vector<std::string>{"✗ " + d.code("s2") + " is not a question → `/y " + d.code("s2") +
                                                  "` / `/n " + d.code("s2") + "`"}));
}

TEST(RemoteDecisions, WhichRequestACommandMeans) {
    phonebot::Bot p(true, "@我 ");
    const auto s1 = phonebot::task("s1", "修"), s2 = phonebot::task("s2", "写");
    p.monitor->list = {s1, s2};
    p.model->setGroups({{"s1", Mate::Group{"conv-s1", "chat-s1", "g1"}}});
    RemoteRequest q;
    q.key = "hook:Q1";
    q.session = s2;
    q.kind = PushKind::question;
    q.actionable = true;
    q.questions = {AgentQuestion{.text = "Which?", .options = {{"a", ""}, {"b", ""}}}};
    p.monitor->waiting = {q};
    p.pass();
    p.events();
    auto& decisions = p.ops().decisions();
    auto said = [&] {
        p.queue->drain();
        std::vector<std::string> out;
        for (const auto& e : p.events())
            if (e.starts_with("send "))
                out.push_back(e.substr(e.rfind("\n\n") == std::string::npos ? 0 : e.rfind("\n\n") + 2));
        return out;
    };
    const std::string qc = p.ops().code("hook:Q1");
    // A loud "/y" naming a question, and a task group with nothing waiting.
    EXPECT_FALSE(decisions.pending(qc, {PushKind::approval, PushKind::plan}, *p.monitor, false));
    p.model->focus = "s1";
    p.model->inGroup = true;
    EXPECT_FALSE(decisions.pending(std::nullopt, {PushKind::approval, PushKind::plan}, *p.monitor, false));
    EXPECT_FALSE(decisions.pending(std::nullopt, {PushKind::question}, *p.monitor, false));
    EXPECT_FALSE(decisions.pending(std::nullopt, {PushKind::question}, *p.monitor, true));  // quietly: nothing said
    p.model->inGroup = false;
    // The lobby with another session entered still finds the one shown question.
    EXPECT_EQ(decisions.pending(std::nullopt, {PushKind::question}, *p.monitor, false)->key, "hook:Q1");
    EXPECT_FALSE(decisions.pending("zz", {PushKind::question}, *p.monitor, false));
    p.model->focus.reset();
    const auto lines = said();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].ends_with("✗ " + qc + " is a question → `/ans " + qc + " <n>`")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("这个任务现在没有等你处理的请求")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("这个任务现在没有等你处理的提问")) << lines[2];
    EXPECT_TRUE(lines[3].ends_with("✗ zz: no open question")) << lines[3];
}

// The monitor did not apply it: the card stays, and nothing but why is said.
TEST(RemoteDecisions, WhatTheMonitorDidNotApplyIsNotConfirmed) {
    RouterCardBot p;
    const std::string code = p.ops().code("hook:R1");
    p.monitor->applied = {RemoteMonitor::Applied::Kind::ended, 0};
    p.ops().handlers().run(RemoteCommand{RemoteCommand::Allow{code}});
    p.queue->drain();
    const auto events = p.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].ends_with("✗ " + code + " is no longer waiting · nothing was sent")) << events[0];
    EXPECT_TRUE(p.model->requestCards.contains("hook:R1"));
    EXPECT_TRUE(p.monitor->markedRead.empty());
    // A request only the desktop can resolve is never sent to the monitor.
    p.monitor->waiting[0].actionable = false;
    p.monitor->decisions.clear();
    p.ops().handlers().run(RemoteCommand{RemoteCommand::Allow{code}});
    p.queue->drain();
    EXPECT_TRUE(p.monitor->decisions.empty());
    EXPECT_TRUE(p.events()[0].ends_with("✗ " + code + " resolves on the 电脑"));
}

// MARK: - Card taps

TEST(PhoneTaps, AButtonDecidesItsCardsRequestForTheOwnerOnly) {
    struct Case {
        const char* name;
        bool question;
        std::string user;
        std::string button;  // "{c}": the code the button was made with
        std::vector<std::string> decisions;
        std::string note;  // the settled card's note; empty: the card stays
    };
    const std::vector<Case> cases{
        {"owner allows", false, "owner", "y:{c}", {"allow hook:R1 "}, "✓ 已同意"},
        {"owner denies", false, "owner", "n:{c}", {"deny hook:R1 "}, "✗ 已拒绝"},
        {"second option", true, "owner", "a:{c}:2", {"answer hook:R1 2"}, "✓ 已回答：2"},
        {"a code that changed since", false, "owner", "y:zz", {"allow hook:R1 "}, "✓ 已同意"},
        {"a stranger in the group", false, "someone", "y:{c}", {}, ""},
        {"one piece", false, "owner", "y", {}, ""},
        {"answer without option", true, "owner", "a:{c}", {}, ""},
        {"answer with too much", true, "owner", "a:{c}:1:2", {}, ""},
        {"unknown action", false, "owner", "x:{c}", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterCardBot p(c.question ? PushKind::question : PushKind::approval);
        p.model->focus = "elsewhere";
        CapturedLog log;
        std::string button = c.button;
        if (auto at = button.find("{c}"); at != std::string::npos) button.replace(at, 3, p.ops().code("hook:R1"));
        p.model->tapped(Mate::Tap{p.channel().tracks.at(0), c.user, button});
        p.queue->drain();
        EXPECT_EQ(p.monitor->decisions, c.decisions);
        EXPECT_EQ(log.has("tap " + c.button.substr(0, 1)), !c.decisions.empty());
        EXPECT_FALSE(log.has("tap on a settled or unknown card"));
        // A tap never changes which session the owner has entered.
        EXPECT_EQ(p.model->focus, std::optional<std::string>("elsewhere"));
        EXPECT_FALSE(p.model->inGroup);
        EXPECT_FALSE(p.model->quiet);
        const auto events = p.events();
        if (c.note.empty()) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);  // the settled card only: no confirmation line
        EXPECT_TRUE(events[0].starts_with("update " + p.channel().tracks.at(0))) << events[0];
        EXPECT_NE(events[0].find("**" + c.note + "**"), std::string::npos) << events[0];
        EXPECT_EQ(p.model->lastHeard, p.clock->now());
    }
}

TEST(PhoneTaps, CardsThatAreNoLongerOpenOnlyLog) {
    RouterCardBot p;
    const std::string track = p.channel().tracks.at(0);
    const std::string code = p.ops().code("hook:R1");
    p.model->tapped(Mate::Tap{track, "owner", "y:" + code});
    p.queue->drain();
    p.events();
    CapturedLog log;
    // The same card again: settled.
    p.model->tapped(Mate::Tap{track, "owner", "n:" + code});
    EXPECT_TRUE(log.has("tap on a settled or unknown card"));
    // A card whose request was answered at the desktop before the scan saw it.
    p.monitor->waiting[0].key = "hook:R2";
    p.pass();
    p.monitor->waiting.clear();
    log.lines.clear();
    p.model->tapped(Mate::Tap{p.channel().tracks.at(1), "owner", "y:" + p.ops().code("hook:R2")});
    EXPECT_TRUE(log.has("tap on a settled or unknown card"));
    p.model->tapped(Mate::Tap{"zv-req-unknown", "owner", "y:" + code});
    EXPECT_EQ(p.monitor->decisions, std::vector<std::string>{"allow hook:R1 "});
    p.queue->drain();
    p.events();
    EXPECT_TRUE(p.events().empty());
}

// A Codex app-server's approval: confirmed when the server got the answer; when its
// connection has ended, nothing is confirmed and the card stays.
TEST(RemoteDecisions, AnAppServersRequestIsConfirmedOnlyWhenTheServerGotIt) {
    for (bool serverGone : {false, true}) {
        SCOPED_TRACE(serverGone ? "server gone" : "server there");
        testsupport::TempDir home;
        RouterDesk d(true);
        auto stopper = std::make_shared<ThreadPoolExecutor>(1, "test stopper");
        auto connection = CodexAppServerConnection::open(appservertest::fakeCodex(),
                                                         {{"CODEX_HOME", home.path().string()}, {"LANG", "C.UTF-8"}},
                                                         {.requests = d.requests, .executor = stopper});
        const Json params{{"threadId", "01a26f2d-95ff-77c0-8048-5d105d980a24"},
                          {"turnId", "turn-1"},
                          {"itemId", "call_1"},
                          {"command", "rm -rf build"},
                          {"cwd", "/work/p"}};
        const Json emit{{"lines", {{{"id", 41}, {"method", "item/commandExecution/requestApproval"}, {"params", params}}}}};
        connection->request("fake/emit", emit, 30);
        d.h.queue->drain();
        d.bot.pass();
        ASSERT_EQ(d.h.model->pendingAppServerRequests().size(), 1u);
        const std::string key = "app:" + d.h.model->pendingAppServerRequests().begin()->second.request.id;
        const std::string code = d.bot.ops().code(key);
        d.said();
        if (serverGone) {
            connection->stop();
            connection->waitUntilEnded();
        }
        d.write("/y " + code);
        if (serverGone) {
            EXPECT_EQ(d.said(), std::vector<std::string>{"✗ " + code + " is no longer waiting · nothing was sent"});
            EXPECT_TRUE(d.bot.model->requestCards.contains(key));
            continue;
        }
        EXPECT_EQ(d.said(), (std::vector<std::string>{"**✓ 已同意**", "✓ approved · " + code}));
        std::vector<Json> answers;
        const Json received = appservertest::received(*connection);
        for (const Json& line : received["lines"])
            if (line.is_object() && !line.contains("method")) answers.push_back(line);
        EXPECT_EQ(answers, (std::vector<Json>{Json{{"id", 41}, {"result", {{"decision", "accept"}}}}}));
        connection->stop();
        connection->waitUntilEnded();
    }
}

// A letter code keeps its meaning across a restart: the request that comes a minute after it
// gets another code, and neither the old card's button nor the old code typed decides it.
TEST(RemoteDecisions, ACodeNeverNamesAnotherRequestAfterARestart) {
    RouterCardBot p;
    const std::string oldCode = p.ops().code("hook:R1");
    const std::string oldTrack = p.channel().tracks.at(0);
    p.monitor->waiting.clear();  // the agent gave up when the program quit
    p.restart();
    p.clock->advance(60);
    RemoteRequest next;
    next.key = "hook:R5";
    next.session = p.monitor->list[0];
    next.actionable = true;
    next.tool = "Bash";
    p.monitor->waiting = {next};
    p.pass();
    p.events();
    const std::string newCode = p.ops().code("hook:R5");
    EXPECT_NE(newCode, oldCode);
    EXPECT_EQ(p.model->codes.at(oldCode), "hook:R1");

    p.model->tapped(Mate::Tap{oldTrack, "owner", "y:" + oldCode});
    Mate::Incoming typed;
    typed.senderID = "owner";
    typed.senderName = "小明";
    typed.text = "/y " + oldCode;
    typed.isDirect = true;
    typed.conversationID = "lobby";
    p.model->handle(typed);
    p.queue->drain();
    EXPECT_TRUE(p.monitor->decisions.empty());

    // Its own code decides it.
    typed.text = "/y " + newCode;
    p.model->handle(typed);
    p.queue->drain();
    EXPECT_EQ(p.monitor->decisions, std::vector<std::string>{"allow hook:R5 "});
}
