/*
 * Draws two pictures of the collapsed island for the settings: a small pictogram painted from
 * constants, and a preview fed by the monitor. In the preview, monitor and screen changes ask
 * update_ for a refresh(), which works out the notch and strip widths, builds a glance and hands
 * it to the CompactGlanceView child. The parent paints the gradient and the black strip, and the
 * child lies on top. Both take their position from stripRect(), so the animated width_ keeps them
 * together.
 */
#include "ZizediZezi/Settings/IslandStylePictures.h"

#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Settings/IslandPaneRules.h"
#include "ZizediZezi/Island/CompactGlanceView.h"
#include "ZizediZezi/Island/IslandShapes.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/Typography.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace veviva {

namespace Palette = kit::Palette;
using W = kit::Typography::Weight;
using kit::IslandPalette::white;

// MARK: - Style thumbnail

IslandStyleThumbnail::IslandStyleThumbnail(IslandCompactStyle style, QWidget* parent) : QWidget(parent), style_(style) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The insets of 8 on both sides leave 104 of the 120 px. The detailed parts take 5 + 5 + 22 on the
// left and 18 + 5 plus the count on the right, too much to sit apart within the 60 px left of 76.
QSize IslandStyleThumbnail::sizeHint() const { return {style_ == IslandCompactStyle::detailed ? 120 : 76, 18}; }

void IslandStyleThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = sizeHint();
    // Centres the picture if the widget is larger than its hint: 140 px wide in the detailed style
    // starts it at x = 10.
    const QRectF frame(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(frame, 6, 6);
    const double left = frame.left() + 8, right = frame.right() - 8, middle = frame.center().y();
    p.setBrush(Palette::green);
    p.drawEllipse(QPointF(left + 2.5, middle), 2.5, 2.5);
    QFont font = kit::Typography::font(8, W::bold);
    const double countWidth = QFontMetricsF(font).horizontalAdvance(QStringLiteral("2"));
    if (style_ == IslandCompactStyle::detailed) {
        p.setBrush(white(0.45));
        p.drawRoundedRect(QRectF(left + 5 + 5, middle - 1.5, 22, 3), 1.5, 1.5);
        p.setBrush(white(0.35));
        p.drawRoundedRect(QRectF(right - countWidth - 5 - 18, middle - 1.5, 18, 3), 1.5, 1.5);
    }
    p.setFont(font);
    // The pen stays off until here, since it would outline the dot and the bars; text needs it.
    p.setPen(white(0.8));
    p.drawText(QRectF(right - countWidth, frame.top(), countWidth, frame.height()), Qt::AlignCenter, QStringLiteral("2"));
}

// MARK: - Style preview

IslandStylePreview::IslandStylePreview(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), update_(this, [this] { refresh(); }) {
    setObjectName("island.stylePreview");
    setAccessibleName(QStringLiteral("灵动岛收起时的预览"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(96);
    // Made before width_ gets its callback and before the first refresh(), as place() uses glance_
    // without a null check.
    glance_ = new CompactGlanceView(services_.defaults, this);
    glance_->setObjectName("island.stylePreview.glance");
    glance_->setAttribute(Qt::WA_TransparentForMouseEvents);
    width_.setOnChange([this] {
        place();
        update();
    });
    if (services_.monitor) willChange_ = services_.monitor->willChange.subscribe([this] { update_.request(); });
    if (services_.screens)
        subscriptions_ += services_.screens->screens().changes([this](const auto&) { update_.request(); });
    refresh();
}

IslandStylePreview::~IslandStylePreview() = default;

int IslandStylePreview::titleLimit() const { return IslandPaneRules::previewTitleLimit(notchWidth_); }

QRectF IslandStylePreview::stripRect() const {
    const double w = width_.value();
    return {(width() - w) / 2, 0, w, 32};
}

void IslandStylePreview::refresh() {
    if (!services_.monitor) return;
    CodexMonitorModel& monitor = *services_.monitor;
    const auto screens = services_.screens ? services_.screens->screens().current() : std::vector<desktop::ScreenInfo>{};
    // Stored before titleLimit() is called below, which derives the limit from it.
    notchWidth_ = IslandPaneRules::previewNotchWidth(IslandPaneRules::notched(monitor.islandScreen(), screens));
    const IslandCompactStyle style = monitor.island.compactStyle();
    // With the style and target unchanged neither branch below runs, so monitor updates don't
    // interrupt a spring under way.
    const double target = IslandPaneRules::previewStripWidth(style, notchWidth_);
    // The strip moves to a new width with a spring when the style changes; otherwise it jumps.
    if (style_ && *style_ != style) width_.animate(target, Spring{0.34, 0.78});
    else if (width_.target() != target) width_.set(target);
    // Stored after the comparison: set earlier, a new style would look unchanged and the strip
    // would jump.
    style_ = style;

    const Date now = services_.clock ? services_.clock->now() : Clock::system()->now();
    IslandGlance::Inputs in;
    in.readError = monitor.readError();
    in.attentionCount = monitor.attentionCount();
    in.runningCount = monitor.runningCount();
    in.unreadIDs = monitor.unreadIDs();
    if (monitor.island.showUsage()) in.displayedUsage = monitor.displayedUsage(now);
    in.longestWaiting = monitor.longestWaiting();
    in.sessions = monitor.sessions();
    in.toolActivities = monitor.toolActivities();
    in.runningSince = monitor.runningSince();
    IslandGlance glance = IslandGlance::make(in, titleLimit(), now);
    // The strip's widgets are made anew on each change: only when what it shows changed.
    if (!shown_ || shown_->glance != glance || shown_->style != style || shown_->notchWidth != notchWidth_) {
        glance_->setGlance(glance, style, notchWidth_, now);
        // The glance is moved away here, so the view must have it first. The time is not kept: its
        // passing rebuilds the widgets only if it changes the glance itself.
        shown_ = Shown{std::move(glance), style, notchWidth_};
    }
    place();
    update();
}

// toAlignedRect rounds outwards, so the child covers the whole strip: x 80.5 with width 199
// becomes x 80 with width 200.
void IslandStylePreview::place() { glance_->setGeometry(stripRect().toAlignedRect()); }

void IslandStylePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void IslandStylePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    // Set before both fills, so the rounded corners apply to the gradient and the strip alike.
    p.setClipPath(clip);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.16f, 0.32f, 0.62f));
    gradient.setColorAt(1, QColor::fromRgbF(0.95f, 0.55f, 0.32f));
    p.fillRect(rect(), gradient);
    p.fillPath(IslandShapes::outline(stripRect()), Qt::black);
}

}  // namespace veviva
