// The work map's node painting: the root, the projects with their knobs, the tasks with their
// status dots, the pieces of a frame and the leaves on their way out.
#include "ZizediZezi/WorkMap/WorkMapView.h"

#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/WorkMap/MapStyles.h"
#include "ZizediZezi/WorkMap/WorkMapDrawing.h"
#include "ZizediZezi/WorkMap/WorkMapLayers.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

namespace veviva {

using namespace workmapdraw;

namespace {

const QColor statusRed(255, 69, 58);

// A status without a colour falls out of the switch to an invalid QColor. There is no default
// label, so a compiler that checks enum switches can point out a newly added status here.
QColor dotColour(MapNodes::StatusDot dot) {
    switch (dot) {
    case MapNodes::StatusDot::running: return Palette::green;
    case MapNodes::StatusDot::waiting: return Palette::orange;
    case MapNodes::StatusDot::failed: return statusRed;
    case MapNodes::StatusDot::none: break;
    }
    return {};
}

// A soft shadow under a rounded rectangle: widening rings of falling alpha.
void softShadow(QPainter& p, const QRectF& rect, double corner, const QColor& colour, double opacity, double radius,
                QPointF offset) {
    if (opacity <= 0) return;
    p.setPen(Qt::NoPen);
    const int steps = 4;
    // Each ring has the same alpha; the fall-off comes from their overlap, since near the
    // rectangle all four lie on top of each other and at the rim just the widest one does. With
    // radius 16 the rings reach 8, 6, 4 and 2 beyond the rectangle, and the corner grows by the
    // same amount so the outline keeps its shape.
    for (int i = steps; i >= 1; --i) {
        const double grow = radius * i / steps;
        p.setBrush(faded(colour, opacity / steps));
        p.drawRoundedRect(rect.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), corner + grow / 2,
                          corner + grow / 2);
    }
}

}  // namespace

// The map is tried in three ways, cheapest first: copied from its picture at rest, then drawn from
// the grow-in's sprites, then painted piece by piece. The first two return false when they cannot
// serve this frame, and the next one takes over.
void WorkMapView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Content what = content();
    if (what == Content::map) {
        const QTransform t = transform();
        const Picture picture = layers_->pictureOf(p.deviceTransform(), t);
        lastBase_ = picture.base;
        // Set ahead of both ways of painting, so a backdrop drawn in this frame already has the
        // grid spacing that belongs to this picture's zoom.
        backdrop_.setSpacing(gridSpacingFor(picture));
        // The drawn map at rest is one opaque layer over the whole window, backdrop and all.
        if (layers_->paintCached(p, picture)) {
            backdrop_.dropBackdrop();
        } else {
            backdrop_.paintBackdrop(p, picture);
            // The exposed area is widened by 4 window pixels before it is turned into map
            // coordinates, so the margin stays the same on screen at every zoom and pieces that
            // just touch the edge are still painted.
            const QRectF visible = t.inverted().mapRect(QRectF(event->rect()).adjusted(-4, -4, 4, 4));
            if (!layers_->paintGrowing(p, picture, visible)) {
                p.save();
                // Combined with the painter's present transform rather than replacing it. The
                // restore below brings back window coordinates, which the fade at the end needs.
                p.setTransform(t, true);
                paintMap(p, visible);
                p.restore();
            }
        }
    } else if (what == Content::loading) {
        p.fillRect(event->rect(), VevivaStyle::background());
        const QPointF centre = QRectF(rect()).center();
        // One full turn a second: 2.25 seconds after the start gives 810 degrees, which fmod
        // brings down to 90.
        const double angle = std::fmod((MapTicker::clockNow() - loadingStart_) * 360, 360);
        p.save();
        // Moved first and rotated second, so the arc spins about its own centre; the other way
        // round it would circle the window's corner.
        p.translate(centre.x() - 70, centre.y());
        p.rotate(angle);
        p.setPen(QPen(Palette::ink2, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, so this is three quarters of a circle,
        // and the gap is what makes the turning visible.
        p.drawArc(QRectF(-7, -7, 14, 14), 0, 270 * 16);
        p.restore();
        p.setFont(kit::Typography::font(13));
        p.setPen(Palette::ink2);
        p.drawText(QRectF(centre.x() - 56, centre.y() - 12, 200, 24), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("正在读取今天的记录…"));
    } else {
        p.fillRect(event->rect(), VevivaStyle::background());
        paintEmpty(p);
    }
    // Painted last and in window coordinates, over whichever of the three contents was drawn.
    backdrop_.paintFade(p, width());
}

void WorkMapView::paintEmpty(QPainter& p) {
    // A negative elapsed time means the entrance has not begun, so the progress is held at 0
    // instead of being computed from it.
    const double reveal = growElapsed() < 0 ? 0 : Reveal::progress(growElapsed(), 0.05);
    const QPointF centre = QRectF(rect()).center();
    p.save();
    p.setOpacity(Reveal::opacity(reveal));
    scaleAbout(p, centre, Reveal::scale(reveal));
    const QString title = QStringLiteral("今天还没有任务");
    const QString line = QStringLiteral("Codex 或 Claude Code 今天有会话后，会在这里长成一张图。");
    // The icon, title and line with their gaps are 92 high, so the block starts 46 above the
    // centre. The offsets used below follow from the same sum: the title at 36 + 10 = 46, the line
    // at 46 + 20 + 10 = 76. Change them together.
    const double top = centre.y() - (36 + 10 + 20 + 10 + 16) / 2.0;
    kit::Icons::paint(p, QRectF(centre.x() - 18, top, 36, 36), "point.3.filled.connected.trianglepath.dotted",
                      faded(VevivaStyle::accent(), 0.85));
    p.setFont(kit::Typography::font(15, Weight::semibold));
    p.setPen(Palette::ink);
    p.drawText(QRectF(0, top + 46, width(), 20), Qt::AlignCenter, title);
    p.setFont(kit::Typography::font(12));
    p.setPen(Palette::ink2);
    p.drawText(QRectF(0, top + 76, width(), 16), Qt::AlignCenter, line);
    p.restore();
}

// Lists what a frame can draw, in painting order: every branch comes before the first node.
// paintMap searches for that first node to split the list, so a branch added after the nodes would
// be drawn on top of them. Nothing is culled here; the bounds are there for callers to test.
std::vector<WorkMapView::Piece> WorkMapView::pieces() const {
    std::vector<Piece> out;
    if (!shown_) return out;
    out.reserve(items_.size() * 2);
    // Branches first, under every node.
    const QPointF root = position("root");
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const double side = shown_->branches[i].side;
        const QPointF project = position("p:" + groups_[i].key);
        // The sign of side picks the edge: a branch leaves the root on the side its project lies
        // on and meets the project at the edge facing the root.
        const QPointF from = root + QPointF(side * MapLayout::rootW / 2, 0);
        const QPointF to = project - QPointF(side * MapLayout::projectW / 2, 0);
        // On the left of the root the rectangle between the two ends has a negative width, so it
        // is normalized before the margin is added; otherwise the margin would shrink it and
        // intersection tests would go wrong.
        out.push_back(
            {Piece::Kind::branch, int(i), -1, -1, QRectF(from, to).normalized().adjusted(-5, -5, 5, 5), {}, from, to});
        // A folded project keeps its own branch from the root but adds no lines to its tasks.
        if (folded_.contains(groups_[i].key)) continue;
        const QPointF far = project + QPointF(side * MapLayout::projectW / 2, 0);
        for (std::size_t k = 0; k < groups_[i].sessions.size(); ++k) {
            const QPointF near = position("l:" + groups_[i].sessions[k].id());
            // Signed, so the underline runs away from the project on either side: a task at x =
            // -300 with width 120 and side -1 is underlined from -300 to -420. It gets a rectangle
            // of its own because it lies beyond the end of the curve.
            const double underline = leaves_[i][k].width * side;
            out.push_back({Piece::Kind::leafBranch, int(i), int(k), -1,
                           QRectF(far, near).normalized().adjusted(-2, -2, 2, 2),
                           QRectF(near, near + QPointF(underline, 0)).normalized().adjusted(-2, -2, 2, 2), far, near});
        }
    }
    // Then the nodes: their frames with room for a shadow, a hover's growth and a pulse.
    for (std::size_t n = 0; n < items_.size(); ++n) {
        const Item& item = items_[n];
        const QRectF frame = frameOf(item);
        QRectF bounds;
        switch (item.kind) {
        case Kind::root:
        case Kind::project: bounds = frame.adjusted(-20, -20, 20, 24); break;
        case Kind::knob: bounds = frame.adjusted(-8, -8, 8, 8); break;
        case Kind::leaf: {
            // A hovered task is stretched by up to 3% about its inner edge, so its outer edge
            // moves by 0.03 of the width. The room is added at both ends, which spares a look at
            // the side: a width of 200 gives 6 + 2 = 8.
            const double grow = 0.03 * frame.width() + 2;
            bounds = frame.adjusted(-grow, -2, grow, 2);
            break;
        }
        }
        // A node carries its index in items_, by which paintPiece finds the item again, so the
        // list is valid just as long as items_ stays unchanged. It has no curve, hence the same
        // centre for both ends.
        out.push_back({Piece::Kind::node, item.group, item.task, int(n), bounds, {}, frame.center(), frame.center()});
    }
    return out;
}

// Draws one piece, from its sprite while a sprite frame is under way and directly when there is
// none or the sprite cannot be used. Before any direct drawing the sprites must leave the painter,
// because the code here works in the map's coordinates.
void WorkMapView::paintPiece(QPainter& p, const Piece& piece) {
    const int i = piece.group;
    switch (piece.kind) {
    case Piece::Kind::branch: {
        const double opacity = Reveal::opacity(revealOf(Element::branch, i));
        if (opacity <= 0) return;
        // Sprites are numbered with the items first and the projects' branches after them: with 40
        // items, the branch of group 2 is sprite 42.
        if (layers_->sprites().drawing() && layers_->paintSprite(p, int(items_.size()) + i, opacity, 1)) return;
        layers_->sprites().leave(p);
        p.setPen(Qt::NoPen);
        p.setBrush(faded(groupColour(i), 0.85 * opacity));
        drawPathInBands(p, taperBranch(piece.from, piece.to, 8, 3));
        return;
    }
    case Piece::Kind::leafBranch: {
        const double grown = Reveal::opacity(revealOf(Element::leafBranch, i, piece.task));
        if (grown <= 0) return;
        // A task that has just been added fades in with mix_. The line sprite is given no opacity,
        // so it can stand in just when the fade is complete.
        const double fade = entering_.contains("l:" + groups_[i].sessions[piece.task].id()) ? mix_.value() : 1;
        if (layers_->sprites().drawing() && fade == 1 && layers_->paintLineSprite(p, i, piece.task, grown)) return;
        layers_->sprites().leave(p);
        QPen pen(faded(groupColour(i), 0.7 * fade), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        const QPainterPath path = leafBranch(piece.from, piece.to, leaves_[i][piece.task].width * shown_->branches[i].side);
        if (grown < 1) {
            // The line draws itself: a dash as long as the grown part.
            const double length = path.length() / 1.5;
            // Qt measures dashes in pen widths, hence the division by 1.5 above. A path 150 long
            // is 100 units; grown to 0.4 it gets a dash of 40.01 and a gap of 101. The gap is
            // longer than the whole path, so no second dash appears at the far end, and the 0.01
            // keeps the dash from having no length.
            pen.setDashPattern({length * grown + 0.01, length + 1});
        }
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        drawPathInBands(p, path);
        return;
    }
    case Piece::Kind::node: {
        const Item& item = items_[piece.item];
        const QRectF frame = frameOf(item);
        // Drawn directly: in the map's coordinates.
        const auto direct = [&]() -> QPainter& {
            layers_->sprites().leave(p);
            return p;
        };
        switch (item.kind) {
        case Kind::root:
            if (!layers_->sprites().drawing() || !layers_->paintNodeSprite(p, piece.item, Element::root))
                paintRoot(direct(), frame);
            break;
        case Kind::project:
            if (!layers_->sprites().drawing() || !layers_->paintNodeSprite(p, piece.item, Element::project))
                paintProject(direct(), item, frame);
            break;
        // Knobs have no sprite path and are drawn directly in every kind of frame.
        case Kind::knob: paintKnob(direct(), item, frame); break;
        case Kind::leaf:
            if (!layers_->sprites().drawing() || !layers_->paintLeafSprite(p, piece.item))
                paintLeaf(direct(), item, frame, shown_->branches[item.group].side);
            break;
        }
        return;
    }
    }
}

// Paints what meets `visible`, which is in map coordinates, in three layers: branches, then tasks
// on their way out, then nodes. Leaving tasks thus pass over the lines but under the projects they
// slide towards.
void WorkMapView::paintMap(QPainter& p, const QRectF& visible) {
    if (!shown_) return;
    const auto all = pieces();
    const auto meets = [&](const Piece& piece) {
        // A task's line is tested by its curve and by its underline separately, since either may
        // be the one part in view.
        if (piece.kind != Piece::Kind::node) return piece.bounds.intersects(visible) || piece.under.intersects(visible);
        // A task entering slides in from its project.
        return piece.bounds.adjusted(-28, -20, 28, 24).intersects(visible);
    };
    // With no nodes in the list this is the end, so the first loop draws everything and the second
    // nothing.
    auto node = std::find_if(all.begin(), all.end(), [](const Piece& piece) { return piece.kind == Piece::Kind::node; });
    for (auto it = all.begin(); it != node; ++it)
        if (meets(*it)) paintPiece(p, *it);
    paintLeaving(p, visible);
    for (auto it = node; it != all.end(); ++it)
        if (meets(*it)) paintPiece(p, *it);
}

void WorkMapView::paintRoot(QPainter& p, const QRectF& frame) {
    const double reveal = revealOf(Element::root, 0, 0);
    if (Reveal::opacity(reveal) <= 0) return;
    p.save();
    p.setOpacity(Reveal::opacity(reveal));
    scaleAbout(p, frame.center(), Reveal::scale(reveal));
    softShadow(p, frame, 18, Qt::black, 0.45, 16, {0, 6});
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, QColor::fromRgbF(0.97f, 0.97f, 0.97f));
    fill.setColorAt(1, QColor::fromRgbF(0.84f, 0.84f, 0.84f));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(frame, 18, 18);
    long long total = 0;
    // Counts the tasks of folded projects too, so folding does not change the number shown.
    for (const auto& group : groups_) total += static_cast<long long>(group.sessions.size());
    const QColor ink = QColor::fromRgbF(0, 0, 0, 0.86f);
    p.setPen(ink);
    p.setFont(kit::Typography::font(18, Weight::bold));
    p.drawText(QRectF(frame.x(), frame.y() + 8, frame.width(), 24), Qt::AlignCenter, QStringLiteral("今天"));
    p.setPen(faded(ink, 0.55));
    p.setFont(kit::Typography::font(11, Weight::medium));
    p.drawText(QRectF(frame.x(), frame.y() + 33, frame.width(), 16), Qt::AlignCenter,
               QString::number(total) + QStringLiteral(" 个任务"));
    p.restore();
}

void WorkMapView::paintProject(QPainter& p, const Item& item, const QRectF& frame) {
    const int i = item.group;
    const double reveal = revealOf(Element::project, i, 0);
    if (Reveal::opacity(reveal) <= 0) return;
    const QColor colour = groupColour(i);
    const double hover = animated("h:" + item.hoverKey, 0);
    const double press = animated("press:" + item.hoverKey, 0);
    p.save();
    p.setOpacity(Reveal::opacity(reveal));
    // The three factors are independent and multiply: full hover gives 1.025, a full press gives
    // exactly pressedScale, and both can ease at once without a jump.
    scaleAbout(p, frame.center(), Reveal::scale(reveal) * (1 + 0.025 * hover) * (1 - (1 - NodePress::pressedScale) * press));
    // Hover strengthens and widens the glow together, from opacity 0.18 and radius 6 at rest to
    // 0.5 and 16. The project's bounds in pieces() must leave room for the larger one.
    softShadow(p, frame, 14, colour, 0.18 + 0.32 * hover, 6 + 10 * hover, {0, 3});
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, faded(colour, 0.86));
    fill.setColorAt(1, faded(colour, 0.66));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(frame, 14, 14);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.16f), 1));
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width so the whole outline falls inside the filled shape; the corner
    // shrinks by the same half, from 14 to 13.5.
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
    if (press > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(0.05 * press)));
        p.drawRoundedRect(frame, 14, 14);
    }
    const QRectF text = frame.adjusted(14, 10, -14, -10);
    const ProjectText& texts = projectTexts_[i];
    const QFontMetricsF names(projectFont()), small(lineFont());
    p.setPen(Qt::white);
    p.setFont(projectFont());
    // Text drawn at a point is placed by its baseline, so the ascent is added to get from the top
    // of the text area to it. The smaller lines below do the same with their own font.
    p.drawText(QPointF(text.x(), text.y() + names.ascent()), texts.name);
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.82f));
    p.setFont(lineFont());
    double y = text.y() + names.height() + 3 + small.ascent();
    for (const auto& line : texts.lines) {
        p.drawText(QPointF(text.x(), y), line);
        y += small.lineSpacing();
    }
    p.restore();
}

void WorkMapView::paintKnob(QPainter& p, const Item& item, const QRectF& frame) {
    const int i = item.group;
    const auto& group = groups_[i];
    const double visibility = knobVisibility(group.key);
    const double reveal = revealOf(Element::knob, i, 0);
    const double opacity = visibility * Reveal::opacity(reveal);
    // The cut-off lies slightly above zero, so the tail of an easing that has all but faded out
    // costs no painting.
    if (opacity <= 0.001) return;
    const bool isFolded = folded_.contains(group.key);
    const QColor colour = groupColour(i);
    const double press = animated("press:" + item.hoverKey, 0);
    p.save();
    p.setOpacity(opacity);
    // A knob grows from 0.6 of its size as it becomes visible: at visibility 0.5 the factor is
    // 0.8.
    scaleAbout(p, frame.center(),
               (0.6 + 0.4 * visibility) * Reveal::scale(reveal) * (1 - (1 - NodePress::pressedScale) * press));
    p.setPen(Qt::NoPen);
    // An open knob is filled with the background colour so that the lines running beneath it do
    // not show through.
    p.setBrush(isFolded ? colour : VevivaStyle::background());
    p.drawEllipse(frame);
    p.setPen(QPen(colour, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(frame.adjusted(0.75, 0.75, -0.75, -0.75));
    if (isFolded) {
        p.setPen(Qt::white);
        p.setFont(kit::Typography::font(10, Weight::bold, true));
        p.drawText(frame, Qt::AlignCenter, QString::number(group.sessions.size()));
    } else {
        kit::Icons::paint(p, QRectF(frame.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), "minus", colour, Weight::bold);
    }
    p.restore();
}

void WorkMapView::paintLeaf(QPainter& p, const Item& item, const QRectF& frame, double side) {
    const int i = item.group, k = item.task;
    const double reveal = revealOf(Element::leaf, i, k);
    const double fade = entering_.contains("l:" + item.hoverKey) ? mix_.value() : 1;
    const double opacity = Reveal::opacity(reveal) * fade;
    if (opacity <= 0) return;
    const double press = animated("press:" + item.hoverKey, 0);
    // Entering leaves slide in from the project.
    paintLeafNode(p, leaves_[i][k], frame, side, groupColour(i), opacity,
                  Reveal::scale(reveal) * (1 - (1 - NodePress::pressedScale) * press), animated("h:" + item.hoverKey, 0),
                  -28 * side * (1 - fade));
}

namespace {
// Where a task's row starts: its icon, title, dot and time hug its side of the frame.
template <typename L>
double leafStart(const L& leaf, const QRectF& frame, double side) {
    // The same widths and gaps that paintLeafNode steps through, with dotCentre and timeRect
    // repeating parts of them; all four must change together. On the left the row is set against
    // the right edge: with the edge at 400, a title of 80, a time of 30 and no dot, the content is
    // 138 and starts at 256.
    const double content = 14 + 7 + leaf.titleWidth + (leaf.dot ? 7 + StatusPulse::dot : 0) + 7 + leaf.timeWidth;
    return side > 0 ? frame.left() + 6 : frame.right() - 6 - content;
}
}  // namespace

// Gives the dot's place without painting, and must agree with where paintLeafNode puts it. The
// vertical offset is that function's `middle`.
QPointF WorkMapView::dotCentre(const Leaf& leaf, const QRectF& frame, double side) {
    return {leafStart(leaf, frame, side) + 14 + 7 + leaf.titleWidth + 7 + StatusPulse::dot / 2, frame.bottom() - 6 - 7.5};
}

bool WorkMapView::pulses(const Item& item) const {
    return item.kind == Kind::leaf && MapNodes::pulses(static_cast<MapNodes::StatusDot>(leaves_[item.group][item.task].dot));
}

QRectF WorkMapView::timeRect(const Item& item) const {
    const Leaf& leaf = leaves_[item.group][item.task];
    const QRectF frame = frameOf(item);
    const double x = leafStart(leaf, frame, shown_->branches[item.group].side) + 14 + 7 + leaf.titleWidth + 7 +
                     (leaf.dot ? StatusPulse::dot + 7 : 0);
    // A glyph may reach a little past its advance.
    return {x - 3, frame.top(), leaf.timeWidth + 6, frame.height()};
}

// A task's status dot at `centre`, with its spreading ring while it pulses.
void WorkMapView::paintDot(QPainter& p, MapNodes::StatusDot dot, QPointF centre) const {
    const QColor dc = dotColour(dot);
    if (const auto ring = StatusPulse::ring(MapNodes::pulses(dot), canAnimate() && pulsing_.running(),
                                            MapTicker::clockNow() - pulseStart_)) {
        p.setPen(QPen(faded(dc, ring->opacity), 1));
        p.setBrush(Qt::NoBrush);
        // The radius is scaled rather than the painter, so the ring's line stays 1 wide as it
        // spreads. The dot is drawn afterwards and covers the ring's inner part.
        const double r = StatusPulse::dot / 2 * ring->scale;
        p.drawEllipse(centre, r, r);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(dc);
    p.drawEllipse(centre, StatusPulse::dot / 2, StatusPulse::dot / 2);
}

void WorkMapView::paintLeafNode(QPainter& p, const Leaf& leaf, const QRectF& frame, double side, const QColor& colour,
                                double opacity, double scale, double hover, double slide) {
    p.save();
    p.setOpacity(opacity);
    if (slide != 0) p.translate(slide, 0);
    scaleAbout(p, frame.center(), scale);
    // The hover's stretch is fixed at the edge where the line arrives, so the row grows outwards
    // and stays joined to it. The press and entrance scale above is about the centre instead.
    scaleAbout(p, side > 0 ? QPointF(frame.left(), frame.center().y()) : QPointF(frame.right(), frame.center().y()),
               1 + 0.03 * hover);
    // A pulsing task's sprites: what lies under the ring, or over it.
    const bool under = leafPart_ != LeafPart::overDot, over = leafPart_ != LeafPart::underDot;
    if (under && hover > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(faded(colour, 0.16 * hover));
        p.drawRoundedRect(frame, 7, 7);
    }
    const auto dot = static_cast<MapNodes::StatusDot>(leaf.dot);
    double x = leafStart(leaf, frame, side);
    const double baseline = frame.bottom() - 6 - 3;  // the row's text baseline
    const double middle = frame.bottom() - 6 - 7.5;
    // Drawn again in a small part of the map (a pulse's ring), what lies wholly outside it is
    // left out: the icon, and a text when the part does not reach it.
    const std::optional<QRectF> within = p.hasClipping() ? std::optional(p.clipBoundingRect()) : std::nullopt;
    const auto meets = [&](double left, double width) {
        return !within || within->intersects(QRectF(left - 3, frame.top() - 3, width + 6, frame.height() + 6));
    };
    if (under && meets(x, 14)) {
        auto icon = providerIcons_.find(leaf.provider);
        // Looked up once for each provider and kept. A missing icon is stored as well, as an empty
        // optional, so it is not asked for again on every paint.
        if (icon == providerIcons_.end())
            icon =
                providerIcons_.emplace(leaf.provider, s_.icons ? s_.icons->providerIcon(leaf.provider) : std::nullopt).first;
        ProviderAppIcon::paintTile(p, QRectF(x, middle - 7, 14, 14), leaf.provider, icon->second);
    }
    x += 14 + 7;
    p.setPen(faded(Palette::ink, 0.88 + 0.12 * hover));
    if (under && meets(x, leaf.titleWidth)) drawShaped(p, leaf.titleShape, leaf.title, titleFont(), QPointF(x, baseline));
    x += leaf.titleWidth + 7;
    if (leaf.dot) {
        if (leafPart_ == LeafPart::all) paintDot(p, dot, QPointF(x + StatusPulse::dot / 2, middle));
        // Moved on even when the dot is left out, so the time lands in the same place in a partial
        // drawing as in a whole one.
        x += StatusPulse::dot + 7;
    }
    p.setPen(Palette::ink3);
    if (over && meets(x, leaf.timeWidth)) drawShaped(p, leaf.timeShape, leaf.time, timeFont(), QPointF(x, baseline));
    p.restore();
}

void WorkMapView::drawShaped(QPainter& p, std::shared_ptr<const ShapedText>& slot, const QString& text, const QFont& font,
                             QPointF at) {
    // The text is shaped on its first drawing and the glyphs are reused from then on. Neither the
    // text nor the font is compared later, so whoever changes one of them must empty the slot.
    if (!slot) {
        auto shaped = std::make_shared<ShapedText>();
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (line.isValid()) {
            shaped->runs = layout.glyphRuns();
            shaped->ascent = line.ascent();
        }
        slot = std::move(shaped);
    }
    // The glyph runs are placed from the top of the layout while `at` is on the baseline, so the
    // line's ascent is taken off.
    for (const QGlyphRun& run : slot->runs) p.drawGlyphRun(at - QPointF(0, slot->ascent), run);
}

void WorkMapView::paintLeaving(QPainter& p, const QRectF& visible) {
    // Runs opposite to the entering tasks, which use mix_ itself, so one animation carries both:
    // at 0.75 a leaving task is at 0.25.
    const double fade = 1 - mix_.value();
    if (leaving_.empty() || fade <= 0) return;
    for (const auto& gone : leaving_) {
        const QPointF project = position("p:" + gone.groupKey);
        const QPointF far = project + QPointF(gone.side * MapLayout::projectW / 2, 0);
        // `near` is the end of the line at the project's side, so on the left the frame extends
        // from there by the task's width.
        const double left = gone.side > 0 ? gone.near.x() : gone.near.x() - gone.leaf.width;
        const QRectF frame(left, gone.near.y() - 28, gone.leaf.width, 30);
        // The frame is joined with the line's extent, which also covers the slide towards the
        // project; a task is skipped when neither it nor its line comes into view.
        if (!frame.united(QRectF(far, gone.near).normalized()).adjusted(-20, -20, 20, 20).intersects(visible)) continue;
        const QColor colour = groupColour(gone.colour);
        QPen pen(faded(colour, 0.7 * fade), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(leafBranch(far, gone.near, gone.leaf.width * gone.side));
        // Leaving leaves slide back towards the project.
        paintLeafNode(p, gone.leaf, frame, gone.side, colour, fade, 1, 0, -28 * gone.side * (1 - fade));
    }
}

// ---- The drawn map at rest ----

}  // namespace veviva
