/*
 * Draws one icon centred in a fixed frame and turns mouse releases and accessibility actions into
 * calls of one callback. Both routes meet in press(), so the callback can't tell a click from an
 * accessibility action. Hover state is set by the enter and leave events and read when painting;
 * the frame and picture are given at construction.
 */
#include "ZizediZezi/Pocket/PocketCell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace veviva {

PocketCell::PocketCell(const QRect& frame, QImage image, bool standIn, std::function<void(Button)> press, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), standIn_(standIn), press_(std::move(press)) {
    setGeometry(frame);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("口袋图标"));
}

QRectF PocketCell::pictureRect() const {
    if (image_.isNull()) return {};
    const QSizeF size = standIn_ ? QSizeF(18, 18) : image_.deviceIndependentSize();
    return {(width() - size.width()) * 0.5, (height() - size.height()) * 0.5, size.width(), size.height()};
}

void PocketCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (hovered_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 2, -1, -2), 6, 6);
        QColor fill = palette().color(QPalette::WindowText);
        // The theme's text colour at 15% keeps the highlight visible on light and dark bars.
        fill.setAlphaF(0.15);
        painter.fillPath(path, fill);
    }
    if (!image_.isNull()) painter.drawImage(pictureRect(), image_);
}

void PocketCell::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void PocketCell::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

// The press is taken here so the release comes back to this cell.
void PocketCell::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PocketCell::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    release(event->position().toPoint(), event->button());
}

void PocketCell::release(QPoint local, Qt::MouseButton button) {
    // A 24 × 24 cell covers 0 to 23, so a release at x 24 does nothing.
    if (!rect().contains(local)) return;
    if (button == Qt::LeftButton) press(Button::left);
    else if (button == Qt::RightButton) press(Button::right);
}

void PocketCell::press(Button button) {
    if (press_) press_(button);
}

}  // namespace veviva
