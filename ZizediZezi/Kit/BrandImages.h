#pragma once
// The tray images drawn from their outlines. They are templates: one colour, chosen to
// contrast with the bar they stand in (light on a dark bar, dark on a light one).
#include "VevivaCore/Island/BrandIcon.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <filesystem>

namespace veviva {

namespace BrandImages {

// The image in `ink` at a device pixel ratio.
QImage render(const BrandIcon::TemplateImage& image, const QColor& ink, double devicePixelRatio = 1);
// The same with every stroke edged `outlinePixels` wide in `outline` (device pixels): seen on a
// panel of any colour, whichever scheme the panel follows.
QImage renderOutlined(const BrandIcon::TemplateImage& image, const QColor& ink, const QColor& outline,
                      double devicePixelRatio = 1, double outlinePixels = 1.25);
// The edge for an ink: dark around a light ink, light around a dark one.
QColor outlineFor(const QColor& ink);
// For a panel whose colour nobody tells (a StatusNotifier host): a light ink in a solid dark
// edge, wide enough in proportion to the picture to stay solid when the panel scales it, so that
// the glyph stands out on light and dark panels alike. `side`: the picture's side in points.
inline const QColor anyPanelInk{242, 242, 242};
inline const QColor anyPanelOutline{16, 16, 16};
double anyPanelOutlinePixels(double side, double devicePixelRatio);
QImage renderForAnyPanel(const BrandIcon::TemplateImage& image, double side, double devicePixelRatio = 1);
// The ink of a template on a bar of this palette: its window text colour.
QColor templateInk(const QPalette& bar);
// An icon that draws the template in the application palette's ink when it is painted.
QIcon templateIcon(const BrandIcon::TemplateImage& image);

QIcon menuBarIcon();
QIcon pocketIcon();

// The program's icon drawn at `pixels` device pixels: the glyph in the brand's mint-to-cyan on a
// dark rounded square edged in the same colours, as the icon theme's pictures show it, so that it
// reads on a dark panel (the edge and the glyph) as on a light one (the square). `scaledDown`:
// for a picture a panel may draw smaller than it is made (the tray's, shrunk beside a count),
// the glyph bolder still.
QImage applicationTile(int pixels, bool scaledDown = false);

// The program's own icon, as every window of it carries it: the PNGs of an icon theme folder
// (<prefix>/share/icons/hicolor) at the sizes a window manager and a task bar draw, else the
// desktop theme's icon of that name.
inline constexpr int windowIconSizes[] = {16, 22, 24, 32, 48, 64, 128};
QIcon applicationIcon(const std::filesystem::path& hicolor);

}  // namespace BrandImages

}  // namespace veviva
