// The assistant's memory on a temporary folder: notes and history per scope, the limits,
// forgetting that never sweeps more than was meant, and files that are never rewritten
// once they could not be read.
#include "VevivaCore/Remote/Assistant/AgentMemory.h"

#include "VevivaCore/Support/Iso8601.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veviva;
using testsupport::TempDir;
using Scope = AgentMemory::Scope;
namespace fs = std::filesystem;

namespace {

// The parse result is dereferenced without a check, so this is only for timestamps known to be
// well formed.
Date at(const char* text) { return *iso8601::parse(text); }
// A whole second on purpose: dates lose their fraction on the way through the file, so only a
// whole second compares equal after a round trip.
const Date t0 = at("2026-03-01T08:15:30Z");

// Drops the dates but keeps the order, so a comparison also checks which note is oldest.
std::vector<std::string> texts(const std::vector<AgentMemory::Note>& notes) {
    std::vector<std::string> out;
    for (const auto& note : notes) out.push_back(note.text);
    return out;
}

// Comparing contents cannot tell an untouched file from one rewritten with the same bytes; the
// modification time can.
fs::file_time_type modified(const fs::path& file) { return fs::last_write_time(file); }

}  // namespace

TEST(AgentMemory, FilesOfTheScopes) {
    AgentMemory memory("/m");
    EXPECT_EQ(memory.fileURL(Scope::global()), fs::path("/m/global.json"));
    EXPECT_EQ(memory.fileURL(Scope::person("张三")), fs::path("/m/people/张三.json"));
    // One underscore replaces each character that is not kept, here the dot and the space.
    EXPECT_EQ(memory.fileURL(Scope::person("a.b c")), fs::path("/m/people/a_b_c.json"));
    // Two dots and a slash become three underscores, so an id cannot climb out of the people
    // folder.
    EXPECT_EQ(memory.fileURL(Scope::person("../x")), fs::path("/m/people/___x.json"));
    EXPECT_EQ(memory.fileURL(Scope::task("abc-DEF_1")), fs::path("/m/tasks/abc-DEF_1.json"));
    EXPECT_EQ(memory.fileURL(Scope::task("")), fs::path("/m/tasks/.json"));
    // The accented letter stays. The emoji gives two underscores, the slash one and the invalid
    // byte one, four in all.
    EXPECT_EQ(AgentMemory::fileName("é👍🏽/\xff"), "é____");  // this emoji is two scalars
}

TEST(AgentMemory, RememberTrimsKeepsFirstDatesAndDropsTheOldestBeyondForty) {
    TempDir root;
    AgentMemory memory(root.path());
    const auto scope = Scope::person("u1");
    // Trimming also takes U+3000, the ideographic space, not just ASCII blanks.
    EXPECT_EQ(memory.remember(" \n buy milk\u3000\n", scope, t0), AgentMemory::Edit{});
    const auto first = modified(memory.fileURL(scope));
    // Remembering an equal note an hour later succeeds but changes nothing: the note keeps t0 and
    // the file is not even rewritten.
    EXPECT_EQ(memory.remember("buy milk", scope, t0 + std::chrono::hours(1)), AgentMemory::Edit{});
    EXPECT_EQ(modified(memory.fileURL(scope)), first);
    EXPECT_EQ(memory.notes(scope), (std::vector<AgentMemory::Note>{{"buy milk", t0}}));
    // Equality is case-sensitive, so this becomes a second note, while the blank one after it adds
    // nothing.
    memory.remember("Buy milk", scope, t0);
    memory.remember(" \t\n", scope, t0);
    EXPECT_EQ(texts(memory.notes(scope)), (std::vector<std::string>{"buy milk", "Buy milk"}));
    // Memory is private: only the file's owner may read or write it.
    EXPECT_EQ(testsupport::fileMode(memory.fileURL(scope)), 0600u);

    // Two notes are there already, so 3 to 40 adds 38 and lands exactly on the limit of 40 with
    // nothing dropped yet.
    for (int i = 3; i <= 40; ++i) memory.remember("note " + std::to_string(i), scope, t0);
    EXPECT_EQ(memory.notes(scope).size(), 40u);
    // The 41st note pushes out "buy milk". All the notes carry t0, so the oldest is the one at the
    // front of the list, not one picked by date.
    memory.remember("note 41", scope, t0);
    auto notes = texts(memory.notes(scope));
    ASSERT_EQ(notes.size(), 40u);
    EXPECT_EQ(notes.front(), "Buy milk");
    EXPECT_EQ(notes.back(), "note 41");
}

TEST(AgentMemory, ForgettingByPartNeedsFourCharactersAndAtMostThreeNotes) {
    struct Case {
        const char* name;
        std::vector<std::string> notes;
        std::string forget;
        // The notes that must remain, in their stored order.
        std::vector<std::string> left;
        int removed;
        // Set when the text is under four characters or more than three notes hold it; then only
        // notes equal to it may go.
        bool tooBroad;
    };
    // In the first case "milk" has four characters and is held by two notes, so both go, while
    // "Milk" stays because case counts. In the second, all three notes hold the single character,
    // but only the one equal to it is removed, hence removed is 1 and tooBroad is true. Blank text
    // matches nothing and does not count as too broad.
    const std::vector<Case> cases{
        {"by part", {"buy milk", "milk tea", "Milk"}, "milk", {"Milk"}, 2, false},
        {"one character", {"他的猫", "我的狗", "的"}, "的", {"他的猫", "我的狗"}, 1, true},
        {"one character, no equal note", {"他的猫", "我的狗"}, "的", {"他的猫", "我的狗"}, 0, true},
        {"too short: only the equal note", {"ab", "abc"}, "ab", {"abc"}, 1, true},
        {"four notes hold it",
         {"milk 1", "milk 2", "milk 3", "milk 4"},
         "milk",
         {"milk 1", "milk 2", "milk 3", "milk 4"},
         0,
         true},
        {"three notes hold it", {"milk 1", "milk 2", "milk 3", "tea"}, "milk", {"tea"}, 3, false},
        {"nothing holds it", {"tea"}, "coffee", {"tea"}, 0, false},
        {"blank", {"tea"}, " \n ", {"tea"}, 0, false},
    };
    for (const auto& c : cases) {
        TempDir root;
        AgentMemory memory(root.path());
        for (const auto& note : c.notes) memory.remember(note, Scope::global(), t0);
        const auto before = testsupport::readText(memory.fileURL(Scope::global()));
        const auto beforeTime = modified(memory.fileURL(Scope::global()));
        auto edit = memory.forget(c.forget, Scope::global());
        EXPECT_EQ(edit.removed, c.removed) << c.name;
        EXPECT_EQ(edit.tooBroad, c.tooBroad) << c.name;
        // A request that is too broad is still not a failure; failure is kept for files that could
        // not be read or written.
        EXPECT_EQ(edit.failure, std::nullopt) << c.name;
        EXPECT_EQ(texts(memory.notes(Scope::global())), c.left) << c.name;
        // When nothing is removed the file must not be written at all, so its time is compared as
        // well as its text.
        if (c.removed == 0) {
            EXPECT_EQ(testsupport::readText(memory.fileURL(Scope::global())), before) << c.name;
            EXPECT_EQ(modified(memory.fileURL(Scope::global())), beforeTime) << c.name;
        }
        if (c.tooBroad) {
            EXPECT_EQ(edit.message(), "要忘掉的内容太宽泛，只删除了完全相同的记忆。") << c.name;
        }
    }
}

TEST(AgentMemory, HistoryKeepsTwentyTurnsBesideTheNotes) {
    TempDir root;
    AgentMemory memory(root.path());
    // Appending no turns still creates the file, with both lists empty.
    EXPECT_EQ(memory.append({}, "u1"), AgentMemory::Edit{});
    EXPECT_EQ(testsupport::readText(memory.fileURL(Scope::person("u1"))), "{\n  \"history\": [],\n  \"notes\": []\n}");

    memory.remember("likes short answers", Scope::person("u1"), t0);
    std::vector<AgentMemory::Turn> turns;
    // Turns "0" to "18", with the user on the even ones.
    for (int i = 0; i < 19; ++i)
        turns.push_back({.role = i % 2 ? "assistant" : "user", .text = std::to_string(i), .at = t0});
    memory.append(turns, "u1");
    // 19 turns plus 2 make 21, one over the limit, so "0" falls off and "1" becomes the front.
    memory.append({{.role = "user", .text = "19", .at = t0}, {.role = "assistant", .text = "20", .at = t0}}, "u1");
    auto history = memory.history("u1");
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(history.front().text, "1");
    EXPECT_EQ(history.back().text, "20");
    // A note leaves the history as it was; the global scope never gets one.
    memory.remember("prefers 中文", Scope::person("u1"), t0);
    EXPECT_EQ(memory.history("u1").size(), 20u);
    memory.remember("machine note", Scope::global(), t0);
    // Comparing the whole text shows that the global file has no history key at all, not merely an
    // empty list.
    EXPECT_EQ(
        testsupport::readText(memory.fileURL(Scope::global())),
        "{\n  \"notes\": [\n    {\n      \"at\": \"2026-03-01T08:15:30Z\",\n      \"text\": \"machine note\"\n    }\n  ]\n}");
    EXPECT_TRUE(memory.history("nobody").empty());
}

TEST(AgentMemory, FractionsOfASecondAreReadAndWrittenWhole) {
    TempDir root;
    AgentMemory memory(root.path());
    // 700 ms is past the half, so rounding would give 08:15:31; the expected t0 shows that the
    // fraction is cut off.
    memory.remember("a", Scope::task("s"), t0 + std::chrono::milliseconds(700));
    EXPECT_EQ(memory.notes(Scope::task("s")).at(0).at, t0);
    fs::create_directories(root / "tasks");
    // Written by hand, because the memory itself writes whole seconds and could not produce this
    // input.
    testsupport::writeText(root / "tasks" / "t.json", R"({"notes":[{"text":"x","at":"2026-03-01T08:15:30.789Z"}]})");
    EXPECT_EQ(memory.notes(Scope::task("t")), (std::vector<AgentMemory::Note>{{"x", t0}}));
    // A file with fractions counts as readable, so it may be rewritten and its old note survives.
    EXPECT_EQ(memory.remember("y", Scope::task("t"), t0), AgentMemory::Edit{});
    EXPECT_EQ(texts(memory.notes(Scope::task("t"))), (std::vector<std::string>{"x", "y"}));
}

TEST(AgentMemory, AFileThatCannotBeReadIsNeverRewritten) {
    struct Case {
        const char* name;
        // Puts something at the memory file's path that must be refused; the parent folder exists
        // by then.
        std::function<void(const fs::path& file)> make;
    };
    // Damaged JSON is not the only reason to refuse. Well-formed JSON of the wrong shape is
    // refused too, since rewriting it would lose whatever it held.
    const std::vector<Case> cases{
        {"bad JSON", [](const fs::path& f) { testsupport::writeText(f, "{\"notes\": [oops"); }},
        {"null", [](const fs::path& f) { testsupport::writeText(f, "null"); }},
        {"no notes key", [](const fs::path& f) { testsupport::writeText(f, R"({"history":[]})"); }},
        {"a number for a date", [](const fs::path& f) { testsupport::writeText(f, R"({"notes":[{"text":"x","at":5}]})"); }},
        {"a turn without a role",
         [](const fs::path& f) {
             testsupport::writeText(f, R"({"notes":[],"history":[{"text":"x","at":"2026-03-01T08:15:30Z"}]})");
         }},
        {"nested 10,000 deep",
         [](const fs::path& f) { testsupport::writeText(f, std::string(10'000, '[') + std::string(10'000, ']')); }},
        {"over 1 MiB",
         [](const fs::path& f) {
             // The text alone is 1 MiB, so the JSON around it takes the file over the limit. It is
             // otherwise valid, which leaves size as the only reason to refuse it.
             testsupport::writeText(
                 f, R"({"notes":[{"text":")" + std::string(1 << 20, 'x') + R"(","at":"2026-03-01T08:15:30Z"}]})");
         }},
        {"unreadable",
         [](const fs::path& f) {
             testsupport::writeText(f, R"({"notes":[]})");
             ::chmod(f.c_str(), 0);
         }},
        {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
        {"a link",
         [](const fs::path& f) {
             // The target holds valid memory, so the refusal comes from the link itself and not
             // from what it points to.
             testsupport::writeText(f.string() + ".target", R"({"notes":[]})");
             fs::create_symlink(f.string() + ".target", f);
         }},
    };
    for (const auto& c : cases) {
        if (std::string_view(c.name) == "unreadable" && ::geteuid() == 0) continue;  // root reads it anyway
        TempDir root;
        AgentMemory memory(root.path());
        const fs::path file = memory.fileURL(Scope::person("x"));
        fs::create_directories(file.parent_path());
        c.make(file);
        const bool folder = fs::is_directory(file);
        const std::string before = folder || fs::is_symlink(file) ? "" : testsupport::readText(file);
        // Reading has no way to report a failure: an unreadable file looks like an empty memory,
        // and only the edits below tell the two apart.
        EXPECT_TRUE(memory.notes(Scope::person("x")).empty()) << c.name;
        EXPECT_TRUE(memory.history("x").empty()) << c.name;
        // All three edits must give this same result, with nothing removed and tooBroad unset.
        const AgentMemory::Edit refused{.failure = AgentMemory::Failure::unreadable};
        EXPECT_EQ(memory.remember("new", Scope::person("x"), t0), refused) << c.name;
        EXPECT_EQ(memory.forget("x", Scope::person("x")), refused) << c.name;
        EXPECT_EQ(memory.append({{.role = "user", .text = "hi", .at = t0}}, "x"), refused) << c.name;
        EXPECT_EQ(refused.message(), "记忆文件读不出来，为免丢失内容没有改动它。");
        if (folder) {
            // The inner folder shows that the directory was neither replaced nor emptied.
            EXPECT_TRUE(fs::is_directory(file / "inside")) << c.name;
        } else if (fs::is_symlink(file)) {
            EXPECT_EQ(testsupport::readText(file.string() + ".target"), R"({"notes":[]})") << c.name;
        } else {
            ::chmod(file.c_str(), 0600);
            EXPECT_EQ(testsupport::readText(file), before) << c.name;
        }
    }
}

TEST(AgentMemory, AWriterFailureIsReported) {
    TempDir root;
    AgentMemory memory(root.path());
    // A name of 250 bytes reads as missing, but the writer's temporary name beside it is too long.
    const std::string person(245, 'a');
    const AgentMemory::Edit failed{.failure = AgentMemory::Failure::notWritten};
    // The missing file reads as an empty memory, so the edit gets as far as writing and reports
    // notWritten, not unreadable.
    EXPECT_EQ(memory.remember("note", Scope::person(person), t0), failed);
    // Even without turns an append has to write the new file, so it fails in the same way.
    EXPECT_EQ(memory.append({}, person), failed);
    EXPECT_EQ(failed.message(), "记忆没能写入文件。");
    EXPECT_TRUE(memory.notes(Scope::person(person)).empty());
}
