// The letter codes on their own: the rotation, the day a gone holder's code rests, three
// letters when nothing shorter is free, and the table kept across a restart.
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Model/RemoteLettersProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>

using namespace veviva;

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

namespace {

// The holders' story as the letter table sees it: each look (a call with the keys alive then)
// tells who is there. A holder counts as gone from the first look that missed it after the
// last look that saw it; its code may go to another key only a whole day after that.
struct HoldersStory {
    std::map<std::string, std::string> codes, keys;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    RemoteLetters letters{codes, keys, defaults};
    std::set<std::string> live;
    Date now{};
    std::map<std::string, Date> goneSince;  // key → first look without it

    void look() {
        for (const auto& [code, holder] : codes) {
            if (live.contains(holder)) goneSince.erase(holder);
            else goneSince.try_emplace(holder, now);
        }
    }
    // Asks for the code of `key` and checks that no code changed holder (or was dropped) early.
    std::string code(const std::string& key) {
        const auto before = codes;
        const std::string given = letters.code(key, live, now);
        look();
        for (const auto& [code, holder] : before) {
            auto after = codes.find(code);
            if (after != codes.end() && after->second == holder) continue;
            auto gone = goneSince.find(holder);
            EXPECT_TRUE(gone != goneSince.end() && secondsBetween(gone->second, now) >= RemoteLetters::reuseAfter)
                << "\"" << code << "\" left " << holder << " at hour " << secondsBetween(Date{}, now) / 3600
                << (gone == goneSince.end()
                        ? ", which was alive"
                        : ", gone since hour " + std::to_string(secondsBetween(Date{}, gone->second) / 3600));
        }
        for (const auto& [k, c] : keys) EXPECT_EQ(codes.at(c), k);
        EXPECT_EQ(keys.size(), codes.size());
        return given;
    }
    void hours(double h) { now += std::chrono::duration_cast<Date::duration>(Seconds(h * 3600)); }
};

}  // namespace

// A holder that leaves, comes back for two days and leaves again rests its code a whole day
// from its second leaving, not from its first.
TEST(RemoteLetters, AHolderThatCameBackRestsItsCodeADayFromItsLastLeaving) {
    HoldersStory story;
    story.live = {"task:s"};
    EXPECT_EQ(story.code("task:s"), "a");
    // It leaves; a new request's search meets its letter an hour later.
    story.hours(1);
    story.live = {"hook:r1"};
    RemoteLettersProbe::nextLetter(story.letters) = 0;
    EXPECT_EQ(story.code("hook:r1"), "b");
    // Back for 46 hours: shown under its letter, another request coming meanwhile.
    story.hours(1);
    story.live = {"task:s", "hook:r1"};
    EXPECT_EQ(story.code("task:s"), "a");
    story.hours(1);
    story.live.insert("hook:r2");
    RemoteLettersProbe::nextLetter(story.letters) = 5;
    EXPECT_EQ(story.code("hook:r2"), "f");
    // Gone again: a look sees it, and a minute later a new request's search meets its letter.
    story.hours(45);
    story.live = {"hook:r1", "hook:r2"};
    EXPECT_EQ(story.code("hook:r1"), "b");
    story.hours(1.0 / 60);
    story.live.insert("hook:r3");
    RemoteLettersProbe::nextLetter(story.letters) = 0;
    EXPECT_NE(story.code("hook:r3"), "a");
    // A whole day after the second leaving the letter is free again.
    story.hours(24);
    story.live.insert("hook:r4");
    RemoteLettersProbe::nextLetter(story.letters) = 0;
    EXPECT_EQ(story.code("hook:r4"), "a");
}

// Seeded random stories of holders leaving and coming back, new keys asking and the rotation
// anywhere: no code ever changes holder before its holder was gone a whole day.
TEST(RemoteLetters, NoCodeChangesHolderBeforeADayGoneInRandomStories) {
    const std::vector<double> steps{0, 1.0 / 60, 1, 5, 23, 24, 25, 46};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
        HoldersStory story;
        const std::size_t pool = 12 + pick(30);  // sometimes more keys than single letters
        for (int step = 0; step < 300 && !::testing::Test::HasFailure(); ++step) {
            const std::string key = (pick(2) ? "task:" : "hook:") + std::to_string(pick(pool));
            switch (pick(4)) {
            case 0: story.hours(steps[pick(steps.size())]); break;
            case 1:
                if (!story.live.erase(key)) story.live.insert(key);
                break;
            case 2:
                RemoteLettersProbe::nextLetter(story.letters) = static_cast<int>(pick(RemoteLetters::letters().size()));
                break;
            default: story.live.insert(key); story.code(key);
            }
        }
    }
}

// A code shown while the disk is full would be lost with a restart and given to the next
// request while the owner still reads it as the first one's: no code is given until the table
// holding it is written, and none changes holder meanwhile.
TEST(RemoteLetters, NoCodeIsGivenWhileItsTableCannotBeWritten) {
    testsupport::TempDir folder;
    const auto file = folder.path() / "defaults.json";
    struct Program {
        std::map<std::string, std::string> codes, keys;
        std::shared_ptr<JsonFileUserDefaults> defaults;
        std::unique_ptr<RemoteLetters> letters;
        explicit Program(const std::filesystem::path& file) : defaults(std::make_shared<JsonFileUserDefaults>(file)) {
            // What the assistant reads back at its start.
            const auto stored = defaults->objectValue(RemoteLetters::defaultsKey).value_or(nlohmann::json::object());
            for (const auto& [code, key] : stored.items()) {
                codes[code] = key.get<std::string>();
                keys[key.get<std::string>()] = code;
            }
            letters = std::make_unique<RemoteLetters>(codes, keys, defaults);
        }
    };
    Date now{};
    auto program = std::make_unique<Program>(file);
    std::set<std::string> live{"hook:r0"};
    EXPECT_EQ(program->letters->code("hook:r0", live, now), "a");

    std::string shown;
    {
        testsupport::WritesFailPast full;
        ASSERT_TRUE(full.active());
        live.insert("hook:r1");
        shown = program->letters->code("hook:r1", live, now);
    }
    // Answered on the desktop; the program restarts a minute later and a new request comes.
    live = {"hook:r0", "hook:r2"};
    now += std::chrono::minutes(1);
    program = std::make_unique<Program>(file);
    const std::string next = program->letters->code("hook:r2", live, now);
    EXPECT_NE(next, shown);
    EXPECT_FALSE(RemoteCommand::isCode(shown)) << shown;

    // With room on the disk again a waiting one gets its code, and the file holds it.
    live.insert("hook:r3");
    {
        testsupport::WritesFailPast full;
        ASSERT_TRUE(full.active());
        EXPECT_FALSE(RemoteCommand::isCode(program->letters->code("hook:r3", live, now)));
        EXPECT_FALSE(RemoteCommand::isCode(program->letters->code("hook:r3", live, now)));
    }
    const std::string given = program->letters->code("hook:r3", live, now);
    EXPECT_TRUE(RemoteCommand::isCode(given)) << given;
    EXPECT_EQ(Program(file).keys.at("hook:r3"), given);
    EXPECT_EQ(program->keys.size(), program->codes.size());
}
