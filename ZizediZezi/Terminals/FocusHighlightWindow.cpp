/*
 * Draws a glowing outline around a pane and fades it away. The overlay creates one window per
 * jump, replaces the window still showing, and lets a property animation lower the opacity until
 * the window is closed and released. The window paints its own glow and line, and hands a
 * ring-shaped region to the window shape each time it is shown.
 */
#include "ZizediZezi/Terminals/FocusHighlightWindow.h"

#include "VevivaCore/Terminals/FocusHighlight.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace veviva {

namespace {
// The room between the window's edge and the outline. The widest glow stroke is 20 wide and so
// reaches 10 outwards, which fits within these 12.
constexpr int margin = 12;
constexpr double radius = 6;
}  // namespace

FocusGlowWindow::FocusGlowWindow(const ScreenRect& pane, QColor color)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      color_(color) {
    setObjectName(QStringLiteral("focusHighlight"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto frame = FocusHighlightRules::overlayFrame(pane);
    setGeometry(qRound(frame.x), qRound(frame.y), qRound(frame.width), qRound(frame.height));
}

// Two nested rounded rectangles under the even-odd rule leave a band 6 wide, 3 to each side of the
// outline, with a hole in the middle. The radii grow and shrink by the same 3, to 9 and 3, so the
// corners stay concentric.
Region FocusGlowWindow::ringRegion() const {
    const QRectF outline = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    QPainterPath ring;
    ring.addRoundedRect(outline.adjusted(-3, -3, 3, 3), radius + 3, radius + 3);
    ring.addRoundedRect(outline.adjusted(3, 3, -3, -3), radius - 3, radius - 3);
    return kit::evenOddRegion(ring);
}

void FocusGlowWindow::showEvent(QShowEvent* event) {
    shape_.setVisibleRegion(ringRegion());
    shape_.apply();
    QWidget::showEvent(event);
}

void FocusGlowWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF outline = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    QPainterPath path;
    path.addRoundedRect(outline, radius, radius);
    // The glow: a wide stroke at 18 %, softened by wider, fainter strokes around it.
    for (int step = 3; step >= 0; --step) {
        // Painted from the widest to the narrowest: widths 20, 16, 12 and 8 with alphas 0.021,
        // 0.0315, 0.063 and 0.18. The overlapping strokes add up towards the outline.
        QColor glow = color_;
        glow.setAlphaF(0.18 * (step == 0 ? 1.0 : 0.35 / step));
        painter.setPen(QPen(glow, 8 + 4 * step, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    }
    QColor line = color_;
    line.setAlphaF(0.45);
    painter.setPen(QPen(line, 2));
    painter.drawPath(path);
}

FocusHighlightOverlay::~FocusHighlightOverlay() { delete window_; }

void FocusHighlightOverlay::show(const ScreenRect& pane, QColor color) {
    if (window_) {
        if (fade_) fade_->stop();
        window_->close();
        window_->deleteLater();
    }
    auto* window = new FocusGlowWindow(pane, color);
    // Closing must not delete the window by itself, since both closing paths release it with
    // deleteLater.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    window_ = window;
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setDuration(fadeMilliseconds);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    // The fade starts slowly: halfway through, the opacity is still 0.75.
    animation->setEasingCurve(QEasingCurve::InQuad);
    // The window is the connection's context and the animation's parent, so deleting it in the
    // destructor also ends this callback before its captured overlay is gone.
    QObject::connect(animation, &QPropertyAnimation::finished, window, [this, window] {
        // Only the outline still shown is closed; one already replaced is gone.
        if (window_ != window) return;
        window->close();
        window->deleteLater();
        window_ = nullptr;
    });
    fade_ = animation;
    animation->start();
}

}  // namespace veviva
