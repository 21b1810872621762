#pragma once
// The island's outline as Qt paths (one source for painting, clipping and the input mask)
// and the soft shadow under its surface.
#include "ZizediZezi/Kit/Animation.h"

#include <QImage>
#include <QPainterPath>

class QPainter;

namespace veviva {

namespace IslandShapes {

// The whole outline in `rect`; without `top` the path is open and has no top edge.
QPainterPath outline(const QRectF& rect, bool top = true);
// The surface of `size`, centred at the top of `rect`.
QPainterPath surface(const QRectF& rect, const QSizeF& size);

// A soft black shadow of `path`, blurred by `radius`.
QImage shadowImage(const QPainterPath& path, double radius, double devicePixelRatio);

}  // namespace IslandShapes

// A shadow made once per outline shape (its size), blur radius and pixel ratio, and drawn as
// one image after that: blurring it on every paint costs a core while the island animates.
class ShadowCache {
public:
    // Draws `path`'s shadow at `opacity`.
    void paint(QPainter& painter, const QPainterPath& path, double radius, double opacity);
    // How many times the shadow was made.
    int computations() const { return computations_; }

private:
    QPainterPath shape_;  // the outline moved to the origin: where it lies does not matter
    double radius_ = -1;
    double ratio_ = 0;
    QImage image_;
    int computations_ = 0;
};

// The surface's settled shadow: it fades in over 0.2 s with an ease-out when it becomes
// visible and vanishes at once; the content it sits under does not move with it.
class SettledShadow {
public:
    explicit SettledShadow(std::function<void()> onChange = {});

    void setVisible(bool visible);
    bool visible() const { return visible_; }
    double opacity() const { return fade_.value(); }
    void paint(QPainter& painter, const QPainterPath& surface, double radius);

private:
    bool visible_ = false;
    kit::Animation fade_;
    ShadowCache shadow_;
};

}  // namespace veviva
