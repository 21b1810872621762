// The voice on the island: the speaking card under the compact strip (its place, parts,
// actions and motion) and the mute chip at the head of the expanded header's actions.
// Renders go to the build folder's gallery.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/IslandVoiceRules.h"
#include "ZizediZezi/Alerts/SpeakingBubble.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandViewModels.h"
#include "ZizediZezi/Island/ReorderableMeter.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "tests/VevivaCore/Island/IslandHarness.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace veviva;
using namespace std::chrono_literals;
using Speaking = VoiceAssistant::Speaking;

namespace {

// The voice as the application hands it to the island: what it says, its mute, and a call
// after each change.
class VoiceDetails final : public IslandRowDetails {
public:
    std::optional<Speaking> spokenLine() const override { return line.current(); }
    std::optional<Date> voiceMutedUntil() const override { return mutedUntil.current(); }
    // Both publishers feed one callback without an argument, so a listener can't tell which
    // changed and reads spokenLine() and voiceMutedUntil() back. The closure holds both inner
    // subscriptions, so the one returned to the caller keeps them alive together.
    Subscription observeVoice(std::function<void()> changed) const override {
        auto spoken = std::make_shared<Subscription>(line.changes([changed](const auto&) { changed(); }));
        auto muted = std::make_shared<Subscription>(mutedUntil.changes([changed](const auto&) { changed(); }));
        // Cancelling must end both halves; with one left, a listener that had unsubscribed would
        // still be called for the other value.
        return Subscription([spoken, muted] {
            spoken->reset();
            muted->reset();
        });
    }
    Rgb sessionColour(const std::string&) const override { return {0.98, 0.62, 0.36, 1}; }

    // The tests play the application by setting these two directly. VoiceActions sets them too, so
    // a click on the island comes back to the view through the same observers.
    Published<std::optional<Speaking>> line;
    Published<std::optional<Date>> mutedUntil;
};

// Acts like the voice assistant: a stop silences it, a mute stores its end.
class VoiceActions final : public IslandViewActions {
public:
    // Keeps a reference, so the details must outlive the actions; the tests declare them in that
    // order.
    explicit VoiceActions(VoiceDetails& details) : details_(details) {}
    // Logs before it clears the line, because clearing calls the observers at once and the log
    // should already hold the cause.
    void stopVoice() override {
        calls.push_back("stop");
        details_.line.set(std::nullopt);
    }
    // Serves both ways: a time mutes until then, nullopt resumes. It leaves the spoken line alone,
    // so silencing a line that is being spoken takes a separate stop.
    void setVoiceMutedUntil(std::optional<Date> until) override {
        calls.push_back(until ? "mute" : "resume");
        mutes.push_back(until);
        details_.mutedUntil.set(until);
    }
    std::vector<std::string> calls;
    // Grows only with mute and resume, not with stop, so its indexes don't match those of calls;
    // the tests read the last entry.
    std::vector<std::optional<Date>> mutes;

private:
    VoiceDetails& details_;
};

// The tests look for these values again: the title and the last folder of cwd, "web-console", in
// the card's title, and provider with sessionID as "claude:c-login" when the session is opened.
CodingSession loginSession() {
    CodingSession s;
    s.sessionID = "c-login";
    s.provider = CodingProvider::claude;
    s.status = CodingSessionStatus::completed;
    s.title = "登录页改版";
    s.cwd = "/home/dev/web-console";
    s.lastActivityAt = islandtest::at(900);
    return s;
}

const std::string shortLine = "登录页改好了，测试都过了，等你看一眼。";

using kittest::inAncestor;

// Takes the date as milliseconds since the Unix epoch; Qt turns that into the machine's own time
// zone, so the expected label holds wherever the test runs.
QTime localTime(Date date) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).time();
}

IslandExpandedModel mutedHeaderModel(Date until) {
    IslandExpandedModel model;
    model.attentionCount = 2;
    model.runningCount = 1;
    CodingSession waiting;
    waiting.sessionID = "s-wait";
    waiting.title = "迁移数据库";
    model.longestWaiting = waiting;
    model.longestWaitAge = "12m";
    // Puts now 40 minutes before the end, so the mute is still running and the chip has a reason
    // to show.
    const Date now = until - 40min;
    // Two providers with two windows each give the header meters that compete with the chip for
    // room.
    model.usage = {{CodingProvider::claude, {{"5h", 42, now + 2h}, {"7d", 71, now + 48h}}, now},
                   {CodingProvider::codex, {{"5h", 12, now + 2h}, {"7d", 86, now + 48h}}, now}};
    model.now = now;
    model.nothingToList = true;
    model.voiceMutedUntil = until;
    return model;
}

}  // namespace

// Follows one card through its life with a real controller: appear, open the session, hide while
// expanded, return, change its line, stop, mute. The steps share one root and one action log, so
// their order matters.
TEST(IslandSpeakingCard, HangsUnderTheCompactStripAndActsThroughTheIsland) {
    kittest::QuietAnimations quiet;
    islandtest::Rig rig;
    auto& island = rig.start();
    const CodingSession session = loginSession();
    rig.monitor->list = {session};
    rig.publish();

    auto defaults = std::make_shared<MemoryUserDefaults>();
    VoiceDetails details;
    VoiceActions actions(details);
    // Declared after the rig, the details and the actions, so it is destroyed before the objects
    // it was given pointers to.
    IslandRootView root(defaults);
    root.resize(712, 612);  // the rig's panel: (364, 0, 712, 612)
    root.bind(island, rig.monitor.get(), &details);
    root.setViewActions(&actions);
    root.setClock(rig.clock);
    root.show();
    QApplication::processEvents();
    EXPECT_EQ(root.speakingBubble(), nullptr) << "nothing spoken: no card, nothing ticking";

    // The details and the rig's monitor are separate fakes; setting the line doesn't raise the
    // monitor's flag, so the test sets both before letting events run.
    details.line.set(Speaking{session, shortLine, "line-1"});
    rig.monitor->speaking = true;
    QApplication::processEvents();
    SpeakingBubble* card = root.speakingBubble();
    // Fatal because the pointer is used from here on. The same card serves the whole test: it is
    // hidden and shown again, and later lines reuse it.
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());

    // 8 below the strip, centred on it, where the controller lets the pointer through.
    const QRect rest = root.speakingCardRect();
    const QRectF strip = root.surfaceRect();
    // Worked out from a 712 wide root and a strip 30 high: (712 - 440) / 2 = 136 from the left, 30
    // + 8 = 38 from the top.
    EXPECT_EQ(rest, QRect(136, 38, 440, 64));
    EXPECT_EQ(rest.top(), strip.bottom() + 8);
    // The card goes through QRectF because QRect's centre is a whole number: it would give 355
    // where the true middle is 356.
    EXPECT_EQ(QRectF(rest).center().x(), strip.center().x());
    ASSERT_TRUE(island.speakingBubbleFrame());
    // The controller's frame is in the rig's coordinates, where the panel starts at x = 364, so
    // the card's 136 becomes 500 there.
    EXPECT_EQ(QRectF(rest).translated(364, 0), kit::toQt(*island.speakingBubbleFrame()));
    // The widget's corner need not be the card's, so cardRect's offset within the widget is added
    // before comparing.
    EXPECT_EQ(inAncestor(card, &root).topLeft() + SpeakingBubble::cardRect().topLeft(), rest.topLeft());

    // Its parts lie inside the card, apart; the title and a line that fits are shown whole.
    std::vector<std::pair<const char*, QWidget*>> parts{{"title", card->titleLabel()},
                                                        {"line", card->lineLabel()},
                                                        {"stop", card->stopButton()},
                                                        {"mute", card->muteButton()}};
    std::vector<QRect> seen;
    for (const auto& [name, part] : parts) {
        const QRect placed = inAncestor(part, &root);
        EXPECT_TRUE(rest.contains(placed)) << name;
        // Each part is held against those placed before it, which covers all six pairs of the four
        // parts.
        for (const auto& other : seen) EXPECT_FALSE(other.intersects(placed)) << name;
        seen.push_back(placed);
    }
    EXPECT_LE(card->titleLabel()->sizeHint().width(), card->titleLabel()->width()) << "project and title fit";
    EXPECT_TRUE(card->titleLabel()->text().contains("登录页改版"));
    EXPECT_TRUE(card->titleLabel()->text().contains("web-console"));
    EXPECT_EQ(card->lineLabel()->text().toStdString(), shortLine) << "a short line is shown whole";
    EXPECT_EQ(card->mainButton()->accessibleName().toStdString(),
              "Zadadizu 正在播报 登录页改版：" + shortLine + "，点按回到任务");

    for (double dpr : {1.0, 2.0}) {
        const QImage image = kittest::render(root, dpr);
        kittest::save(image, "island-compact-speaking@" + std::to_string(int(dpr)) + "x");
        // The black card where it rests, clear between it and the strip and beyond its shadow.
        const QColor inCard = kittest::pixelAt(image, QPointF(rest.left() + 5, rest.center().y()));
        EXPECT_EQ(inCard.alpha(), 255);
        EXPECT_TRUE(kittest::near(inCard, Qt::black, 4));
        // The gap runs from 30 to 38, so the sample at 33 lies between strip and card and must be
        // fully clear, with no shadow reaching it.
        EXPECT_EQ(kittest::pixelAt(image, {strip.center().x(), strip.bottom() + 3}).alpha(), 0) << "the gap";
        EXPECT_EQ(kittest::pixelAt(image, {strip.center().x(), rest.bottom() + 30.0}).alpha(), 0);
        EXPECT_EQ(kittest::pixelAt(image, {rest.left() - 20.0, double(rest.center().y())}).alpha(), 0);
    }

    // A tap opens the session through the controller; the voice goes on.
    QTest::mouseClick(card->mainButton(), Qt::LeftButton);
    // The click only queues the opening; until the queue is drained, opened stays empty.
    rig.queue->drain();
    ASSERT_EQ(rig.monitor->opened.size(), 1u);
    EXPECT_EQ(rig.monitor->opened[0].id(), "claude:c-login");
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_TRUE(card->isVisible());

    // Expanded there is no card although the voice speaks; compact again, it is back.
    island.renderExpanded(true);
    rig.queue->drain();
    // Two queues are in play: the drain runs the controller's work, then Qt's events let the view
    // catch up.
    QApplication::processEvents();
    EXPECT_FALSE(card->isVisible());
    EXPECT_FALSE(island.speakingBubbleFrame());
    island.renderExpanded(false);
    rig.queue->drain();
    QApplication::processEvents();
    EXPECT_TRUE(card->isVisible());

    // A new line replaces the old in place.
    details.line.set(Speaking{session, "第二句：顺手把样式表也整理了。", "line-2"});
    // Read without processing events: the change must reach the label within the set call itself.
    EXPECT_EQ(card->lineLabel()->text(), "第二句：顺手把样式表也整理了。");
    EXPECT_TRUE(card->isVisible());

    // Stop: the card leaves and nothing is muted.
    QTest::mouseClick(card->stopButton(), Qt::LeftButton);
    // The click runs a full circle: the root calls stopVoice, which clears the line, and the
    // observer then hides the card before the click returns.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"stop"}));
    EXPECT_FALSE(card->isVisible());
    EXPECT_FALSE(details.mutedUntil.current());

    // Mute: an hour from the island's clock, then stop.
    details.line.set(Speaking{session, "再来一句", "line-3"});
    ASSERT_TRUE(card->isVisible());
    QTest::mouseClick(card->muteButton(), Qt::LeftButton);
    // The log adds up over the test: the first "stop" is from the click before, and this click
    // adds "mute" and then "stop".
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"stop", "mute", "stop"}));
    // An exact match is possible because the root reads the rig's clock, given by setClock, and
    // not the system's.
    EXPECT_EQ(actions.mutes.back(), std::optional<Date>(rig.clock->now() + 3600s));
    EXPECT_FALSE(card->isVisible());
    // The rig outlives the root and both fakes, so the island is stopped here, while what it is
    // bound to still exists.
    island.stop();
}

// Works without a controller: the root gets its notch, sizes and line directly, with both title
// and line too long to fit.
TEST(IslandSpeakingCard, ALongLineKeepsTwoLinesInsideTheCard) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 200);
    root.setNotchWidth(185);
    root.setSizes({185 + 250, 37}, {680, 300}, 612);
    root.show();
    CodingSession session = loginSession();
    session.title = "把整个会话列表的排序规则改成按照最近一次活动时间倒序排列";
    const std::string line =
        "登录页的按钮改成蓝色了，构建和单元测试都过了，顺手把样式表里重复的规则删掉了，"
        "还补了两个截图对比，等你看一眼再合并到主分支，另外发布说明也更新了。";
    root.setSpokenLine(Speaking{session, line, "long"});
    QApplication::processEvents();
    auto* card = root.speakingBubble();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());
    const QRect rest = root.speakingCardRect();
    // The place follows the strip's height: 37 gives 45 here, where the plain strip of 30 gave 38.
    EXPECT_EQ(rest.top(), 37 + 8) << "under the notch's taller strip";
    // The long title is cut with "…" on its one line, the project kept whole.
    EXPECT_TRUE(card->titleLabel()->text().contains("web-console"));
    EXPECT_TRUE(card->titleLabel()->text().contains("把整个会话列表"));
    EXPECT_TRUE(card->titleLabel()->text().contains("…"));
    EXPECT_LE(card->titleLabel()->sizeHint().width(), card->titleLabel()->width());
    const QString shown = card->lineLabel()->text();
    // The spoken line has no line break of its own, so the one found here was put in by the card
    // when it wrapped the text.
    EXPECT_EQ(shown.count('\n'), 1) << "two lines";
    EXPECT_TRUE(shown.endsWith("…")) << "and cut";
    const QRect title = inAncestor(card->titleLabel(), &root), text = inAncestor(card->lineLabel(), &root);
    EXPECT_TRUE(rest.contains(title));
    EXPECT_TRUE(rest.contains(text));
    EXPECT_LE(title.bottom(), text.top());
    // Each wrapped line is measured in the label's own font. The half pixel allows for fractional
    // text widths against a whole-number label width.
    for (const QString& part : shown.split('\n'))
        EXPECT_LE(QFontMetricsF(card->lineLabel()->font()).horizontalAdvance(part), text.width() + 0.5);
    for (double dpr : {1.0, 2.0})
        kittest::save(kittest::render(root, dpr), "island-compact-notch-speaking-long@" + std::to_string(int(dpr)) + "x");
}

// Drives the motion by hand with clock.advance, so each stage is checked at a known time and
// without waiting.
TEST(IslandSpeakingCard, ComesDownFromBehindTheStripAndGoesBackUp) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    // Has to come after QuietAnimations: with the clock disabled there would be no in-between
    // stage to look at.
    clock.setDisabled(false);
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 200);
    root.setSizes({330, 30}, {680, 300}, 612);
    root.show();
    // The resting place depends on the sizes alone, so it can be read before a card exists.
    const QRect rest = root.speakingCardRect();
    // The strip, 330 wide, spans 191 to 521 and the card 136 to 576, so x = 141 meets the card and
    // never the strip, even while the card passes behind it.
    const QPointF probe(rest.left() + 5, rest.center().y());  // beside the strip, inside the card

    root.setSpokenLine(Speaking{loginSession(), shortLine, "a"});
    auto* card = root.speakingBubble();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->isVisible()) << "it moves as an image first";
    EXPECT_EQ(root.speakingCardProgress(), 0);

    clock.advance(0.1);
    const double p = root.speakingCardProgress();
    EXPECT_GT(p, 0.1);
    EXPECT_LT(p, 1);
    QImage image = kittest::render(root, 1);
    kittest::save(image, "island-compact-speaking-arriving@1x");
    const double offset = IslandVoiceRules::cardOffset(p, kit::fromQt(QRectF(rest)));
    // Negative means above the resting place. More than 10 up puts the card's lower edge, 102 at
    // rest, above 92, so the sample at 99 below must be clear.
    EXPECT_LT(offset, -10);
    // The card is drawn above its place, faded by its progress; its place's bottom is still clear.
    const int drawn = kittest::pixelAt(image, probe + QPointF(0, offset)).alpha();
    // The card is black and opaque, so alpha shows its fade directly: an opacity of 0.5 would give
    // 127.5, and readings within 8 of that pass.
    EXPECT_NEAR(drawn, 255 * IslandVoiceRules::cardOpacity(p), 8);
    EXPECT_EQ(kittest::pixelAt(image, {probe.x(), rest.bottom() - 2.0}).alpha(), 0);

    clock.advance(1.5);
    EXPECT_EQ(root.speakingCardProgress(), 1);
    EXPECT_TRUE(card->isVisible()) << "in place, the live card takes clicks";

    // Silence: it goes back up and is gone.
    root.setSpokenLine(std::nullopt);
    // The live card is hidden as soon as the leaving starts, so it takes no clicks while its image
    // moves.
    EXPECT_FALSE(card->isVisible());
    clock.advance(0.1);
    EXPECT_GT(root.speakingCardProgress(), 0);
    // Compares against a second root of the same sizes that never got a line. It shows the strip
    // alone, so the extra coverage is the leaving card.
    EXPECT_GT(kittest::coverage(kittest::render(root, 1)), kittest::coverage([&] {
                  IslandRootView bare(defaults);
                  bare.resize(712, 200);
                  bare.setSizes({330, 30}, {680, 300}, 612);
                  return kittest::render(bare, 1);
              }()))
        << "still drawn while it leaves";
    clock.advance(1.5);
    EXPECT_EQ(root.speakingCardProgress(), 0);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(kittest::pixelAt(kittest::render(root, 1), probe).alpha(), 0);

    // With reduce motion it comes and goes at once.
    root.setReduceMotion(true);
    root.setSpokenLine(Speaking{loginSession(), shortLine, "b"});
    // The clock is still enabled but isn't advanced, so the card can only be here if reduce motion
    // skips the animation.
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(root.speakingCardProgress(), 1);
    root.setSpokenLine(std::nullopt);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(root.speakingCardProgress(), 0);
}

// The wave ticks when two things hold, being visible and the clock being enabled; each is switched
// off in turn while the other stays on.
TEST(SpeakingWave, TicksOnlyWhileShownWithAnimationsOn) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    QWidget host;
    auto* wave = new SpeakingWave(Qt::white, &host);
    EXPECT_FALSE(wave->ticking()) << "never shown";
    host.show();
    EXPECT_TRUE(wave->ticking());
    host.hide();
    EXPECT_FALSE(wave->ticking()) << "hidden with its window";
    host.show();
    clock.setDisabled(true);
    // The host is already showing, so no show or hide event comes to help: the wave has to follow
    // the clock's own change, and again when it is enabled.
    EXPECT_FALSE(wave->ticking()) << "animations off: a still wave";
    clock.setDisabled(false);
    EXPECT_TRUE(wave->ticking());
}

// Covers a mute set before expanding, its end by a click, a new one set while expanded, and one
// whose end has passed.
TEST(IslandMuteChip, LeadsTheHeaderActionsAndResumesTheVoice) {
    kittest::QuietAnimations quiet;
    islandtest::Rig rig;
    auto& island = rig.start();
    rig.monitor->list = {loginSession()};
    rig.publish();
    auto defaults = std::make_shared<MemoryUserDefaults>();
    VoiceDetails details;
    VoiceActions actions(details);
    IslandRootView root(defaults);
    root.resize(712, 612);
    root.bind(island, rig.monitor.get(), &details);
    root.setViewActions(&actions);
    root.setClock(rig.clock);
    root.show();

    const Date until = rig.clock->now() + 3600s;
    details.mutedUntil.set(until);
    island.renderExpanded(true);
    rig.queue->drain();
    QApplication::processEvents();
    ASSERT_TRUE(root.expanded());
    QWidget* header = root.expandedContent()->header();
    auto* chip = header->findChild<VoiceMuteChip*>("voiceMuteChip");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisibleTo(header));
    // The end as a local time of day, hours and minutes on the 24-hour clock whatever the locale.
    const QString label = chip->labelText();
    const QTime end = localTime(until);
    // Guards the test itself: with an end on a full minute, a label that wrongly treated the
    // seconds could still pass.
    ASSERT_NE(end.second(), 0);
    ASSERT_TRUE(label.startsWith("静音至 ")) << label.toStdString();
    // The prefix is four characters, three Chinese ones and a space, so what remains is the bare
    // time, such as "14:05".
    const QString time = label.mid(4);
    EXPECT_EQ(time, end.toString(QStringLiteral("HH:mm")));
    EXPECT_EQ(chip->accessibleName(), "播报静音至 " + time + "，点击立即恢复语音播报");
    EXPECT_EQ(chip->toolTip(), "点击立即恢复语音播报");
    EXPECT_GE(chip->width(), chip->sizeHint().width()) << "never cut";
    auto* sound = header->findChild<QPushButton*>("island.header.sound");
    ASSERT_NE(sound, nullptr);
    EXPECT_LT(inAncestor(chip, &root).right(), inAncestor(sound, &root).left()) << "first of the actions";
    EXPECT_TRUE(root.surfaceRect().contains(QRectF(inAncestor(chip, &root))));
    kittest::save(kittest::render(root, 2), "island-expanded-voice-muted@2x");

    // A click ends the mute; the chip goes with it.
    QTest::mouseClick(chip, Qt::LeftButton);
    // Resuming is a single call; unlike the mute button on the card, it sends no stop.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"resume"}));
    EXPECT_EQ(actions.mutes.back(), std::nullopt);
    QApplication::processEvents();
    // findChild also finds hidden children, so null means the chip has left the header. The old
    // chip pointer must not be used after this.
    EXPECT_EQ(root.expandedContent()->header()->findChild<VoiceMuteChip*>("voiceMuteChip"), nullptr);

    // A mute set while expanded shows at once; one already ended shows nothing.
    details.mutedUntil.set(rig.clock->now() + 20min);
    QApplication::processEvents();
    EXPECT_NE(root.expandedContent()->header()->findChild<VoiceMuteChip*>("voiceMuteChip"), nullptr);
    // The details still hold a time here, so the view itself has to compare it with the rig's
    // clock and leave the chip out.
    details.mutedUntil.set(rig.clock->now() - 1min);
    QApplication::processEvents();
    EXPECT_EQ(root.expandedContent()->header()->findChild<VoiceMuteChip*>("voiceMuteChip"), nullptr);
    island.stop();
}

// Lays out the real header in three widths and checks that the lead, chip, buttons and meters stay
// inside the surface without touching each other.
TEST(IslandMuteChip, FitsPlainNotchAndNarrowHeaders) {
    kittest::QuietAnimations quiet;
    const Date until = islandtest::at(1000) + 3600s;
    struct Case {
        const char* name;
        int width;
        double notch;
    };
    // "narrow": the narrowest island the settings offer (560), with the work-map button too.
    const Case cases[] = {{"plain", 604, 0}, {"notch", 604, 185}, {"narrow", 560 - 76, 0}};
    for (const auto& c : cases) {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        IslandRootView root(defaults);
        root.resize(712, 612);
        root.setNotchWidth(c.notch);
        auto model = mutedHeaderModel(until);
        // The notch goes to both the root and the model; they are set separately and must agree.
        model.notchWidth = c.notch;
        model.notchHeight = c.notch > 0 ? 37 : 0;
        // True for the narrow case alone, as 484 is below 604, so the least room also gets one
        // more button.
        model.showsWorkMap = c.width < 604;
        root.expandedContent()->resize(c.width, 400);
        root.expandedContent()->setModel(model);
        double reported = 0;
        // Has to be set before measureContent, which reports the height through it. The size below
        // uses that height, with 60 as the least.
        root.onContentHeight = [&](double h) { reported = h; };
        root.measureContent();
        root.setSizes({c.notch > 0 ? c.notch + 250 : 330, c.notch > 0 ? 37.0 : 30.0},
                      {double(c.width) + 76, std::max(reported, 60.0)}, 612);
        root.setExpanded(true);
        root.show();
        QApplication::processEvents();
        for (double dpr : {1.0, 2.0})
            kittest::save(kittest::render(root, dpr),
                          std::string("island-header-voice-muted-") + c.name + "@" + std::to_string(int(dpr)) + "x");
        QWidget* header = root.expandedContent()->header();
        auto* chip = header->findChild<VoiceMuteChip*>("voiceMuteChip");
        ASSERT_NE(chip, nullptr) << c.name;
        EXPECT_GE(chip->width(), chip->sizeHint().width()) << c.name << ": the time is never cut";
        const QRectF surface = root.surfaceRect();
        std::vector<QWidget*> items{header->findChild<QWidget*>("headerLead"), chip};
        // The prefix leaves out other buttons and keeps the chip, already in the list, from being
        // added twice; a widget listed twice would count as overlapping itself.
        for (auto* button : header->findChildren<QPushButton*>())
            if (button->objectName().startsWith("island.header.")) items.push_back(button);
        for (auto* meter : root.expandedContent()->headerMeters()) items.push_back(meter);
        std::vector<std::pair<QString, QRect>> seen;
        for (auto* item : items) {
            // Catches a missing headerLead before it is used. A fatal check ends the whole test,
            // so later cases don't run.
            ASSERT_NE(item, nullptr) << c.name;
            const QRect r = inAncestor(item, &root);
            EXPECT_TRUE(surface.contains(QRectF(r))) << c.name << " " << item->objectName().toStdString();
            for (const auto& [name, other] : seen)
                EXPECT_FALSE(other.intersects(r))
                    << c.name << " " << item->objectName().toStdString() << " over " << name.toStdString();
            seen.push_back({item->objectName(), r});
        }
        if (c.notch > 0 && root.expandedContent()->headerInStrip()) {
            // The notch is centred in the root: 356 - 92.5 puts it from 263.5 to 448.5. The check
            // applies when the header shares the strip with it.
            const QRectF notch(root.width() / 2.0 - c.notch / 2, 0, c.notch, 37);
            EXPECT_FALSE(notch.intersects(QRectF(inAncestor(chip, &root)))) << "the chip keeps clear of the notch";
        }
    }
}
