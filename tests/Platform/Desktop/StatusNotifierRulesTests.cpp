/*
 * Checks the rules for status notifier items: turning a listed entry into a bus name and object
 * path, choosing and decoding an icon pixmap, and numbering items. The first two are plain
 * functions fed with tables of good and bad input, while ItemIds keeps state from call to call.
 */
#include "Platform/Desktop/StatusNotifierRules.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veviva::statusnotifier;

TEST(StatusNotifierRules, EntriesBecomeCheckedAddresses) {
    // One usable path and one malformed one. A bad path here falls back to the usual path, whereas
    // a bad path written in the entry itself gets the whole entry refused.
    const std::map<std::string, std::string> known{{"org.kde.StatusNotifierItem-9-1", "/org/ayatana/NotificationItem/x"},
                                                   {":1.8", "bad path"}};
    struct Case {
        std::string entry;
        // Empty when the entry must be refused.
        std::optional<ItemAddress> address;
    };
    // The first slash splits name from path. A name needs a dot, no empty part and no leading
    // digit unless it starts with a colon; the long one has 302 characters, over the D-Bus limit
    // of 255. A path of "/" alone is valid, but empty parts and hyphens are not.
    for (const Case& c : std::vector<Case>{
             {":1.42/StatusNotifierItem", ItemAddress{":1.42", "/StatusNotifierItem"}},
             {":1.42/org/ayatana/NotificationItem/a_b", ItemAddress{":1.42", "/org/ayatana/NotificationItem/a_b"}},
             // A bare name: the watcher's listed path, else the usual one.
             {"org.kde.StatusNotifierItem-9-1",
              ItemAddress{"org.kde.StatusNotifierItem-9-1", "/org/ayatana/NotificationItem/x"}},
             {":1.7", ItemAddress{":1.7", "/StatusNotifierItem"}},
             {":1.8", ItemAddress{":1.8", "/StatusNotifierItem"}},
             {"", std::nullopt},
             {"/StatusNotifierItem", std::nullopt},
             {"noDots", std::nullopt},
             {"9digit.start", std::nullopt},
             {":1.4/", ItemAddress{":1.4", "/"}},
             {":1.4/a//b", std::nullopt},
             {":1.4/a-b", std::nullopt},
             {"org.a b/x", std::nullopt},
             {"org..a", std::nullopt},
             {std::string(300, 'a') + ".b", std::nullopt},
         })
        EXPECT_EQ(parseEntry(c.entry, known), c.address) << c.entry;
}

TEST(StatusNotifierRules, BestFittingUsablePixmapAndItsPixels) {
    // Four bytes for each pixel, so the data length matches the size and the pixmap is usable.
    auto square = [](int side, char fill = 1) {
        return Pixmap{side, side, std::string(std::size_t(side * side * 4), fill)};
    };
    // The result is an index into the list, or nothing when no pixmap is usable.
    EXPECT_EQ(nearestPixmap({}, 22), std::nullopt);
    EXPECT_EQ(nearestPixmap({square(16), square(24), square(48)}, 22), 1u);
    EXPECT_EQ(nearestPixmap({square(20), square(24)}, 22), 1u);
    // The smallest that covers the cell, as panels take it (scaled down it keeps its detail);
    // else the largest there is.
    EXPECT_EQ(nearestPixmap({square(128), square(32), square(64)}, 22), 1u);
    // None covers 22, so the largest, 20, wins, wherever it stands in the list.
    EXPECT_EQ(nearestPixmap({square(16), square(20), square(8)}, 22), 1u);
    EXPECT_EQ(nearestPixmap({square(22), square(24)}, 44), 1u);
    // Data that does not match the size, empty or huge pixmaps are passed over.
    EXPECT_EQ(nearestPixmap({Pixmap{22, 22, "abc"}, square(64)}, 22), 1u);
    // The last one has the right length, 2000 * 1 * 4 = 8000 bytes, so only its size rules it out.
    EXPECT_EQ(nearestPixmap({Pixmap{0, 0, ""}, Pixmap{-1, 4, ""}, Pixmap{2000, 1, std::string(8000, 'x')}}, 22),
              std::nullopt);
    // Network byte order: A, R, G, B.
    const Pixmap one{1, 1, std::string("\x80\x10\x20\x30", 4)};
    // The first byte ends up highest, so 80 10 20 30 becomes 0x80102030 on any host.
    EXPECT_EQ(argbPixels(one), std::vector<std::uint32_t>{0x80102030u});
}

// The same key keeps its number until it is forgotten. After that it gets a new one above b's, so
// a number held from before cannot come to mean another item.
TEST(StatusNotifierRules, IdsAreNeverGivenToAnotherItem) {
    ItemIds ids;
    const auto a = ids.id("a"), b = ids.id("b");
    EXPECT_EQ(ids.id("a"), a);
    EXPECT_NE(a, b);
    ids.forget("a");
    EXPECT_EQ(ids.size(), 1u);
    const auto again = ids.id("a");
    EXPECT_NE(again, a);
    EXPECT_GT(*again, *b);
}
