// A real kitty under a private X server with software GL, driven through `kitty @` on a
// socket of ours.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/TerminalJumpers.h"

#include "tests/VevivaCore/Terminals/TmuxFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace veviva;
using namespace terminaltest;
using Result = ClaudeTerminalJump::Result;

namespace {

// Xvfb on a display it picks itself, and one kitty window running the agent; both stopped
// with the fixture.
class PrivateKitty {
public:
    // Runs the start-up in order and returns at the first step that fails, leaving later members
    // at their defaults. The defaults tell the caller how far it got: an empty kitty path means a
    // program is missing, an empty display that Xvfb gave no number, and a false ready that the
    // agent never started.
    PrivateKitty() {
        auto xvfb = TerminalTools::findProgram("Xvfb");
        auto found = TerminalTools::findProgram("kitty");
        if (!xvfb || !found) return;
        kitty = *found;
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        // With -displayfd 1 Xvfb writes the display number it chose to its standard output, which
        // is the write end of this pipe, so parallel runs need no agreed number.
        xvfbPID =
            ChildProcess::spawn({.executable = *xvfb,
                                 .arguments = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                                 .standardOutput = pipe[1],
                                 .nullInput = true,
                                 .newProcessGroup = true});
        ::close(pipe[1]);
        // The parent's copy of the write end has to be closed before this call. While it stayed
        // open, an Xvfb that died would never produce end of file and the wait would run to its
        // full limit.
        display = readDisplay(pipe[0]);
        ::close(pipe[0]);
        if (display.empty()) return;
        folder = dir / "agent";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(dir / "home");
        auto agent = writeAgentScript(dir / "agent.sh");
        auto environment = ChildProcess::currentEnvironment();
        // The child inherits the test's environment except for what is replaced here: it draws on
        // the private display in software, and keeps home and configuration inside the temporary
        // folder.
        environment["DISPLAY"] = ":" + display;
        environment["LIBGL_ALWAYS_SOFTWARE"] = "1";
        environment["HOME"] = (dir / "home").string();
        environment["XDG_CONFIG_HOME"] = (dir / "home/.config").string();
        // With this variable left in place kitty could open its window in the desktop session of
        // whoever runs the tests instead of under Xvfb.
        environment.erase("WAYLAND_DISPLAY");
        socket = dir / "kitty.sock";
        // The default configuration refuses remote control, so it is switched on here and given a
        // socket path. The last two arguments are the command kitty runs in its window: the agent
        // script and the folder it reports into.
        kittyPID =
            ChildProcess::spawn({.executable = kitty,
                                 .arguments = {"kitty", "--config", "NONE", "-o", "allow_remote_control=yes", "--listen-on",
                                               "unix:" + socket.string(), agent.string(), folder.string()},
                                 .environment = environment,
                                 .nullInput = true,
                                 .newProcessGroup = true});
        // The pid file is read only after the ready marker exists, so the script has to write the
        // pid first; std::stoi would throw on an empty text.
        ready = eventually([&] { return std::filesystem::exists(folder / "agent.ready"); }, 60);
        if (ready) agentPID = std::stoi(fileText(folder / "agent.pid"));
    }
    ~PrivateKitty() {
        // The kitty group is stopped before the X server it draws on. A pid still at -1 means that
        // process was never spawned and is skipped. The temporary folder is a member, so it
        // outlives this body and goes after both processes.
        if (kittyPID > 0) ChildProcess::stopGroup(kittyPID, 2);
        if (xvfbPID > 0) ChildProcess::stopGroup(xvfbPID, 2);
    }

    // The constructor sets the path only after finding both programs, so this is also false when
    // just Xvfb is missing.
    bool available() const { return !kitty.empty(); }

    testsupport::TempDir dir;
    std::filesystem::path kitty, socket, folder;
    std::string display;
    int xvfbPID = -1, kittyPID = -1, agentPID = -1;
    bool ready = false;

private:
    // Xvfb writes the display number it took, then a line feed, to the descriptor it was given.
    static std::string readDisplay(int fd) {
        // The number may arrive in pieces, for example "9" and then "9\n", so the text is
        // collected until a line feed shows up.
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && text.find('\n') == std::string::npos) {
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            // A timeout or an interrupted poll just goes round again; the short wait lets the
            // deadline be checked about ten times a second.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[32];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of file or a read error ends the wait early, since no more text can come.
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        auto end = text.find('\n');
        // "99\n" gives "99". Digits without the line feed count as no answer, because the number
        // could be cut short.
        return end == std::string::npos ? "" : text.substr(0, end);
    }
};

// Mixes real and simulated services: processes and foreground groups come from the running Linux
// system, because kitty and the agent are real, while the list of applications is simulated so
// that activations can be read back.
struct Desk {
    std::shared_ptr<SimulatedDesktopApplications> applications = std::make_shared<SimulatedDesktopApplications>();
    std::shared_ptr<LinuxProcessTable> processes = std::make_shared<LinuxProcessTable>();
    std::vector<int> highlighted;

    // The highlight callback captures this object, so the Desk has to outlive the services it
    // hands out.
    TerminalServices services() {
        TerminalServices s{.scripts = std::make_shared<UnavailableScriptRunner>(),
                           .applications = applications,
                           .processes = processes,
                           .foreground = std::make_shared<LinuxTerminalForeground>()};
        // An empty list keeps tmux servers on the test machine out of the search.
        s.tmuxLocations = {};
        s.pause = [](double) {};
        // A loaded machine may take longer than the 2 s the application allows each tool.
        s.toolLimit = 60;
        s.highlight = [this](const DesktopApplication& application, const std::string&) {
            highlighted.push_back(application.pid);
        };
        return s;
    }

    // Pairs the pid with the start time from the process table, which tells this process from a
    // later one that reuses the number. If the process is already gone, the start time falls back
    // to a default Date.
    CodingSession session(int pid) const {
        auto info = processes->info(pid);
        return CodingSession{.sessionID = "k-1",
                             .provider = CodingProvider::codex,
                             .terminalProcessID = pid,
                             .terminalProcessStartedAt = info ? info->startedAt : Date{},
                             .cwd = "/",
                             .source = "cli"};
    }
};

}  // namespace

// This has to be a macro: FAIL, GTEST_SKIP and the ASSERT forms return from the function they
// stand in, so inside a helper they would not end the test. The checks follow the order of the
// fixture's start-up, so the message names the first step that failed.
#define REQUIRE_KITTY(fixture)                                                                    \
    if (!(fixture).available()) {                                                                 \
        if (::testsupport::inCI()) FAIL() << "kitty or Xvfb is not installed, and CI needs them"; \
        GTEST_SKIP() << "kitty or Xvfb is not installed";                                         \
    }                                                                                             \
    ASSERT_FALSE((fixture).display.empty()) << "Xvfb did not start";                              \
    ASSERT_TRUE((fixture).ready) << "kitty never ran the agent"

TEST(KittyTerminal, JumpFocusesTheWindowAndTypingDeliversOnePaste) {
    PrivateKitty kitty;
    REQUIRE_KITTY(kitty);
    Desk desk;
    // The simulated desktop lists the real kitty pid, so the activation and the outline below can
    // be compared with the process that was spawned.
    desk.applications->setRunning({DesktopApplication{.pid = kitty.kittyPID,
                                                      .bundleIdentifier = "kitty",
                                                      .localizedName = "kitty",
                                                      .bundlePath = kitty.kitty.parent_path()}});
    auto session = desk.session(kitty.agentPID);

    // The agent's own environment names its window and kitty's socket.
    EXPECT_EQ(TerminalJumpers::jump(session, std::nullopt, {}, desk.services()), Result::matched("kitty"));
    EXPECT_EQ(desk.applications->activations(), std::vector<int>{kitty.kittyPID});
    EXPECT_EQ(desk.highlighted, std::vector<int>{kitty.kittyPID});

    EXPECT_EQ(ClaudeTerminalJump::type("first\nsecond 中文 \\x1b", session, {}, desk.services()), Result::matched("kitty"));
    // The text arrives as one bracketed paste, between ESC[200~ and ESC[201~, with the line feed
    // turned into a carriage return; the final carriage return submits it. The backslash sequence
    // in the message must arrive as its four typed characters and not as an escape byte.
    const std::string expected = "\x1b[200~first\rsecond 中文 \\x1b\x1b[201~\r";
    // The bytes travel through kitty and the agent's terminal after type has returned, so the file
    // is polled instead of read once.
    EXPECT_TRUE(eventually([&] { return fileText(kitty.folder / "agent.input") == expected; }))
        << "got: " << fileText(kitty.folder / "agent.input");

    // An interrupt adds a single escape byte behind the earlier paste, with no paste markers and
    // no carriage return.
    EXPECT_EQ(ClaudeTerminalJump::interrupt(session, {}, desk.services()), Result::matched("kitty"));
    EXPECT_TRUE(eventually([&] { return fileText(kitty.folder / "agent.input") == expected + "\x1b"; }));
}

// Gives the calls a reported terminal address that must be refused, first for its socket and then
// for its window. The desk lists no running applications here.
TEST(KittyTerminal, OnlyKittysOwnSocketAndAnExistingWindowAreUsed) {
    PrivateKitty kitty;
    REQUIRE_KITTY(kitty);
    Desk desk;
    auto session = desk.session(kitty.agentPID);
    const auto missing = Result::unavailable("未找到这个 Claude 进程所在的终端窗格或标签页，未发送消息。");
    // The @ marks a Linux abstract socket name, which has no file behind it. The window number is
    // a plausible one, so the refusal comes from the socket address.
    HookTerminal abstract{.agentPID = kitty.agentPID,
                          .environment = {{"KITTY_WINDOW_ID", "1"}, {"KITTY_LISTEN_ON", "unix:@kitty"}}};
    EXPECT_EQ(ClaudeTerminalJump::type("x", session, {}, desk.services(), abstract), missing);
    // Here the socket is the one kitty really listens on, but the window number belongs to no
    // window, so nothing may be typed into the window that does exist.
    HookTerminal noWindow{.agentPID = kitty.agentPID,
                          .environment = {{"KITTY_WINDOW_ID", "99"}, {"KITTY_LISTEN_ON", "unix:" + kitty.socket.string()}}};
    EXPECT_EQ(ClaudeTerminalJump::type("x", session, {}, desk.services(), noWindow), missing);
    // The agent's own record shows that neither refused call reached it, whatever result they
    // returned.
    EXPECT_EQ(fileText(kitty.folder / "agent.input"), "");
    // The jump does not use the address either: no window is focused and nothing is outlined.
    EXPECT_EQ(TerminalJumpers::jump(session, abstract, {}, desk.services()),
              Result::unavailable("未找到运行这个 Codex 进程的终端窗口，未切换窗口。请回到原终端。"));
    EXPECT_TRUE(desk.highlighted.empty());
}
