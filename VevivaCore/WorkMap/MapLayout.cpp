/*
 * Computes the whole drawing in the constructor. Projects are dealt to the sides by their full
 * counts, the columns are then measured with the rows really shown, and from those heights come
 * the size, the root and the blocks, placed from the top down.
 */
#include "VevivaCore/WorkMap/MapLayout.h"

#include <algorithm>

namespace veviva {

namespace {

double blockHeight(int count) { return std::max(std::max(count, 0) * MapLayout::rowH, MapLayout::projectH); }

// Adds a block to a side's running height, with the gap when the side already holds one.
void stack(double& height, double block) { height += block + (height > 0 ? MapLayout::groupGap : 0); }

}  // namespace

MapLayout::MapLayout(const std::vector<int>& counts, const std::optional<std::vector<int>>& shown) {
    const std::size_t n = counts.size();
    std::vector<double> sides(n);
    double right = 0, left = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Counts 5, 1, 1, 1 give blocks 150, 64, 64 and 64 high: the first goes right, the next
        // two left (64, then 156 with the gap), the fourth right, as 150 <= 156.
        sides[i] = (i == 0 || right <= left) ? 1 : -1;  // ties go right
        stack(sides[i] > 0 ? right : left, blockHeight(counts[i]));
    }

    std::vector<int> rows(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = std::max(shown ? (i < shown->size() ? (*shown)[i] : 0) : counts[i], 0);
    double rightColumn = 0, leftColumn = 0;
    for (std::size_t i = 0; i < n; ++i) stack(sides[i] > 0 ? rightColumn : leftColumn, blockHeight(rows[i]));

    const bool anyLeft = std::find(sides.begin(), sides.end(), -1.0) != sides.end();
    const double height = std::max({rightColumn, leftColumn, rootH});
    // With a left side the root's centre is at 630 and the width is 1260; without one they are 60
    // and 690.
    const double rootX = anyLeft ? rootW / 2 + gap + projectW + gap + leafW : rootW / 2;
    root = {rootX, height / 2};
    size = {anyLeft ? 2 * rootX : rootW + gap + projectW + gap + leafW, height};

    double rightTop = (height - rightColumn) / 2, leftTop = (height - leftColumn) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const double side = sides[i];
        double& top = side > 0 ? rightTop : leftTop;
        const double h = blockHeight(rows[i]);
        Branch branch{side, {root.x + side * (rootW / 2 + gap + projectW / 2), top + h / 2}, {}};
        // Centres the rows in a taller block: one row of 30 in a block of 64 starts 17 below its
        // top.
        const double firstRow = top + (h - rows[i] * rowH) / 2;
        for (int k = 1; k <= rows[i]; ++k) {
            Point near{branch.project.x + side * (projectW / 2 + gap), firstRow + k * rowH - 2};
            branch.leaves.push_back({near, {near.x + side * leafW, near.y}});
        }
        branches.push_back(std::move(branch));
        top += h + groupGap;
    }
}

}  // namespace veviva
