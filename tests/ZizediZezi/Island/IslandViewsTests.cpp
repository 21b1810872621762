#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/UsageMeterRules.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Island/CompactGlanceView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandShapes.h"
#include "ZizediZezi/Island/NotchHeaderQtLayout.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/UsageMeter.h"
#include "ZizediZezi/Kit/UsageRing.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;
using namespace std::chrono;

namespace {

const Date viewNow = Date(seconds(1'750'000'000));

AgentUsage usageWith(CodingProvider provider, std::vector<UsageWindow> windows) {
    return {provider, std::move(windows), viewNow - minutes(2)};
}

// A widget that asks for a fixed size but can shrink to `least`.
class Box : public QWidget {
public:
    Box(QSize hint, QSize least = {}) : hint_(hint), least_(least.isValid() ? least : hint) {}
    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override { return least_; }

private:
    QSize hint_, least_;
};

}  // namespace

TEST(StatusSymbol, ColourPerStatusAndWhenItBounces) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    StatusSymbol failed(CodingSessionStatus::failed);
    StatusSymbol waiting(CodingSessionStatus::waiting);
    EXPECT_EQ(failed.colour(), waiting.colour());
    EXPECT_EQ(failed.colour(), kit::toQColor(IslandColors::amber));
    EXPECT_EQ(StatusSymbol(CodingSessionStatus::idle).colour(), kit::IslandPalette::secondary);

    clock.setDisabled(false);
    StatusSymbol running(CodingSessionStatus::running);
    running.setNudge(1);
    running.setAlarm(1);
    EXPECT_FALSE(running.effects().bouncing());  // only a waiting symbol bounces
    waiting.setNudge(1);
    EXPECT_TRUE(waiting.effects().bouncing());
    clock.advance(2);
    EXPECT_FALSE(waiting.effects().bouncing());
    waiting.setPulsing(true);
    waiting.setCanAnimate(false);
    EXPECT_FALSE(waiting.effects().pulsing());  // the owner cannot animate: no pulse
    waiting.setCanAnimate(true);
    EXPECT_TRUE(waiting.effects().pulsing());

    // Reduce motion: no pulse, no bounce, whatever the counters do.
    clock.setDisabled(true);
    EXPECT_FALSE(waiting.effects().pulsing());
    waiting.setAlarm(5);
    EXPECT_FALSE(waiting.effects().bouncing());
    EXPECT_EQ(waiting.effects().scale(), 1);
}

// The compact strip's status symbols follow the island's nudge and alarm: a nudge bounces the
// waiting symbol once, an alarm three times, a running one never. A new glance keeps the symbol
// of each counter that stays (a bounce under way goes on); a symbol made after a rise does not
// bounce for it.
TEST(StatusSymbol, TheStripsWaitingSymbolBouncesOnTheIslandsNudgeAndAlarm) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 200);
    IslandGlance glance;
    glance.waiting = 2;
    glance.running = 1;
    root.compact()->setGlance(glance, IslandCompactStyle::detailed, 0, viewNow);
    // StatusSymbol has no meta-object of its own: found among the widgets by its type.
    auto symbols = [&] {
        std::vector<StatusSymbol*> out;
        for (auto* widget : root.compact()->findChildren<QWidget*>())
            if (auto* symbol = dynamic_cast<StatusSymbol*>(widget)) out.push_back(symbol);
        return out;
    };
    auto of = [&](CodingSessionStatus status) -> StatusSymbol* {
        for (auto* symbol : symbols())
            if (symbol->status() == status) return symbol;
        return nullptr;
    };
    StatusSymbol* waiting = of(CodingSessionStatus::waiting);
    StatusSymbol* running = of(CodingSessionStatus::running);
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(running, nullptr);
    EXPECT_FALSE(waiting->effects().bouncing());

    root.setAttentionNudge(1);
    EXPECT_TRUE(waiting->effects().bouncing());
    EXPECT_FALSE(running->effects().bouncing());
    const double once = kit::SymbolEffects::bounceDuration(1);
    clock.advance(once + 0.01);
    EXPECT_FALSE(waiting->effects().bouncing());

    // The alarm: three bounces, still going when one would have ended, through a new glance.
    root.setAttentionAlarm(1);
    clock.advance(once + 0.01);
    EXPECT_TRUE(waiting->effects().bouncing());
    glance.waiting = 3;
    root.compact()->setGlance(glance, IslandCompactStyle::detailed, 0, viewNow);
    EXPECT_EQ(of(CodingSessionStatus::waiting), waiting) << "the same symbol in the new glance";
    EXPECT_TRUE(waiting->effects().bouncing());
    clock.advance(kit::SymbolEffects::bounceDuration(3));
    EXPECT_FALSE(waiting->effects().bouncing());
    EXPECT_FALSE(running->effects().bouncing());

    // Nothing waits any more: the waiting counter goes with its symbol; the running one stays.
    glance.waiting = 0;
    glance.running = 2;
    root.compact()->setGlance(glance, IslandCompactStyle::detailed, 0, viewNow);
    ASSERT_EQ(symbols().size(), 1u);
    EXPECT_EQ(symbols()[0], running);
    EXPECT_FALSE(running->effects().bouncing());

    // A waiting symbol made now starts from the counters as they are.
    glance.waiting = 1;
    glance.running = 2;
    root.compact()->setGlance(glance, IslandCompactStyle::detailed, 0, viewNow);
    StatusSymbol* fresh = of(CodingSessionStatus::waiting);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->effects().bouncing());
    root.setAttentionNudge(2);
    EXPECT_TRUE(fresh->effects().bouncing());
}

TEST(StatusSymbol, APulseRepaintsOnlyWhenItsStepChangesAndOnlyWhileShown) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    QWidget owner;
    auto* symbol = new StatusSymbol(CodingSessionStatus::waiting, &owner);
    symbol->setPulsing(true);
    EXPECT_TRUE(symbol->effects().pulsing());
    EXPECT_FALSE(symbol->effects().ticking()) << "not on screen: no frames";
    EXPECT_EQ(clock.activeCount(), 0u);

    owner.show();
    QApplication::processEvents();
    ASSERT_TRUE(symbol->effects().ticking());
    EXPECT_GE(clock.wakeInterval(), 1 / kit::SymbolEffects::repeatingFrames) << "never faster than the repeating pace";
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    } paints;
    symbol->installEventFilter(&paints);
    // One period: 8 steps down and 8 up, where 20 frames a second would paint 24 times.
    for (int i = 0; i < 72; ++i) {
        clock.advance(kit::SymbolEffects::pulsePeriod / 72);
        QApplication::processEvents();
    }
    EXPECT_NEAR(paints.count, 16, 2) << "a period of pulse";

    owner.hide();
    EXPECT_FALSE(symbol->effects().ticking());
    EXPECT_EQ(clock.activeCount(), 0u);
    owner.show();
    EXPECT_TRUE(symbol->effects().ticking());
    // The off switch still stops it, and it comes back with animations.
    clock.setDisabled(true);
    EXPECT_FALSE(symbol->effects().ticking());
    EXPECT_FALSE(symbol->effects().pulsing());
    clock.setDisabled(false);
    EXPECT_TRUE(symbol->effects().ticking());
}

// Several glyphs pulse while requests wait (the header's count, the rows' symbols): a glyph that
// starts pulsing later joins the phase of those already pulsing, so their steps fall on the same
// frames: the program wakes once a step and paints them together, in one paint of their window.
TEST(StatusSymbol, PulsingGlyphsShareTheirFrames) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    QWidget owner;
    owner.resize(200, 40);
    auto* first = new StatusSymbol(CodingSessionStatus::waiting, &owner);
    auto* second = new StatusSymbol(CodingSessionStatus::waiting, &owner);
    second->move(100, 0);
    owner.show();
    QApplication::processEvents();
    first->setPulsing(true);
    EXPECT_EQ(first->effects().opacity(), 1) << "the first pulse starts bright";
    clock.advance(0.37);
    second->setPulsing(true);
    EXPECT_EQ(second->effects().opacity(), first->effects().opacity()) << "the second joins it where it is";
    QApplication::processEvents();

    struct Paints : QObject {
        int windowPaints = 0, glyphs = 0;
        QWidget* watched = nullptr;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (object == watched && event->type() == QEvent::UpdateRequest) ++windowPaints;
            if (object != watched && event->type() == QEvent::Paint) ++glyphs;
            return false;
        }
    } paints;
    paints.watched = &owner;
    owner.installEventFilter(&paints);
    first->installEventFilter(&paints);
    second->installEventFilter(&paints);
    int wakes = 0;
    for (int i = 0; i < 72; ++i) {
        const std::optional<double> next = clock.nextWake();
        clock.advance(kit::SymbolEffects::pulsePeriod / 72);
        if (next && *next <= clock.now()) ++wakes;
        QApplication::processEvents();
        EXPECT_EQ(first->effects().opacity(), second->effects().opacity());
    }
    EXPECT_LE(wakes, 18) << "a period of one pulse's steps, not two";
    EXPECT_NEAR(paints.glyphs, 32, 4) << "both glyphs at every step";
    EXPECT_NEAR(paints.windowPaints, 16, 2) << "in one paint of their window";
    EXPECT_EQ(kit::SymbolEffects::pulsingCount(), 2);
    first->setPulsing(false);
    second->setPulsing(false);
    EXPECT_EQ(kit::SymbolEffects::pulsingCount(), 0);
}

TEST(StatusSymbol, PaintsItsGlyphCentredInItsColour) {
    kittest::QuietAnimations quiet;
    for (double dpr : {1.0, 2.0}) {
        StatusSymbol symbol(CodingSessionStatus::running);
        symbol.setSymbolSize(16);
        symbol.resize(symbol.sizeHint());
        const QImage image = kittest::render(symbol, dpr);
        EXPECT_EQ(image.size(), QSize(20, 20) * dpr);
        const QRect bounds = kittest::alphaBounds(image, 8);
        EXPECT_TRUE(QRect(QPoint(0, 0), image.size()).contains(bounds));
        EXPECT_NEAR(bounds.center().x(), image.width() / 2.0, 2 * dpr);
        EXPECT_TRUE(kittest::near(kittest::strongestColour(image), kit::toQColor(IslandColors::blue)));
    }
}

TEST(UsageMeter, FigureTapAndTooltip) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    UsageMeter meter(defaults);
    meter.setMeterSize(14);
    meter.setFigure(UsageMeter::Figure::labelled);
    meter.setInteractive(true);
    meter.setUsage(usageWith(CodingProvider::codex, {{"5h", 30.4, std::nullopt}, {"7d", 80, std::nullopt}}), viewNow);
    EXPECT_EQ(meter.percentText(), "80%");
    EXPECT_TRUE(meter.toolTip().endsWith("\n点击切换 7d / 5h"));
    EXPECT_EQ(meter.accessibleName().toStdString(),
              UsageMeterRules::tooltip(meter.usage(), viewNow));

    const auto parts = meter.parts();
    EXPECT_NEAR(parts.icon.width(), 14 * 0.86, 1e-9);
    EXPECT_NEAR(parts.ring.left() - parts.icon.right(), 14 * 0.28, 1e-9);
    EXPECT_FALSE(parts.label.isEmpty());
    EXPECT_NEAR(parts.label.left() - parts.percent.right(), 1.5, 1e-9);
    meter.resize(meter.sizeHint());

    // A tap on the ring switches to the short window, for that agent everywhere.
    const QPointF inRing = parts.ring.center();
    QMouseEvent press(QEvent::MouseButtonPress, inRing, meter.mapToGlobal(inRing), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, inRing, meter.mapToGlobal(inRing), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&meter, &press);
    QApplication::sendEvent(&meter, &release);
    EXPECT_EQ(defaults->boolValue("islandUsageShort.codex"), true);
    EXPECT_EQ(meter.percentText(), "30%");
    UsageMeter other(defaults);
    other.setUsage(meter.usage(), viewNow);
    EXPECT_TRUE(other.showsShort());

    // Not interactive, or one window only: a tap does nothing and there is no hint.
    UsageMeter quietMeter(defaults);
    quietMeter.setUsage(usageWith(CodingProvider::claude, {{"5h", 10, std::nullopt}, {"7d", 20, std::nullopt}}), viewNow);
    quietMeter.toggle();
    EXPECT_FALSE(defaults->boolValue("islandUsageShort.claude"));
    EXPECT_FALSE(quietMeter.toolTip().contains("点击切换"));
    UsageMeter single(defaults);
    single.setInteractive(true);
    single.setUsage(usageWith(CodingProvider::claude, {{"5h", 10, std::nullopt}}), viewNow);
    single.toggle();
    EXPECT_FALSE(defaults->boolValue("islandUsageShort.claude"));

    // No figure: ring only; no current window: no text.
    single.setFigure(UsageMeter::Figure::none);
    EXPECT_TRUE(single.parts().percent.isEmpty());
    single.setFigure(UsageMeter::Figure::percent);
    single.setUsage(usageWith(CodingProvider::claude, {}), viewNow);
    EXPECT_EQ(single.percentText(), "");
}

TEST(UsageRing, LayersProbeAsTheRulesSay) {
    kittest::QuietAnimations quiet;
    UsageRing ring;
    ring.setRingSize(40);
    ring.setShowsShort(false);
    ring.setUsage(usageWith(CodingProvider::codex, {{"5h", 0, std::nullopt}, {"7d", 85, std::nullopt}}), viewNow);
    ring.resize(ring.sizeHint());
    for (double dpr : {1.0, 2.0}) {
        const QImage image = kittest::render(ring, dpr);
        // The long arc starts at twelve o'clock in red at full strength.
        const QColor top = kittest::pixelAt(image, {21.5, 3});
        EXPECT_TRUE(kittest::near(top, kit::toQColor(UsageMeterRules::red), 12)) << top.name().toStdString();
        EXPECT_GT(top.alpha(), 200);
        // 85 % leaves the last part of the circle (at about eleven o'clock) to the dim track.
        const QColor gap = kittest::pixelAt(image, {15, 4});
        EXPECT_LT(gap.alpha(), 80);
        // The 0 % pie is a green sliver just right of twelve o'clock, at 0.6 (the figure names the long window).
        const QColor sliver = kittest::pixelAt(image, {20.6, 12});
        EXPECT_GT(sliver.green(), sliver.red() + 50) << sliver.name().toStdString();
        EXPECT_GT(kittest::pixelAt(image, {20, 28}).alpha(), 20);   // the inner disc
        EXPECT_LT(kittest::pixelAt(image, {20, 28}).alpha(), 60);
        kittest::save(image, dpr == 1 ? "ring@1x" : "ring@2x");
    }
}

TEST(NotchHeaderQtLayout, PlacesWidgetsAsThePlanSays) {
    kittest::QuietAnimations quiet;
    QWidget header;
    auto* layout = new NotchHeaderQtLayout(&header);
    layout->setRules({180, 37, 14, 12});
    auto* lead = new Box({90, 16}, {20, 16});
    auto* meter1 = new Box({60, 14}, {30, 14});
    auto* meter2 = new Box({60, 14}, {30, 14});
    auto* actions = new Box({80, 20});
    for (QWidget* w : {static_cast<QWidget*>(lead), static_cast<QWidget*>(meter1), static_cast<QWidget*>(meter2),
                       static_cast<QWidget*>(actions)})
        layout->addWidget(w);
    EXPECT_EQ(NotchHeaderQtLayout::measure(layout->itemAt(0), 52.0), (Size{52, 16}));
    EXPECT_EQ(NotchHeaderQtLayout::measure(layout->itemAt(1), 0.0), (Size{30, 14}));
    EXPECT_EQ(NotchHeaderQtLayout::measure(layout->itemAt(1), std::nullopt), (Size{60, 14}));

    header.resize(600, 60);
    layout->setGeometry(QRect(0, 0, 600, 60));
    const auto plan = layout->plan(600);
    EXPECT_TRUE(plan.inStrip);
    EXPECT_EQ(plan.leftMeters, 2);
    EXPECT_EQ(lead->geometry(), QRect(0, 11, 52, 16));  // centred on 18.5
    EXPECT_EQ(meter1->geometry().left(), 64);
    EXPECT_EQ(actions->geometry().right(), 599);
    EXPECT_EQ(layout->heightForWidth(600), 30);
    // Without a notch the row goes below the strip.
    layout->setRules({0, 37, 14, 12});
    EXPECT_EQ(layout->heightForWidth(600), 37 + 6 + 20);
    EXPECT_EQ(layout->sizeHint().width(), 600);
}

TEST(BrandImages, TemplatesTakeTheInkOfTheirBar) {
    kittest::QuietAnimations quiet;
    for (double dpr : {1.0, 2.0}) {
        const QImage menu = BrandImages::render(BrandIcon::menuBarImage(), Qt::white, dpr);
        const QImage pocket = BrandImages::render(BrandIcon::pocketImage(), Qt::white, dpr);
        EXPECT_EQ(menu.size(), QSize(18, 18) * dpr);
        EXPECT_EQ(pocket.size(), QSize(14, 18) * dpr);
        // The strokes stay inside with their round caps: 3.4 − 0.95 and 14.9 + 0.95.
        const QRect bounds = kittest::alphaBounds(menu, 16);
        EXPECT_GE(bounds.left(), static_cast<int>(2.0 * dpr));
        EXPECT_LE(bounds.bottom(), static_cast<int>(16.0 * dpr));
        // The crossbar at y 10.6 spans the middle; the chevron's point is at (7, 12).
        EXPECT_GT(kittest::pixelAt(menu, {9.0, 10.6}).alpha(), 200);
        EXPECT_GT(kittest::pixelAt(pocket, {7.0, 11.6}).alpha(), 150);
        EXPECT_EQ(kittest::pixelAt(pocket, {7.0, 4}).alpha(), 0);
        // For people: both images on a dark bar in light ink and on a light bar in dark ink.
        QImage bars(QSize(80, 44) * dpr, QImage::Format_ARGB32_Premultiplied);
        bars.setDevicePixelRatio(dpr);
        QPainter painter(&bars);
        painter.fillRect(QRectF(0, 0, 80, 22), QColor(30, 30, 32));
        painter.fillRect(QRectF(0, 22, 80, 22), QColor(236, 236, 238));
        for (int row = 0; row < 2; ++row) {
            const QColor ink = row == 0 ? QColor(240, 240, 240) : QColor(20, 20, 20);
            painter.drawImage(QPointF(10, 2 + 22 * row), BrandImages::render(BrandIcon::menuBarImage(), ink, dpr));
            painter.drawImage(QPointF(40, 2 + 22 * row), BrandImages::render(BrandIcon::pocketImage(), ink, dpr));
        }
        painter.end();
        kittest::save(bars, dpr == 1 ? "tray-images@1x" : "tray-images@2x");
    }
    QPalette dark;
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QPalette light;
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    EXPECT_GT(BrandImages::templateInk(dark).lightness(), 200);
    EXPECT_LT(BrandImages::templateInk(light).lightness(), 50);

    const QPalette saved = QApplication::palette();
    QApplication::setPalette(dark);
    const QImage onDark = BrandImages::menuBarIcon().pixmap(36, 36).toImage();
    QApplication::setPalette(light);
    const QImage onLight = BrandImages::menuBarIcon().pixmap(36, 36).toImage();
    QApplication::setPalette(saved);
    EXPECT_GT(kittest::strongestColour(onDark).lightness(), 200);
    EXPECT_LT(kittest::strongestColour(onLight).lightness(), 50);
}

TEST(IslandShapes, OnePathForPaintClipAndMask) {
    kittest::QuietAnimations quiet;
    const QPainterPath strip = IslandShapes::outline(QRectF(0, 0, 330, 30));
    EXPECT_EQ(strip.boundingRect(), QRectF(2.5, 0, 325, 30));
    EXPECT_TRUE(strip.contains(QPointF(165, 15)));
    EXPECT_TRUE(strip.contains(QPointF(10, 1)));     // inside the left ear, at the top
    EXPECT_FALSE(strip.contains(QPointF(5, 1)));     // outside the ear's curve
    EXPECT_FALSE(strip.contains(QPointF(5, 12)));
    EXPECT_FALSE(strip.contains(QPointF(17, 29.5)));  // the rounded bottom corner
    const QPainterPath open = IslandShapes::outline(QRectF(0, 0, 330, 30), false);
    EXPECT_EQ(QPointF(open.elementAt(0)), QPointF(327.5, 0));
    EXPECT_EQ(QPointF(open.elementAt(open.elementCount() - 1)), QPointF(2.5, 0));

    const QPainterPath surface = IslandShapes::surface(QRectF(0, 0, 712, 612), QSizeF(680, 258));
    EXPECT_EQ(surface.boundingRect(), QRectF(18.5, 0, 675, 258));

    // The shadow is darkest under the middle and fades out beyond the edge.
    const QImage shadow = IslandShapes::shadowImage(surface, 12, 1);
    const int pad = static_cast<int>(std::ceil(12 * 2 + 2));
    const QColor middle = shadow.pixelColor(pad + 340, pad + 129);
    const QColor beyond = shadow.pixelColor(pad + 340, pad + 258 + 20);
    EXPECT_GT(middle.alpha(), 240);
    EXPECT_LT(beyond.alpha(), 20);

    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    int changes = 0;
    SettledShadow settled([&] { ++changes; });
    settled.setVisible(true);
    clock.advance(0.1);
    EXPECT_GT(settled.opacity(), 0.2);
    EXPECT_LT(settled.opacity(), 0.45);
    clock.advance(0.1);
    EXPECT_DOUBLE_EQ(settled.opacity(), 0.45);
    settled.setVisible(false);
    EXPECT_EQ(settled.opacity(), 0);  // vanishes at once
    EXPECT_GT(changes, 3);
}

// The largest difference of alpha between two images of one size (255 when the sizes differ).
int largestAlphaDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 255;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) largest = std::max(largest, std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))));
    return largest;
}

TEST(IslandShapes, OutlineShadowsOfAnySizeComeFromOneBlur) {
    struct Case {
        QSizeF size;
        double ratio;
        int tolerance;  // fractional sizes land up to a device pixel apart
    };
    const Case cases[] = {
        {{680, 258}, 1, 1}, {{680, 612}, 1, 1}, {{96, 61}, 1, 1}, {{680.4, 301.7}, 1, 40},
        {{700, 90}, 2, 1},  {{412.25, 180.5}, 2, 40},
    };
    OutlineShadow shadow;
    for (const Case& c : cases) {
        const QImage made = shadow.image(QRectF(QPointF(17.3, 0), c.size), 7, c.ratio);
        const QImage blurred = IslandShapes::shadowImage(IslandShapes::outline(QRectF(QPointF(0, 0), c.size)), 7, c.ratio);
        EXPECT_LE(largestAlphaDifference(made, blurred), c.tolerance) << c.size.width() << "x" << c.size.height() << " @" << c.ratio;
    }
    EXPECT_EQ(shadow.computations(), 2) << "one blur per pixel ratio";

    // Outlines whose bottom corners still grow are blurred for their own shape.
    const QSizeF small(330, 40);
    const QImage made = shadow.image(QRectF(QPointF(0, 0), small), 7, 1);
    EXPECT_EQ(made, IslandShapes::shadowImage(IslandShapes::outline(QRectF(QPointF(0, 0), small)), 7, 1));
    EXPECT_EQ(shadow.computations(), 3);
}

// What the shadow paints beside the opaque surface is what the whole shadow at that opacity
// shows there, at whole and fractional places, one and two device pixels a point.
TEST(IslandShapes, TheOutlineShadowPaintsWhatShowsBesideTheSurface) {
    struct Case {
        QRectF surface;
        double ratio;
    };
    const Case cases[] = {{{16, 0, 680, 258}, 1}, {{17.3, 0, 412.5, 180.5}, 1}, {{16, 0, 680, 612}, 2}, {{40.25, 0, 96, 61}, 2}};
    for (const Case& c : cases) {
        const QSize size(760, 660);
        auto canvas = [&] {
            QImage image(size * c.ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.ratio);
            image.fill(Qt::transparent);
            return image;
        };
        const QPainterPath outline = IslandShapes::outline(c.surface);
        QImage painted = canvas();
        {
            OutlineShadow shadow;
            QPainter p(&painted);
            p.setRenderHint(QPainter::Antialiasing);
            shadow.paint(p, c.surface, 7, 0.45);
            p.fillPath(outline, Qt::black);
        }
        QImage whole = canvas();
        {
            OutlineShadow shadow;
            const QImage image = shadow.image(c.surface, 7, c.ratio);
            const QPointF corner = outline.boundingRect().topLeft() - QPointF(16, 16);
            QPainter p(&whole);
            p.setRenderHint(QPainter::Antialiasing);
            p.setOpacity(0.45);
            p.drawImage(QPointF(std::round(corner.x() * c.ratio) / c.ratio, std::round(corner.y() * c.ratio) / c.ratio), image);
            p.setOpacity(1);
            p.fillPath(outline, Qt::black);
        }
        EXPECT_LE(largestAlphaDifference(painted, whole), 2) << c.surface.width() << "x" << c.surface.height() << " @" << c.ratio;
    }
}

TEST(UsageMeters, OneQuietMeterPerAgentKeptAcrossUpdates) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    UsageMeters row(defaults);
    row.setMeterSize(10);
    row.setFigure(UsageMeter::Figure::percent);
    row.setUsage({usageWith(CodingProvider::claude, {{"5h", 10, std::nullopt}}),
                  usageWith(CodingProvider::codex, {{"7d", 60, std::nullopt}})},
                 viewNow);
    ASSERT_EQ(row.meters().size(), 2u);
    UsageMeter* codex = row.meters()[1];
    row.setUsage({usageWith(CodingProvider::codex, {{"7d", 61, std::nullopt}})}, viewNow);
    ASSERT_EQ(row.meters().size(), 1u);
    EXPECT_EQ(row.meters()[0], codex);
    EXPECT_EQ(codex->percentText(), "61%");
    // The row's meters do not take taps.
    codex->toggle();
    EXPECT_FALSE(defaults->boolValue("islandUsageShort.codex"));
    EXPECT_FALSE(codex->toolTip().contains("点击切换"));
}
