// The bounded keep: a value is made once per key, the keep never holds more than its bound,
// a new key clears it when full, and the locked keep hands out whole values to many threads.
#include "Platform/BoundedKeep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace veviva {
namespace {

TEST(BoundedKeep, MakesAValueOnceAndHandsItBackWhileKept) {
    BoundedKeep<int, std::string> keep(4);
    int made = 0;
    const auto make = [&](int key) {
        return [&made, key] {
            ++made;
            return std::to_string(key);
        };
    };
    EXPECT_EQ(keep.get(1, make(1)), "1");
    EXPECT_EQ(keep.get(2, make(2)), "2");
    const std::string& first = keep.get(1, make(1));
    EXPECT_EQ(first, "1");
    EXPECT_EQ(made, 2);
    // A value handed out stays where it is while other keys come in under the bound.
    keep.get(3, make(3));
    EXPECT_EQ(&keep.get(1, make(1)), &first);
    EXPECT_EQ(made, 3);
}

TEST(BoundedKeep, HoldsNoMoreThanItsBoundAndANewKeyClearsItWhenFull) {
    BoundedKeep<int, int> keep(3);
    std::vector<int> made;
    const auto ask = [&](int key) {
        return keep.get(key, [&] {
            made.push_back(key);
            return key * 10;
        });
    };
    for (int key : {1, 2, 3}) EXPECT_EQ(ask(key), key * 10);
    EXPECT_EQ(keep.size(), 3u);
    EXPECT_EQ(ask(2), 20);  // a hit when full clears nothing
    EXPECT_EQ(keep.size(), 3u);
    EXPECT_EQ(ask(4), 40);  // a new key when full: the keep starts over with it
    EXPECT_EQ(keep.size(), 1u);
    EXPECT_EQ(ask(1), 10);  // made again
    EXPECT_EQ(made, (std::vector<int>{1, 2, 3, 4, 1}));
    for (int key = 0; key < 100; ++key) {
        ask(key);
        EXPECT_LE(keep.size(), 3u);
    }
}

TEST(BoundedKeep, ALockedKeepGivesEveryThreadItsKeysValue) {
    BoundedKeep<int, std::vector<int>, Guard::locked> keep(8);
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // More keys than the bound, so threads clear the keep under each other.
                const int key = (t * 7 + i) % 12;
                const auto value = keep.get(key, [key] { return std::vector<int>(64, key); });
                if (value.size() != 64 || value.front() != key || value.back() != key) ++wrong;
                if (keep.size() > 8) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace veviva
