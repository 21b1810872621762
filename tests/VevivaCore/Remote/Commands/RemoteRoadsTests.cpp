// The phone's commands over the real roads: a private tmux server with an agent-like program
// and a recording stand-in on the search path, the pinned Claude Code interactive in tmux
// against the fake model endpoint, and Codex through the scripted stand-in and the pinned CLI.
#include "tests/VevivaCore/Remote/Commands/TasksRig.h"

#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/ScriptRunner.h"
#include "Platform/Process/TerminalForeground.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"
#include "VevivaCore/Terminals/TerminalCommand.h"
#include "tests/Support/OfflineClaude.h"
#include "tests/Support/OfflineCodex.h"
#include "tests/VevivaCore/CodexAppServer/AppServerTestSupport.h"
#include "tests/VevivaCore/Terminals/TmuxFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace taskstest;

namespace {

// Services in which only tmux is real. Scripts are unavailable and the desktop applications
// simulated, while processes and the foreground of a terminal are read from the running system,
// since the checks before typing depend on them.
std::shared_ptr<TerminalServices> tasksTmuxServices(const terminaltest::PrivateTmux& tmux) {
    auto services =
        std::make_shared<TerminalServices>(TerminalServices{.scripts = std::make_shared<UnavailableScriptRunner>(),
                                                            .applications = std::make_shared<SimulatedDesktopApplications>(),
                                                            .processes = std::make_shared<LinuxProcessTable>(),
                                                            .foreground = std::make_shared<LinuxTerminalForeground>()});
    services->tmuxLocations = {tmux.tmux};
    services->home = tmux.dir / "home";
    // Waits between steps are skipped, so the tests must poll for effects that take time in
    // another process.
    services->pause = [](double) {};
    services->toolLimit = 60;  // a loaded machine
    // New tasks open on the fixture's own server and not on a tmux server that happens to run on
    // the machine.
    services->newTaskTmuxSocket = tmux.socket;
    return services;
}

// Makes tmux the terminal in which agents are opened. The roads get these defaults, separate from
// those of the bot.
std::shared_ptr<MemoryUserDefaults> tasksTmuxChoice() {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->set(std::string(TerminalCommand::agentTerminalKey), std::string(TerminalCommand::tmuxTerminalID));
    return defaults;
}

// Describes a live process as a session. The start time is taken from the process table along with
// the id, because an id alone can be reused by another process.
CodingSession tasksTerminalSession(const std::string& id, int pid, CodingSessionStatus status,
                                   const std::filesystem::path& cwd) {
    auto info = LinuxProcessTable().info(pid);
    // Not an assertion that returns, since gtest allows those only in functions returning void. If
    // the process is gone, the empty date below keeps the test from reading a missing value.
    EXPECT_TRUE(info.has_value());
    CodingSession session{.sessionID = id,
                          .provider = CodingProvider::claude,
                          .terminalProcessID = pid,
                          .terminalProcessStartedAt = info ? info->startedAt : Date{},
                          .cwd = cwd.string(),
                          .source = "cli",
                          .status = status};
    session.title = "修复登录";
    return session;
}

// Whether a request the fake model endpoint logged carries `text` (compared as JSON strings).
bool tasksLogged(const std::filesystem::path& logs, const std::string& text) {
    std::ifstream in(logs / "requests.jsonl");
    // Dumping the text escapes it the way it appears inside the logged JSON; a line break, for
    // example, becomes a backslash and an n. The quotes around it are then cut off so that it can
    // also be found in the middle of a longer string.
    const std::string wanted = Json(text).dump();
    const std::string inner = wanted.substr(1, wanted.size() - 2);
    std::string line;
    while (std::getline(in, line)) {
        // A line that does not parse is skipped without an exception. It may be one still being
        // written, and callers poll, so it gets another chance.
        auto parsed = Json::parse(line, nullptr, false);
        // The line is parsed and dumped again rather than searched as it is, so both sides use the
        // same escapes whatever form the endpoint logged.
        if (!parsed.is_discarded() && parsed.dump().find(inner) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Follows a start from the phone's words to the arguments a program receives, through the shell
// and tmux. That is where line breaks, spaces and apostrophes could be split or swallowed.
TEST(RemoteRoadsTerminal, ANewTaskCarriesItsFilesAndTwoLinesIntactToTheAgentInATmuxWindow) {
    terminaltest::PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    // A recording stand-in named like the agent, found on the search path of the tmux server.
    const auto bin = tmux.dir / "bin", record = tmux.dir / "record";
    std::filesystem::create_directories(bin);
    // Writes its folder and then each argument in angle brackets, so the boundaries between
    // arguments can be seen. The record is filled under another name and moved into place, so the
    // polling below never reads half of it.
    testsupport::writeText(bin / "claude", "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '<%s>' \"$a\"; done; } > '" +
                                               record.string() + ".part'\nmv '" + record.string() + ".part' '" +
                                               record.string() + "'\n");
    std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Has to be set before the server starts, because tmux takes its environment from the process
    // that starts it. The old path is kept behind so that ordinary tools are still found.
    testsupport::ScopedEnv searchPath("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    tmux.start("sleep 600");
    const auto project = tmux.dir / "shop";
    std::filesystem::create_directories(project);
    // One name with a space and one with an apostrophe, the two that break a careless shell
    // command.
    const auto spaced = tmux.dir / "a b.png", quoted = tmux.dir / "it's.txt";
    testsupport::writeText(spaced, "png");
    testsupport::writeText(quoted, "txt");

    auto terminals = tasksTmuxServices(tmux);
    // The roads are built in a callback because they need the queue of the bot that is being made.
    TasksBot bot(false, [&](TasksBot& made) {
        return std::make_shared<LiveRemoteRoads>(CodexAppServerServices::make(made.queue), terminals, tasksTmuxChoice());
    });
    bot.monitor->claude = "";
    bot.defaults->set("newTaskProjects", std::vector<std::string>{project.string()});
    bot.model->attachments = {spaced.string(), quoted.string()};
    bot.handlers().draftNew(std::string("shop"), "修登录\n再跑测试", CodingProvider::claude, false, *bot.monitor);
    bot.settle();

    const std::string prompt =
        "修登录\n再跑测试\n\n（附件，已存在这台电脑上：\"" + spaced.string() + "\" " + quoted.string() + "）";
    // The window runs on its own after the bot has settled, so the record may come later than the
    // notice.
    ASSERT_TRUE(terminaltest::eventually([&] { return !terminaltest::fileText(record).empty(); }));
    // Exactly two arguments are expected. The `--` ends the options, so a prompt that begins with
    // a dash is not read as one, and the prompt with its line breaks and file note arrives as one
    // piece.
    EXPECT_EQ(terminaltest::fileText(record), project.string() + "\n<-->" + "<" + prompt + ">");
    EXPECT_EQ(bot.said(), std::vector<std::string>{"… opening claude in shop · its letter comes when it shows up"});
    EXPECT_TRUE(bot.model->attachments.empty());
    EXPECT_EQ(bot.ops().newTasks().launches().size(), 1u);
}

// Typing into a terminal is only right while the agent itself is reading there. The first half
// checks what reaches it, the second that nothing is typed when a shell has the pane.
TEST(RemoteRoadsTerminal, AnAgentCommandIsTypedIntoTheAgentsPaneButNeverIntoAShellInFront) {
    terminaltest::PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    tmux.start("sleep 600");
    const int pid = tmux.startAgent(tmux.dir / "agent");
    auto terminals = tasksTmuxServices(tmux);
    TasksBot bot(false, [&](TasksBot& made) {
        return std::make_shared<LiveRemoteRoads>(CodexAppServerServices::make(made.queue), terminals, tasksTmuxChoice());
    });
    auto session = tasksTerminalSession("t-1", pid, CodingSessionStatus::idle, tmux.dir.path());
    bot.monitor->list = {session};
    // The command goes over with its arguments unchanged; the agent is the one to interpret it.
    bot.handlers().passThrough("/compact keep it short", session, *bot.monitor);
    bot.settle();
    // The text lies between the bracketed paste marks, ESC[200~ and ESC[201~, so its characters
    // are not taken as single keys. The carriage return after the closing mark is what submits it.
    ASSERT_TRUE(terminaltest::eventually([&] {
        return terminaltest::fileText(tmux.dir / "agent" / "agent.input") == "\x1b[200~/compact keep it short\x1b[201~\r";
    })) << terminaltest::fileText(tmux.dir / "agent" / "agent.input");
    const auto said = bot.said();
    ASSERT_EQ(said.size(), 1u);
    // Only the beginning is compared, because what follows in the brackets is not fixed by this
    // test.
    EXPECT_TRUE(said[0].starts_with("✓ " + bot.code(session) + " 已交给 `/compact keep it short`（")) << said[0];
    EXPECT_TRUE(bot.model->engaged.contains("t-1"));

    // "/esc" on its running turn: Esc reaches the agent.
    auto running = session;
    // A copy, so that the idle session can be listed again further down.
    running.status = CodingSessionStatus::running;
    bot.handlers().stop(running, *bot.monitor);
    bot.settle();
    EXPECT_EQ(bot.said(),
              std::vector<std::string>{"✓ 已在终端里按 Esc 中断 " + bot.code(session) + " 这一轮 · 直接发消息可以接着说"});
    // The escape has to come right after the carriage return of the earlier command, which also
    // shows that nothing else was typed in between.
    EXPECT_TRUE(terminaltest::eventually([&] {
        return terminaltest::fileText(tmux.dir / "agent" / "agent.input").ends_with("\r\x1b");
    })) << terminaltest::fileText(tmux.dir / "agent" / "agent.input");

    // A process of the session behind a shell in the same pane: the shell is in front.
    const auto pidFile = tmux.dir / "behind.pid";
    // With job control the process runs in a group of its own, behind the shell.
    testsupport::writeText(tmux.dir / "behind.sh", "#!/bin/bash\nset -m\nsleep 600 &\necho $! > '" + pidFile.string() +
                                                       "'\nexec bash --norc --noprofile -i\n");
    std::filesystem::permissions(tmux.dir / "behind.sh", std::filesystem::perms::owner_all);
    ASSERT_EQ(tmux.run({"new-window", "-t", "main", (tmux.dir / "behind.sh").string()}).exitCode, 0);
    // The script writes the id of its background process first and becomes the shell afterwards.
    // Without this wait the number below could be read from an empty file.
    ASSERT_TRUE(terminaltest::eventually([&] { return !terminaltest::fileText(pidFile).empty(); }));
    auto behind =
        tasksTerminalSession("t-2", std::stoi(terminaltest::fileText(pidFile)), CodingSessionStatus::idle, tmux.dir.path());
    bot.monitor->list = {session, behind};
    bot.handlers().passThrough("/compact", behind, *bot.monitor);
    bot.settle();
    // The process exists and sits on this pane's terminal, yet the keys would go to bash, which
    // would try to run `/compact`. The message must say that nothing was sent.
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✗ 无法核对这个会话的进程与原终端，未发送消息。"});
    // A refused command must not mark the session as engaged, unlike the delivered one above.
    EXPECT_FALSE(bot.model->engaged.contains("t-2"));
}

// The same delivery with the real agent, judged by what arrives at the model endpoint and not by
// what the pane shows.
TEST(RemoteRoadsClaude, MessagesReachClaudeInItsPaneAsOnePasteAndQueueWhileBusy) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    terminaltest::PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    const auto dir = tmux.dir.path();
    const auto project = dir / "project";
    std::filesystem::create_directories(project);
    testsupport::OfflineClaude agent(claude, dir, {.project = project});
    ASSERT_EQ(agent.startError, "");
    const auto logs = agent.logs;
    tmux.start(agent.script.string());
    auto pane = [&] { return tmux.output({"capture-pane", "-p", "-t", "main"}); };
    // Waits for the agent's input prompt. Text typed while it is still starting could get lost.
    ASSERT_TRUE(testsupport::eventually([&] { return pane().find("\u276F") != std::string::npos; })) << pane();
    // The process tmux started in the pane, which the session below has to name so that its
    // terminal can be found.
    const int pid = std::stoi(tmux.output({"list-panes", "-t", "main", "-F", "#{pane_pid}"}));

    auto terminals = tasksTmuxServices(tmux);
    TasksBot bot(false, [&](TasksBot& made) {
        return std::make_shared<LiveRemoteRoads>(CodexAppServerServices::make(made.queue), terminals, tasksTmuxChoice());
    });
    // Two views of one session that differ only in status. The test swaps them by hand to play a
    // turn that begins and ends.
    auto idle = tasksTerminalSession("c-tmux", pid, CodingSessionStatus::idle, project);
    auto busy = idle;
    busy.status = CodingSessionStatus::running;
    const std::string letter = bot.code(idle);

    // Two lines and the note of a file, as one paste.
    const auto file = dir / "a b.png";
    bot.model->attachments = {file.string()};
    bot.monitor->list = {idle};
    bot.handlers().send("第一行\n第二行", idle, *bot.monitor);
    bot.settle();
    const auto said = bot.said();
    ASSERT_EQ(said.size(), 1u);
    // The place between start and end depends on the pane, so only the two fixed pieces are
    // compared: the target's letter and the count of files.
    EXPECT_TRUE(said[0].starts_with("✓ → " + letter + " · typed into ")) << said[0];
    EXPECT_TRUE(said[0].ends_with(" · +1 files")) << said[0];
    // Both lines and the note have to stand in one logged string. Had the line break been typed as
    // a return, the first line would have gone out as a message of its own.
    EXPECT_TRUE(testsupport::eventually([&] {
        return tasksLogged(logs, "第一行\n第二行\n\n（附件，已存在这台电脑上：\"" + file.string() + "\"）");
    })) << pane();

    // While it is busy the words wait; the scan sends them once it is settled.
    bot.monitor->list = {busy};
    // While the session is running the words are neither typed nor lost; the reply tells how many
    // are waiting.
    bot.handlers().send("排队的一句", busy, *bot.monitor);
    bot.settle();
    EXPECT_EQ(bot.said(), std::vector<std::string>{"⏳ " + letter + " 正忙 · 已排队 1 条，空闲后自动发出"});
    bot.monitor->list = {idle};
    // No new message is sent here: the scan alone notices that the session is idle and delivers
    // what was queued.
    bot.model->scan();
    bot.settle();
    EXPECT_TRUE(testsupport::eventually([&] { return tasksLogged(logs, "排队的一句"); })) << pane();
}

TEST(RemoteRoadsCodex, AnAppStartIsEnteredThenInterjectedAndInterruptedOnTheStandIn) {
    testsupport::TempDir root;
    const auto home = root / "codex-home", project = root / "project";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(project);
    testsupport::ScopedEnv veviva("VEVIVA_HOME", (root / "config").string());
    const std::string thread = "01a26f2d-95ff-77c0-8048-5d105d980a24";
    const std::string upper = "01A26F2D-95FF-77C0-8048-5D105D980A24", turn = "01A26F2D-9766-7BF3-9136-BAF921042B32";
    // One scripted answer for each method. The turn is reported as in progress, which leaves it
    // open for the steering further down.
    appservertest::writePlan(home, {{"methods",
                                     {{"thread/start", {{{"result", {{"thread", {{"id", upper}}}}}}}},
                                      {"turn/start", {{{"result", {{"turn", {{"id", turn}, {"status", "inProgress"}}}}}}}},
                                      {"turn/steer", {{{"result", {{"turnId", turn}}}}}}}}});
    // Declared outside the callback, which fills it while the bot is built, so the test can reach
    // the same live sessions as the roads.
    CodexAppServerServices services;
    TasksBot bot(false, [&](TasksBot& made) {
        services = CodexAppServerServices::make(made.queue);
        return std::make_shared<LiveRemoteRoads>(services, nullptr, made.defaults, appservertest::fakeCodex());
    });
    bot.monitor->codex = home;
    bot.defaults->set("newTaskProjects", std::vector<std::string>{project.string()});
    bot.defaults->set("newTaskTarget", "codexApp");
    // No agent is named, so the stored target `codexApp` decides that this becomes an app thread.
    bot.handlers().draftNew(std::string("project"), "Write the tests", std::nullopt, false, *bot.monitor);
    bot.settle();
    const auto sent = bot.events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].starts_with("owner started [project/new] codex\n\n✓ started codex in project\n\n**▶ 已进入**"))
        << sent[0];
    EXPECT_EQ(bot.model->focus, thread);

    auto session = tasksSession(CodingProvider::codex, thread, CodingSessionStatus::running);
    bot.monitor->list = {session};
    const std::string letter = bot.code(session);
    // The session is running and its thread is held by these services, so the words join the
    // current turn instead of waiting in a queue or starting a new one.
    bot.handlers().send("also cover the errors", session, *bot.monitor);
    bot.settle();
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✓ → " + letter + " · steered into the running turn"});
    // The connection opened by the start is still held after it; the later requests are looked for
    // in what that very connection received.
    auto held = services.liveSessions->ownedConnection(thread);
    ASSERT_TRUE(held);
    auto steers = appservertest::withMethod(appservertest::received(*held->connection)["lines"], "turn/steer");
    ASSERT_EQ(steers.size(), 1u);
    EXPECT_EQ(steers[0]["params"]["input"][0]["text"], "also cover the errors");

    bot.handlers().stop(session, *bot.monitor);
    bot.settle();
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✓ 已中断 " + letter + " 这一轮 · 直接发消息可以接着说"});
    // Stopping an app thread is one request to the server, not an Esc in a terminal; there are no
    // terminal services in this test at all.
    EXPECT_EQ(appservertest::withMethod(appservertest::received(*held->connection)["lines"], "turn/interrupt").size(), 1u);
    // Stopping and then waiting makes sure the process has ended before the folders it works in go
    // away at the end of the test.
    held->connection->stop();
    held->connection->waitUntilEnded();
}

// The counterpart of steering, with the pinned CLI: when the earlier turn is over, the same kind
// of message has to open a new one.
TEST(RemoteRoadsCodex, ASettledThreadGetsANewTurnFromThePhone) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    testsupport::OfflineCodexHome offline({});
    ASSERT_TRUE(offline.ready);
    const auto project = offline.root / "project";
    std::filesystem::create_directories(project);
    // The environment is in place before the services are made and the first process is started,
    // so that they inherit the offline settings.
    testsupport::ScopedOfflineEnvironment scoped(offline.environment());
    testsupport::ScopedEnv veviva("VEVIVA_HOME", (offline.root / "config").string());

    auto pool = std::make_shared<ThreadPoolExecutor>(2, "tasks test");
    CodexAppServerServices services;
    TasksBot bot(false, [&](TasksBot& made) {
        services = CodexAppServerServices::make(made.queue, pool);
        return std::make_shared<LiveRemoteRoads>(services, nullptr, made.defaults, codex);
    });
    bot.monitor->codex = offline.codexHome;
    // Starts the thread outside the bot but with the bot's services, so the roads find it among
    // the live sessions as if the phone had begun it.
    CodexAppThreadStarter starter(offline.codexHome, codex, 60, ConfigStore(offline.root / "config"), services);
    const std::string thread = starter.start("Write the greeting file", project, false).threadID;
    // Each try drains the bot's queue first. The services were built on that queue, so news of the
    // finished turn can be handled before the starter is asked whether one is still active.
    ASSERT_TRUE(testsupport::eventually([&] {
        bot.queue->drain();
        return !starter.activeTurnID(thread);
    }));

    auto session = tasksSession(CodingProvider::codex, thread, CodingSessionStatus::completed);
    bot.monitor->list = {session};
    bot.handlers().send("Now list the project files.", session, *bot.monitor);
    bot.settle();
    // "new turn" and not "steered": the session is completed and its thread has no active turn
    // left.
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✓ → " + bot.code(session) + " · new turn"});
    // The reply alone only shows what the bot believes; the endpoint's log proves that the words
    // reached the model.
    EXPECT_TRUE(testsupport::eventually([&] { return tasksLogged(offline.logs, "Now list the project files."); }));

    // Ends each connection that is still held, whichever thread it belongs to, and waits for it,
    // so no agent process outlives the test.
    for (const auto& held : services.liveSessions->heldThreadIDs())
        if (auto owned = services.liveSessions->ownedConnection(held)) {
            owned->connection->stop();
            owned->connection->waitUntilEnded();
        }
}
