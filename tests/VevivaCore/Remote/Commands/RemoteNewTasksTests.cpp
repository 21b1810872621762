// New tasks from the phone over scripted roads: the dialogue that fills the draft, the picker
// card, starts in a terminal and as a Codex app thread with their notices, and the matching
// of started tasks to the sessions that show up.
#include "tests/VevivaCore/Remote/Commands/TasksRig.h"

#include "VevivaCore/Terminals/TaskLaunch.h"

#include <gtest/gtest.h>

using namespace taskstest;

namespace {

// What precedes the text of a lobby message that belongs to no session.
const std::string tasksLobbyHead = "owner new [Zadadizu] no session\n\n";

// The row of links the picker should show: each name sends `/new` plus that name when tapped, and
// full-width spaces stand between the links.
Mate::Markdown tasksPicks(const std::vector<std::string>& names) {
    std::vector<Mate::Markdown> links;
    for (const auto& name : names) links.push_back(Mate::link(name, "/new " + name));
    return Mate::Markdown::joined(links, "　");
}

// Projects come from two sources, the saved list in the defaults and the folders the monitor saw
// recently. Filling both lets a test check how they are merged.
void tasksProjects(TasksBot& bot, std::vector<std::string> saved, std::vector<std::filesystem::path> recent) {
    bot.defaults->set("newTaskProjects", saved);
    bot.monitor->recent = std::move(recent);
}

// Expected commands are built by `TaskLaunch::terminalCommand` itself, so these tests check which
// target, prompt, folder and access were passed, not how the command line is spelled. The result
// is dereferenced unchecked, so the target must be one that has a terminal command.
std::string tasksLine(const std::string& prompt, const std::string& folder, bool full = false,
                      TaskTarget target = TaskTarget::claudeITerm) {
    return "terminal " +
           *TaskLaunch::terminalCommand(target, prompt, folder, std::filesystem::path("/claude-home"), std::nullopt, full);
}

}  // namespace

TEST(RemoteNewTasksDialogue, EachStepAsksForWhatIsMissingAndStartsWhenComplete) {
    struct Step {
        std::function<void(TasksBot&)> act;
        std::string reply;  // the full lobby message; empty: a start
    };
    struct Case {
        std::string name;
        std::vector<std::string> saved;
        std::vector<std::filesystem::path> recent;
        std::vector<Step> steps;
        // The starts asked of the roads over all steps of the case, in order.
        std::vector<std::string> asked;
    };
    // The returned function keeps copies of the arguments, because it runs in the loop further
    // down, long after this call has returned.
    auto draft = [](std::optional<std::string> project, std::string prompt) {
        return [project, prompt](TasksBot& bot) {
            bot.handlers().draftNew(project, prompt, std::nullopt, std::nullopt, *bot.monitor);
        };
    };
    auto fill = [](std::string text) { return [text](TasksBot& bot) { bot.handlers().fillDraft(text, *bot.monitor); }; };
    // The third row also covers merging: /work/shop/ and /work/shop differ by a slash and count as
    // one project, so the picker offers app and shop once each. Its unknown word zzz is not
    // dropped but becomes the start of the prompt, "zzz fix login".
    std::vector<Case> cases{
        {"an exact name wins over a longer one",
         {"/work/app", "/work/app-web"},
         {},
         {{draft("app", " fix login \n"), ""}},
         {tasksLine("fix login", "/work/app")}},
        {"two that start with the word",
         {"/work/app-web"},
         {"/work/app-ios"},
         {{draft("app", "fix login"), "**app** 指哪个项目？\n\n" + tasksPicks({"app-web", "app-ios"}).text()},
          {fill("app-ios"), ""}},
         {tasksLine("fix login", "/work/app-ios")}},
        {"no such project: the word opens the prompt and the project comes later",
         {"/work/app", "/work/shop/"},
         {"/work/shop", "/work/app"},
         {{draft("zzz", "fix login"),
           "要做：zzz fix login\n\n**在哪个项目做？** 点一个，或直接回项目名\n\n" + tasksPicks({"app", "shop"}).text()},
          {fill("shop"), ""}},
         {tasksLine("zzz fix login", "/work/shop")}},
        {"a project without a prompt asks what to do",
         {"/work/app"},
         {},
         {{draft("app", ""), "在 **app** 里要做什么？直接说 · 用 Claude Code · 终端（正常访问）"},
          {fill("修一下登录页\n第二行"), ""}},
         {tasksLine("修一下登录页\n第二行", "/work/app")}},
        {"the folder name and the prompt in one message",
         {"/work/app"},
         {},
         {{[](TasksBot& bot) { bot.handlers().newUsage(*bot.monitor); }, ""}, {fill("app 修一下登录页"), ""}},
         {tasksLine("修一下登录页", "/work/app")}},
        {"no project known",
         {},
         {},
         {{draft(std::nullopt, "fix"), "还没有用过的项目 · 先在电脑上用「新建任务」开一次"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TasksBot bot;
        tasksProjects(bot, c.saved, c.recent);
        for (const auto& step : c.steps) {
            step.act(bot);
            bot.settle();
            // Read before the check for an empty reply, so that the notice of a step that isn't
            // compared does not turn up among the messages of the next one.
            auto sent = bot.events();
            // Start notices have a test of their own below. The `newUsage` step also leaves its
            // reply empty, though it starts nothing.
            if (step.reply.empty()) continue;
            EXPECT_EQ(sent, std::vector<std::string>{tasksLobbyHead + step.reply});
            // After a question the draft has to stay open, or the next words would have nothing to
            // complete.
            EXPECT_TRUE(bot.handlers().draftOpen());
        }
        // Compared once after the last step, so a start made too early, with half a draft, would
        // show up as a wrong or extra entry.
        EXPECT_EQ(bot.roads->asked, c.asked);
        // A case that starts nothing ends on a question, with its draft still open.
        if (!c.asked.empty()) {
            EXPECT_FALSE(bot.handlers().draftOpen());
        }
    }
}

TEST(RemoteNewTasksDialogue, AStaleDraftIsIgnoredNotDeleted) {
    TasksBot bot;
    tasksProjects(bot, {"/work/app"}, {});
    bot.handlers().draftNew(std::string("app"), "", std::nullopt, std::nullopt, *bot.monitor);
    bot.settle();
    bot.events();
    // A draft counts for less than 600 seconds: at 599 it is open, one second later it is not.
    bot.clock->advance(599);
    EXPECT_TRUE(bot.handlers().draftOpen());
    bot.clock->advance(1);
    EXPECT_FALSE(bot.handlers().draftOpen());
    // Expiry is decided when the draft is looked at, and the model keeps the old value. Code that
    // reads `newDraft` directly must therefore not take its presence for an open draft.
    ASSERT_TRUE(bot.model->newDraft.has_value());
    // The next words start from an empty draft: "修一下" is taken for a project word.
    bot.handlers().fillDraft("修一下 登录页", *bot.monitor);
    bot.settle();
    // Had the old draft still counted, its project app and these words would have been complete
    // and a terminal start would stand here.
    EXPECT_TRUE(bot.roads->asked.empty());
    EXPECT_EQ(bot.events(), std::vector<std::string>{tasksLobbyHead +
                                                     "要做：修一下 登录页\n\n**在哪个项目做？** 点一个，或直接回项目名\n\n" +
                                                     tasksPicks({"app"}).text()});
}

TEST(RemoteNewTasksCard, OffersTwelveProjectsWithBothAgentsAndAccesses) {
    TasksBot bot;
    std::vector<std::string> saved;
    // Fourteen projects, p0 to p13, for a card that has room for twelve: p11 is the last one
    // shown.
    for (int i = 0; i < 14; ++i) saved.push_back("/work/p" + std::to_string(i));
    tasksProjects(bot, saved, {"/work/p0"});
    auto card = bot.ops().newTasks().newCard(*bot.monitor);
    // The first part holds the project blocks and the last one the hint; of the middle part only
    // its presence is checked.
    ASSERT_EQ(card.parts.size(), 3u);
    EXPECT_EQ(card.title, "开新任务");
    const std::string blocks = std::get<Mate::Markdown>(card.parts[0]).text();
    // Each link carries agent, access and project in its command, so after one tap only the prompt
    // is missing. Full access stands before normal access.
    EXPECT_NE(blocks.find("**p11**\n　　cc　　" + Mate::link("完全访问", "/new cc 完全访问 p11").text() + "　" +
                          Mate::link("正常访问", "/new cc 正常访问 p11").text() + "\n　　cx　　"),
              std::string::npos);
    EXPECT_EQ(blocks.find("p12"), std::string::npos);
    // The hint uses the first project as its example and names the choice a plain message would
    // use. With nothing stored that is Claude Code in a terminal with normal access.
    EXPECT_EQ(
        std::get<Mate::Markdown>(card.parts[2]).text(),
        "cc = Claude Code · cx = Codex · 点一个，再说要做什么\n也可以直接说「p0 修一下登录页」，用上次的 Claude Code · "
        "终端（正常访问）");
    // The same bot is asked again after its stored choice changed, so the card has to read the
    // defaults anew on each call.
    bot.defaults->set("newTaskTarget", "codexApp");
    bot.defaults->set("newTaskFullAccess", true);
    // With the assistant on, the hint ends by saying that it will ask when something is unclear.
    bot.handlers().assistantOn = [] { return true; };
    EXPECT_EQ(std::get<Mate::Markdown>(bot.ops().newTasks().newCard(*bot.monitor).parts[2]).text(),
              "cc = Claude Code · cx = Codex · 点一个，再说要做什么\n也可以直接说「p0 修一下登录页」，用上次的 "
              "Codex（完全访问） · 说不清的我会问");

    // Without projects there is nothing to pick, so the card shrinks to one sentence, the same one
    // the dialogue sends.
    TasksBot empty;
    EXPECT_EQ(empty.ops().newTasks().newCard(*empty.monitor),
              (Mate::Card{"开新任务", {Mate::Markdown("还没有用过的项目 · 先在电脑上用「新建任务」开一次")}}));
}

TEST(RemoteNewTasksStart, TerminalStartsTakeTheFilesAndSayWhereTheyOpen) {
    struct Case {
        std::string name;
        std::optional<bool> fullAccess;
        bool hooks;
        bool scripted;
        bool explained;
        // What the terminal answers. Left empty, the rig's own answer is used, which the checks
        // below count as a success.
        std::optional<ClaudeTerminalJump::Result> result;
        // Quiet hides the notice of a success but never that of a failure, as the row with the
        // refusing terminal shows.
        bool quiet;
        std::string reply;  // "" for none
    };
    const std::string header = "owner ";
    std::vector<Case> cases{
        {"hooks off, normal access",
         false,
         false,
         false,
         false,
         {},
         false,
         "starting [app/new] claude\n\n… opening claude in app · its letter comes when it shows up · hooks off: approvals stay on the computer"},
        {"hooks off, full access",
         true,
         false,
         false,
         false,
         {},
         false,
         "starting [app/new] claude\n\n… opening claude in app (full access) · its letter comes when it shows up"},
        {"hooks on",
         false,
         true,
         false,
         false,
         {},
         false,
         "starting [app/new] claude\n\n… opening claude in app · its letter comes when it shows up"},
        {"quiet success", false, true, false, false, {}, true, ""},
        {"the terminal refuses", false, true, false, false,
         ClaudeTerminalJump::Result::unavailable("无法在tmux中开始任务，请确认tmux正在运行后重试。"), true,
         "✗ [app/new] claude\n\n✗ start in app failed: 无法在tmux中开始任务，请确认tmux正在运行后重试。"},
        {"a scripted terminal not yet allowed",
         false,
         true,
         true,
         false,
         {},
         false,
         "✗ [app/new] claude\n\n✗ the terminal needs a one-time OK on the computer · start one task there with 新建任务, then retry"},
        {"a scripted terminal allowed",
         false,
         true,
         true,
         true,
         {},
         false,
         "starting [app/new] claude\n\n… opening claude in app · its letter comes when it shows up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TasksBot bot;
        tasksProjects(bot, {"/work/app"}, {});
        bot.monitor->hooks = c.hooks;
        bot.roads->scripted = c.scripted;
        // A scripted terminal needs this to have been set on the computer first. Without it the
        // start is turned down before the road is asked.
        bot.defaults->set("automationExplained", c.explained);
        if (c.result) bot.roads->terminalRuns.push_back(*c.result);
        // Two files are free and one belongs to room c9 through the map below. A start from the
        // lobby takes the free ones and leaves the room's file where it is.
        bot.model->attachments = {"/dl/a b.png", "/dl/it's.txt", "/dl/group.txt"};
        bot.model->attachmentRooms = {{"/dl/group.txt", "c9"}};
        bot.model->quiet = c.quiet;
        bot.handlers().draftNew(std::string("app"), "修登录\n再跑测试", std::nullopt, c.fullAccess, *bot.monitor);
        // Switched back before the queue is run, so the start has to remember how it was asked:
        // the quiet success still sends nothing although the flag is off by the time its result is
        // handled.
        bot.model->quiet = false;
        bot.settle();
        EXPECT_EQ(bot.events(), c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{header + c.reply});
        const bool refused = c.scripted && !c.explained;
        const bool started = !refused && (!c.result || c.result->isMatched());
        // Only the path with a space is put in quotes; an apostrophe alone leaves the path bare.
        const std::string prompt = "修登录\n再跑测试\n\n（附件，已存在这台电脑上：\"/dl/a b.png\" /dl/it's.txt）";
        EXPECT_EQ(bot.roads->asked,
                  refused ? std::vector<std::string>{}
                          : std::vector<std::string>{tasksLine(prompt, "/work/app", c.fullAccess.value_or(false))});
        // After a start just the file of room c9 is left. After a refusal or a failure all three
        // remain, ready for another try.
        EXPECT_EQ(bot.model->attachments.size(), started ? 1u : 3u);
        EXPECT_EQ(bot.ops().newTasks().launches().size(), started ? 1u : 0u);
        EXPECT_EQ(bot.monitor->refreshes, started ? 1 : 0);
        // The draft is closed in each row, also where the start failed, so a retry begins with a
        // new one.
        EXPECT_FALSE(bot.handlers().draftOpen());
    }
}

// The same start is run with and without groups, because what follows differs: the lobby enters
// the thread at once, while with groups the launch waits for the task's own group.
TEST(RemoteNewTasksStart, ACodexAppStartEntersTheThreadOrWaitsForItsGroup) {
    for (bool groups : {false, true}) {
        SCOPED_TRACE(groups ? "groups" : "lobby");
        TasksBot bot(groups);
        tasksProjects(bot, {"/work/app"}, {});
        bot.defaults->set("newTaskTarget", "codexApp");
        bot.model->attachments = {"/dl/x.txt"};
        bot.handlers().draftNew(std::string("app"), "fix", CodingProvider::codex, true, *bot.monitor);
        bot.settle();
        const std::string thread = "019b0000-aaaa-7bbb-8ccc-ddddeeeeffff";
        EXPECT_EQ(bot.roads->asked,
                  std::vector<std::string>{"codex /work/app full fix\n\n（附件，已存在这台电脑上：/dl/x.txt）"});
        EXPECT_TRUE(bot.model->attachments.empty());
        // The thread is marked as engaged in both modes, before a session for it has shown up in
        // the monitor.
        EXPECT_TRUE(bot.model->engaged.contains(thread));
        EXPECT_EQ(bot.monitor->refreshes, 1);
        const auto sent = bot.events();
        ASSERT_EQ(sent.size(), 1u);
        if (groups) {
            EXPECT_EQ(sent[0], "owner started [app/new] codex\n\n✓ started codex in app (full access) · 它的群马上建好");
            // The launch stays recorded until its session appears, and the lobby's focus is left
            // alone, so plain words there do not go to this thread.
            EXPECT_EQ(bot.ops().newTasks().launches().size(), 1u);
            EXPECT_FALSE(bot.model->focus);
        } else {
            EXPECT_EQ(sent[0],
                      "owner started [app/new] codex\n\n✓ started codex in app (full access)\n\n**▶ 已进入** · "
                      "直接发消息 = 发给它 · " +
                          Mate::link("/q", "/q").text() + " 退出");
            // The thread was entered directly, so no launch may be left over that a later scan
            // would match a second time.
            EXPECT_TRUE(bot.ops().newTasks().launches().empty());
            EXPECT_EQ(bot.model->focus, thread);
        }
    }

    TasksBot failing;
    tasksProjects(failing, {"/work/app"}, {});
    // A start without a thread id, only with an error. Quiet is on during the call and yet the
    // failure has to be told, and the file has to stay for a retry.
    failing.roads->codexStarts.push_back({std::nullopt, "Codex App Server 暂不可用。"});
    failing.model->attachments = {"/dl/x.txt"};
    failing.model->quiet = true;
    failing.handlers().draftNew(std::string("app"), "fix", CodingProvider::codex, false, *failing.monitor);
    failing.model->quiet = false;
    failing.settle();
    EXPECT_EQ(failing.events(),
              std::vector<std::string>{"owner ✗ [app/new] codex\n\n✗ start in app failed: Codex App Server 暂不可用。"});
    EXPECT_EQ(failing.model->attachments.size(), 1u);
}

TEST(RemoteNewTasksLaunches, StartedTasksEnterTheirOwnNewSessionsOrGiveUpOnce) {
    TasksBot bot;
    tasksProjects(bot, {"/work/app"}, {});
    // Same agent and folder as the tasks started below, but already listed when they start, so it
    // must not be taken for one of them.
    auto old = tasksSession(CodingProvider::claude, "old", CodingSessionStatus::idle);
    old.cwd = "/work/app";
    bot.monitor->list = {old};
    std::vector<std::string> entered;
    // Replaces the real entering with a record of which session was chosen and what note it was
    // given.
    bot.handlers().enter = [&](const CodingSession& session, RemoteMonitor&, std::optional<Mate::Markdown> note) {
        entered.push_back(session.sessionID + " " + (note ? note->text() : ""));
    };
    // Three starts alike in agent and folder, so that only the order can tell their sessions
    // apart.
    for (int i = 0; i < 3; ++i)
        bot.handlers().draftNew(std::string("app"), "task " + std::to_string(i), std::nullopt, std::nullopt, *bot.monitor);
    bot.settle();
    bot.events();
    ASSERT_EQ(bot.ops().newTasks().launches().size(), 3u);

    auto first = tasksSession(CodingProvider::claude, "n1", CodingSessionStatus::running);
    first.cwd = "/work/app";
    auto second = tasksSession(CodingProvider::claude, "n2", CodingSessionStatus::running);
    second.cwd = "/work/app";
    auto codex = tasksSession(CodingProvider::codex, "x1", CodingSessionStatus::running);
    codex.cwd = "/work/app";
    // The old session and the Codex one come first in the list as decoys: one is not new, the
    // other has the wrong agent.
    bot.monitor->list = {old, codex, first, second};
    bot.model->scan();
    bot.settle();
    EXPECT_EQ(entered, (std::vector<std::string>{"n1 ✓ started claude in app as **" + bot.code(first) + "**",
                                                 "n2 ✓ started claude in app as **" + bot.code(second) + "**"}));
    // Two sessions answered three launches. Each session may satisfy one launch only, so one is
    // still waiting.
    EXPECT_EQ(bot.ops().newTasks().launches().size(), 1u);

    // One second past ten minutes, the limit after which a launch is given up.
    bot.clock->advance(601);
    bot.model->scan();
    bot.settle();
    // The second scan shows that giving up is said once: the launch is gone by then, so there is
    // nothing left to report.
    bot.model->scan();
    bot.settle();
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✗ 10 分钟还没看到新任务 · 回电脑看看终端"});
    EXPECT_TRUE(bot.ops().newTasks().launches().empty());
}
