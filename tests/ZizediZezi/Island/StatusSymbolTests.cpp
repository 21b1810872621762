#include "Platform/Files/UserDefaults.h"
#include "ZizediZezi/Island/CompactGlanceView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <gtest/gtest.h>

#include <cmath>

using namespace veviva;
using namespace std::chrono;

namespace {

const Date viewNow = Date(seconds(1'750'000'000));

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
// frames: the program wakes once a step and paints them together, in one ordinary paint of their
// window, only over the glyphs' rectangles, never as a synchronous repaint inside the clock's tick.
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
        QRegion windowPainted;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (object == watched && event->type() == QEvent::UpdateRequest) ++windowPaints;
            if (object == watched && event->type() == QEvent::Paint)
                windowPainted += static_cast<QPaintEvent*>(event)->region();
            if (object != watched && event->type() == QEvent::Paint) ++glyphs;
            return false;
        }
    } paints;
    paints.watched = &owner;
    owner.installEventFilter(&paints);
    first->installEventFilter(&paints);
    second->installEventFilter(&paints);
    int wakes = 0, paintedInTicks = 0;
    for (int i = 0; i < 72; ++i) {
        const std::optional<double> next = clock.nextWake();
        const int before = paints.glyphs;
        clock.advance(kit::SymbolEffects::pulsePeriod / 72);
        paintedInTicks += paints.glyphs - before;
        if (next && *next <= clock.now()) ++wakes;
        EXPECT_EQ(first->effects().opacity(), second->effects().opacity());
        QApplication::processEvents();
    }
    EXPECT_LE(wakes, 18) << "a period of one pulse's steps, not two";
    EXPECT_EQ(paintedInTicks, 0) << "a step was repainted at once inside the clock's tick";
    EXPECT_NEAR(paints.glyphs, 32, 4) << "both glyphs at every step";
    EXPECT_NEAR(paints.windowPaints, 16, 2) << "in one paint of their window";
    EXPECT_TRUE(paints.windowPainted.subtracted(QRegion(first->geometry()) + second->geometry()).isEmpty())
        << "nothing but the glyphs drawn again";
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
