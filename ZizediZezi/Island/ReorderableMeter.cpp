/*
 * Lets the user drag a usage meter sideways and stores the resulting order. A press records the
 * pointer and the resting place, moves past a small threshold turn it into a drag, and the release
 * computes and saves the new order before telling the owner. All sideways movement goes through
 * one animated offset, whose change handler moves the widget relative to its resting place.
 */
#include "ZizediZezi/Island/ReorderableMeter.h"

#include <QMouseEvent>
#include <cmath>

namespace veviva {

namespace {
// Rounds up, so a meter given its hinted size has room for the fractional width of its parts.
QSize ceiled(QSizeF size) { return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))}; }
}  // namespace

ReorderableMeter::ReorderableMeter(std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : UsageMeter(std::move(defaults), parent) {
    setInteractive(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    offset_.setOnChange([this] { applyOffset(); });
}

// The row is stored before the cursor is chosen, because draggable() counts it: a lone meter gets
// the pointing hand.
void ReorderableMeter::setRow(const AgentUsage& usage, const std::vector<AgentUsage>& all, double size, Date now) {
    all_ = all;
    setMeterSize(size);
    setUsage(usage, now);
    setObjectName(QStringLiteral("island.meter.%1").arg(QString::fromStdString(std::string(rawValue(usage.provider)))));
    setCursor(draggable() ? Qt::OpenHandCursor : Qt::PointingHandCursor);
}

std::string ReorderableMeter::storedOrder(const UserDefaults* defaults) {
    if (!defaults) return {};
    return defaults->stringValue(std::string(UsageOrder::defaultsKey)).value_or("");
}

QSize ReorderableMeter::sizeHint() const { return ceiled(partsFor(Figure::labelled).size); }
QSize ReorderableMeter::minimumSizeHint() const { return ceiled(partsFor(Figure::percent).size); }

void ReorderableMeter::resizeEvent(QResizeEvent* event) {
    // The labelled meter when it fits, else the percent alone, else (a row with more to
    // hold than room) the ring alone.
    Figure wanted = Figure::none;
    // The half pixel forgives rounding: parts 80.4 wide still count as fitting in a width of 80.
    if (width() + 0.5 >= partsFor(Figure::labelled).size.width()) wanted = Figure::labelled;
    else if (width() + 0.5 >= partsFor(Figure::percent).size.width()) wanted = Figure::percent;
    if (wanted != figure()) setFigure(wanted);
    UsageMeter::resizeEvent(event);
}

// Call this after the layout has placed the meter, since the current position becomes the resting
// place. It is stored before the offset changes, because applyOffset() adds the offset to it.
void ReorderableMeter::springFrom(double offset) {
    home_ = pos();
    offset_.set(offset);
    offset_.animate(0, Spring{0.5, 0.85});
}

void ReorderableMeter::applyOffset() {
    const double shift = offset_.value();
    move(home_.x() + static_cast<int>(std::lround(shift)), home_.y());
    // Above its neighbours while it is away from its place.
    if (shift != 0) raise();
}

void ReorderableMeter::mousePressEvent(QMouseEvent* event) {
    UsageMeter::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !draggable()) return;
    // Keep the pointer so a drag that starts on the icon still reaches this meter.
    event->accept();
    pressAt_ = event->globalPosition();
    // Takes out a shift still in progress: a meter caught at x 130 with offset 30 has its place at
    // 100.
    home_ = pos() - QPoint(static_cast<int>(std::lround(offset_.value())), 0);
}

void ReorderableMeter::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) return UsageMeter::mouseMoveEvent(event);
    const QPointF moved = event->globalPosition() - *pressAt_;
    // The distance counts in both directions: a move of 3 by 4 is 5 and stays a click, while 0 by
    // 6 starts a drag. Once started, a drag goes on even when the pointer returns.
    if (!dragging_ && std::hypot(moved.x(), moved.y()) < minimumDragDistance) return;
    if (!dragging_) {
        dragging_ = true;
        setCursor(Qt::ClosedHandCursor);
    }
    // The shift is the whole distance since the press, not a step added to the last one. Vertical
    // movement is dropped.
    offset_.set(moved.x());
}

void ReorderableMeter::mouseReleaseEvent(QMouseEvent* event) {
    // Without a drag the release goes to the base meter, so an ordinary click keeps its meaning.
    if (!dragging_ || event->button() != Qt::LeftButton) {
        pressAt_.reset();
        return UsageMeter::mouseReleaseEvent(event);
    }
    const double translation = event->globalPosition().x() - pressAt_->x();
    pressAt_.reset();
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    const auto result = UsageOrder::dragEnded(usage().provider, translation, meterSize(), all_);
    if (defaults()) defaults()->set(std::string(UsageOrder::defaultsKey), result.order);
    // Read before the callback, which may move the meter to its new place.
    const double droppedAt = x();
    if (onDropped) {
        // The owner re-sorts the row and may replace this meter: nothing of it is used after.
        auto dropped = onDropped;
        dropped(result, droppedAt);
        return;
    }
    // With no owner listening, the meter slides back to where it was picked up.
    offset_.animate(0, Spring{0.5, 0.85});
}

}  // namespace veviva
