#pragma once
// The work map's geometry: a root node, one project node per project on the right or the left
// of it, and one leaf row per shown task beside its project. Only numbers in, points out; the
// origin is the drawing's top-left corner, y downwards.
#include "Platform/Geometry.h"

#include <optional>
#include <vector>

namespace veviva {

struct MapLayout {
    static constexpr double rootW = 120;
    static constexpr double rootH = 60;
    static constexpr double projectW = 200;
    static constexpr double projectH = 64;  // the least height of a project's block
    static constexpr double leafW = 270;
    static constexpr double rowH = 30;
    static constexpr double gap = 50;
    static constexpr double groupGap = 28;

    struct Leaf {
        Point near;  // next to the project; `near` and `far` lie 2 points above the row's bottom
        Point far;
        double center() const { return near.y + 2 - rowH / 2; }
        bool operator==(const Leaf&) const = default;
    };

    struct Branch {
        double side = 1;  // +1 right of the root, −1 left
        Point project;    // the centre of the project node
        std::vector<Leaf> leaves;
        Point projectNear() const { return {project.x - side * projectW / 2, project.y}; }
        Point projectFar() const { return {project.x + side * projectW / 2, project.y}; }
        bool operator==(const Branch&) const = default;
    };

    Size size;
    Point root;
    std::vector<Branch> branches;

    // `counts`: the tasks of each project in display order; `shown`: the rows drawn for each
    // (0 for a folded project), `counts` when absent. Sides come from `counts`, so folding
    // never moves a project across. A missing or negative entry of `shown` counts as 0.
    explicit MapLayout(const std::vector<int>& counts, const std::optional<std::vector<int>>& shown = std::nullopt);

    Point rootEdge(double side) const { return {root.x + side * rootW / 2, root.y}; }
    bool operator==(const MapLayout&) const = default;
};

}  // namespace veviva
