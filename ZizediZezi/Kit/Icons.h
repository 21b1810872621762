#pragma once
// The program's own symbol set: one glyph for every symbol name the views use, drawn
// here as painter paths in a 20 × 20 box and tinted when painted. A name the set does
// not know draws the fallback glyph.
#include "ZizediZezi/Kit/Typography.h"

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <functional>
#include <string_view>
#include <vector>

class QPainter;

namespace veviva::kit {

namespace Icons {

inline constexpr double box = 20;  // the glyphs' own coordinate box

// Every name the set draws, sorted.
const std::vector<std::string_view>& names();
bool has(std::string_view name);

// The glyph's layers (most glyphs have one; "waveform" has one per bar), as areas to fill
// in the 20 × 20 box. Unknown names give the fallback glyph.
const std::vector<QPainterPath>& layers(std::string_view name, Typography::Weight weight = Typography::Weight::regular);
const std::vector<QPainterPath>& fallback(Typography::Weight weight = Typography::Weight::regular);

// Opacity of layer `index` of `count`, for effects that light the layers in turn.
using LayerOpacity = std::function<double(int index, int count)>;

// Paints the glyph into the square `square` in `colour`.
void paint(QPainter& painter, const QRectF& square, std::string_view name, const QColor& colour,
           Typography::Weight weight = Typography::Weight::regular, const LayerOpacity& layerOpacity = {});

// The glyph as an image `size` points square at a device pixel ratio.
QPixmap pixmap(std::string_view name, double size, const QColor& colour, double devicePixelRatio = 1,
               Typography::Weight weight = Typography::Weight::regular);

}  // namespace Icons

}  // namespace veviva::kit
