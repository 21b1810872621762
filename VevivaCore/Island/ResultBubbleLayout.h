#pragma once
// Where the result bubble sits and how large it is: sized to its content within fixed
// bounds, below the row element it points at when it fits and above it otherwise, kept
// away from the container's edges, its tail on the anchor's centre but clear of corners.
#include "Platform/Geometry.h"

namespace veviva {

struct ResultBubbleLayout {
    static constexpr double tail = 7;
    static constexpr double radius = 11;

    struct Inputs {
        Rect anchor;  // in the container's coordinates
        Size container;
        double panelHeight = 0;
        double maxBodyHeight = 0;
        double idealWidth = 240;  // the content's natural width
        double bodyHeight = 40;   // the content's height at the bubble's width
        bool withFiles = false;
    };

    Rect frame;  // in the container's coordinates
    bool tailOnTop = true;
    double tailX = 0;          // from the bubble's left edge, as asked
    double headerHeight = 30;  // 10 with files
    double contentInset = 0;   // side padding of the body: 6 with files, 16 without
    bool scrolls = false;      // the body is taller than it may be

    static ResultBubbleLayout place(const Inputs& in);
    // The tail's centre inside a bubble of a width: never closer than tail + radius + 2 to a corner.
    static double tailCentre(double width, double tailX);
    // The outline in the bubble's own coordinates: a rounded body (radius 11) and a triangle
    // whose base lies 0.5 inside the body, so the two join without a seam.
    struct Shape {
        Rect body;
        Point base1, apex, base2;
        bool operator==(const Shape&) const = default;
    };
    static Shape shape(Size size, double tailX, bool tailOnTop);
};

}  // namespace veviva
