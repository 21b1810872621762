/*
 * Checks the rules for sharing hot keys between two registrars made from one simulated keyboard.
 * The shared object holds the chords and the key state, and sends each press or release to the
 * handler of the registrar that owns the chord. Registration, key events, release of chords and
 * loss of the service are tried in that order, each step relying on the chords left by the one
 * before.
 */
#include "Platform/Desktop/HotKeyRegistrar.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace veviva::desktop;

TEST(DesktopHotKeys, SimulatedChordsFireOncePerPressAndAreExclusive) {
    auto keys = std::make_shared<SimulatedHotKeys>();
    auto first = keys->makeRegistrar();
    auto second = keys->makeRegistrar();
    std::vector<std::pair<std::uint32_t, bool>> firstEvents, secondEvents;
    first->setHandler([&](std::uint32_t id, bool pressed) { firstEvents.push_back({id, pressed}); });
    second->setHandler([&](std::uint32_t id, bool pressed) { secondEvents.push_back({id, pressed}); });
    using Status = HotKeyRegistration::Status;
    keys->occupy(16, 8);
    keys->removeKey(93);

    // The arguments are the caller's id, the key and the modifiers. Repeating the same triple
    // succeeds, so a caller may apply its bindings again without removing them first.
    EXPECT_EQ(first->registerChord(1, 45, 2).status, Status::registered);
    EXPECT_EQ(first->registerChord(1, 45, 2).status, Status::registered) << "the same binding again";
    EXPECT_EQ(second->registerChord(7, 45, 2).status, Status::taken) << "held by another registrar";
    EXPECT_EQ(first->registerChord(2, 16, 8).status, Status::taken) << "held by another program";
    EXPECT_EQ(first->registerChord(3, 93, 2).status, Status::unsupportedKey);
    EXPECT_EQ(second->registerChord(7, 45, 4).status, Status::registered) << "another modifier is another chord";

    keys->press(45, 2);
    keys->autoRepeat(45, 2);
    keys->press(45, 2);  // still held
    keys->release(45, 2);
    keys->press(45, 2);
    keys->release(45, 2);
    keys->press(45, 4);
    // The automatic repeat and the press while held add no event, which leaves two full press and
    // release pairs.
    EXPECT_EQ(firstEvents, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {1, false}, {1, true}, {1, false}}));
    EXPECT_EQ(secondEvents, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}}));

    first->unregisterChord(1);
    // With the chord freed, the press reports false because nobody takes it.
    EXPECT_FALSE(keys->press(45, 2));
    EXPECT_EQ(second->registerChord(8, 45, 2).status, Status::registered) << "freed by unregistering";
    second.reset();
    EXPECT_EQ(keys->registeredCount(), 0u) << "a registrar frees its chords when it goes";

    keys->setUnavailable(-1);
    EXPECT_FALSE(first->isAvailable());
    EXPECT_EQ(first->registerChord(1, 45, 2), (HotKeyRegistration{Status::failed, -1}));
}
