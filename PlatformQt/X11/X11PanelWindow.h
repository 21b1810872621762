#pragma once
// Everything X11 about the island's panel window: the unmanaged (override-redirect) window's
// flags, its window type and states asked of the window manager, the list of our panel
// windows, staying under our own dialogs, and taking and handing back the keyboard. The
// Qt-level panel (QtPanelWindow) owns one and calls it. Off X11 every call does nothing.
#include "Platform/Published.h"

#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QWindow;
struct xcb_connection_t;

namespace veviva::x11 {

class Connection;
class MovingWindowPointer;

class X11PanelWindow {
public:
    // `window`: the panel's top-level widget, its native window made already. `keyState`:
    // whether the panel has the keyboard now. `place`: where the window's top left corner
    // belongs on the screen.
    X11PanelWindow(QWidget* window, const Published<bool>& keyState, std::function<QPoint()> place);
    ~X11PanelWindow();
    X11PanelWindow(const X11PanelWindow&) = delete;
    X11PanelWindow& operator=(const X11PanelWindow&) = delete;

    // The flags of the island's unmanaged window.
    static Qt::WindowFlags unmanagedWindowFlags();
    // Whether a window belongs to one of our panels (they never count as full screen).
    static bool isPanelWindow(std::uint32_t window);

    // Whether the panel lives on an X server.
    bool onX11() const;
    // The X11 window id (0 before the window exists or off X11).
    std::uint32_t windowID() const;
    bool isUnmanaged() const;

    // The native window was made anew (a new id): listed again, its states written again.
    void nativeWindowMade();
    // Before every show, and once the window is mapped.
    void prepareBeforeMap();
    void announceAfterMap();

    // Remembers the window that has the keyboard now, unless it is the panel.
    void notePreviousActive();
    // Takes the keyboard; false where X11 cannot (the caller asks Qt).
    bool makeKey();
    // Hands the keyboard back to the window that had it before.
    void resignKey();
    // Under a compositor that gives the keyboard only to a window it manages (KWin): the panel
    // is managed while it holds the keyboard (`managed`), and unmanaged again after.
    void setManagedForKeyboard(bool managed);
    bool managedForKeyboard() const { return managedForKeyboard_; }
    // Whether the panel waits for the window manager to let go of its managed window.
    bool withdrawing() const { return withdrawing_; }
    // Whether some other X window has or had the keyboard, which a click on the panel takes.
    bool knowsKeyboardOwner();

    // No longer a panel: unlisted, nothing followed.
    void close();

private:
    xcb_connection_t* x11() const;
    // Under a Wayland compositor, where the window that had the keyboard may be one X cannot name.
    static bool underWayland();
    std::uint32_t atom(const char* name);
    std::uint32_t root();
    void takeFocusDirectly();
    // Gives the keyboard back to the compositor when no X window is there to take it.
    void handBackToCompositor();
    void stackUnderOurDialog(QWindow* focus);
    void backOnTop();
    // Without a window manager our plain windows are the root's children, and one that maps or
    // is raised after the panel would cover it: the panel goes back just above it.
    void watchOurWindows();
    void aboveOurWindow(std::uint32_t window);
    void sendToRoot(std::uint32_t messageType, std::uint32_t window, const std::uint32_t (&data)[5]);
    bool windowManagerSupports(const char* atomName);
    std::uint32_t activeWindow();
    void watchActiveWindow();
    // The panel's own window on the watching connection: its unmaps, reparenting and WM_STATE.
    void watchPanelWindow();
    void panelWindowEvent(std::uint8_t type, const void* event);
    // Withdrawn as ICCCM says (unmapped, and told to the root), the window becomes unmanaged
    // once the window manager let go of it: no WM_STATE, back under the root.
    void withdraw();
    bool windowManagerLetGo();
    void finishWithdrawing();
    // Shown by the program yet unmapped by someone else (a window manager still letting go of
    // it): mapped again, a few times at most.
    void checkStillMapped();

    QPointer<QWidget> window_;
    const Published<bool>& keyState_;
    std::unique_ptr<MovingWindowPointer> movingPointer_;
    std::uint32_t registeredID_ = 0;  // the window id listed among the panels
    std::uint32_t previousActive_ = 0;
    std::uint64_t takingsAtNote_ = 0;  // our windows' keyboard takings when previousActive_ was noted
    // The last window other than our panels that had the keyboard, watched on a connection of
    // our own: a click may activate the panel before it asks who had the keyboard.
    std::uint32_t lastOtherActive_ = 0;
    std::uint32_t currentActive_ = 0;  // the root's active window as last watched (0: none)
    std::shared_ptr<Connection> watcher_;
    Subscription activeWatch_;
    Subscription stackWatch_;
    std::uint32_t root_ = 0;
    std::map<std::string, std::uint32_t> atoms_;
    QMetaObject::Connection focusConnection_;
    QMetaObject::Connection dialogConnection_;
    bool underDialog_ = false;
    bool managedForKeyboard_ = false;
    bool withdrawing_ = false;
    static constexpr int withdrawLimitMs = 3000;
    int withdrawals_ = 0;  // the newest withdraw(), for its time limit
    Subscription panelWatch_;
    std::uint32_t watchedPanel_ = 0;
    int remaps_ = 0;  // mapped again since the panel last mapped on its own
    static constexpr int maxRemaps = 3;
    QObject context_;  // the timers' context: they end with the panel
};

}  // namespace veviva::x11
