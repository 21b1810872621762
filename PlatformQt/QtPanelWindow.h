#pragma once
// The island's panel on Qt: one top-level widget that owns everything X11 about the
// panel (window type and states, every desktop, keep above, exact placement at the
// top edge, input and bounding shapes, taking and handing back the keyboard). The
// island's views go inside content(). Off X11 the Qt parts still work and the X11
// parts do nothing.
#include "Platform/Desktop/PanelWindow.h"
#include "PlatformQt/X11/X11WindowShape.h"
#include "Platform/Published.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace veviva::x11 {
class Connection;
class MovingWindowPointer;
}

namespace veviva {

class QtPanelWindow final : public desktop::PanelWindow {
public:
    explicit QtPanelWindow(const QString& title = QStringLiteral("Zadadizu"));
    ~QtPanelWindow() override;

    // Where the island's views go: the panel's whole frame, in its coordinates.
    QWidget* content() const { return canvas_; }
    // The X11 window id (0 before the window exists or off X11).
    std::uint32_t windowID() const;
    // Whether a window belongs to one of our panels (they never count as full screen).
    static bool isPanelWindow(std::uint32_t window);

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
    const Published<bool>& keyState() const override { return keyState_; }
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
    static Qt::WindowFlags unmanagedWindowFlags();
    const std::optional<desktop::Region>& visibleRegion() const { return visibleRegion_; }
    // Where the content paints every pixel itself (content coordinates): no underlay there.
    void setFilledArea(std::function<bool(const QRect&)> filled);

private:
    class Widget;
    friend class Widget;

    xcb_connection_t* x11() const;
    std::uint32_t atom(const char* name);
    std::uint32_t root();
    void prepareBeforeMap();
    void nativeWindowMade();
    void followActivation();
    void announceAfterMap();
    bool isUnmanaged() const;
    void takeFocusDirectly();
    // Whether a left press at `at` (in the window) gives the unmanaged panel the keyboard.
    bool pressTakesKeyboard(QPoint at);
    // The part of the panel (content coordinates) its X window covers, and placing it there.
    QRect windowPart() const;
    void placeWindow();
    // Where the X window's top left corner belongs on the screen.
    QPoint windowPlace() const;
    void refitWindow();
    void pointerLeft();
    void stackUnderOurDialog(QWindow* focus);
    void backOnTop();
    // A region in content coordinates, in the X window's.
    std::optional<desktop::Region> inWindow(std::optional<desktop::Region> region) const;
    void applyInputShape();
    void applyBoundingShape();
    void sendToRoot(std::uint32_t messageType, std::uint32_t window, const std::uint32_t (&data)[5]);
    bool windowManagerSupports(const char* atomName);
    void placementChanged();
    std::uint32_t activeWindow();
    // Remembers the window that has the keyboard now, unless it is the panel.
    void notePreviousActive();
    void watchActiveWindow();

    QPointer<QWidget> widget_;
    Widget* panel_ = nullptr;
    QPointer<QWidget> canvas_;
    bool fitsInput_ = false;
    QPoint windowOffset_;  // where the X window starts inside the panel
    QRect placedPart_;     // the part it covers now
    bool pointerInside_ = false;
    desktop::Rect frame_;
    desktop::PanelInput input_;
    std::optional<desktop::Region> visibleRegion_;
    std::unique_ptr<X11WindowShape> shape_;
    std::unique_ptr<x11::MovingWindowPointer> movingPointer_;
    std::uint32_t registeredID_ = 0;  // the window id listed among the panels
    Published<bool> keyState_{false};
    desktop::CursorShape cursor_ = desktop::CursorShape::arrow;
    std::function<void()> crossing_;
    std::uint32_t previousActive_ = 0;
    // The last window other than our panels that had the keyboard, watched on a connection of
    // our own: a click may activate the panel before it asks who had the keyboard.
    std::uint32_t lastOtherActive_ = 0;
    std::shared_ptr<x11::Connection> watcher_;
    Subscription activeWatch_;
    std::uint32_t root_ = 0;
    int placementRetries_ = 0;
    std::map<std::string, std::uint32_t> atoms_;
    QMetaObject::Connection activeConnection_;
    QMetaObject::Connection focusConnection_;
    QMetaObject::Connection dialogConnection_;
    bool underDialog_ = false;
};

}  // namespace veviva
