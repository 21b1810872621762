#pragma once
// Plain geometry shared by the desktop interfaces and the rules of the views: points,
// sizes, rectangles, regions and outlines. Coordinates are the window system's: logical
// pixels (points), origin at the top left, y downwards; a panel's content coordinates
// have their origin at the panel's top left. The application turns them into Qt values
// in one adapter (ZizediZezi/Kit/QtGeometry.h).
#include <variant>
#include <vector>

namespace veviva {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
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
    Size size() const { return {width, height}; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool intersects(const Rect& other) const {
        return !isEmpty() && !other.isEmpty() && x < other.maxX() && other.x < maxX() && y < other.maxY() &&
               other.y < maxY();
    }
};

// A region of a panel: the union of its rectangles and its polygons (each even-odd
// filled, the outline of a shape with straight edges; curves come flattened).
struct Region {
    std::vector<Rect> rects;
    std::vector<std::vector<Point>> polygons;
    bool operator==(const Region&) const = default;

    bool isEmpty() const;
    bool contains(Point p) const;
    Rect bounds() const;
};

// Even-odd rule; points on the boundary may go either way.
bool polygonContains(const std::vector<Point>& polygon, Point p);

// One step of an outline.
struct MoveTo {
    Point to;
    bool operator==(const MoveTo&) const = default;
};
struct LineTo {
    Point to;
    bool operator==(const LineTo&) const = default;
};
struct QuadTo {
    Point control;
    Point to;
    bool operator==(const QuadTo&) const = default;
};
// A circular arc around `centre`, from `startDegrees` over `sweepDegrees`; angles are
// measured from the positive x axis and grow clockwise on screen (y down). A line joins
// the current point to the arc's start.
struct ArcTo {
    Point centre;
    double radius = 0;
    double startDegrees = 0;
    double sweepDegrees = 0;
    bool operator==(const ArcTo&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};

using PathSegment = std::variant<MoveTo, LineTo, QuadTo, ArcTo, Close>;

// An outline as a list of steps, the one source for painting, clipping and input masks.
struct OutlinePath {
    std::vector<PathSegment> segments;
    bool operator==(const OutlinePath&) const = default;

    OutlinePath& moveTo(Point p) { return add(MoveTo{p}); }
    OutlinePath& lineTo(Point p) { return add(LineTo{p}); }
    OutlinePath& quadTo(Point control, Point to) { return add(QuadTo{control, to}); }
    OutlinePath& arc(Point centre, double radius, double startDegrees, double sweepDegrees) {
        return add(ArcTo{centre, radius, startDegrees, sweepDegrees});
    }
    OutlinePath& close() { return add(Close{}); }

    bool isClosed() const { return !segments.empty() && std::holds_alternative<Close>(segments.back()); }
    // The point where the outline starts and where its last step ends (the start again
    // when it is closed).
    Point firstPoint() const;
    Point lastPoint() const;
    // The outline with its curves flattened into straight edges (no edge strays more than
    // about `tolerance` from the curve), one polygon per subpath.
    std::vector<std::vector<Point>> polygons(double tolerance = 0.25) const;

private:
    OutlinePath& add(PathSegment segment) {
        segments.push_back(segment);
        return *this;
    }
};

}  // namespace veviva

// The desktop interfaces name the same values.
namespace veviva::desktop {
using veviva::Point;
using veviva::polygonContains;
using veviva::Rect;
using veviva::Region;
using veviva::Size;
}  // namespace veviva::desktop
