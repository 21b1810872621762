#pragma once
// Icons other programs name, found in the icon theme and in the folder a program names, read
// and decoded off the main thread. What stands at such a name is not trusted: only a regular
// file of bounded size is opened (never a named pipe, a device, or a link out of the folder it
// was found in), and a picture is decoded to the size asked for, never whole above a pixel cap.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>

class QThreadPool;

namespace veviva::iconfiles {

inline constexpr std::size_t fileByteLimit = 4 << 20;
// A picture whose format cannot decode straight to a smaller size is refused above this.
inline constexpr qint64 pixelLimit = 1024 * 1024;

struct Query {
    QString name;           // an icon name, never a path
    QString programFolder;  // absolute, searched after the theme; else empty
    QString theme;          // the theme looked in first (its parents and hicolor follow)
    QStringList themeFolders;
    QStringList plainFolders;  // searched last, for the name's file itself
    int side = 22;             // pixels
};

struct Found {
    QImage image;  // at most `side` pixels on a side; null when nothing was found
    bool symbolic = false;
};

// The bytes of the regular file at `path`, when it lies inside `root` (after its links are
// resolved) and holds at most `limit` bytes; nothing otherwise.
std::optional<QByteArray> readRegular(const QString& path, const QString& root, std::size_t limit = fileByteLimit);
// The picture in `bytes`, at most `side` pixels on a side; null when it cannot be read or is
// larger than `pixelLimit` in a format that decodes only whole.
QImage decode(const QByteArray& bytes, int side);
// Looks `query.name` and then its "-symbolic" form up. Any thread.
Found find(const Query& query);

// Runs `find` on a thread of its own, one query after another, and hands each result to the
// main thread.
class Finder final : public QObject {
public:
    explicit Finder(QObject* parent = nullptr);
    ~Finder() override;
    // `done` runs on this object's thread, unless this is gone by then.
    void find(Query query, std::function<void(const Found&)> done);

private:
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace veviva::iconfiles
