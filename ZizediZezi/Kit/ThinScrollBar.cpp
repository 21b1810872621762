/*
 * Turns the scroll range into a handle rectangle, and pointer movement back into a scroll
 * position. Painting and the mouse handlers use the same rectangle, so what is drawn is what can
 * be grabbed. A left press on the handle starts a drag that lasts until a release; a press beside
 * it scrolls one page towards the pointer.
 */
#include "ZizediZezi/Kit/ThinScrollBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace veviva::kit {

namespace {

constexpr int shortestHandle = 20;

}  // namespace

ThinScrollBar::ThinScrollBar(const QColor& handle, QWidget* parent) : QScrollBar(Qt::Vertical, parent), handle_(handle) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

QRect ThinScrollBar::handleRect() const {
    const long long range = static_cast<long long>(maximum()) - minimum();
    if (range <= 0 || height() <= 0) return {};
    const long long page = std::max(1, pageStep());
    const int track = height();
    // The handle takes the page's share of the content: height 200, range 300 and page 100 give
    // 200 * 100 / 400 = 50. The lower bound shrinks with a short track because clamp needs it no
    // greater than the upper.
    const int length = std::clamp(static_cast<int>(track * page / (range + page)), std::min(shortestHandle, track), track);
    const int top = static_cast<int>((static_cast<long long>(sliderPosition()) - minimum()) * (track - length) / range);
    return {0, top, width(), length};
}

void ThinScrollBar::paintEvent(QPaintEvent*) {
    const QRect handle = handleRect();
    if (handle.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(handle_);
    const double radius = handle.width() / 2.0;
    painter.drawRoundedRect(QRectF(handle), radius, radius);
}

void ThinScrollBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QRect handle = handleRect();
    if (handle.isEmpty()) return;
    const int y = static_cast<int>(event->position().y());
    // Tests the handle's own x, so only the pointer's y decides.
    if (handle.contains(handle.left(), y)) {
        grab_ = y - handle.top();
        setSliderDown(true);
    } else {
        triggerAction(y < handle.top() ? SliderPageStepSub : SliderPageStepAdd);
    }
    event->accept();
}

void ThinScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (!grab_) return;
    const QRect handle = handleRect();
    const int free = height() - handle.height();
    if (free <= 0) return;
    const long long range = static_cast<long long>(maximum()) - minimum();
    const int top = std::clamp(static_cast<int>(event->position().y()) - *grab_, 0, free);
    // Reverses handleRect(): with 150 free pixels and a range of 300, a top of 75 gives 150 above
    // the minimum.
    setSliderPosition(minimum() + static_cast<int>(top * range / free));
    event->accept();
}

void ThinScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!grab_) return;
    grab_.reset();
    setSliderDown(false);
    event->accept();
}

}  // namespace veviva::kit
