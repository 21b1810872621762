// The history pane's loader over the seven-day model: a finished load reaches the pane whole
// (the flag drops last), a cancelled one never does, and days are the calendar's it was made
// with, whatever zone the process runs in.
#include "VevivaCore/Settings/HistoryModelSource.h"

#include "VevivaCore/Support/Iso8601.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;

namespace {

const Date now = *iso8601::parse("2026-12-13T09:00:00Z");  // 17:00 in Shanghai

// Nothing runs by itself: a load moves only when settle() or a test drives the executor and queue.
// Members are initialised in declaration order, so the clock must stay above the queue, and all
// three above the source that takes them.
struct Source {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(now);
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    HistoryModelSource source{{.clock = clock, .mainQueue = queue, .executor = executor},
                              *LocalCalendar::inZone("Asia/Shanghai")};

    // Work on either side may add work to the other, so both are run in turn until neither has
    // anything left.
    void settle() {
        while (executor->pendingCount() > 0 || queue->pendingCount() > 0) {
            executor->runAll();
            queue->drain();
        }
    }
};

CodingSession session(std::string id, std::string cwd, const char* updatedAt) {
    CodingSession s;
    s.sessionID = std::move(id);
    s.cwd = std::move(cwd);
    s.updatedAt = *iso8601::parse(updatedAt);
    // Both times are equal, so a session's day does not depend on which of them is read.
    s.lastActivityAt = s.updatedAt;
    return s;
}

}  // namespace

TEST(HistoryModelSource, AFinishedLoadReachesThePaneBeforeTheFlagDrops) {
    TempDir dir;
    Source s;
    auto& source = s.source;
    std::vector<std::string> issuesWhenDone;
    std::optional<Date> loadedWhenDone;
    // Copies the results at the very moment the flag drops. Were the flag lowered before the
    // results were set, these copies would stay empty though the source looked right after
    // settle().
    auto watch = source.isLoading.changes([&](bool loading) {
        if (loading) return;
        issuesWhenDone = source.issues();
        loadedWhenDone = source.loadedAt();
    });
    // Neither folder exists, and each gives one issue, Codex first.
    source.refresh(dir / "no-codex", dir / "no-claude");
    EXPECT_TRUE(source.isLoading());
    s.settle();
    EXPECT_FALSE(source.isLoading());
    EXPECT_EQ(issuesWhenDone, (std::vector<std::string>{"Codex：未找到 Codex 数据目录：" + (dir / "no-codex").string(),
                                                        "Claude Code：未找到可读取的 Claude Code projects 会话目录。"}));
    EXPECT_EQ(loadedWhenDone, now);
    EXPECT_TRUE(source.sessions().empty());

    // Cancelled: still loading, nothing new published.
    source.refresh(dir / "no-codex", dir.path());
    source.cancel();
    s.settle();
    EXPECT_TRUE(source.isLoading());
    // These are still the two issues of the first load.
    EXPECT_EQ(source.issues().size(), 2u);
}

TEST(HistoryModelSource, DaysAreTheLocalDaysOfItsCalendar) {
    Source s;
    EXPECT_EQ(s.source.zoneID(), "Asia/Shanghai");
    // Shanghai is eight hours ahead of UTC, so its days begin at 16:00Z. With now on 13 December
    // there, the seven days are the 7th to the 13th, starting at 2026-12-06T16:00Z; "old" misses
    // that by one minute.
    const std::vector<CodingSession> kept = {
        session("late", "/home/u/app", "2026-12-12T16:30:00Z"),     // 00:30 today in Shanghai
        session("evening", "/home/u/app", "2026-12-12T15:30:00Z"),  // 23:30 yesterday
        session("scratch", "/tmp/try", "2026-12-13T08:00:00Z"),     // a scratch folder
        session("old", "/home/u/app", "2026-12-06T15:59:00Z"),      // before the seventh day
        session("first", "/home/u/app", "2026-12-06T16:00:00Z"),    // the seventh day's midnight
    };
    struct Expected {
        const char* start;
        std::vector<std::string> ids;
    };
    // Newest day first, and days without sessions are left out: three entries, not seven. The
    // folder under /tmp is dropped although it falls on today.
    const std::vector<Expected> expected = {
        {"2026-12-12T16:00:00Z", {"late"}},
        {"2026-12-11T16:00:00Z", {"evening"}},
        {"2026-12-06T16:00:00Z", {"first"}},
    };
    const auto days = s.source.days(kept, now);
    // Stops here on a mismatch, because the loop indexes expected by the position in days.
    ASSERT_EQ(days.size(), expected.size());
    for (std::size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i].date, *iso8601::parse(expected[i].start)) << i;
        std::vector<std::string> ids;
        for (const auto& session : days[i].sessions) ids.push_back(session.sessionID);
        EXPECT_EQ(ids, expected[i].ids) << i;
    }
}
