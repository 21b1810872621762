// Jumping to, typing into and starting tasks in a real tmux server of our own.
#include "Platform/Files/UserDefaults.h"
#include "Platform/Process/TerminalLauncher.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/TaskLaunch.h"
#include "VevivaCore/Terminals/TerminalCommand.h"
#include "VevivaCore/Terminals/TerminalJumpers.h"

#include "tests/VevivaCore/Terminals/TmuxFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace veviva;
using namespace terminaltest;
using Result = ClaudeTerminalJump::Result;

namespace {

// Process lookup and foreground checks use the real Linux ones, because the agent is a real
// process in a real tmux pane; only the desktop's applications are simulated. The pointers are
// shared, so a change a test makes to applications also reaches services made earlier.
struct Desk {
    std::shared_ptr<SimulatedDesktopApplications> applications = std::make_shared<SimulatedDesktopApplications>();
    std::shared_ptr<LinuxProcessTable> processes = std::make_shared<LinuxProcessTable>();

    TerminalServices services(const PrivateTmux& tmux) const {
        TerminalServices s{.scripts = std::make_shared<UnavailableScriptRunner>(),
                           .applications = applications,
                           .processes = processes,
                           .foreground = std::make_shared<LinuxTerminalForeground>()};
        s.tmuxLocations = {tmux.tmux};
        s.home = tmux.dir / "home";
        // Waits between keystrokes are skipped, so delivery must not depend on them here.
        s.pause = [](double) {};
        // A loaded machine may take longer than the 2 s the application allows each tool.
        s.toolLimit = 60;
        return s;
    }

    // The start time is read from the process table, so pid and start time together describe the
    // live process. If the process is gone, the expectation fails and the session carries an empty
    // date instead of dereferencing nothing.
    CodingSession session(int pid) const {
        auto info = processes->info(pid);
        EXPECT_TRUE(info.has_value());
        return CodingSession{.sessionID = "t-1",
                             .provider = CodingProvider::claude,
                             .terminalProcessID = pid,
                             .terminalProcessStartedAt = info ? info->startedAt : Date{},
                             .cwd = "/",
                             .source = "cli"};
    }
};

}  // namespace

TEST(TmuxTerminal, JumpSelectsTheAgentsPaneAndNeedsAClientToMatch) {
    PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    // The sleeping command holds window 0 and keeps the session alive; the agent then gets window
    // 1. The fixture loads no tmux configuration, so numbering starts at tmux's default of 0.
    tmux.start("sleep 600");
    Desk desk;
    int pid = tmux.startAgent(tmux.dir / "agent");
    // A new window becomes the current one, so the test goes back to window 0 first. Without that,
    // the "1" expected after the jump would hold even if the jump did nothing.
    ASSERT_EQ(tmux.run({"select-window", "-t", "main:0"}).exitCode, 0);
    ASSERT_EQ(tmux.output({"display", "-p", "-t", "main", "#{window_index}"}), "0\n");

    // No terminal is attached: the pane is selected all the same, and the user is told to attach.
    auto result = TerminalJumpers::jump(desk.session(pid), std::nullopt, {}, desk.services(tmux));
    EXPECT_EQ(result, Result::unavailable("已在 tmux 中选中这个 Claude 窗格，但没有终端连接着这个 tmux 会话。"
                                          "请在终端中运行 tmux attach。"));
    EXPECT_EQ(tmux.output({"display", "-p", "-t", "main", "#{window_index}"}), "1\n");

    // A client attached in a terminal of ours: the terminal that shows it comes forward.
    ASSERT_EQ(tmux.run({"select-window", "-t", "main:0"}).exitCode, 0);
    SimulatedTerminal terminal;
    // This client does not go through the fixture's run, so the script has to name the private
    // socket and home folder itself; otherwise it would look for the user's own server.
    auto attach = tmux.dir / "attach.sh";
    testsupport::writeText(attach, "#!/bin/sh\nexport HOME='" + (tmux.dir / "home").string() + "'\nexec '" +
                                       tmux.tmux.string() + "' -S '" + tmux.socket.string() + "' attach -t main\n");
    std::filesystem::permissions(attach, std::filesystem::perms::owner_all);
    ASSERT_EQ(terminal.openScript(attach), 0);
    // Attaching takes place in another process, and the next jump depends on it, so wait until the
    // server lists a client.
    ASSERT_TRUE(eventually([&] { return !tmux.output({"list-clients"}).empty(); }));
    // The test's own process is listed as the running terminal application, so the match must name
    // FakeTerm and the activation must carry this pid.
    desk.applications->setRunning({DesktopApplication{.pid = static_cast<int>(::getpid()),
                                                      .bundleIdentifier = "org.example.term",
                                                      .localizedName = "FakeTerm",
                                                      .bundlePath = "/opt/fake-term"}});
    result = TerminalJumpers::jump(desk.session(pid), std::nullopt, {}, desk.services(tmux));
    EXPECT_EQ(result, Result::matched("FakeTerm"));
    // The list holds exactly one entry, which also shows that the earlier jump on this desk, made
    // with no client attached, activated nothing.
    EXPECT_EQ(desk.applications->activations(), std::vector<int>{static_cast<int>(::getpid())});
    EXPECT_EQ(tmux.output({"display", "-p", "-t", "main", "#{window_index}"}), "1\n");

    // A session that does not let us raise the terminal's window: the pane is chosen all the
    // same, and the user is told the window did not come forward.
    ASSERT_EQ(tmux.run({"select-window", "-t", "main:0"}).exitCode, 0);
    desk.applications->setActivates(false);
    EXPECT_EQ(TerminalJumpers::jump(desk.session(pid), std::nullopt, {}, desk.services(tmux)),
              Result::unavailable("已在 tmux 中选中这个 Claude 窗格，但这个桌面不允许本程序把终端窗口调到前面。"
                                  "请自己切换到终端。"));
    // Window 0 was selected just before the jump, so reading 1 here proves that tmux switched
    // although raising the window was refused.
    EXPECT_EQ(tmux.output({"display", "-p", "-t", "main", "#{window_index}"}), "1\n");
    desk.applications->setActivates(true);

    // Without a host application for the client's terminal, the user is told so.
    desk.applications->setRunning({});
    EXPECT_EQ(TerminalJumpers::jump(desk.session(pid), std::nullopt, {}, desk.services(tmux)),
              Result::unavailable("已在 tmux 中选中这个 Claude 窗格，但未找到显示它的终端窗口。"));
    tmux.run({"detach-client", "-a"});
    tmux.run({"kill-server"});
    // The server has just been stopped by hand, so the fixture's destructor must not send
    // kill-server again. Stopping it also ends the attached client, which lets the wait below
    // finish.
    tmux.started = false;
    EXPECT_TRUE(terminal.waitForAll(20));
}

TEST(TmuxTerminal, TypingDeliversOnePasteThenReturnAndEscInterrupts) {
    PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    tmux.start("sleep 600");
    Desk desk;
    auto folder = tmux.dir / "agent";
    int pid = tmux.startAgent(folder);

    // The message holds a line break, double quotes and a final semicolon, the character tmux
    // would otherwise take as a command separator.
    auto result = ClaudeTerminalJump::type("first line\nsecond \"line\" ;", desk.session(pid), {}, desk.services(tmux));
    EXPECT_EQ(result, Result::matched("tmux"));
    // The agent asked for bracketed pastes, so the text arrives between ESC[200~ and ESC[201~,
    // with its line break as a carriage return. The last return lies outside the brackets and
    // therefore counts as a key press that submits the message.
    const std::string expected = "\x1b[200~first line\rsecond \"line\" ;\x1b[201~\r";
    EXPECT_TRUE(eventually([&] { return fileText(folder / "agent.input") == expected; }))
        << "got: " << fileText(folder / "agent.input");

    // The whole file is compared again, so the interrupt may add one Esc byte and nothing else,
    // neither brackets nor a return.
    EXPECT_EQ(ClaudeTerminalJump::interrupt(desk.session(pid), {}, desk.services(tmux)), Result::matched("tmux"));
    EXPECT_TRUE(eventually([&] { return fileText(folder / "agent.input") == expected + "\x1b"; }))
        << "got: " << fileText(folder / "agent.input");
}

TEST(TmuxTerminal, TypingIsRefusedWhileAShellIsInFront) {
    PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    // An interactive shell with job control; the agent runs in the background behind it.
    tmux.start("/bin/bash --norc --noprofile -i");
    auto folder = tmux.dir / "agent";
    std::filesystem::create_directories(folder);
    // startAgent would put the agent in front in a window of its own. Typing the command with a
    // final & into the shell leaves the shell in front and the agent behind it on the same
    // terminal.
    ASSERT_EQ(tmux.run({"send-keys", "-t", "main", tmux.agent.string() + " '" + folder.string() + "' &", "Enter"}).exitCode,
              0);
    // Wait for the pid file, not for agent.ready: the script writes its pid before it calls stty,
    // and a background job that changes terminal settings is stopped by job control, so the ready
    // mark may never come.
    ASSERT_TRUE(eventually([&] { return !fileText(folder / "agent.pid").empty(); }));
    Desk desk;
    int pid = std::stoi(fileText(folder / "agent.pid"));
    EXPECT_EQ(ClaudeTerminalJump::type("hello", desk.session(pid), {}, desk.services(tmux)),
              Result::unavailable("无法核对这个会话的进程与原终端，未发送消息。"));
    // fileText gives "" for an absent file as well, so this holds whether or not the agent got as
    // far as opening its input file.
    EXPECT_EQ(fileText(folder / "agent.input"), "");
}

TEST(TmuxTerminal, ASocketThatIsNotOursIsNotUsed) {
    PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    tmux.start("sleep 600");
    Desk desk;
    int pid = tmux.startAgent(tmux.dir / "agent");
    // The link leads to the live server that does hold the agent's pane, so following it would
    // succeed. The refusals below therefore come from the path being a link.
    std::filesystem::create_symlink(tmux.socket, tmux.dir / "link.sock");
    // TMUX holds the socket path, the server's pid and the session number, separated by commas;
    // the path is the part under test here.
    HookTerminal hook{.agentPID = pid, .environment = {{"TMUX", (tmux.dir / "link.sock").string() + ",1,0"}}};
    EXPECT_EQ(TerminalJumpers::jump(desk.session(pid), hook, {}, desk.services(tmux)),
              Result::unavailable("未在 tmux 中找到这个 Claude 进程所在的窗格，未切换窗口。"));
    EXPECT_EQ(ClaudeTerminalJump::type("x", desk.session(pid), {}, desk.services(tmux), hook),
              Result::unavailable("未找到这个 Claude 进程所在的终端窗格或标签页，未发送消息。"));
}

TEST(TmuxTerminal, ANewTaskStartsInANewWindowWithItsArgumentsIntact) {
    PrivateTmux tmux;
    REQUIRE_TMUX(tmux);
    tmux.start("sleep 600");
    Desk desk;
    auto services = desk.services(tmux);
    // Without this the new task has no link to the fixture: the services must be told which server
    // gets the window.
    services.newTaskTmuxSocket = tmux.socket;
    MemoryUserDefaults defaults;
    defaults.set(std::string(TerminalCommand::agentTerminalKey), "tmux");
    ASSERT_EQ(TerminalCommand::backend(defaults, services), TerminalCommand::Backend::tmux);

    // A stand-in agent that writes where it runs and every argument it got.
    auto record = tmux.dir / "record";
    // The space in the program's name breaks the command line if it is not quoted.
    auto fake = tmux.dir / "bin/fake agent";
    std::filesystem::create_directories(fake.parent_path());
    // The record is written under another name and then moved into place, so the wait below cannot
    // pick up a half-written file. The script puts the path in single quotes, so the path must not
    // contain an apostrophe.
    testsupport::writeText(fake, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '<%s>' \"$a\"; done; } > '" +
                                     record.string() + ".part'\nmv '" + record.string() + ".part' '" + record.string() +
                                     "'\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    // The apostrophe would end a single-quoted shell string early, so the folder name has to be
    // escaped, not just wrapped in quotes.
    auto project = tmux.dir / "it's a project";
    std::filesystem::create_directories(project);

    // Each special piece would show if a shell or tmux read it: the substitutions would create a
    // file, $HOME would expand, and the last semicolon could vanish. The prompt also has a line
    // break, which TerminalCommand::run refuses in raw form, so the built line has to carry it
    // encoded.
    const std::string prompt = "fix \"it\" $(touch pwned) `touch pwned` ; $HOME\nsecond line\twith a tab;";
    auto line = TaskLaunch::terminalCommand(TaskTarget::claudeITerm, prompt, project, std::nullopt,
                                            TaskLaunch::quote(fake.string()), false);
    ASSERT_TRUE(line.has_value());
    const std::vector<std::string> listWindows{"list-windows", "-t", "main", "-F", "#{window_id}"};
    auto windowsBefore = tmux.output(listWindows);
    EXPECT_EQ(TerminalCommand::run(*line, defaults, services), Result::matched("tmux"));
    ASSERT_TRUE(eventually([&] { return !fileText(record).empty(); }));
    // First the working folder, then exactly two arguments: a bare --, which ends the options, and
    // the whole prompt as one piece.
    EXPECT_EQ(fileText(record), project.string() + "\n<-->" + "<" + prompt + ">");
    // The task runs in the project folder, so an executed substitution would leave its file there.
    EXPECT_FALSE(std::filesystem::exists(project / "pwned"));
    EXPECT_NE(tmux.output(listWindows), windowsBefore);

    // A command with a line break never reaches the terminal.
    auto windows = tmux.output(listWindows);
    EXPECT_EQ(TerminalCommand::run("echo a\necho b", defaults, services),
              Result::unavailable("命令包含换行，未发送到终端。"));
    // The refusal has to come before tmux is called, so the set of window ids must not have
    // changed.
    EXPECT_EQ(tmux.output(listWindows), windows);
}
