#pragma once
// The surface and X11 shapes of one of our top-level windows that draws less than its
// rectangle. With a compositing manager the window has an alpha channel and keeps its
// rectangle: alpha shows what lies around its drawing. Without one the X server would copy a
// 32-bit window onto the screen whole, bounding shape or not, its clear pixels black; so there
// the window takes the screen's default visual and its bounding shape is exactly what it draws.
// (Every window of the program on that visual takes the screen's default colormap as well.)
// A compositor that starts or stops while the window exists switches it over (its native
// window is made anew). The input shape, when set, takes clicks only there. Off X11 the window
// keeps its alpha and every X11 call does nothing.
#include "Platform/Geometry.h"
#include "Platform/Published.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veviva {

namespace x11 {
class Compositor;
}

class X11WindowShape {
public:
    // Sets the window's surface (alpha or not): construct before the native window exists, and
    // leave Qt::WA_TranslucentBackground to this.
    explicit X11WindowShape(QWidget* window);
    ~X11WindowShape();
    X11WindowShape(const X11WindowShape&) = delete;
    X11WindowShape& operator=(const X11WindowShape&) = delete;

    // Where the window draws, in its own coordinates; nothing: all of it.
    void setVisibleRegion(std::optional<Region> region);
    const std::optional<Region>& visibleRegion() const { return visible_; }
    // Where it takes clicks; nothing: everywhere (the default). An empty region takes none.
    void setInputRegion(std::optional<Region> region);
    const std::optional<Region>& inputRegion() const { return input_; }
    // Sets both again (after the window was shown or its native window was made anew).
    void apply();
    // Where a view of the window paints every pixel itself, in the window's coordinates: a
    // paint there needs no black underlay.
    void setFilledArea(std::function<bool(const QRect&)> filled) { filled_ = std::move(filled); }
    bool filled(const QRect& area) const { return filled_ && filled_(area); }

    // Whether a compositing manager owns the window's screen (known without asking the server).
    bool compositorRunning() const;
    // Whether the window is drawn with an alpha channel: with a compositor, and off X11.
    bool translucent() const;
    // While the window is made anew for the other surface: the hide, the show and the loss of
    // the keyboard this brings are no user's doing.
    bool switchingSurface() const { return switching_; }
    // Told once the native window was made anew (a new window id and QWindow), before it shows
    // again.
    std::function<void()> onNativeWindowMade;

    // The window's region in device pixels as X rectangles (any order).
    struct Rectangle {
        std::int16_t x, y;
        std::uint16_t width, height;
    };
    static std::vector<Rectangle> deviceRects(const Region& region, double devicePixelRatio);

private:
    class Watcher;
    void applyBounding();
    void applyInput();
    void followCompositor();
    void remake(bool alpha);

    QPointer<QWidget> window_;
    QPointer<QObject> watcher_;
    std::optional<Region> visible_;
    std::optional<Region> input_;
    std::function<bool(const QRect&)> filled_;
    std::shared_ptr<x11::Compositor> compositor_;
    Subscription compositorChanges_;
    bool switching_ = false;
};

}  // namespace veviva
