/*
 * Runs two forms of the Codex thread listing query against one SQLite file and expects identical
 * rows in identical order. The test loads the fixture schema, replaces its rows with 600 generated
 * threads, then opens the file read-only. Each case builds a plain reference statement and the one
 * from CodexSessionReader with the same limit, bound and archived choice, and runs both with the
 * same bound values.
 */
#include "VevivaCore/Codex/CodexDatabase.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The statement as first written: it lets SQLite choose the archived or source index and
// sort every matching thread.
std::string plainStatement(int limit, bool withBound, bool includingArchived) {
    std::string sql =
        "SELECT id, substr(title, 1, 200), substr(preview, 1, 600), cwd, source, updated_at, rollout_path, "
        "originator, substr(name, 1, 200)\nFROM threads WHERE ";
    if (!includingArchived) sql += "archived = 0 AND ";
    sql += "source IN ('cli','vscode','app','desktop') ";
    // The placeholder exists only with a bound, so the caller must pass one value then and none
    // otherwise.
    if (withBound) sql += "AND updated_at >= ?";
    // No second sort key: threads with equal updated_at come in whatever order the query plan
    // yields, and the comparison covers that order too.
    sql += "\nORDER BY updated_at DESC LIMIT " + std::to_string(limit);
    return sql;
}

}  // namespace

TEST(CodexThreadsStatement, GivesTheSameRowsInTheSameOrderAsThePlainStatement) {
    TempDir dir;
    const fs::path file = dir / "state_5.sqlite";
    {
        codexfixtures::SqlFile state(file);
        state.exec(testsupport::readText(fs::path(ZADADIZU_SOURCE_DIR) / "tests/fixtures/codex/state_5.sql"));
        state.exec("DELETE FROM threads");
        // Indexes a planner could prefer for the filters, and the one the new form walks.
        state.exec(
            "CREATE INDEX threads_archived ON threads(archived);"
            "CREATE INDEX threads_source ON threads(source);"
            "CREATE INDEX threads_updated_at ON threads(updated_at DESC);");
        // Source repeats every 6 rows and archived every 3, so cli and app rows are all archived;
        // without archived threads, 200 vscode and desktop rows match.
        const char* sources[] = {"cli", "vscode", "exec", "app", "desktop", "subagent"};
        state.exec("BEGIN");
        for (int i = 0; i < 600; ++i) {
            char id[40];
            // 7919 shares no factor with 1000, so the 600 ids are distinct but out of insertion
            // order: 0, 919, 838.
            std::snprintf(id, sizeof id, "01a26e73-c687-77c3-bf9b-%012d", (i * 7919) % 1000);
            // Threads share update times, archived ones sit among the newest.
            state.insert("threads", {{"id", id},
                                     {"rollout_path", "/r/" + std::to_string(i) + ".jsonl"},
                                     {"created_at", "1797100000"},
                                     {"updated_at", std::to_string(1797100000 + (i * 37) % 250)},
                                     {"source", sources[i % 6]},
                                     {"model_provider", "mock"},
                                     {"cwd", "/w/" + std::to_string(i % 9)},
                                     {"title", "Task " + std::to_string(i)},
                                     {"sandbox_policy", "{}"},
                                     {"approval_mode", "on-request"},
                                     {"preview", "p" + std::to_string(i)},
                                     {"originator", "o"},
                                     {"name", i % 4 ? std::optional<std::string>("n" + std::to_string(i)) : std::nullopt},
                                     {"archived", i % 3 == 0 ? "1" : "0"}});
        }
        // ANALYZE comes after the inserts so the planner's statistics describe the filled table
        // and its indexes.
        state.exec("COMMIT; ANALYZE;");
    }

    ReadOnlyCodexDatabase database(file);
    const auto columns = database.columns("threads");
    struct Case {
        int limit;
        bool withBound;
        bool includingArchived;
    };
    // Limits 1, 40 and 100 cut the result short, while 2000 exceeds the 600 rows and returns every
    // match.
    for (const Case& c : {Case{40, false, false}, Case{40, false, true}, Case{100, true, false}, Case{2000, true, true},
                          Case{1, false, false}, Case{2000, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << (c.withBound ? ", bound" : "")
                                          << (c.includingArchived ? ", archived too" : ""));
        std::vector<std::string> values;
        if (c.withBound) values.push_back("1797100100");
        auto expected = database.query(plainStatement(c.limit, c.withBound, c.includingArchived), values);
        auto rows =
            database.query(CodexSessionReader::threadsStatement(columns, c.limit, c.withBound, c.includingArchived), values);
        // Two empty results would compare equal and prove nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(rows, expected);
    }
}
