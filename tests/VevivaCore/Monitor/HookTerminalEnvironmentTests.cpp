// The strict forms of the terminal variables a hook forwards.
#include "VevivaCore/Monitor/HookTerminalEnvironment.h"

#include <gtest/gtest.h>

using namespace veviva;

// Runs a table of variable names and values through HookTerminalEnvironment::accepts and compares
// each verdict with the one written in the row. A value is judged together with its name, so the
// same text can pass for one variable and fail for another. The last check passes a small map to
// accepted, which hands back the entries that pass and leaves out the others.
TEST(HookTerminalEnvironment, EachVariableKeepsOnlyItsForm) {
    struct Case {
        const char* name;
        std::string value;
        bool kept;
    };
    // Shared by the session id rows, so that what differs between them is the part around the
    // UUID: no prefix, a prefix with a colon, or a prefix with a space, which is refused.
    const std::string uuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    // Many rows come in pairs around one rule. A TERM_PROGRAM of 128 characters is kept and one of
    // 129 is not; TMUX needs an absolute path and then exactly two numbers, so both "default,4242"
    // and "default,1,0,2" fail. PATH and LD_PRELOAD hold plain paths and are refused for their
    // names.
    const std::vector<Case> cases{
        {"TERM_PROGRAM", "iTerm.app", true},
        {"TERM_PROGRAM", "WezTerm", true},
        {"TERM_PROGRAM", "", false},
        {"TERM_PROGRAM", "iTerm app", false},
        {"TERM_PROGRAM", std::string(128, 'a'), true},
        {"TERM_PROGRAM", std::string(129, 'a'), false},
        {"TERM_PROGRAM_VERSION", "3.5.0+beta-1", true},
        {"TERM_PROGRAM_VERSION", "3.5;id", false},
        {"__CFBundleIdentifier", "com.googlecode.iterm2", true},
        {"ZELLIJ_SESSION_NAME", "fuzzy-lake", true},
        {"ZELLIJ_SESSION_NAME", "a$(b)", false},
        {"TMUX", "/tmp/tmux-1000/default,4242,0", true},
        {"TMUX", "/tmp/tmux-1000/default,4242", false},
        {"TMUX", "tmp/default,1,0", false},
        {"TMUX", "/tmp/a,b/default,1,0", false},
        {"TMUX", "/tmp/default,1,0,2", false},
        {"TMUX", "/tmp/de\x1b[2Jfault,1,0", false},
        {"TMUX_PANE", "%12", true},
        {"TMUX_PANE", "%", false},
        {"TMUX_PANE", "12", false},
        {"TMUX_PANE", "%1; tmux kill-server", false},
        {"KITTY_WINDOW_ID", "3", true},
        {"KITTY_WINDOW_ID", "-3", false},
        {"KITTY_PID", "4711", true},
        {"WEZTERM_PANE", "0", true},
        {"ALACRITTY_WINDOW_ID", "94489280512", true},
        {"VSCODE_PID", "12 ", false},
        {"ZELLIJ", "0", true},
        {"ZELLIJ", "", false},
        {"KITTY_LISTEN_ON", "unix:/tmp/kitty-1000", true},
        {"KITTY_LISTEN_ON", "unix:@kitty", false},
        {"KITTY_LISTEN_ON", "tcp:localhost:8000", false},
        {"WEZTERM_UNIX_SOCKET", "/run/user/1000/wezterm/gui-sock-1", true},
        {"WEZTERM_UNIX_SOCKET", "relative/sock", false},
        {"GHOSTTY_RESOURCES_DIR", "/usr/share/ghostty", true},
        {"GHOSTTY_BIN_DIR", "/usr/bin\n/evil", false},
        {"GHOSTTY_BIN_DIR", "/usr/bin\u202e", false},
        {"ITERM_SESSION_ID", "w0t1p0:" + uuid, true},
        {"ITERM_SESSION_ID", uuid, true},
        {"ITERM_SESSION_ID", "w0t1p0:not-a-uuid", false},
        {"ITERM_SESSION_ID", "w0t1p0 " + uuid, false},
        {"TERM_SESSION_ID", uuid, true},
        {"TERM_SESSION_ID", "w0t0p0:" + uuid, true},
        {"TERM_SESSION_ID", "a/b", false},
        {"WARP_SESSION_ID", "1234567890", true},
        {"WARP_SESSION_ID", "`id`", false},
        {"PATH", "/usr/bin", false},
        {"LD_PRELOAD", "/tmp/x.so", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HookTerminalEnvironment::accepts(c.name, c.value), c.kept) << c.name << "=" << c.value;
    // One bad entry does not spoil the rest: TMUX goes for its form, SHELL for its name, and
    // TMUX_PANE stays although its companion TMUX was dropped.
    EXPECT_EQ(HookTerminalEnvironment::accepted({{"TMUX_PANE", "%1"}, {"TMUX", "bad"}, {"SHELL", "/bin/sh"}}),
              (std::map<std::string, std::string>{{"TMUX_PANE", "%1"}}));
}
