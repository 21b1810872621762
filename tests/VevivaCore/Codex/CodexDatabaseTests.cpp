/*
 * Runs the read-only database wrapper against real SQLite files that each test writes into its own
 * temporary folder. SqlFile plays the writing program, and errorOf turns the wrapper's exception
 * into the text shown to the user. The first tests cover choosing a file by name and forming its
 * URI; the rest open a file and query it. Whether a "-wal" file lies beside the database decides
 * how it is read, so several tests check for that file before they open the reader.
 */
#include "VevivaCore/Codex/CodexDatabase.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;

// The number decides, so 10 beats 9 although plain text order would put "state_10" first. The
// "-shm" entry carries 11 and must still lose, and "xstate_99" and ".state_77" would win if the
// prefix were accepted anywhere but at the start.
TEST(CodexDatabaseFile, NewestNameUnderNumericOrderWithoutCompanions) {
    TempDir home;
    for (const char* name : {"state_9.sqlite", "state_10.sqlite", "state_10.sqlite-wal", "state_11.sqlite-shm",
                             "state_2.SQLITE", "thread_history_1.sqlite", "xstate_99.sqlite", ".state_77.sqlite"})
        testsupport::writeText(home / name, "");
    CodexSessionReader reader(home.path());
    EXPECT_EQ(reader.databaseURL("state_"), home / "state_10.sqlite");
    EXPECT_EQ(reader.databaseURL("thread_history_"), home / "thread_history_1.sqlite");
    // A prefix without a match and a home folder that does not exist both give nullopt instead of
    // an exception.
    EXPECT_EQ(reader.databaseURL("logs_"), std::nullopt);
    EXPECT_EQ(CodexSessionReader(home / "missing").databaseURL("state_"), std::nullopt);

    // Digit runs compare as numbers (9 < 10). With equal numbers the text after them decides,
    // equal names are not less than each other, and a bare prefix comes before the same prefix
    // with a number.
    EXPECT_TRUE(ReadOnlyCodexDatabase::numericLess("state_9", "state_10"));
    EXPECT_TRUE(ReadOnlyCodexDatabase::numericLess("state_10a", "state_10b"));
    EXPECT_FALSE(ReadOnlyCodexDatabase::numericLess("state_10", "state_10"));
    EXPECT_TRUE(ReadOnlyCodexDatabase::numericLess("state_", "state_1"));
}

TEST(CodexDatabaseFile, ImmutableURIEncodesThePath) {
    // Left as they are, "?" would start the URI's query and "#" its fragment, cutting the path
    // short. Slashes stay, since they separate folders.
    EXPECT_EQ(ReadOnlyCodexDatabase::immutableURI("/home/a b/#x?/state_5.sqlite"),
              "file:///home/a%20b/%23x%3F/state_5.sqlite?immutable=1");
    // Each UTF-8 byte is escaped by itself: two characters of three bytes give six escapes.
    EXPECT_EQ(ReadOnlyCodexDatabase::immutableURI("/h/状态.sqlite"), "file:///h/%E7%8A%B6%E6%80%81.sqlite?immutable=1");
}

TEST(CodexDatabase, ReadsValuesAsTextWithNullAsEmpty) {
    TempDir home;
    auto path = home / "odd folder #1" / "state_1.sqlite";
    std::filesystem::create_directories(path.parent_path());
    {
        SqlFile db(path);
        db.exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL); INSERT INTO t VALUES ('x', 42, NULL), (NULL, 7, 1.5)");
    }
    ReadOnlyCodexDatabase database(path);  // no -wal beside it: the immutable URI with an encoded path
    // The parameter is given as text, but the INTEGER column makes the comparison numeric, so 42
    // passes. Compared as text, "42" would sort before "5" and the row would be lost.
    auto rows = database.query("SELECT a, b, c FROM t WHERE b > ? ORDER BY b", {"5"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"", "7", "1.5"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"x", "42", ""}));
    EXPECT_EQ(database.columns("t"), (std::set<std::string>{"a", "b", "c"}));
    // An unknown table yields an empty set, not an error, so callers can probe for optional
    // tables.
    EXPECT_TRUE(database.columns("missing").empty());
}

TEST(CodexDatabase, ErrorTexts) {
    TempDir home;
    auto path = home / "state_1.sqlite";
    {
        SqlFile db(path);
        db.exec("CREATE TABLE t (a TEXT)");
    }
    ReadOnlyCodexDatabase database(path);
    // A missing column gets the message about an incompatible structure, while two values for one
    // placeholder, below, get the general read error.
    EXPECT_EQ(errorOf([&] { database.query("SELECT nope FROM t", {}); }), "Codex 数据库结构不兼容。");
    EXPECT_EQ(errorOf([&] { database.query("SELECT a FROM t WHERE a = ?", {"1", "2"}); }), "无法读取 Codex 任务索引。");
    // A read-only connection never writes.
    EXPECT_NE(errorOf([&] { database.query("INSERT INTO t VALUES ('x')", {}); }), "");

    testsupport::writeText(home / "state_2.sqlite", std::string(4096, 'x'));
    // SQLite may notice a bad header at opening or at the first read, so both stand inside the
    // lambda and just some message is required.
    EXPECT_NE(errorOf([&] {
                  ReadOnlyCodexDatabase broken(home / "state_2.sqlite");
                  broken.query("SELECT 1 FROM sqlite_master", {});
              }),
              "");
    EXPECT_EQ(errorOf([&] { ReadOnlyCodexDatabase missing(home / "none" / "state_3.sqlite"); }),
              "无法只读打开 Codex 数据库。");
}

TEST(CodexDatabase, WriteAheadLogIsReadWhileCodexHoldsItOpen) {
    TempDir home;
    auto path = home / "state_1.sqlite";
    SqlFile writer(path);  // stays open, so nothing is checkpointed into the main file
    writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('committed')");
    // Without the log file the row would be in the main file and the test would prove nothing
    // about reading the log.
    ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));

    ReadOnlyCodexDatabase database(path);
    EXPECT_EQ(database.query("SELECT a FROM t", {}), (std::vector<std::vector<std::string>>{{"committed"}}));
}

TEST(CodexDatabase, ImmutableOpenIgnoresAWritersLock) {
    TempDir home;
    auto path = home / "state_1.sqlite";
    SqlFile writer(path);
    writer.exec("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('on disk')");
    // With a rollback journal, an exclusive transaction shuts out ordinary readers, so getting
    // rows at all shows that the reader asked for no lock.
    writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES ('pending')");
    ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));

    auto started = std::chrono::steady_clock::now();
    ReadOnlyCodexDatabase database(path);
    auto rows = database.query("SELECT a FROM t ORDER BY a", {});
    // Took no lock: waiting for one would have ended in "busy", not in rows.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The check stops at the first row: "on disk" sorts before "pending", so it holds whether or
    // not the uncommitted row has reached the file.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "on disk");
    writer.exec("ROLLBACK");
}

TEST(CodexDatabase, LockedDatabaseIsBusyAfterTheTimeout) {
    TempDir home;
    auto path = home / "state_1.sqlite";
    SqlFile writer(path);
    writer.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')");
    // A write-ahead log normally lets readers work beside a writer; exclusive locking mode is what
    // keeps them out here.
    writer.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES ('y')");

    auto started = std::chrono::steady_clock::now();
    std::string message = errorOf([&] {
        ReadOnlyCodexDatabase database(path);
        database.query("SELECT a FROM t", {});
    });
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(message, "Codex 数据库正忙或不可读，请稍后重试。");
    // The lower bound shows that the reader waited for the lock instead of failing at once, the
    // upper one that it gives up in the end.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 30s);
    writer.exec("COMMIT");
}
