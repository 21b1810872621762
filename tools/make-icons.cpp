// Makes the program's icon for the desktop's icon theme (resources/icons/hicolor/): the tray's
// brand glyph stroked in the brand's mint-to-cyan on the island's dark rounded square, edged in
// the same colours so that the square stands out on a dark panel as on a light one, as a
// scalable SVG and as PNGs at the theme's usual sizes. Run once by hand; the results are
// checked in and the build never runs this.
//
// From the repository root:
//   g++ -std=c++20 -O2 -fPIC -I. $(pkg-config --cflags Qt6Gui) tools/make-icons.cpp \
//     VevivaCore/Island/BrandIcon.cpp $(pkg-config --libs Qt6Gui) -o make-icons
//   ./make-icons resources/icons/hicolor
#include "VevivaCore/Island/BrandIcon.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

// The design on a 256-unit square.
constexpr double side = 256;
constexpr double corner = 56;     // the square's corner radius
constexpr double glyphBox = 168;  // the glyph's 18-point template square, scaled
constexpr double glyphTop = (side - glyphBox) / 2;
const char* darkTop = "#262b33";
const char* darkBottom = "#0e1013";
constexpr double rimWidth = 6;  // the edge, at least a whole pixel however small the icon

// The template's strokes in design units; its line width too.
std::vector<std::vector<Point>> glyphLines(double& lineWidth) {
    const auto image = BrandIcon::menuBarImage();
    const double scale = glyphBox / image.size.height;
    const double left = (side - image.size.width * scale) / 2;
    lineWidth = image.lineWidth * scale * 1.15;  // a little bolder than in the tray, seen larger
    std::vector<std::vector<Point>> lines;
    // The glyph is straight lines only: a move starts a line, each step extends it.
    for (const auto& stroke : image.strokes)
        for (const auto& segment : stroke.segments) {
            Point p;
            if (const auto* move = std::get_if<MoveTo>(&segment)) {
                lines.emplace_back();
                p = move->to;
            } else if (const auto* line = std::get_if<LineTo>(&segment)) {
                p = line->to;
            } else {
                continue;
            }
            lines.back().push_back({left + p.x * scale, glyphTop + p.y * scale});
        }
    return lines;
}

std::string hex(const Rgb& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", int(colour.red * 255 + 0.5), int(colour.green * 255 + 0.5),
                  int(colour.blue * 255 + 0.5));
    return text;
}

std::string svg() {
    double lineWidth = 0;
    const auto lines = glyphLines(lineWidth);
    std::ostringstream out;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
        << "  <defs>\n"
        << "    <linearGradient id=\"surface\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
        << "      <stop offset=\"0\" stop-color=\"" << darkTop << "\"/>\n"
        << "      <stop offset=\"1\" stop-color=\"" << darkBottom << "\"/>\n"
        << "    </linearGradient>\n"
        << "    <linearGradient id=\"ink\" gradientUnits=\"userSpaceOnUse\" x1=\"64\" y1=\"48\" x2=\"192\" y2=\"208\">\n"
        << "      <stop offset=\"0\" stop-color=\"" << hex(BrandIcon::mint()) << "\"/>\n"
        << "      <stop offset=\"1\" stop-color=\"" << hex(BrandIcon::cyan()) << "\"/>\n"
        << "    </linearGradient>\n"
        << "    <linearGradient id=\"edge\" gradientUnits=\"userSpaceOnUse\" x1=\"64\" y1=\"0\" x2=\"192\" y2=\"256\">\n"
        << "      <stop offset=\"0\" stop-color=\"" << hex(BrandIcon::mint()) << "\"/>\n"
        << "      <stop offset=\"1\" stop-color=\"" << hex(BrandIcon::cyan()) << "\"/>\n"
        << "    </linearGradient>\n"
        << "  </defs>\n"
        << "  <rect x=\"8\" y=\"8\" width=\"240\" height=\"240\" rx=\"" << corner << "\" fill=\"url(#surface)\"/>\n"
        << "  <rect x=\"" << 8 + rimWidth / 2 << "\" y=\"" << 8 + rimWidth / 2 << "\" width=\"" << 240 - rimWidth
        << "\" height=\"" << 240 - rimWidth << "\" rx=\"" << corner - rimWidth / 2
        << "\" fill=\"none\" stroke=\"url(#edge)\" stroke-width=\"" << rimWidth << "\"/>\n"
        << "  <g fill=\"none\" stroke=\"url(#ink)\" stroke-width=\"" << lineWidth
        << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
    for (const auto& line : lines) {
        out << "    <polyline points=\"";
        for (std::size_t i = 0; i < line.size(); ++i) out << (i ? " " : "") << line[i].x << "," << line[i].y;
        out << "\"/>\n";
    }
    out << "  </g>\n</svg>\n";
    return out.str();
}

QImage png(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / side, pixels / side);
    QLinearGradient surface(0, 8, 0, 248);
    surface.setColorAt(0, QColor(darkTop));
    surface.setColorAt(1, QColor(darkBottom));
    // Small icons fill their pixels to the edge: a margin of half a pixel would blur the rim.
    const double margin = pixels <= 24 ? 0 : 8;
    const double rim = std::max(side / pixels, rimWidth);
    const QRectF tile(margin, margin, side - 2 * margin, side - 2 * margin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(surface);
    painter.drawRoundedRect(tile, corner, corner);
    const auto mint = BrandIcon::mint(), cyan = BrandIcon::cyan();
    QLinearGradient edge(64, 0, 192, 256);
    edge.setColorAt(0, QColor::fromRgbF(mint.red, mint.green, mint.blue));
    edge.setColorAt(1, QColor::fromRgbF(cyan.red, cyan.green, cyan.blue));
    painter.setPen(QPen(QBrush(edge), rim));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(tile.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2), corner - rim / 2, corner - rim / 2);
    double lineWidth = 0;
    const auto lines = glyphLines(lineWidth);
    // Small icons get a bolder line so the glyph still reads.
    if (pixels <= 24) lineWidth *= 1.25;
    QLinearGradient ink(64, 48, 192, 208);
    ink.setColorAt(0, QColor::fromRgbF(mint.red, mint.green, mint.blue));
    ink.setColorAt(1, QColor::fromRgbF(cyan.red, cyan.green, cyan.blue));
    painter.setPen(QPen(QBrush(ink), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (const auto& line : lines) {
        QPainterPath path;
        path.moveTo(line.front().x, line.front().y);
        for (std::size_t i = 1; i < line.size(); ++i) path.lineTo(line[i].x, line[i].y);
        painter.drawPath(path);
    }
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? argv[1] : "resources/icons/hicolor";
    fs::create_directories(root / "scalable" / "apps");
    std::ofstream(root / "scalable" / "apps" / "zadadizu.svg") << svg();
    for (int pixels : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const auto folder = root / (std::to_string(pixels) + "x" + std::to_string(pixels)) / "apps";
        fs::create_directories(folder);
        if (!png(pixels).save(QString::fromStdString((folder / "zadadizu.png").string()), "PNG")) return 1;
    }
    return 0;
}
