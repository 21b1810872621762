/*
 * Checks the rotation that hands palette slots to keys, and SessionColorSlots, which keeps one
 * under "sessionColors" in user defaults. A new key takes the next counter modulo the palette
 * size, and the oldest assignment is forgotten once the limit is passed. The JSON form holds the
 * slots, their order and the counter, so the tests decode text to start from unusual states and
 * encode the result to see the counter.
 */
#include "VevivaCore/Sessions/ColorRotation.h"
#include "VevivaCore/Support/JsonCoding.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

ColorRotation decode(const char* text) { return Json::parse(text).get<ColorRotation>(); }

Json encoded(const ColorRotation& rotation) { return Json(rotation); }

}  // namespace

TEST(ColorRotation, NewKeysCycleThroughThePalette) {
    ColorRotation rotation;
    EXPECT_EQ(rotation.slot("a", 12, 500), 0);
    EXPECT_EQ(rotation.slot("b", 12, 500), 1);
    EXPECT_EQ(rotation.slot("c", 12, 500), 2);
    EXPECT_EQ(encoded(rotation), Json::parse(R"({"slots":{"a":0,"b":1,"c":2},"order":["a","b","c"],"next":3})"));

    const ColorRotation before = rotation;
    EXPECT_EQ(rotation.slot("a", 12, 500), 0);
    EXPECT_EQ(rotation, before);

    // Keys "k3" to "k11" take slots 3 to 11 and leave the counter at 12, stored unwrapped. The
    // thirteenth key gets 12 mod 12 = 0, and the counter then becomes 1, not 13.
    for (int i = 3; i < 12; ++i) rotation.slot("k" + std::to_string(i), 12, 500);
    EXPECT_EQ(encoded(rotation)["next"], 12);
    EXPECT_EQ(rotation.slot("thirteenth", 12, 500), 0);
    EXPECT_EQ(encoded(rotation)["next"], 1);
}

TEST(ColorRotation, ForgetsTheOldestAssignmentFirst) {
    ColorRotation rotation;
    for (const char* key : {"a", "b", "c"}) rotation.slot(key, 12, 3);
    rotation.slot("a", 12, 3);  // asking again does not refresh it
    // The limit is three, so adding "d" pushes out "a". When "a" returns it counts as a new key:
    // it gets slot 4, not its old 0, and pushes out "b".
    EXPECT_EQ(rotation.slot("d", 12, 3), 3);
    EXPECT_EQ(encoded(rotation)["order"], Json::parse(R"(["b","c","d"])"));
    EXPECT_FALSE(rotation.slots().contains("a"));
    EXPECT_EQ(rotation.slot("a", 12, 3), 4);
    EXPECT_FALSE(rotation.slots().contains("b"));

    // With a limit of zero a slot is still handed out but not remembered. The counter moves on, so
    // the same key gets 0 and then 1.
    ColorRotation none;
    EXPECT_EQ(none.slot("a", 12, 0), 0);
    EXPECT_EQ(encoded(none), Json::parse(R"({"slots":{},"order":[],"next":1})"));
    EXPECT_EQ(none.slot("a", 12, 0), 1);
}

TEST(ColorRotation, StoredNextAndSmallerPalettes) {
    auto rotation = decode(R"({"slots":{"old":7},"order":["old"],"next":30})");
    // The stored counter is reduced before use: 30 mod 12 is 6, and the next value becomes 7.
    EXPECT_EQ(rotation.slot("x", 12, 500), 6);
    EXPECT_EQ(encoded(rotation)["next"], 7);

    rotation = decode(R"({"slots":{"old":7},"order":["old"],"next":9})");
    // With a palette of five the counter 9 gives 9 mod 5 = 4. The counter is then 5, which wraps
    // to 0 for "y".
    EXPECT_EQ(rotation.slot("x", 5, 500), 4);
    EXPECT_EQ(encoded(rotation)["next"], 5);
    EXPECT_EQ(rotation.slot("y", 5, 500), 0);
    EXPECT_EQ(rotation.slot("old", 5, 500), 7);  // returned as stored
}

TEST(ColorRotation, ForeignValuesNeverGiveASlotOutsideThePalette) {
    auto rotation = decode(R"({"slots":{},"order":[],"next":-7})");
    // In C++ -7 % 12 is -7, so the remainder has to be shifted by 12 to give 5.
    EXPECT_EQ(rotation.slot("x", 12, 500), 5);
    EXPECT_EQ(rotation.slot("y", 12, 500), 6);
    ColorRotation zero;
    // A palette of zero or fewer colours gives slot 0; taking a remainder by zero would be
    // undefined.
    EXPECT_EQ(zero.slot("x", 0, 500), 0);
    EXPECT_EQ(zero.slot("y", -4, 500), 0);
    // This is the smallest signed 64-bit number, whose negation does not fit the type. The test
    // asks only for a slot within the palette.
    auto extreme = decode(R"({"slots":{},"order":[],"next":-9223372036854775808})");
    auto slot = extreme.slot("x", 12, 500);
    EXPECT_GE(slot, 0);
    EXPECT_LT(slot, 12);
}

TEST(ColorRotation, JsonRoundTripAndStrictDecoding) {
    ColorRotation rotation;
    // The limit of two has already dropped "claude:a", so the round trip covers a rotation that
    // has forgotten a key.
    for (const char* key : {"claude:a", "b", "c"}) rotation.slot(key, 12, 2);
    EXPECT_EQ(encoded(rotation).get<ColorRotation>(), rotation);

    // Decoding refuses a missing field and does not convert values: 1.5, "1" and even 2.0 are not
    // accepted as integers. The long number is 2^64 - 1, too large for a signed 64-bit counter.
    for (const char* bad : {R"({"order":[],"next":0})", R"({"slots":{},"next":0})", R"({"slots":{},"order":[]})",
                            R"({"slots":{"a":1.5},"order":["a"],"next":0})", R"({"slots":{"a":"1"},"order":[],"next":0})",
                            R"({"slots":{},"order":[1],"next":0})", R"({"slots":{},"order":[],"next":"3"})",
                            R"({"slots":{},"order":[],"next":2.0})", R"({"slots":[],"order":[],"next":0})",
                            R"({"slots":{},"order":[],"next":18446744073709551615})", R"([])"})
        EXPECT_THROW(decode(bad), JsonDecodingError) << bad;
}

TEST(SessionColorSlots, LoadsOnceAndStoresEveryNewIdentity) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->set("sessionColors", Json::parse(R"({"slots":{"a":3},"order":["a"],"next":4})"));
    SessionColorSlots colors(defaults);
    EXPECT_EQ(colors.slot("a"), 3);
    // A new identity is written to the defaults at once, along with the order and the advanced
    // counter.
    EXPECT_EQ(colors.slot("b"), 4);
    EXPECT_EQ(defaults->value("sessionColors"), Json::parse(R"({"slots":{"a":3,"b":4},"order":["a","b"],"next":5})"));

    // A second owner over the same defaults sees the stored rotation.
    SessionColorSlots again(defaults);
    EXPECT_EQ(again.slot("b"), 4);
    EXPECT_EQ(again.slot("c"), 5);
}

TEST(SessionColorSlots, UndecodableDataStartsEmpty) {
    // Text, an object lacking two fields and a bare number all fail to decode. The error is
    // swallowed, the rotation starts empty, and the first new slot replaces the bad value in the
    // defaults.
    for (Json stored : {Json("not a rotation"), Json::parse(R"({"slots":{}})"), Json(12)}) {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        defaults->set("sessionColors", stored);
        SessionColorSlots colors(defaults);
        EXPECT_EQ(colors.slot("x"), 0);
        EXPECT_EQ(colors.rotation().slots().size(), 1u);
        EXPECT_EQ(defaults->value("sessionColors")->at("next"), 1);
    }
    auto empty = std::make_shared<MemoryUserDefaults>();
    EXPECT_EQ(SessionColorSlots(empty).slot("x"), 0);
}

// Stored data may hold slots a palette of 12 cannot index; they are read back into range.
TEST(SessionColorSlots, CorruptStoredSlotStaysInsideThePalette) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    const Json stored = Json::parse(
        R"({"slots":{"big":40,"edge":12,"negative":-3,"min":-9223372036854775808,"ok":11},"order":["big","edge","negative","min","ok"],"next":5})");
    defaults->set("sessionColors", stored);
    SessionColorSlots colors(defaults);
    // Stored slots are reduced modulo 12 when returned: 40 gives 4, 12 gives 0 and -3 gives 9.
    // ColorRotation itself would return them as stored.
    EXPECT_EQ(colors.slot("big"), 4);
    EXPECT_EQ(colors.slot("edge"), 0);
    EXPECT_EQ(colors.slot("negative"), 9);
    auto min = colors.slot("min");
    EXPECT_GE(min, 0);
    EXPECT_LT(min, 12);
    EXPECT_EQ(colors.slot("ok"), 11);
    EXPECT_EQ(defaults->value("sessionColors"), stored);  // reading changes nothing stored
}
