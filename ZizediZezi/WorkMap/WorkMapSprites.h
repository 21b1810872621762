#pragma once
// The images the work map grows in from: the root, the projects, the tasks and all branches in
// the window drawn once as they look at rest, each in its own cell of one image (the atlas). The
// grow-in scales and fades these instead of drawing them afresh each frame (text drawn at a new
// scale every frame is costly). They are numbered: the map's items, then the projects'
// branches, then the tasks' branches by group and task, then the times of the tasks whose dot
// pulses (such a task has two: what lies under its ring, and its time over it; the ring and the
// dot are drawn between them each frame). What a sprite shows is the view's to draw; the atlas
// places the cells on shelves in the window's coordinates, keeps the order they are made in
// (the order they grow in) and copies them out, whole, scaled, or a line in part.
#include "ZizediZezi/WorkMap/WorkMapPictureCache.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRect>
#include <QTransform>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace veviva {

class WorkMapSprites {
public:
    using Key = WorkMapPictureCache::Key;

    // A new plan for `key` around `view` (the window, in the cache's coordinates): `items`
    // items, the tasks of each group, and by item whether its dot pulses. Nothing placed yet.
    void plan(const Key& key, const QRect& view, int items, const std::vector<int>& tasks, const std::vector<bool>& pulsing);
    // Gives sprite `n` its cell when `at` (where it lies at rest, in the cache's coordinates)
    // meets the window and fits a shelf; the next placed is made after it.
    void place(int n, const QRect& at);
    // What follows goes on a shelf of its own.
    void nextShelf();
    // Makes the atlas for what was placed, in the order of `delay` (stable); false, and nothing
    // to make, when nothing was placed or it would hold more than a few windows' worth.
    bool finish(QSize dotsPerMeter, const std::function<double(int)>& delay);
    void clear() { *this = {}; }

    const Key& key() const { return key_; }
    // The transform from the map's coordinates to the cache's.
    QTransform toPicture() const { return {key_.scale, 0, 0, key_.scale, key_.fraction.x(), key_.fraction.y()}; }
    // Whether a plan placed any (and its atlas was made).
    bool planned() const { return !ahead_.empty(); }
    // Groups as planned.
    int groups() const { return int(firstLine_.size()); }
    // Sprites in all, as planned (none before a plan).
    int count() const { return int(made_.size()); }
    int firstProjectBranch() const { return items_; }
    int firstTaskBranch() const { return items_ + int(firstLine_.size()); }
    int firstTime() const { return firstTime_; }
    // A task's branch's sprite.
    int taskBranch(int group, int task) const { return firstTaskBranch() + firstLine_[group] + task; }
    // The group and task of a task's branch's sprite.
    std::pair<int, int> taskBranchOf(int n) const;
    // The item a sprite is the image of, or of part of; -1: a branch.
    int item(int n) const;
    // The sprite of a pulsing task's time, or -1.
    int timeOf(int item) const { return item < int(timeOf_.size()) ? timeOf_[item] : -1; }
    const QRect& at(int n) const { return at_[n]; }
    // Whether `n` was given a cell (then it is made before it is first drawn).
    bool placed(int n) const { return n >= 0 && n < int(at_.size()) && !at_[n].isNull(); }
    bool made(int n) const { return n >= 0 && n < int(made_.size()) && made_[n]; }
    long madeCount() const;
    // A task's branch drawn whole into its cell (not as the dash of a growing line).
    bool plain(int n) const { return plain_[n]; }
    // Whether its line is known (a task's branch that runs one way across and down).
    bool hasLine(int n) const { return !lines_[n].isEmpty(); }

    // The next sprite to make, in the order they grow in; -1: all made.
    int upcoming() const { return next_ < ahead_.size() ? ahead_[next_] : -1; }
    void advance() { ++next_; }
    // The image the sprites are made in.
    QImage& atlas() { return atlas_; }
    // Makes `n` with `painter` (on the atlas): its cell cleared if made before, `draw` draws it as it looks at
    // rest, in the cache's coordinates, clipped to its cell. A branch's parts that hold pixels are kept;
    // with `line` (a task's branch's path, in the map's coordinates) its line too, to draw it
    // in part as it grows.
    void make(QPainter& painter, int n, const std::function<void(QPainter&)>& draw, bool branch = false,
              const QPainterPath* line = nullptr);
    // Makes a task's branch's cell again with `draw` (it draws the line whole), and copies it
    // whole from then on.
    void remakePlain(int n, const std::function<void(QPainter&)>& draw, const QPainterPath& line);
    // The tasks' branches drawn whole ahead, in an image of their own beside the atlas (many
    // lines end growing in the same frame): the next to make, in the order they grow in; -1: all
    // made.
    int upcomingWhole() const { return nextWhole_ < aheadWhole_.size() ? aheadWhole_[nextWhole_] : -1; }
    void advanceWhole() { ++nextWhole_; }
    // Makes `n`'s whole line with `draw` (it draws the line whole), as remakePlain draws it.
    void makeWhole(int n, const std::function<void(QPainter&)>& draw);
    bool madeWhole(int n) const { return n >= 0 && n < int(madeWhole_.size()) && madeWhole_[n]; }
    // Copies `n`'s whole line (made) where it lies at rest.
    void copyWhole(QPainter& p, int n);

    // The painter in the sprites' coordinates (the world transform from the cache's to the
    // device) while a frame draws from them, or back in the map's. The painter stays in one
    // from sprite to sprite: a save and restore for each of thousands of sprites cost more
    // than their pixels.
    void setWorld(std::optional<QTransform> world) { world_ = std::move(world), inSprites_ = false; }
    bool drawing() const { return world_.has_value(); }
    void enter(QPainter& p);
    void leave(QPainter& p);

    // Scaled by less than a quarter of a pixel at the sprite's edges (a spring's last swings): 1.
    double snappedScale(int n, double scale) const;
    // A task's line grown to within a quarter of a pixel of its end (a spring's last swings): 1.
    double snappedGrown(int n, double grown) const {
        return grown < 1 && (1 - grown) * lineLength_[n] * key_.scale < 0.25 ? 1 : grown;
    }
    // Within half of one of the painter's 256 steps of whole (a spring's last swings): 1.
    static double snappedOpacity(double opacity) { return opacity > 1 - 1.0 / 512 ? 1 : opacity; }
    // Copies sprite `n` (made) at `opacity` where it lies at rest.
    void copy(QPainter& p, int n, double opacity);
    // The same scaled by `scale` about `centre` (in the map's coordinates).
    void scaled(QPainter& p, int n, double opacity, double scale, QPointF centre);
    // A task's branch up to `grown` (0 … 1) of its length, as the dash of a growing line ends
    // there; false when its line is not known.
    bool line(QPainter& p, int n, double grown);

private:
    Key key_;
    QImage atlas_;
    int items_ = 0;
    std::vector<QRect> at_;     // where it lies at rest (in the window), in the cache's coordinates
    std::vector<QPoint> cell_;  // the corner of its cell in the atlas
    std::vector<char> made_;
    std::vector<char> plain_;
    // A branch's image is mostly empty: the parts of its cell that hold pixels, in the kit's
    // bands of a few rows (kit::drawBand).
    std::vector<std::vector<QRect>> parts_;
    // A task's branch: its line in the cell's pixels, to draw it in part as it grows.
    std::vector<QPolygonF> lines_;
    std::vector<double> lineLength_;  // its path's length, in the map's coordinates
    std::vector<int> firstLine_;      // by group: where its tasks' branches start
    int firstTime_ = 0;
    std::vector<int> timeOf_;     // by item: its time's sprite, or -1
    std::vector<int> timeOwner_;  // by time's sprite from `firstTime_`: its task's item
    std::vector<int> ahead_;      // those that get one, in the order they grow in
    std::size_t next_ = 0;
    // The tasks' branches drawn whole: their cells lie as in the atlas, from the first line's row.
    QImage whole_;
    int wholeTop_ = 0;
    std::vector<int> aheadWhole_;
    std::size_t nextWhole_ = 0;
    std::vector<char> madeWhole_;
    std::vector<std::vector<QRect>> wholeParts_;
    // Shelves while planning.
    QRect around_;
    int width_ = 0, x_ = 0, y_ = 0, shelf_ = 0;
    std::optional<QTransform> world_;
    QTransform mapWorld_;  // the painter's world transform outside the sprites'
    bool inSprites_ = false;
};

}  // namespace veviva
