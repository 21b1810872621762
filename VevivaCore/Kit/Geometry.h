#pragma once
// Small geometry values for the rules of the views: points, sizes, rectangles and
// outlines, in points with the origin at the top left and y growing downwards. The
// application turns them into Qt values in one adapter (ZizediZezi/Kit/QtGeometry.h).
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
    double maxX() const { return x + width; }
    double midX() const { return x + width / 2; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midY() const { return y + height / 2; }
    Size size() const { return {width, height}; }
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
};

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

private:
    OutlinePath& add(PathSegment segment) {
        segments.push_back(segment);
        return *this;
    }
};

}  // namespace veviva
