#pragma once
// The work map's drawn pieces and their index: where every piece lies for a layout, filed by
// the cells of the area they cover, so a frame finds the pieces that meet a part of the window
// without looking at all of them.
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace veviva {

// One drawn piece of the map, in drawing order: a project's branch, a task's branch, a node.
struct MapPiece {
    enum class Kind { branch, leafBranch, node };
    Kind kind = Kind::node;
    int group = -1, task = -1, item = -1;
    QRectF bounds, under;  // where it may draw (a task's branch: its curve and its underline)
    QPointF from, to;      // a branch's ends
};

struct MapPieceIndex {
    std::vector<MapPiece> pieces;         // where every piece lies while the layout holds
    QRectF area;                          // the pieces' bounds, in the map's coordinates
    std::vector<std::vector<int>> cells;  // the pieces meeting each cell of `area`
    int columns = 0, rows = 0;
    std::map<std::string, int> pieceOf;  // by hover key
    std::vector<int> pulsing;            // the pieces of tasks whose dot may pulse
    std::vector<int> seen;               // a stamp per piece while collecting
    std::vector<QPolygonF> curves;       // a task's branch flattened, made when first needed
    int stamp = 0;
    long long indexed = -1;  // the revision the pieces are for

    // Files `all` (the pieces of the layout of `revision`) by the cells they cover; the hover
    // keys and the pulsing tasks are left empty for the caller.
    void file(std::vector<MapPiece> all, long long revision);
    // In drawing order, the pieces that may draw in `area` (the map's coordinates): those whose
    // underline meets it, and those whose box meets it and of which `meets` says so.
    std::vector<int> meeting(const QRectF& area, const std::function<bool(int piece)>& meets);
};

}  // namespace veviva
