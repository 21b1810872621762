// The work map's layers: the map at rest through its picture cache, and what the grow-in's
// sprites show.
#include "ZizediZezi/WorkMap/WorkMapLayers.h"

#include "VevivaCore/WorkMap/MapSurface.h"
#include "ZizediZezi/Kit/BandedDraw.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/WorkMap/WorkMapDrawing.h"

#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace veviva {

using namespace workmapdraw;

namespace {

bool byPlace(const QRect& a, const QRect& b) {
    return std::make_tuple(a.top(), a.left(), a.bottom(), a.right()) <
           std::make_tuple(b.top(), b.left(), b.bottom(), b.right());
}

void sortUnique(std::vector<QRect>& rects) {
    std::sort(rects.begin(), rects.end(), byPlace);
    rects.erase(std::unique(rects.begin(), rects.end()), rects.end());
}

// What of `a` is not in `b` (both sorted by place).
std::vector<QRect> without(const std::vector<QRect>& a, const std::vector<QRect>& b) {
    std::vector<QRect> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), byPlace);
    return out;
}
}  // namespace

void WorkMapLayers::clear() {
    index_ = {};
    picture_.clear();
    moving_.clear();
    still_.clear();
    ringsOutside_ = false;
    sprites_ = {};
    lastKey_ = {};
    lastFromPicture_ = false;
    aheadKey_ = {};
    ahead_.reset();
}

void WorkMapLayers::pieceIndex() {
    auto& c = index_;
    if (c.indexed == view_.revision_) return;
    c.file(view_.pieces(), view_.revision_);
    for (int n = 0; n < int(c.pieces.size()); ++n) {
        const Piece& piece = c.pieces[n];
        if (piece.kind != Piece::Kind::node) continue;
        const Item& item = view_.items_[piece.item];
        c.pieceOf[item.hoverKey] = n;
        if (view_.pulses(item)) c.pulsing.push_back(n);
    }
}

// Paints, in order, every piece that may draw in `area` (the map's coordinates).
void WorkMapLayers::paintPieces(QPainter& p, const QRectF& area) {
    // How far a line's pixels reach from its middle, in the map's coordinates: half its pen
    // and the edge's softening.
    const double scale = std::abs(p.combinedTransform().m11());
    const double reach = 0.75 + 2 / std::max(scale, 1e-3);
    for (int n : index_.meeting(area, [&](int piece) { return curveMeets(piece, area, reach); }))
        view_.paintPiece(p, index_.pieces[n]);
}

// Whether a branch passes within `reach` of `area`: its box alone meets most small areas near
// its ends, and a hover's or a ring's redraw would draw every branch through it (a project's,
// from the root, filled again for each band of rows, costs most of such a frame).
bool WorkMapLayers::curveMeets(int n, const QRectF& area, double reach) {
    auto& c = index_;
    const Piece& piece = c.pieces[n];
    if (piece.kind == Piece::Kind::node || area.contains(piece.bounds)) return true;
    if (c.curves.size() != c.pieces.size()) c.curves.assign(c.pieces.size(), {});
    QPolygonF& curve = c.curves[n];
    const bool filled = piece.kind == Piece::Kind::branch;
    if (curve.isEmpty()) {
        const auto polygons =
            filled ? taperBranch(piece.from, piece.to, 8, 3).toSubpathPolygons()
                   : leafBranch(piece.from, piece.to,
                                view_.leaves_[piece.group][piece.task].width * view_.shown_->branches[piece.group].side)
                         .toSubpathPolygons();
        for (const QPolygonF& polygon : polygons) curve += polygon;
        if (curve.size() < 2) return true;
    }
    // The flattened curve lies within a unit of the drawn one.
    const double margin = reach + 1;
    for (qsizetype i = 1; i < curve.size(); ++i)
        if (QRectF(curve[i - 1], curve[i]).normalized().adjusted(-margin, -margin, margin, margin).intersects(area))
            return true;
    // A filled branch's outline may pass around an area that lies wholly inside it.
    return filled && curve.containsPoint(area.center(), Qt::OddEvenFill);
}

// Where the pieces that do not look as at rest lie now, in the cache's coordinates: a node
// hovered, pressed or on its way back, a knob shown or hidden against its fold; and which of
// them hold still (a hover or press that has settled).
WorkMapLayers::Moving WorkMapLayers::movingRects(const QTransform& toPicture) const {
    const auto& c = index_;
    Moving out;
    for (const auto& [key, motion] : view_.animations_) {
        std::string hoverKey;
        double rest = 0;
        if (key.starts_with("h:")) {
            hoverKey = key.substr(2);
        } else if (key.starts_with("press:")) {
            hoverKey = key.substr(6);
        } else if (key.starts_with("k:")) {
            hoverKey = key;
            rest = view_.folded_.contains(key.substr(2)) ? 1 : 0;
        }
        if (motion->value() == rest && !motion->running()) continue;
        const auto piece = c.pieceOf.find(hoverKey);
        if (piece == c.pieceOf.end()) continue;
        const QRect r =
            toPicture.mapRect(c.pieces[piece->second].bounds).toAlignedRect().adjusted(-1, -1, 1, 1) & picture_.rect();
        if (r.isEmpty()) continue;
        out.all.push_back(r);
        if (motion->running()) out.running.push_back(r);
    }
    sortUnique(out.all);
    sortUnique(out.running);
    std::set_difference(out.all.begin(), out.all.end(), out.running.begin(), out.running.end(),
                        std::back_inserter(out.still), byPlace);
    return out;
}

// Where the pulsing dots' rings reach within `within`, in the cache's coordinates.
std::vector<QRect> WorkMapLayers::ringRects(const QTransform& toPicture, const QRect& within) const {
    const auto& c = index_;
    std::vector<QRect> out;
    for (int n : c.pulsing) {
        const Piece& piece = c.pieces[n];
        const Item& item = view_.items_[piece.item];
        const QRectF frame = view_.frameOf(item);
        // The ring spreads to 2.6 times the dot about the dot's centre.
        const QPointF centre =
            view_.dotCentre(view_.leaves_[item.group][item.task], frame, view_.shown_->branches[item.group].side);
        const double reach = StatusPulse::dot / 2 * 2.6 + 1.5;
        const QRect r = toPicture.mapRect(QRectF(centre - QPointF(reach, reach), centre + QPointF(reach, reach)))
                            .toAlignedRect()
                            .adjusted(-1, -1, 1, 1) &
                        within;
        if (!r.isEmpty()) out.push_back(r);
    }
    return out;
}

WorkMapLayers::Picture WorkMapLayers::pictureOf(const QTransform& base, const QTransform& map) const {
    Picture out;
    out.base = base;
    const QTransform device = map * out.base;
    out.whole = QPoint(int(std::floor(device.dx())), int(std::floor(device.dy())));
    out.fraction = QPointF(device.dx() - out.whole.x(), device.dy() - out.whole.y());
    out.scale = device.m11();
    out.plain = device.type() <= QTransform::TxScale && device.m11() == device.m22();
    out.view = out.base.mapRect(QRectF(view_.rect())).toAlignedRect().translated(-out.whole);
    return out;
}

WorkMapLayers::FrameKey WorkMapLayers::frameKey(const Picture& picture) const {
    return {view_.revision_,           picture.scale, picture.fraction,
            view_.backdrop_.spacing(), view_.size(),  VevivaStyle::background().rgba(),
            view_.devicePixelRatioF()};
}

// Draws `parts` of the picture from nothing: the window's background and its dots under the
// map, as the frame has them, then every piece that meets it.
void WorkMapLayers::drawPicture(QPainter& painter, const std::vector<QRect>& parts, const Picture& picture) {
    // Map coordinates to the cache's, before its own corner.
    const QTransform toPicture(picture.scale, 0, 0, picture.scale, picture.fraction.x(), picture.fraction.y());
    const QTransform toMap = toPicture.inverted();
    for (const QRect& r : parts) {
        painter.save();
        painter.setClipRect(r);
        painter.fillRect(r, VevivaStyle::background());
        if (view_.backdrop_.spacing() > 0) {
            // Only the part of the dots' image under `r` (a clipped copy of all of it costs as much as the whole).
            view_.backdrop_.makeGrid(picture, picture_.rect() | picture.view);
            const QRect part = r & view_.backdrop_.gridRect();
            painter.drawImage(part.topLeft(), view_.backdrop_.grid(),
                              part.translated(-view_.backdrop_.gridRect().topLeft()));
        }
        painter.setTransform(toPicture, true);
        paintPieces(painter, toMap.mapRect(QRectF(r)));
        painter.restore();
    }
}

bool WorkMapLayers::movesAsOne(const Picture& next) const {
    return lastFromPicture_ && next.plain && view_.frameCache_ && view_.grown_ && !view_.growing_.running() &&
           !view_.mix_.running() && view_.mix_.value() == 1 && frameKey(next) == lastKey_;
}

bool WorkMapLayers::paintCached(QPainter& p, const Picture& picture) {
    lastFromPicture_ = false;
    if (!view_.frameCache_ || !view_.shown_ || !picture.plain) return false;
    const QTransform& base = picture.base;
    const QPoint& whole = picture.whole;
    const FrameKey key = frameKey(picture);
    // A picture that scales or moves by fractions of a pixel from frame to frame is drawn
    // directly; a change of what it shows alone (a publish) is drawn into it at once.
    FrameKey moved = lastKey_;
    moved.revision = key.revision;
    const bool steady = key == moved;
    lastKey_ = key;
    // Only a map at rest: grown in, no layout change running.
    if (!view_.grown_ || view_.growing_.running() || view_.mix_.running() || view_.mix_.value() != 1) return false;
    // Map coordinates to the cache's, before its own corner.
    const QTransform toPicture(key.scale, 0, 0, key.scale, key.fraction.x(), key.fraction.y());
    const QRect& view = picture.view;
    if (index_.indexed != view_.revision_) {
        if (!steady) return false;  // it changes from frame to frame: drawn directly
        pieceIndex();
    }
    const QRect mapRect = toPicture.mapRect(index_.area).toAlignedRect().adjusted(-1, -1, 1, 1);
    if ((view & mapRect).isEmpty()) return false;  // nothing of the map in the window
    const auto redraw = [&](QPainter& painter, const std::vector<QRect>& parts) { drawPicture(painter, parts, picture); };
    const bool pulsing = view_.canAnimate() && view_.pulsing_.running();
    if (picture_.startedFor(key) && !picture_.holds(key)) {
        // Started while the map grew in and drawn at rest: what it still owes is drawn now; what
        // is not at rest and any ring are drawn again below.
        picture_.finish(redraw);
        moving_.clear();
        still_.clear();
        ringsOutside_ = true;
    }
    if (!picture_.holds(key)) {
        if (!steady) return false;
        picture_.remake(key, view, dotsPerMeter(), redraw);
        const Moving now = movingRects(toPicture);
        moving_ = now.all;
        still_ = now.still;
        ringsOutside_ = pulsing;
    } else {
        // Dragged past the layer's edge: only the strips it uncovers are drawn.
        picture_.follow(view, redraw);
        // Draws again what moves now, what has come to hold still since it was drawn (once:
        // the picture then keeps its look) and what was off its rest last frame and is back.
        const Moving now = movingRects(toPicture);
        std::vector<QRect> damage = now.running;
        const auto settled = without(now.still, still_);
        damage.insert(damage.end(), settled.begin(), settled.end());
        const auto back = without(moving_, now.all);
        damage.insert(damage.end(), back.begin(), back.end());
        // The rings change every frame: those in the window are drawn now, those outside it when
        // a drag brings them in (in the strips it uncovers).
        if (pulsing) {
            const auto rings = ringRects(toPicture, view);
            damage.insert(damage.end(), rings.begin(), rings.end());
        }
        // The pulses have stopped: the rings left outside the window go too.
        if (ringsOutside_ && !pulsing) {
            const auto rings = ringRects(toPicture, picture_.rect());
            damage.insert(damage.end(), rings.begin(), rings.end());
        }
        ringsOutside_ = pulsing;
        picture_.redraw(std::move(damage), redraw);
        moving_ = now.all;
        still_ = now.still;
    }
    // Whole device pixels: a plain copy.
    p.save();
    p.setWorldTransform(QTransform::fromTranslate(whole.x(), whole.y()) * base.inverted());
    picture_.paint(p, view);
    p.restore();
    lastFromPicture_ = true;
    return true;
}

QSize WorkMapLayers::dotsPerMeter() const {
    return {qRound(view_.logicalDpiX() / 0.0254), qRound(view_.logicalDpiY() / 0.0254)};
}

// While the map grows in, the sprites it will need and its picture at rest are made a few at
// a time between the frames, so a frame that many tasks start growing in copies them rather
// than making them, and the frame that ends the grow-in copies the picture rather than drawing
// the whole map. Once the grow-in's frames hold still (the same picture two frames running).
void WorkMapLayers::startAhead(const Picture& picture) {
    const FrameKey key = frameKey(picture);
    const bool steady = key == aheadKey_;
    aheadKey_ = key;
    if (!steady) return;
    ahead_ = picture;
    if (!picture_.startedFor(key)) {
        picture_.start(key, picture.view, dotsPerMeter());
        moving_.clear();
        still_.clear();
    }
    postAhead();
}

void WorkMapLayers::postAhead() {
    if (aheadPosted_) return;
    aheadPosted_ = true;
    QTimer::singleShot(0, &view_, [this] {
        aheadPosted_ = false;
        drawAhead();
    });
}

void WorkMapLayers::drawAhead() {
    if (!ahead_ || !view_.growing_.running() || index_.indexed != view_.revision_) return;
    const std::chrono::duration<double, std::milli> budget(aheadMillisecondsPerTurn);
    // The sprites first: they are needed sooner.
    if (sprites_.planned() && sprites_.key() == spriteKey(*ahead_) && sprites_.upcoming() >= 0) {
        makeSprites(budget, false);
        return postAhead();
    }
    // Then the tasks' lines drawn whole, which many need in the same frame.
    if (sprites_.planned() && sprites_.key() == spriteKey(*ahead_) && sprites_.upcomingWhole() >= 0) {
        makeWholeLines(budget);
        return postAhead();
    }
    const FrameKey key = frameKey(*ahead_);
    if (!picture_.startedFor(key) || picture_.holds(key)) return;
    // As at rest: grown, nothing hovered or pressed.
    view_.drawingAtRest_ = true;
    const bool done = picture_.drawAhead(
        [&](QPainter& painter, const std::vector<QRect>& parts) { drawPicture(painter, parts, *ahead_); }, budget);
    view_.drawingAtRest_ = false;
    if (!done) postAhead();
}

bool WorkMapLayers::owesPictureAhead() const {
    if (!ahead_ || index_.indexed != view_.revision_) return false;
    const FrameKey key = frameKey(*ahead_);
    return picture_.startedFor(key) && !picture_.holds(key);
}

// ---- The tasks' sprites ----

WorkMapLayers::FrameKey WorkMapLayers::spriteKey(const Picture& picture) const {
    return {view_.revision_, picture.scale, picture.fraction, 0, view_.size(), 0};
}

std::pair<QPointF, QPointF> WorkMapLayers::projectBranchEnds(int group) const {
    const double side = view_.shown_->branches[group].side;
    return {view_.position("root") + QPointF(side * MapLayout::rootW / 2, 0),
            view_.position("p:" + view_.groups_[group].key) - QPointF(side * MapLayout::projectW / 2, 0)};
}

std::pair<QPointF, QPointF> WorkMapLayers::taskBranchEnds(int group, int task) const {
    const double side = view_.shown_->branches[group].side;
    return {view_.position("p:" + view_.groups_[group].key) + QPointF(side * MapLayout::projectW / 2, 0),
            view_.position("l:" + view_.groups_[group].sessions[task].id())};
}

QPainterPath WorkMapLayers::taskBranchPath(int group, int task) const {
    const auto [far, near] = taskBranchEnds(group, task);
    return leafBranch(far, near, view_.leaves_[group][task].width * view_.shown_->branches[group].side);
}

std::tuple<MapNodes::Element, int, int> WorkMapLayers::spriteElement(int n) const {
    if (n >= sprites_.firstTime()) n = sprites_.item(n);
    else if (n >= sprites_.firstTaskBranch()) {
        const auto [group, task] = sprites_.taskBranchOf(n);
        return {Element::leafBranch, group, task};
    }
    if (n >= sprites_.firstProjectBranch()) return {Element::branch, n - sprites_.firstProjectBranch(), 0};
    const Item& item = view_.items_[n];
    const Element e = item.kind == Kind::root      ? Element::root
                      : item.kind == Kind::project ? Element::project
                                                   : Element::leaf;
    return {e, std::max(item.group, 0), std::max(item.task, 0)};
}

// Gives each sprite in the window its cell of the atlas, in the order they grow in; false when
// the atlas would be too large for what the window shows.
bool WorkMapLayers::planSprites(const Picture& picture, const FrameKey& key, const QTransform& toPicture) {
    auto& s = sprites_;
    std::vector<int> tasks;
    for (const auto& group : view_.groups_) tasks.push_back(int(group.sessions.size()));
    std::vector<bool> pulsing(view_.items_.size());
    for (std::size_t n = 0; n < view_.items_.size(); ++n) pulsing[n] = view_.pulses(view_.items_[n]);
    s.plan(key, picture.view, int(view_.items_.size()), tasks, pulsing);
    const QRect around = picture.view.adjusted(-8, -8, 8, 8);
    for (int g = 0; g < int(view_.groups_.size()); ++g) {
        const auto [from, to] = projectBranchEnds(g);
        s.place(s.firstProjectBranch() + g,
                toPicture.mapRect(QRectF(from, to).normalized().adjusted(-5, -5, 5, 5)).toAlignedRect() & around);
    }
    for (int n = 0; n < int(view_.items_.size()); ++n) {
        const Item& item = view_.items_[n];
        const QRectF frame = view_.frameOf(item);
        if (item.kind == Kind::leaf) {
            s.place(n, toPicture.mapRect(frame).toAlignedRect().adjusted(-1, -1, 1, 1));
            // The ring lies between the task's title and its time: the time has its own.
            if (s.timeOf(n) >= 0)
                s.place(s.timeOf(n), toPicture.mapRect(view_.timeRect(item)).toAlignedRect().adjusted(-1, -1, 1, 1));
        } else if (item.kind != Kind::knob) {
            // Room for the shadows under the root and the projects.
            s.place(n, toPicture.mapRect(frame.adjusted(-20, -20, 20, 24)).toAlignedRect());
        }
    }
    // The tasks' branches, tallest first, on shelves of their own.
    std::vector<std::pair<int, QRect>> taskLines;
    for (int g = 0; g < int(view_.groups_.size()); ++g) {
        if (view_.folded_.contains(view_.groups_[g].key)) continue;
        const double side = view_.shown_->branches[g].side;
        for (int k = 0; k < int(view_.groups_[g].sessions.size()); ++k) {
            const auto [far, near] = taskBranchEnds(g, k);
            const QRectF bounds = QRectF(far, near).normalized() |
                                  QRectF(near, near + QPointF(view_.leaves_[g][k].width * side, 0)).normalized();
            taskLines.emplace_back(s.taskBranch(g, k),
                                   toPicture.mapRect(bounds.adjusted(-2, -2, 2, 2)).toAlignedRect() & around);
        }
    }
    std::stable_sort(taskLines.begin(), taskLines.end(),
                     [](const auto& a, const auto& b) { return a.second.height() > b.second.height(); });
    if (!taskLines.empty()) s.nextShelf();
    for (const auto& [n, at] : taskLines) s.place(n, at);
    return s.finish(dotsPerMeter(), [&](int n) {
        const auto [e, group, task] = spriteElement(n);
        return MapNodes::revealDelay(e, group, task);
    });
}

// Draws what sprite `n` shows, as it looks at rest.
void WorkMapLayers::drawSprite(QPainter& painter, int n, bool plain) {
    const auto& s = sprites_;
    if (n >= s.firstTime()) {
        // A pulsing task's time, drawn over its ring.
        const Item& item = view_.items_[s.item(n)];
        view_.drawingAtRest_ = true;
        view_.leafPart_ = LeafPart::overDot;
        view_.paintLeafNode(painter, view_.leaves_[item.group][item.task], view_.frameOf(item),
                            view_.shown_->branches[item.group].side, view_.groupColour(item.group), 1, 1, 0, 0);
        view_.leafPart_ = LeafPart::all;
        view_.drawingAtRest_ = false;
    } else if (n >= s.firstTaskBranch()) {
        const auto [g, k] = s.taskBranchOf(n);
        QPen pen(faded(view_.groupColour(g), 0.7), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        const QPainterPath path = taskBranchPath(g, k);
        // Drawn as one dash over its whole length, as paintPiece draws a growing line (a dash
        // starts a little otherwise than a plain line where the lines meet); once grown, plain.
        const double length = path.length() / 1.5;
        if (!plain) pen.setDashPattern({length + 0.01, length + 1});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        drawPathInBands(painter, path);
    } else if (n >= s.firstProjectBranch()) {
        const auto [from, to] = projectBranchEnds(n - s.firstProjectBranch());
        painter.setPen(Qt::NoPen);
        painter.setBrush(faded(view_.groupColour(n - s.firstProjectBranch()), 0.85));
        drawPathInBands(painter, taperBranch(from, to, 8, 3));
    } else {
        // As at rest: grown, not hovered, not pressed.
        const Item& item = view_.items_[n];
        view_.drawingAtRest_ = true;
        if (item.kind == Kind::root) view_.paintRoot(painter, view_.frameOf(item));
        else if (item.kind == Kind::project) view_.paintProject(painter, item, view_.frameOf(item));
        else {
            // A pulsing task's ring and dot are drawn each frame, its time over them.
            if (s.timeOf(n) >= 0) view_.leafPart_ = LeafPart::underDot;
            view_.paintLeafNode(painter, view_.leaves_[item.group][item.task], view_.frameOf(item),
                                view_.shown_->branches[item.group].side, view_.groupColour(item.group), 1, 1, 0, 0);
            view_.leafPart_ = LeafPart::all;
        }
        view_.drawingAtRest_ = false;
    }
}

void WorkMapLayers::makeSprite(QPainter& painter, int n) {
    const auto& s = sprites_;
    const bool branch = n < s.firstTime() && n >= s.firstProjectBranch();
    std::optional<QPainterPath> line;
    if (branch && n >= s.firstTaskBranch()) {
        const auto [g, k] = s.taskBranchOf(n);
        line = taskBranchPath(g, k);
    }
    sprites_.make(
        painter, n, [&](QPainter& p) { drawSprite(p, n); }, branch, line ? &*line : nullptr);
}

// Lays out the sprites for this picture (anew when it changed) and makes those growing now
// and, for `budget`, those next; the rest are made between the frames. False: no sprites for it.
bool WorkMapLayers::spritesFor(const Picture& picture, std::chrono::duration<double, std::milli> budget) {
    auto& s = sprites_;
    const FrameKey key = spriteKey(picture);
    const QTransform toPicture(key.scale, 0, 0, key.scale, key.fraction.x(), key.fraction.y());
    std::size_t tasks = 0;
    for (const auto& group : view_.groups_) tasks += group.sessions.size();
    if ((s.key() != key || std::size_t(s.firstTime()) != view_.items_.size() + view_.groups_.size() + tasks) &&
        !planSprites(picture, key, toPicture))
        return false;
    if (!s.planned()) return false;
    makeSprites(budget, true);
    if (s.upcoming() >= 0) {
        ahead_ = picture;
        postAhead();
    }
    return true;
}

// Makes the sprites next in the order they grow in until `budget` has passed (at least one),
// and with `due` first all those growing now, however long they take.
void WorkMapLayers::makeSprites(std::chrono::duration<double, std::milli> budget, bool due) {
    auto& s = sprites_;
    std::optional<QPainter> painter;
    const auto started = std::chrono::steady_clock::now();
    for (int n; (n = s.upcoming()) >= 0; s.advance()) {
        const auto [e, group, task] = spriteElement(n);
        if ((painter || budget.count() <= 0) && !(due && view_.revealOf(e, group, task) > 0) &&
            std::chrono::steady_clock::now() - started >= budget)
            break;
        if (!painter) {
            painter.emplace(&s.atlas());
            painter->setRenderHint(QPainter::Antialiasing);
        }
        makeSprite(*painter, n);
    }
}

// Draws the tasks' lines whole ahead, in the order they grow in, until `budget` has passed
// (at least one).
void WorkMapLayers::makeWholeLines(std::chrono::duration<double, std::milli> budget) {
    auto& s = sprites_;
    const auto started = std::chrono::steady_clock::now();
    for (int n; (n = s.upcomingWhole()) >= 0 && std::chrono::steady_clock::now() - started <= budget;) {
        s.advanceWhole();
        // A line not made, or made whole in its cell already, needs none.
        if (!s.made(n) || !s.hasLine(n) || s.plain(n)) continue;
        s.makeWhole(n, [&](QPainter& painter) { drawSprite(painter, n, true); });
    }
}

// The root or a project from its sprite, grown as far as it is now; false: it has none, or it
// is hovered or pressed.
bool WorkMapLayers::paintNodeSprite(QPainter& p, int n, Element element) {
    const Item& item = view_.items_[n];
    if (notAtRest(item)) return false;
    const double progress = view_.revealOf(element, std::max(item.group, 0), 0);
    return paintSprite(p, n, Reveal::opacity(progress), Reveal::scale(progress));
}

// A task from its sprite, grown as far as it is now; false as above. A pulsing one: what lies
// under its ring, the ring and the dot drawn as paintLeafNode draws them, then its time.
bool WorkMapLayers::paintLeafSprite(QPainter& p, int n) {
    const auto& s = sprites_;
    const Item& item = view_.items_[n];
    if (notAtRest(item)) return false;
    const double progress = view_.revealOf(Element::leaf, item.group, item.task);
    const int time = s.timeOf(n);
    if (time < 0) return paintSprite(p, n, Reveal::opacity(progress), Reveal::scale(progress));
    if (!s.made(n) || !s.made(time)) return false;
    const double opacity = s.snappedOpacity(Reveal::opacity(progress));
    if (opacity <= 0) return true;
    // The three parts at one scale: the task's, snapped to 1 as its image is.
    const double scale = s.snappedScale(n, Reveal::scale(progress));
    paintSprite(p, n, opacity, scale);
    sprites_.leave(p);
    const Leaf& leaf = view_.leaves_[item.group][item.task];
    const QRectF frame = view_.frameOf(item);
    p.save();
    p.setOpacity(opacity);
    scaleAbout(p, frame.center(), scale);
    view_.paintDot(p, static_cast<MapNodes::StatusDot>(leaf.dot),
                   view_.dotCentre(leaf, frame, view_.shown_->branches[item.group].side));
    p.restore();
    paintSprite(p, time, opacity, scale, false);
    ++pulsesFromSprites_;
    return true;
}

// A task's branch while it grows, from its sprite, drawn up to `grown` of its length; false:
// not made, or grown (then drawn plainly).
bool WorkMapLayers::paintLineSprite(QPainter& p, int group, int task, double grown) {
    auto& s = sprites_;
    if (group >= s.groups()) return false;
    const int n = s.taskBranch(group, task);
    if (!s.made(n) || !s.hasLine(n)) return false;
    grown = s.snappedGrown(n, grown);
    if (grown >= 1) {
        // Grown whole: copied as drawn whole ahead, or else its cell is drawn again once as
        // the plain line (the line stays whole until the grow-in ends), then copied each frame
        // instead of stroked.
        if (!s.plain(n) && s.madeWhole(n)) {
            s.copyWhole(p, n);
            return true;
        }
        if (!s.plain(n))
            s.remakePlain(
                n, [&](QPainter& painter) { drawSprite(painter, n, true); }, taskBranchPath(group, task));
        return paintSprite(p, n, 1, 1);
    }
    if (s.plain(n)) return false;
    return s.line(p, n, grown);
}

// A sprite at `opacity`, scaled about its centre; false: not made.
bool WorkMapLayers::paintSprite(QPainter& p, int n, double opacity, double scale, bool snap) {
    auto& s = sprites_;
    if (!s.made(n)) return false;
    if (opacity <= 0) return true;
    // Scaled by less than a quarter of a pixel at its edges (a spring's last swings): copied.
    if (snap) scale = s.snappedScale(n, scale), opacity = s.snappedOpacity(opacity);
    if (std::abs(scale - 1) < 1e-9) s.copy(p, n, opacity);
    else s.scaled(p, n, opacity, scale, view_.frameOf(view_.items_[s.item(n)]).center());
    return true;
}

bool WorkMapLayers::notAtRest(const Item& item) const {
    if (!view_.hovered_ && !view_.pressed_ && !motionAway_) return false;
    return view_.animated("h:" + item.hoverKey, 0) != 0 || view_.animated("press:" + item.hoverKey, 0) != 0;
}

QRegion WorkMapLayers::growthBetween(double before, double now) {
    pieceIndex();
    const QTransform t = view_.transform();
    const QRect window = view_.rect();
    // The next frame draws the nodes from the sprites planned now (a change of the picture
    // draws the window whole anyway).
    const bool fromSprites =
        sprites_.planned() && view_.lastBase_ && sprites_.key() == spriteKey(pictureOf(*view_.lastBase_, view_.transform()));
    // Most pieces share a few delays (the later ones all the longest): each delay's progress once.
    std::vector<std::tuple<double, double, double>> progress;
    const auto progressOf = [&](double delay) -> std::pair<double, double> {
        for (const auto& [d, b, n] : progress)
            if (d == delay) return {b, n};
        progress.emplace_back(delay, Reveal::progress(before, delay), Reveal::progress(now, delay));
        return {std::get<1>(progress.back()), std::get<2>(progress.back())};
    };
    // Cells keep the region simple however many pieces grow.
    constexpr int cell = 32;
    const int columns = (window.width() + cell - 1) / cell, rows = (window.height() + cell - 1) / cell;
    std::vector<char> grows(std::size_t(columns) * std::size_t(rows), 0);
    for (const Piece& piece : index_.pieces) {
        Element element = Element::leafBranch;
        int group = std::max(piece.group, 0), task = 0;
        const Item* item = nullptr;
        if (piece.kind == Piece::Kind::branch) {
            element = Element::branch;
        } else if (piece.kind == Piece::Kind::leafBranch) {
            task = piece.task;
        } else {
            item = &view_.items_[piece.item];
            element = item->kind == Kind::root      ? Element::root
                      : item->kind == Kind::project ? Element::project
                      : item->kind == Kind::knob    ? Element::knob
                                                    : Element::leaf;
            if (item->kind == Kind::leaf) task = item->task;
        }
        const auto [was, is] = progressOf(MapNodes::revealDelay(element, group, task));
        if (!lookChanges(piece, item, fromSprites, was, is)) continue;
        const QRectF bounds = piece.under.isEmpty() ? piece.bounds : piece.bounds | piece.under;
        const QRect r = t.mapRect(bounds).toAlignedRect().adjusted(-2, -2, 2, 2) & window;
        if (r.isEmpty()) continue;
        for (int y = r.top() / cell; y <= r.bottom() / cell; ++y)
            std::fill_n(grows.begin() + y * columns + r.left() / cell, r.right() / cell - r.left() / cell + 1, 1);
    }
    QRegion out;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns;) {
            if (!grows[y * columns + x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < columns && grows[y * columns + end]) ++end;
            out += QRect(x * cell, y * cell, (end - x) * cell, cell) & window;
            x = end;
        }
    return out;
}

// Whether a piece is drawn otherwise at progress `is` of its entrance than at `was`. A task's
// line shows its grown part; a branch drawn directly its opacity. A copy of a sprite shows its
// opacity and its scale as the copy snaps them: a node drawn from its sprite looks as at rest
// (whole, within a quarter of a pixel of its size) long before its spring has settled.
// Anything else drawn directly shows its progress.
bool WorkMapLayers::lookChanges(const Piece& piece, const Item* item, bool fromSprites, double was, double is) const {
    if (was == is) return false;
    const auto& s = sprites_;
    if (piece.kind == Piece::Kind::leafBranch) {
        const int n = piece.group < s.groups() ? s.taskBranch(piece.group, piece.task) : -1;
        if (!fromSprites || !s.made(n) || !s.hasLine(n)) return Reveal::opacity(was) != Reveal::opacity(is);
        return s.snappedGrown(n, Reveal::opacity(was)) != s.snappedGrown(n, Reveal::opacity(is));
    }
    // A knob neither folded nor hovered is not drawn.
    if (piece.kind == Piece::Kind::node && item->kind == Kind::knob)
        return view_.knobVisibility(view_.groups_[item->group].key) > 0;
    const int n = piece.kind == Piece::Kind::branch ? s.firstProjectBranch() + piece.group : piece.item;
    const bool sprite =
        fromSprites && s.placed(n) &&
        (piece.kind == Piece::Kind::branch || (!notAtRest(*item) && (s.timeOf(n) < 0 || s.placed(s.timeOf(n)))));
    if (!sprite) return piece.kind == Piece::Kind::branch ? Reveal::opacity(was) != Reveal::opacity(is) : true;
    const auto look = [&](double progress) {
        const double opacity = WorkMapSprites::snappedOpacity(Reveal::opacity(progress));
        if (opacity <= 0) return std::pair(0.0, 0.0);
        const double scale = piece.kind == Piece::Kind::branch ? 1 : s.snappedScale(n, Reveal::scale(progress));
        return std::pair(opacity, scale);
    };
    return look(was) != look(is);
}

// A frame of the grow-in: the tasks from their sprites, everything else drawn.
bool WorkMapLayers::paintGrowing(QPainter& p, const Picture& picture, const QRectF& visible) {
    if (!view_.frameCache_ || !view_.shown_ || !view_.grown_ || !view_.growing_.running() || view_.mix_.running() ||
        view_.mix_.value() != 1 || !picture.plain)
        return false;
    // Only those growing now: the next are made between the frames.
    if (!spritesFor(picture, {})) return false;
    sprites_.setWorld(QTransform::fromTranslate(picture.whole.x(), picture.whole.y()) * picture.base.inverted());
    // A hover or press still easing back to rest (none: no piece needs its own look).
    motionAway_ = std::any_of(view_.animations_.begin(), view_.animations_.end(), [](const auto& entry) {
        return (entry.first.starts_with("h:") || entry.first.starts_with("press:")) && entry.second->value() != 0;
    });
    // No layout change runs: the pieces found through the index are those the map would draw.
    pieceIndex();
    pulsesFromSprites_ = 0;
    p.save();
    p.setTransform(view_.transform(), true);
    paintPieces(p, visible);
    sprites_.leave(p);
    p.restore();
    sprites_.setWorld(std::nullopt);
    startAhead(picture);
    return true;
}

}  // namespace veviva
