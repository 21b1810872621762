// The monitor's field type: every assignment is announced in a fixed order, equal values too.
#include "VevivaCore/Monitor/MonitorField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veviva;

TEST(MonitorField, AnAssignmentAnnouncesThenStoresThenRunsItsRule) {
    WillChangeSignal willChange;
    MonitorField<int> field(willChange, 1);
    std::vector<std::string> order;
    auto signal = willChange.subscribe([&] { order.push_back("will change, holds " + std::to_string(field())); });
    auto stream = field.subscribe([&](const int& value) {
        order.push_back("stream " + std::to_string(value) + ", holds " + std::to_string(field()));
    });
    field.setChangeRule([&](const int& old) {
        order.push_back("rule from " + std::to_string(old) + ", holds " + std::to_string(field()));
    });
    ASSERT_EQ(order, std::vector<std::string>{"stream 1, holds 1"});  // the current value on subscribing
    order.clear();

    field.set(2);
    EXPECT_EQ(order, (std::vector<std::string>{"will change, holds 1", "stream 2, holds 1", "rule from 1, holds 2"}));
    order.clear();

    // An equal value is announced as well, and its rule runs again.
    field.set(2);
    EXPECT_EQ(order, (std::vector<std::string>{"will change, holds 2", "stream 2, holds 2", "rule from 2, holds 2"}));
    order.clear();

    // Only a different value passes the conditional assignment.
    EXPECT_FALSE(field.setIfDifferent(2));
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(field.setIfDifferent(3));
    EXPECT_EQ(order.size(), 3u);
    order.clear();

    // What construction gives announces nothing and runs no rule.
    field.initialize(9);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(field(), 9);
}

TEST(MonitorField, ObservationsEndWithTheirSubscriptionEvenInsideACall) {
    WillChangeSignal willChange;
    MonitorField<std::string> field(willChange, "a");
    std::vector<std::string> seen;
    Subscription second;
    Subscription first = field.subscribe([&](const std::string& value) {
        seen.push_back("first " + value);
        second.reset();  // ends the other observation before it is called
    });
    second = field.subscribe([&](const std::string& value) { seen.push_back("second " + value); });
    seen.clear();
    field.set("b");
    EXPECT_EQ(seen, std::vector<std::string>{"first b"});
    first.reset();
    field.set("c");
    EXPECT_EQ(seen, std::vector<std::string>{"first b"});
    EXPECT_EQ(field.observerCount(), 0u);
}
