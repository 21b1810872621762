/*
 * Finds the picture file for an icon name and decodes it to fit a wanted pixel size. Finder::find
 * queues a query on a one-thread pool, where the free find tries the name as given and then its
 * "-symbolic" form. For each form, findName searches the themes, the program's own folder and the
 * plain folders in turn. Each candidate goes through load: readRegular refuses what resolves
 * outside its root, decode shrinks the rest, and a null image sends the search on. Parsed theme
 * indexes are shared through a cache behind a mutex, and the result returns to the Finder's thread
 * as a queued call.
 */
#include "PlatformQt/StatusNotifier/IconFiles.h"

#include "Platform/Files/RegularFiles.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>
#include <QRegularExpression>
#include <QThreadPool>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace veviva::iconfiles {

namespace {

// An index.theme bigger than this counts as absent, so its theme is skipped under that base
// folder.
constexpr std::size_t indexByteLimit = 512 * 1024;
constexpr int themeChainLimit = 12;
constexpr std::size_t cachedThemeLimit = 64;
// A program's own folder is walked this deep and this far for the name's file.
constexpr int walkDepth = 4;
constexpr int walkEntryLimit = 4000;
// The order is a preference: at equal distance in a theme, and among files directly in a folder,
// png is taken before svg and svg before xpm.
const char* const extensions[] = {"png", "svg", "xpm"};

// One folder listed by a theme's index, with its path relative to the theme. Sizes are stated
// before scaling, so size 16 at scale 2 stands for pictures of 32 pixels.
struct ThemeDir {
    QString path;
    enum class Type { fixed, scalable, threshold } type = Type::threshold;
    int size = 0, scale = 1, minSize = 0, maxSize = 0, threshold = 2;

    // How far this folder's pictures are from `side` pixels, as the icon theme rules measure it.
    int distance(int side) const {
        // At scale 1, a fixed 22 folder is 2 away from side 24. A threshold folder of size 22 and
        // threshold 2 gives 0 for 24, but 25 - 22 = 3 for 25. A scalable one from 16 to 256 gives
        // 0 in that range and 44 for 300.
        switch (type) {
        case Type::fixed: return std::abs(size * scale - side);
        case Type::scalable:
            if (side < minSize * scale) return minSize * scale - side;
            if (side > maxSize * scale) return side - maxSize * scale;
            return 0;
        case Type::threshold:
            if (side < (size - threshold) * scale) return minSize * scale - side;
            if (side > (size + threshold) * scale) return side - maxSize * scale;
            return 0;
        }
        return 0;
    }
};

struct Theme {
    QStringList inherits;
    std::vector<ThemeDir> dirs;
};

// Reads the index in two passes, because the list of folders may come before the sections that
// describe them. The first pass gathers sections and listed names; the second keeps the listed
// folders that have a usable section, in listed order.
Theme parseIndex(const QByteArray& text) {
    Theme theme;
    std::map<QString, ThemeDir> sections;
    QStringList order;
    QString section;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        if (section == QLatin1String("Icon Theme")) {
            if (key == QLatin1String("Inherits")) theme.inherits = value.split(u',', Qt::SkipEmptyParts);
            else if (key == QLatin1String("Directories") || key == QLatin1String("ScaledDirectories"))
                for (const QString& dir : value.split(u',', Qt::SkipEmptyParts)) order.append(dir.trimmed());
            continue;
        }
        ThemeDir& dir = sections[section];
        // Text that is no number gives 0. A Size of 0 drops the folder below, while a MinSize or
        // MaxSize of 0 falls back to Size.
        const int number = value.toInt();
        if (key == QLatin1String("Size")) dir.size = number;
        else if (key == QLatin1String("Scale")) dir.scale = std::max(1, number);
        else if (key == QLatin1String("MinSize")) dir.minSize = number;
        else if (key == QLatin1String("MaxSize")) dir.maxSize = number;
        else if (key == QLatin1String("Threshold")) dir.threshold = number;
        else if (key == QLatin1String("Type"))
            dir.type = value == QLatin1String("Fixed")      ? ThemeDir::Type::fixed
                       : value == QLatin1String("Scalable") ? ThemeDir::Type::scalable
                                                            : ThemeDir::Type::threshold;
    }
    // A folder named twice, for instance in both Directories and ScaledDirectories, is kept once,
    // at its first place.
    std::set<QString> seen;
    for (const QString& name : order) {
        // A folder name leads below the theme, never out of it.
        if (name.isEmpty() || name.startsWith(u'/') || name.split(u'/').contains(QStringLiteral("..")) ||
            !seen.insert(name).second)
            continue;
        auto it = sections.find(name);
        if (it == sections.end() || it->second.size <= 0) continue;
        ThemeDir dir = it->second;
        dir.path = name;
        if (dir.minSize <= 0) dir.minSize = dir.size;
        if (dir.maxSize <= 0) dir.maxSize = dir.size;
        theme.dirs.push_back(std::move(dir));
    }
    return theme;
}

// Index files read once per run (what a theme holds changes only with an installation).
std::optional<Theme> theme(const QString& base, const QString& name) {
    // An absent or refused index is cached too, as an empty optional, so it isn't looked for again
    // on every query. A full cache is emptied whole and refills as themes are asked for.
    static std::mutex lock;
    static std::map<QString, std::optional<Theme>> cache;
    const QString folder = base + u'/' + name;
    {
        std::lock_guard guard(lock);
        if (auto it = cache.find(folder); it != cache.end()) return it->second;
    }
    // The file is read without holding the lock, so a slow disk doesn't block other lookups. Two
    // threads may then parse the same index, and the later result replaces an equal one.
    std::optional<Theme> read;
    if (auto bytes = readRegular(folder + QStringLiteral("/index.theme"), base, indexByteLimit)) read = parseIndex(*bytes);
    std::lock_guard guard(lock);
    if (cache.size() >= cachedThemeLimit) cache.clear();
    cache[folder] = read;
    return read;
}

// Accepts only a single path component, since names are pasted between a folder and an extension
// or used as a theme's folder. A zero character would cut the path short in the C calls.
bool validName(const QString& name) {
    return !name.isEmpty() && name.size() <= 256 && !name.contains(u'/') && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

// Whether a file of that name is there (a link included: where it leads is checked when read).
bool present(const QString& path) {
    struct stat st {};
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

// An unreadable file and an undecodable one both end as a null image, which callers take as "try
// the next place".
Found load(const QString& path, const QString& root, int side, bool symbolic) {
    auto bytes = readRegular(path, root);
    if (!bytes) return {};
    return {decode(*bytes, side), symbolic};
}

Found inThemes(const QString& name, const Query& query, const QStringList& bases, bool symbolic) {
    // The chain grows while it is walked, so parents are added breadth first: if A inherits B and
    // C, and B inherits D, the order is A, B, C, D. Names already present are skipped, which ends
    // themes that inherit each other. hicolor goes last unless some theme placed it earlier.
    QStringList chain{query.theme.isEmpty() ? QStringLiteral("hicolor") : query.theme};
    for (int i = 0; i < chain.size() && chain.size() < themeChainLimit; ++i)
        for (const QString& base : bases)
            if (auto found = theme(base, chain[i]))
                for (const QString& parent : found->inherits)
                    if (validName(parent.trimmed()) && !chain.contains(parent.trimmed())) chain.append(parent.trimmed());
    if (!chain.contains(QStringLiteral("hicolor"))) chain.append(QStringLiteral("hicolor"));
    for (const QString& themeName : chain) {
        if (!validName(themeName)) continue;
        // All bases compete for one nearest file per theme, so a nearer size in a later base beats
        // a farther one in an earlier base. On a tie the first found stays. If the winner doesn't
        // decode, the search moves to the next theme.
        QString best, bestRoot;
        int bestDistance = 0;
        for (const QString& base : bases) {
            const auto found = theme(base, themeName);
            if (!found) continue;
            for (const ThemeDir& dir : found->dirs)
                for (const char* extension : extensions) {
                    const QString file =
                        base + u'/' + themeName + u'/' + dir.path + u'/' + name + u'.' + QLatin1String(extension);
                    const int distance = dir.distance(query.side);
                    if ((best.isEmpty() || distance < bestDistance) && present(file)) {
                        best = file;
                        bestRoot = base;
                        bestDistance = distance;
                    }
                }
        }
        if (best.isEmpty()) continue;
        if (Found found = load(best, bestRoot, query.side, symbolic); !found.image.isNull()) return found;
    }
    return {};
}

// The side a path's folders tell ("22x22", "scalable"), for choosing among a program's files.
int sideOf(const QString& path) {
    // Only the width before the "x" counts, and a scale mark is ignored: "/22x22@2/" gives 22.
    // Four digits at most keep each such side below the 100000 used for scalable.
    static const QRegularExpression sized(QStringLiteral("/(\\d{1,4})x\\d{1,4}(@\\d)?/"));
    if (const auto match = sized.match(path); match.hasMatch()) return match.captured(1).toInt();
    return path.contains(QLatin1String("/scalable/")) ? 100000 : 0;
}

// The name's files in a program's folder and below it, without following links to folders.
Found inProgramFolder(const QString& name, const QString& folder, int side, bool symbolic) {
    // A file directly in the folder wins without a walk, whatever its size.
    for (const char* extension : extensions) {
        const QString file = folder + u'/' + name + u'.' + QLatin1String(extension);
        if (present(file))
            if (Found found = load(file, folder, side, symbolic); !found.image.isNull()) return found;
    }
    std::vector<QString> candidates;
    std::vector<std::pair<fs::path, int>> queue{{fs::path(folder.toStdString()), 0}};
    int visited = 0;
    for (std::size_t next = 0; next < queue.size() && visited < walkEntryLimit; ++next) {
        // Copied, not referenced: adding subfolders to the queue below may move its elements.
        const auto [dir, depth] = queue[next];
        std::error_code error;
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end && visited < walkEntryLimit; it.increment(error)) {
            ++visited;
            const auto status = it->symlink_status(error);
            if (error) break;
            if (fs::is_directory(status)) {
                // The program's folder is depth 0, so folders down to depth 3 are read.
                if (depth + 1 < walkDepth) queue.emplace_back(it->path(), depth + 1);
                continue;
            }
            const QString file = QString::fromStdString(it->path().filename().string());
            for (const char* extension : extensions)
                if (file == name + u'.' + QLatin1String(extension))
                    candidates.push_back(QString::fromStdString(it->path().string()));
        }
    }
    // The smallest that covers the side, else the largest.
    std::stable_sort(candidates.begin(), candidates.end(), [side](const QString& a, const QString& b) {
        // For side 24, files of 16, 22, 32 and 48 are tried as 32, 48, 22, 16. Scalable files come
        // after the sized ones that cover the side but before smaller ones, and files with no
        // known side come last.
        const int sa = sideOf(a), sb = sideOf(b);
        const bool ca = sa >= side, cb = sb >= side;
        if (ca != cb) return ca;
        return ca ? sa < sb : sa > sb;
    });
    for (const QString& file : candidates)
        if (Found found = load(file, folder, side, symbolic); !found.image.isNull()) return found;
    return {};
}

// The program's folder serves twice: first as the last theme base, for programs that ship a theme
// layout, then as a plain tree to walk. Plain folders are only looked at directly, not below.
Found findName(const QString& name, const Query& query, bool symbolic) {
    QStringList bases = query.themeFolders;
    if (!query.programFolder.isEmpty()) bases.append(query.programFolder);
    if (Found found = inThemes(name, query, bases, symbolic); !found.image.isNull()) return found;
    if (!query.programFolder.isEmpty())
        if (Found found = inProgramFolder(name, query.programFolder, query.side, symbolic); !found.image.isNull())
            return found;
    for (const QString& folder : query.plainFolders)
        for (const char* extension : extensions) {
            const QString file = folder + u'/' + name + u'.' + QLatin1String(extension);
            if (present(file))
                if (Found found = load(file, folder, query.side, symbolic); !found.image.isNull()) return found;
        }
    return {};
}

}  // namespace

std::optional<QByteArray> readRegular(const QString& path, const QString& root, std::size_t limit) {
    std::error_code error;
    // Links are resolved on both sides before comparing, so a link inside the root that leads out
    // of it is refused. A path that doesn't exist fails here as well.
    const fs::path realRoot = fs::canonical(root.toStdString(), error);
    if (error) return std::nullopt;
    const fs::path real = fs::canonical(path.toStdString(), error);
    if (error) return std::nullopt;
    // The closing slash keeps a root "/a/icons" from matching "/a/icons2/x.png".
    const std::string inside = realRoot.string() == "/" ? "/" : realRoot.string() + "/";
    if (!real.string().starts_with(inside)) return std::nullopt;
    // Looked at before it is opened: a named pipe or a device is never opened at all.
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit)
        return std::nullopt;
    // The extra byte lets a file that grew after the size check show itself as too big, instead of
    // passing as a cut-off picture.
    auto bytes = regularfile::read(real, limit + 1);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

QImage decode(const QByteArray& bytes, int side) {
    side = std::max(1, side);
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    // Decoding stops here whatever a header claims.
    reader.setAllocationLimit(static_cast<int>(pixelLimit * 4 / (1024 * 1024)) + 1);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return {};
    const bool scales = reader.supportsOption(QImageIOHandler::ScaledSize);
    // A format that can scale while decoding, such as SVG, may state a huge size, since only the
    // target size is asked for. Others are decoded at full size first, so their pixel count is
    // checked here.
    if (!scales && static_cast<qint64>(size.width()) * size.height() > pixelLimit) return {};
    QSize target = size;
    // Pictures are shrunk but not enlarged: for side 22, 64x32 becomes 22x11 and 16x16 stays. A
    // 1000x10 strip would become 22x0, so each side is raised to at least 1.
    if (size.width() > side || size.height() > side) target = size.scaled(side, side, Qt::KeepAspectRatio);
    target = target.expandedTo(QSize(1, 1));
    if (scales) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) return {};
    if (image.size() != target) image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

Found find(const Query& query) {
    if (!validName(query.name)) return {};
    const QString symbolic = QStringLiteral("-symbolic");
    // Every place is searched for the plain name first, so a plain icon in hicolor wins over a
    // symbolic one in the chosen theme. A name already ending in "-symbolic" gets no second try.
    if (Found found = findName(query.name, query, query.name.endsWith(symbolic)); !found.image.isNull()) return found;
    if (query.name.endsWith(symbolic)) return {};
    return findName(query.name + symbolic, query, true);
}

Finder::Finder(QObject* parent) : QObject(parent), pool_(std::make_unique<QThreadPool>()) { pool_->setMaxThreadCount(1); }

Finder::~Finder() {
    // Queries not yet started are dropped without calling their `done`. The running one must
    // finish before the object goes, because it uses `this`.
    pool_->clear();
    pool_->waitForDone();
}

void Finder::find(Query query, std::function<void(const Found&)> done) {
    // One thread runs the queries in the order they came. `done` is also called when nothing was
    // found, with a null image.
    pool_->start([this, query = std::move(query), done = std::move(done)]() mutable {
        Found found = iconfiles::find(query);
        // Posted to this object: dropped with it, and it outlives every running query.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), found = std::move(found)] { done(found); }, Qt::QueuedConnection);
    });
}

}  // namespace veviva::iconfiles
