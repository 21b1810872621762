/*
 * Checks whether a session belongs in the list at a given moment, and which finished Claude
 * sessions are carried from an earlier history into a new snapshot. The main test is a table in
 * which activity sits at 0, so `now` is also the session's age in seconds. Unread, running and
 * waiting rows show at whatever age they try, finished rows depend on the read time and the
 * archive window, and quiet rows show only for Claude and for a fixed time.
 */
#include "VevivaCore/Sessions/CodingSessionMonitor.h"

#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "tests/VevivaCore/Sessions/LiveListTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veviva;
using livelist::at;
using P = CodingProvider;
using S = CodingSessionStatus;

namespace {

// As an archive window this means that a finished session with a read time has no age limit.
constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace

// The session's last activity is at 0; each row asks at `now`.
TEST(CodingSessionVisibility, WindowsAndTheirInclusiveBounds) {
    struct Row {
        const char* what;
        P provider;
        // Idle and unknown are the quiet states. Claude sessions in them show for 1800 seconds
        // whatever the archive window is, while quiet Codex and Gemini rows are hidden even at age
        // 0 unless unread.
        S status;
        // A negative value puts the activity in the future. Finished and quiet sessions tolerate
        // 60 seconds of that, so -60 can show and -61 cannot; unread, running and waiting ones
        // have no such limit.
        double now;
        bool unread;
        // Empty means no read time is known, which differs from a read at 0.
        std::optional<double> readAt;
        double archiveAfter;
        bool shown;
    };
    // A finite window runs from the later of read time and activity. Read at 300 with a window of
    // 600, a session shows at 900 and is gone at 901; read at -300, it counts from 0 and ends
    // after 600. With an infinite window a read session stays, and one without a read time gets a
    // grace period of 7200 seconds. Bounds are inclusive, hence the pairs one second apart.
    const Row rows[] = {
        {"unread quiet codex", P::codex, S::idle, 100, true, {}, inf, true},
        {"unread long ago", P::codex, S::completed, 1e7, true, {}, 60, true},
        {"quiet codex", P::codex, S::idle, 0, false, {}, inf, false},
        {"unknown gemini", P::gemini, S::unknown, 0, false, {}, inf, false},

        {"grace period, last second", P::claude, S::completed, 7200, false, {}, inf, true},
        {"grace period, past it", P::claude, S::completed, 7201, false, {}, inf, false},
        {"grace period cursor", P::cursor, S::interrupted, 7201, false, {}, inf, false},
        {"read: no limit", P::claude, S::completed, 1e8, false, -50.0, inf, true},
        {"read long before activity: still no limit", P::codex, S::failed, 1e8, false, -1e6, inf, true},

        {"finite window from read, last second", P::codex, S::failed, 900, false, 300.0, 600, true},
        {"finite window from read, past it", P::codex, S::failed, 901, false, 300.0, 600, false},
        {"read before activity counts from activity", P::codex, S::failed, 600, false, -300.0, 600, true},
        {"read before activity, past it", P::codex, S::failed, 601, false, -300.0, 600, false},
        {"finite window without read", P::codex, S::completed, 600, false, {}, 600, true},
        {"finite window without read, past it", P::codex, S::completed, 601, false, {}, 600, false},
        {"finite window longer than grace", P::claude, S::completed, 9000, false, {}, 10000, true},

        {"idle claude, last second", P::claude, S::idle, 1800, false, {}, inf, true},
        {"idle claude, past it", P::claude, S::idle, 1801, false, {}, inf, false},
        {"idle claude ignores a long window", P::claude, S::unknown, 1801, false, 1800.0, 1e9, false},
        {"idle claude ignores a short window", P::claude, S::idle, 1000, false, {}, 60, true},

        {"future 60 s: finished can show", P::codex, S::completed, -60, false, {}, inf, true},
        {"future 61 s: finished never", P::codex, S::completed, -61, false, {}, inf, false},
        {"future 60 s: idle claude can show", P::claude, S::idle, -60, false, {}, inf, true},
        {"future 61 s: idle claude never", P::claude, S::idle, -61, false, {}, inf, false},
        {"future 61 s, unread", P::codex, S::completed, -61, true, {}, inf, true},
        {"future 61 s, running", P::cursor, S::running, -61, false, {}, inf, true},
        {"future 61 s, waiting", P::claude, S::waiting, -61, false, {}, inf, true},

        {"running very old", P::codex, S::running, 1e9, false, {}, 60, true},
        {"waiting very old", P::gemini, S::waiting, 1e9, false, 0.0, 60, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto session = livelist::session(row.provider, "s", row.status, 0);
        std::optional<Date> readAt;
        // The value is converted only when set. Turning an empty one into at(0) would claim a read
        // at the moment of the activity and lift the grace period.
        if (row.readAt) readAt = at(*row.readAt);
        EXPECT_EQ(CodingSessionVisibility::shouldDisplay(session, at(row.now), row.unread, readAt, row.archiveAfter),
                  row.shown);
    }
}

TEST(CodingSessionVisibility, ActiveSessionsOfEveryProviderAreShown) {
    // Four providers with two active states give eight cases, asked at age 1e9 with no read time,
    // so nothing but the status can keep them shown.
    for (auto provider : CodingProviders::allCases)
        for (auto status : {S::running, S::waiting})
            EXPECT_TRUE(CodingSessionVisibility::shouldDisplay(livelist::session(provider, "s", status, 0), at(1e9), false,
                                                               std::nullopt, inf));
}

// Readers date a session without any recorded time at the earliest representable date.
TEST(CodingSessionVisibility, UndatedSessionsAreAncientNotAnOverflow) {
    for (auto status : {S::completed, S::idle}) {
        auto session = livelist::session(P::claude, "s", status, 0);
        // The difference between this date and the present may not fit the clock's range, and a
        // wrapped result could pass for a recent time. The session has to come out as very old and
        // therefore hidden.
        session.lastActivityAt = CodexSessionReader::distantPast();
        EXPECT_FALSE(CodingSessionVisibility::shouldDisplay(session, at(0), false, std::nullopt, inf));
        // One line checks both states: with a read time and no window limit the completed session
        // shows, while the idle one ignores the read time and stays hidden.
        EXPECT_TRUE(CodingSessionVisibility::shouldDisplay(session, at(0), false, at(-10), inf) == (status == S::completed));
        // The latest date is the opposite extreme. It is more than 60 seconds ahead, so both
        // states are hidden.
        session.lastActivityAt = Date::max();
        EXPECT_FALSE(CodingSessionVisibility::shouldDisplay(session, at(0), false, std::nullopt, inf));
    }
}

TEST(CodingSessionVisibility, RetentionKeepsFinishedEditorSessionsOnce) {
    // The defaults describe an editor session with an absolute folder, which can be kept when
    // finished. Most history entries below then differ from it in just one respect.
    auto claude = [](std::string id, S status, std::string source = "vscode", std::string cwd = "/p") {
        auto s = livelist::session(P::claude, std::move(id), status, 0, std::move(cwd));
        s.source = std::move(source);
        return s;
    };
    CodexSessionSnapshot snapshot{.sessions = {claude("a", S::running)}, .diagnostics = {"from listing"}};
    // Without a history the snapshot comes back unchanged, diagnostics included.
    EXPECT_EQ(CodingSessionVisibility::retainingClaudeCompletions(snapshot, std::nullopt, at(0)), snapshot);

    CodexSessionSnapshot history{
        .sessions =
            {
                claude("a", S::completed),                // already listed
                claude("b", S::failed),                   // kept
                claude("c", S::completed, "cli"),         // not an editor session
                claude("d", S::completed, "vscode", ""),  // no folder
                claude("e", S::completed, "vscode", "rel/dir"), claude("f", S::running), claude("g", S::waiting),
                claude("h", S::idle), claude("i", S::unknown), livelist::session(P::codex, "j", S::completed),
                claude("k", S::interrupted),  // kept
                claude("l", S::completed),    // kept
            },
        .diagnostics = {"from history"}};
    // Entry 9 is the Codex session "j". The shared helper gave it the source "cli", so the source
    // is set here to leave the provider as the only reason to refuse it.
    history.sessions[9].source = "vscode";
    auto result = CodingSessionVisibility::retainingClaudeCompletions(snapshot, history, at(0));
    std::vector<std::string> ids;
    for (const auto& s : result.sessions) ids.push_back(s.id());
    // Listed sessions come first, and the kept ones follow in the order of the history.
    EXPECT_EQ(ids, (std::vector<std::string>{"claude:a", "claude:b", "claude:k", "claude:l"}));
    EXPECT_EQ(result.diagnostics, std::vector<std::string>{"from listing"});
    // "a" is completed in the history but running in the listing, and the listing wins.
    EXPECT_EQ(result.sessions[0].status, S::running);
}
