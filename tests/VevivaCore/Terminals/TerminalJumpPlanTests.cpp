/*
 * Checks the pure rules that turn an agent's environment and tmux's printed lists into a plan for
 * a jump; no process, socket or window is involved. The environment and the tty first give a
 * target, which is a variant with one type for each kind of terminal. For a tmux target, the pane
 * and client lists are then parsed from text, and the two are joined to choose a pane and the
 * client to bring forward. Parsers drop a malformed line and keep the rest, so one odd line does
 * not spoil a list.
 */
#include "VevivaCore/Terminals/TerminalJumpPlan.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::TerminalJumpTargets;
using Env = std::map<std::string, std::string>;

namespace {

// Passed in for each case of the table; it comes back only in those targets that are later found
// by their tty.
const std::string tty = "/dev/pts/7";
const std::string uuid = "8A2F1C3E-1234-4ABC-9DEF-0123456789AB";

struct TargetCase {
    const char* name;
    Env environment;
    TerminalJumpTarget expected;
};

}  // namespace

// The first rule that fits wins, and a variable that is present but unusable lets the search go
// on: a relative TMUX path falls through to kitty, and TERM_PROGRAM "tmux" falls through to
// ghostty's own variable. Names are compared with case, so "iterm.app" is not iTerm. An iTerm
// known only by its bundle identifier gets no session ID, even when ITERM_SESSION_ID holds a valid
// UUID.
TEST(TerminalJumpPlan, TargetRulesInOrder) {
    const std::vector<TargetCase> cases{
        {"empty environment", {}, App{}},
        {"only empty values count as absent", {{"TMUX", ""}, {"TERM_PROGRAM", ""}}, App{}},
        {"tmux wins over the terminal around it",
         {{"TMUX", "/tmp/tmux-1000/default,4242,0"}, {"TERM_PROGRAM", "iTerm.app"}},
         Tmux{.socket = "/tmp/tmux-1000/default", .tty = tty}},
        {"a relative tmux socket is ignored and kitty follows",
         {{"TMUX", "tmux-1000/default,1,0"}, {"KITTY_WINDOW_ID", "3"}},
         Kitty{.windowID = "3", .listenOn = std::nullopt}},
        {"leading commas are dropped", {{"TMUX", ",,/tmp/s,1,0"}}, Tmux{.socket = "/tmp/s", .tty = tty}},
        {"kitty with its address",
         {{"KITTY_WINDOW_ID", "12"}, {"KITTY_LISTEN_ON", "unix:/tmp/k"}},
         Kitty{.windowID = "12", .listenOn = "unix:/tmp/k"}},
        {"kitty with an empty address",
         {{"KITTY_WINDOW_ID", "12"}, {"KITTY_LISTEN_ON", ""}},
         Kitty{.windowID = "12", .listenOn = std::nullopt}},
        {"kitty before ghostty",
         {{"KITTY_WINDOW_ID", "1"}, {"TERM_PROGRAM", "ghostty"}},
         Kitty{.windowID = "1", .listenOn = std::nullopt}},
        {"a kitty id with a letter is no kitty window", {{"KITTY_WINDOW_ID", "1a"}}, App{}},
        {"a kitty id of Arabic-Indic digits is no kitty window", {{"KITTY_WINDOW_ID", "\xd9\xa3"}}, App{}},
        {"wezterm with its socket",
         {{"WEZTERM_PANE", "0"}, {"WEZTERM_UNIX_SOCKET", "/run/w.sock"}},
         WezTerm{.paneID = "0", .socket = "/run/w.sock"}},
        {"alacritty", {{"ALACRITTY_WINDOW_ID", "x"}}, App{.bundleID = "org.alacritty"}},
        {"alacritty with a bundle", {{"ALACRITTY_WINDOW_ID", "x"}, {"__CFBundleIdentifier", "b.c"}}, App{.bundleID = "b.c"}},
        {"iTerm with a session id",
         {{"TERM_PROGRAM", "iTerm.app"}, {"ITERM_SESSION_ID", "w0t1p0:" + uuid}},
         ITerm{.sessionID = uuid, .tty = tty}},
        {"iTerm inside zellij has no session id",
         {{"TERM_PROGRAM", "iTerm.app"}, {"ITERM_SESSION_ID", "w0t1p0:" + uuid}, {"ZELLIJ", "0"}},
         ITerm{.sessionID = std::nullopt, .tty = tty}},
        {"iTerm without a UUID",
         {{"TERM_PROGRAM", "iTerm.app"}, {"ITERM_SESSION_ID", "w0t1p0:abc"}},
         ITerm{.sessionID = std::nullopt, .tty = tty}},
        {"Apple Terminal", {{"TERM_PROGRAM", "Apple_Terminal"}}, TerminalApp{.tty = tty}},
        {"ghostty", {{"TERM_PROGRAM", "ghostty"}}, Ghostty{.tty = tty}},
        {"warp", {{"TERM_PROGRAM", "WarpTerminal"}}, App{.bundleID = "dev.warp.Warp-Stable"}},
        {"warp with a bundle", {{"TERM_PROGRAM", "WarpTerminal"}, {"__CFBundleIdentifier", "x.y"}}, App{.bundleID = "x.y"}},
        {"vscode", {{"TERM_PROGRAM", "vscode"}}, Editor{.bundleID = std::nullopt}},
        {"vscode with a bundle",
         {{"TERM_PROGRAM", "vscode"}, {"__CFBundleIdentifier", "com.microsoft.VSCode"}},
         Editor{.bundleID = "com.microsoft.VSCode"}},
        {"other program names fall through", {{"TERM_PROGRAM", "iterm.app"}}, App{}},
        {"tmux as a program name falls through to ghostty",
         {{"TERM_PROGRAM", "tmux"}, {"GHOSTTY_RESOURCES_DIR", "/x"}},
         Ghostty{.tty = tty}},
        {"warp session", {{"WARP_SESSION_ID", "1"}}, App{.bundleID = "dev.warp.Warp-Stable"}},
        {"editor pid", {{"VSCODE_PID", "1"}}, Editor{.bundleID = std::nullopt}},
        {"only the iTerm bundle gives iTerm",
         {{"__CFBundleIdentifier", "com.googlecode.iterm2"}, {"ITERM_SESSION_ID", "w0:" + uuid}},
         ITerm{.sessionID = std::nullopt, .tty = tty}},
        {"only the Terminal bundle gives Terminal",
         {{"__CFBundleIdentifier", "com.apple.Terminal"}},
         TerminalApp{.tty = tty}},
        {"another bundle", {{"__CFBundleIdentifier", "org.example"}}, App{.bundleID = "org.example"}},
        {"unrelated variables only", {{"HOME", "/root"}}, App{}},
    };
    for (const auto& c : cases) {
        auto target = TerminalJumpPlan::target(tty, c.environment);
        // The target is printed on failure because the case name alone does not tell which rule
        // was taken instead.
        EXPECT_EQ(target, c.expected) << c.name << ": got " << description(target);
    }
}

// The text is cut at colons and empty pieces do not count, so a colon at the end still leaves the
// UUID as the last piece, and ":::" has no piece at all. Only the last piece is looked at: in
// "UUID:x" that is "x", which is no UUID, and the earlier UUID is not used.
TEST(TerminalJumpPlan, ITermSessionIDIsTheUUIDAfterTheLastColon) {
    EXPECT_EQ(TerminalJumpPlan::iTermSessionID(std::nullopt), std::nullopt);
    EXPECT_EQ(TerminalJumpPlan::iTermSessionID("w0t0p0:" + uuid), uuid);
    EXPECT_EQ(TerminalJumpPlan::iTermSessionID("w0t0p0:" + uuid + ":"), uuid);
    EXPECT_EQ(TerminalJumpPlan::iTermSessionID(uuid), uuid);
    EXPECT_EQ(TerminalJumpPlan::iTermSessionID(":::"), std::nullopt);
    EXPECT_EQ(TerminalJumpPlan::iTermSessionID(uuid + ":x"), std::nullopt);
}

// A line is kept only with exactly three fields: a pseudo-terminal, "%" with digits, and "$" with
// digits. Runs of spaces count as one separator.
TEST(TerminalJumpPlan, PaneListingKeepsOnlyWellFormedLines) {
    std::string output =
        "/dev/pts/3 %1 $0\n"
        "/dev/ttys004   %12   $3\r\n"
        "\n"
        "/dev/pts/5 % $1\n"         // "%" alone
        "/dev/pts/6 %2 $1 extra\n"  // a fourth field
        "/dev/tty1 %3 $1\n"         // not a pseudo-terminal
        "/dev/pts/7 %4x $1\n"       // not digits
        "/dev/pts/8 @4 $1\n"        // well formed, but no pane id
        "/dev/pts/9 %5 $2\u2028"
        "/dev/pts/10 %6 $2";
    // Four of the lines remain, in the order of the output. The carriage return is not part of
    // "$3", U+2028 ends the line of "/dev/pts/9" just as a newline would, and the last line counts
    // without any line end.
    EXPECT_EQ(TerminalJumpPlan::tmuxPanes(output), (std::vector<TerminalJumpPlan::TmuxPane>{{"/dev/pts/3", "%1", "$0"},
                                                                                            {"/dev/ttys004", "%12", "$3"},
                                                                                            {"/dev/pts/9", "%5", "$2"},
                                                                                            {"/dev/pts/10", "%6", "$2"}}));
}

// The process ID must fit an int and be at least 2, as process 1 is the system's own first process
// and no tmux client.
TEST(TerminalJumpPlan, ClientListingNeedsAProcessIDOfTwoOrMore) {
    std::string output =
        "/dev/pts/1 4242 $0\n"
        "/dev/pts/2 1 $0\n"
        "/dev/pts/3 +77 $1\n"
        "/dev/pts/4 0 $1\n"
        "/dev/pts/5 99999999999 $1\n"
        "/dev/pts/6 -5 $1\n"
        "/dev/pts/7 12 %1\n";
    // "+77" is read as 77, since a plus sign is allowed. 99999999999 is too large for a 32-bit int
    // and is dropped rather than cut down to some other process's number. The last line has a good
    // ID, 12, but "%1" is a pane and not a session.
    EXPECT_EQ(TerminalJumpPlan::tmuxClients(output),
              (std::vector<TerminalJumpPlan::TmuxClient>{{"/dev/pts/1", 4242, "$0"}, {"/dev/pts/3", 77, "$1"}}));
}

TEST(TerminalJumpPlan, TmuxJumpPrefersTheClientOfThePanesSession) {
    std::vector<TerminalJumpPlan::TmuxPane> panes{{"/dev/pts/4", "%1", "$0"}, {"/dev/pts/9", "%7", "$3"}};
    TerminalJumpPlan::TmuxClient of0{"/dev/pts/1", 100, "$0"}, of3{"/dev/pts/2", 200, "$3"};

    // The pane is found by its tty and belongs to session "$3", so the second client is taken
    // although the first stands before it in the list.
    EXPECT_EQ(TerminalJumpPlan::tmuxJump("/dev/pts/9", panes, {of0, of3}), (TerminalJumpPlan::TmuxJump{panes[1], of3}));
    // No client shows "$3" here, so the client of another session is used instead of giving up.
    EXPECT_EQ(TerminalJumpPlan::tmuxJump("/dev/pts/9", panes, {of0}), (TerminalJumpPlan::TmuxJump{panes[1], of0}));
    // With no client at all the pane is still returned, with an empty client; the caller must
    // handle that case apart from a pane that was not found.
    EXPECT_EQ(TerminalJumpPlan::tmuxJump("/dev/pts/9", panes, {}), (TerminalJumpPlan::TmuxJump{panes[1], std::nullopt}));
    // Without a pane on this tty there is no jump, even though a client is attached.
    EXPECT_EQ(TerminalJumpPlan::tmuxJump("/dev/pts/5", panes, {of0}), std::nullopt);
}

// Strings are printed in quotes and an absent value as nil, so an empty string and a missing one
// can be told apart in a failure message.
TEST(TerminalJumpPlan, DescriptionNamesTheCaseAndItsPayload) {
    EXPECT_EQ(description(Tmux{.socket = "/tmp/s", .tty = "/dev/pts/1"}), R"(tmux(socket: "/tmp/s", tty: "/dev/pts/1"))");
    EXPECT_EQ(description(App{}), "app(bundleID: nil)");
}
