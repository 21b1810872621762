// Pictures shrunk for the chat bots: orientation applied, size limits, JPEG out; entry icons.
#include "PlatformQt/Media/QtImageCoding.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <filesystem>
#include <string_view>

using namespace veviva;

namespace {

// The length is passed along because image bytes contain zeros. Bytes that Qt cannot read give a
// null image of size 0 × 0, which the size checks in the tests catch.
QImage decoded(const std::string& bytes) {
    return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// A landscape picture, left half red, stored with an EXIF orientation that turns it upright.
std::string rotatedJPEG() {
    QImage image(80, 40, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) image.setPixelColor(x, y, Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // The JPEG handler records the turn as a tag and leaves the stored pixels at 80 × 40, so a
    // reader that ignores the tag gets a landscape picture with red on the left.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    EXPECT_TRUE(writer.write(image));
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

// The checksum of a PNG chunk (CRC-32, as zip and PNG use it).
std::uint32_t pngChunkCrc(std::string_view data) {
    std::uint32_t value = 0xFFFFFFFFU;
    for (char c : data) {
        // The cast keeps a negative char from being sign-extended into the upper 24 bits of the
        // checksum.
        value ^= static_cast<std::uint8_t>(c);
        for (int step = 0; step < 8; ++step) value = (value & 1) ? (value >> 1) ^ 0xEDB88320U : value >> 1;
    }
    return ~value;
}

// A PNG whose header claims `side` × `side` pixels, with no picture behind it.
std::string claimedPNG(std::uint32_t side) {
    // PNG numbers put the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
    auto big = [](std::uint32_t value) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
        return out;
    };
    // The explicit length keeps the zero bytes, at which a plain literal would end. The chunk's
    // length of 13 counts the two sides and these five bytes; its checksum also covers the name
    // IHDR.
    std::string header = "IHDR" + big(side) + big(side) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + big(13) + header + big(pngChunkCrc(header)) + big(0) + "IDAT" +
           big(pngChunkCrc("IDAT")) + big(0) + "IEND" + big(pngChunkCrc("IEND"));
}

}  // namespace

TEST(QtImageCoding, AppliesOrientationAndScalesToTheLongestEdge) {
    QtImageCoding coding;
    auto upright = coding.jpeg(rotatedJPEG(), 2048, 0.8, 64'000'000);
    ASSERT_TRUE(upright.has_value());
    QImage image = decoded(*upright);
    EXPECT_EQ(image.size(), QSize(40, 80));
    // Turned a quarter clockwise: the red half is on top.
    EXPECT_GT(image.pixelColor(20, 10).red(), 200);
    // JPEG is lossy, so the colours are compared by threshold, at points well away from the seam
    // at y 40.
    EXPECT_GT(image.pixelColor(20, 70).blue(), 200);

    auto small = coding.jpeg(rotatedJPEG(), 20, 0.8, 64'000'000);
    ASSERT_TRUE(small.has_value());
    // The longest edge goes from 80 to 20, a quarter, so 40 becomes 10.
    EXPECT_EQ(decoded(*small).size(), QSize(10, 20));
}

TEST(QtImageCoding, RefusesPixelBombsAndWhatIsNoPicture) {
    QtImageCoding coding;
    EXPECT_EQ(coding.jpeg(claimedPNG(30'000), 2048, 0.8, 64'000'000), std::nullopt);
    // The picture accepted above, now refused by the limit alone: 80 × 40 is 3200 pixels, more
    // than 100.
    EXPECT_EQ(coding.jpeg(rotatedJPEG(), 2048, 0.8, 100), std::nullopt);
    EXPECT_EQ(coding.jpeg("not a picture", 2048, 0.8, 64'000'000), std::nullopt);
    EXPECT_EQ(coding.jpeg("", 2048, 0.8, 64'000'000), std::nullopt);
}

TEST(QtImageCoding, IconsAreWhiteGlyphsOnAColouredSquare) {
    QtImageCoding coding;
    const std::filesystem::path renders = std::filesystem::path(ZADADIZU_BIN_DIR).parent_path() / "renders";
    std::filesystem::create_directories(renders);
    for (const char* glyph : {"list", "plus", "question", "archive"}) {
        SCOPED_TRACE(glyph);
        QImage icon = decoded(coding.icon(glyph, "#34C759", 96));
        ASSERT_EQ(icon.size(), QSize(96, 96));
        EXPECT_TRUE(icon.save(QString::fromStdString((renders / ("entry-" + std::string(glyph) + ".png")).string())));
        EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);  // the rounded corner
        // This point lies outside the area searched for the glyph below.
        EXPECT_EQ(icon.pixelColor(12, 80), QColor("#34C759"));
        // One purely white pixel is enough; edge pixels blended with the green do not count. The
        // search covers 22 to 73, leaving a margin of 22 on each side of the 96.
        bool white = false;
        for (int y = 22; y < 74 && !white; ++y)
            for (int x = 22; x < 74 && !white; ++x) white = icon.pixelColor(x, y) == QColor(Qt::white);
        EXPECT_TRUE(white);
    }
}
