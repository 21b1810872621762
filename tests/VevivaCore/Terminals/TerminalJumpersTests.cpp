/*
 * Runs whole jumps from a session to its terminal against simulated processes, applications and
 * scripts, with small shell scripts in place of the real tools. A jump first verifies the agent's
 * process, then uses the hook's environment to pick a kind of terminal, and then runs a script or
 * tool or just brings the application forward. The result is either matched with a name or
 * unavailable with a message for the user. The outline is a separate effect: it is drawn only when
 * the exact tab, pane or window was reached, so many tests check the result and the highlights
 * apart.
 */
#include "VevivaCore/Terminals/TerminalJumpers.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using namespace terminaltest;
using Result = ClaudeTerminalJump::Result;

namespace {

const std::string iTerm(TerminalJumpPlan::iTermBundleID);
const std::string terminal(TerminalJumpPlan::terminalBundleID);

DesktopApplication app(int pid, std::string id, std::string name) {
    return DesktopApplication{.pid = pid,
                              .bundleIdentifier = std::move(id),
                              .localizedName = std::move(name),
                              .bundlePath = "/Applications/" + name + ".app"};
}

// Carries the agent's own process ID, which a hook needs for its environment to be used; the test
// of a foreign hook builds its own with another ID.
HookTerminal hook(std::map<std::string, std::string> environment) {
    return HookTerminal{.agentPID = agentPID, .environment = std::move(environment)};
}

// A fake tool that records its arguments (one per line) and answers `output`.
std::filesystem::path recordingTool(const std::filesystem::path& path, const std::filesystem::path& log,
                                    const std::string& output, int status = 0) {
    // The "-" in the expansion gives "unset" only when the variable is absent, so a variable set
    // to nothing would be logged differently. The log is appended to, so several runs add up until
    // the test removes the file.
    return writeScript(path, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log.string() +
                                 "'\nprintf '%s\\n' \"socket=${WEZTERM_UNIX_SOCKET-unset}\" >> '" + log.string() +
                                 "'\nprintf '%s' '" + output + "'\nexit " + std::to_string(status));
}

// A missing log means that the tool never ran, and that is read as empty text.
std::string readOrEmpty(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return "";
    return testsupport::readText(file);
}

}  // namespace

TEST(TerminalJumpers, AnUnverifiedAgentIsNeverLookedFor) {
    Surroundings world;
    auto claude = cliSession();
    // No process ID is stored, so there is nothing to verify.
    claude.terminalProcessID.reset();
    EXPECT_EQ(TerminalJumpers::jump(claude, std::nullopt, {iTerm}, world.services()),
              Result::unavailable("无法核对 Claude 进程与原终端，未切换窗口。原会话退出后仍可复制恢复命令。"));
    // Here the process ID is present but the stored start time is ten minutes off. Process IDs are
    // reused, so an equal number with another start time may be a different program.
    auto codex = cliSession(CodingProvider::codex);
    *codex.terminalProcessStartedAt += std::chrono::seconds(600);
    // The advice depends on the provider: the Claude message adds that the resume command can
    // still be copied after the session has exited, while the Codex one only sends the user back
    // to the terminal.
    EXPECT_EQ(TerminalJumpers::jump(codex, std::nullopt, {iTerm}, world.services()),
              Result::unavailable("无法核对 Codex 进程与原终端，未切换窗口。请回到原终端。"));
    // iTerm was offered in both calls, yet a failed verification ends the jump before any script
    // is run.
    EXPECT_TRUE(world.scripts->scripts().empty());
}

TEST(TerminalJumpers, AHookOfAnotherProcessIsIgnoredAndTheHostComesForward) {
    Surroundings world;
    world.applications->setRunning({app(100, "org.example.term", "FakeTerm")});
    // One off from the agent's ID. If this environment were used, the jump would look for iTerm;
    // instead the agent's ancestor 100 is raised as its host.
    HookTerminal other{.agentPID = agentPID + 1, .environment = {{"TERM_PROGRAM", "iTerm.app"}}};
    auto result = TerminalJumpers::jump(cliSession(), other, {}, world.services());
    EXPECT_EQ(result, Result::matched("FakeTerm"));
    EXPECT_EQ(world.applications->activations(), std::vector<int>{100});
    // Only the application is known here, not the tab, so there is nothing exact to outline.
    EXPECT_TRUE(world.highlights.empty());
}

TEST(TerminalJumpers, ATerminalTabComesForwardWithItsOutline) {
    Surroundings world;
    world.applications->setRunning({app(300, terminal, "Terminal"), app(301, iTerm, "iTerm2")});
    // Only a script addressed to Terminal gets "matched" and iTerm's gets empty text, so the
    // result shows which application was found to hold the tab.
    world.scripts->setHandler([](const std::string& source) -> std::optional<ScriptOutcome> {
        return ScriptOutcome{.text = source.starts_with("tell application \"Terminal\"") ? "matched" : ""};
    });
    auto result =
        TerminalJumpers::jump(cliSession(), hook({{"TERM_PROGRAM", "Apple_Terminal"}}), {iTerm, terminal}, world.services());
    // The fixed Chinese name of Terminal is reported, not the "Terminal" given above as the
    // localized name.
    EXPECT_EQ(result, Result::matched("终端"));
    EXPECT_EQ(world.applications->activations(), std::vector<int>{300});
    // The outline is tied to the application's process and to a key made of provider and session
    // ID.
    EXPECT_EQ(world.highlights, (std::vector<std::pair<int, std::string>>{{300, "claude:s-1"}}));
    // Looks at the second recorded script. The order in it matters: the application is activated
    // first, then the tab is selected, then its window is moved to the front.
    EXPECT_NE(world.scripts->scripts()[1].find("activate\nset selected tab of aWindow to aTab\nset index of aWindow to 1"),
              std::string::npos);
}

// An iTerm target asks for the exact tty. FakeTerm runs as the agent's ancestor 100, but it is not
// raised as a substitute, because that could show the user the wrong window.
TEST(TerminalJumpers, AnITermTargetWithoutTerminalsRunningRunsNoScript) {
    Surroundings world;
    world.applications->setRunning({app(100, "org.example.term", "FakeTerm")});
    auto result = TerminalJumpers::jump(cliSession(CodingProvider::codex), hook({{"TERM_PROGRAM", "iTerm.app"}}), {},
                                        world.services());
    EXPECT_EQ(result, Result::unavailable("未找到与此 Codex 进程 TTY 完全一致的终端窗口；未切换到其他窗口。"));
    EXPECT_TRUE(world.scripts->scripts().empty());
    EXPECT_TRUE(world.applications->activations().empty());
}

TEST(TerminalJumpers, AnAppTargetNeedsItsOwner) {
    Surroundings world;
    auto result =
        TerminalJumpers::jump(cliSession(), hook({{"__CFBundleIdentifier", "org.example.gone"}}), {}, world.services());
    EXPECT_EQ(result, Result::unavailable("未找到运行这个 Claude 进程的终端窗口，未切换窗口。请回到原终端。"));

    // Process 555 is not among the agent's ancestors (200 and 100), so the application is found by
    // the bundle identifier alone. That is enough to raise it, but not to outline a window.
    world.applications->setRunning({app(555, "org.example.gone", "Gone")});
    EXPECT_EQ(
        TerminalJumpers::jump(cliSession(), hook({{"__CFBundleIdentifier", "org.example.gone"}}), {}, world.services()),
        Result::matched("Gone"));
    EXPECT_TRUE(world.highlights.empty());
}

TEST(TerminalJumpers, KittyFocusesOnlyThroughItsOwnSocket) {
    Surroundings world;
    auto log = world.dir / "kitty.log";
    // The tool is installed but must stay unused until the hook names a usable address; the empty
    // log below proves that.
    recordingTool(world.dir / "bin/kitty", log, "");
    world.applications->setRunning({app(100, "kitty", "kitty")});

    // Without an address no tool runs; kitty still comes forward, without an outline.
    EXPECT_EQ(TerminalJumpers::jump(cliSession(), hook({{"KITTY_WINDOW_ID", "3"}}), {}, world.services()),
              Result::matched("kitty"));
    EXPECT_EQ(readOrEmpty(log), "");
    // A desktop that raised nothing: the jump says so instead of claiming kitty came forward.
    world.applications->setActivates(false);
    EXPECT_EQ(TerminalJumpers::jump(cliSession(), hook({{"KITTY_WINDOW_ID", "3"}}), {}, world.services()),
              Result::unavailable("这个桌面不允许本程序把终端窗口调到前面，未切换窗口。请回到原终端。"));
    // The same world is used on, so the refusal must be lifted or the later jumps would fail as
    // well.
    world.applications->setActivates(true);
    // An address that is no socket of ours is not used.
    testsupport::writeText(world.dir / "plain", "");
    TerminalJumpers::jump(cliSession(),
                          hook({{"KITTY_WINDOW_ID", "3"}, {"KITTY_LISTEN_ON", "unix:" + (world.dir / "plain").string()}}),
                          {}, world.services());
    // The "@" marks an abstract socket, which has no file that could be checked, so this address
    // is refused like the plain file.
    TerminalJumpers::jump(cliSession(), hook({{"KITTY_WINDOW_ID", "3"}, {"KITTY_LISTEN_ON", "unix:@kitty"}}), {},
                          world.services());
    EXPECT_EQ(readOrEmpty(log), "");
    EXPECT_TRUE(world.highlights.empty());

    // "kitten" is missing here, so "kitty" runs the focus command.
    SocketListener socket(world.dir / "k.sock");
    std::string address = "unix:" + (world.dir / "k.sock").string();
    EXPECT_EQ(TerminalJumpers::jump(cliSession(), hook({{"KITTY_WINDOW_ID", "3"}, {"KITTY_LISTEN_ON", address}}), {},
                                    world.services()),
              Result::matched("kitty"));
    // The window is chosen by the ID from the hook. This test leaves WEZTERM_UNIX_SOCKET alone, so
    // the last line has to expect whatever value the test process itself was started with.
    EXPECT_EQ(readOrEmpty(log), "@\n--to\n" + address + "\nfocus-window\n--match\nid:3\nsocket=" +
                                    (std::getenv("WEZTERM_UNIX_SOCKET") ? std::getenv("WEZTERM_UNIX_SOCKET") : "unset") +
                                    "\n");
    // Exactly one entry after five jumps: only the last one reached the window itself.
    EXPECT_EQ(world.highlights, (std::vector<std::pair<int, std::string>>{{100, "claude:s-1"}}));
}

TEST(TerminalJumpers, WezTermGetsTheSessionsSocketOrNone) {
    Surroundings world;
    // Set in the test's own process, so a tool that simply inherited the environment would log
    // this path.
    testsupport::ScopedEnv inherited("WEZTERM_UNIX_SOCKET", "/inherited.sock");
    auto log = world.dir / "wezterm.log";
    recordingTool(world.dir / "bin/wezterm", log, "");
    world.applications->setRunning({app(100, "org.wezfurlong.wezterm", "WezTerm")});

    EXPECT_EQ(TerminalJumpers::jump(cliSession(), hook({{"WEZTERM_PANE", "7"}}), {}, world.services()),
              Result::matched("WezTerm"));
    // The hook names no socket, so the inherited variable is removed for the tool. Passing it on
    // could send the command to another WezTerm than the session's.
    EXPECT_EQ(readOrEmpty(log), "cli\n--no-auto-start\nactivate-pane\n--pane-id\n7\nsocket=unset\n");
    EXPECT_EQ(world.highlights.size(), 1u);

    // The path in the hook is used only if it is a real socket, hence the listener.
    SocketListener socket(world.dir / "w.sock");
    std::filesystem::remove(log);
    TerminalJumpers::jump(cliSession(),
                          hook({{"WEZTERM_PANE", "7"}, {"WEZTERM_UNIX_SOCKET", (world.dir / "w.sock").string()}}), {},
                          world.services());
    EXPECT_NE(readOrEmpty(log).find("socket=" + (world.dir / "w.sock").string()), std::string::npos);

    // A failing tool: WezTerm still comes forward, without the outline.
    recordingTool(world.dir / "bin/wezterm", log, "", 1);
    // Drops the outlines of the jumps that worked, which would otherwise make the last check fail.
    world.highlights.clear();
    EXPECT_EQ(TerminalJumpers::jump(cliSession(), hook({{"WEZTERM_PANE", "7"}}), {}, world.services()),
              Result::matched("WezTerm"));
    EXPECT_TRUE(world.highlights.empty());
}

// The script looks for the tty first and returns at once when it is found. The folder is the
// second way, accepted only with exactly one hit, as two terminals in the same folder could not be
// told apart. Quotes and backslashes in the folder are escaped, so they cannot end the AppleScript
// string early.
TEST(TerminalJumpers, GhosttyScriptEscapesTheFolder) {
    EXPECT_EQ(TerminalJumpers::ghosttyScript("/dev/pts/5", "/work/a \"b\" \\c"),
              "tell application id \"com.mitchellh.ghostty\"\n    try\n        repeat with aTerminal in terminals\n"
              "            if (tty of aTerminal as text) is \"/dev/pts/5\" then\n                focus aTerminal\n"
              "                return \"matched\"\n            end if\n        end repeat\n    end try\n    set hits "
              "to every terminal whose working directory is \"/work/a \\\"b\\\" \\\\c\"\n    if (count of hits) is 1 "
              "then\n        focus item 1 of hits\n        return \"matched\"\n    end if\nend tell\nreturn \"\"");
    // A folder with a line break, or one that is not absolute, is not written into the script; the
    // quotes stay with nothing between them, while the search by tty is unaffected.
    EXPECT_NE(TerminalJumpers::ghosttyScript("/dev/pts/5", "/work/a\nb").find("working directory is \"\"\n"),
              std::string::npos);
    EXPECT_NE(TerminalJumpers::ghosttyScript("/dev/pts/5", "relative").find("working directory is \"\"\n"),
              std::string::npos);
}

TEST(TerminalJumpers, GhosttyOutlinesOnlyAMatchedTerminal) {
    Surroundings world;
    world.applications->setRunning({app(100, "com.mitchellh.ghostty", "Ghostty")});
    // Empty text means that the script ran but found no terminal: Ghostty still comes forward and
    // counts as matched, only without the outline.
    world.scripts->setHandler([](const std::string&) { return std::optional<ScriptOutcome>(ScriptOutcome{.text = ""}); });
    EXPECT_EQ(TerminalJumpers::jump(cliSession(), hook({{"TERM_PROGRAM", "ghostty"}}), {}, world.services()),
              Result::matched("Ghostty"));
    EXPECT_TRUE(world.highlights.empty());
    world.scripts->setHandler(
        [](const std::string&) { return std::optional<ScriptOutcome>(ScriptOutcome{.text = "matched"}); });
    TerminalJumpers::jump(cliSession(), hook({{"TERM_PROGRAM", "ghostty"}}), {}, world.services());
    EXPECT_EQ(world.highlights.size(), 1u);
}

TEST(TerminalJumpers, AnEditorTargetOpensTheSessionsFolder) {
    Surroundings world;
    // Without a bundle identifier it is unknown which editor to open, so the jump falls back to
    // the message about the tty.
    EXPECT_EQ(TerminalJumpers::jump(cliSession(), hook({{"TERM_PROGRAM", "vscode"}}), {}, world.services()),
              Result::unavailable("未找到与此 Claude 进程 TTY 完全一致的终端窗口；未切换到其他窗口。"));

    // An editor installed the Linux way: product description under resources/app, tool in bin/.
    auto bundle = world.dir / "editors/code";
    std::filesystem::create_directories(bundle / "resources/app");
    testsupport::writeText(
        bundle / "resources/app/product.json",
        R"({"nameLong":"Visual Studio Code","urlProtocol":"vscode","applicationName":"code","dataFolderName":".vscode"})");
    auto log = world.dir / "code.log";
    // The arguments go to a ".part" file that is then renamed, so the log appears only when it is
    // complete and the wait below can go by its existence alone. That wait lasts at most 3000
    // times 10 ms, about 30 seconds.
    writeScript(bundle / "bin/code", "printf '%s\\n' \"$@\" > '" + log.string() + ".part'; mv '" + log.string() +
                                         ".part' '" + log.string() + "'");
    world.applications->install("com.microsoft.VSCode", bundle);
    EXPECT_EQ(TerminalJumpers::jump(cliSession(),
                                    hook({{"TERM_PROGRAM", "vscode"}, {"__CFBundleIdentifier", "com.microsoft.VSCode"}}), {},
                                    world.services()),
              Result::matched("code"));
    // The editor's tool runs on its own; wait for what it recorded.
    for (int i = 0; i < 3000 && !std::filesystem::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One line means one argument, the session's folder. Had the tool never run, this would
    // compare with empty text and fail.
    EXPECT_EQ(readOrEmpty(log), "/work/app\n");
}

TEST(TerminalJumpers, ATmuxTargetWithoutTmux) {
    Surroundings world;  // no tmux among the locations
    // The hook says tmux, so a missing tmux command is reported as such and no other window is
    // raised in its place.
    EXPECT_EQ(TerminalJumpers::jump(cliSession(CodingProvider::codex), hook({{"TMUX", "/tmp/tmux-0/default,1,0"}}), {},
                                    world.services()),
              Result::unavailable("这个 Codex 任务运行在 tmux 中，但未找到 tmux 命令，未切换窗口。"));
}
