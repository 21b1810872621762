/*
 * Draws named single-colour icons from vector paths laid out in a 20 × 20 box. A lookup by name
 * finds a small builder function, which composes filled areas on a Glyph using the stroke width of
 * the wanted weight; the finished layers are simplified, cached and handed out by reference. Lines
 * are turned into areas while building, so painting is just scaling the box to the target square
 * and filling the layers in order. The builder table and the cache are function-local statics, and
 * the cache has no lock, so lookups and painting belong on one thread. Unknown names give a
 * fallback picture instead of an error.
 */
#include "ZizediZezi/Kit/Icons.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

namespace veviva::kit {

namespace Icons {

namespace {

using Weight = Typography::Weight;

// MARK: - Shapes in the 20 × 20 box

QPainterPath line(double x1, double y1, double x2, double y2) {
    // A bare line has no area, so it shows only after being stroked, and removes something only
    // through an outline or cutStroke().
    QPainterPath p;
    p.moveTo(x1, y1);
    p.lineTo(x2, y2);
    return p;
}

// Joins the points in the order given. `closed` matters for stroking: the last corner then gets a
// join, where an open path would end in two caps.
QPainterPath poly(std::initializer_list<QPointF> points, bool closed = false) {
    QPainterPath p;
    bool first = true;
    for (QPointF point : points) {
        if (first) p.moveTo(point);
        else p.lineTo(point);
        first = false;
    }
    if (closed) p.closeSubpath();
    return p;
}

QPainterPath circle(double cx, double cy, double r) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

QPainterPath ellipse(double cx, double cy, double rx, double ry) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), rx, ry);
    return p;
}

QPainterPath rrect(double x, double y, double w, double h, double r) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

// The y axis points down, so growing angles turn clockwise on screen: polar(10, 10, 8, 90) is (10,
// 18), straight below the centre.
QPointF polar(double cx, double cy, double r, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return {cx + r * std::cos(a), cy + r * std::sin(a)};
}

// An arc from `start` over `sweep` degrees, clockwise on screen (0 = east, 90 = south).
QPainterPath arc(double cx, double cy, double r, double start, double sweep) {
    // Qt counts angles counter-clockwise, hence both signs are flipped. arcMoveTo starts the path
    // on the arc itself; without it a line from the origin would be joined on. A start of 180 with
    // a sweep of 180 runs from west over the top to east.
    QPainterPath p;
    const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
    p.arcMoveTo(box, -start);
    p.arcTo(box, -start, -sweep);
    return p;
}

// The calls apply to a point in reverse order: `about` is moved to the origin, the path is turned,
// then moved back. Positive degrees turn clockwise on screen.
QPainterPath rotated(const QPainterPath& path, double degrees, QPointF about = {10, 10}) {
    QTransform t;
    t.translate(about.x(), about.y());
    t.rotate(degrees);
    t.translate(-about.x(), -about.y());
    return t.map(path);
}

// The point `from` lands exactly on `to` and the rest is scaled around it. With factor 1.3, from
// (6, 10) to (9.2, 10), an x of 9.6 becomes 9.2 + 3.6 * 1.3 = 13.88.
QPainterPath scaled(const QPainterPath& path, double factor, QPointF to, QPointF from = {10, 10}) {
    QTransform t;
    t.translate(to.x(), to.y());
    t.scale(factor, factor);
    t.translate(-from.x(), -from.y());
    return t.map(path);
}

// A four-pointed star with concave sides.
QPainterPath sparkleShape(double cx, double cy, double r) {
    // The control points sit on the diagonals close to the centre, which pulls the sides inwards.
    // At r * 0.5 they would lie on the straight line between two tips and the star would become a
    // plain diamond.
    const double k = r * 0.16;
    QPainterPath p;
    p.moveTo(cx, cy - r);
    p.quadTo(cx + k, cy - k, cx + r, cy);
    p.quadTo(cx + k, cy + k, cx, cy + r);
    p.quadTo(cx - k, cy + k, cx - r, cy);
    p.quadTo(cx - k, cy - k, cx, cy - r);
    p.closeSubpath();
    return p;
}

// A filled arrow head whose tip is at `tip`, pointing along `degrees` (screen clockwise).
QPainterPath head(QPointF tip, double degrees, double length, double halfWidth) {
    // The base lies `length` behind the tip, with one corner `halfWidth` to either side. For tip
    // (5.4, 2), 270 degrees, length 4.4 and half width 3.2, the direction is straight up, the base
    // is at y 6.4 and its corners are at x 2.2 and 8.6.
    const double a = degrees * std::numbers::pi / 180;
    const QPointF dir(std::cos(a), std::sin(a));
    const QPointF normal(-dir.y(), dir.x());
    const QPointF base = tip - dir * length;
    return poly({tip, base + normal * halfWidth, base - normal * halfWidth}, true);
}

QPainterPath gearOutline(double cx, double cy, double scale) {
    QPainterPath p;
    const int teeth = 8;
    const double outer = 8.7 * scale, inner = 6.5 * scale;
    for (int k = 0; k < teeth; ++k) {
        // A tooth takes 45 degrees, and the -90 puts the first one at the top. Around its middle a
        // tooth spans 20 degrees at the outer radius and 35 at the inner one, which leaves a 10
        // degree valley before the next.
        const double a = k * 360.0 / teeth - 90;
        const QPointF points[] = {polar(cx, cy, inner, a - 22.5 + 5), polar(cx, cy, outer, a - 10),
                                  polar(cx, cy, outer, a + 10), polar(cx, cy, inner, a + 22.5 - 5)};
        for (int i = 0; i < 4; ++i) {
            // Only the very first point starts the path; a further moveTo would break the outline
            // into separate pieces.
            if (k == 0 && i == 0) p.moveTo(points[i]);
            else p.lineTo(points[i]);
        }
    }
    p.closeSubpath();
    return p;
}

// The left side repeats the right one mirrored about x = 10 (16.4 becomes 3.6, 13.6 becomes 6.4),
// so a change to one side needs the same change on the other.
QPainterPath shield() {
    QPainterPath p;
    p.moveTo(10, 2.2);
    p.lineTo(16.4, 4.6);
    p.lineTo(16.4, 9.6);
    p.cubicTo(16.4, 13.6, 13.6, 16.3, 10, 17.9);
    p.cubicTo(6.4, 16.3, 3.6, 13.6, 3.6, 9.6);
    p.lineTo(3.6, 4.6);
    p.closeSubpath();
    return p;
}

// The numbers describe a mark centred on x 10 with its top at y 3; `at` moves that to (cx, top)
// and scales it. The curve ends at y 12.3 there, so with top 4.6 and scale 0.62 it ends near 10.4.
// The dot is not part of it: callers add their own below that end.
QPainterPath questionCurve(double cx, double top, double scale) {
    QPainterPath p;
    auto at = [&](double x, double y) { return QPointF(cx + (x - 10) * scale, top + (y - 3) * scale); };
    p.moveTo(at(6.5, 6.8));
    p.cubicTo(at(6.5, 4.5), at(8.2, 3), at(10, 3));
    p.cubicTo(at(12, 3), at(13.6, 4.4), at(13.6, 6.4));
    p.cubicTo(at(13.6, 8.2), at(12.4, 9), at(11.3, 9.8));
    p.cubicTo(at(10.4, 10.5), at(10, 11), at(10, 12.3));
    return p;
}

// Two corners of the tail lie inside the body, so the union has one unbroken contour and can be
// outlined without inner lines. The tail reaches 2.6 below the body: a bubble with y 2.4 and h
// 12.4 ends at 17.4, which callers must leave room for.
QPainterPath bubble(double x, double y, double w, double h, bool tailLeft) {
    QPainterPath p = rrect(x, y, w, h, std::min(w, h) * 0.42);
    const double bottom = y + h;
    if (tailLeft) p = p.united(poly({{x + 2.6, bottom - 1.6}, {x + 1.2, bottom + 2.6}, {x + 6.2, bottom - 0.6}}, true));
    else p = p.united(poly({{x + w - 2.6, bottom - 1.6}, {x + w - 1.2, bottom + 2.6}, {x + w - 6.2, bottom - 0.6}}, true));
    return p;
}

QPainterPath hand() {
    QPainterPath p = rrect(5.3, 9, 10.6, 9.3, 4.2);
    QPainterPathStroker finger;
    finger.setWidth(2.5);
    finger.setCapStyle(Qt::RoundCap);
    // Each pair is the x of a finger and the top of its centre line. The round cap adds 1.25 above
    // that, so the tallest finger reaches y 1.25. The strokes run down to y 12, well into the palm
    // that starts at 9, so they merge with it.
    const std::pair<double, double> fingers[] = {{6.55, 4.3}, {9.25, 2.5}, {11.95, 3.0}, {14.6, 4.8}};
    for (auto [x, top] : fingers) p = p.united(finger.createStroke(line(x, top, x, 12)));
    p = p.united(finger.createStroke(line(3.5, 10.0, 6.3, 13.6)));
    // The gaps between the fingers.
    for (double x : {7.9, 10.6, 13.3}) {
        // Fingers 2.5 wide stand about 2.7 apart, which leaves a sliver of 0.2 or less. This cut
        // widens it to 0.7 so it stays visible at small sizes, and ends at y 8.6, above the palm.
        QPainterPathStroker gap;
        gap.setWidth(0.7);
        p = p.subtracted(gap.createStroke(line(x, 0, x, 8.6)));
    }
    return p;
}

// Symmetric about y 10, with x running from 2.4 to 9.6; `dx` only shifts it sideways.
QPainterPath speakerBody(double dx = 0) {
    return poly({{2.4 + dx, 7.4}, {5.6 + dx, 7.4}, {9.6 + dx, 3.8}, {9.6 + dx, 16.2}, {5.6 + dx, 12.6}, {2.4 + dx, 12.6}},
                true);
}

// The top right corner is cut off diagonally by `fold`. The flap itself is not drawn here; a
// caller that wants it adds the two short lines.
QPainterPath document(double x, double y, double w, double h, double fold) {
    return poly({{x, y}, {x + w - fold, y}, {x + w, y + fold}, {x + w, y + h}, {x, y + h}}, true);
}

QPainterPath cursorArrow() {
    return poly({{5, 2.5}, {5, 16.2}, {8.4, 12.9}, {10.6, 17.8}, {12.7, 16.9}, {10.6, 12.1}, {15.2, 12.1}}, true);
}

// MARK: - The glyph builder

class Glyph {
public:
    // Starts with one empty layer, because the methods below work on layers.back() and that needs
    // at least one to exist.
    explicit Glyph(double stroke) : w(stroke) { layers.emplace_back(); }

    const double w;  // the stroke width of the weight
    // Painted in this order, later ones on top. fill() and cut() touch only the last layer, so a
    // layer is finished once layer() has been called.
    std::vector<QPainterPath> layers;

    // United rather than appended: under the path's odd-even filling, two overlapping pieces in
    // one path would leave a hole where they cross.
    void fill(const QPainterPath& area) { layers.back() = layers.back().united(area); }
    // Stores the line as an area `w * scale` wide. That lets later cuts bite into strokes just as
    // into filled shapes, and makes the thickness scale along with the icon.
    void stroke(const QPainterPath& path, double scale = 1, Qt::PenCapStyle cap = Qt::RoundCap,
                Qt::PenJoinStyle join = Qt::RoundJoin) {
        fill(outline(path, w * scale, cap, join));
    }
    void dashed(const QPainterPath& path, double dash, double gap, double scale = 1) {
        QPainterPathStroker s;
        s.setWidth(w * scale);
        // Flat caps keep the gaps open. Round caps would lengthen a dash by half the width at both
        // ends, so a 1.6 gap would close completely at a width of 1.6.
        s.setCapStyle(Qt::FlatCap);
        s.setJoinStyle(Qt::RoundJoin);
        // Qt measures dash patterns in multiples of the pen width, so dividing by the width lets
        // callers give lengths in box units. A dash of 2.2 at width 1.6 is passed as 1.375.
        s.setDashPattern({dash / (w * scale), gap / (w * scale)});
        fill(s.createStroke(path));
    }
    // Removes only what the layer holds at this moment; anything filled afterwards is untouched.
    // Builders rely on this by clearing a space first and then drawing into it.
    void cut(const QPainterPath& area) { layers.back() = layers.back().subtracted(area); }
    void cutStroke(const QPainterPath& path, double width) { cut(outline(path, width, Qt::RoundCap, Qt::RoundJoin)); }
    void layer() { layers.emplace_back(); }

    static QPainterPath outline(const QPainterPath& path, double width, Qt::PenCapStyle cap = Qt::RoundCap,
                                Qt::PenJoinStyle join = Qt::RoundJoin) {
        QPainterPathStroker s;
        s.setWidth(width);
        s.setCapStyle(cap);
        s.setJoinStyle(join);
        // A stroke's outline can overlap itself at joins and tight bends; simplifying merges those
        // parts into one area before it is combined with others.
        return s.createStroke(path).simplified();
    }
};

// A filled shape with softly rounded corners.
void softFill(Glyph& g, const QPainterPath& shape, double rounding = 1.2) {
    // The outline with round joins is what rounds the corners. It also grows the shape by half of
    // `rounding` all round, 0.6 for the default, so shapes passed in are drawn slightly too small
    // on purpose.
    g.fill(shape);
    g.fill(Glyph::outline(shape, rounding));
}

// A stroked arc with an arrow head at its end.
void arcArrow(Glyph& g, double cx, double cy, double r, double start, double sweep, double headSize = 3.0) {
    g.stroke(arc(cx, cy, r, start, sweep));
    const double end = start + sweep;
    const QPointF tip0 = polar(cx, cy, r, end);
    // The direction of travel at the end of the arc: a quarter turn ahead for a clockwise sweep, a
    // quarter turn back for a negative one.
    const double tangent = end + (sweep >= 0 ? 90 : -90);
    const double a = tangent * std::numbers::pi / 180;
    // The tip goes 0.55 of the head's length past the end of the arc, so the head covers the
    // stroke's round end. For start 330, sweep 300, radius 6.8 and head 3.4 around (10, 10.6), the
    // arc ends at the top, (10, 3.8), and the tip is at x 11.87 pointing right.
    const QPointF tip = tip0 + QPointF(std::cos(a), std::sin(a)) * headSize * 0.55;
    softFill(g, head(tip, tangent, headSize, headSize * 0.85), 0.8);
}

// `s` sizes the tick around its centre while `scale` changes only the line's thickness. cutCheck()
// uses the same three points, so the drawn and the cut-out tick keep the same form if both are
// edited together.
void checkIn(Glyph& g, double cx, double cy, double s, double scale = 1) {
    g.stroke(poly({{cx - 3.7 * s, cy + 0.3 * s}, {cx - 1.2 * s, cy + 2.8 * s}, {cx + 3.8 * s, cy - 2.8 * s}}), scale);
}

// `bottom` is the end of the centre line; the round cap goes half a width further, and callers
// must place the dot clear of it. In the shield at the bold width of 2.3 the bar ends at 10.6 +
// 1.15 = 11.75 and the dot starts at 13.6 - 1.66 = 11.94.
void exclamationIn(Glyph& g, double cx, double top, double bottom, double dotY, double scale = 1.1) {
    g.stroke(line(cx, top, cx, bottom), scale);
    g.fill(circle(cx, dotY, g.w * 0.72 * scale));
}

// Leaves a tick-shaped hole through which the background shows, so the shape around it has to be
// filled first.
void cutCheck(Glyph& g, double cx, double cy, double s) {
    g.cutStroke(poly({{cx - 3.7 * s, cy + 0.3 * s}, {cx - 1.2 * s, cy + 2.8 * s}, {cx + 3.8 * s, cy - 2.8 * s}}), g.w * 1.1);
}

// The counterpart of exclamationIn() for filled shapes, with the same need for a fill beforehand.
// The hole for the dot is 1.6 stroke widths across, a little wider than the bar's 1.1.
void cutExclamation(Glyph& g, double cx, double top, double bottom, double dotY) {
    g.cutStroke(line(cx, top, cx, bottom), g.w * 1.1);
    g.cut(circle(cx, dotY, g.w * 0.8));
}

void point3(Glyph& g, bool filled) {
    const QPointF a(10, 3.6), b(3.7, 15.4), c(16.3, 15.4);
    const double r = 2.2;
    // Draws a link between two corners, shortened by r + 1.4 = 3.6 at both ends so the dashes stop
    // before the circles. From a to b the distance is about 13.4, which leaves 6.2 of dashed line.
    auto link = [&](QPointF from, QPointF to) {
        const QPointF d = to - from;
        const double len = std::hypot(d.x(), d.y());
        const QPointF u = d / len;
        g.dashed(line(from.x() + u.x() * (r + 1.4), from.y() + u.y() * (r + 1.4), to.x() - u.x() * (r + 1.4),
                      to.y() - u.y() * (r + 1.4)),
                 1.3, 1.3, 0.9);
    };
    link(a, b);
    link(b, c);
    link(c, a);
    for (QPointF p : {a, b, c}) {
        // Adding half a stroke width to the radius gives the filled circle the same outer edge as
        // the stroked one, so the two variants have the same size.
        if (filled) g.fill(circle(p.x(), p.y(), r + g.w / 2));
        else g.stroke(circle(p.x(), p.y(), r));
    }
}

using Builder = void (*)(Glyph&);

using BuilderTable = std::map<std::string_view, Builder>;

// Status and marks
void addStatusGlyphs(BuilderTable& table) {
    // The keys are views of string literals, which live as long as the program; a key made from a
    // temporary string would dangle. insert() keeps an entry that already exists, so a name added
    // twice draws its first builder. The lambdas capture nothing, which is what lets them convert
    // to plain function pointers.
    table.insert({
        {"waveform",
         [](Glyph& g) {
             // Pairs of x and half height: a bar runs from 10 - half to 10 + half, so the second
             // one goes from 4.4 to 15.6.
             const std::pair<double, double> bars[] = {{2.8, 2.6}, {6.4, 5.6}, {10, 8.0}, {13.6, 4.6}, {17.2, 2.2}};
             bool first = true;
             for (auto [x, half] : bars) {
                 // Each bar gets its own layer so that paint()'s layer opacity can fade the five
                 // bars separately. The first uses the layer the Glyph was created with; adding
                 // one there too would leave an empty layer and shift the indexes.
                 if (!first) g.layer();
                 first = false;
                 g.stroke(line(x, 10 - half, x, 10 + half), 1.15);
             }
         }},
        {"checkmark",
         [](Glyph& g) {
             g.stroke(poly({{3.8, 10.6}, {8.0, 14.7}, {16.2, 5.4}}), 1.15);
         }},
        {"xmark",
         [](Glyph& g) {
             g.stroke(line(4.6, 4.6, 15.4, 15.4), 1.1);
             g.stroke(line(15.4, 4.6, 4.6, 15.4), 1.1);
         }},
        {"plus",
         [](Glyph& g) {
             g.stroke(line(10, 3.4, 10, 16.6), 1.1);
             g.stroke(line(3.4, 10, 16.6, 10), 1.1);
         }},
        {"minus", [](Glyph& g) { g.stroke(line(3.4, 10, 16.6, 10), 1.1); }},
        {"exclamationmark", [](Glyph& g) { exclamationIn(g, 10, 3, 12.2, 16.4, 1.25); }},
        {"questionmark",
         [](Glyph& g) {
             g.stroke(questionCurve(10, 3, 1.0), 1.2);
             g.fill(circle(10, 16.4, g.w * 0.9));
         }},
        {"ellipsis",
         [](Glyph& g) {
             // The dots grow more slowly than the strokes: a radius of 1.62 at the regular width
             // 1.6, 1.94 at the bold 2.3.
             for (double x : {4.0, 10.0, 16.0}) g.fill(circle(x, 10, 0.9 + g.w * 0.45));
         }},
        {"pause.fill",
         [](Glyph& g) {
             // These bars do not depend on the stroke width, so this icon looks the same at every
             // weight.
             g.fill(rrect(4.8, 3.8, 3.8, 12.4, 1.1));
             g.fill(rrect(11.4, 3.8, 3.8, 12.4, 1.1));
         }},
        {"circle", [](Glyph& g) { g.stroke(circle(10, 10, 7.8)); }},
        {"circle.dotted",
         [](Glyph& g) {
             for (int k = 0; k < 12; ++k) {
                 // Twelve dots, 30 degrees apart. On this radius their centres are about 4 units
                 // from one another, and the dot radius is 1.01 at the regular width.
                 const QPointF p = polar(10, 10, 7.8, k * 30.0);
                 g.fill(circle(p.x(), p.y(), 0.5 + g.w * 0.32));
             }
         }},
        {"circle.dashed",
         [](Glyph& g) {
             // Ten dashes of 22 degrees in steps of 36 leave gaps of 14 degrees, about 1.9 units
             // on this radius. The flat cap is needed here: round caps would fill 1.6 of that at
             // the regular width and close the gaps at bold.
             for (int k = 0; k < 10; ++k) g.stroke(arc(10, 10, 7.8, k * 36.0 - 90 + 6, 22), 1, Qt::FlatCap);
         }},
        {"square", [](Glyph& g) { g.stroke(rrect(2.6, 2.6, 14.8, 14.8, 3.4)); }},
        {"checkmark.circle",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 8.0));
             checkIn(g, 10, 10, 0.9);
         }},
        {"checkmark.circle.fill",
         [](Glyph& g) {
             // 8.8 is the stroked circle's radius of 8.0 plus half the regular stroke of 1.6, so
             // the plain and the filled icon have the same outer size at that weight.
             g.fill(circle(10, 10, 8.8));
             cutCheck(g, 10, 10, 1.0);
         }},
        {"checkmark.square.fill",
         [](Glyph& g) {
             g.fill(rrect(1.8, 1.8, 16.4, 16.4, 3.8));
             cutCheck(g, 10, 10, 1.0);
         }},
        {"checkmark.seal",
         [](Glyph& g) {
             QPainterPath seal;
             // Traces a wavy circle whose radius swings between 6.85 and 8.55 ten times per turn,
             // with 16 short segments per wave. The last point, i = 160, falls on the first again,
             // so closing the path adds no visible edge.
             for (int i = 0; i <= 160; ++i) {
                 const double t = i * 2 * std::numbers::pi / 160;
                 const double r = 7.7 + 0.85 * std::cos(10 * t);
                 const QPointF p(10 + r * std::cos(t), 10 + r * std::sin(t));
                 if (i == 0) seal.moveTo(p);
                 else seal.lineTo(p);
             }
             seal.closeSubpath();
             g.stroke(seal);
             checkIn(g, 10, 10, 0.75);
         }},
        {"checkmark.shield",
         [](Glyph& g) {
             g.stroke(shield());
             checkIn(g, 10, 9.8, 0.7);
         }},
        {"exclamationmark.shield",
         [](Glyph& g) {
             g.stroke(shield());
             exclamationIn(g, 10, 6.4, 10.6, 13.6, 1.0);
         }},
        {"lock.shield",
         [](Glyph& g) {
             g.stroke(shield());
             g.fill(rrect(7.2, 9.4, 5.6, 4.4, 0.9));
             // The upper half of a small circle. Its ends are at y 9.2, just above the body's top
             // at 9.4, and the round caps bridge the difference.
             g.stroke(arc(10, 9.2, 1.9, 180, 180), 0.8);
         }},
        {"exclamationmark.triangle",
         [](Glyph& g) {
             g.stroke(poly({{10, 2.6}, {18.3, 16.9}, {1.7, 16.9}}, true));
             exclamationIn(g, 10, 7.4, 11.4, 14.2, 1.0);
         }},
        {"exclamationmark.triangle.fill",
         [](Glyph& g) {
             // The softened fill adds 1.1 on every side, which the triangle's own points already
             // allow for.
             softFill(g, poly({{10, 2.0}, {18.7, 17.2}, {1.3, 17.2}}, true), 2.2);
             cutExclamation(g, 10, 7.4, 11.6, 14.5);
         }},
        {"exclamationmark.circle",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 8.0));
             exclamationIn(g, 10, 5.6, 10.8, 14.0, 1.0);
         }},
        {"xmark.octagon.fill",
         [](Glyph& g) {
             QPainterPath octagon;
             for (int k = 0; k < 8; ++k) {
                 // The 22.5 degree offset gives the octagon a flat top and bottom; without it a
                 // corner would point up.
                 const QPointF p = polar(10, 10, 9.0, 22.5 + 45 * k);
                 if (k == 0) octagon.moveTo(p);
                 else octagon.lineTo(p);
             }
             octagon.closeSubpath();
             softFill(g, octagon, 1.4);
             g.cutStroke(line(7, 7, 13, 13), g.w * 1.1);
             g.cutStroke(line(13, 7, 7, 13), g.w * 1.1);
         }},
        {"hand.raised.fill", [](Glyph& g) { g.fill(hand()); }},
        {"hand.raised", [](Glyph& g) { g.fill(Glyph::outline(hand(), g.w)); }},
    });
}

// Questions and conversation
void addConversationGlyphs(BuilderTable& table) {
    table.insert({
        {"questionmark.bubble",
         [](Glyph& g) {
             // Outlines the joined shape of body and tail, so no line runs between them.
             g.fill(Glyph::outline(bubble(2, 2.4, 16, 12.4, true), g.w));
             g.stroke(questionCurve(10, 4.6, 0.62), 0.95);
             g.fill(circle(10, 12.1, g.w * 0.62));
         }},
        {"questionmark.bubble.fill",
         [](Glyph& g) {
             // A cut-out version of the same mark: the body is filled first, then curve and dot
             // are taken out of it.
             g.fill(bubble(1.6, 2.0, 16.8, 13.0, true));
             g.cutStroke(questionCurve(10, 4.6, 0.62), g.w * 0.95);
             g.cut(circle(10, 12.2, g.w * 0.7));
         }},
        {"questionmark.square.dashed",
         [](Glyph& g) {
             g.dashed(rrect(2.6, 2.6, 14.8, 14.8, 3.4), 2.2, 1.6);
             g.stroke(questionCurve(10, 5.4, 0.6), 0.95);
             g.fill(circle(10, 13.6, g.w * 0.62));
         }},
        {"bubble.left.and.bubble.right",
         [](Glyph& g) {
             const QPainterPath left = bubble(1.4, 2.4, 11.4, 8.4, true);
             const QPainterPath right = bubble(7.2, 8.2, 11.4, 8.4, false);
             g.fill(Glyph::outline(left, g.w));
             // Clears what the rear bubble drew inside the front one; the band removed next only
             // covers the surroundings of the front bubble's edge.
             g.cut(right);
             // A band of 2.6 widths reaches 1.3 beyond the edge, and the outline drawn afterwards
             // takes up 0.5 of it. That leaves a gap of 0.8 widths, 1.28 units at regular, between
             // the two bubbles.
             g.cut(Glyph::outline(right, g.w * 2.6));
             g.fill(Glyph::outline(right, g.w));
         }},
        {"bubble.left.and.bubble.right.fill",
         [](Glyph& g) {
             const QPainterPath right = bubble(7.2, 8.2, 11.4, 8.4, false);
             g.fill(bubble(1.4, 2.4, 11.4, 8.4, true));
             // Here the inside needs no clearing, because the front bubble is filled over it. The
             // cut only opens a gap of 0.9 widths around it, so it must come before that fill.
             g.cut(Glyph::outline(right, g.w * 1.8));
             g.fill(right);
         }},
        {"paperplane.fill",
         [](Glyph& g) {
             softFill(g, poly({{1.8, 9.0}, {18.2, 2.2}, {11.6, 18.0}, {9.0, 11.2}}, true), 1.0);
             // The crease has a fixed width of 0.9 rather than one taken from the weight.
             g.cutStroke(line(9.4, 10.8, 14.6, 5.6), 0.9);
         }},
        {"paperclip",
         [](Glyph& g) {
             QPainterPath p;
             // One continuous line, drawn upright: down at x 12.9, around the bottom, up at 6.9,
             // over the top, down at 11.2 and up again at 8.7. The tilt comes from rotating the
             // finished path by 40 degrees.
             p.moveTo(12.9, 6.2);
             p.lineTo(12.9, 13.8);
             p.cubicTo(12.9, 16.0, 11.6, 17.4, 9.9, 17.4);
             p.cubicTo(8.2, 17.4, 6.9, 16.0, 6.9, 13.8);
             p.lineTo(6.9, 5.2);
             p.cubicTo(6.9, 3.8, 7.8, 2.7, 9.1, 2.7);
             p.cubicTo(10.4, 2.7, 11.2, 3.8, 11.2, 5.2);
             p.lineTo(11.2, 13.0);
             p.cubicTo(11.2, 13.8, 10.6, 14.3, 9.9, 14.3);
             p.cubicTo(9.2, 14.3, 8.7, 13.8, 8.7, 13.0);
             p.lineTo(8.7, 6.6);
             g.stroke(rotated(p, 40), 0.9);
         }},
    });
}

// Terminals, apps and files
void addTerminalAndFileGlyphs(BuilderTable& table) {
    table.insert({
        {"terminal",
         [](Glyph& g) {
             g.stroke(rrect(1.8, 3.2, 16.4, 13.6, 3.0));
             g.stroke(poly({{5.6, 7.4}, {8.4, 10}, {5.6, 12.6}}));
             g.stroke(line(10.0, 12.6, 14.0, 12.6));
         }},
        {"terminal.fill",
         [](Glyph& g) {
             g.fill(rrect(1.4, 2.8, 17.2, 14.4, 3.2));
             g.cutStroke(poly({{5.6, 7.4}, {8.4, 10}, {5.6, 12.6}}), g.w);
             g.cutStroke(line(10.0, 12.6, 14.0, 12.6), g.w);
         }},
        {"app", [](Glyph& g) { g.stroke(rrect(2.8, 2.8, 14.4, 14.4, 3.8)); }},
        {"iphone",
         [](Glyph& g) {
             g.stroke(rrect(5.4, 1.8, 9.2, 16.4, 2.6));
             g.stroke(line(8.6, 4.4, 11.4, 4.4), 0.9);
         }},
        {"app.dashed", [](Glyph& g) { g.dashed(rrect(2.8, 2.8, 14.4, 14.4, 3.8), 2.4, 1.8); }},
        {"folder",
         [](Glyph& g) {
             // The tab overlaps the body by 2 units and is united with it, so the outline follows
             // the folder as a whole and shows no seam.
             const QPainterPath shape = rrect(2, 5.6, 16, 11.6, 2.2).united(rrect(2, 3.6, 7, 4, 1.6));
             g.fill(Glyph::outline(shape, g.w));
             g.stroke(line(2.4, 7.6, 17.6, 7.6), 0.8);
         }},
        {"folder.fill",
         [](Glyph& g) {
             g.fill(rrect(1.6, 5.6, 16.8, 12, 2.4).united(rrect(1.6, 3.2, 7.4, 4.4, 1.8)));
             // The line runs from 1 to 19, past the sides at 1.6 and 18.4, so it splits the shape
             // completely instead of leaving thin bridges at the edges.
             g.cutStroke(line(1, 7.2, 19, 7.2), 0.9);
         }},
        {"doc.text",
         [](Glyph& g) {
             g.stroke(document(4.2, 2.2, 11.6, 15.6, 4));
             // The folded flap. Its corner at (11.8, 6.2) matches the cut made by document(): x +
             // w - fold = 11.8 and y + fold = 6.2. Changing the page means changing these points
             // too.
             g.stroke(poly({{11.8, 2.4}, {11.8, 6.2}, {15.6, 6.2}}), 0.8);
             // Pairs of a line's y and its right end; the last is shorter, like the end of a
             // paragraph.
             for (auto [y, x2] : {std::pair{9.8, 12.8}, std::pair{12.4, 12.8}, std::pair{15.0, 10.6}})
                 g.stroke(line(7.0, y, x2, y), 0.8);
         }},
        {"doc.on.doc",
         [](Glyph& g) {
             const QPainterPath front = rrect(3.0, 5.4, 10.2, 12.8, 2.0);
             g.stroke(rrect(6.8, 1.8, 10.2, 12.8, 2.0));
             // The rear page is drawn first, then the front page's area and a band around it are
             // cleared, so the front page stands free of the lines behind it.
             g.cut(front);
             g.cut(Glyph::outline(front, g.w * 2.6));
             g.stroke(front);
         }},
        {"archivebox",
         [](Glyph& g) {
             g.stroke(rrect(1.8, 3.0, 16.4, 4.4, 1.2));
             g.stroke(poly({{3.4, 7.6}, {3.4, 15.6}, {4.8, 17.0}, {15.2, 17.0}, {16.6, 15.6}, {16.6, 7.6}}));
             g.stroke(line(8.0, 10.8, 12.0, 10.8));
         }},
        {"square.and.arrow.down",
         [](Glyph& g) {
             // Left open on purpose: the outline starts at x 6.4 and stops at 13.6, which keeps a
             // gap in the top edge for the arrow to pass through. The cut corners are softened by
             // the round joins.
             g.stroke(poly({{6.4, 8.2},
                            {4.4, 8.2},
                            {3.4, 9.2},
                            {3.4, 17.0},
                            {4.4, 18.0},
                            {15.6, 18.0},
                            {16.6, 17.0},
                            {16.6, 9.2},
                            {15.6, 8.2},
                            {13.6, 8.2}}));
             g.stroke(line(10, 1.8, 10, 12.6));
             g.stroke(poly({{7.0, 9.8}, {10, 12.8}, {13.0, 9.8}}));
         }},
        {"square.and.pencil",
         [](Glyph& g) {
             const QPainterPath pencil = line(8.4, 11.6, 16.8, 3.2);
             g.stroke(rrect(2.4, 4.2, 13.4, 13.4, 2.8));
             // The band is 4.2 stroke widths and the pencil drawn later is 1.7, so 1.25 widths
             // stay clear on either side, 2 units at regular.
             g.cut(Glyph::outline(pencil, g.w * 4.2));
             // Also removes the frame's top right corner, which the band alone would leave
             // standing in pieces beside the pencil.
             g.cut(rrect(11.4, 0, 9, 6.8, 0));
             g.stroke(pencil, 1.7);
             // The pencil's point, filled after the cuts because they would otherwise take it away
             // again.
             g.fill(poly({{7.2, 12.8}, {7.6, 10.6}, {9.4, 12.4}}, true));
         }},
        {"text.alignleft",
         [](Glyph& g) {
             for (auto [y, x2] : {std::pair{4.4, 17.0}, std::pair{8.1, 12.4}, std::pair{11.9, 17.0}, std::pair{15.6, 10.6}})
                 g.stroke(line(3.0, y, x2, y));
         }},
        {"list.bullet",
         [](Glyph& g) {
             for (double y : {4.8, 10.0, 15.2}) {
                 g.fill(circle(3.6, y, 0.7 + g.w * 0.45));
                 g.stroke(line(7.4, y, 17.2, y));
             }
         }},
        {"checklist",
         [](Glyph& g) {
             for (double y : {4.6, 10.0, 15.4}) {
                 g.stroke(poly({{2.0, y}, {3.5, y + 1.5}, {6.2, y - 1.7}}), 0.9);
                 g.stroke(line(9.0, y, 17.8, y));
             }
         }},
        {"link",
         [](Glyph& g) {
             // A radius of half the height turns the rectangles into capsules. They overlap from x
             // 8.6 to 11.4, and turning both by -45 about the box's centre makes the chain rise to
             // the right.
             g.stroke(rotated(rrect(1.6, 7.0, 9.8, 6.0, 3.0), -45));
             g.stroke(rotated(rrect(8.6, 7.0, 9.8, 6.0, 3.0), -45));
         }},
    });
}

// People and senses
void addPeopleGlyphs(BuilderTable& table) {
    table.insert({
        {"eye",
         [](Glyph& g) {
             QPainterPath almond;
             almond.moveTo(1.6, 10);
             // The lower lid mirrors the upper about y 10 (4.2 becomes 15.8, 5.4 becomes 14.6).
             almond.cubicTo(4.4, 5.4, 7.2, 4.2, 10, 4.2);
             almond.cubicTo(12.8, 4.2, 15.6, 5.4, 18.4, 10);
             almond.cubicTo(15.6, 14.6, 12.8, 15.8, 10, 15.8);
             almond.cubicTo(7.2, 15.8, 4.4, 14.6, 1.6, 10);
             almond.closeSubpath();
             g.stroke(almond);
             g.fill(circle(10, 10, 2.9));
         }},
        {"eye.slash",
         [](Glyph& g) {
             QPainterPath almond;
             almond.moveTo(1.6, 10);
             almond.cubicTo(4.4, 5.4, 7.2, 4.2, 10, 4.2);
             almond.cubicTo(12.8, 4.2, 15.6, 5.4, 18.4, 10);
             almond.cubicTo(15.6, 14.6, 12.8, 15.8, 10, 15.8);
             almond.cubicTo(7.2, 15.8, 4.4, 14.6, 1.6, 10);
             almond.closeSubpath();
             const QPainterPath slash = line(3.6, 2.6, 16.4, 17.4);
             g.stroke(almond);
             g.fill(circle(10, 10, 2.9));
             // Clears a band of 3.2 widths through eye and pupil, then the slash of one width goes
             // in, leaving 1.1 widths free on both sides. Drawn before the cut, the slash would be
             // erased.
             g.cut(Glyph::outline(slash, g.w * 3.2));
             g.stroke(slash);
         }},
        {"accessibility",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 8.4));
             g.fill(circle(10, 5.6, 1.5));
             g.stroke(line(5.6, 8.2, 14.4, 8.2), 0.9);
             g.stroke(line(10, 8.4, 10, 12.0), 0.9);
             g.stroke(poly({{7.6, 15.6}, {10, 11.8}, {12.4, 15.6}}), 0.9);
         }},
        {"cursorarrow", [](Glyph& g) { g.stroke(cursorArrow(), 0.9); }},
        {"cursorarrow.rays",
         [](Glyph& g) {
             // Shrinks the arrow so that the box's centre lands on (12, 12.4), which puts its tip
             // at (8.4, 7). The five rays below are set around (7.6, 7.6); the directions the
             // arrow itself covers are left without one.
             g.stroke(scaled(cursorArrow(), 0.72, {12.0, 12.4}), 0.85);
             g.stroke(line(7.6, 1.6, 7.6, 3.6), 0.85);
             g.stroke(line(1.6, 7.6, 3.6, 7.6), 0.85);
             g.stroke(line(3.2, 3.2, 4.6, 4.6), 0.85);
             g.stroke(line(12.0, 3.2, 10.6, 4.6), 0.85);
             g.stroke(line(3.2, 12.0, 4.6, 10.6), 0.85);
         }},
        {"keyboard",
         [](Glyph& g) {
             g.stroke(rrect(1.4, 4.2, 17.2, 11.6, 2.4));
             for (double y : {7.4, 10.0})
                 for (double x : {4.6, 7.4, 10.2, 13.0, 15.6}) g.fill(rrect(x - 0.8, y - 0.7, 1.6, 1.4, 0.4));
             g.stroke(line(6.6, 12.8, 13.4, 12.8));
         }},
        {"lightbulb",
         [](Glyph& g) {
             // Starts at the lower left, 125 degrees, and goes clockwise over the top to the lower
             // right, 415 or 55 degrees. The two lines then form the neck, and closing the path
             // joins it back to the arc's start.
             QPainterPath bulb = arc(10, 7.8, 5.6, 125, 290);
             bulb.lineTo(12.5, 14.0);
             bulb.lineTo(7.5, 14.0);
             bulb.closeSubpath();
             g.stroke(bulb);
             g.stroke(line(7.8, 16.6, 12.2, 16.6));
         }},
        {"globe",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 8.2));
             g.stroke(ellipse(10, 10, 3.6, 8.2), 0.8);
             g.stroke(line(1.8, 10, 18.2, 10), 0.8);
             // At 4.2 above or below the centre the circle is about 7.04 wide to either side, so
             // lines from 3 to 17 end on its rim. Another y needs other ends.
             g.stroke(line(3.0, 5.8, 17.0, 5.8), 0.8);
             g.stroke(line(3.0, 14.2, 17.0, 14.2), 0.8);
         }},
        {"clock",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 8.2));
             g.stroke(poly({{10, 5.2}, {10, 10}, {13.4, 12.0}}));
         }},
        {"clock.arrow.circlepath",
         [](Glyph& g) {
             // The negative sweep runs counter-clockwise, from 160 to -140 degrees, so the arrow
             // head sits at the upper left and points down and to the left.
             arcArrow(g, 10.4, 10, 7.4, 160, -300, 3.2);
             g.stroke(poly({{10.4, 6.2}, {10.4, 10.2}, {13.0, 11.8}}), 0.9);
         }},
        {"hourglass",
         [](Glyph& g) {
             g.stroke(line(4.2, 2.4, 15.8, 2.4));
             g.stroke(line(4.2, 17.6, 15.8, 17.6));
             QPainterPath glass;
             glass.moveTo(5.6, 2.6);
             glass.cubicTo(5.6, 7.2, 9.4, 8.2, 9.4, 10);
             glass.cubicTo(9.4, 11.8, 5.6, 12.8, 5.6, 17.4);
             // A second moveTo keeps the two sides as separate lines; continuing with lineTo would
             // draw a stroke across the glass.
             glass.moveTo(14.4, 2.6);
             glass.cubicTo(14.4, 7.2, 10.6, 8.2, 10.6, 10);
             glass.cubicTo(10.6, 11.8, 14.4, 12.8, 14.4, 17.4);
             g.stroke(glass, 0.9);
             g.fill(poly({{7.4, 16.6}, {12.6, 16.6}, {10, 13.8}}, true));
         }},
        {"bell.badge",
         [](Glyph& g) {
             QPainterPath bell;
             bell.moveTo(3.4, 14.8);
             bell.cubicTo(4.8, 13.4, 4.8, 12.0, 4.8, 9.4);
             bell.cubicTo(4.8, 6.0, 7.2, 3.8, 10, 3.8);
             bell.cubicTo(12.8, 3.8, 15.2, 6.0, 15.2, 9.4);
             bell.cubicTo(15.2, 12.0, 15.2, 13.4, 16.6, 14.8);
             bell.closeSubpath();
             g.stroke(bell);
             g.stroke(line(8.4, 17.4, 11.6, 17.4));
             // Must come before layer(), since cutting works on the newest layer. The hole of
             // radius 4.4 around a badge of 2.8 leaves a ring of 1.6 between badge and bell.
             g.cut(circle(15.8, 4.2, 4.4));
             // The badge becomes a second layer, so its opacity can differ from the bell's.
             g.layer();
             g.fill(circle(15.8, 4.2, 2.8));
         }},
        {"gauge.with.dots.needle.67percent",
         [](Glyph& g) {
             for (int k = 0; k <= 8; ++k) {
                 // Nine dots from 150 to 390 degrees, which leaves the dial open at the bottom.
                 const QPointF p = polar(10, 11, 8.0, 150 + k * 30.0);
                 g.fill(circle(p.x(), p.y(), 0.55 + g.w * 0.3));
             }
             // The dial spans 240 degrees from 150, so 0.67 of it puts the needle at 310.8
             // degrees, to the upper right.
             const QPointF tip = polar(10, 11, 5.6, 150 + 240 * 0.67);
             g.stroke(line(10, 11, tip.x(), tip.y()));
             g.fill(circle(10, 11, 1.9));
         }},
        {"speedometer",
         [](Glyph& g) {
             g.stroke(arc(10, 11, 8.0, 150, 240));
             const QPointF tip = polar(10, 11, 5.4, 300);
             g.stroke(line(10, 11, tip.x(), tip.y()));
             g.fill(circle(10, 11, 1.8));
         }},
    });
}

// Arrows and chevrons
void addArrowGlyphs(BuilderTable& table) {
    table.insert({
        {"arrow.right",
         [](Glyph& g) {
             g.stroke(line(3.0, 10, 16.6, 10));
             g.stroke(poly({{11.4, 4.8}, {16.8, 10}, {11.4, 15.2}}));
         }},
        {"arrow.up",
         [](Glyph& g) {
             g.stroke(line(10, 17.0, 10, 3.4));
             g.stroke(poly({{4.8, 8.6}, {10, 3.2}, {15.2, 8.6}}));
         }},
        {"arrow.up.circle",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 8.2));
             g.stroke(line(10, 14.4, 10, 5.8));
             g.stroke(poly({{6.6, 9.2}, {10, 5.8}, {13.4, 9.2}}));
         }},
        {"arrow.clockwise", [](Glyph& g) { arcArrow(g, 10, 10.6, 6.8, 330, 300, 3.4); }},
        {"arrow.clockwise.circle.fill",
         [](Glyph& g) {
             g.fill(circle(10, 10, 8.8));
             // A scratch glyph of its own, because arcArrow() can only add area. The finished
             // arrow is then cut out of the disc in one piece; it is all in the front layer, as
             // arcArrow() never starts another.
             Glyph inner(g.w * 0.9);
             arcArrow(inner, 10, 10.6, 4.4, 320, 290, 3.0);
             g.cut(inner.layers.front());
         }},
        {"arrow.uturn.left.circle",
         [](Glyph& g) {
             g.stroke(circle(10, 10, 8.2));
             QPainterPath u;
             u.moveTo(13.4, 13.4);
             u.lineTo(13.4, 10.6);
             u.cubicTo(13.4, 8.8, 12.2, 7.8, 10.6, 7.8);
             u.lineTo(6.4, 7.8);
             g.stroke(u, 0.9);
             g.stroke(poly({{8.6, 5.6}, {6.4, 7.8}, {8.6, 10.0}}), 0.9);
         }},
        {"arrow.up.forward.square",
         [](Glyph& g) {
             g.stroke(rrect(2.4, 4.2, 13.4, 13.4, 2.8));
             // Opens the frame's top right corner for the arrow, and the band below clears the
             // rest of the shaft's path inside the frame. Both come before the arrow is drawn.
             g.cut(rrect(10.4, 0, 10, 9.6, 0));
             g.cut(Glyph::outline(line(8.4, 11.6, 17.2, 2.8), g.w * 3));
             g.stroke(line(8.4, 11.6, 17.0, 3.0));
             g.stroke(poly({{11.2, 2.8}, {17.2, 2.8}, {17.2, 8.8}}));
         }},
        {"arrow.up.left.and.arrow.down.right",
         [](Glyph& g) {
             g.stroke(line(3.0, 3.0, 8.4, 8.4));
             g.stroke(poly({{3.0, 8.2}, {3.0, 3.0}, {8.2, 3.0}}));
             g.stroke(line(11.6, 11.6, 17.0, 17.0));
             g.stroke(poly({{11.8, 17.0}, {17.0, 17.0}, {17.0, 11.8}}));
         }},
        {"arrow.triangle.2.circlepath",
         [](Glyph& g) {
             // Two identical arrows half a turn apart. The arcs cover 195 to 335 and 15 to 155
             // degrees, and the 40 degrees left between them make room for the heads.
             arcArrow(g, 10, 10, 6.8, 195, 140, 3.2);
             arcArrow(g, 10, 10, 6.8, 15, 140, 3.2);
         }},
        {"arrow.triangle.branch",
         [](Glyph& g) {
             // The shaft stops at y 6.4, exactly the base of the head: tip 2.0 plus length 4.4.
             // The second branch ends at the same height for the same reason.
             g.stroke(line(5.4, 18.0, 5.4, 6.4));
             softFill(g, head({5.4, 2.0}, 270, 4.4, 3.2), 0.8);
             QPainterPath branch;
             branch.moveTo(5.4, 14.4);
             branch.cubicTo(5.4, 10.8, 14.6, 11.6, 14.6, 7.6);
             branch.lineTo(14.6, 6.4);
             g.stroke(branch);
             softFill(g, head({14.6, 2.0}, 270, 4.4, 3.2), 0.8);
         }},
        {"chevron.up",
         [](Glyph& g) {
             g.stroke(poly({{3.6, 13.2}, {10, 6.8}, {16.4, 13.2}}), 1.1);
         }},
        {"chevron.down",
         [](Glyph& g) {
             g.stroke(poly({{3.6, 6.8}, {10, 13.2}, {16.4, 6.8}}), 1.1);
         }},
        {"chevron.right",
         [](Glyph& g) {
             g.stroke(poly({{6.8, 3.6}, {13.2, 10}, {6.8, 16.4}}), 1.1);
         }},
        {"chevron.left.forwardslash.chevron.right",
         [](Glyph& g) {
             g.stroke(poly({{6.0, 5.0}, {1.6, 10}, {6.0, 15.0}}));
             g.stroke(poly({{14.0, 5.0}, {18.4, 10}, {14.0, 15.0}}));
             g.stroke(line(11.6, 3.6, 8.4, 16.4));
         }},
        {"rectangle.compress.vertical",
         [](Glyph& g) {
             g.stroke(line(2.6, 2.4, 17.4, 2.4));
             g.stroke(line(2.6, 17.6, 17.4, 17.6));
             g.stroke(line(10, 4.8, 10, 8.6));
             // The tips at y 8.8 and 11.2 face each other across the middle; the expanding variant
             // below turns both arrows outwards.
             g.stroke(poly({{7.4, 6.2}, {10, 8.8}, {12.6, 6.2}}));
             g.stroke(line(10, 15.2, 10, 11.4));
             g.stroke(poly({{7.4, 13.8}, {10, 11.2}, {12.6, 13.8}}));
         }},
        {"rectangle.expand.vertical",
         [](Glyph& g) {
             g.stroke(line(2.6, 10, 17.4, 10));
             g.stroke(line(10, 7.6, 10, 2.6));
             g.stroke(poly({{7.4, 5.0}, {10, 2.4}, {12.6, 5.0}}));
             g.stroke(line(10, 12.4, 10, 17.4));
             g.stroke(poly({{7.4, 15.0}, {10, 17.6}, {12.6, 15.0}}));
         }},
    });
}

// Layouts and the desktop
void addDesktopGlyphs(BuilderTable& table) {
    table.insert({
        {"rectangle.topthird.inset.filled",
         [](Glyph& g) {
             g.stroke(rrect(1.8, 3.2, 16.4, 13.6, 3.0));
             g.fill(rrect(4.6, 6.0, 10.8, 3.2, 1.2));
         }},
        {"rectangle.3.group",
         [](Glyph& g) {
             g.stroke(rrect(2.0, 2.6, 6.8, 6.2, 1.6));
             g.stroke(rrect(11.2, 2.6, 6.8, 6.2, 1.6));
             g.stroke(rrect(2.0, 11.2, 16.0, 6.2, 1.6));
         }},
        {"square.grid.2x2",
         [](Glyph& g) {
             for (double x : {2.4, 11.0})
                 for (double y : {2.4, 11.0}) g.stroke(rrect(x, y, 6.6, 6.6, 1.8));
         }},
        {"menubar.rectangle",
         [](Glyph& g) {
             const QPainterPath frame = rrect(1.8, 3.2, 16.4, 13.6, 3.0);
             g.stroke(frame);
             // Intersecting with the frame gives the filled bar the frame's rounded upper corners,
             // which a plain rectangle would stick out of.
             g.fill(frame.intersected(rrect(0, 0, 20, 7.4, 0)));
         }},
        {"menubar.arrow.up.rectangle",
         [](Glyph& g) {
             const QPainterPath frame = rrect(1.8, 3.2, 16.4, 13.6, 3.0);
             g.stroke(frame);
             g.fill(frame.intersected(rrect(0, 0, 20, 7.0, 0)));
             g.stroke(line(10, 14.4, 10, 9.6), 0.9);
             g.stroke(poly({{7.8, 11.8}, {10, 9.4}, {12.2, 11.8}}), 0.9);
         }},
    });
}

// Settings and tools
void addToolGlyphs(BuilderTable& table) {
    table.insert({
        {"gearshape",
         [](Glyph& g) {
             g.stroke(gearOutline(10, 10, 1.0), 1, Qt::RoundCap, Qt::RoundJoin);
             g.stroke(circle(10, 10, 2.8));
         }},
        {"gearshape.2",
         [](Glyph& g) {
             g.stroke(gearOutline(8.0, 11.6, 0.72), 0.9);
             g.stroke(circle(8.0, 11.6, 2.0), 0.9);
             g.stroke(gearOutline(15.2, 4.6, 0.48), 0.85);
             g.stroke(circle(15.2, 4.6, 1.2), 0.8);
         }},
        {"hammer",
         [](Glyph& g) {
             g.stroke(line(3.6, 17.2, 11.0, 9.8), 1.5);
             // Turned about (12.9, 4.7), the rectangle's own centre (7.2 + 5.7 and 2.4 + 2.3), so
             // it tilts in place. Moving the head means moving this point with it.
             g.fill(rotated(rrect(7.2, 2.4, 11.4, 4.6, 1.2), 45, {12.9, 4.7}));
         }},
        {"paintbrush",
         [](Glyph& g) {
             g.stroke(line(17.2, 2.8, 10.2, 9.8), 1.4);
             // Rotated about its own centre so that the long axis follows the handle, which rises
             // to the right.
             g.fill(rotated(ellipse(6.6, 13.4, 4.2, 2.6), -45, {6.6, 13.4}));
         }},
        {"testtube.2",
         [](Glyph& g) {
             for (double x : {3.6, 12.0}) {
                 QPainterPath tube;
                 // The outline stays open at the top, where a separate rim line sticks out by 1 on
                 // both sides. The filled part starts at y 10, so the tubes look partly full.
                 tube.moveTo(x, 3.0);
                 tube.lineTo(x, 14.8);
                 tube.cubicTo(x, 17.6, x + 4.4, 17.6, x + 4.4, 14.8);
                 tube.lineTo(x + 4.4, 3.0);
                 g.stroke(tube, 0.9);
                 g.stroke(line(x - 1.0, 2.8, x + 5.4, 2.8), 0.9);
                 g.fill(rrect(x + 0.6, 10.0, 3.2, 6.4, 1.6));
             }
         }},
        {"ladybug",
         [](Glyph& g) {
             g.stroke(circle(10, 11.4, 6.2));
             // Filling an open arc closes it with a straight line, so this gives the upper half of
             // a disc.
             g.fill(arc(10, 6.2, 2.8, 180, 180));
             g.stroke(line(10, 5.8, 10, 17.4), 0.8);
             for (auto [x, y] : {std::pair{7.4, 10.0}, std::pair{12.6, 10.0}, std::pair{7.6, 13.8}, std::pair{12.4, 13.8}})
                 g.fill(circle(x, y, 1.0));
             // Legs in mirrored pairs about x 10: 1.6 and 3.6 on the left match 18.4 and 16.4 on
             // the right.
             for (double y : {8.6, 11.8, 15.0}) {
                 g.stroke(line(1.6, y - 0.6, 3.6, y), 0.7);
                 g.stroke(line(18.4, y - 0.6, 16.4, y), 0.7);
             }
         }},
        {"film",
         [](Glyph& g) {
             g.stroke(rrect(3.0, 1.8, 14.0, 16.4, 2.0));
             g.stroke(line(6.6, 2.0, 6.6, 18.0), 0.8);
             g.stroke(line(13.4, 2.0, 13.4, 18.0), 0.8);
             g.stroke(line(6.6, 10, 13.4, 10), 0.8);
             for (double y : {6.0, 10.0, 14.0}) {
                 g.stroke(line(3.2, y, 6.4, y), 0.8);
                 g.stroke(line(13.6, y, 16.8, y), 0.8);
             }
         }},
        {"photo",
         [](Glyph& g) {
             const QPainterPath frame = rrect(1.8, 3.2, 16.4, 13.6, 2.6);
             g.stroke(frame);
             g.fill(circle(6.6, 7.6, 1.6));
             // The polygon has square corners at the bottom; intersecting trims them to the
             // frame's rounded ones.
             g.fill(
                 poly({{1.8, 16.8}, {1.8, 15.2}, {7.2, 10.2}, {10.6, 13.4}, {13.2, 11.0}, {18.2, 15.6}, {18.2, 16.8}}, true)
                     .intersected(frame));
         }},
        {"music.note",
         [](Glyph& g) {
             g.stroke(line(13.0, 14.4, 13.0, 2.8));
             QPainterPath flag;
             flag.moveTo(13.0, 2.8);
             flag.cubicTo(13.6, 4.6, 17.0, 4.8, 17.0, 8.2);
             g.stroke(flag);
             g.fill(rotated(ellipse(10.2, 14.8, 3.3, 2.5), -22, {10.2, 14.8}));
         }},
        {"chart.bar",
         [](Glyph& g) {
             // The three bars share a base at y 17.4 (11 + 6.4, 6.4 + 11, 2.6 + 14.8), so a new
             // height needs a matching y.
             g.stroke(rrect(2.6, 11.0, 3.8, 6.4, 1.0));
             g.stroke(rrect(8.1, 6.4, 3.8, 11.0, 1.0));
             g.stroke(rrect(13.6, 2.6, 3.8, 14.8, 1.0));
         }},
    });
}

// Search, network, storage, locks and power
void addSearchAndSystemGlyphs(BuilderTable& table) {
    table.insert({
        {"magnifyingglass",
         [](Glyph& g) {
             g.stroke(circle(8.4, 8.4, 6.0));
             // The ring's centre line crosses the diagonal near 12.64, so a handle starting at
             // 12.8 overlaps the ring's stroke and joins it without a gap.
             g.stroke(line(12.8, 12.8, 17.4, 17.4), 1.3);
         }},
        {"sparkle.magnifyingglass",
         [](Glyph& g) {
             g.stroke(circle(8.4, 8.4, 6.2));
             g.stroke(line(12.9, 12.9, 17.4, 17.4), 1.3);
             g.fill(sparkleShape(8.4, 8.4, 3.6));
         }},
        {"network",
         [](Glyph& g) {
             const std::pair<double, double> ends[] = {{3.6, 3.6}, {16.4, 3.6}, {3.6, 16.4}, {16.4, 16.4}};
             for (auto [x, y] : ends) {
                 // Starts 40 percent of the way out, about 3.62 from the centre. The middle ring
                 // reaches 3.4 at the regular width, and the line's round cap closes the rest, so
                 // the links touch the ring without running into it.
                 g.stroke(line(10 + (x - 10) * 0.4, 10 + (y - 10) * 0.4, x, y), 0.8);
                 g.fill(circle(x, y, 1.9));
             }
             g.stroke(circle(10, 10, 2.6));
         }},
        {"shippingbox",
         [](Glyph& g) {
             g.stroke(poly({{10, 2.0}, {17.4, 5.8}, {17.4, 14.2}, {10, 18.0}, {2.6, 14.2}, {2.6, 5.8}}, true));
             g.stroke(poly({{2.8, 6.0}, {10, 9.6}, {17.2, 6.0}}), 0.9);
             g.stroke(line(10, 9.6, 10, 17.8), 0.9);
             g.stroke(line(6.3, 3.9, 13.7, 7.7), 0.9);
         }},
        {"cylinder",
         [](Glyph& g) {
             g.stroke(ellipse(10, 5.2, 7.0, 2.8));
             QPainterPath sides;
             sides.moveTo(3.0, 5.2);
             sides.lineTo(3.0, 14.8);
             // Here the angles are Qt's own, counter-clockwise: from the left through the bottom
             // to the right. The rectangle's middle is at y 14.8, where the side line ended, so
             // arcTo adds no extra joining line.
             sides.arcTo(QRectF(3.0, 12.0, 14.0, 5.6), 180, 180);
             sides.lineTo(17.0, 5.2);
             g.stroke(sides);
         }},
        {"lock.fill",
         [](Glyph& g) {
             g.fill(rrect(3.8, 9.0, 12.4, 9.2, 2.2));
             QPainterPath shackle;
             shackle.moveTo(6.4, 9.4);
             shackle.lineTo(6.4, 6.4);
             // A negative sweep in Qt's angles goes clockwise, over the top. The arc starts at
             // (6.4, 6.4), where the left leg ended, and comes down at x 13.6.
             shackle.arcTo(QRectF(6.4, 2.8, 7.2, 7.2), 180, -180);
             shackle.lineTo(13.6, 9.4);
             g.stroke(shackle, 1.1);
         }},
        {"lock.open",
         [](Glyph& g) {
             g.stroke(rrect(1.8, 9.2, 11.6, 8.8, 2.0));
             QPainterPath shackle;
             shackle.moveTo(10.8, 9.2);
             shackle.lineTo(10.8, 5.8);
             shackle.arcTo(QRectF(10.8, 2.4, 6.8, 6.8), 180, -180);
             // The right leg stops at 7.4, above the body's top at 9.2, and at x 17.6 it hangs
             // beside the body, which ends at 13.4. That is what makes the lock look open.
             shackle.lineTo(17.6, 7.4);
             g.stroke(shackle);
         }},
        {"power",
         [](Glyph& g) {
             // From 305 degrees over 290 the arc ends at 235, which leaves a gap of 70 degrees
             // centred on the top for the vertical line.
             g.stroke(arc(10, 10.6, 6.8, 305, 290));
             g.stroke(line(10, 2.2, 10, 9.4));
         }},
        {"poweron", [](Glyph& g) { g.stroke(line(10, 3.0, 10, 17.0), 1.1); }},
        {"play.circle.fill",
         [](Glyph& g) {
             g.fill(circle(10, 10, 8.8));
             QPainterPath triangle = poly({{8.0, 6.2}, {14.0, 10}, {8.0, 13.8}}, true);
             // The same rounding as softFill(), but built as a path of its own since it is to be
             // removed from the disc, not added.
             g.cut(triangle.united(Glyph::outline(triangle, 1.0)));
         }},
        {"plus.circle.fill",
         [](Glyph& g) {
             g.fill(circle(10, 10, 8.8));
             g.cutStroke(line(10, 5.8, 10, 14.2), g.w * 1.1);
             g.cutStroke(line(5.8, 10, 14.2, 10), g.w * 1.1);
         }},
        {"point.3.connected.trianglepath.dotted", [](Glyph& g) { point3(g, false); }},
        {"point.3.filled.connected.trianglepath.dotted", [](Glyph& g) { point3(g, true); }},
    });
}

// Sound
void addSoundGlyphs(BuilderTable& table) {
    table.insert({
        {"speaker.fill",
         [](Glyph& g) {
             // Enlarged to fill the box, as there are no waves beside it: the body then spans
             // about x 4.5 to 13.9 before the rounding.
             softFill(g, scaled(speakerBody(), 1.3, {9.2, 10}, {6.0, 10}), 1.0);
         }},
        {"speaker.slash.fill",
         [](Glyph& g) {
             const QPainterPath slash = line(3.0, 2.6, 17.0, 17.4);
             softFill(g, scaled(speakerBody(), 1.3, {9.2, 10}, {6.0, 10}), 1.0);
             // A band of three widths around a slash of one leaves a full stroke width free on
             // either side.
             g.cut(Glyph::outline(slash, g.w * 3));
             g.stroke(slash);
         }},
        {"speaker.wave.2.fill",
         [](Glyph& g) {
             softFill(g, speakerBody(-0.8), 1.0);
             // Starting at -50 and sweeping 100 degrees centres the wave on the east, level with
             // the speaker's middle at y 10.
             g.stroke(arc(9.2, 10, 3.6, -50, 100));
             g.stroke(arc(9.2, 10, 6.6, -52, 104));
         }},
        {"speaker.wave.3.fill",
         [](Glyph& g) {
             // Shrunk and moved left to make room for three waves: the body's right edge lands
             // near x 8, and the outermost wave reaches 7.8 + 8.6 = 16.4.
             softFill(g, scaled(speakerBody(), 0.9, {4.6, 10}, {5.8, 10}), 1.0);
             g.stroke(arc(7.8, 10, 3.0, -50, 100), 0.9);
             g.stroke(arc(7.8, 10, 5.8, -52, 104), 0.9);
             g.stroke(arc(7.8, 10, 8.6, -54, 108), 0.9);
         }},
    });
}

// Sparkles
void addSparkleGlyphs(BuilderTable& table) {
    table.insert({
        {"sparkle", [](Glyph& g) { g.fill(sparkleShape(10, 10, 8.6)); }},
        {"sparkles",
         [](Glyph& g) {
             // The three stars share one layer, so they fade together.
             g.fill(sparkleShape(8.2, 11.4, 7.2));
             g.fill(sparkleShape(15.4, 4.4, 3.4));
             g.fill(sparkleShape(16.0, 15.8, 2.4));
         }},
    });
}

const BuilderTable& builders() {
    // Filled on first use and constant afterwards. A new group of glyphs has to be called here to
    // be found; names() and has() then pick it up by themselves.
    static const BuilderTable table = [] {
        BuilderTable all;
        addStatusGlyphs(all);
        addConversationGlyphs(all);
        addTerminalAndFileGlyphs(all);
        addPeopleGlyphs(all);
        addArrowGlyphs(all);
        addDesktopGlyphs(all);
        addToolGlyphs(all);
        addSearchAndSystemGlyphs(all);
        addSoundGlyphs(all);
        addSparkleGlyphs(all);
        return all;
    }();
    return table;
}

// Unknown names: a dashed square around a dot, unlike any named glyph.
void buildFallback(Glyph& g) {
    g.dashed(rrect(2.6, 2.6, 14.8, 14.8, 3.4), 2.0, 1.8);
    g.fill(circle(10, 10, 1.8));
}

double strokeWidth(Weight weight) {
    switch (weight) {
    case Weight::regular: return 1.6;
    case Weight::medium: return 1.8;
    case Weight::semibold: return 2.0;
    case Weight::bold: return 2.3;
    }
    // Reached only by a value without a case above, which then gets the regular width.
    return 1.6;
}

// Glyphs are built once per name and weight, on the thread that paints (the main thread).
const std::vector<QPainterPath>& cached(std::string_view name, Weight weight, Builder builder) {
    // References into this map are handed out, which is sound because std::map leaves existing
    // entries in place when others are inserted, and nothing here is ever erased. The key holds
    // its own copy of the name, so the caller's view may end after the call.
    static std::map<std::pair<std::string, Weight>, std::vector<QPainterPath>> cache;
    auto key = std::make_pair(std::string(name), weight);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    Glyph glyph(strokeWidth(weight));
    builder(glyph);
    // Simplified paths have no crossing edges and fill odd-even, so cut-outs stay holes.
    for (QPainterPath& layer : glyph.layers) layer = layer.simplified();
    return cache.emplace(std::move(key), std::move(glyph.layers)).first->second;
}

}  // namespace

const std::vector<std::string_view>& names() {
    static const std::vector<std::string_view> list = [] {
        std::vector<std::string_view> out;
        // Taken from a sorted map, so the names come out in alphabetical order, and being views of
        // the table's keys they stay valid.
        for (const auto& [name, builder] : builders()) out.push_back(name);
        return out;
    }();
    return list;
}

// Tells whether a name has its own picture; painting does not need this check, as an unknown name
// is still drawn.
bool has(std::string_view name) { return builders().contains(name); }

// Goes through the same cache as the named glyphs, so it too is built once per weight.
const std::vector<QPainterPath>& fallback(Weight weight) { return cached("", weight, buildFallback); }

const std::vector<QPainterPath>& layers(std::string_view name, Weight weight) {
    const auto& table = builders();
    const auto found = table.find(name);
    // An unknown or an empty name gets the fallback's paths, so callers have something to draw
    // without handling an error.
    if (found == table.end() || name.empty()) return fallback(weight);
    return cached(name, weight, found->second);
}

void paint(QPainter& painter, const QRectF& square, std::string_view name, const QColor& colour, Weight weight,
           const LayerOpacity& layerOpacity) {
    const auto& glyph = layers(name, weight);
    // Paired with restore() below: the pen, brush, render hint and transform set here must not
    // leak into the caller's further painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(square.topLeft());
    // Maps the 20-unit box onto the square. A side of 30 gives a factor of 1.5, so a regular
    // stroke of 1.6 comes out 2.4 thick; a rectangle that is not square stretches the icon.
    painter.scale(square.width() / box, square.height() / box);
    const int count = static_cast<int>(glyph.size());
    for (int i = 0; i < count; ++i) {
        QColor c = colour;
        // Multiplies the colour's own alpha, so a translucent colour stays so: 0.8 with a layer
        // opacity of 0.5 gives 0.4. Results outside 0 to 1 are clamped, and without a function the
        // colour is used as it is.
        if (layerOpacity) c.setAlphaF(static_cast<float>(colour.alphaF() * std::clamp(layerOpacity(i, count), 0.0, 1.0)));
        painter.setBrush(c);
        painter.drawPath(glyph[static_cast<std::size_t>(i)]);
    }
    painter.restore();
}

QPixmap pixmap(std::string_view name, double size, const QColor& colour, double devicePixelRatio, Weight weight) {
    // Rounded up so a fractional size loses no edge: 15 at a ratio of 1.25 is 18.75 and gets 19
    // pixels. The minimum of 1 avoids a null pixmap, which a painter cannot draw on.
    const int side = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    QPixmap image(side, side);
    // Set before the painter opens, which then works in logical units; that is why the square
    // below is `size` wide and not `side`.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, and the glyph covers only part of it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, size, size), name, colour, weight);
    return image;
}

}  // namespace Icons

}  // namespace veviva::kit
