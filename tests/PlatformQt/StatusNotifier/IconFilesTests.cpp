// Icon files other programs name: only a regular file of bounded size inside the folder it was
// found in is read (a named pipe, a device or a link out of the folder never), and a picture is
// decoded to the size asked for, refused whole above the pixel cap.
#include "PlatformQt/StatusNotifier/IconFiles.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const QByteArray& bytes) {
    // Nested targets such as hicolor/16x16/apps/deep.png need their folders made first. The stream
    // below is a temporary, so it is flushed and closed before this returns and a reader sees the
    // whole file.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
}

QByteArray png(int side, QColor colour) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A one-bit PNG of `side` × `side`: small as a file, huge once decoded.
QByteArray hugePng(int side) {
    // Lays out one PNG chunk: big-endian length, four-letter kind, body, CRC. The length counts
    // the body alone, while the CRC covers kind and body, hence the separate `typed`.
    const auto chunk = [](const char* kind, const QByteArray& body) {
        QByteArray out(4, 0);
        qToBigEndian<quint32>(static_cast<quint32>(body.size()), out.data());
        const QByteArray typed = QByteArray(kind) + body;
        QByteArray crc(4, 0);
        // zlib's CRC through Qt's own: qChecksum is another CRC, so compute it here.
        quint32 c = 0xffffffffu;
        for (unsigned char b : typed) {
            c ^= b;
            // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in without a branch.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        qToBigEndian<quint32>(~c, crc.data());
        return out + typed + crc;
    };
    // The 13 bytes are width, height, bit depth, colour type, then compression, filter and
    // interlace methods, which stay zero.
    QByteArray header(13, 0);
    qToBigEndian<quint32>(static_cast<quint32>(side), header.data());
    qToBigEndian<quint32>(static_cast<quint32>(side), header.data() + 4);
    header[8] = 1;  // bit depth
    header[9] = 0;  // grey
    // Each row is a filter byte plus its pixels at eight to a byte, rounded up: for 8000 that is 1
    // + 1000 bytes, 8,008,000 in all, and being all zeros they compress to very little.
    const QByteArray rows(static_cast<qsizetype>(side) * (1 + (side + 7) / 8), 0);
    const QByteArray zlib = qCompress(rows, 9).mid(4);  // past Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) + chunk("IEND", {});
}

}  // namespace

TEST(IconFiles, OnlyRegularFilesInsideTheirFolderAreRead) {
    testsupport::TempDir dir;
    const fs::path folder = dir / "icons", outside = dir / "outside.png";
    write(folder / "plain.png", "plain");
    write(outside, "outside");
    // Twice the 32-byte limit passed to readRegular below, so size alone rules it out.
    write(folder / "big.png", QByteArray(64, 'x'));
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "device.png");
    fs::create_symlink(outside, folder / "out.png");
    // A link as such is not refused: this one's target stays inside the folder, so its contents
    // are expected.
    fs::create_symlink(folder / "plain.png", folder / "in.png");
    fs::create_directories(folder / "sub");

    struct Case {
        const char* name;
        // nullopt means refused, which stays distinct from a file read as empty.
        std::optional<QByteArray> read;
    };
    const Case cases[] = {
        {"plain.png", QByteArray("plain")},
        {"in.png", QByteArray("plain")},
        {"pipe.png", std::nullopt},
        {"device.png", std::nullopt},
        {"out.png", std::nullopt},
        {"big.png", std::nullopt},
        {"sub", std::nullopt},
        {"missing.png", std::nullopt},
    };
    const QString root = QString::fromStdString(folder.string());
    for (const Case& c : cases)
        EXPECT_EQ(iconfiles::readRegular(root + u'/' + QLatin1String(c.name), root, 32), c.read) << c.name;
    // The pipe was never opened: no writer is let in without a reader.
    EXPECT_EQ(::open((folder / "pipe.png").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST(IconFiles, PicturesAreDecodedToTheirSizeAndHugeOnesRefused) {
    // Twice as wide as high, so fitting it to a side of 22 gives 22 x 11.
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='100000' height='50000'><rect width='100000' height='50000' fill='red'/></svg>";
    struct Case {
        const char* what;
        QByteArray bytes;
        QSize size;  // empty: refused
    };
    const Case cases[] = {
        {"a larger picture, scaled down", png(48, Qt::red), QSize(22, 22)},
        {"a smaller one, as it is", png(16, Qt::red), QSize(16, 16)},
        {"one whose format draws at any size", svg, QSize(22, 11)},
        {"8000 x 8000 decoded only whole", hugePng(8000), QSize()},
        {"not a picture", QByteArray("not a picture"), QSize()},
    };
    for (const Case& c : cases) {
        const QImage image = iconfiles::decode(c.bytes, 22);
        // A null QImage reports a size of 0 x 0 but QSize() is -1 x -1, so refusals are mapped to
        // QSize() before comparing.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size) << c.what;
    }
}

TEST(IconFiles, AProgramsFolderIsSearchedAndItsTrapsPassedOver) {
    testsupport::TempDir dir;
    const fs::path folder = dir / "icons";
    write(folder / "app.png", png(48, Qt::red));
    write(folder / "hicolor/16x16/apps/deep.png", png(16, Qt::red));
    // Blue where the 16-pixel file is red, so the colour of the result tells which of the two was
    // chosen: 16 falls short of 22, 32 covers it.
    write(folder / "hicolor/32x32/apps/deep.png", png(32, Qt::blue));
    // Asked for below as plain "tray", so the match must come through the suffix and be reported
    // as symbolic.
    write(folder / "tray-symbolic.png", png(24, Qt::black));
    ASSERT_EQ(::mkfifo((folder / "trap.png").c_str(), 0600), 0);
    struct Case {
        const char* name;
        QSize size;
        bool symbolic = false;
        QRgb colour = 0;
    };
    // "../icons/app" would lead back to the existing app.png, yet a name that climbs out of the
    // folder must find nothing.
    const Case cases[] = {
        {"app", QSize(22, 22), false, qRgb(255, 0, 0)},
        // The smallest that covers the side.
        {"deep", QSize(22, 22), false, qRgb(0, 0, 255)},
        {"tray", QSize(22, 22), true, qRgb(0, 0, 0)},
        {"trap", QSize()},
        {"../icons/app", QSize()},
        {"missing", QSize()},
    };
    for (const Case& c : cases) {
        iconfiles::Query query;
        query.name = QString::fromLatin1(c.name);
        query.programFolder = QString::fromStdString(folder.string());
        query.theme = QStringLiteral("hicolor");
        query.side = 22;
        const iconfiles::Found found = iconfiles::find(query);
        EXPECT_EQ(found.image.isNull() ? QSize() : found.image.size(), c.size) << c.name;
        // A null image has no pixels to sample, and the refused cases leave `symbolic` and
        // `colour` at their defaults.
        if (found.image.isNull()) continue;
        EXPECT_EQ(found.symbolic, c.symbolic) << c.name;
        // Samples near the middle of the 22 x 22 result; the mask drops alpha so only red, green
        // and blue are compared.
        EXPECT_EQ(found.image.pixel(11, 11) & 0xffffff, c.colour & 0xffffff) << c.name;
    }
}
