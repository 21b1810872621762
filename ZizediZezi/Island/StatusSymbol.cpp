#include "ZizediZezi/Island/StatusSymbol.h"

#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"

#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace veviva {

// A step of an effect is an ordinary update of the glyph's own square: the glyphs of one step
// share a paint of their window in the event loop, and nothing else of the window is drawn again.
StatusSymbol::StatusSymbol(CodingSessionStatus status, QWidget* parent)
    : QWidget(parent), status_(status), effects_([this] { update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    const IslandStatusStyle style = IslandStatusStyle::of(status_);
    setAccessibleName(QString::fromUtf8(style.word.data(), static_cast<int>(style.word.size())));
    // A symbol takes frames only while it is on screen (a compact strip hidden behind the open
    // island would otherwise wake the program all the time a request waits).
    effects_.setShown(false);
    // Reduce motion is the animation switch: read it again whenever it changes.
    motionSwitch_ = kit::AnimationClock::shared().disabledValue().changes([this](const bool&) { refresh(); });
    refresh();
}

void StatusSymbol::setStatus(CodingSessionStatus status) {
    if (status == status_) return;
    status_ = status;
    const IslandStatusStyle style = IslandStatusStyle::of(status_);
    setAccessibleName(QString::fromUtf8(style.word.data(), static_cast<int>(style.word.size())));
    refresh();
    update();
}

void StatusSymbol::setPulsing(bool pulsing) {
    pulsing_ = pulsing;
    refresh();
}

void StatusSymbol::setCanAnimate(bool canAnimate) {
    canAnimate_ = canAnimate;
    refresh();
}

void StatusSymbol::setNudge(long long nudge) {
    nudge_ = nudge;
    refresh();
}

void StatusSymbol::setAlarm(long long alarm) {
    alarm_ = alarm;
    refresh();
}

void StatusSymbol::startAt(long long nudge, long long alarm) {
    nudge_ = nudge;
    alarm_ = alarm;
    applied_ =
        StatusSymbolEffects::of(status_, pulsing_, canAnimate_, kit::AnimationClock::shared().disabled(), nudge_, alarm_);
}

void StatusSymbol::setSymbolSize(double size) {
    symbolSize_ = size;
    updateGeometry();
    update();
}

void StatusSymbol::refresh() {
    const bool reduceMotion = kit::AnimationClock::shared().disabled();
    const StatusSymbolEffects next = StatusSymbolEffects::of(status_, pulsing_, canAnimate_, reduceMotion, nudge_, alarm_);
    effects_.setPulsing(next.pulse);
    // A bounce plays each time its trigger's value changes.
    if (next.tripleBounceTrigger != applied_.tripleBounceTrigger) effects_.bounce(3);
    else if (next.bounceTrigger != applied_.bounceTrigger) effects_.bounce(1);
    applied_ = next;
}

void StatusSymbol::showEvent(QShowEvent*) { effects_.setShown(true); }

void StatusSymbol::hideEvent(QHideEvent*) { effects_.setShown(false); }

QColor StatusSymbol::colour() const {
    const IslandStatusStyle style = IslandStatusStyle::of(status_);
    return style.colour ? kit::toQColor(*style.colour) : kit::IslandPalette::secondary;
}

QSize StatusSymbol::sizeHint() const {
    // Room for the bounce, which lifts the glyph by about a fifth.
    const int side = static_cast<int>(std::ceil(symbolSize_ * 1.25));
    return {side, side};
}

void StatusSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = rect();
    const double scale = effects_.scale();
    auto glyph = [&](QPainter& on, double side, const QColor& tint) {
        const QRectF square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
        kit::Icons::paint(on, square, IslandStatusStyle::of(status_).symbol, tint);
    };
    if (scale != 1) {
        QColor tint = colour();
        tint.setAlphaF(static_cast<float>(tint.alphaF() * effects_.opacity()));
        glyph(painter, symbolSize_ * scale, tint);
        return;
    }
    // At rest or pulsing, the glyph is the same shape every frame: drawn once, then faded whole.
    const double ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio || drawnFor_ != std::pair(status_, symbolSize_)) {
        drawn_ = QPixmap(pixels);
        drawn_.setDevicePixelRatio(ratio);
        drawn_.fill(Qt::transparent);
        QPainter on(&drawn_);
        glyph(on, symbolSize_, colour());
        drawnFor_ = {status_, symbolSize_};
    }
    painter.setOpacity(effects_.opacity());
    painter.drawPixmap(0, 0, drawn_);
}

}  // namespace veviva
