/*
 * Paints the map's round icon button and its accent capsule, and keeps drawings of still widgets
 * as images. Mouse events set the hover and press animations going, their changes ask for a
 * repaint, and paintEvent reads their current values. The round button copies its KeptPaint image
 * while it rests and draws live while it moves or is turned; the capsule draws live each time.
 * fill() answers from the button's flags, so it gives the value a hover is heading for while the
 * painted one is still easing.
 */
#include "ZizediZezi/WorkMap/MapStyles.h"

#include "VevivaCore/WorkMap/MapViewport.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace veviva {

namespace {

QColor styleAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The lambdas hold references to the animations, so these must be members of the button itself.
// Called from the constructor bodies, when those members already exist.
void wire(QAbstractButton* button, kit::Animation& hover, kit::Animation& press) {
    hover.setOnChange([button] { button->update(); });
    press.setOnChange([button] { button->update(); });
    QObject::connect(button, &QAbstractButton::pressed, button, [&press] { press.animate(1, MapMotion::snappy); });
    QObject::connect(button, &QAbstractButton::released, button, [&press] { press.animate(0, MapMotion::snappy); });
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
}

// Hover enter and leave; whether the event was one.
bool tracksHover(QEvent* event, bool& hovered, kit::Animation& hover) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        // The flag flips at once and the animation follows; a disabled button is tracked too, and
        // the fills leave its hover out.
        hovered = event->type() == QEvent::Enter;
        hover.animate(hovered ? 1 : 0, MapMotion::hover);
        return true;
    }
    return false;
}

}  // namespace

double toolFill(bool pressed, bool hovered, bool enabled) {
    // Pressed is tested first and wins over hovered and enabled.
    if (pressed) return 0.14;
    return hovered && enabled ? 0.08 : 0;
}

double pillFill(bool pressed, bool hovered, bool enabled) {
    if (pressed) return 0.26;
    return hovered && enabled ? 0.2 : 0.13;
}

MapToolButton::MapToolButton(std::string symbol, const QString& help, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    wire(this, hover_, press_);
    setHelp(help);
    setFixedSize(28, 28);
}

void MapToolButton::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

void MapToolButton::setHelp(const QString& help) {
    setToolTip(help);
    setAccessibleName(help);
}

void MapToolButton::setRotation(double degrees) {
    // An unchanged angle costs no repaint. An angle other than 0, 360 included, makes paintEvent
    // draw live.
    if (degrees == rotation_) return;
    rotation_ = degrees;
    update();
}

double MapToolButton::fill() const { return toolFill(isDown(), hovered_, isEnabled()); }

bool MapToolButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    // Clicks count within the circle of radius 14, not in the square's corners: (2,2) is 12 off
    // centre both ways, 288 against 196, and misses.
    return d.x() * d.x() + d.y() * d.y() <= 14 * 14;
}

bool MapToolButton::event(QEvent* event) {
    tracksHover(event, hovered_, hover_);
    // Ink and fill depend on the enabled state, so a change of it needs a repaint. The base class
    // still gets the event for its own click handling.
    if (event->type() == QEvent::EnabledChange) update();
    return QAbstractButton::event(event);
}

std::size_t KeptPaint::key(std::initializer_list<std::size_t> parts) {
    std::size_t out = 0;
    // Multiplying before mixing in the next part makes the order count: {1, 2} gives 1000001 and
    // {2, 1} gives 2000007. Overflow just wraps, as the type is unsigned.
    for (const std::size_t part : parts) out = out * 1'000'003 ^ part;
    return out;
}

// Whatever `draw` shows must be covered by `key`, or a change of it leaves the old image on
// screen. The painter's origin must be the widget's top left corner.
void KeptPaint::paint(QPainter& painter, const QWidget& widget, std::size_t key,
                      const std::function<void(QPainter&)>& draw) {
    const QSize size = widget.size();
    // The pixels the painter's device really has per point (a widget drawn into an image of
    // another ratio, as a grab does, has that image's).
    const QTransform device = painter.deviceTransform();
    // Under a plain scale m11 is the true pixels per point; a rotated or sheared painter falls
    // back to its device's ratio. A 28-point button at 1.25 gets an image of 35 by 35 pixels.
    const double ratio =
        device.type() <= QTransform::TxScale && device.m11() > 0 ? device.m11() : painter.device()->devicePixelRatioF();
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    // The null test is needed because key_ starts at 0, which a caller's key may equal.
    if (image_.isNull() || image_.size() != pixels || image_.devicePixelRatio() != ratio || key_ != key) {
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(ratio);
        // Text in points comes out at the widget's resolution, not an image's default 72 dpi.
        image_.setDotsPerMeterX(qRound(widget.logicalDpiX() / 0.0254));
        image_.setDotsPerMeterY(qRound(widget.logicalDpiY() / 0.0254));
        // A new QImage holds uninitialized pixels, so it must be cleared before `draw` leaves
        // parts of it untouched.
        image_.fill(Qt::transparent);
        key_ = key;
        QPainter on(&image_);
        draw(on);
    }
    painter.drawImage(QPointF(0, 0), image_);
}

void MapToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double alpha = isDown() ? 0.14 : isEnabled() ? 0.08 * hover_.value() : 0;
    // At rest (not moving, not turning) the button is copied from its kept image.
    if (press_.value() == 0 && !press_.running() && !hover_.running() && rotation_ == 0) {
        const std::size_t key =
            std::hash<std::string>{}(symbol_) ^ (std::hash<double>{}(alpha) << 1) ^ (isEnabled() ? 7 : 0);
        kept_.paint(p, *this, key, [&](QPainter& on) { paintButton(on, alpha); });
        return;
    }
    paintButton(p, alpha);
}

void MapToolButton::paintButton(QPainter& p, double alpha) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const double scale = 1 - 0.08 * press_.value();
    // Scaling between the two translations shrinks the button about its centre: fully pressed, the
    // 28-point circle is 25.76 wide. The painter is left transformed, so nothing may be drawn with
    // it afterwards in widget coordinates.
    p.translate(box.center());
    p.scale(scale, scale);
    p.translate(-box.center());
    if (alpha > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(1, 1, 1, float(alpha)));
        p.drawEllipse(box);
    }
    const QColor ink = isEnabled() ? kit::Palette::ink : kit::Palette::ink3;
    p.translate(box.center());
    // The origin is now the centre, so the symbol turns in place.
    p.rotate(rotation_);
    kit::Icons::paint(p, QRectF(-7, -7, 14, 14), symbol_, ink, kit::Typography::Weight::semibold);
}

MapPillButton::MapPillButton(QWidget* parent) : QAbstractButton(parent) { wire(this, hover_, press_); }

double MapPillButton::fill() const { return pillFill(isDown(), hovered_, isEnabled()); }

QSize MapPillButton::sizeHint() const {
    const QFontMetricsF metrics(kit::Typography::font(12, kit::Typography::Weight::semibold));
    // Left margin 12, icon 14, gap 4, text, right margin 12: a 50-wide text gives 92. paintEvent
    // repeats these numbers as its text start of 30 and its 42 off the width, so change them
    // together.
    return {int(std::ceil(12 + 14 + 4 + metrics.horizontalAdvance(text()) + 12)), int(std::ceil(metrics.height() + 12))};
}

bool MapPillButton::event(QEvent* event) {
    tracksHover(event, hovered_, hover_);
    if (event->type() == QEvent::EnabledChange) update();
    return QAbstractButton::event(event);
}

void MapPillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double scale = 1 - 0.04 * press_.value();
    p.translate(box.center());
    p.scale(scale, scale);
    p.translate(-box.center());
    const QColor accent = VevivaStyle::accent();
    // Hover eases from 0.13 to 0.2, the ends pillFill gives, while a press jumps straight to 0.26.
    const double alpha = isDown() ? 0.26 : 0.13 + (isEnabled() ? 0.07 * hover_.value() : 0);
    p.setPen(Qt::NoPen);
    p.setBrush(styleAlpha(accent, alpha));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // Set after the capsule is filled, so disabling dims the icon and text but not the capsule.
    p.setOpacity(isEnabled() ? 1 : 0.5);
    kit::Icons::paint(p, QRectF(12, (height() - 14) / 2.0, 14, 14), "sparkles", accent, kit::Typography::Weight::semibold);
    p.setFont(kit::Typography::font(12, kit::Typography::Weight::semibold));
    p.setPen(accent);
    p.drawText(QRectF(30, 0, width() - 42, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace veviva
