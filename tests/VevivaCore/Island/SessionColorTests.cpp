/*
 * Drives colour assignment by identity over an in-memory defaults store. New identities take
 * palette slots in turn, a known one keeps its slot without another write, and a second slots
 * object built over the same defaults carries the rotation on.
 */
#include "VevivaCore/Island/SessionColor.h"

#include "Platform/Files/UserDefaults.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(SessionColor, SlotsInTurnAndStoredOnlyForNewIdentities) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    SessionColorSlots slots(defaults);
    EXPECT_EQ(SessionColor::of(slots, "first"), SessionColor::palette[0]);
    EXPECT_EQ(SessionColor::of(slots, "second"), SessionColor::palette[1]);
    const auto stored = defaults->value("sessionColors");
    ASSERT_TRUE(stored);
    defaults->remove("sessionColors");
    EXPECT_EQ(SessionColor::of(slots, "first"), SessionColor::palette[0]);
    EXPECT_FALSE(defaults->value("sessionColors"));  // a known identity writes nothing
    // Two identities are placed already, so s2 to s11 take slots 2 to 11 and the thirteenth wraps
    // to slot 0.
    for (int i = 2; i < 12; ++i) SessionColor::of(slots, "s" + std::to_string(i));
    EXPECT_EQ(SessionColor::of(slots, "thirteenth"), SessionColor::palette[0]);
    EXPECT_EQ(SessionColor::palette[11], (Rgb{0.86, 0.73, 0.56, 1}));

    // A new process reads the stored rotation back.
    SessionColorSlots again(defaults);
    EXPECT_EQ(SessionColor::of(again, "thirteenth"), SessionColor::palette[0]);
    EXPECT_EQ(SessionColor::of(again, "fourteenth"), SessionColor::palette[1]);
}
