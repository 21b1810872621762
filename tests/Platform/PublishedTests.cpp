/*
 * Exercises an observable value: observers register for the current value plus changes, or for
 * changes alone, and are called when the value is set. The Subscription objects returned hold the
 * observation open, so the tests turn on when those objects end: with a scope, after the value, or
 * in the midst of a notification.
 */
#include "Platform/Published.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veviva;

TEST(Published, SubscribeDeliversCurrentThenOnlyRealChanges) {
    Published<int> value(1);
    std::vector<int> seen;
    auto subscription = value.subscribe([&](const int& v) { seen.push_back(v); });
    EXPECT_TRUE(value.set(2));
    EXPECT_FALSE(value.set(2));
    value.forceSet(2);
    // 1 comes on subscribing, 2 from the first set, and 2 again from forceSet; the equal set in
    // between returned false and told nobody.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(value.current(), 2);

    std::vector<int> later;
    auto onlyChanges = value.changes([&](const int& v) { later.push_back(v); });
    value.set(3);
    EXPECT_EQ(later, std::vector<int>{3});
}

TEST(Published, SubscriptionsEndWithTheirScopeAndMayOutliveTheValue) {
    std::vector<std::string> seen;
    Subscription kept;
    {
        Published<std::string> value("a");
        {
            Subscriptions bag;
            bag += value.subscribe([&](const std::string& v) { seen.push_back("bag " + v); });
            value.set("b");
        }
        // Registered after "b" was set, so the first value it sees is "c". By then the bag has
        // ended, which leaves one observer.
        kept = value.changes([&](const std::string& v) { seen.push_back("kept " + v); });
        value.set("c");
        EXPECT_EQ(value.observerCount(), 1u);
    }
    kept.reset();  // the value is gone: ending the observation is harmless
    EXPECT_EQ(seen, (std::vector<std::string>{"bag a", "bag b", "kept c"}));
}

TEST(Published, ObserversMayUnsubscribeThemselvesOrOthersWhileNotified) {
    Published<int> value(0);
    std::vector<std::string> seen;
    // Declared ahead of the callbacks, which reach both of them by reference.
    Subscription first, second;
    first = value.changes([&](const int& v) {
        seen.push_back("first " + std::to_string(v));
        second.reset();  // the second is not called for this change
        // Ends the observation whose callback is still running, so the notification under way has
        // to cope with its list changing.
        first.reset();
    });
    second = value.changes([&](const int& v) { seen.push_back("second " + std::to_string(v)); });
    value.set(1);
    value.set(2);
    EXPECT_EQ(seen, std::vector<std::string>{"first 1"});
}
