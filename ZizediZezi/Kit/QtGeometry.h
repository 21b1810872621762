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

}  // namespace veviva::kit
