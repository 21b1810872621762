#pragma once
// The work map's layers: the map at rest drawn once into its picture cache and moved as one
// (only what moves on it drawn again), and the grow-in drawn from sprites, images of the tasks
// and branches made a few at a time. The view owns one and paints through it; what a piece
// looks like is the view's own painting.
#include "ZizediZezi/WorkMap/WorkMapBackdrop.h"
#include "ZizediZezi/WorkMap/WorkMapPictureCache.h"
#include "ZizediZezi/WorkMap/WorkMapPieces.h"
#include "ZizediZezi/WorkMap/WorkMapSprites.h"
#include "ZizediZezi/WorkMap/WorkMapView.h"

#include <QPainterPath>
#include <QRect>
#include <QRegion>
#include <QTransform>
#include <chrono>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace veviva {

class WorkMapLayers {
public:
    using Picture = MapPicture;
    using Piece = MapPiece;
    // What the map at rest and the grow-in's sprites were drawn for.
    using FrameKey = WorkMapPictureCache::Key;

    explicit WorkMapLayers(WorkMapView& view) : view_(view) {}
    WorkMapLayers(const WorkMapLayers&) = delete;
    WorkMapLayers& operator=(const WorkMapLayers&) = delete;

    Picture pictureOf(const QTransform& base, const QTransform& map) const;
    // The map at rest from its picture; false: drawn directly this frame.
    bool paintCached(QPainter& p, const Picture& picture);
    // Whether the last frame came from the picture at rest and `next` shows the same picture
    // (moved by whole pixels at most): the window's pixels of the map may then be moved as one.
    bool movesAsOne(const Picture& next) const;
    // A frame of the grow-in from the sprites; false: drawn directly.
    bool paintGrowing(QPainter& p, const Picture& picture, const QRectF& visible);
    // Where the grow-in looks different `now` than `before` (seconds into it), in the view's
    // coordinates: the pieces whose entrance moved between the two, in whole cells.
    QRegion growthBetween(double before, double now);
    // The pieces and their index for the layout of now (the map at rest or growing in).
    void pieceIndex();
    const MapPieceIndex& index() const { return index_; }
    // Whether the picture at rest was started ahead during the grow-in and is not whole yet.
    bool owesPictureAhead() const;
    // Lays out the sprites for this picture and makes those due and, for `budget`, those next;
    // the rest are made between the frames. False: no sprites for it.
    bool spritesFor(const Picture& picture, std::chrono::duration<double, std::milli> budget);
    // What a showing makes before the grow-in's first frame.
    static constexpr double spriteMillisecondsBeforeFirstFrame = 3;
    WorkMapSprites& sprites() { return sprites_; }
    const WorkMapSprites& sprites() const { return sprites_; }
    // `snap`: copied when scaled by less than a quarter of a pixel at its edges.
    bool paintSprite(QPainter& p, int sprite, double opacity, double scale, bool snap = true);
    bool paintLineSprite(QPainter& p, int group, int task, double grown);
    bool paintLeafSprite(QPainter& p, int item);
    bool paintNodeSprite(QPainter& p, int item, MapNodes::Element element);
    int pulsesFromSprites() const { return pulsesFromSprites_; }
    long picturePartsDrawn() const { return picture_.partsDrawn(); }
    // Everything drawn is dropped (the layout, the size or the style changed).
    void clear();

private:
    using Item = WorkMapView::Item;
    using Leaf = WorkMapView::Leaf;
    using LeafPart = WorkMapView::LeafPart;
    // The sprites and the picture at rest made ahead during the grow-in, a few milliseconds a
    // turn of the event loop.
    static constexpr double aheadMillisecondsPerTurn = 4;

    struct Moving {
        std::vector<QRect> all, running, still;  // sorted by place
    };
    FrameKey frameKey(const Picture& picture) const;
    QSize dotsPerMeter() const;
    void drawPicture(QPainter& painter, const std::vector<QRect>& parts, const Picture& picture);
    void startAhead(const Picture& picture);
    void postAhead();
    void drawAhead();
    Moving movingRects(const QTransform& toPicture) const;
    std::vector<QRect> ringRects(const QTransform& toPicture, const QRect& within) const;
    void paintPieces(QPainter& p, const QRectF& area);
    bool curveMeets(int piece, const QRectF& area, double reach);
    FrameKey spriteKey(const Picture& picture) const;
    std::pair<QPointF, QPointF> projectBranchEnds(int group) const;
    std::pair<QPointF, QPointF> taskBranchEnds(int group, int task) const;
    std::tuple<MapNodes::Element, int, int> spriteElement(int sprite) const;
    bool planSprites(const Picture& picture, const FrameKey& key, const QTransform& toPicture);
    void makeSprites(std::chrono::duration<double, std::milli> budget, bool due);
    void makeWholeLines(std::chrono::duration<double, std::milli> budget);
    QPainterPath taskBranchPath(int group, int task) const;
    // Draws what sprite `sprite` shows as it looks at rest, in the map's coordinates; a task's
    // branch `plain`: whole, not as the dash of a growing line.
    void drawSprite(QPainter& painter, int sprite, bool plain = false);
    void makeSprite(QPainter& painter, int sprite);
    // Hovered, pressed, or easing back from either.
    bool notAtRest(const Item& item) const;
    bool lookChanges(const Piece& piece, const Item* item, bool fromSprites, double was, double is) const;

    WorkMapView& view_;
    WorkMapSprites sprites_;
    int pulsesFromSprites_ = 0;
    bool motionAway_ = false;  // this frame: a hover or press on its way back to rest
    FrameKey lastKey_;
    bool lastFromPicture_ = false;  // the last frame was copied from the picture at rest
    MapPieceIndex index_;
    WorkMapPictureCache picture_;
    std::vector<QRect> moving_;  // on the picture: drawn as they looked last frame
    std::vector<QRect> still_;   // of those, the ones already drawn holding still
    bool ringsOutside_ = false;  // pulses' rings drawn on the picture outside the window and left there
    FrameKey aheadKey_;          // the picture the last frame of the grow-in would have at rest
    std::optional<Picture> ahead_;
    bool aheadPosted_ = false;
};

}  // namespace veviva
