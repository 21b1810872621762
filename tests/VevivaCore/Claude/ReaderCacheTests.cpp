/*
 * Checks two ways of sparing work when session logs are read. Lines of types the reader does not
 * need are dropped, yet must still be checked so that broken ones raise the malformed flag. The
 * cache tests write session files into a temporary directory, do a live read and a history read,
 * and verify that each kind fills its own cache. Those caches are reached through static functions
 * and outlive a single reader, so the tests look up their own paths or compare sizes before and
 * after.
 */
#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The text must carry a fraction of a second: this parser refuses times without one, and the
// result is dereferenced unchecked.
Date cacheTime(const char* iso) { return *ClaudeSessionReader::TimestampParser{true}.parse(iso); }

// Sets access and modification time alike, to whole seconds. A failed ASSERT returns from this
// helper only, so the calling test goes on after recording the failure.
void setModified(const fs::path& file, long long seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Pads the number to twelve digits, so 3 ends in 000000000003. The 36 characters and the closing
// NUL fit the buffer.
std::string transcriptID(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0f8fad5b-d9cb-469f-a165-%012d", n);
    return text;
}

// Reads the lines as session 1 with state on, so lines carrying that ID pass the session filter.
ClaudeSessionReader::ParsedTranscript consumed(const std::vector<std::string>& lines) {
    ClaudeSessionReader::ParsedTranscript transcript;
    transcript.consume(lines, transcriptID(1), true, ClaudeSessionReader::TimestampParser{true},
                       ClaudeSessionReader::TimestampParser{false});
    return transcript;
}

// A sound line placed after each doubtful one, to show that reading goes on.
const std::string userLine = R"({"type":"user","message":{"role":"user","content":"Fix it"},"sessionId":")" +
                             transcriptID(1) + R"(","timestamp":"2026-12-13T08:00:00.000Z","cwd":"/w","entrypoint":"cli"})";

}  // namespace

TEST(ClaudeTranscriptLines, DroppedLinesAreCheckedButNotRead) {
    struct Case {
        const char* what;
        std::string line;
        bool malformed;
    };
    // Dropping a line does not excuse its syntax: cut text, trailing bytes, excessive nesting, a
    // NUL or invalid UTF-8 are reported even in a progress line. The NUL case passes its length of
    // 29, since a string built from the literal alone would end at the NUL.
    const std::vector<Case> cases{
        {"a progress line", R"({"type":"progress","data":{"message":"x","type":"user"}})", false},
        {"a line with no type", R"({"data":[1,2,{"a":null}]})", false},
        {"a type that is not a string", R"({"type":5})", false},
        {"a cut progress line", R"({"type":"progress","data":{"mess)", true},
        {"trailing bytes after a dropped line", R"({"type":"progress"} x)", true},
        {"an array", R"([{"type":"progress"}])", true},
        {"a bare string", R"("progress")", true},
        {"nesting deeper than allowed",
         "{\"type\":\"progress\",\"d\":" + std::string(1000, '[') + std::string(1000, ']') + "}", true},
        {"a NUL byte", std::string("{\"type\":\"progress\",\"d\":\"a\0b\"}", 29), true},
        {"invalid UTF-8", "{\"type\":\"progress\",\"d\":\"\xff\"}", true},
        {"a cut user line", R"({"type":"user","message":{"role":"us)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto transcript = consumed({c.line, userLine});
        EXPECT_EQ(transcript.hadMalformedLine, c.malformed);
        EXPECT_TRUE(transcript.hasMainMessage);  // the line after is read either way
        EXPECT_EQ(transcript.cwd, "/w");
    }
    // A nested "type" names no line type; the top-level one counts, the last of two.
    auto nested = consumed({R"({"data":{"type":"user"},"type":"progress","message":{"role":"user","content":"no"}})"});
    // The line would pass for a user message if the inner type or the mere presence of a message
    // counted.
    EXPECT_FALSE(nested.hasMainMessage);
    EXPECT_FALSE(nested.hadMalformedLine);
    auto twice = consumed({R"({"type":"progress","type":"user","message":{"role":"user","content":"Fix it"},"cwd":"/v"})"});
    EXPECT_TRUE(twice.hasMainMessage);
    EXPECT_EQ(twice.cwd, "/v");
}

TEST(ReaderCaches, AHistoryReadLeavesTheLiveCacheAlone) {
    TempDir dir;
    const fs::path home = dir / "claude";
    const long long base = 1'797'148'800;  // 2026-12-13 08:00:00 UTC
    // Spreads 400 sessions over seven project directories, each file a minute older than the one
    // before. The oldest is 399 minutes back, well inside the 24 hours the history read asks for.
    for (int i = 0; i < 400; ++i) {
        const fs::path file = home / "projects" / ("-w-" + std::to_string(i % 7)) / (transcriptID(i) + ".jsonl");
        fs::create_directories(file.parent_path());
        testsupport::writeText(file, R"({"type":"user","message":{"role":"user","content":"Task"},"sessionId":")" +
                                         transcriptID(i) +
                                         R"(","timestamp":"2026-12-13T08:00:00.000Z","cwd":"/w","entrypoint":"cli"})"
                                         "\n");
        setModified(file, base - i * 60);
    }
    ClaudeSessionReader reader(home);
    const Date now = cacheTime("2026-12-13T08:00:00.000Z");
    // The live read comes first, so that its 40 entries are in the cache before the much larger
    // history read could push them out.
    auto live = reader.readSnapshot(40, now);
    ASSERT_EQ(live.sessions.size(), 40u);
    auto history = reader.readHistorySnapshot(now - std::chrono::hours(24), 2000, now);
    ASSERT_EQ(history.sessions.size(), 400u);
    // Looked up only after the history read; with one shared cache, 400 more transcripts could
    // have displaced these.
    for (const auto& session : live.sessions) EXPECT_TRUE(ClaudeSessionReader::cache().contains(*session.rolloutPath));
    EXPECT_TRUE(ClaudeSessionReader::historyCache().contains(*history.sessions.back().rolloutPath));
}

TEST(ReaderCaches, CodexHistoryRolloutsHaveTheirOwnCache) {
    TempDir dir;
    const fs::path home = dir / "codex";
    const fs::path file = home / ("sessions/2026/12/13/rollout-2026-12-13T08-00-00-" + transcriptID(3) + ".jsonl");
    fs::create_directories(file.parent_path());
    testsupport::writeText(file, R"({"timestamp":"2026-12-13T08:00:00.000Z","type":"session_meta","payload":{"id":")" +
                                     transcriptID(3) +
                                     R"(","timestamp":"2026-12-13T08:00:00.000Z","cwd":"/w","source":"cli"}})"
                                     "\n");
    const Date now = cacheTime("2026-12-13T09:00:00.000Z");
    // References, so the size calls further down see the caches as they are then. The starting
    // sizes are noted because other tests in the same process may have filled them.
    auto& live = CodexSessionReader::rolloutCache();
    auto& history = CodexSessionReader::historyRolloutCache();
    const std::size_t liveBefore = live.size(), historyBefore = history.size();
    auto read = CodexSessionReader(home).readHistorySnapshot(now - std::chrono::hours(24), 100, now);
    ASSERT_EQ(read.sessions.size(), 1u);
    EXPECT_EQ(live.size(), liveBefore);
    EXPECT_EQ(history.size(), historyBefore + 1);
    // The same file is read again, now live. The live cache grows by one, which shows that the
    // history read had not put it there.
    CodexSessionReader(home).readSnapshot(40, now);
    EXPECT_EQ(live.size(), liveBefore + 1);
}
