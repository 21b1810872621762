#pragma once
// The map's two branch shapes and the numbers of its small motions: the grow-in of every
// node, the spreading ring of a live task's dot and the breathing bars while a recap is
// written. The map paints them all itself; one ticker on the kit's clock drives each motion.
#include "ZizediZezi/Kit/Animation.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

namespace veviva {

// A filled ribbon `start` thick at `from` and `end` thick at `to`, both edges the same
// horizontal S-curve (control points at the horizontal midpoint).
QPainterPath taperBranch(QPointF from, QPointF to, double start, double end);
// An open stroke: the S-curve from `from` to `to`, then `underline` along from `to`
// (negative: to the left).
QPainterPath leafBranch(QPointF from, QPointF to, double underline);

// Draws `path` with the painter's pen and brush, within the painter's clip, a band of device
// rows at a time: Qt hands the spans of a tall path to its thread pool, whose threads wait
// for a core on a busy machine. The pixels are those of the one clipped draw. Without a clip
// it draws the path once (a clip of its own would move a hairline's pixels a little). A filled
// path on an image is drawn into each band's rows as an image of their own: Qt rasterizes a
// path over its device's whole height however small the clip, so a tall path clipped to each
// band costs as many whole paths as it has bands. The clip is taken to be a rectangle.
void drawPathInBands(QPainter& p, const QPainterPath& path);
inline constexpr int pathBand = 24;  // rows: a thin line's spans stay under the pool's share

// The entrance of a node: faded and shrunk to 0.86 before, whole after a spring of 0.5 s
// (damping 0.8) that starts `delay` after the map began growing in, never later than 0.8 s.
namespace Reveal {
inline constexpr double hiddenScale = 0.86;
inline constexpr double maxDelay = 0.8;
// 0 … 1 (a spring may pass 1 a little) `elapsed` seconds after the growth began.
double progress(double elapsed, double delay);
inline double opacity(double progress) { return progress < 0 ? 0 : progress > 1 ? 1 : progress; }
inline double scale(double progress) { return hiddenScale + (1 - hiddenScale) * progress; }
// When every element has grown in.
double settledAfter();
}  // namespace Reveal

// A task's status dot: the ring behind it spreads to 2.6 times the dot and fades, every 1.6 s,
// only while the task pulses and the map may animate.
namespace StatusPulse {
inline constexpr double dot = 6;
inline constexpr double period = 1.6;
struct Ring {
    double scale = 1;
    double opacity = 0.8;
};
// The ring `elapsed` seconds into the pulse; nothing while it rests.
std::optional<Ring> ring(bool pulses, bool canAnimate, double elapsed);
}  // namespace StatusPulse

// Calls `frame` on every tick of the animation clock while running; `finish` when animations
// are switched off (the motion then rests).
class MapTicker final : public kit::AnimationClock::Client {
public:
    explicit MapTicker(std::function<void(double now)> frame, std::function<void()> finish = {});
    void start();
    void stop();
    bool running() const { return active(); }
    static double clockNow() { return now(); }
    static bool off() { return animationsOff(); }

protected:
    void step(double now) override;
    void finish() override;

private:
    std::function<void(double)> frame_;
    std::function<void()> finish_;
};

// Three soft bars that breathe (0.45 ↔ 1 over 0.9 s) while the day's recap is being written.
class RecapPlaceholder final : public QWidget {
public:
    explicit RecapPlaceholder(QWidget* parent = nullptr);
    static constexpr double width = 370;
    static constexpr double breathPeriod = 0.9;
    double breath() const { return breath_; }
    QSize sizeHint() const override { return {int(width), 46}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double breath_ = 0.45;
    double started_ = 0;
    MapTicker ticker_;
};

}  // namespace veviva
