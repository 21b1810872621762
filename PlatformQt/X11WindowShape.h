#pragma once
// The X11 shapes of one of our top-level windows that draws less than its rectangle. Without
// a compositor a translucent window's clear pixels show black, so its bounding shape is cut
// to what it draws and the desktop shows around it; with a compositor alpha does that and the
// window keeps its rectangle. The input shape, when set, takes clicks only there. Off X11
// every call does nothing.
#include "Platform/Geometry.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace veviva {

class X11WindowShape {
public:
    explicit X11WindowShape(QWidget* window);

    // Where the window draws, in its own coordinates; nothing: all of it.
    void setVisibleRegion(std::optional<Region> region);
    const std::optional<Region>& visibleRegion() const { return visible_; }
    // Where it takes clicks; nothing: everywhere (the default). An empty region takes none.
    void setInputRegion(std::optional<Region> region);
    const std::optional<Region>& inputRegion() const { return input_; }
    // Sets both again (after the window was shown or its native window was made anew).
    void apply();

    // Whether a compositing manager owns the window's screen.
    bool compositorRunning() const;

    // The window's region in device pixels as X rectangles (any order).
    struct Rectangle {
        std::int16_t x, y;
        std::uint16_t width, height;
    };
    static std::vector<Rectangle> deviceRects(const Region& region, double devicePixelRatio);

private:
    void applyBounding();
    void applyInput();

    QPointer<QWidget> window_;
    std::optional<Region> visible_;
    std::optional<Region> input_;
    mutable std::uint32_t selection_ = 0;  // the compositor's selection atom for the window's screen
};

}  // namespace veviva
