/*
 * Judges the symbol set by measurable properties of the drawn glyphs, not by stored reference
 * pictures. One helper paints a name onto a transparent image and another reduces that image to a
 * hash, so that two drawings can be compared or used as map keys. The tests then check names,
 * bounds, coverage, tint, distinctness, weight and layer dimming. The last one lays the whole set
 * out on sheets for people to look at.
 */
#include "ZizediZezi/Kit/Icons.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QCryptographicHash>
#include <QFont>
#include <gtest/gtest.h>
#include <map>

using namespace veviva::kit;

namespace {

// Every symbol name the views of the program name.
const char* const usedNames[] = {
    // Island status table, rows, header, bubble, glance
    "waveform",
    "hand.raised.fill",
    "checkmark",
    "exclamationmark",
    "pause.fill",
    "circle.dotted",
    "ellipsis",
    "sparkle",
    "questionmark.bubble",
    "folder.fill",
    "gearshape.2",
    "paperclip",
    "doc.on.doc",
    "plus",
    "sparkle.magnifyingglass",
    // Cards and composer
    "checkmark.circle.fill",
    "checkmark.square.fill",
    "square",
    "circle",
    "square.and.pencil",
    "globe",
    "doc.text",
    "arrow.up",
    "arrow.up.circle",
    "checkmark.circle",
    "exclamationmark.triangle.fill",
    "arrow.up.forward.square",
    "xmark",
    "terminal",
    // Shell, permissions, new task
    "clock.arrow.circlepath",
    "app",
    "terminal.fill",
    "cursorarrow",
    "exclamationmark.shield",
    "checkmark.shield",
    "chevron.left.forwardslash.chevron.right",
    "cursorarrow.rays",
    "folder",
    "chevron.down",
    "chevron.up",
    "chevron.right",
    "arrow.right",
    "lock.fill",
    "lock.open",
    "link",
    "eye",
    "eye.slash",
    // Alerts and sounds
    "plus.circle.fill",
    "paperplane.fill",
    "bubble.left.and.bubble.right.fill",
    "gauge.with.dots.needle.67percent",
    "hourglass",
    "arrow.clockwise.circle.fill",
    "speaker.fill",
    "speaker.slash.fill",
    "speaker.wave.2.fill",
    "speaker.wave.3.fill",
    "play.circle.fill",
    // Summaries
    "hammer",
    "testtube.2",
    "ladybug",
    "paintbrush",
    "rectangle.3.group",
    "film",
    "photo",
    "music.note",
    "chart.bar",
    "magnifyingglass",
    "arrow.triangle.2.circlepath",
    "arrow.triangle.branch",
    "shippingbox",
    "gearshape",
    "network",
    "cylinder",
    "speedometer",
    "lock.shield",
    "checklist",
    "bubble.left.and.bubble.right",
    "exclamationmark.triangle",
    "checkmark.seal",
    "hand.raised",
    // Phone channels, pocket, settings, onboarding, work map
    "questionmark",
    "archivebox",
    "list.bullet",
    "poweron",
    "questionmark.square.dashed",
    "point.3.connected.trianglepath.dotted",
    "point.3.filled.connected.trianglepath.dotted",
    "accessibility",
    "power",
    "keyboard",
    "menubar.rectangle",
    "rectangle.topthird.inset.filled",
    "menubar.arrow.up.rectangle",
    "arrow.uturn.left.circle",
    "square.grid.2x2",
    "bell.badge",
    "iphone",
    "sparkles",
    "lightbulb",
    "circle.dashed",
    "app.dashed",
    "exclamationmark.circle",
    "minus",
    "arrow.clockwise",
    "clock",
    "text.alignleft",
    "rectangle.expand.vertical",
    "rectangle.compress.vertical",
    "xmark.octagon.fill",
    "arrow.up.left.and.arrow.down.right",
    "square.and.arrow.down",
    "questionmark.bubble.fill",
};

// Size is in painter units and dpr turns it into pixels: 20 at 2 gives a 40-pixel image on which
// the painter still works from 0 to 20. Rounding up keeps a fractional size from losing its last
// column and row.
QImage glyph(std::string_view name, double size, double dpr, const QColor& colour,
             Typography::Weight weight = Typography::Weight::regular) {
    const int side = static_cast<int>(std::ceil(size * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels; without this the coverage, the bounds and the hash
    // would take in leftovers from memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Icons::paint(painter, QRectF(0, 0, size, size), name, colour, weight);
    return image;
}

// At four bytes a pixel the rows have no padding, so the hash covers pixels alone. Size and ratio
// are not part of it, so compare only glyphs drawn with the same size and dpr.
QByteArray digest(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    return QCryptographicHash::hash(QByteArrayView(argb.constBits(), argb.sizeInBytes()), QCryptographicHash::Sha1);
}

}  // namespace

TEST(Icons, EveryNameTheViewsUseHasItsOwnGlyph) {
    kittest::QuietAnimations quiet;
    for (const char* name : usedNames) EXPECT_TRUE(Icons::has(name)) << name;
    EXPECT_FALSE(Icons::has("no.such.symbol"));
    EXPECT_FALSE(Icons::has(""));
    // Equal neighbours pass as sorted, so a name listed twice is not caught here but in the test
    // for distinct glyphs, where its second drawing meets the first.
    EXPECT_TRUE(std::is_sorted(Icons::names().begin(), Icons::names().end()));
}

TEST(Icons, GlyphsStayInTheirBoxInTheirTint) {
    kittest::QuietAnimations quiet;
    const QColor tint(255, 173, 71);
    for (double dpr : {1.0, 2.0})
        for (std::string_view name : Icons::names()) {
            SCOPED_TRACE(std::string(name) + " @" + std::to_string(dpr));
            const QImage image = glyph(name, 20, dpr, tint);
            const QRect bounds = kittest::alphaBounds(image, 8);
            // An empty picture ends the test here, since the measurements below would mean nothing
            // for it.
            ASSERT_FALSE(bounds.isEmpty());
            // Nothing is cut off at the box's edges: a glyph keeps a small margin.
            EXPECT_GE(bounds.left(), 0);
            // QRect::right() is the last column inside the rectangle, so 19 is the highest value a
            // 20-pixel image allows.
            EXPECT_LT(bounds.right(), image.width());
            // A glyph is neither a speck nor a block.
            const double covered = kittest::coverage(image);
            EXPECT_GT(covered, 0.04);
            EXPECT_LT(covered, 0.8);
            // Only the longer side has to pass half the box, which leaves room for thin glyphs
            // such as a minus: at 1× that means at least 11 of 20 pixels.
            EXPECT_GT(std::max(bounds.width(), bounds.height()), image.width() / 2);
            // Every painted pixel is the tint; only the opacity varies.
            EXPECT_TRUE(kittest::near(kittest::strongestColour(image), tint));
            const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < argb.height(); ++y)
                for (int x = 0; x < argb.width(); ++x) {
                    const QRgb p = argb.pixel(x, y);
                    // Faint pixels are left out because premultiplied storage rounds their colour
                    // away. At alpha 64 one stored step is worth about 255 / 64 = 4, within the
                    // allowed 6; at alpha 16 it would be about 16.
                    if (qAlpha(p) < 64) continue;
                    ASSERT_TRUE(kittest::near(QColor(qRed(p), qGreen(p), qBlue(p)), tint, 6)) << x << "," << y;
                }
        }
}

TEST(Icons, GlyphsAreDistinctAndUnknownNamesGetTheFallback) {
    kittest::QuietAnimations quiet;
    std::map<QByteArray, std::string_view> seen;
    for (std::string_view name : Icons::names()) {
        const QByteArray key = digest(glyph(name, 24, 2, Qt::white));
        // When the key is already there, emplace keeps the earlier entry and returns it, so the
        // message can name both glyphs that look alike.
        const auto [it, added] = seen.emplace(key, name);
        EXPECT_TRUE(added) << name << " draws the same as " << it->second;
    }
    const QByteArray fallback = digest(glyph("no.such.symbol", 24, 2, Qt::white));
    EXPECT_FALSE(seen.contains(fallback)) << "the fallback looks like a named glyph";
    EXPECT_EQ(digest(glyph("", 24, 2, Qt::white)), fallback);
    // Compares addresses: an unknown name must yield the very fallback object, not merely layers
    // that look the same.
    EXPECT_EQ(&Icons::layers("another.unknown"), &Icons::fallback());
}

TEST(Icons, HeavierWeightsDrawThickerAndLayersCanBeDimmed) {
    kittest::QuietAnimations quiet;
    const double regular = kittest::coverage(glyph("checkmark", 20, 2, Qt::white));
    const double bold = kittest::coverage(glyph("checkmark", 20, 2, Qt::white, Typography::Weight::bold));
    EXPECT_GT(bold, regular * 1.2);

    // Index 2 is the middle bar only while there are five layers, 0 to 4, so another count stops
    // the test before the dimming is judged.
    ASSERT_EQ(Icons::layers("waveform").size(), 5u);
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Light only the middle bar.
    Icons::paint(painter, QRectF(0, 0, 40, 40), "waveform", Qt::white, Typography::Weight::regular,
                 [](int index, int) { return index == 2 ? 1.0 : 0.0; });
    painter.end();
    const QRect bounds = kittest::alphaBounds(image, 8);
    // The middle fifth of a 40-pixel box runs from 16 to 24; ink beyond it would mean that a bar
    // given opacity 0 was still drawn.
    EXPECT_GE(bounds.left(), 16);
    EXPECT_LE(bounds.right(), 24);
}

TEST(Icons, GallerySheet) {
    kittest::QuietAnimations quiet;
    const auto& names = Icons::names();
    struct Sheet {
        const char* name;
        double dpr;
        double glyph;
    };
    // The set at its usual size at 1× and 2×, and large, for a close look at the drawing.
    for (const Sheet& s : {Sheet{"icons@1x", 1, 18}, Sheet{"icons@2x", 2, 18}, Sheet{"icons-large@2x", 2, 44}}) {
        const int columns = s.glyph > 20 ? 8 : 6;
        const double cellWidth = s.glyph > 20 ? 120 : 150, cellHeight = s.glyph + (s.glyph > 20 ? 26 : 12);
        // Rounds up for one cell more than there are names: with 6 columns, 11 names make 12 cells
        // and (11 + 6) / 6 = 2 rows, while 12 names make 13 cells and 3 rows.
        const int rows = static_cast<int>((names.size() + columns) / columns);
        QImage sheet(QSizeF(columns * cellWidth * s.dpr, rows * cellHeight * s.dpr).toSize(),
                     QImage::Format_ARGB32_Premultiplied);
        // From here on positions are in units, although the sheet was allocated in pixels, so the
        // same layout serves both ratios.
        sheet.setDevicePixelRatio(s.dpr);
        sheet.fill(QColor(22, 23, 25));
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(Typography::font(8));
        // Runs one step past the last name on purpose: the extra cell shows the fallback glyph,
        // labelled "(unknown)".
        for (std::size_t i = 0; i <= names.size(); ++i) {
            const std::string_view name = i < names.size() ? names[i] : std::string_view("(unknown)");
            const double x = static_cast<double>(i % columns) * cellWidth, y = static_cast<double>(i / columns) * cellHeight;
            painter.setPen(QColor(156, 159, 163));
            const QString label = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
            // Large glyphs stand centred with the label beneath: in a cell 120 wide a 44-unit
            // glyph starts at (120 - 44) / 2 = 38. Small ones have the label to their right,
            // starting at 30, past the glyph's end at 6 + 18 = 24.
            if (s.glyph > 20) {
                Icons::paint(painter, QRectF(x + (cellWidth - s.glyph) / 2, y + 4, s.glyph, s.glyph),
                             i < names.size() ? name : "no.such.symbol", QColor(230, 232, 234));
                // Names too wide for the cell are shortened in the middle, which keeps the
                // beginning and the ending that tell variants such as ".fill" apart.
                painter.drawText(QRectF(x + 2, y + s.glyph + 6, cellWidth - 4, 16), Qt::AlignCenter,
                                 painter.fontMetrics().elidedText(label, Qt::ElideMiddle, static_cast<int>(cellWidth - 4)));
            } else {
                Icons::paint(painter, QRectF(x + 6, y + 6, s.glyph, s.glyph), i < names.size() ? name : "no.such.symbol",
                             QColor(230, 232, 234));
                painter.drawText(QRectF(x + 30, y, cellWidth - 32, cellHeight), Qt::AlignVCenter | Qt::AlignLeft, label);
            }
        }
        // The painter has to let go of the sheet before it is saved.
        painter.end();
        kittest::save(sheet, s.name);
        // For the large sheet this is 8 * 120 * 2 = 1920 pixels, for the small one at 1× 6 * 150 =
        // 900.
        EXPECT_EQ(sheet.width(), static_cast<int>(columns * cellWidth * s.dpr));
    }
}
