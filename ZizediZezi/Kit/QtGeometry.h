#pragma once
// Turns the core's geometry and colour values into Qt's.
#include "Platform/Geometry.h"
#include "VevivaCore/Kit/Rgb.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

namespace veviva::kit {

inline QPointF toQt(Point p) { return {p.x, p.y}; }
inline QSizeF toQt(Size s) { return {s.width, s.height}; }
inline QRectF toQt(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
inline Rect fromQt(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
inline Size fromQt(const QSizeF& s) { return {s.width(), s.height()}; }

QColor toQColor(const Rgb& colour);
QPainterPath toQPainterPath(const OutlinePath& outline);
// The area a path fills as region polygons, curves flattened, one per subpath (for the
// window shapes and input regions of what a view draws).
std::vector<std::vector<Point>> polygons(const QPainterPath& path);
// A rounded rectangle's region.
Region roundedRegion(const QRectF& rect, double radius);
// The area a path fills by the even-odd rule, its subpaths together (a ring is its outer
// contour with the inner one cut out).
Region evenOddRegion(const QPainterPath& path);

}  // namespace veviva::kit
