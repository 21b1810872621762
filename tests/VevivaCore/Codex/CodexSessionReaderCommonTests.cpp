/*
 * Checks static functions of CodexSessionReader by themselves: the order in which sessions are
 * listed, the tidying of loose text, the cutting of a file into lines and the reading of
 * timestamps. The line test needs a real file; the others work on values in memory. The timestamp
 * table runs two functions over the same texts, to tell which ones the quick UTC path accepts and
 * which are left to the slower one.
 */
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Support/Text.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;

namespace {

CodingSession session(std::string id, CodingSessionStatus status, Date activity) {
    return CodingSession{.sessionID = std::move(id), .lastActivityAt = activity, .status = status};
}

// -1 means no date, as in the table below, where no valid time lies before 1970.
double epochSeconds(std::optional<Date> date) { return date ? secondsSinceEpoch(*date) : -1; }

}  // namespace

TEST(CodexReaderOrder, RankThenActivityThenIdentity) {
    using S = CodingSessionStatus;
    Date t = now();
    // running-b stands before running-a here and has the same time, so their order in the result
    // comes from the id.
    std::vector<CodingSession> sessions{
        session("unknown", S::unknown, t),          session("idle", S::idle, t),
        session("completed", S::completed, t),      session("interrupted", S::interrupted, t),
        session("running-old", S::running, t - 1h), session("running-b", S::running, t),
        session("running-a", S::running, t),        session("failed", S::failed, t - 5h),
        session("waiting", S::waiting, t - 9h),
    };
    EXPECT_EQ(ids(CodexSessionReader::sorted(sessions, 100)),
              (std::vector<std::string>{"waiting", "failed", "running-a", "running-b", "running-old", "interrupted",
                                        "completed", "idle", "unknown"}));
    // The limit cuts after sorting: waiting is last in the input and is still kept.
    EXPECT_EQ(ids(CodexSessionReader::sorted(sessions, 2)), (std::vector<std::string>{"waiting", "failed"}));
}

TEST(CodexReaderClean, CollapsesWhiteSpaceAndCountsCharacters) {
    // The ideographic space U+3000 at the end is trimmed like ASCII white space.
    EXPECT_EQ(CodexSessionReader::clean("   fix\nthe\tbuild   now \u3000", 120), "fix the build now");
    EXPECT_EQ(CodexSessionReader::clean(" \n\t ", 120), "");
    std::string long_;
    for (int i = 0; i < 130; ++i) long_ += "é";  // two bytes each
    // The limit counts characters, not bytes: the 120 kept here take 240 bytes.
    EXPECT_EQ(text::characterCount(CodexSessionReader::clean(long_, 120)), 120u);
}

TEST(CodexReaderLines, HeadAndTailWindows) {
    TempDir dir;
    auto file = dir / "f.jsonl";
    // The file has 37 bytes: 11 for the first line, 7 for the second, 1 for the empty one and 18
    // for the last.
    testsupport::writeText(file, "first line\nsecond\n\nthird-unterminated");
    // Whole file in a tail window: the unterminated last line is whole, empty lines vanish.
    EXPECT_EQ(CodexSessionReader::lines(file, std::nullopt, 262144),
              (std::vector<std::string>{"first line", "second", "third-unterminated"}));
    // A head read never trusts an unterminated last line.
    EXPECT_EQ(CodexSessionReader::lines(file, 262144, std::nullopt), (std::vector<std::string>{"first line", "second"}));
    // A head window that cuts a line drops it.
    EXPECT_EQ(CodexSessionReader::lines(file, 14, std::nullopt), (std::vector<std::string>{"first line"}));
    // A tail window that starts inside a line loses that partial line and the cut last one.
    EXPECT_EQ(CodexSessionReader::lines(file, std::nullopt, 20), (std::vector<std::string>{}));
    // This window starts at byte 7, inside the first line, so the second line is whole.
    EXPECT_EQ(CodexSessionReader::lines(file, std::nullopt, 30), (std::vector<std::string>{"second"}));

    // The window takes in just the end of this one line, whose start lies before it.
    testsupport::writeText(file, std::string(300000, 'x') + "\n");
    EXPECT_TRUE(CodexSessionReader::lines(file, std::nullopt, 262144).empty());  // no newline inside the window
    EXPECT_TRUE(CodexSessionReader::lines(dir / "missing", std::nullopt, 10).empty());
    EXPECT_TRUE(CodexSessionReader::lines(dir.path(), 10, std::nullopt).empty());
}

TEST(CodexReaderTimestamps, FastPathAndFallback) {
    // February 31 of a leap year is two days past the 29th and becomes March 2, while month 13
    // gives no date.
    struct Case {
        const char* text;
        double seconds;  // -1: no date
        bool fast;
    } cases[] = {
        {"2026-12-13T07:53:02Z", 1797148382, true},
        {"2026-12-13T07:53:02.372Z", 1797148382.372, true},
        {"2026-12-13T07:53:02.1234567Z", 1797148382.123, true},  // finer digits dropped
        {"2026-12-13T07:53:02.5Z", 1797148382.5, true},
        {"1970-01-01T00:00:00Z", 0, true},
        {"2024-02-31T00:00:00Z", 1709337600, true},  // carried into March
        {"2026-12-13T15:53:02+08:00", 1797148382, false},
        {"2026-12-13T15:53:02.250+08:00", 1797148382.25, false},
        {"2026-12-13T07:53:02.1234567891Z", 1797148382.123, false},  // ten digits: the slow path
        {"2026-12-13T07:53:02.Z", -1, false},
        {"2026-13-13T07:53:02Z", -1, false},
        {"2026-12-13 07:53:02Z", -1, false},
        {"2026-12-13T07:53:02", -1, false},
        {"", -1, false},
        {"9999-12-31T23:59:59Z", -1, false},  // beyond what a Date holds
    };
    for (const auto& c : cases) {
        auto parsed = CodexSessionReader::timestamp(std::string(c.text));
        // The tolerance covers rounding in a double, yet is far below the 0.0004567 seconds that
        // the seven-digit row loses.
        EXPECT_NEAR(epochSeconds(parsed), c.seconds, 1e-6) << c.text;
        EXPECT_EQ(CodexSessionReader::utcTimestamp(c.text).has_value(), c.fast) << c.text;
    }
    EXPECT_EQ(CodexSessionReader::timestamp(std::nullopt), std::nullopt);
}
