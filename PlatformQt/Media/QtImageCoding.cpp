// Decoding within a pixel limit, orientation applied, JPEG out; the entry icons' glyphs.
#include "PlatformQt/Media/QtImageCoding.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace veviva {
namespace {

// Qt's own ceiling for one decoded image, in MiB, above our pixel limit (4 bytes a pixel).
constexpr int allocationLimitMiB = 512;

// The length is passed along, so zero bytes inside the encoded data survive the copy into the
// string.
std::string bytesOf(const QByteArray& data) { return std::string(data.constData(), static_cast<std::size_t>(data.size())); }

}  // namespace

// The limit is a static setting of QImageReader, so it holds for every reader in the process and
// not just this object's. At 4 bytes a pixel, 512 MiB is room for 134,217,728 pixels.
QtImageCoding::QtImageCoding() { QImageReader::setAllocationLimit(allocationLimitMiB); }

// Works in order: size check on the header, decode, shrink, flatten onto white, encode. Any step
// that fails ends in nullopt, so a returned string is a finished JPEG.
std::optional<std::string> QtImageCoding::jpeg(std::string_view bytes, int longestEdge, double quality,
                                               std::size_t maximumPixels) {
    // The buffer reads from this array through a pointer, and the reader reads from the buffer, so
    // the three are declared in this order and go away in reverse.
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer input(&data);
    if (!input.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    // This is the size before the orientation is applied. A quarter turn swaps width and height
    // but leaves their product, so the pixel check holds either way. A format whose reader can't
    // tell its size up front gives an invalid size and is refused.
    const QSize size = reader.size();
    // Refused from its header alone: a picture that would decode into too many pixels.
    if (!size.isValid() || size.isEmpty() ||
        static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) > maximumPixels)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Measured on the turned image. With a longestEdge of 1000, 4000 by 3000 becomes 1000 by 750,
    // while 800 by 600 stays as it is: pictures are never enlarged.
    if (std::max(image.width(), image.height()) > longestEdge)
        image = image.scaled(longestEdge, longestEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no transparency: what was clear becomes white.
    QImage flat(image.size(), QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill must come before the drawing.
    flat.fill(Qt::white);
    {
        // The block ends the painter before the writer reads the image.
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray encoded;
    QBuffer output(&encoded);
    if (!output.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&output, "jpeg");
    // The fraction is cut to a whole percentage and then clamped: 0.5 gives 50, 1.5 gives 100 and
    // a negative value gives 0.
    writer.setQuality(std::clamp(static_cast<int>(quality * 100), 0, 100));
    if (!writer.write(flat)) return std::nullopt;
    return bytesOf(encoded);
}

// Draws a rounded square in the given colour with a white glyph on it and returns it as PNG bytes,
// or an empty string when encoding fails. A glyph name without a branch of its own gets the list
// of three dotted lines.
std::string QtImageCoding::icon(std::string_view glyph, std::string_view colour, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // All coordinates below are on a 96-unit grid. At size 192 a unit is 2 pixels, so the
        // corner radius of 22 becomes 44 and the pen's width of 6 becomes 12.
        const double unit = size / 96.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QString::fromUtf8(colour.data(), static_cast<qsizetype>(colour.size()))));
        painter.drawRoundedRect(QRectF(0, 0, size, size), 22 * unit, 22 * unit);
        // Our own glyphs, white, in the 52-unit square in the middle.
        QPen pen(Qt::white, 6 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        auto at = [unit](double x, double y) { return QPointF(x * unit, y * unit); };
        if (glyph == "plus") {
            painter.drawLine(at(48, 26), at(48, 70));
            painter.drawLine(at(26, 48), at(70, 48));
        } else if (glyph == "question") {
            QPainterPath hook;
            hook.moveTo(at(36, 38));
            // Two curves joined at (60, 37): the first makes the arch, the second leads back to
            // the middle and ends at (48, 58). The round cap carries the stroke on to 61, and the
            // dot starts at 65, which leaves a gap of 4 units.
            hook.cubicTo(at(36, 24), at(60, 22), at(60, 37));
            hook.cubicTo(at(60, 47), at(48, 48), at(48, 58));
            painter.drawPath(hook);
            // The dot is filled without a pen. The 6-unit outline would add 3 units to its radius
            // of 4 and nearly close the gap.
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(at(48, 69), 4 * unit, 4 * unit);
        } else if (glyph == "archive") {
            // Lid and box share the edge at y = 40, so their strokes overlap there into one line.
            painter.drawRoundedRect(QRectF(at(26, 28), at(70, 40)), 3 * unit, 3 * unit);
            painter.drawRoundedRect(QRectF(at(30, 40), at(66, 68)), 3 * unit, 3 * unit);
            painter.drawLine(at(42, 50), at(54, 50));
        } else {
            for (double y : {32.0, 48.0, 64.0}) {
                // A point drawn with the round-capped pen comes out as a disc 6 units across,
                // which serves as the bullet of its line.
                painter.drawPoint(at(30, y));
                painter.drawLine(at(42, y), at(68, y));
            }
        }
    }
    QByteArray encoded;
    QBuffer output(&encoded);
    if (!output.open(QIODevice::WriteOnly) || !image.save(&output, "PNG")) return "";
    return bytesOf(encoded);
}

}  // namespace veviva
