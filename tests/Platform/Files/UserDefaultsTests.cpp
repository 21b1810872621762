/*
 * Exercises the typed settings store in memory and on a JSON file. Reads return nothing when the
 * stored type does not fit. The file store writes changes to disk, but once loading has reported
 * an error it keeps them in memory and leaves the file as it was. Whether the latest save worked
 * is kept in the store and told to its watchers.
 */
#include "Platform/Files/UserDefaults.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
using Json = nlohmann::json;

TEST(UserDefaults, WrongTypeCountsAsAbsent) {
    MemoryUserDefaults d;
    d.set("b", true);
    d.set("i", 3);
    d.set("s", "x");
    d.set("arr", Json::array({"a", "b"}));
    d.set("mixed", Json::array({"a", 1}));
    EXPECT_EQ(d.boolValue("b"), true);
    // The number 3 is not taken for a boolean, though it does read as a double below.
    EXPECT_EQ(d.boolValue("i"), std::nullopt);
    EXPECT_EQ(d.integerValue("i"), 3);
    EXPECT_EQ(d.doubleValue("i"), 3.0);
    EXPECT_EQ(d.integerValue("s"), std::nullopt);
    EXPECT_EQ(d.stringValue("s"), "x");
    EXPECT_EQ(d.stringArrayValue("arr"), (std::vector<std::string>{"a", "b"}));
    // One element that is not a string makes the whole array count as absent.
    EXPECT_EQ(d.stringArrayValue("mixed"), std::nullopt);
    d.remove("s");
    EXPECT_EQ(d.stringValue("s"), std::nullopt);
}

TEST(UserDefaults, FileBackendPersistsPrivately) {
    TempDir dir;
    // The folder d does not exist yet: the store has to make it.
    auto file = dir / "d" / "defaults.json";
    {
        JsonFileUserDefaults d(file);
        EXPECT_FALSE(d.loadError());
        d.set("island.enabled", true);
        d.set("name", "问");
    }
    EXPECT_EQ(testsupport::fileMode(file), 0600u);
    // A second store on the same path has only the file to read from, so these values prove what
    // reached the disk.
    JsonFileUserDefaults again(file);
    EXPECT_EQ(again.boolValue("island.enabled"), true);
    EXPECT_EQ(again.stringValue("name"), "问");
}

TEST(UserDefaults, UnreadableFileIsNeverOverwritten) {
    TempDir dir;
    auto file = dir / "defaults.json";
    testsupport::writeText(file, "{not json");
    JsonFileUserDefaults d(file);
    EXPECT_TRUE(d.loadError());
    d.set("k", 1);
    EXPECT_EQ(d.integerValue("k"), 1);  // kept in memory
    EXPECT_EQ(testsupport::readText(file), "{not json");
}

TEST(UserDefaults, FilesThatCannotComeBackAsTheyWereAreNeverOverwritten) {
    struct Case {
        std::string content;
        // Whether k can still be read although the load reported an error.
        bool valuesRead;
    } cases[] = {
        {"{\"k\":" + std::string(80000, '[') + std::string(80000, ']') + "}", false},  // nested too deep to copy or write
        {std::string("{\"k\":1}") + '\0' + "{\"lost\":2}", false},
        {"{\"k\":1,\"big\":123456789012345678901234567890}", true},
        {"{\"k\":1,\"huge\":1e999}", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto file = dir / "defaults.json";
        testsupport::writeText(file, c.content);
        JsonFileUserDefaults d(file);
        EXPECT_TRUE(d.loadError()) << c.content.substr(0, 30);
        // The 30-digit number parses but does not fit 64 bits, so rewriting would lose digits: k
        // is served, yet the file stays untouched. The other contents give no values at all.
        EXPECT_EQ(d.integerValue("k"), c.valuesRead ? std::optional<long long>(1) : std::nullopt);
        d.set("other", 2);
        // The set above must not reach the disk, so the bytes are compared whole.
        EXPECT_EQ(testsupport::readText(file), c.content);
    }
}

// A store tells whether its latest change is on disk: its watchers hear when the outcome turns,
// not at every refused change, and a watch may end after its store is gone.
TEST(UserDefaults, AFileStoreTellsWhetherItsLatestChangeIsKept) {
    TempDir dir;
    auto store = std::make_unique<JsonFileUserDefaults>(dir / "a.json");
    MemoryUserDefaults memory;
    int told = 0;
    Subscription watch = store->observeSaves([&] { ++told; });
    store->set("k", 1);
    EXPECT_FALSE(store->lastSaveError());
    EXPECT_EQ(told, 0);
    {
        testsupport::WritesFailPast full;
        ASSERT_TRUE(full.active());
        // Two refused saves in a row are one turn from good to bad, so told goes from 0 to 1. The
        // successful save further down is the second turn.
        store->set("k", "a value longer than the limit");
        store->set("k", "another value longer than the limit");
        memory.set("k", 3);
    }
    EXPECT_TRUE(store->lastSaveError());
    EXPECT_EQ(told, 1);
    // The memory store has no file to fail on, even though it was set while writes were failing.
    EXPECT_FALSE(memory.lastSaveError());
    store->set("k", 4);
    EXPECT_FALSE(store->lastSaveError());
    EXPECT_EQ(told, 2);
    store.reset();
    watch.reset();
}
