#pragma once
// The island's panel on Qt: one top-level widget placed exactly at the top edge, with its
// input and bounding shapes (X11WindowShape) and, on X11, everything X11 about the panel
// (x11::X11PanelWindow: window type and states, every desktop, keep above, taking and
// handing back the keyboard). The island's views go inside content(). Off X11 the Qt parts
// still work and the X11 parts do nothing.
#include "Platform/Desktop/PanelWindow.h"
#include "Platform/Published.h"
#include "PlatformQt/Wayland/CompositorKeyboard.h"
#include "PlatformQt/Wayland/KWinPointerWatch.h"
#include "PlatformQt/X11/X11PanelWindow.h"
#include "PlatformQt/X11/X11WindowShape.h"
#include "PlatformQt/X11/XwaylandKeyboardGrab.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <memory>

namespace veviva {

class QtPanelWindow final : public desktop::PanelWindow {
public:
    // `keyboard`: how the keyboard is given back through the compositor, instead of the one the
    // session's Wayland compositor offers.
    explicit QtPanelWindow(const QString& title = QStringLiteral("Zadadizu"),
                           std::unique_ptr<CompositorKeyboard> keyboard = nullptr);
    ~QtPanelWindow() override;

    // Where the island's views go: the panel's whole frame, in its coordinates.
    QWidget* content() const { return canvas_; }
    // The X11 window id (0 before the window exists or off X11).
    std::uint32_t windowID() const { return x11_ ? x11_->windowID() : 0; }
    // Whether a window belongs to one of our panels (they never count as full screen).
    static bool isPanelWindow(std::uint32_t window) { return x11::X11PanelWindow::isPanelWindow(window); }

    void setFrame(const desktop::Rect& frame) override;
    desktop::Rect frame() const override { return frame_; }
    void show() override;
    void hide() override;
    bool isVisible() const override;
    void setInput(const desktop::PanelInput& input) override;
    desktop::PanelInput input() const override { return input_; }
    void setVisibleRegion(std::optional<desktop::Region> region) override;
    void makeKey() override;
    void resignKey() override;
    bool takingKey() const override { return taking_ || takingKeyboard_; }
    const Published<bool>& keyState() const override { return keyState_; }
    bool takesKeyboardOnClick() const override { return !underWayland_; }
    void setCursorShape(desktop::CursorShape shape) override;
    desktop::CursorShape cursorShape() const override { return cursor_; }
    void setPointerCrossingHandler(std::function<void()> handler) override { crossing_ = std::move(handler); }
    void close() override;

    // Whether a compositing manager runs (without one the panel is cut to its visible region).
    bool compositorRunning();
    // Whether the X window is cut down to the part of the panel that takes clicks (its input
    // region's bounding box; what it draws when it takes none): under Xwayland, where the
    // compositor takes every click on the window's rectangle whatever its input shape. On by
    // itself in a Wayland session.
    void setFitsWindowToInput(bool fits);
    bool fitsWindowToInput() const { return fitsInput_; }
    // The flags of the island's unmanaged window.
    static Qt::WindowFlags unmanagedWindowFlags() { return x11::X11PanelWindow::unmanagedWindowFlags(); }
    const std::optional<desktop::Region>& visibleRegion() const { return visibleRegion_; }
    // Where the content paints every pixel itself (content coordinates): no underlay there.
    void setFilledArea(std::function<bool(const QRect&)> filled);

private:
    class Widget;
    friend class Widget;

    void nativeWindowMade();
    void followActivation();
    // The panel's window gained or lost X's focus.
    void activeChanged();
    // Under KWin: asks KWin whether the managed panel is its active window; takes it anew if not.
    void confirmKeyboard();
    // KWin's answer for the take numbered `take`: confirmed, or taken anew when not ours.
    void keyboardAnswered(int take, bool ours);
    // Managed (anew) and activated through KWin, kept where it is.
    void takeKeyboardAsManaged();
    // Under sway, once its focus moved aside: the X keyboard grabbed as the pixel maps.
    void takeKeyboardAsPixelMaps();
    // Under sway, the user focused a window while the panel held the keyboard.
    void keyboardWentElsewhere();
    // Gives the keyboard back; a managed panel that `staysMapped` lets go only after the hand-back.
    void letGoOfKeyboard(bool staysMapped);
    // Whether a left press at `at` (in the window) gives the unmanaged panel the keyboard.
    bool pressTakesKeyboard(QPoint at);
    // The part of the panel (content coordinates) its X window covers, and placing it there.
    QRect windowPart() const;
    void placeWindow();
    // Where the X window's top left corner belongs on the screen.
    QPoint windowPlace() const;
    void refitWindow();
    void pointerLeft();
    // Under KWin's Wayland session, which tells an X window nothing when the pointer leaves it
    // for a Wayland window: KWin watches the cursor while it is over the panel.
    void watchPointer();
    // A region in content coordinates, in the X window's.
    std::optional<desktop::Region> inWindow(std::optional<desktop::Region> region) const;
    void applyInputShape();
    void applyBoundingShape();
    void placementChanged();

    QPointer<QWidget> widget_;
    Widget* panel_ = nullptr;
    QPointer<QWidget> canvas_;
    bool fitsInput_ = false;
    bool underWayland_ = false;  // an X window of Xwayland under a Wayland compositor
    QPoint windowOffset_;        // where the X window starts inside the panel
    QRect placedPart_;           // the part it covers now
    bool pointerInside_ = false;
    desktop::Rect frame_;
    desktop::PanelInput input_;
    std::optional<desktop::Region> visibleRegion_;
    Published<bool> keyState_{false};
    // Managed to take the keyboard under KWin: whether KWin named the panel its active window,
    // and how often the panel was taken anew because it did not.
    bool keyboardConfirmed_ = false;
    int retakes_ = 0;
    static constexpr int maxRetakes = 5;
    // Taken as a managed window: the newest take, and how long KWin may leave it unfocused.
    int takes_ = 0;
    static constexpr int unfocusedLimitMs = 1500;
    QObject timers_;  // the timers' context: they end with the panel
    // The newest let-go of a managed panel that waits for the keyboard's hand-back.
    int releases_ = 0;
    // A makeKey() through the compositor not yet answered by the keyboard.
    bool taking_ = false;
    std::unique_ptr<X11WindowShape> shape_;
    std::unique_ptr<x11::X11PanelWindow> x11_;
    std::unique_ptr<KWinPointerWatch> kwinPointer_;
    // Under a Wayland compositor: the window that had the keyboard, named by the compositor.
    std::unique_ptr<CompositorKeyboard> compositorKeyboard_;
    // Under sway: the X keyboard grabbed while the panel holds the keyboard.
    x11::XwaylandKeyboardGrab keyboardGrab_;
    bool takingKeyboard_ = false;  // between sway's answer on who has the keyboard and the grab
    QRect watchedRect_;
    desktop::CursorShape cursor_ = desktop::CursorShape::arrow;
    std::function<void()> crossing_;
    int placementRetries_ = 0;
    QMetaObject::Connection activeConnection_;
};

}  // namespace veviva
