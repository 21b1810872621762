/*
 * Builds and feeds the onboarding view: a hero with a breathing progress halo, the setup steps as
 * cards in groups, and a footer below the scrolled part. Changes in the monitor and the permission
 * centre go through scheduleRefresh_ to refresh, which takes a snapshot, works out the step states
 * and hands them to the halo, title, pill, closing button and cards. The cards' buttons come back
 * through StepActions, and what those change in the models returns by the same subscriptions.
 * Phone and model readiness have no subscription; refreshFeatures asks for them. Both refreshes
 * write to widgets, so build has to run first.
 */
#include "ZizediZezi/Home/HomeView.h"

#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Pocket/PocketLayout.h"
#include "VevivaCore/Settings/HomeMotion.h"
#include "VevivaCore/Settings/OnboardingActions.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "ZizediZezi/Home/ProgressHalo.h"
#include "ZizediZezi/Kit/BandedDraw.h"
#include "ZizediZezi/Kit/Icons.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/SettingsBlocks.h"
#include "ZizediZezi/Kit/SettingsForm.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QConicalGradient>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace veviva::home {

namespace Palette = kit::Palette;
using W = kit::Typography::Weight;

namespace {

const QString welcome = QStringLiteral("欢迎使用 Zadadizu");
const QString allSet = QStringLiteral("一切就绪");
const QString introIncomplete = QStringLiteral(
    "同时开着几个 Claude Code、Codex 任务时，Zadadizu 替你盯着谁在跑、谁做完了、谁在等你，一键回到它。先打开下面「必需」的几项。");
const QString introComplete =
    QStringLiteral("去 Claude Code 或 Codex 开个任务试试：它一开始跑，屏幕顶部就会出现 Zadadizu 的灵动岛。");

}  // namespace

// MARK: - Halo

// The progress ring with its breathing glow and the application's icon. The glow is one
// cached image per completion state; a breath is drawn in eleven steps. At rest each step is
// kept as drawn over the window's colour, and a new step repaints only the pixels that differ
// from the one on screen.
class ProgressHaloView : public QWidget {
public:
    static constexpr double top = 30;  // room above the ring for the glow
    // Ten steps mean eleven pictures, 0 to 10. iconAt counts to 10 with its own literals, so a
    // change here has to be made there too.
    static constexpr int breathSteps = 10;

    explicit ProgressHaloView(bool reduceMotion, QWidget* parent)
        : QWidget(parent),
          reduceMotion_(reduceMotion),
          breath_([](double t) { return static_cast<int>(std::lround(HomeMotion::breathPhase(t) * breathSteps)); },
                  [this](int step) { breathe(step); }) {
        setObjectName(QStringLiteral("home.halo"));
        setFixedHeight(static_cast<int>(top + 104));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // It paints the window's colour under itself: nothing behind it is painted again.
        setAttribute(Qt::WA_OpaquePaintEvent);
        fraction_.setOnChange([this] { repaintHalo(); });
        scale_.setOnChange([this] { repaintHalo(); });
        const QIcon icon = VevivaStyle::icon();
        // The icon is asked for at 68 points and a ratio of 2, up to 136 pixels a side; iconAt
        // scales its copies from this one picture.
        icon_ = icon.pixmap(QSize(68, 68), 2.0);
    }
    void set(double fraction, bool complete) {
        const double target = std::clamp(fraction, 0.0, 1.0);
        // seen_ lets the first call through even when it brings 0 and false, which the fields hold
        // already. Later the same figure returns early, so a refresh that changes nothing here
        // does not start the spring again.
        if (seen_ && complete == complete_ && target == fraction_.target()) return;
        complete_ = complete;
        // The first figure is simply there; a change of it springs the arc to its new length.
        if (seen_) fraction_.animate(target, arcSpring);
        else fraction_.set(target);
        seen_ = true;
        repaintHalo();
    }
    static constexpr Spring arcSpring{0.8, 0.75};
    double shownFraction() const { return fraction_.value(); }
    void setBreathing(bool on) { breath_.setRunning(on && !reduceMotion_); }
    void setEntrance(double scale) { scale_.set(scale); }
    kit::Animation& entranceScale() { return scale_; }
    double fraction() const { return fraction_.target(); }
    bool complete() const { return complete_; }
    // The ring's box is 104 high below the 30 kept for the glow, so the centre lies at 30 + 52 =
    // 82.
    QPointF centre() const { return {width() / 2.0, top + 52}; }
    // The square the glow, ring and icon are drawn in.
    QRect square() const {
        // Cut to the widget's own rectangle, so a kept frame holds no pixels that could not be
        // shown. Its top left corner is where paintEvent and kept place the frame's first pixel.
        const QPointF c = centre();
        const double half = ProgressHalo::glowSide / 2;
        return QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half).toAlignedRect() & rect();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QColor backdrop = palette().color(QPalette::Window);
        // While something springs, or at a fractional ratio, the halo is drawn straight onto the
        // widget. The backdrop is filled first because the widget is declared opaque and Qt clears
        // nothing under it.
        if (!keeping()) {
            painter.fillRect(event->rect(), backdrop);
            drawHalo(painter, drawnBreath_);
            return;
        }
        // Each rectangle on its own and a few rows at a time, as a plain copy (see kit::drawBand).
        const QRect area = square();
        const QImage& frame = kept(drawnBreath_);
        const double ratio = frame.devicePixelRatio();
        for (const QRect& part : event->region()) {
            for (const QRect& outside : QRegion(part).subtracted(area)) painter.fillRect(outside, backdrop);
            const QRect inside = part & area;
            for (int y = inside.top(); y <= inside.bottom(); y += kit::drawBand) {
                // The last band is cut to what is left: Qt's bottom() is the last row inside,
                // hence the + 1. The source rectangle below is in image pixels, so at ratio 2 a
                // row 10 under the square's top is read from image row 20.
                const QRect rows(inside.left(), y, inside.width(), std::min(kit::drawBand, inside.bottom() + 1 - y));
                painter.setClipRect(rows);
                painter.drawImage(QRectF(rows), frame,
                                  QRectF(QPointF(rows.topLeft() - area.topLeft()) * ratio, QSizeF(rows.size()) * ratio));
            }
        }
    }

private:
    // Draws in the widget's coordinates for both callers: paintEvent draws onto the widget, kept
    // into an image shifted to match. The step is a parameter because changed asks for frames of
    // steps that are not on screen.
    void drawHalo(QPainter& painter, int step) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QColor tint = complete_ ? Palette::green : accent();
        // Step 5 gives 0.5, so the glow's opacity is 0.36363634 + 0.63636366 * 0.5, about 0.68,
        // and the icon is the sixth of its eleven sizes.
        const double breath = static_cast<double>(step) / breathSteps;
        const QPointF c = centre();
        // Moving the centre to the origin and back makes the scale work around the centre: at the
        // entrance's 0.7 the ring's edge, 47 out, lies 32.9 out.
        painter.translate(c);
        painter.scale(scale_.value(), scale_.value());
        painter.translate(-c);
        // Glow: at rest 0.36363634, at the top of a breath fully lit. Drawn unscaled: a breath
        // only changes its opacity.
        painter.setOpacity(0.36363634 + (1 - 0.36363634) * breath);
        const QPixmap& glow = glowPixmap(tint);
        const double side = ProgressHalo::glowSide;
        kit::drawInBands(painter, QPointF(c.x() - side / 2, c.y() - side / 2), glow);
        painter.setOpacity(1);
        painter.drawPixmap(QPointF(c.x() - 47, c.y() - 47), ringPixmap(tint));
        // The icon swells with the breath, in eleven steps made once.
        const QPixmap& icon = iconAt(breath);
        const QSizeF iconSize = icon.deviceIndependentSize();
        painter.drawPixmap(QPointF(c.x() - iconSize.width() / 2, c.y() - iconSize.height() / 2), icon);
    }

    // Kept pictures only while nothing but the breath moves, and where they land on whole pixels.
    bool keeping() const {
        const double ratio = devicePixelRatioF();
        // The fraction is part of Look, so a running spring would throw the kept frames away at
        // every change. A ratio of 1.5 is refused since one point would cover one and a half image
        // pixels, and the differing pixels could not be turned into whole points.
        return !scale_.running() && scale_.value() == 1 && !fraction_.running() && ratio == std::round(ratio);
    }

    // What a kept step depends on besides the step.
    struct Look {
        bool complete = false;
        double fraction = -1;
        double ratio = 0;
        QRgb backdrop = 0;
        QRect square;
        bool operator==(const Look&) const = default;
    };

    // One step of the breath over the window's colour, made the first time it shows.
    const QImage& kept(int step) {
        const double ratio = devicePixelRatioF();
        const QColor backdrop = palette().color(QPalette::Window);
        const QRect area = square();
        const Look look{complete_, fraction_.value(), ratio, backdrop.rgba(), area};
        // One look serves all steps. When it changes, the frames go and the regions with them, as
        // a region compares two frames of one look. The vector keeps its length otherwise, so
        // references from two calls with the same look stay valid together, which changed relies
        // on.
        if (look != keptLook_ || kept_.empty()) {
            kept_.assign(breathSteps + 1, QImage());
            changes_.clear();
            keptLook_ = look;
        }
        QImage& frame = kept_[static_cast<std::size_t>(std::clamp(step, 0, breathSteps))];
        if (frame.isNull()) {
            // Four bytes a pixel, so changed can read the rows as QRgb. The size is in device
            // pixels, and the ratio set next lets drawHalo keep working in points.
            frame = QImage((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            frame.setDevicePixelRatio(ratio);
            frame.fill(backdrop);
            QPainter painter(&frame);
            painter.translate(-QPointF(area.topLeft()));
            drawHalo(painter, step);
        }
        return frame;
    }

    // The pixels where two kept steps differ, a few rows together: what a change between them repaints.
    QRegion changed(int a, int b) {
        // The difference is the same both ways, so steps 3 to 4 and 4 to 3 share one entry.
        if (a > b) std::swap(a, b);
        const QImage& first = kept(a);
        const QImage& second = kept(b);
        const auto key = std::make_pair(a, b);
        if (auto found = changes_.find(key); found != changes_.end()) return found->second;
        // breathe asks for a region only while keeping() holds, so the ratio is a whole number and
        // nothing is lost here.
        const int ratio = static_cast<int>(std::lround(first.devicePixelRatio()));
        const QRect area = square();
        constexpr int rowsTogether = 8;
        QRegion region;
        for (int y = 0; y < area.height(); y += rowsTogether) {
            const int rows = std::min(rowsTogether, area.height() - y);
            // Start values that mean no difference yet: left past the last pixel, right before the
            // first. Each line can only widen the span, and its two scans stop at the span found
            // so far, so pixels already inside it are not compared again.
            int left = first.width(), right = -1;
            for (int line = y * ratio; line < (y + rows) * ratio; ++line) {
                const auto* p = reinterpret_cast<const QRgb*>(first.constScanLine(line));
                const auto* q = reinterpret_cast<const QRgb*>(second.constScanLine(line));
                int x = 0;
                while (x < left && p[x] == q[x]) ++x;
                left = std::min(left, x);
                int r = first.width() - 1;
                while (r > right && p[r] == q[r]) --r;
                right = std::max(right, r);
            }
            // Rows without a difference add nothing. At ratio 2, differing pixels 11 to 24 become
            // points 5 to 12: the left one rounds down, and the + 1 counts the last point, so 8
            // points cover pixels 10 to 25.
            if (right >= left)
                region += QRect(area.left() + left / ratio, area.top() + y, right / ratio - left / ratio + 1, rows);
        }
        changes_.emplace(key, region);
        return region;
    }

    // The cached glow at this widget's pixel ratio, made again only when that or the state changes.
    const QPixmap& glowPixmap(const QColor& tint) {
        const double ratio = devicePixelRatioF();
        if (glow_.isNull() || glowComplete_ != complete_ || glow_.devicePixelRatio() != ratio) {
            const QImage image = ProgressHalo::glow(complete_, tint);
            const int side = static_cast<int>(std::lround(ProgressHalo::glowSide * ratio));
            glow_ = QPixmap::fromImage(image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            glow_.setDevicePixelRatio(ratio);
            glowComplete_ = complete_;
        }
        return glow_;
    }

    // Track and arc, from twelve o'clock and clockwise (a dot at 0), drawn again only when the
    // fraction or the state moved.
    const QPixmap& ringPixmap(const QColor& tint) {
        const double ratio = devicePixelRatioF();
        // A fraction of 0, or a spring that dips below it, still leaves a short arc, which the
        // round caps show as a dot.
        const double shown = std::max(fraction_.value(), 0.001);
        if (!ring_.isNull() && ringFraction_ == shown && ringComplete_ == complete_ && ring_.devicePixelRatio() == ratio)
            return ring_;
        ring_ = QPixmap(QSize(static_cast<int>(std::ceil(94 * ratio)), static_cast<int>(std::ceil(94 * ratio))));
        ring_.setDevicePixelRatio(ratio);
        ring_.fill(Qt::transparent);
        QPainter painter(&ring_);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is 5 wide and centred on this ellipse. Inset by 2.5, its outer edge touches the
        // sides of the 94 point picture without being cut off: 2.5 + 89 + 2.5 = 94.
        const QRectF ring(2.5, 2.5, 89, 89);
        painter.setPen(QPen(Palette::line, 5));
        painter.drawEllipse(ring);
        // Both ends of the gradient are the accent colour, so there is no seam at twelve o'clock.
        // Until the setup is complete the tint is the accent too and the arc has one colour;
        // afterwards it turns green towards six o'clock.
        QConicalGradient gradient(QPointF(47, 47), 90);
        gradient.setColorAt(0, accent());
        gradient.setColorAt(0.5, tint);
        gradient.setColorAt(1, accent());
        QPen arc(QBrush(gradient), 5, Qt::SolidLine, Qt::RoundCap);
        arc.setMiterLimit(10);
        painter.setPen(arc);
        // Qt counts arcs in sixteenths of a degree, with a negative span going clockwise: 0.5
        // becomes -2880. The smallest fraction, 0.001, gives -6, and the extra 1 makes it -7.
        painter.drawArc(ring, 90 * 16, -static_cast<int>(std::lround(shown * 360 * 16)) - (shown < 0.01 ? 1 : 0));
        ringFraction_ = shown;
        ringComplete_ = complete_;
        return ring_;
    }

    const QPixmap& iconAt(double breath) {
        const double ratio = devicePixelRatioF();
        if (icons_.empty() || icons_.front().devicePixelRatio() != ratio) {
            icons_.clear();
            for (int i = 0; i <= 10; ++i) {
                // From 0.98 to 1.03 of 68 points: at ratio 2 that is 133 pixels for step 0 and 140
                // for step 10.
                const double side = 68 * (0.98 + 0.005 * i) * ratio;
                QPixmap scaled =
                    icon_.scaled(QSize(static_cast<int>(std::lround(side)), static_cast<int>(std::lround(side))),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
                scaled.setDevicePixelRatio(ratio);
                icons_.push_back(std::move(scaled));
            }
        }
        return icons_[static_cast<std::size_t>(std::clamp(std::lround(breath * breathSteps), 0L, 10L))];
    }

    void breathe(int step) {
        if (step == drawnBreath_) return;
        // The old step is kept aside because the region is the difference from what is on screen.
        // When the halo is being drawn live, the kept frames do not match it and the whole square
        // is repainted.
        const int before = drawnBreath_;
        drawnBreath_ = step;
        if (keeping()) update(changed(before, step));
        else repaintHalo();
    }

    void repaintHalo() { update(square()); }

    bool reduceMotion_;
    bool complete_ = false;
    bool seen_ = false;
    kit::Animation fraction_{0};
    kit::Animation scale_{1};
    int drawnBreath_ = 0;  // the breath's step on screen, 0…breathSteps
    kit::StepBeat breath_;
    QPixmap icon_;
    QPixmap glow_;
    bool glowComplete_ = false;
    std::vector<QPixmap> icons_;
    QPixmap ring_;
    // Below the smallest shown fraction of 0.001, so nothing drawn can match it.
    double ringFraction_ = -1;
    bool ringComplete_ = false;
    Look keptLook_;
    std::vector<QImage> kept_;
    // Keyed by the smaller step first and good only for keptLook_, so it is cleared together with
    // kept_.
    std::map<std::pair<int, int>, QRegion> changes_;
};

// A wrapped text of a fixed width whose height follows its lines, also where a layout aligns it.
class WrappedLabel : public QLabel {
public:
    WrappedLabel(int width, QWidget* parent) : QLabel(parent), width_(width) {
        setWordWrap(true);
        setFixedWidth(width);
    }
    // The hint carries the height the lines need at this width, for layouts that go by the hint
    // alone. The present height counts too, so the intro, whose height is fixed to the longer of
    // its texts, is not asked to shrink under the shorter one.
    QSize sizeHint() const override { return {width_, std::max(height(), heightForWidth(width_))}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int width_;
};

// MARK: - Confetti

class ConfettiView : public QWidget {
public:
    explicit ConfettiView(QWidget* parent) : QWidget(parent), frames_([this](double) { update(); }) {
        setObjectName(QStringLiteral("home.confetti"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void burst() {
        // Off and on again, so that a burst during another one begins a new run of the beat.
        frames_.setRunning(false);
        frames_.setRunning(true);
        // A newer burst starts the pause again and keeps the pieces going.
        pause_.start(HomeMotion::confettiPause, [this] { frames_.setRunning(false); });
    }
    bool bursting() const { return frames_.running(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!frames_.ticking()) return;
        const double t = frames_.elapsed();
        // Two limits apply: confettiDraw ends the drawing, while the pause set in burst stops the
        // beat.
        if (t >= HomeMotion::confettiDraw) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colours[4] = {accent(), Palette::green, Qt::white, QColor::fromRgbF(0.4f, 0.8f, 1.0f)};
        for (const auto& piece : HomeMotion::confettiPieces()) {
            // A pose follows from the piece, the time and the width alone, so a late or skipped
            // frame does not disturb the path.
            const auto pose = HomeMotion::confettiPose(piece, t, width());
            painter.save();
            painter.setOpacity(pose.opacity);
            painter.translate(pose.x, pose.y);
            // Qt turns by degrees and the pose holds radians: pi / 2 becomes 90.
            painter.rotate(pose.rotation * 180 / M_PI);
            QPainterPath path;
            // Centred on the origin so the piece turns about its own middle: a size of 8 gives a
            // strip 8 wide and 4 high.
            path.addRoundedRect(QRectF(-piece.size / 2, -piece.size / 4, piece.size, piece.size / 2), 1, 1);
            painter.fillPath(path, colours[piece.colour]);
            painter.restore();
        }
    }

private:
    Beat frames_;
    kit::Delay pause_;
};

// MARK: - Sound switch

namespace {

// The speaker button only shows a state; a click changes nothing here, and HomeView decides the
// new one and calls setMuted.
class SoundSwitch : public QAbstractButton {
public:
    explicit SoundSwitch(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("home.sound"));
        setFixedSize(28, 28);
        setFocusPolicy(Qt::TabFocus);
        kit::HoverCursor::attach(this, PanelCursorShape::link);
    }
    void setMuted(bool muted) {
        muted_ = muted;
        // The text names what a click will do, so it is the opposite of the state: while muted it
        // offers to turn the sound on.
        const QString text = muted ? QStringLiteral("打开引导音效") : QStringLiteral("关闭引导音效");
        setToolTip(text);
        setAccessibleName(text);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kit::Icons::paint(painter, QRectF(6, 6, 16, 16), muted_ ? "speaker.slash.fill" : "speaker.wave.2.fill",
                          Palette::ink3);
    }

private:
    bool muted_ = false;
};

class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::line); }
};

}  // namespace

// MARK: - View

HomeView::HomeView(HomeViewServices services, QWidget* parent) : QWidget(parent), s_(std::move(services)) {
    setObjectName(QStringLiteral("homeView"));
    setMinimumSize(600, 540);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background());
    setPalette(palette);
    muted_ = s_.defaults && s_.defaults->boolValue(HomeSound::mutedKey).value_or(false);
    build();

    // The subscriptions do not call refresh themselves; they share this one CoalescedUpdate, which
    // the stored lambda keeps alive.
    auto coalesced = std::make_shared<CoalescedUpdate>(this, [this] { refresh(); });
    scheduleRefresh_ = [coalesced] { coalesced->request(); };
    // The monitor and the permission centre are used without a check and must be given. The
    // pocket, the defaults and callbacks such as play and close may be missing and are tested
    // where they are used.
    auto& m = *s_.monitor;
    auto later = [this](const auto&) { scheduleRefresh_(); };
    subscriptions_ += m.availableProviders.subscribe(later);
    subscriptions_ += m.providerIssues.subscribe(later);
    subscriptions_ += m.hooksEnabled.subscribe(later);
    subscriptions_ += m.hookStatus.subscribe(later);
    subscriptions_ += m.nextTaskHotKey.subscribe(later);
    subscriptions_ += m.nextTaskHotKeyError.subscribe(later);
    subscriptions_ += m.codexTrusting.subscribe(later);
    subscriptions_ += m.codexTrustError.subscribe(later);
    auto& p = *s_.permissions;
    subscriptions_ += p.accessibility.changes(later);
    subscriptions_ += p.screenRecording.changes(later);
    subscriptions_ += p.loginItem.changes(later);
    subscriptions_ += p.automation.changes(later);
    subscriptions_ += p.pending.changes(later);
    subscriptions_ += p.notice.changes(later);
    subscriptions_ += p.screenRecordingAskedThisRun.changes(later);
    subscriptions_ += p.loginItemError.changes(later);
    subscriptions_ += p.offers.changes(later);
    subscriptions_ += p.relaunchError.changes(later);
    if (s_.pocket) subscriptions_ += s_.pocket->enabled.changes(later);
    refreshFeatures();
    refresh();
}

HomeView::~HomeView() = default;

StepCard* HomeView::card(HomeStep step) const {
    auto it = cards_.find(step);
    return it == cards_.end() ? nullptr : it->second;
}

void HomeView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("home.scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window's colour behind the content from the palette: a style sheet here would put
    // everything inside under Qt's style-sheet style, and each label would lay its text out at
    // every paint.
    scroll_->viewport()->setBackgroundRole(QPalette::Window);
    scroll_->verticalScrollBar()->setStyleSheet(settingsform::thinScrollBarStyle());
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("home.content"));
    content->setAutoFillBackground(true);
    // Takes the palette with the window's colour, which the constructor has to set before it calls
    // build.
    content->setPalette(palette());
    auto* column = new QVBoxLayout(content);
    // The hero's own top leaves room for the glow above the ring.
    column->setContentsMargins(32, 0, 32, 16);
    column->setSpacing(22);

    buildHero(content, column);
    buildStepGroups(content, column);
    buildWhere(content, column);
    column->addStretch(1);
    scroll_->setWidget(content);
    outer->addWidget(scroll_, 1);

    // Outside the scroll area, so the closing button stays in reach when the window is made
    // shorter than its content.
    outer->addWidget(buildFooter());
    buildOverlays();
}

void HomeView::buildHero(QWidget* content, QVBoxLayout* column) {
    hero_ = new QWidget(content);
    hero_->setObjectName(QStringLiteral("home.hero"));
    auto* hero = new QVBoxLayout(hero_);
    hero->setContentsMargins(0, 0, 0, 0);
    hero->setSpacing(12);
    halo_ = new ProgressHaloView(s_.reduceMotion, hero_);
    hero->addWidget(halo_);
    title_ = new FadingLabel(hero_);
    title_->setText(welcome);
    title_->setFont(kit::Typography::font(26, W::bold));
    setInk(title_, Palette::ink);
    title_->setObjectName(QStringLiteral("home.title"));
    title_->setAlignment(Qt::AlignHCenter);
    hero->addWidget(title_);
    intro_ = new WrappedLabel(460, hero_);
    intro_->setFont(kit::Typography::font(13));
    setInk(intro_, Palette::ink2);
    intro_->setObjectName(QStringLiteral("home.intro"));
    intro_->setAlignment(Qt::AlignHCenter);
    // As tall as the longer of its two texts, so the hero keeps its height when it changes.
    intro_->setText(introComplete);
    int introHeight = intro_->heightForWidth(460);
    intro_->setText(introIncomplete);
    introHeight = std::max(introHeight, intro_->heightForWidth(460));
    intro_->setFixedHeight(introHeight);
    hero->addWidget(intro_, 0, Qt::AlignHCenter);
    pill_ = new Pill(hero_);
    hero->addWidget(pill_, 0, Qt::AlignHCenter);
    column->addWidget(hero_);
    enter(hero_, 0, false);
}

// What the steps' cards may do.
StepActions HomeView::stepActions() {
    // The lambdas here hold the view itself, so whoever keeps them must not outlive it; the cards
    // do not, being children of its content.
    StepActions actions;
    actions.run = [this](HomeSteps::HomeAction action) { run(action); };
    actions.requestAutomation = [this](const PermissionCenter::Terminal& terminal) {
        OnboardingActions({s_.monitor, s_.permissions, s_.openSettings, [this] { tap(); }}).requestAutomation(terminal);
    };
    // Clearing pending and notice is enough for the cards to change, since both are subscribed to
    // and lead to refresh.
    actions.cancelWaiting = [this] {
        s_.permissions->pending.set(std::nullopt);
        s_.permissions->notice.set(std::nullopt);
        if (s_.closeGuide) s_.closeGuide();
    };
    actions.trustManually = [this] { s_.monitor->runInTerminal("codex", std::nullopt); };
    actions.relaunch = [this] { s_.permissions->relaunch(); };
    actions.openSettings = s_.openSettings;
    actions.setHotKey = [this](std::optional<HotKey> key) { s_.monitor->nextTaskHotKey.set(std::move(key)); };
    actions.recording = s_.recording;
    actions.denied = [this] {
        if (s_.play) s_.play(HomeSound::Cue::denied);
    };
    return actions;
}

// The step cards in their groups: required, optional, more (with the phone's and the model's rows).
void HomeView::buildStepGroups(QWidget* content, QVBoxLayout* column) {
    const StepActions actions = stepActions();
    struct Group {
        QString name, title, note;
        std::vector<HomeStep> steps;
    };
    const std::vector<Group> groups{
        {QStringLiteral("required"),
         QStringLiteral("必需"),
         QStringLiteral("Zadadizu 靠这几项工作"),
         {HomeStep::agents, HomeStep::accessibility, HomeStep::automation}},
        {QStringLiteral("optional"),
         QStringLiteral("可选"),
         QStringLiteral("更顺手"),
         {HomeStep::loginItem, HomeStep::shortcut}},
        {QStringLiteral("more"), QStringLiteral("更多功能"), QString(), {HomeStep::screenRecording}},
    };
    // Counts across the groups: the six cards start at 0.25, 0.32 and so on up to 0.60. The phone
    // row's 0.67, the model row's 0.74 and the places card's 0.81 continue the series with fixed
    // numbers, so a card added above means moving those.
    int position = 0;
    for (const Group& group : groups) {
        auto* box = new QWidget(content);
        box->setObjectName(QStringLiteral("home.group.") + group.name);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(4, 0, 0, 0);
        header->setSpacing(8);
        auto* title = textLabel(group.title, 12, W::semibold, Palette::ink2, box);
        title->setObjectName(QStringLiteral("home.group.") + group.name + QStringLiteral(".title"));
        header->addWidget(title, 0, Qt::AlignBaseline);
        if (!group.note.isEmpty()) {
            auto* note = textLabel(group.note, 11, W::regular, Palette::ink3, box);
            note->setObjectName(QStringLiteral("home.group.") + group.name + QStringLiteral(".note"));
            header->addWidget(note, 0, Qt::AlignBaseline);
        }
        header->addStretch(1);
        layout->addLayout(header);
        for (HomeStep step : group.steps) {
            auto* card = new StepCard(step, actions, s_.icons, box);
            cards_[step] = card;
            layout->addWidget(card);
            enter(card, 0.25 + 0.07 * position++, true);
        }
        // These two rows are not steps: they are left out of cards_ and get their state from
        // refreshFeatures instead of refresh.
        if (group.name == QStringLiteral("more")) {
            phone_ = new FeatureSetupRow(QStringLiteral("home.feature.phone"), QStringLiteral("iphone"),
                                         QStringLiteral("手机远程"), box);
            phone_->open = [this] {
                if (s_.openSettings) s_.openSettings(MainPane::phone);
            };
            layout->addWidget(phone_);
            enter(phone_, 0.67, true);
            model_ = new FeatureSetupRow(QStringLiteral("home.feature.model"), QStringLiteral("sparkles"),
                                         QStringLiteral("AI 功能与今日图谱"), box);
            model_->open = [this] {
                if (s_.openSettings) s_.openSettings(MainPane::model);
            };
            layout->addWidget(model_);
            enter(model_, 0.74, true);
        }
        column->addWidget(box);
    }
}

// Where the program lives once this window closes.
void HomeView::buildWhere(QWidget* content, QVBoxLayout* column) {
    // The tray's row only where the desktop has a tray to show the icon in.
    const bool tray = s_.trayShown && s_.trayShown();
    // The tray is asked about once for this view; a tray that appears later shows up here with the
    // next fresh view.
    std::vector<Place> places{{QStringLiteral("rectangle.topthird.inset.filled"), QStringLiteral("屏幕顶部的灵动岛"),
                               QStringLiteral("有任务在跑、做完或等你时出现；指针停上去展开列表，点一行回到那个任务。")}};
    if (tray)
        places.push_back({QStringLiteral("menubar.arrow.up.rectangle"), QStringLiteral("托盘里的 Zadadizu 图标"),
                          QStringLiteral("设置、历史记录和今日图谱都在这里；图标上的橙色数字是等你处理的任务数。")});
    places.push_back({QStringLiteral("arrow.uturn.left.circle"), QStringLiteral("再回到这里"),
                      tray ? QStringLiteral("再启动一次 Zadadizu，或点托盘图标菜单里的「主界面…」。")
                           : QStringLiteral("再启动一次 Zadadizu。")});
    where_ = whereCard(places, content);
    column->addWidget(where_);
    enter(where_, 0.81, true);
}

// Quit, settings and later.
QWidget* HomeView::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("home.footer"));
    footer->setAutoFillBackground(true);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(8);
    footerColumn->addWidget(new Hairline(footer));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(32, 4, 32, 14);
    row->setSpacing(10);
    auto* quit = new QPushButton(QStringLiteral("退出 Zadadizu"), footer);
    quit->setObjectName(QStringLiteral("home.quit"));
    quit->setAccessibleName(QStringLiteral("退出 Zadadizu"));
    quit->setToolTip(QStringLiteral("连同灵动岛一起退出，不再提醒任务"));
    quit->setFlat(true);
    quit->setFont(kit::Typography::font(12));
    quit->setCursor(Qt::PointingHandCursor);
    quit->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }").arg(Palette::ink3.name()));
    connect(quit, &QPushButton::clicked, this, [this] {
        if (s_.quit) s_.quit();
    });
    row->addWidget(quit, 0, Qt::AlignVCenter);
    row->addStretch(1);
    settingsButton_ = new HomeButton(QStringLiteral("打开设置"), false, footer);
    settingsButton_->setObjectName(QStringLiteral("home.settings"));
    settingsButton_->setToolTip(QStringLiteral("打开 Zadadizu 的设置"));
    connect(settingsButton_, &QAbstractButton::clicked, this, [this] {
        if (s_.openSettings) s_.openSettings(std::nullopt);
    });
    row->addWidget(settingsButton_, 0, Qt::AlignVCenter);
    // Starts with the wording for an unfinished setup; refresh sets text, name and prominence by
    // the state. HomeQtWindow clicks this button on Return, so the key and the mouse both go
    // through s_.close.
    closeButton_ = new HomeButton(QStringLiteral("稍后再说"), false, footer);
    closeButton_->setObjectName(QStringLiteral("home.close"));
    closeButton_->setToolTip(QStringLiteral("关闭这个窗口；Zadadizu 留在托盘和灵动岛里继续工作"));
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        if (s_.close) s_.close();
    });
    row->addWidget(closeButton_, 0, Qt::AlignVCenter);
    footerColumn->addLayout(row);
    return footer;
}

void HomeView::buildOverlays() {
    // Overlays: the sound switch in the corner, the confetti over everything.
    auto* sound = new SoundSwitch(this);
    sound->setMuted(muted_);
    connect(sound, &QAbstractButton::clicked, this, [this] { toggleSound(); });
    sound_ = sound;
    confetti_ = new ConfettiView(this);
    // Hidden until the first celebration in refresh; after that it stays shown, lets the mouse
    // through and paints nothing between bursts.
    confetti_->hide();
    layOverlays();
}

// Raised in this order, the confetti lies above the switch; clicks still reach the switch since
// the confetti ignores the mouse. At a width of 600 the 28 wide switch sits at 560.
void HomeView::layOverlays() {
    if (sound_) {
        sound_->move(width() - 12 - sound_->width(), 8);
        sound_->raise();
    }
    if (confetti_) {
        confetti_->setGeometry(rect());
        confetti_->raise();
    }
}

void HomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOverlays();
}

void HomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show counts: a view that is hidden and shown again does not repeat the
    // entrance.
    if (!appeared_) {
        appeared_ = true;
        halo_->setBreathing(true);
        if (!s_.reduceMotion && !kit::AnimationClock::shared().disabled()) {
            // While the scale runs, keeping() is false and the halo is drawn live; kept frames are
            // used once it rests at 1.
            halo_->entranceScale().set(0.7);
            halo_->entranceScale().animate(1, Spring{0.6, 0.62});
        }
    }
}

void HomeView::toggleSound() {
    // Flipped and stored before the tap is asked for, because tap itself does not look at muted_.
    muted_ = !muted_;
    if (s_.defaults) s_.defaults->set(HomeSound::mutedKey, muted_);
    static_cast<SoundSwitch*>(sound_)->setMuted(muted_);
    // Unmuting confirms itself with the tap; muting is silent.
    if (!muted_) tap();
}

void HomeView::tap() {
    if (s_.play) s_.play(HomeSound::Cue::tap);
}

void HomeView::run(HomeSteps::HomeAction action) {
    // Made for this one call. The first four cases leave the tap to OnboardingActions, which gets
    // it as a callback; the others tap here before they ask for anything.
    OnboardingActions actions({s_.monitor, s_.permissions, s_.openSettings, [this] { tap(); }});
    using A = HomeSteps::HomeAction;
    switch (action) {
    case A::trustCodexHooks: actions.trustCodexHooks(); return;
    case A::enableHooks: actions.enableHooks(); return;
    case A::showAgents: actions.showAgents(); return;
    case A::requestLoginItem: actions.enableLoginItem(); return;
    case A::requestAccessibility:
        tap();
        s_.permissions->request(PermissionKind::accessibility);
        return;
    case A::requestScreenRecording:
        tap();
        s_.permissions->request(PermissionKind::screenRecording);
        return;
    case A::turnOnPocket:
        tap();
        if (s_.pocket) s_.pocket->setEnabled(true);
        return;
    case A::requestAutomation:
        tap();
        // An old notice goes before the new request; if no terminal is found any more, nothing is
        // requested after that.
        s_.permissions->notice.set(std::nullopt);
        // Looked up again: the terminal may have gone since the button was drawn.
        if (auto primary = s_.permissions->primaryTerminal()) s_.permissions->requestAutomation(*primary);
        return;
    }
}

StepInputs HomeView::inputsFor(HomeStep step, const HomeSteps::States& states) const {
    const CodexMonitorModel& m = *s_.monitor;
    const PermissionCenter& p = *s_.permissions;
    StepInputs in;
    in.step = step;
    in.state = HomeSteps::state(states, step);
    // One step at most has the focus, as each card's step is compared with the same result.
    in.focused = HomeSteps::focus(states) == step;
    in.waiting = HomeSteps::waiting(step, p.pending());
    in.reduceMotion = s_.reduceMotion;
    HomeSteps::ActionInputs action;
    for (const auto& [provider, status] : m.hookStatus())
        if (status.needsTrust) action.someProviderNeedsTrust = true;
    action.hooksEnabled = m.hooksEnabled();
    action.hasPrimaryTerminal = p.primaryTerminal().has_value();
    action.pocketSwitch = s_.pocket != nullptr;
    in.action = HomeSteps::primaryAction(step, in.state, action);
    switch (step) {
    case HomeStep::agents:
        // Goes through allCases so the rows keep one order whatever order the available set has.
        // An agent is either granted or denied here: anything but ready counts as denied.
        for (CodingProvider provider : CodingProviders::allCases)
            if (m.availableProviders().contains(provider))
                in.agents.emplace_back(provider, m.agentState(provider) == SetupState::ready ? PermissionState::granted
                                                                                             : PermissionState::denied);
        in.codexTrusting = m.codexTrusting();
        in.codexTrustError = m.codexTrustError();
        break;
    case HomeStep::automation:
        // Here the terminals' own tools find a task's tab: each found one is ready, none asks.
        if (p.offers())
            for (const std::string& terminal : p.offers()->terminals)
                in.terminals.push_back({{terminal, terminal}, PermissionState::granted});
        else
            for (const auto& terminal : p.installedTerminals()) {
                // A terminal that has no entry yet is shown as unknown, not as denied.
                auto it = p.automation().find(terminal.id);
                in.terminals.push_back({terminal, it == p.automation().end() ? PermissionState::unknown : it->second});
            }
        in.notice = p.notice();
        break;
    case HomeStep::loginItem: in.loginItemError = p.loginItemError(); break;
    case HomeStep::shortcut:
        in.hotKey = m.nextTaskHotKey();
        in.hotKeyError = m.nextTaskHotKeyError();
        break;
    case HomeStep::screenRecording:
        in.screenRecordingAskedThisRun = p.screenRecordingAskedThisRun();
        in.relaunchError = p.relaunchError();
        break;
    default: break;
    }
    return in;
}

// Works everything out again from the models, so it can run as often as needed once build is done.
// complete_ and done_ remember the last round, to tell a change from a repeat.
void HomeView::refresh() {
    HomeSteps::Snapshot snapshot = HomeSteps::snapshot(*s_.permissions, *s_.monitor);
    if (s_.pocket) snapshot.pocketOn = s_.pocket->enabled();
    const HomeSteps::States states = HomeSteps::current(snapshot);
    const SetupProgress progress = HomeSteps::progress(states);
    const bool complete = progress.isComplete();
    // Only a change to complete while this view lives is celebrated.
    if (complete_ && !*complete_ && complete) {
        // Counted with reduced motion too, where the confetti is left out. On the first refresh
        // complete_ is empty, so a setup that was finished before is not celebrated.
        ++celebration_;
        if (!s_.reduceMotion) {
            confetti_->show();
            confetti_->raise();
            confetti_->burst();
        }
    }
    // Set only after the comparison above, which needs the previous value.
    complete_ = complete;
    halo_->set(progress.fraction(), complete);
    title_->fadeTo(complete ? allSet : welcome);
    intro_->setText(complete ? introComplete : introIncomplete);
    pill_->set(QStringLiteral("已完成 %1/%2").arg(progress.done).arg(progress.total), complete ? Palette::green : accent(),
               done_ && *done_ != progress.done);
    // Stored after the pill was told whether the count changed: going from 2 to 3 it did, while on
    // the first refresh there is nothing to compare with.
    done_ = progress.done;
    closeButton_->setText(complete ? QStringLiteral("开始使用") : QStringLiteral("稍后再说"));
    closeButton_->setAccessibleName(closeButton_->text());
    closeButton_->setProminent(complete);
    // The two wordings can differ in width, so the footer's layout has to ask for the size again.
    closeButton_->updateGeometry();
    for (auto& [step, card] : cards_) card->setInputs(inputsFor(step, states));
}

void HomeView::refreshFeatures() {
    // A missing callback counts as not ready, and the row then shows what the feature is for.
    // HomeQtWindow calls this when it comes forward or becomes active again.
    const bool phone = s_.phoneReady && s_.phoneReady();
    phone_->set(phone,
                phone ? QStringLiteral("已开启") : QStringLiteral("离开电脑时在钉钉、飞书里处理任务，或用 Bark 收提醒"));
    const bool model = s_.modelReady && s_.modelReady();
    model_->set(model,
                model ? QStringLiteral("已配置模型") : QStringLiteral("配置一个语言模型，任务摘要和今日总结才会出现"));
}

double HomeView::arc() const { return halo_->shownFraction(); }

void HomeView::reveal(QWidget* widget) {
    // Zero margins scroll only as far as needed to bring the widget into view; null is ignored.
    if (widget) scroll_->ensureWidgetVisible(widget, 0, 0);
}

// Fades the item in after its delay (and slides it up 22 points unless motion is reduced);
// with animations off it is simply there.
void HomeView::enter(QWidget* item, double delay, bool slide) {
    if (kit::AnimationClock::shared().disabled()) return;
    // The item takes over the effect, so the callbacks look it up again from the item rather than
    // keep a pointer to it.
    auto* effect = new QGraphicsOpacityEffect(item);
    effect->setOpacity(0);
    item->setGraphicsEffect(effect);
    // Anything that is not a StepCard only fades, even when a slide is asked for.
    auto* card = dynamic_cast<StepCard*>(item);
    const bool moves = slide && !s_.reduceMotion && card;
    if (moves) card->setEntrance(1, 22);
    auto animation = std::make_unique<kit::Animation>(0);
    kit::Animation* raw = animation.get();
    QPointer<QWidget> target(item);
    raw->setOnChange([target, raw, card, moves] {
        if (!target) return;
        // A value of 0.25 gives opacity 0.25 and an offset of 16.5 points. A spring can pass its
        // goal: at 1.02 the opacity is held to 1 while the card goes 0.44 past its place.
        const double v = raw->value();
        if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(target->graphicsEffect()))
            e->setOpacity(std::clamp(v, 0.0, 1.0));
        if (moves) card->setEntrance(1, 22 * (1 - v));
    });
    raw->setOnFinished([target] {
        if (target) target->setGraphicsEffect(nullptr);  // painted directly again once in place
    });
    // Both the animation and its delay are stored in the view, since as locals they would be gone
    // before the delay ran out. The delay's callback uses the raw pointer, so the animation has to
    // stay in entrances_ until then.
    entrances_.push_back(std::move(animation));
    auto wait = std::make_unique<kit::Delay>();
    wait->start(delay, [raw] { raw->animate(1, Spring{0.55, 0.82}); });
    entranceWaits_.push_back(std::move(wait));
}

}  // namespace veviva::home
