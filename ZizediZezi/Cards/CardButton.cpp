/*
 * Paints a card's button and turns left presses into clicks without the base class's down state.
 * Hover events move light_ between 0 and 1, its callback asks for a redraw, and fill mixes the
 * role's two opacities by that value. measured serves both the size hint and the painting, so the
 * keycap is drawn where the width left room for it.
 */
#include "ZizediZezi/Cards/CardButton.h"

#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace veviva::cards {

namespace {

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The resting and lit opacity of each role's fill.
std::pair<double, double> fillOpacities(CardButton::Role role) {
    switch (role) {
    case CardButton::Role::normal: return {0.10, 0.16};
    case CardButton::Role::primary: return {0.88, 1.0};
    case CardButton::Role::danger: return {0.18, 0.26};
    }
    return {0.10, 0.16};
}

}  // namespace

CardButton::CardButton(const QString& title, std::optional<QString> keycap, Role role, bool compact, QWidget* parent)
    : QAbstractButton(parent), keycap_(std::move(keycap)), role_(role), compact_(compact), light_(0, [this] { update(); }) {
    setText(title);
    setAttribute(Qt::WA_Hover);
    // Clicking the button leaves the keyboard focus where it is, for instance in a text field.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    kit::HoverCursor::attach(this, PanelCursorShape::link);
}

QColor CardButton::blue() { return QColor::fromRgbF(0.23f, 0.55f, 0.94f); }
QColor CardButton::rose() { return QColor::fromRgbF(0.82f, 0.41f, 0.47f); }

// A keycap changes the width, so the layout has to ask for the size again; an equal one skips that
// work. The cached measurement needs no reset because measured compares the keycap itself.
void CardButton::setKeycap(std::optional<QString> keycap) {
    if (keycap == keycap_) return;
    keycap_ = std::move(keycap);
    updateGeometry();
    update();
}

QFont CardButton::titleFont() const {
    return kit::Typography::font(compact_ ? 11.5 : 12, kit::Typography::Weight::semibold);
}
QFont CardButton::keycapFont() const { return kit::Typography::font(10.5, kit::Typography::Weight::medium, true); }

QColor CardButton::fill() const {
    const auto [rest, lit] = fillOpacities(role_);
    // A disabled button stays at its resting fill whatever the light says. For an enabled primary
    // button half way through the fade, the opacity is 0.88 + 0.12 * 0.5 = 0.94.
    const double amount = isEnabled() ? light_.value() : 0.0;
    const QColor base = role_ == Role::normal ? QColor(Qt::white) : role_ == Role::primary ? blue() : rose();
    return withAlpha(base, rest + (lit - rest) * amount);
}

QColor CardButton::textColor() const { return role_ == Role::danger ? rose() : QColor(Qt::white); }

// Measures again only when title, keycap or font differ from the cached ones. The reference points
// into that cache, so a later call may change what it shows.
const CardButton::Measured& CardButton::measured() const {
    const QFont title = titleFont();
    if (measured_ && measured_->title == text() && measured_->keycap == keycap_ && measured_->font == title)
        return *measured_;
    const double padding = compact_ ? 9 : 12;
    const double titleWidth = QFontMetricsF(title).horizontalAdvance(text());
    double width = titleWidth;
    // The 6 is the space between title and keycap. In the larger size, a title of 40.3 and a
    // keycap of 15 give 61.3, plus 24 of padding 85.3, rounded up to 86.
    if (keycap_) width += 6 + QFontMetricsF(keycapFont()).horizontalAdvance(*keycap_);
    measured_ = Measured{text(), keycap_, title, titleWidth,
                         QSize(static_cast<int>(std::ceil(width + 2 * padding)), compact_ ? 24 : 28)};
    return *measured_;
}

QSize CardButton::sizeHint() const { return measured().size; }

bool CardButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::Enter:
        hovering_ = true;
        // Entering does not always light the button: lit() decides the target.
        light_.animate(lit() ? 1 : 0, kit::Curve::easeInOut(0.15));
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
    case QEvent::Hide:
        hovering_ = false;
        // Hiding also drops a held press, so a release that still arrives goes to the base class
        // and emits no click from here.
        if (event->type() == QEvent::Hide) held_ = false;
        light_.animate(0, kit::Curve::easeInOut(0.15));
        break;
    case QEvent::EnabledChange: light_.set(lit() ? 1 : 0); break;
    default: break;
    }
    // The base class still gets every event, and through it the mouse handlers below are reached.
    return QAbstractButton::event(event);
}

// The base class draws the button at once on press and again on release, before `clicked`
// (its down state asks for a redraw); every such draw repaints the island under it. The card's
// look has no pressed state, so the press is only noted: the answer goes first and nothing is
// drawn for it.
void CardButton::mousePressEvent(QMouseEvent* event) {
    // Other mouse buttons and presses outside the hit area keep the base behaviour and do not set
    // held_.
    if (event->button() != Qt::LeftButton || !hitButton(event->position().toPoint())) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    held_ = true;
    event->accept();
    // Listeners still get the signal, but isDown() stays false because the base handler is not
    // called.
    Q_EMIT pressed();
}

void CardButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !held_) {
        QAbstractButton::mouseReleaseEvent(event);
        return;
    }
    // Cleared before the signals go out, so code they run finds no press still held.
    held_ = false;
    event->accept();
    Q_EMIT released();
    // Dragging off the button before letting go cancels the click, though released has already
    // been emitted.
    if (hitButton(event->position().toPoint())) Q_EMIT clicked(false);
}

void CardButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const QRectF area = rect();
    QPainterPath shape;
    shape.addRoundedRect(area, 8, 8);
    painter.fillPath(shape, fill());

    const double padding = compact_ ? 9 : 12;
    painter.setFont(titleFont());
    painter.setPen(textColor());
    // The same width that measured used for the size: in the larger size, a title 40 wide puts the
    // keycap at 12 + 40 + 6 = 58.
    const double titleWidth = measured().titleWidth;
    painter.drawText(QRectF(padding, 0, titleWidth + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (keycap_) {
        painter.setFont(keycapFont());
        QColor hint = textColor();
        hint.setAlphaF(0.62f);
        painter.setPen(hint);
        // The rectangle is as wide as the whole button and runs past its right edge, so it does
        // not cut the keycap short.
        painter.drawText(QRectF(padding + titleWidth + 6, 0, area.width(), area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         *keycap_);
    }
}

}  // namespace veviva::cards
