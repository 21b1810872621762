// Connections kept between reads: the same one serves an unchanged file, a change is always
// seen, and a replaced file or a switch of journal mode gets a fresh connection.
#include "VevivaCore/Codex/CodexDatabase.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;

namespace {

// The rows of t through a connection of `pool`, and which connection served them.
std::pair<std::vector<std::vector<std::string>>, const ReadOnlyCodexDatabase*> read(CodexDatabasePool& pool,
                                                                                    const std::filesystem::path& path) {
    auto lease = pool.acquire(path);
    return {lease->query("SELECT a FROM t ORDER BY a", {}), &*lease};
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

TEST(CodexDatabasePool, AnUnchangedFileKeepsItsConnectionAndEveryChangeIsSeen) {
    struct Case {
        const char* name;
        bool writeAheadLog;
    };
    for (const Case& c : {Case{"immutable view", false}, Case{"write-ahead log", true}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const auto path = home / "state_5.sqlite";
        SqlFile writer(path);
        if (c.writeAheadLog) writer.exec("PRAGMA journal_mode=WAL");
        writer.exec("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('one')");

        CodexDatabasePool pool;
        const auto [first, served] = read(pool, path);
        EXPECT_EQ(first, (Rows{{"one"}}));
        const auto [again, servedAgain] = read(pool, path);
        EXPECT_EQ(again, first);
        EXPECT_EQ(servedAgain, served) << "an unchanged file was opened again";

        writer.exec("INSERT INTO t VALUES ('two')");
        EXPECT_EQ(read(pool, path).first, (Rows{{"one"}, {"two"}}));
    }
}

TEST(CodexDatabasePool, ReadersAtOnceGetTheirOwnConnectionsAndAReplacedFileAFreshOne) {
    TempDir home;
    const auto path = home / "state_5.sqlite";
    {
        SqlFile writer(path);
        writer.exec("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('old')");
    }
    CodexDatabasePool pool;
    {
        auto one = pool.acquire(path);
        auto two = pool.acquire(path);
        EXPECT_NE(&*one, &*two);
        EXPECT_EQ(two->query("SELECT a FROM t", {}), (Rows{{"old"}}));
    }
    // Replaced by another file, then written in a new journal mode.
    const auto replacement = home / "next.sqlite";
    {
        SqlFile writer(replacement);
        writer.exec("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('new')");
    }
    std::filesystem::rename(replacement, path);
    EXPECT_EQ(read(pool, path).first, (Rows{{"new"}}));
    {
        SqlFile writer(path);
        writer.exec("PRAGMA journal_mode=WAL; INSERT INTO t VALUES ('newer')");
        ASSERT_TRUE(std::filesystem::exists(home / "state_5.sqlite-wal"));
        EXPECT_EQ(read(pool, path).first, (Rows{{"new"}, {"newer"}}));
    }
    std::filesystem::remove(path);
    EXPECT_ANY_THROW(pool.acquire(path));
}
