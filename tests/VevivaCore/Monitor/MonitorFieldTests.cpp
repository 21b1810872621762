// The monitor's field type: every assignment is announced in a fixed order, equal values too.
#include "VevivaCore/Monitor/MonitorField.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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
    field.setChangeRule(
        [&](const int& old) { order.push_back("rule from " + std::to_string(old) + ", holds " + std::to_string(field())); });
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

namespace {

// A map that counts the copies made of it.
struct CountedMap {
    std::map<std::string, int> entries;
    std::shared_ptr<int> copies = std::make_shared<int>(0);
    CountedMap() = default;
    CountedMap(const CountedMap& other) : entries(other.entries), copies(other.copies) { ++*copies; }
    CountedMap(CountedMap&&) = default;
    CountedMap& operator=(const CountedMap& other) {
        entries = other.entries;
        copies = other.copies;
        ++*copies;
        return *this;
    }
    CountedMap& operator=(CountedMap&&) = default;
    std::size_t size() const { return entries.size(); }
};

}  // namespace

TEST(MonitorField, AnUpdateChangesInPlaceUnlessSomeoneWantsTheNewValueApart) {
    WillChangeSignal willChange;
    MonitorField<CountedMap> field(willChange);
    field.update([](CountedMap& map) {
        for (int i = 0; i < 1000; ++i) map.entries["row" + std::to_string(i)] = i;
    });
    const int copiesBefore = *field().copies;
    std::vector<std::string> order;
    auto signal =
        willChange.subscribe([&] { order.push_back("will change, holds " + std::to_string(field().entries.at("row1"))); });

    // Nobody observes the field itself: announced, then changed where it lies.
    field.update([&](CountedMap& map) {
        order.push_back("change");
        map.entries["row1"] = 100;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"will change, holds 1", "change"}));
    EXPECT_EQ(field().entries.at("row1"), 100);
    EXPECT_EQ(*field().copies, copiesBefore) << "one entry's change copied the whole map";
    EXPECT_EQ(field.assignedEntries(), 0u);
    const auto revision = field.revision();
    order.clear();

    // A subscriber gets the new value before it is stored, and a rule sees the old one: as `set`.
    auto stream = field.subscribe([&](const CountedMap& value) {
        order.push_back("stream " + std::to_string(value.entries.at("row1")) + ", holds " +
                        std::to_string(field().entries.at("row1")));
    });
    field.setChangeRule([&](const CountedMap& old) {
        order.push_back("rule from " + std::to_string(old.entries.at("row1")) + ", holds " +
                        std::to_string(field().entries.at("row1")));
    });
    order.clear();
    field.update([](CountedMap& map) { map.entries["row1"] = 200; });
    EXPECT_EQ(order,
              (std::vector<std::string>{"will change, holds 100", "stream 200, holds 100", "rule from 100, holds 200"}));
    EXPECT_EQ(field.revision(), revision + 1);
    EXPECT_EQ(field.assignedEntries(), 1000u);
}
