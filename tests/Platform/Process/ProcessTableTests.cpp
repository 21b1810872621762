/*
 * Gives LinuxProcessTable's parsers literal stat lines, terminal numbers and environment blocks,
 * then asks the table about this test process and its parent through the live /proc.
 * SimulatedProcessTable answers the same kind of queries from entries added by hand. Its ancestry
 * follows parent pids through those entries alone.
 */
#include "Platform/Process/ProcessTable.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;

TEST(ProcessTable, ParsesStatWithAwkwardNames) {
    // A command name holding spaces and a closing parenthesis; tty 136:3 is /dev/pts/3.
    std::string stat = "4242 (a b) c) S 17 4242 4242 34819 4242 4194560 1 0 0 0 0 0 0 0 20 0 1 0 500 1 1";
    // The name runs to the last closing parenthesis, not the first. The start is the base time
    // plus ticks over ticks per second: 1000 + 500 / 100 = 1005. The terminal number 34819 is 136
    // * 256 + 3.
    auto info = LinuxProcessTable::parseStat(stat, 1000.0, 100);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, 4242);
    EXPECT_EQ(info->name, "a b) c");
    EXPECT_EQ(info->parentPID, 17);
    EXPECT_EQ(info->ttyPath, "/dev/pts/3");
    EXPECT_DOUBLE_EQ(secondsSinceEpoch(info->startedAt), 1005.0);
    EXPECT_FALSE(LinuxProcessTable::parseStat("garbage", 0, 100));
    // Zero means the process has no controlling terminal.
    EXPECT_EQ(LinuxProcessTable::ttyPathFromNumber(0), std::nullopt);
    EXPECT_EQ(LinuxProcessTable::ttyPathFromNumber((4 << 8) | 1), std::nullopt);  // /dev/tty1 is not a pts
    // Each major number above 136 adds 256 terminals: (137 - 136) * 256 + 2 = 258.
    EXPECT_EQ(LinuxProcessTable::ttyPathFromNumber((137 << 8) | 2), "/dev/pts/258");
}

TEST(ProcessTable, ParsesEnvironmentBlock) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero bytes; a plain C string would end at the first one.
    auto block = "TMUX_PANE=%1\0TMUX_PANE=%2\0==TERM_PROGRAM=a=b\0NOVALUE\0===\0EMPTY=\0"s;
    auto environment = LinuxProcessTable::parseEnvironment(block);
    // A repeated name takes its last value, leading equals signs are dropped, and the value begins
    // after the first one that follows the name. Entries without a name or without an equals sign
    // vanish, while an empty value is kept.
    EXPECT_EQ(environment,
              (std::map<std::string, std::string>{{"TMUX_PANE", "%2"}, {"TERM_PROGRAM", "a=b"}, {"EMPTY", ""}}));
}

TEST(ProcessTable, ReadsThisProcessFromProc) {
    LinuxProcessTable table;
    auto self = table.info(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentPID, ::getppid());
    EXPECT_EQ(self->uid, ::getuid());
    EXPECT_LE(self->startedAt, std::chrono::system_clock::now() + std::chrono::seconds(2));
    EXPECT_FALSE(table.arguments(::getpid()).empty());
    EXPECT_TRUE(table.workingDirectory(::getpid()));
    auto chain = table.ancestry(::getpid());
    // The chain starts with the process asked about, so its parent is at index 1.
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[1].pid, ::getppid());
    EXPECT_FALSE(table.info(-1));
    // Two reads of one process agree on its start time.
    EXPECT_EQ(table.info(::getpid())->startedAt, self->startedAt);
}

TEST(ProcessTable, ListsTheProcessesInProcAscending) {
    const std::vector<int> pids = LinuxProcessTable().pids();
    ASSERT_FALSE(pids.empty());
    EXPECT_GT(pids.front(), 0);
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    // In a sorted list equal pids would be neighbours, so this rules out duplicates. The binary
    // search below also relies on the order.
    EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end());
    for (int pid : {int(::getpid()), int(::getppid())})
        EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), pid)) << pid;
}

TEST(ProcessTable, SimulatedBackend) {
    SimulatedProcessTable table;
    table.add(
        {.info = {.pid = 10, .parentPID = 1, .name = "codex"}, .arguments = {"codex"}, .environment = {{"TMUX", "/t"}}});
    table.add({.info = {.pid = 11, .parentPID = 10, .name = "sh"}});
    // The walk goes from 11 to 10 and ends there, because parent 1 was never added.
    EXPECT_EQ(table.ancestry(11).size(), 2u);
    EXPECT_EQ(table.environment(10).at("TMUX"), "/t");
    table.remove(10);
    EXPECT_FALSE(table.isAlive(10));
    // With 10 gone, 11 still names it as parent, but the chain now holds only 11 itself.
    EXPECT_EQ(table.ancestry(11).size(), 1u);
}

// A start time beyond what a Date holds is refused, not wrapped.
TEST(ProcessTable, StartTimeBeyondADateIsRefused) {
    // At 100 ticks a second, 1e30 ticks are 1e28 seconds. The whole line is rejected, even though
    // its other fields parse.
    std::string stat = "7 (x) S 1 7 7 0 7 0 0 0 0 0 0 0 0 0 20 0 1 0 1e30 1 1";
    EXPECT_FALSE(LinuxProcessTable::parseStat(stat, 1000.0, 100));
}
