// WezTerm through a scripted stand-in for `wezterm cli`, and the choice and outcomes of the
// terminal a new task starts in.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/TerminalCommand.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"
#include "tests/VevivaCore/Terminals/TmuxFixture.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace terminaltest;
using Result = ClaudeTerminalJump::Result;

namespace {

// Records every call as one line of <argument> items; answers `output` with `status`.
std::filesystem::path recordingCLI(const std::filesystem::path& path, const std::filesystem::path& log,
                                   const std::string& output = "", int status = 0) {
    // A call with the arguments cli and spawn and no socket variable logs "<cli><spawn>[]". The
    // brackets show which WezTerm socket the tool inherited. Both the log path and the output are
    // placed in single quotes, so neither may contain an apostrophe.
    return writeScript(path,
                       "{ for a in \"$@\"; do printf '<%s>' \"$a\"; done; printf '[%s]\\n' "
                       "\"${WEZTERM_UNIX_SOCKET-}\"; } >> '" +
                           log.string() + "'\nprintf '%s' '" + output + "'\nexit " + std::to_string(status));
}

// Only the pane id is given, as the hook would report it; no socket is named.
HookTerminal wezterm(std::string pane) {
    return HookTerminal{.agentPID = agentPID, .environment = {{"WEZTERM_PANE", std::move(pane)}}};
}

}  // namespace

TEST(WezTermTerminal, TypingSendsOnePasteThenReturnAndEscInterrupts) {
    Surroundings world;
    // The log records this variable, so it is unset here; otherwise a test run started inside
    // WezTerm would show a path where [] is expected.
    testsupport::ScopedEnv inherited("WEZTERM_UNIX_SOCKET", std::nullopt);
    auto log = world.dir / "wezterm.log";
    recordingCLI(world.dir / "bin/wezterm", log);
    // CRLF must arrive as one carriage return, not two, and the bell character is dropped, so the
    // pasted text is "first\rsecond".
    EXPECT_EQ(ClaudeTerminalJump::type("first\r\nsecond\x07", cliSession(), {}, world.services(), wezterm("7")),
              Result::matched("WezTerm"));
    // Checked before the interrupt, so the single pause of 0.3 belongs to typing alone.
    EXPECT_EQ(world.pauses, std::vector<double>{0.3});
    EXPECT_EQ(ClaudeTerminalJump::interrupt(cliSession(), {}, world.services(), wezterm("7")), Result::matched("WezTerm"));
    // The message goes out as a paste, while return and Esc carry --no-paste so that they arrive
    // as key presses. The -- before each text keeps a message that begins with a dash from being
    // read as an option.
    EXPECT_EQ(fileText(log),
              "<cli><--no-auto-start><send-text><--pane-id><7><--><first\rsecond>[]\n"
              "<cli><--no-auto-start><send-text><--no-paste><--pane-id><7><--><\r>[]\n"
              "<cli><--no-auto-start><send-text><--no-paste><--pane-id><7><--><\x1b>[]\n");
}

TEST(WezTermTerminal, AFailingCLIIsNoDelivery) {
    Surroundings world;
    recordingCLI(world.dir / "bin/wezterm", world.dir / "log", "", 1);
    EXPECT_EQ(ClaudeTerminalJump::type("x", cliSession(), {}, world.services(), wezterm("7")),
              Result::unavailable("未找到这个 Claude 进程所在的终端窗格或标签页，未发送消息。"));
    // With the program gone the call cannot even start, and the user must get the same answer as
    // for exit status 1.
    std::filesystem::remove(world.dir / "bin/wezterm");
    EXPECT_EQ(ClaudeTerminalJump::type("x", cliSession(), {}, world.services(), wezterm("7")),
              Result::unavailable("未找到这个 Claude 进程所在的终端窗格或标签页，未发送消息。"));
}

TEST(TerminalCommand, ChoiceOfTerminal) {
    using B = TerminalCommand::Backend;
    struct Case {
        std::optional<std::string> setting;
        bool iTermInstalled;
        B expected;
    };
    // An unset, empty or unknown setting means iTerm if it is installed and the plain emulator if
    // not. Choosing iTerm without having it also ends at the emulator. tmux, kitty and WezTerm are
    // taken at their word, with no check that they exist; kitty is known by its short name and by
    // its bundle identifier.
    const std::vector<Case> cases{
        {std::nullopt, false, B::emulator},
        {std::nullopt, true, B::iTerm},
        {"", true, B::iTerm},
        {"com.apple.Terminal", true, B::terminalApp},
        {"com.googlecode.iterm2", false, B::emulator},
        {"org.example", true, B::iTerm},
        {"tmux", true, B::tmux},
        {"kitty", true, B::kitty},
        {"net.kovidgoyal.kitty", false, B::kitty},
        {"org.wezfurlong.wezterm", false, B::wezterm},
    };
    for (const auto& c : cases) {
        // Fresh surroundings for each case, so that iTerm installed for one does not carry over
        // into the next.
        Surroundings world;
        if (c.iTermInstalled) world.applications->install("com.googlecode.iterm2", "/Applications/iTerm.app");
        MemoryUserDefaults defaults;
        // The key stays absent for the first two cases, which keeps "never set" apart from the
        // empty string in the third.
        if (c.setting) defaults.set("agentTerminal", *c.setting);
        EXPECT_EQ(TerminalCommand::backend(defaults, world.services()), c.expected) << c.setting.value_or("none");
        EXPECT_EQ(TerminalCommand::usesITerm(defaults, world.services()), c.expected == B::iTerm);
        // What the new-task panel and the phone call it: the terminal in use.
        EXPECT_EQ(TerminalCommand::chosenDisplayName(defaults, world.services()), TerminalCommand::displayName(c.expected));
    }
    EXPECT_EQ(TerminalCommand::displayName(B::iTerm), "iTerm");
    EXPECT_EQ(TerminalCommand::displayName(B::terminalApp), "终端");
    EXPECT_EQ(TerminalCommand::displayName(B::emulator), "终端");
    EXPECT_EQ(TerminalCommand::displayName(B::wezterm), "WezTerm");
}

TEST(TerminalCommand, ScriptedTerminalsGetTheEscapedCommand) {
    // In an AppleScript string a quote becomes \" and a backslash becomes \\, so echo "a\b" is
    // embedded as echo \"a\\b\". Without this the command's first quote would end the string.
    EXPECT_EQ(TerminalCommand::terminalScript("echo \"a\\b\""),
              "tell application \"Terminal\"\n    activate\n    do script \"echo \\\"a\\\\b\\\"\"\nend tell");
    // Both branches leave targetWindow set, to a new window when there is none and otherwise to
    // the current one with a new tab, so one final line can write to either.
    EXPECT_EQ(TerminalCommand::iTermScript("ls"),
              "tell application \"iTerm\"\n    activate\n    if (count of windows) is 0 then\n        set "
              "targetWindow to (create window with default profile)\n    else\n        set targetWindow to current "
              "window\n        tell targetWindow to create tab with default profile\n    end if\n    tell current "
              "session of targetWindow to write text \"ls\"\nend tell");
}

TEST(TerminalCommand, ScriptOutcomes) {
    const std::string refusedTerminal =
        "Zadadizu 没有控制终端的权限。在 Zadadizu 主界面的「控制终端」一步点「打开桌面设置」，或到「桌面设置 → "
        "隐私与安全性 → 自动化」展开 Zadadizu，打开终端的开关。";
    struct Case {
        const char* name;
        std::optional<ScriptOutcome> outcome;
        Result expected;
    };
    // Only error -1743 leads to the long text about the automation setting. Another error number
    // and a runner that gives no outcome at all share the general message.
    const std::vector<Case> cases{
        {"ran", ScriptOutcome{}, Result::matched("终端")},
        {"refused", ScriptOutcome{.error = ScriptError{.number = -1743}}, Result::unavailable(refusedTerminal)},
        {"other error", ScriptOutcome{.error = ScriptError{.number = -600}},
         Result::unavailable("无法控制终端。请在系统自动化权限中允许 Zadadizu 控制终端后重试。")},
        {"no script here", std::nullopt,
         Result::unavailable("无法控制终端。请在系统自动化权限中允许 Zadadizu 控制终端后重试。")},
    };
    for (const auto& c : cases) {
        Surroundings world;
        world.scripts->setHandler([&](const std::string&) { return c.outcome; });
        MemoryUserDefaults defaults;
        defaults.set("agentTerminal", "com.apple.Terminal");
        // The command contains a tab, which must pass although other control characters are
        // refused.
        EXPECT_EQ(TerminalCommand::run("echo \"hi\"\there", defaults, world.services()), c.expected) << c.name;
    }
}

TEST(TerminalCommand, LineBreaksAndTypedControlsAreRefused) {
    Surroundings world;
    MemoryUserDefaults defaults;
    defaults.set("agentTerminal", "com.apple.Terminal");
    // U+2028 and U+0085 break lines too, but in UTF-8 they take several bytes, so looking for \n
    // and \r alone would let them through.
    for (std::string command : {"a\nb", "a\rb", "a\r\nb", "a\u2028b", "a\u0085b"})
        EXPECT_EQ(TerminalCommand::run(command, defaults, world.services()),
                  Result::unavailable("命令包含换行，未发送到终端。"));
    // Esc is no line break and gets its own message, so the user learns which of the two rules the
    // command broke.
    EXPECT_EQ(TerminalCommand::run("echo \x1b[2J", defaults, world.services()),
              Result::unavailable("命令包含控制字符，未发送到终端。"));
    // Looked at once after all six commands: none may have reached the script runner, whatever
    // message came back.
    EXPECT_TRUE(world.scripts->scripts().empty());
}

TEST(TerminalCommand, WezTermSpawnsAWindowWithTheArgumentList) {
    Surroundings world;
    auto log = world.dir / "wezterm.log";
    recordingCLI(world.dir / "bin/wezterm", log, "3\n");
    MemoryUserDefaults defaults;
    defaults.set("agentTerminal", "org.wezfurlong.wezterm");
    // The command travels as one argument, which bash evaluates as $1, while "zadadizu" fills $0.
    // The exec that follows leaves a shell in the window once the command ends.
    EXPECT_EQ(TerminalCommand::run("cd -- '/x' && codex -- 'a;'", defaults, world.services()), Result::matched("WezTerm"));
    // Unlike the typing test, this one does not clear the socket variable, so the expected
    // brackets take whatever value the test process has.
    EXPECT_EQ(fileText(log),
              "<cli><--no-auto-start><spawn><--new-window><--></bin/bash><-c><eval \"$1\"; exec \"${SHELL:-/bin/sh}\">"
              "<zadadizu><cd -- '/x' && codex -- 'a;'>[" +
                  std::string(std::getenv("WEZTERM_UNIX_SOCKET") ? std::getenv("WEZTERM_UNIX_SOCKET") : "") + "]\n");
}

TEST(TerminalCommand, TheUsersTerminalEmulatorGetsTheArgumentList) {
    Surroundings world;
    auto log = world.dir / "emulator.log";
    recordingCLI(world.dir / "bin/my-terminal", log);
    auto services = world.services();
    services.terminalEmulator = "my-terminal";
    MemoryUserDefaults defaults;
    EXPECT_EQ(TerminalCommand::run("true", defaults, services), Result::matched("终端"));
    // The launch does not promise that the emulator has run by the time it returns, so the log is
    // polled.
    EXPECT_TRUE(eventually([&] { return !fileText(log).empty(); }));
    // The comparison stops at the first [, because the socket value after it depends on where the
    // tests run. None of the expected arguments contains that character.
    EXPECT_EQ(fileText(log).substr(0, fileText(log).find('[')),
              "<-e></bin/bash><-c><eval \"$1\"; exec \"${SHELL:-/bin/sh}\"><zadadizu><true>");
    services.terminalEmulator = "no-such-terminal";
    EXPECT_EQ(TerminalCommand::run("true", defaults, services),
              Result::unavailable("无法打开终端。请设置 TERMINAL 环境变量或安装 x-terminal-emulator 后重试。"));
}

TEST(TerminalCommand, ATerminalToolThatIsMissingOrFails) {
    Surroundings world;  // no tmux, kitty or wezterm on this search path
    MemoryUserDefaults defaults;
    // Each pair holds the stored setting and the name shown to the user; they differ only for
    // WezTerm, whose setting is a bundle identifier.
    for (auto [setting, name] : {std::pair{"tmux", "tmux"}, {"kitty", "kitty"}, {"org.wezfurlong.wezterm", "WezTerm"}}) {
        defaults.set("agentTerminal", setting);
        EXPECT_EQ(TerminalCommand::run("true", defaults, world.services()),
                  Result::unavailable(std::string("无法在") + name + "中开始任务，请确认" + name + "正在运行后重试。"));
    }
}
