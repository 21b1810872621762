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

// A soft black shadow of `path`, blurred by `radius`, at `opacity`.
QImage shadowImage(const QPainterPath& path, double radius, double devicePixelRatio);
void paintShadow(QPainter& painter, const QPainterPath& path, double radius, double opacity);

}  // namespace IslandShapes

// The surface's settled shadow: it fades in over 0.2 s with an ease-out when it becomes
// visible and vanishes at once; the content it sits under does not move with it.
class SettledShadow {
public:
    explicit SettledShadow(std::function<void()> onChange = {});

    void setVisible(bool visible);
    bool visible() const { return visible_; }
    double opacity() const { return fade_.value(); }
    void paint(QPainter& painter, const QPainterPath& surface, double radius) const;

private:
    bool visible_ = false;
    kit::Animation fade_;
};

}  // namespace veviva
