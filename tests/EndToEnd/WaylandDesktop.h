#pragma once
// A Wayland desktop for the program, as most Linux desktops now start: a headless compositor
// from Debian (sway, mutter as GNOME runs it, or kwin_wayland as KDE Plasma runs it) with
// Xwayland, a Wayland-native terminal holding the keyboard, and a pointer the test moves
// through the compositor itself (the headless seat has none): sway's virtual pointer and KWin's
// fake input through tests/Peers/Desktop/wayland_input.py, mutter's remote desktop interface through
// tests/Peers/Desktop/mutter_input.py. sway refuses to run as root, so it runs as the unprivileged
// "nobody" in a runtime folder of its own; mutter runs on a private session bus. Every wait is
// for an event or a state, with one generous limit.
#include "tests/Support/KdeSession.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class WaylandDesktop {
public:
    enum class Compositor { sway, mutter, kwin };

    // `swayConfig`: lines added to sway's configuration (a user's own bindings); `swayFiles`:
    // files beside it (by their path relative to its folder), which it may include.
    explicit WaylandDesktop(Compositor compositor, std::string swayConfig = {},
                            std::map<std::string, std::string> swayFiles = {});
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    static bool toolsInstalled(Compositor compositor);
    Compositor compositor() const { return compositor_; }
    // The output's size.
    int width() const { return width_; }
    int height() const { return height_; }
    // Empty when the desktop is up.
    const std::string& failure() const { return failure_; }
    // What a program of the session finds in its environment: WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
    // DISPLAY and XAUTHORITY (Xwayland), the compositor's own (SWAYSOCK), and the session bus
    // with the desktop's name where the desktop has them (GNOME, KDE).
    std::map<std::string, std::string> environment() const;

    // The pointer, through the compositor; whether it handled the move or click.
    bool moveTo(int x, int y);
    bool click(int x, int y, const std::string& button = "left");
    // A key (Linux input key code) down and up on the seat's keyboard (sway's virtual keyboard,
    // mutter's remote desktop, KWin's fake input), with Ctrl held when `withControl`; false when
    // it was not taken. `byKeyCode`: under sway through a keyboard of the usual key codes, as
    // a "bindcode" binding hears them (wtype's keyboard has codes of its own).
    bool key(int code, bool withControl = false, bool byKeyCode = false);

    // The output as the compositor draws it (kept under the build folder's end-to-end
    // artifacts, named after the running test and `name`); nothing where the compositor gives
    // no picture here (mutter shows the screen only through a PipeWire stream: where PipeWire
    // is installed). Only sway's are looked at by the cases.
    std::optional<QImage> screenshot(const std::string& name, bool announce = true);
    bool takesScreenshots() const { return compositor_ == Compositor::sway; }

    // A compositor tool (swaymsg), run with the session's environment; what it printed.
    testsupport::ProcessResult run(std::vector<std::string> arguments);
    // The pid of the window that has the keyboard, as the compositor reports it (sway's tree,
    // KWin's active window through a script); nothing when none or not known (mutter).
    std::optional<int> focusedPid();
    bool knowsFocus() const { return compositor_ != Compositor::mutter; }

private:
    bool startSway(const std::string& extraConfig, const std::map<std::string, std::string>& files);
    bool startMutter();
    bool startKwin();
    bool startPointer(const std::string& script, std::vector<std::string> arguments);
    // Starts a process of the desktop in a group of its own, its output in `name`.log; the log.
    std::filesystem::path spawn(const std::string& name, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment, const std::filesystem::path& home);
    // Waits for the compositor's Wayland socket and for Xwayland to take connections.
    bool waitUntilUp(const std::filesystem::path& log);

    Compositor compositor_;
    int width_ = 1280, height_ = 800;
    testsupport::TempDir dir_;
    std::filesystem::path runtime_;
    std::string waylandDisplay_, display_, swaySocket_;
    std::map<std::string, std::string> session_;  // the desktop's bus and name
    bool screenCast_ = false;                     // PipeWire runs beside mutter
    std::vector<int> processes_;                  // started in this order, stopped in the reverse
    std::unique_ptr<testsupport::KdeSession> kde_;
    std::unique_ptr<testsupport::PeerProcess> pointer_;
    std::string failure_;
};

// A terminal window on the desktop standing for the user's, maximized as it opens: foot (kitty
// on KWin, whose virtual output of 0 mm foot divides by). It runs
// tests/Peers/Desktop/terminal_probe.py, which records the clicks and keys it gets.
class WaylandTerminal {
public:
    // `command`, when given, runs instead of the probe (then clicks and keys are not recorded).
    WaylandTerminal(WaylandDesktop& desktop, const std::string& title, std::vector<std::string> command = {});
    ~WaylandTerminal();
    WaylandTerminal(const WaylandTerminal&) = delete;
    WaylandTerminal& operator=(const WaylandTerminal&) = delete;

    // Whether the window showed (and, with the probe, the probe runs in it).
    bool shown() const { return shown_; }
    int pid() const { return pid_; }
    int clicks() const;
    std::vector<std::string> keys() const;

private:
    std::vector<std::string> lines() const;
    testsupport::TempDir config_;
    std::filesystem::path record_;
    int pid_ = -1;
    bool shown_ = false;
};

// An Xwayland program (xterm) open for the whole case (sway tiles it beside the terminal, on
// the left half); stopped with its process group. With `record`, the terminal's probe runs in it
// and writes there the keys it gets.
struct XProgram {
    explicit XProgram(WaylandDesktop& desktop, std::optional<std::filesystem::path> record = std::nullopt);
    ~XProgram();
    XProgram(const XProgram&) = delete;
    XProgram& operator=(const XProgram&) = delete;
    int pid = -1;
};

// Whether a key pressed on the desktop reaches the terminal (as `text`). The test's keyboards
// may drop a key (mutter the first of a new remote keyboard, wtype's one-key keyboards on sway
// now and then): the hand presses again while the terminal shows nothing of it.
// `pressFirst` false: the first press went already.
bool keyReaches(WaylandDesktop& desktop, const WaylandTerminal& terminal, int code, const std::string& text,
                bool pressFirst = true, bool withControl = false);

// Whether the island's X window is viewable: mapped, and so is every window it sits in (a
// window manager's frame), as the X server tells it.
bool islandViewable(WaylandDesktop& desktop);
// Unmaps the island's X window from another client; whether it did.
bool unmapIsland(WaylandDesktop& desktop);

// An X program the user has open had the keyboard first (the compositor names an active X window).
::testing::AssertionResult xProgramHadTheKeyboard(WaylandDesktop& desktop);
// The terminal opened and took the keyboard: it shows and a typed "a" reaches it.
::testing::AssertionResult terminalHasTheKeyboard(WaylandDesktop& desktop, const WaylandTerminal& terminal);

// The island on the desktop as a user meets it while the terminal holds the keyboard: its strip
// drawn at the top centre of the output and taking input only where it draws (a click beside it
// reaches the terminal), twenty cards each answered by one click on the allow button (half of
// them by a hand that jumps onto the button from the terminal and presses where it rests), the
// strip opening under a click and under the pointer, and the terminal keeping the keyboard
// throughout: typing after the island closed reaches it.
void checkIslandOnWaylandDesktop(WaylandDesktop::Compositor compositor);

// A jump from the island to Claude Code running in tmux in one terminal window while another
// has the keyboard: a click on the session's row makes the compositor raise the agent's
// terminal, as the compositor reports its active window.
void checkJumpOnWaylandDesktop(WaylandDesktop::Compositor compositor);

// A question's text field on the card while the terminal holds the keyboard: a click into it
// gives the island the keyboard, the typed answer reaches the agent, and once the island closes
// the terminal has the keyboard again.
void checkTypingIntoACardOnWaylandDesktop(WaylandDesktop::Compositor compositor);

// Under KDE Plasma, a click into a question's field as soon as the card shows after the program
// started (before the desktop's services it asks for at start have answered): the island
// becomes KWin's active window and the next key lands in the field, not in the terminal.
void checkEarlyFieldClickOnKde();

// The settings' 通用 pane on a desktop that offers no global-shortcut portal (GNOME before 48):
// opened from the island's header with the terminal holding the keyboard, it says the keys and
// the cards' keys work only while one of the program's own windows has the keyboard.
void checkShortcutsNoteWithoutAPortal(WaylandDesktop::Compositor compositor);

// The settings' 应用 pane under a Wayland compositor, where no outline is drawn: the kitty and
// WezTerm rows' "框出位置" is limited and says this desktop draws none.
void checkFramingUnderWayland(WaylandDesktop::Compositor compositor);

// The card's chords under sway, which offers no global-shortcut portal: with the terminal
// holding the keyboard Ctrl+Y answers the card; once it is answered, and once the program is
// killed while another card waits, Ctrl+Y reaches the terminal again.
void checkCardChordsThroughSway();

// A user's own sway binding of the card's allow chord (Ctrl+Y), in an included file, in a mode
// or as a key code: while a card waits the program binds the card's other chords but never
// Ctrl+Y, and after the card goes the user's binding is still there and runs its command.
enum class UsersSwayBinding { included, inMode, byKeyCode };
void checkUsersSwayBindingStaysTheirs(UsersSwayBinding form);

}  // namespace e2e

#define E2E_REQUIRE_WAYLAND(desktop, compositor)                                            \
    do {                                                                                    \
        if (!::e2e::WaylandDesktop::toolsInstalled(compositor)) {                           \
            if (::testsupport::inCI()) FAIL() << "the Wayland desktop's tools are missing"; \
            GTEST_SKIP() << "the Wayland desktop's tools are not installed";                \
        }                                                                                   \
        ASSERT_TRUE((desktop).failure().empty()) << (desktop).failure();                    \
    } while (false)
