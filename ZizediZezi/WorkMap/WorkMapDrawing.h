/*
 * Shares the small conversions and fonts that painting code needs: each font is built on its first
 * use and then handed out by reference, while the scaling helper changes the painter it is given
 * and leaves restoring it to the caller.
 */
#pragma once
// Drawing helpers and short names the work map view's files share.
#include "VevivaCore/Support/VisibleText.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/Typography.h"
#include "ZizediZezi/WorkMap/WorkMapView.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <string>

namespace veviva::workmapdraw {

using kit::Typography::Weight;
namespace Palette = kit::Palette;
using Element = MapNodes::Element;
using Kind = WorkMapView::Item::Kind;

inline constexpr double knobReach = 112;  // from the project's centre to its knob's

// Multiplies the colour's own alpha rather than replacing it: a colour at 0.5 faded by 0.7 ends at
// 0.35. The clamp keeps a factor outside 0 to 1 from giving an invalid alpha.
inline QColor faded(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)) * colour.alphaF());
    return colour;
}

inline QString shown(const std::string& text) {
    return QString::fromStdString(visibletext::escaped(text, visibletext::LineBreaks::escape));
}

inline const QFont& titleFont() {
    static const QFont font = kit::Typography::font(12.5, kit::Typography::Weight::medium);
    return font;
}
inline const QFont& timeFont() {
    static const QFont font = kit::Typography::font(10.5, kit::Typography::Weight::regular, true);
    return font;
}
inline const QFont& projectFont() {
    static const QFont font = kit::Typography::font(14, kit::Typography::Weight::semibold);
    return font;
}
inline const QFont& lineFont() {
    static const QFont font = kit::Typography::font(11);
    return font;
}

// Scales the painter about `anchor`.
inline void scaleAbout(QPainter& p, QPointF anchor, double scale) {
    if (scale == 1) return;
    // Points go through these in reverse order: with the anchor at 10 and scale 2, a point at 12
    // becomes 2, then 4, then 14, while the anchor itself stays at 10.
    p.translate(anchor);
    p.scale(scale, scale);
    p.translate(-anchor);
}

}  // namespace veviva::workmapdraw
