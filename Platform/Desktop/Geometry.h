#pragma once
// Plain geometry for the desktop interfaces. Desktop coordinates are the window
// system's: logical pixels, origin at the top left of the whole desktop, y downwards.
// A panel's content coordinates have their origin at the panel's top left.
#include <vector>

namespace veviva::desktop {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool intersects(const Rect& other) const {
        return !isEmpty() && !other.isEmpty() && x < other.maxX() && other.x < maxX() && y < other.maxY() &&
               other.y < maxY();
    }
};

// A region of a panel: the union of its rectangles and its polygon (even-odd filled,
// the outline of a shape with straight edges; curves come flattened).
struct Region {
    std::vector<Rect> rects;
    std::vector<Point> polygon;
    bool operator==(const Region&) const = default;

    bool isEmpty() const { return rects.empty() && polygon.size() < 3; }
    bool contains(Point p) const;
    Rect bounds() const;
};

// Even-odd rule; points on the boundary may go either way.
bool polygonContains(const std::vector<Point>& polygon, Point p);

}  // namespace veviva::desktop
