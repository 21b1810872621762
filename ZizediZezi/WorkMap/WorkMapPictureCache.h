#pragma once
// The work map drawn at rest, kept as one opaque image in device pixels: the window and a
// quarter of it all round, so a frame is one copy and a drag of a few pixels draws nothing.
// It is drawn anew only when what it was drawn for changes (the layout, the scale, the
// fraction of a pixel the map is moved by, the grid, the window's size, its pixel ratio, the
// background); a drag past its edge keeps what it holds of the new place and draws only the
// strips it uncovers. Its size stays bounded by the window's, however large the map or far
// the drag. What to draw is the view's: the cache asks for parts of its picture. It may also be
// started ahead of the frame that needs it and drawn a band at a time between other work.
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <chrono>
#include <functional>
#include <vector>

namespace veviva {

class WorkMapPictureCache {
public:
    // What the picture shows.
    struct Key {
        long long revision = -1;  // the layout, the folds and the texts
        double scale = 0;
        QPointF fraction;  // of the device offset: whole pixels move the image
        double grid = 0;
        QSize size;
        QRgb background = 0;
        double pixelRatio = 0;
        bool operator==(const Key&) const = default;
    };
    // Draws `parts` (whole pixels of the picture, each to be drawn from nothing) with `painter`
    // in the picture's coordinates.
    using Draw = std::function<void(QPainter& painter, const std::vector<QRect>& parts)>;

    // The part of the picture around `view` the cache keeps.
    static QRect around(const QRect& view);

    // Whether the picture shows what `key` names, all of it drawn.
    bool holds(const Key& key) const { return !image_.isNull() && key_ == key && owed_.empty(); }
    // Whether it was started for `key`, drawn or not.
    bool startedFor(const Key& key) const { return !image_.isNull() && key_ == key; }
    // Draws the picture for `key` anew around `view`; `dotsPerMeter` as the window's.
    void remake(const Key& key, const QRect& view, QSize dotsPerMeter, const Draw& draw);
    // The picture for `key` around `view` with nothing drawn yet: it owes all its bands, those
    // of the window first.
    void start(const Key& key, const QRect& view, QSize dotsPerMeter);
    // Draws owed bands, at least one, until `budget` has passed; whether none is owed.
    bool drawAhead(const Draw& draw, std::chrono::duration<double, std::milli> budget);
    // Draws every band still owed.
    void finish(const Draw& draw);
    // Rows of a band drawn ahead: a few milliseconds of a busy map each.
    static constexpr int aheadBand = 48;
    // The same picture seen through `view`: when `view` leaves what it keeps, what it holds of
    // the new place moves over and only the strips it had not drawn are drawn.
    void follow(const QRect& view, const Draw& draw);
    // Draws `damage` (cut to what it keeps, each part once) again. A picture still owing
    // bands draws them first, here and in `follow`.
    void redraw(std::vector<QRect> damage, const Draw& draw);
    // Copies the picture under `view` to `painter` (in the picture's coordinates).
    void paint(QPainter& painter, const QRect& view) const;
    void clear() { *this = {}; }

    const Key& key() const { return key_; }
    // Where the kept image lies in the picture.
    const QRect& rect() const { return rect_; }
    const QImage& image() const { return image_; }
    // How many parts it has drawn since it was made or cleared.
    long partsDrawn() const { return partsDrawn_; }

private:
    void drawParts(const std::vector<QRect>& parts, const Draw& draw);

    Key key_;
    QImage image_;
    QRect rect_;
    std::vector<QRect> owed_;  // bands not drawn yet, the next last
    long partsDrawn_ = 0;
};

}  // namespace veviva
