// The mover on the simulated menu bar, on a manual clock: an icon brought out of the pocket,
// clicked and put back once its menu closed; no room; drags that never land; put-backs that
// keep failing; presses queued; icons arranged for the settings pane; the system's items
// restarted once per burst of spacing changes; a user's busy hands; the stored pair.
#include "Platform/Desktop/Pointer.h"
#include "Platform/Log.h"
#include "VevivaCore/Pocket/StatusItemMover.h"

#include <gtest/gtest.h>

using namespace veviva;
using desktop::SimulatedMenuBar;
using Kind = desktop::SyntheticEvent::Kind;

namespace {

constexpr int ownPid = 7;
constexpr int systemPid = 50;
// The numbers serve as window numbers on the simulated bar and show up in the log, so "click 10"
// is about Alpha.
enum : std::uint32_t {
    clockId = 1,
    bentoId = 5,
    anchorId = 2,
    pocketIconId = 3,
    separatorId = 4,
    wifiId = 20,
    alphaId = 10,
    betaId = 11
};

// Takes over the global log sink and keeps the "pocket" lines. The sink holds this object's
// address, so the destructor has to unset it. Tests declare it before their Fixture, which makes
// it outlive the mover that logs.
struct LogLines {
    LogLines() {
        Log::setSink([this](Log::Level, std::string_view category, std::string_view line) {
            if (category == "pocket") lines.emplace_back(line);
        });
    }
    ~LogLines() { Log::setSink(nullptr); }
    bool has(const std::string& text) const {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Collapsed: right to left the clock, the control centre, Wi-Fi, our icon, the pocket icon, the 10000-long
// separator, then Alpha and Beta pushed off the screen.
struct Fixture {
    // A test may pass its own defaults to prepare a stored pair, which has to be there before the
    // mover is built.
    explicit Fixture(std::shared_ptr<UserDefaults> stored = std::make_shared<MemoryUserDefaults>())
        : defaults(std::move(stored)) {
        bar->setSystemItemsPid(systemPid);
        // After the pid come the place, counted from the right edge, and the width. The fractions
        // leave places between icons: 0.2 puts the control centre between the clock at 0 and Wi-Fi
        // at 0.5. The closing false marks an icon that cannot be moved.
        bar->add({clockId, "Clock", systemPid, 0, 60, "时钟", false});
        bar->add({bentoId, "BentoBox", systemPid, 0.2, 30, "控制中心", false});
        bar->add({wifiId, "Wifi", 102, 0.5, 22, "无线网络"});
        bar->add({anchorId, "Veviva", ownPid, 1, 24});
        bar->add({pocketIconId, "VevivaPocketIcon", ownPid, 1.5, 20});
        bar->add({separatorId, "VevivaSeparator", ownPid, 2, 10000});
        bar->add({alphaId, "Alpha", 100, 3, 22, "Alpha 同步"});
        bar->add({betaId, "Beta", 101, 4, 30, "Beta"});
        // Just the write is connected. applySpacing stays unset, so a test that wants the system's
        // items restarted has to connect it to the mover.
        layout->writeSpacing = [this](std::optional<int> value) { return bar->setSpacing(value); };
        mover = std::make_unique<StatusItemMover>(StatusItemMover::Dependencies{.queue = queue,
                                                                                .clock = queue->clock(),
                                                                                .server = bar,
                                                                                .layout = layout,
                                                                                .defaults = defaults,
                                                                                .tree = bar->tree().get(),
                                                                                .ownPid = ownPid,
                                                                                .closeBar = [this] { ++barClosed; }});
    }
    // In the pocket means wholly left of the separator, with one point of tolerance. Both icons
    // have to be on the bar, since the frames are dereferenced unchecked.
    bool inPocket(std::uint32_t id) const { return bar->frameOf(id)->maxX() <= bar->frameOf(separatorId)->minX() + 1; }
    // Counts drags and clicks alike: a left click posts a leftDown just as a drag does, so tests
    // counting drags have to allow for it.
    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const auto& event : bar->events()) n += event.kind == kind;
        return n;
    }

    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<SimulatedMenuBar> bar = std::make_shared<SimulatedMenuBar>();
    std::shared_ptr<PocketLayout> layout = std::make_shared<PocketLayout>();
    std::shared_ptr<UserDefaults> defaults;
    // Declared after the bar, so it is destroyed first: it holds a raw pointer to the bar's tree.
    std::unique_ptr<StatusItemMover> mover;
    int barClosed = 0;
};

}  // namespace

TEST(StatusItemMover, PressBringsTheIconOutClicksItAndPutsItBackOnceItsMenuCloses) {
    LogLines log;
    Fixture f;
    ASSERT_TRUE(f.inPocket(alphaId));
    f.mover->press(alphaId, StatusItemMover::Button::left);
    // The pocket's bar closes within the press itself, before the clock moves; the drag and the
    // click follow on the queue.
    EXPECT_EQ(f.barClosed, 1);
    EXPECT_TRUE(f.mover->busy());
    f.queue->advance(0.5);
    // In view beside Wi-Fi, clicked at its owner, its menu open; the queue is free again.
    EXPECT_FALSE(f.inPocket(alphaId));
    EXPECT_TRUE(f.bar->frameOf(alphaId)->minX() >= 0);
    ASSERT_EQ(f.bar->clicks(), (std::vector<SimulatedMenuBar::Click>{{alphaId, false}}));
    // The drag presses its button with Command held, so the first leftDown without it is the
    // click. It is posted to Alpha's own process, pid 100.
    const auto down = std::find_if(f.bar->events().begin(), f.bar->events().end(),
                                   [](const auto& e) { return e.kind == Kind::leftDown && !e.command; });
    EXPECT_EQ(down->target, desktop::SyntheticEvent::Target::process);
    EXPECT_EQ(down->pid, 100);
    EXPECT_EQ(f.mover->out(), (StatusItemMover::Out{alphaId, separatorId}));
    // The pair is the icon and its home, the neighbour on its right in the pocket. It is stored
    // while the icon is out, as [10, 4] here, so that a later run can still put the icon back.
    EXPECT_EQ(f.defaults->value(StatusItemMover::outKey), nlohmann::json::array({alphaId, separatorId}));
    // An open menu does not keep the mover busy, otherwise further presses would have to wait
    // until the user closed it.
    EXPECT_FALSE(f.mover->busy());
    EXPECT_EQ(f.bar->openPopups().size(), 1u);
    // 1320 is Alpha's left edge: from 1440 take 8 at the right end, the clock's 60, the control
    // centre's 30 and Alpha's 22.
    EXPECT_TRUE(log.has("click 10 (left) at x 1320: "));
    EXPECT_TRUE(log.has("shown"));
    EXPECT_TRUE(log.has(", menu after "));
    // The cursor came back; the drag was a Command-drag from far left, ended by a key-up.
    EXPECT_FALSE(f.bar->cursorHidden());
    EXPECT_FALSE(f.bar->cursorInBackground());
    EXPECT_EQ(f.bar->events().front().location.x, -16000);
    EXPECT_TRUE(f.bar->events().front().command);
    EXPECT_EQ(f.count(Kind::commandKeyUp), 1u);

    // The menu stays open: nothing moves. Closed: back into the pocket, before the separator.
    f.queue->advance(5);
    EXPECT_FALSE(f.inPocket(alphaId));
    // Moved between the click and the put-back, to show that the cursor returns to where it was
    // when the put-back began and not to where it was at the press.
    f.bar->setPointer({700, 400});
    f.bar->closePopups();
    f.queue->advance(1);
    EXPECT_TRUE(f.inPocket(alphaId));
    EXPECT_EQ(f.mover->out(), std::nullopt);
    EXPECT_EQ(f.defaults->value(StatusItemMover::outKey), std::nullopt);
    EXPECT_EQ(f.bar->warps().back(), (Point{700, 400}));
    EXPECT_FALSE(f.bar->cursorHidden());

    // Beta's right-hand neighbour in the pocket is Alpha: that is its home. A right click goes
    // to the session; an icon already in view is clicked where it is.
    f.mover->press(betaId, StatusItemMover::Button::right);
    f.queue->advance(0.5);
    EXPECT_EQ(f.mover->out(), (StatusItemMover::Out{betaId, alphaId}));
    EXPECT_EQ(f.bar->clicks().back(), (SimulatedMenuBar::Click{betaId, true}));
    f.bar->closePopups();
    f.queue->advance(1);
    EXPECT_TRUE(f.inPocket(betaId));
    // Wi-Fi is in view already: its frame stays the same and no pair is recorded, so there is
    // nothing to put back afterwards.
    const auto frameBefore = f.bar->frameOf(wifiId);
    f.mover->press(wifiId, StatusItemMover::Button::left);
    f.queue->advance(0.5);
    EXPECT_EQ(f.bar->frameOf(wifiId), frameBefore);
    EXPECT_EQ(f.bar->clicks().back(), (SimulatedMenuBar::Click{wifiId, false}));
    EXPECT_EQ(f.mover->out(), std::nullopt);
}

TEST(StatusItemMover, PressOnAnotherScreensCopyMovesTheIconEverywhereAndBack) {
    Fixture f;
    auto second = desktop::SimulatedScreens::defaultScreen();
    // The second screen lies below the first, with its bar at y 900. Its visible frame starts 30
    // lower, which is the height its icons get.
    second.frame = {0, 900, 1280, 800};
    second.visibleFrame = {0, 930, 1280, 770};
    f.bar->setScreens({desktop::SimulatedScreens::defaultScreen(), second});
    auto copy = [](std::uint32_t id) { return id + SimulatedMenuBar::copyStride; };
    // Says which screen's bar the press belongs to: the ids and frames that follow are those of
    // the copies at that top.
    f.mover->setBarTop(900);
    f.mover->press(copy(alphaId), StatusItemMover::Button::left);
    f.queue->advance(0.5);
    EXPECT_FALSE(f.inPocket(alphaId));
    // Alpha ends at 1182, which leaves 98 points on its right: the control centre's 30, the
    // clock's 60 and 8 at the end. Wi-Fi's 22 would not fit there, so it lies left of Alpha.
    EXPECT_EQ(f.bar->frameOf(copy(alphaId)), (Rect{1160, 900, 22, 30}));
    EXPECT_EQ(f.bar->clicks(), (std::vector<SimulatedMenuBar::Click>{{copy(alphaId), false}}));
    EXPECT_EQ(f.mover->out(), (StatusItemMover::Out{copy(alphaId), copy(separatorId)}));
    f.bar->closePopups();
    f.queue->advance(1);
    // Asked of the primary screen's icon although the copy was dragged: a move on one bar shows on
    // both.
    EXPECT_TRUE(f.inPocket(alphaId));
    EXPECT_EQ(f.mover->out(), std::nullopt);
    // The pane's tiles still come from the primary screen's bar.
    f.mover->publishTiles();
    EXPECT_EQ(f.layout->hidden.current().back().id, alphaId);
}

TEST(StatusItemMover, NoRoomNoLandingAndAnIconGone) {
    LogLines log;
    {
        // A notch reaching over Wi-Fi: no slot wide enough left of it.
        Fixture f;
        auto screen = desktop::SimulatedScreens::defaultScreen();
        // The free part of the bar starts at 1330. Alpha, 22 wide, would start at 1320 - 22 = 1298
        // before Wi-Fi or at 1342 - 22 = 1320 before the control centre, both under the notch.
        screen.auxiliaryTopRightArea = Rect{1330, 0, 110, 24};
        f.bar->setScreens({screen});
        f.mover->press(alphaId, StatusItemMover::Button::left);
        f.queue->advance(0.5);
        EXPECT_TRUE(log.has("click 10: no room in the menu bar to show it"));
        EXPECT_EQ(f.bar->beeps(), 1);
        // The lack of room is found before anything is posted, so there is no drag to undo and no
        // cursor to bring back.
        EXPECT_TRUE(f.bar->events().empty());
        EXPECT_FALSE(f.mover->busy());
    }
    {
        // A drag the bar never takes: 200 polls, then nothing is out and the cursor is back.
        Fixture f;
        f.bar->setDragLandsAfter(std::nullopt);
        f.mover->press(alphaId, StatusItemMover::Button::left);
        // The 200 polls take about a second: at 0.9 s the mover still waits with the cursor
        // hidden, at 1.1 s it has given up and shown it again.
        f.queue->advance(0.9);
        EXPECT_TRUE(f.bar->cursorHidden());
        f.queue->advance(0.2);
        EXPECT_TRUE(log.has("click 10: did not come into the menu bar"));
        EXPECT_FALSE(f.bar->cursorHidden());
        EXPECT_FALSE(f.bar->cursorInBackground());
        EXPECT_EQ(f.mover->out(), std::nullopt);
        EXPECT_TRUE(f.bar->clicks().empty());
    }
    {
        // Slow but landing: after 150 reads.
        Fixture f;
        // Within the 200 polls, so the drag counts as landed and the click follows.
        f.bar->setDragLandsAfter(150);
        f.mover->press(alphaId, StatusItemMover::Button::left);
        f.queue->advance(2);
        EXPECT_EQ(f.bar->clicks().size(), 1u);
    }
    {
        Fixture f;
        f.bar->remove(alphaId);
        f.mover->press(alphaId, StatusItemMover::Button::left);
        f.queue->drain();
        EXPECT_TRUE(log.has("click 10: no longer in the menu bar"));
    }
}

TEST(StatusItemMover, ThreeFailedPutBacksKeepTheIconOutForTheNextPress) {
    LogLines log;
    Fixture f;
    f.mover->press(alphaId, StatusItemMover::Button::left);
    f.queue->advance(0.5);
    ASSERT_EQ(f.mover->out(), (StatusItemMover::Out{alphaId, separatorId}));
    f.bar->setDragLandsAfter(std::nullopt);
    f.bar->closePopups();
    f.queue->advance(10);
    // Five presses in all: the click, the drag that brought Alpha out and three tries to put it
    // back. After the third the mover stops but keeps the pair, as the next press needs it.
    EXPECT_EQ(f.count(Kind::leftDown) - 1 /* the click */, 1u + 3u);
    EXPECT_TRUE(log.has("click 10: did not go back into the pocket (not moved), tries again on the next click"));
    EXPECT_EQ(f.mover->out(), (StatusItemMover::Out{alphaId, separatorId}));
    EXPECT_FALSE(f.mover->busy());

    // The next press puts it back first (now the bar takes drags again).
    f.bar->setDragLandsAfter(1);
    f.mover->press(betaId, StatusItemMover::Button::left);
    f.queue->advance(1);
    EXPECT_TRUE(f.inPocket(alphaId));
    // Beta's home being Alpha proves the order: had Beta been taken out first, its neighbour would
    // have been the separator.
    EXPECT_EQ(f.mover->out(), (StatusItemMover::Out{betaId, alphaId}));

    // The put-back that lands on the second try says so.
    f.bar->closePopups();
    // Drags are refused just long enough for the first try to fail; the bar takes them again
    // before the second.
    f.bar->setDragLandsAfter(std::nullopt);
    f.queue->advance(0.2);
    f.bar->setDragLandsAfter(1);
    f.queue->advance(5);
    EXPECT_TRUE(f.inPocket(betaId));
    EXPECT_TRUE(log.has("click 11: back in the pocket on try 2"));
}

TEST(StatusItemMover, PressesWaitInTheQueueAndStartByPuttingBack) {
    Fixture f;
    f.mover->press(alphaId, StatusItemMover::Button::left);
    f.mover->press(betaId, StatusItemMover::Button::left);
    // Both presses close the pocket's bar at once, though the second still waits for its turn.
    EXPECT_EQ(f.barClosed, 2);
    f.queue->advance(0.3);
    // The first is done (its menu open); the second put Alpha back, then took Beta out.
    f.queue->advance(1.5);
    EXPECT_TRUE(f.inPocket(alphaId));
    EXPECT_FALSE(f.inPocket(betaId));
    EXPECT_EQ(f.bar->clicks(), (std::vector<SimulatedMenuBar::Click>{{alphaId, false}, {betaId, false}}));
    EXPECT_EQ(f.mover->out(), (StatusItemMover::Out{betaId, alphaId}));
    // Alpha's menu closing later queues no second put-back of Beta while Beta's is open.
    const auto downs = f.count(Kind::leftDown);
    f.queue->advance(3);
    EXPECT_EQ(f.count(Kind::leftDown), downs);
}

TEST(StatusItemMover, ArrangeMovesIconsAndSaysWhatWentWrong) {
    LogLines log;
    // landsAfter is the number of reads until the bar takes the drag, nullopt meaning not at all.
    // drags counts the button presses expected, 0 for a request that is turned down.
    struct Case {
        const char* name;
        std::uint32_t id;
        bool toPocket;
        std::optional<std::uint32_t> before;
        std::optional<int> landsAfter;
        bool unreadableAfterDrop;
        std::optional<std::string> message;
        bool inPocket;
        std::size_t drags;
    };
    // Moves that are turned down, such as the control centre or an icon onto itself, leave no
    // message. A drag the bar does not take is pressed once in the time given here, unlike a
    // put-back with its three tries.
    const std::vector<Case> cases{
        {"Wi-Fi into the pocket", wifiId, true, std::nullopt, 1, false, std::nullopt, true, 1},
        {"Alpha to the menu bar, before the control centre", alphaId, false, std::nullopt, 1, false, std::nullopt, false, 1},
        {"Beta before Alpha in the pocket", betaId, true, alphaId, 1, false, std::nullopt, true, 1},
        {"the control centre never moves", bentoId, true, std::nullopt, 1, false, std::nullopt, false, 0},
        {"onto itself", alphaId, true, alphaId, 1, false, std::nullopt, true, 0},
        {"a drag never taken", wifiId, true, std::nullopt, std::nullopt, false, StatusItemMover::failedText, false, 1},
        {"the bar unreadable afterwards", wifiId, true, std::nullopt, 1, true, StatusItemMover::unconfirmedText, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.bar->setDragLandsAfter(c.landsAfter);
        // The bar turns unreadable at the very moment the icon lands. The move has worked, but the
        // mover cannot see it, hence the unconfirmed text and not the failed one.
        if (c.unreadableAfterDrop) f.bar->onLanded = [&](std::uint32_t) { f.bar->setUnreadable(true); };
        f.mover->arrange(c.id, c.toPocket, c.before);
        // Known as soon as arrange returns: moving is set for a request that will drag and stays
        // unset for one turned down.
        EXPECT_EQ(f.layout->moving.current(), c.drags > 0);
        f.queue->advance(2);
        f.bar->setUnreadable(false);
        EXPECT_FALSE(f.layout->moving.current());
        EXPECT_EQ(f.layout->message.current(), c.message);
        EXPECT_EQ(f.inPocket(c.id), c.inPocket);
        EXPECT_EQ(f.count(Kind::leftDown), c.drags);
        EXPECT_FALSE(f.bar->cursorHidden());
    }
    // With no fixed icon on the bar, nothing to move in front of: nothing happens.
    Fixture f;
    // The clock is still on the bar and cannot be moved either, but it does not serve as a place
    // to drop in front of; that takes the control centre.
    f.bar->remove(bentoId);
    f.mover->arrange(alphaId, false, std::nullopt);
    f.queue->advance(1);
    EXPECT_TRUE(f.bar->events().empty());
    EXPECT_FALSE(f.layout->moving.current());
}

TEST(StatusItemMover, BusyHandsHoldEveryEventAndEndTheOperationAfterThreeSeconds) {
    LogLines log;
    {
        // A held modifier holds the drag; released within 3 s, it goes on.
        Fixture f;
        f.bar->hands().modifierFlags = desktop::modifierflags::command;
        f.mover->press(alphaId, StatusItemMover::Button::left);
        // Still inside the 3 s, so the press is merely held back and goes on after the release.
        f.queue->advance(2);
        EXPECT_TRUE(f.bar->events().empty());
        f.bar->hands().modifierFlags = 0;
        f.queue->advance(0.5);
        EXPECT_EQ(f.bar->clicks().size(), 1u);
    }
    {
        // A button held past 3 s: the arrangement ends with its message, nothing posted.
        Fixture f;
        f.bar->hands().pressedButtons = desktop::mousebuttons::left;
        f.mover->arrange(wifiId, true, std::nullopt);
        // Brackets the limit: at 2.9 s the arrangement still waits, at 3.4 s it has ended.
        f.queue->advance(2.9);
        EXPECT_TRUE(f.layout->moving.current());
        f.queue->advance(0.5);
        EXPECT_FALSE(f.layout->moving.current());
        EXPECT_EQ(f.layout->message.current(), std::optional<std::string>(StatusItemMover::failedText));
        EXPECT_TRUE(f.bar->events().empty());
    }
    {
        // Busy while an icon is out: each put-back try fails without an event.
        Fixture f;
        f.mover->press(alphaId, StatusItemMover::Button::left);
        f.queue->advance(0.5);
        const auto events = f.bar->events().size();
        // The value is fixed and does not grow with the manual clock, so the mouse counts as just
        // moved throughout. Three tries waiting up to 3 s each make 9 s, and the 12 s below leave
        // room for the pauses between them.
        f.bar->hands().secondsSinceMouseMoved = 0;
        f.bar->closePopups();
        f.queue->advance(12);
        EXPECT_EQ(f.bar->events().size(), events);
        EXPECT_EQ(f.mover->out(), (StatusItemMover::Out{alphaId, separatorId}));
        EXPECT_TRUE(log.has("did not go back into the pocket (not moved)"));
    }
}

TEST(StatusItemMover, WaitingForAMenuEndsOnceItIsClosed) {
    Fixture f;
    // Wi-Fi is in view, so the press leaves nothing out, and no wait for a put-back mixes its
    // reads into the count below.
    f.mover->press(wifiId, StatusItemMover::Button::left);
    f.queue->advance(0.5);
    const auto open = f.bar->openPopups();
    ASSERT_EQ(open.size(), 1u);
    bool returned = false;
    const int readsBefore = f.bar->onScreenReads();
    f.mover->waitWhileOpen(open, [&] { returned = true; });
    f.queue->advance(0.3);
    EXPECT_FALSE(returned);
    // One read about every 0.1 s: three in 0.3 s. The fourth finds the menu closed, and the
    // following minute adds none.
    EXPECT_EQ(f.bar->onScreenReads() - readsBefore, 3);
    f.bar->closePopups();
    f.queue->advance(0.15);
    EXPECT_TRUE(returned);
    EXPECT_EQ(f.bar->onScreenReads() - readsBefore, 4);
    f.queue->advance(60);
    EXPECT_EQ(f.bar->onScreenReads() - readsBefore, 4);
    // Nothing to wait for: at once, without a read.
    returned = false;
    // With an empty set the callback runs inside the call, so the result can be checked without
    // moving the clock.
    f.mover->waitWhileOpen({}, [&] { returned = true; });
    EXPECT_TRUE(returned);
    EXPECT_EQ(f.bar->onScreenReads() - readsBefore, 4);
}

TEST(StatusItemMover, SpacingChangesWithinASecondRestartTheSystemItemsOnce) {
    Fixture f;
    // Set before applySpacing is connected, so this change asks for no restart and the count
    // starts from the 4.
    f.layout->setSpacing(6);
    f.layout->applySpacing = [&] { f.mover->applySpacing(); };
    f.layout->setSpacing(4);
    f.queue->advance(0.5);
    f.layout->setSpacing(8);
    // The value is written at once; just the restart waits for the changes to settle.
    EXPECT_EQ(f.bar->spacing(), 8);
    // Each change starts the second anew. The 4 came at 0 s and the 8 at 0.5 s, so the restart is
    // due at 1.5 s: none yet at 1.4 s, one at 1.6 s.
    f.queue->advance(0.9);
    EXPECT_EQ(f.bar->restarts(), 0);
    f.queue->advance(0.2);
    EXPECT_EQ(f.bar->restarts(), 1);
    EXPECT_TRUE(f.mover->busy());
    // A second change 1.5 s later restarts again, after the first has finished.
    f.queue->advance(0.4);
    f.layout->setSpacing(std::nullopt);
    // The new change came at 2.0 s and is due at 3.0 s, but the first restart, begun at 1.5 s,
    // still holds the queue at 3.05 s. The second has run by 3.55 s.
    f.queue->advance(1.05);
    EXPECT_EQ(f.bar->restarts(), 1);
    f.queue->advance(0.5);
    EXPECT_EQ(f.bar->restarts(), 2);
    f.queue->advance(2.1);
    EXPECT_FALSE(f.mover->busy());
    EXPECT_FALSE(f.layout->shown.current().empty());
    // A write that fails changes nothing more.
    f.bar->setSpacingWritable(false);
    f.layout->setSpacing(6);
    // Well past the one second delay, so a restart wrongly asked for would have shown in the
    // count.
    f.queue->advance(4);
    EXPECT_EQ(f.bar->restarts(), 2);
    EXPECT_EQ(f.layout->message.current(), std::optional<std::string>(PocketLayout::spacingFailedText));
}

TEST(StatusItemMover, TilesCarryTheirOwnersAndForgetGoneIcons) {
    Fixture f;
    f.mover->publishTiles();
    using Tile = PocketLayout::Tile;
    // Both lists run from left to right and carry the localized titles. The clock and our own
    // icons are left out, and false marks the control centre as fixed.
    EXPECT_EQ(f.layout->shown.current(), (std::vector<Tile>{{wifiId, "无线网络", true}, {bentoId, "控制中心", false}}));
    EXPECT_EQ(f.layout->hidden.current(), (std::vector<Tile>{{betaId, "Beta", true}, {alphaId, "Alpha 同步", true}}));
    EXPECT_EQ(f.mover->owners().count(alphaId), 1u);
    f.bar->remove(alphaId);
    f.mover->publishTiles();
    // Publishing also drops the owners of icons that have gone, so a window number used again
    // later does not find an old owner.
    EXPECT_EQ(f.mover->owners().count(alphaId), 0u);
    f.bar->setUnreadable(true);
    f.mover->publishTiles();
    // An unreadable bar empties both lists instead of leaving the tiles of the last reading in
    // place.
    EXPECT_TRUE(f.layout->shown.current().empty());
    EXPECT_TRUE(f.layout->hidden.current().empty());
}

TEST(StatusItemMover, TheStoredPairIsReadOnlyWhenItNamesTwoWindowNumbers) {
    struct Case {
        nlohmann::json stored;
        std::optional<StatusItemMover::Out> out;
    };
    // Both entries have to be whole numbers from 0 to 4294967295; one above that, a negative or a
    // fraction refuses the pair, as does any length other than two.
    const std::vector<Case> cases{
        {nlohmann::json::array({alphaId, separatorId}), StatusItemMover::Out{alphaId, separatorId}},
        {nlohmann::json::array({4294967295u, 0}), StatusItemMover::Out{4294967295u, 0}},
        {nlohmann::json::array({4294967296ull, 1}), std::nullopt},
        {nlohmann::json::array({-1, 1}), std::nullopt},
        {nlohmann::json::array({1, 2, 3}), std::nullopt},
        {nlohmann::json::array({1}), std::nullopt},
        {nlohmann::json::array({1.5, 2}), std::nullopt},
        {"10,4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        auto defaults = std::make_shared<MemoryUserDefaults>();
        defaults->set(StatusItemMover::outKey, c.stored);
        Fixture f(defaults);
        EXPECT_EQ(f.mover->out(), c.out);
        // A value that cannot be used is also removed from the defaults when the mover is built,
        // so it is not met again at the next start.
        EXPECT_EQ(defaults->value(StatusItemMover::outKey).has_value(), c.out.has_value());
    }
    // A pair left by an earlier run goes back a second after start.
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->set(StatusItemMover::outKey, nlohmann::json::array({alphaId, separatorId}));
    Fixture f(defaults);
    f.bar->remove(alphaId);
    // Added again at 0.2, right of the separator, as if the earlier run had ended with Alpha still
    // out.
    f.bar->add({alphaId, "Alpha", 100, 0.2, 22});
    f.mover->start();
    // Building the mover only read the pair; start() sets the put-back for one second later, so at
    // 0.9 s Alpha is still in view.
    f.queue->advance(0.9);
    EXPECT_FALSE(f.inPocket(alphaId));
    f.queue->advance(1);
    EXPECT_TRUE(f.inPocket(alphaId));
    EXPECT_EQ(f.mover->out(), std::nullopt);
}

TEST(StatusItems, ReadingAMenuBar) {
    using desktop::ServerWindow;
    // Layer 25 is the one read as the status items' layer below; the window on layer 101 stands
    // for an open menu.
    auto window = [](std::uint32_t id, Rect frame, std::string name, int pid = 100, int layer = 25) {
        return ServerWindow{id, layer, frame, pid, "", std::move(name), true};
    };
    const std::vector<ServerWindow> windows{
        window(4, {100, 0, 10000, 24}, "VevivaSeparator", ownPid),
        window(5, {50, 0, 20, 24}, "A"),
        window(6, {50, 0, 20, 24}, "A twin"),  // same frame: one item
        window(7, {30, 0, 20, 24}, "B"),
        window(8, {30, 0, 10, 24}, "C", systemPid),  // same minX: the system's first
        window(9, {10, 0, 1000, 24}, "too wide"),
        window(10, {10, 0, 10, 22.1}, "1.9 lower"),
        window(11, {12, 0, 10, 22}, "2 lower"),
        window(12, {300, 900, 60, 24}, "Clock"),  // another row, still the clock
        window(13, {0, 0, 20, 24}, "VevivaPocketIcon", ownPid),
        window(14, {0, 0, 20, 24}, "popup", 100, 101),
    };
    const auto bar = statusitems::readMenuBar(windows, 25, std::nullopt, "zadadizu", systemPid);
    ASSERT_TRUE(bar);
    std::vector<std::uint32_t> ids;
    for (const auto& item : bar->items) ids.push_back(item.id);
    // Sorted by left edge: 10, 30, 30, 50. Window 10 is 1.9 lower than the separator's 24 and
    // passes, window 11 is 2 lower and does not. The separator, the pocket icon and the clock are
    // known by name and are not listed as items.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{10, 8, 7, 5}));
    EXPECT_EQ(bar->clock, (Rect{300, 900, 60, 24}));
    EXPECT_EQ(bar->pocket().size(), 4u);
    // The list without its first window has no separator. Nothing then tells pocket from menu bar,
    // so there is no reading at all.
    EXPECT_FALSE(statusitems::readMenuBar({windows.begin() + 1, windows.end()}, 25, std::nullopt, "zadadizu", 0));
    // Another screen's copy: its separator is the one named like us and 1000 wide, at that top.
    const std::vector<ServerWindow> copy{window(40, {100, 900, 1000, 24}, "zadadizu", ownPid),
                                         window(41, {100, 900, 999, 24}, "zadadizu", ownPid),
                                         window(42, {80, 900, 20, 24}, "A")};
    const auto other = statusitems::readMenuBar(copy, 25, 900.0, "zadadizu", 0);
    ASSERT_TRUE(other);
    // The window 999 wide misses the width by one point and is not taken as the separator; it is
    // not counted as an item either, which leaves just window 42.
    EXPECT_EQ(other->separator.id, 40u);
    EXPECT_EQ(other->items.size(), 1u);
    // Screens by top within a point; the notch or the island covers the top.
    auto screen = desktop::SimulatedScreens::defaultScreen();
    EXPECT_TRUE(statusitems::screenAtTop({screen}, 0.99));
    EXPECT_FALSE(statusitems::screenAtTop({screen}, 1.0));
    // The island ends at 600 + 240 = 840. Below, the area right of the notch starts at 900, and
    // the larger of the two holds.
    EXPECT_EQ(statusitems::coveredUpTo(screen, Rect{600, 0, 240, 32}), 840);
    screen.auxiliaryTopRightArea = Rect{900, 0, 540, 24};
    EXPECT_EQ(statusitems::coveredUpTo(screen, Rect{600, 0, 240, 32}), 900);
    // Without a screen nothing counts as covered, even with an island given: minus infinity lies
    // left of every icon.
    EXPECT_EQ(statusitems::coveredUpTo(std::nullopt, Rect{600, 0, 240, 32}), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(statusitems::popups(windows, 25, ownPid), (std::set<std::uint32_t>{14}));
}

TEST(SimulatedMenuBar, CopiesOnEveryScreenAndOwnersInTheTree) {
    auto second = desktop::SimulatedScreens::defaultScreen();
    second.frame = {1440, 0, 1280, 800};
    second.visibleFrame = {1440, 30, 1280, 770};
    SimulatedMenuBar bar({desktop::SimulatedScreens::defaultScreen(), second});
    bar.setSystemItemsPid(systemPid);
    bar.add({1, "Clock", systemPid, 0, 60, "时钟"});
    bar.add({2, "Alpha", 100, 1, 22, "Alpha"});
    // 1440 less 8 at the end, 60 for the clock and 22 for Alpha is 1350. The copy does the same
    // from the second screen's right edge: 2720 - 90 = 2630.
    EXPECT_EQ(bar.frameOf(2), (Rect{1350, 0, 22, 24}));
    EXPECT_EQ(bar.frameOf(2 + SimulatedMenuBar::copyStride), (Rect{2630, 0, 22, 30}));
    // A separator 10000 long pushes what lies left of it off the screen.
    bar.add({4, "VevivaSeparator", ownPid, 0.5, 10000});
    EXPECT_FALSE(bar.window(2)->onScreen);
    const auto owners = statusitems::scanOwners(
        *bar.tree(), bar.applications(),
        {{1, *bar.frameOf(1), systemPid, true, "Clock"}, {2, *bar.frameOf(2), 100, false, "Alpha"}}, systemPid);
    // The title comes from the tree and not from the window: the window is named "Clock", its
    // owner's entry "时钟".
    EXPECT_EQ(owners.at(1), (statusitems::Owner{systemPid, "时钟"}));
    EXPECT_EQ(owners.at(2), (statusitems::Owner{100, "Alpha"}));
}
