/*
 * Finds and paints the square icon of a coding agent. ProviderIconSource looks up images through
 * the installed applications, logo files and the process table, and remembers the results,
 * failures included. Painting asks it for the agent's image: with one, the image is fitted into
 * the tile; without one, a tinted ground is drawn and a symbol over it, the ground coming from a
 * kept pixmap where that lands exactly on device pixels. The widget then adds the host
 * application's icon as a corner badge.
 */
#include "ZizediZezi/Kit/ProviderAppIcon.h"

#include "Platform/BoundedKeep.h"
#include "VevivaCore/Terminals/ProviderIconRules.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QThread>
#include <cmath>
#include <tuple>

namespace veviva {

namespace {

// A four-pointed star with concave sides, centred in `box`.
QPainterPath star(const QRectF& box) {
    // Each side is a quadratic curve from tip to tip with the centre as its control point, which
    // pulls it inward. In a 10 by 10 box the first side runs from (5, 0) to (10, 5) and passes
    // through (6.25, 3.75), where a straight side would pass (7.5, 2.5).
    QPointF c = box.center();
    double rx = box.width() / 2, ry = box.height() / 2;
    QPainterPath path(QPointF(c.x(), c.y() - ry));
    path.quadTo(c, QPointF(c.x() + rx, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() + ry));
    path.quadTo(c, QPointF(c.x() - rx, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() - ry));
    return path;
}

void drawSymbol(QPainter& painter, const QRectF& box, CodingProvider provider, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The width scales vertical offsets too, so the box has to be square, as drawTile makes it.
    double s = box.width();
    switch (provider) {
    case CodingProvider::claude:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(star(box));
        break;
    case CodingProvider::gemini:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // One large star at the lower left and two small ones at the right. With s = 10 they span
        // (0, 2.5) to (7, 10), (6, 0) to (10, 4) and (6.8, 6.2) to (10, 9.4), all within the box.
        painter.drawPath(star(QRectF(box.left(), box.top() + s * 0.25, s * 0.7, s * 0.75)));
        painter.drawPath(star(QRectF(box.left() + s * 0.6, box.top(), s * 0.4, s * 0.4)));
        painter.drawPath(star(QRectF(box.left() + s * 0.68, box.top() + s * 0.62, s * 0.32, s * 0.32)));
        break;
    case CodingProvider::codex: {
        // The stroke never gets thinner than 1, so small symbols stay visible: s = 6 would give
        // 0.72.
        painter.setPen(QPen(color, std::max(1.0, s * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // Top, middle and bottom of the two angle brackets. In a box of 10 at the origin they are
        // 2, 5 and 8, so the left bracket runs (3, 2), (0, 5), (3, 8); a slanted stroke goes
        // between the two.
        double t = box.top() + s * 0.2, m = box.center().y(), b = box.bottom() - s * 0.2;
        painter.drawPolyline(QPolygonF{{box.left() + s * 0.3, t}, {box.left(), m}, {box.left() + s * 0.3, b}});
        painter.drawPolyline(QPolygonF{{box.right() - s * 0.3, t}, {box.right(), m}, {box.right() - s * 0.3, b}});
        painter.drawLine(QPointF(box.left() + s * 0.58, box.top() + s * 0.1),
                         QPointF(box.left() + s * 0.42, box.bottom() - s * 0.1));
        break;
    }
    case CodingProvider::cursor: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A filled pointer with its tip at 30% of the box; the three short strokes below radiate
        // from near that tip into the free corner.
        QPolygonF arrow{{box.left() + s * 0.3, box.top() + s * 0.3},
                        {box.left() + s * 0.95, box.top() + s * 0.58},
                        {box.left() + s * 0.64, box.top() + s * 0.66},
                        {box.left() + s * 0.56, box.bottom()},
                        {box.left() + s * 0.3, box.top() + s * 0.3}};
        painter.drawPolygon(arrow);
        painter.setPen(QPen(color, std::max(1.0, s * 0.08), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(box.left() + s * 0.18, box.top() + s * 0.18), QPointF(box.left(), box.top()));
        painter.drawLine(QPointF(box.left() + s * 0.3, box.top() + s * 0.1), QPointF(box.left() + s * 0.3, box.top()));
        painter.drawLine(QPointF(box.left() + s * 0.1, box.top() + s * 0.3), QPointF(box.left(), box.top() + s * 0.3));
        break;
    }
    }
    painter.restore();
}

}  // namespace

ProviderIconSource::ProviderIconSource(std::shared_ptr<DesktopApplications> applications,
                                       std::shared_ptr<ProcessTable> processes, std::filesystem::path home)
    : applications_(std::move(applications)), processes_(std::move(processes)), home_(std::move(home)) {}

QColor ProviderIconSource::color(CodingProvider provider) {
    switch (provider) {
    case CodingProvider::codex: return QColor(48, 176, 199);
    case CodingProvider::claude: return QColor(255, 149, 0);
    case CodingProvider::gemini: return QColor(0, 122, 255);
    case CodingProvider::cursor: break;
    }
    // Cursor's grey, and the answer for a value the switch does not list.
    return QColor(142, 142, 147);
}

std::optional<QImage> ProviderIconSource::load(const std::string& icon) {
    if (icon.empty()) return std::nullopt;
    QImage image;
    // A leading slash means an image file; anything else is looked up by name in the icon theme.
    // Either way a failed lookup leaves a null image, which becomes nullopt below.
    if (icon.front() == '/') image.load(QString::fromStdString(icon));
    else image = QIcon::fromTheme(QString::fromStdString(icon)).pixmap(64, 64).toImage();
    if (image.isNull()) return std::nullopt;
    return image;
}

// The first id that is installed and has a loadable image wins. An installed application without a
// usable icon does not end the search; the next id is tried.
std::optional<QImage> ProviderIconSource::applicationIcon(const std::vector<std::string>& ids) const {
    if (!applications_) return std::nullopt;
    for (const auto& id : ids) {
        if (!applications_->applicationPath(id)) continue;
        if (auto name = applications_->icon(id))
            if (auto image = load(*name)) return image;
    }
    return std::nullopt;
}

std::optional<QImage> ProviderIconSource::extensionIcon() const {
    for (const auto& file : ProviderIconRules::extensionLogoCandidates(home_)) {
        QImage image(QString::fromStdString(file.string()));
        if (!image.isNull()) return image;
    }
    return std::nullopt;
}

std::optional<QImage> ProviderIconSource::providerIcon(CodingProvider provider) {
    // The map holds an optional, so a search that found nothing is remembered too and not repeated
    // at every paint. An application installed later is therefore not picked up by this source.
    if (auto it = providers_.find(provider); it != providers_.end()) return it->second;
    auto icon = applicationIcon(ProviderIconRules::applicationIDs(provider));
    if (!icon && provider == CodingProvider::claude) icon = extensionIcon();
    providers_[provider] = icon;
    return icon;
}

std::optional<QImage> ProviderIconSource::hostIcon(int pid) {
    if (!processes_ || !applications_) return std::nullopt;
    // Asked before the cache is read, because the start time is half of the key: a process id can
    // be reused, and the new process must not inherit the old one's badge. A process that has
    // ended gets no badge even if one is still kept.
    auto info = processes_->info(pid);
    if (!info) return std::nullopt;
    auto key = std::make_pair(pid, info->startedAt);
    if (auto it = hostIcons_.find(key); it != hostIcons_.end()) return it->second;
    std::optional<QImage> icon;
    if (auto host = hosts_.app(pid, *processes_, *applications_); host && host->icon) icon = load(*host->icon);
    // A missing icon is kept as well, so the host is looked up once per process.
    hostIcons_[key] = icon;
    return icon;
}

void ProviderIconSource::prune() {
    if (!processes_) return;
    hosts_.prune(*processes_);
    for (auto it = hostIcons_.begin(); it != hostIcons_.end();) {
        auto info = processes_->info(it->first.first);
        // The same id with another start time is a different process, so its entry goes too. erase
        // returns the next entry; advancing the erased iterator would be invalid.
        if (!info || info->startedAt != it->first.second) it = hostIcons_.erase(it);
        else ++it;
    }
}

ProviderAppIcon::ProviderAppIcon(CodingProvider provider, double size, std::optional<int> hostPID,
                                 ProviderIconSource* source, QWidget* parent)
    : QWidget(parent), provider_(provider), size_(size), hostPID_(hostPID), source_(source) {
    setObjectName(QStringLiteral("providerIcon"));
    // The extra tenth leaves room for the badge, which reaches past the tile's corner. A size of
    // 18 gives 19.8, rounded up to a side of 20.
    int side = static_cast<int>(std::ceil(size * 1.1));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

namespace {

// Declared ahead because keptTile and paintTile use them before their definitions. A null `ground`
// makes drawTile fill the tinted square itself.
void drawTile(QPainter& painter, const QRectF& rect, CodingProvider provider, const std::optional<QImage>& icon,
              const QPixmap* ground = nullptr);
void drawGround(QPainter& painter, const QRectF& rect, CodingProvider provider);

// A tile's tinted square as an image, made once per provider and size: filled antialiased, its
// spans go to Qt's worker threads, a wake of several threads for a few pixels at every frame
// that repaints a row. Only where the image covers whole pixels, at full opacity; the symbol
// is drawn over it as ever.
bool onWholePixels(const QPainter& painter, const QRectF& rect) {
    // Pixmaps belong to the GUI thread, and the kept ones are shared without a lock, so painting
    // from another thread takes the direct way.
    if (!qApp || QThread::currentThread() != qApp->thread() || !painter.device()) return false;
    if (painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
    // Scaling or rotation would resample the kept image and blur its edges; a plain shift does
    // not.
    if (painter.worldTransform().type() > QTransform::TxTranslate) return false;
    const double ratio = painter.device()->devicePixelRatioF();
    // Checked in device pixels: an offset of 10.5 is whole at a ratio of 2 (21) but not at 1. The
    // small tolerance absorbs floating-point rounding.
    const QPointF at = painter.worldTransform().map(rect.topLeft()) * ratio;
    const auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!whole(at.x()) || !whole(at.y()) || !whole(rect.width() * ratio) || !whole(rect.height() * ratio)) return false;
    return true;
}

const QPixmap& keptTile(CodingProvider provider, QSizeF size, double ratio) {
    static BoundedKeep<std::tuple<int, double, double, double>, QPixmap> kept(32);
    // The ratio is part of the key, so a window moved to a screen of another density gets its own
    // image.
    const auto key = std::make_tuple(static_cast<int>(provider), size.width(), size.height(), ratio);
    return kept.get(key, [&] {
        // At least one pixel each way, since a painter cannot draw on a null pixmap.
        QPixmap image((size * ratio).toSize().expandedTo(QSize(1, 1)));
        // Set before painting, so that the painter works in logical units: a tile of 20 at ratio 2
        // is 40 pixels wide but still drawn as 0 to 20.
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawGround(painter, QRectF(QPointF(), size), provider);
        // The painter has to let go of the pixmap before it is handed out.
        painter.end();
        return image;
    });
}

}  // namespace

void ProviderAppIcon::paintTile(QPainter& painter, const QRectF& rect, CodingProvider provider,
                                const std::optional<QImage>& icon) {
    // The kept ground serves symbol tiles only; a real icon is drawn without one.
    if (!icon && !rect.isEmpty())
        if (onWholePixels(painter, rect)) {
            drawTile(painter, rect, provider, icon, &keptTile(provider, rect.size(), painter.device()->devicePixelRatioF()));
            return;
        }
    drawTile(painter, rect, provider, icon);
}

namespace {

void drawGround(QPainter& painter, const QRectF& rect, CodingProvider provider) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = ProviderIconSource::color(provider);
    // Only the ground is made faint; drawTile takes the colour afresh for the symbol, which stays
    // opaque.
    background.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(rect, rect.width() * 0.3, rect.height() * 0.3);
    painter.restore();
}

void drawTile(QPainter& painter, const QRectF& rect, CodingProvider provider, const std::optional<QImage>& icon,
              const QPixmap* ground) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (icon) {
        // Fitted without distortion and centred: a 64 by 32 icon in a tile of 20 becomes 20 by 10,
        // with 5 free above and below.
        QSizeF scaled = QSizeF(icon->size()).scaled(rect.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), scaled);
        target.moveCenter(rect.center());
        painter.drawImage(target, *icon);
    } else {
        const QColor tint = ProviderIconSource::color(provider);
        if (ground) painter.drawPixmap(rect.topLeft(), *ground);
        else drawGround(painter, rect, provider);
        // Just under half the tile: a width of 20 gives a symbol of 9.6, starting 5.2 from each
        // edge.
        double symbol = rect.width() * 0.48;
        QRectF box(0, 0, symbol, symbol);
        box.moveCenter(rect.center());
        drawSymbol(painter, box, provider, tint);
    }
    painter.restore();
}

}  // namespace

std::function<void(QPainter&, const QRectF&, CodingProvider)> ProviderAppIcon::tilePainter(ProviderIconSource* source) {
    // Holds the bare pointer, so the source must outlive the returned function.
    return [source](QPainter& painter, const QRectF& rect, CodingProvider provider) {
        paintTile(painter, rect, provider, source ? source->providerIcon(provider) : std::nullopt);
    };
}

void ProviderAppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRectF tile(0, 0, size_, size_);
    paintTile(painter, tile, provider_, source_ ? source_->providerIcon(provider_) : std::nullopt);
    if (!hostPID_ || !source_) return;
    auto badge = source_->hostIcon(*hostPID_);
    if (!badge) return;
    double side = size_ * 0.5;
    // Half the tile's size, pushed a tenth past its lower right corner. For a size of 18 the badge
    // starts at 10.8 and ends at 19.8, inside the widget's side of 20.
    QRectF target(size_ - side + size_ * 0.1, size_ - side + size_ * 0.1, side, side);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 64));
    painter.drawRoundedRect(target.adjusted(-1, -1, 1, 1), side * 0.2, side * 0.2);
    painter.drawImage(target, *badge);
}

}  // namespace veviva
