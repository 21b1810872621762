#pragma once
// The desktop services on Qt and X11, and the one place that picks the backends:
// X11 ones when the application runs on an X server, else ones that say what is missing.
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Desktop/AppPresence.h"
#include "Platform/Desktop/DesktopAbilities.h"
#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Desktop/FullScreen.h"
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "Platform/Desktop/PanelWindow.h"
#include "Platform/Desktop/Pointer.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SystemServices.h"
#include "Platform/Desktop/UserPresence.h"
#include "PlatformQt/QtKeyCodes.h"
#include "PlatformQt/QtPanelWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// GSettings org.gnome.desktop.interface enable-animations (off means reduce motion),
// followed live; where that schema is not installed, ZADADIZU_REDUCE_MOTION.
std::shared_ptr<desktop::ReduceMotion> makeReduceMotion();

class QtBeeper final : public desktop::Beeper {
public:
    void beep() override;
};

class QtClipboard final : public desktop::Clipboard {
public:
    void setText(const std::string& text) override;
    std::optional<std::string> text() const override;
};

// Global chords where the window system offers none (Wayland, no display).
class UnavailableHotKeys final : public desktop::HotKeyService {
public:
    std::unique_ptr<desktop::HotKeyRegistrar> makeRegistrar() override;
};

struct DesktopPlatform {
    bool x11 = false;  // the X11 backends are in use
    std::shared_ptr<desktop::Screens> screens;
    std::shared_ptr<desktop::FullScreenMonitor> fullScreen;
    // The pointer over our own windows, from their enter, leave and motion events.
    std::shared_ptr<desktop::PointerSource> pointer;
    // The pointer anywhere on the X server (raw events, a query per look), for the pocket's bar
    // and a panel cut to its card hearing a click beside it; nothing off X11.
    std::shared_ptr<desktop::PointerSource> desktopPointer;
    // The keyboard's held modifiers wherever the keyboard is (XKB state notices); nothing off X11.
    std::shared_ptr<desktop::ModifierKeys> modifierKeys;
    std::shared_ptr<desktop::HotKeyService> hotKeys;
    // The island's card chords, where they go another way than hotKeys (sway's bindings).
    std::shared_ptr<desktop::HotKeyService> cardHotKeys;
    std::shared_ptr<desktop::ReduceMotion> reduceMotion;
    std::shared_ptr<desktop::Beeper> beeper;
    std::shared_ptr<desktop::Clipboard> clipboard;
    // The island's panel: a Qt window whose content the application fills.
    std::function<std::shared_ptr<QtPanelWindow>()> makePanel;
    // Key positions of our windows' key events (the X keyboard's, else the US layout's).
    std::shared_ptr<QtKeyCodes> keyCodes;
    // Task bar and switcher presence of our windows.
    std::shared_ptr<desktop::AppPresence> presence;
    // The running and installed applications, with the front one and activation on X11.
    std::shared_ptr<DesktopApplications> applications;
    // Where a process's window that has the keyboard (else its topmost) is on the screen; any
    // thread. Nothing off X11, under a Wayland compositor, or without a window manager that
    // lists its windows.
    std::function<std::optional<ScreenRect>(int pid)> windowFrame;
    // Whether the user is away (locked, display asleep, idle); nothing off X11.
    std::shared_ptr<UserPresence> userPresence;
    // A status-icon service on the session bus, raising other programs' windows.
    std::shared_ptr<desktop::DesktopAbilities> abilities;
};

// Call once, on the main thread, after the QApplication exists.
DesktopPlatform makeDesktopPlatform();

// Under a Wayland session the program runs through Xwayland, where its windows keep their
// places and shapes: whether to ask Qt for xcb. Only when the user chose no platform (neither
// QT_QPA_PLATFORM nor -platform) and an X display is there.
bool asksForXcb(const char* waylandDisplay, const char* display, const char* qpaPlatform,
                const std::vector<std::string>& arguments);

// What the application's X connection is made with, set while the QApplication is made and
// not left in the environment of the programs we start: xcb under a Wayland session (as
// asksForXcb says), and no shared-memory images (with them every paint over what was last sent
// waits for a round trip, which a pulsing glyph pays at each step). A choice the user made stays.
class XcbConnectionChoices {
public:
    XcbConnectionChoices(int argc, char** argv);
    // Call once the QApplication exists: the connection's socket also takes a frame whole
    // (widenSendBuffer).
    void applicationMade();

private:
    std::vector<const char*> set_;
};

// The kernel holds a writer to a local socket as soon as a quarter of its send buffer waits
// unread (53 KB by default), and a window's frame goes to the X server as one request per
// changed rectangle: with the default, a frame of more than that puts the main thread to sleep
// until the server has read its first rectangles, a wake of its own at every such frame. Asks
// for a send buffer of 1 MiB on `socket`; the kernel grants at most twice its cap (416 KB where
// the cap is left at its default). False when it refused.
bool widenSendBuffer(int socket);

}  // namespace veviva
