/*
 * Sorts the map's pieces into a grid of square cells and answers which of them meet an area.
 * `file` rebuilds everything for a new layout and has to run before `meeting`, which visits just
 * the cells under the area and then tests each candidate's rectangles. A piece is known by its
 * position in `pieces`, which is also its place in drawing order.
 */
#include "ZizediZezi/WorkMap/WorkMapPieces.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace veviva {

namespace {
constexpr double cellSize = 64;  // of the pieces' index, in the map's coordinates
}

void MapPieceIndex::file(std::vector<MapPiece> all, long long revision) {
    auto& c = *this;
    c.indexed = revision;
    c.pieces = std::move(all);
    c.area = {};
    // An empty rectangle that is not null would still stretch the union, so the bounds stand in
    // for it.
    for (const auto& piece : c.pieces) c.area |= piece.bounds | (piece.under.isEmpty() ? piece.bounds : piece.under);
    // At least one cell, so the clamps below have a valid range even without pieces.
    c.columns = std::max(1, int(std::ceil(c.area.width() / cellSize)));
    c.rows = std::max(1, int(std::ceil(c.area.height() / cellSize)));
    c.cells.assign(std::size_t(c.columns) * std::size_t(c.rows), {});
    c.pieceOf.clear();
    c.pulsing.clear();
    const auto file = [&](const QRectF& r, int index) {
        if (r.isEmpty()) return;
        const int x0 = std::clamp(int((r.left() - c.area.left()) / cellSize), 0, c.columns - 1);
        // An edge on the area's far side falls one past the end: at 128 of 128 the division gives
        // 2, clamped to column 1.
        const int x1 = std::clamp(int((r.right() - c.area.left()) / cellSize), 0, c.columns - 1);
        const int y0 = std::clamp(int((r.top() - c.area.top()) / cellSize), 0, c.rows - 1);
        const int y1 = std::clamp(int((r.bottom() - c.area.top()) / cellSize), 0, c.rows - 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                auto& cell = c.cells[std::size_t(y) * std::size_t(c.columns) + std::size_t(x)];
                // Pieces are filed in rising order, so a repeat from the same piece can only be
                // the cell's last entry.
                if (cell.empty() || cell.back() != index) cell.push_back(index);
            }
    };
    for (int n = 0; n < int(c.pieces.size()); ++n) {
        const MapPiece& piece = c.pieces[n];
        file(piece.bounds, n);
        file(piece.under, n);
    }
    c.seen.assign(c.pieces.size(), 0);
    c.curves.assign(c.pieces.size(), {});
    c.stamp = 0;
}

std::vector<int> MapPieceIndex::meeting(const QRectF& area, const std::function<bool(int piece)>& meets) {
    auto& c = *this;
    const QRectF r = area & c.area;
    if (r.isEmpty()) return {};
    // A new stamp makes all earlier marks stale without clearing `seen`.
    ++c.stamp;
    std::vector<int> found;
    const int x0 = std::clamp(int((r.left() - c.area.left()) / cellSize), 0, c.columns - 1);
    const int x1 = std::clamp(int((r.right() - c.area.left()) / cellSize), 0, c.columns - 1);
    const int y0 = std::clamp(int((r.top() - c.area.top()) / cellSize), 0, c.rows - 1);
    const int y1 = std::clamp(int((r.bottom() - c.area.top()) / cellSize), 0, c.rows - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            for (int n : c.cells[std::size_t(y) * std::size_t(c.columns) + std::size_t(x)]) {
                if (c.seen[n] == c.stamp) continue;
                // Marked before the test, so `meets` is asked at most once per piece, however many
                // cells it spans.
                c.seen[n] = c.stamp;
                const MapPiece& piece = c.pieces[n];
                if (piece.under.intersects(area) || (piece.bounds.intersects(area) && meets(n))) found.push_back(n);
            }
    // Cells are walked row by row, so sorting the indices restores drawing order.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace veviva
