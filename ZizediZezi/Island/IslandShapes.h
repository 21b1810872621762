#pragma once
// The island's outline as Qt paths (one source for painting, clipping and the input mask)
// and the soft shadow under its surface.
#include "ZizediZezi/Kit/Animation.h"

#include <QImage>
#include <QPainterPath>
#include <memory>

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

// The shadow of the island's outline at any size, from pieces made once per blur radius and
// pixel ratio. Past its ears and bottom corners an outline is straight, and so is its shadow:
// the shadow of the smallest such outline is blurred once and kept, and the shadow of every
// wider or taller outline is drawn from it as nine pieces (the four corners as they are, the
// middle column and row stretched along the edges). The island grows and shrinks a size every
// frame; no image is blurred or made for any of them.
class OutlineShadow {
public:
    // Draws the shadow of the outline of `surface` at `opacity`, where it shows beside the opaque
    // surface: the corners, and along the sides and the bottom only what lies outside it.
    void paint(QPainter& painter, const QRectF& surface, double radius, double opacity);
    // The whole shadow of `surface` as the pieces draw it, middle included: what
    // IslandShapes::shadowImage makes of its outline.
    QImage image(const QRectF& surface, double radius, double devicePixelRatio);
    // How many times a shadow was blurred.
    int computations() const { return computations_ + exact_.computations(); }

private:
    // The kept blur for `radius` and `ratio`, made when there is none.
    void ensureReference(double radius, double ratio);
    // The shadow's size in device pixels for an outline `size` points large.
    QSize pixelSize(QSizeF size) const;
    // Draws all nine pieces for an outline `size` points large whose shadow's top left corner
    // is at `origin`, stretching the middle ones.
    void drawPieces(QPainter& painter, QPointF origin, QSizeF size) const;
    // What paint() draws, at `opacity` (made from the reference on first use).
    struct Cover;
    const Cover& cover(double opacity);

    ShadowCache exact_;  // outlines too small to stretch: their corners still grow
    QImage reference_;   // the smallest stretchable outline's shadow
    double radius_ = -1;
    double ratio_ = 0;
    int splitX_ = 0, splitY_ = 0;  // the reference's stretched column and row
    int computations_ = 0;
    std::shared_ptr<Cover> cover_;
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
