// The letter codes on their own: the rotation, the day a gone holder's code rests, three
// letters when nothing shorter is free, and the table kept across a restart.
#include "VevivaCore/Remote/Model/RemoteLetters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>

using namespace veviva;

namespace veviva {

// Where the rotation stands, set by the tests to bring it back to a given letter.
class RemoteLettersProbe {
public:
    static int& nextLetter(RemoteLetters& letters) { return letters.nextLetter; }
};

}  // namespace veviva

TEST(RemoteLetters, RotationSkipsCommandWordsAndPairsFollowTheLetters) {
    EXPECT_EQ(RemoteLetters::letters().size(), 23u);
    EXPECT_EQ(RemoteLetters::pairs().size(), 526u);
    EXPECT_EQ(RemoteLetters::pairs().front(), "aa");
    EXPECT_EQ(RemoteLetters::pairs().back(), "zz");
    for (const char* word : {"n", "q", "y", "ok", "ls", "ai"}) {
        EXPECT_EQ(std::count(RemoteLetters::letters().begin(), RemoteLetters::letters().end(), word), 0);
        EXPECT_EQ(std::count(RemoteLetters::pairs().begin(), RemoteLetters::pairs().end(), word), 0);
    }
    std::map<std::string, std::string> codes, keys;
    RemoteLetters letters(codes, keys, std::make_shared<MemoryUserDefaults>());
    std::set<std::string> live;
    const Date now{};
    std::string all;
    for (int i = 0; i < 23; ++i) {
        live.insert("k" + std::to_string(i));
        all += letters.code("k" + std::to_string(i), live, now) + " ";
    }
    EXPECT_EQ(all, "a b c d e f g h i j k l m o p r s t u v w x z ");
    EXPECT_EQ(letters.code("k0", live, now), "a");  // known: unchanged
    live.insert("k23");
    EXPECT_EQ(letters.code("k23", live, now), "aa");  // every letter held
}

TEST(RemoteLetters, AGoneHoldersCodeRestsADayAndTheRotationMovesOn) {
    std::map<std::string, std::string> codes, keys;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    RemoteLetters letters(codes, keys, defaults);
    Date now{};
    std::set<std::string> live{"task:1", "hook:r1", "task:2"};
    EXPECT_EQ(letters.code("task:1", live, now), "a");
    EXPECT_EQ(letters.code("hook:r1", live, now), "b");
    EXPECT_EQ(letters.code("task:2", live, now), "c");
    // The request ends; its letter is given to nobody for a day, though the rotation comes back to it.
    live = {"task:1", "task:2"};
    RemoteLettersProbe::nextLetter(letters) = 1;
    for (int i = 0; i < 3; ++i) {
        live.insert("hook:x" + std::to_string(i));
        EXPECT_NE(letters.code("hook:x" + std::to_string(i), live, now), "b");
    }
    // When the holder was first seen gone is kept too: a restart does not start its day again.
    EXPECT_TRUE(defaults->objectValue("remote.letters.gone").value_or(nlohmann::json::object()).contains("b"));
    std::map<std::string, std::string> codesAgain = codes, keysAgain = keys;
    RemoteLetters restarted(codesAgain, keysAgain, defaults);
    RemoteLettersProbe::nextLetter(restarted) = 1;
    live.insert("hook:again");
    EXPECT_EQ(restarted.code("hook:again", live, now + std::chrono::hours(24)), "b");
    now += std::chrono::hours(24);
    RemoteLettersProbe::nextLetter(letters) = 1;
    live.insert("hook:later");
    EXPECT_EQ(letters.code("hook:later", live, now), "b");
    // The whole table is kept, requests' codes too.
    EXPECT_EQ(defaults->objectValue("remote.letters"), nlohmann::json(codes));
    // Without the monitor nothing held is given again.
    std::map<std::string, std::string> c2{{"a", "task:gone"}}, k2{{"task:gone", "a"}};
    RemoteLetters blind(c2, k2, defaults);
    EXPECT_EQ(blind.code("task:new", std::nullopt, now + std::chrono::hours(100)), "b");
}

TEST(RemoteLetters, ThreeLettersWhenEveryShorterCodeHasALiveHolder) {
    std::map<std::string, std::string> codes, keys;
    RemoteLetters letters(codes, keys, std::make_shared<MemoryUserDefaults>());
    std::set<std::string> live;
    for (int i = 0; i < 550; ++i) live.insert("hook:" + std::to_string(i));
    for (int i = 0; i < 549; ++i) letters.code("hook:" + std::to_string(i), live, Date{});
    EXPECT_EQ(letters.code("hook:549", live, Date{}), "aaa");
    EXPECT_EQ(letters.triples(), std::set<std::string>{"aaa"});
    EXPECT_EQ(keys.at("hook:0"), "a");  // nobody lost a code
    // A three-letter word of the grammar is never one.
    codes.erase("aaa");
    keys.erase("hook:549");
    for (char c = 'a'; c < 'n'; ++c) live.insert("more:" + std::string(1, c));
    std::set<std::string> given;
    for (char c = 'a'; c < 'n'; ++c) given.insert(letters.code("more:" + std::string(1, c), live, Date{}));
    for (const char* word : {"ans", "get", "new", "off", "esc"}) EXPECT_FALSE(given.contains(word));
}
