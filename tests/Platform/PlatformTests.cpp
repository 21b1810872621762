#include "Platform/Clock.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/FileIO.h"
#include "Platform/JsonText.h"
#include "Platform/MainQueue.h"
#include "Platform/ProcessTable.h"
#include "Platform/SearchPath.h"
#include "Platform/UserDefaults.h"
#include "tests/Support/TestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
using Json = nlohmann::json;

TEST(UserDefaults, WrongTypeCountsAsAbsent) {
    MemoryUserDefaults d;
    d.set("b", true);
    d.set("i", 3);
    d.set("s", "x");
    d.set("arr", Json::array({"a", "b"}));
    d.set("mixed", Json::array({"a", 1}));
    EXPECT_EQ(d.boolValue("b"), true);
    EXPECT_EQ(d.boolValue("i"), std::nullopt);
    EXPECT_EQ(d.integerValue("i"), 3);
    EXPECT_EQ(d.doubleValue("i"), 3.0);
    EXPECT_EQ(d.integerValue("s"), std::nullopt);
    EXPECT_EQ(d.stringValue("s"), "x");
    EXPECT_EQ(d.stringArrayValue("arr"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.stringArrayValue("mixed"), std::nullopt);
    d.remove("s");
    EXPECT_EQ(d.stringValue("s"), std::nullopt);
}



TEST(UserDefaults, FileBackendPersistsPrivately) {
    TempDir dir;
    auto file = dir / "d" / "defaults.json";
    {
        JsonFileUserDefaults d(file);
        EXPECT_FALSE(d.loadError());
        d.set("island.enabled", true);
        d.set("name", "问");
    }
    EXPECT_EQ(testsupport::fileMode(file), 0600u);
    JsonFileUserDefaults again(file);
    EXPECT_EQ(again.boolValue("island.enabled"), true);
    EXPECT_EQ(again.stringValue("name"), "问");
}

TEST(UserDefaults, UnreadableFileIsNeverOverwritten) {
    TempDir dir;
    auto file = dir / "defaults.json";
    testsupport::writeText(file, "{not json");
    JsonFileUserDefaults d(file);
    EXPECT_TRUE(d.loadError());
    d.set("k", 1);
    EXPECT_EQ(d.integerValue("k"), 1);  // kept in memory
    EXPECT_EQ(testsupport::readText(file), "{not json");
}

TEST(UserDefaults, FilesThatCannotComeBackAsTheyWereAreNeverOverwritten) {
    struct Case {
        std::string content;
        bool valuesRead;
    } cases[] = {
        {"{\"k\":" + std::string(80000, '[') + std::string(80000, ']') + "}", false},  // nested too deep to copy or write
        {std::string("{\"k\":1}") + '\0' + "{\"lost\":2}", false},
        {"{\"k\":1,\"big\":123456789012345678901234567890}", true},
        {"{\"k\":1,\"huge\":1e999}", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto file = dir / "defaults.json";
        testsupport::writeText(file, c.content);
        JsonFileUserDefaults d(file);
        EXPECT_TRUE(d.loadError()) << c.content.substr(0, 30);
        EXPECT_EQ(d.integerValue("k"), c.valuesRead ? std::optional<long long>(1) : std::nullopt);
        d.set("other", 2);
        EXPECT_EQ(testsupport::readText(file), c.content);
    }
}

TEST(JsonText, NestingNulsAndNumbers) {
    EXPECT_FALSE(jsontext::nestsDeeperThan(std::string(1000, '[') + std::string(1000, ']')));
    EXPECT_TRUE(jsontext::nestsDeeperThan(std::string(1001, '[') + std::string(1001, ']')));
    EXPECT_FALSE(jsontext::nestsDeeperThan("[\"" + std::string(5000, '{') + "\\\"\"]"));  // inside a string
    EXPECT_EQ(jsontext::parse("[1, {\"a\": null}]"), nlohmann::json::parse("[1, {\"a\": null}]"));
    EXPECT_FALSE(jsontext::parse(std::string("[1]") + '\0'));
    EXPECT_FALSE(jsontext::parse("[1,]"));
    EXPECT_TRUE(jsontext::parse(std::string(1001, '[') + std::string(1001, ']'), 1001));
    EXPECT_TRUE(jsontext::numbersSurviveRewriting("[1, -2, 18446744073709551615, -9223372036854775808, 1.5, 1e300, 0.1]"));
    EXPECT_FALSE(jsontext::numbersSurviveRewriting("[18446744073709551616]"));
    EXPECT_FALSE(jsontext::numbersSurviveRewriting("[-9223372036854775809]"));
    EXPECT_FALSE(jsontext::parse("{\"a\": -1e400}"));  // beyond a double: no valid number at all
}

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered{256, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto raised = descriptorlimit::raiseSoftLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(raised, now.rlim_cur);
    if (original.rlim_max != RLIM_INFINITY) EXPECT_EQ(now.rlim_cur, original.rlim_max);
    else EXPECT_GT(now.rlim_cur, 256u);
    ::setrlimit(RLIMIT_NOFILE, &original);
}

TEST(FileIO, AtomicWriteReplacesWholeAndCleansUp) {
    TempDir dir;
    fileio::createFolders(dir / "a" / "b");
    EXPECT_EQ(testsupport::fileMode(dir / "a"), 0700u);
    fileio::writeAtomically(dir / "a" / "b" / "f", "one");
    fileio::writeAtomically(dir / "a" / "b" / "f", "two");
    EXPECT_EQ(fileio::readFile(dir / "a" / "b" / "f"), "two");
    EXPECT_THROW(fileio::writeAtomically(dir / "missing" / "f", "x"), std::system_error);
    EXPECT_THROW(fileio::readFile(dir / "nope"), std::system_error);
}

TEST(FileIO, ReadAtTakesAWindowAndStopsAtTheEnd) {
    TempDir dir;
    std::string bytes(200'000, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 1000) bytes[i] = '\n';
    testsupport::writeText(dir / "f", bytes);
    int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fileio::readAt(fd, 0, 5), bytes.substr(0, 5));
    EXPECT_EQ(fileio::readAt(fd, 70'000, 100'000), bytes.substr(70'000, 100'000));  // more than one read
    EXPECT_EQ(fileio::readAt(fd, 199'990, 100), bytes.substr(199'990));
    EXPECT_EQ(fileio::readAt(fd, 300'000, 10), "");
    EXPECT_EQ(fileio::readAt(fd, 0, std::numeric_limits<std::size_t>::max()), bytes);
    ::close(fd);

    int folder = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(fileio::readAt(folder, 0, 10), std::nullopt);
    ::close(folder);
}

TEST(SearchPath, NonEmptyEntriesInOrder) {
    using Entries = std::vector<std::string>;
    EXPECT_EQ(searchpath::entries("relative::/usr/bin:/bin:"), (Entries{"relative", "/usr/bin", "/bin"}));
    EXPECT_EQ(searchpath::entries(":/a b:/a b"), (Entries{"/a b", "/a b"}));
    EXPECT_EQ(searchpath::entries(""), Entries{});
    EXPECT_EQ(searchpath::entries(":::"), Entries{});
}

TEST(SearchPath, FirstExecutableTakesOnlyAbsoluteExecutableFiles) {
    testsupport::TempDir dir;
    auto make = [&](const std::string& name, const std::string& text, mode_t mode) {
        testsupport::writeText(dir / name, text);
        ::chmod((dir / name).c_str(), mode);
        return dir / name;
    };
    auto tool = make("tool", "#!/bin/sh\n", 0755);
    auto other = make("other", "#!/bin/sh\n", 0700);
    auto plain = make("plain", "#!/bin/sh\n", 0644);
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::create_symlink(tool, dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        Paths candidates;
        std::optional<std::filesystem::path> found;
        const char* what;
    } cases[] = {
        {{}, std::nullopt, "no candidates"},
        {{dir / "missing", plain, dir / "folder", dir / "dangling"}, std::nullopt, "none runnable"},
        {{dir / "missing", plain, dir / "folder", other, tool}, other, "the first runnable one"},
        {{dir / "link", tool}, dir / "link", "a link to a program, as given"},
        {{std::filesystem::relative(tool), other}, other, "never a relative path"},
        {{dir / "." / "tool"}, dir / "." / "tool", "not tidied"},
    };
    for (const auto& c : cases) EXPECT_EQ(searchpath::firstExecutable(c.candidates), c.found) << c.what;

    EXPECT_EQ(searchpath::inFolders({"/a", "b", "/c/"}, "codex"), (Paths{"/a/codex", "b/codex", "/c/codex"}));
}

TEST(ProcessTable, ParsesStatWithAwkwardNames) {
    // A command name holding spaces and a closing parenthesis; tty 136:3 is /dev/pts/3.
    std::string stat = "4242 (a b) c) S 17 4242 4242 34819 4242 4194560 1 0 0 0 0 0 0 0 20 0 1 0 500 1 1";
    auto info = LinuxProcessTable::parseStat(stat, 1000.0, 100);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, 4242);
    EXPECT_EQ(info->name, "a b) c");
    EXPECT_EQ(info->parentPID, 17);
    EXPECT_EQ(info->ttyPath, "/dev/pts/3");
    EXPECT_DOUBLE_EQ(secondsSinceEpoch(info->startedAt), 1005.0);
    EXPECT_FALSE(LinuxProcessTable::parseStat("garbage", 0, 100));
    EXPECT_EQ(LinuxProcessTable::ttyPathFromNumber(0), std::nullopt);
    EXPECT_EQ(LinuxProcessTable::ttyPathFromNumber((4 << 8) | 1), std::nullopt);  // /dev/tty1 is not a pts
    EXPECT_EQ(LinuxProcessTable::ttyPathFromNumber((137 << 8) | 2), "/dev/pts/258");
}

TEST(Dates, CheckedConversionRefusesWhatADateCannotHold) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(checkedDate(1.5), Date(nanoseconds(1'500'000'000)));
    EXPECT_EQ(checkedDate(-1.5), Date(nanoseconds(-1'500'000'000)));
    EXPECT_EQ(checkedDate(9223372036.0), Date(nanoseconds(9'223'372'036'000'000'000LL)));
    for (double beyond : {9223372036.9, -9223372037.0, 1e300, -1e300, std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_EQ(checkedDate(beyond), std::nullopt) << beyond;

    EXPECT_EQ(checkedDate(9223372036, 854775807), Date::max());
    EXPECT_EQ(checkedDate(-9223372037, 145224192), Date::min());
    EXPECT_EQ(checkedDate(9223372036, 854775808), std::nullopt);
    EXPECT_EQ(checkedDate(-9223372037, 145224191), std::nullopt);
    EXPECT_EQ(checkedDate(std::numeric_limits<std::int64_t>::max(), 0), std::nullopt);
    EXPECT_EQ(checkedDate(10, -500'000'000), Date(nanoseconds(9'500'000'000)));

    // /proc start times go through it too.
    std::string stat = "7 (x) S 1 7 7 0 7 0 0 0 0 0 0 0 0 0 20 0 1 0 1e30 1 1";
    EXPECT_FALSE(LinuxProcessTable::parseStat(stat, 1000.0, 100));
}

TEST(ProcessTable, ParsesEnvironmentBlock) {
    using namespace std::string_literals;
    auto block = "TMUX_PANE=%1\0TMUX_PANE=%2\0==TERM_PROGRAM=a=b\0NOVALUE\0===\0EMPTY=\0"s;
    auto environment = LinuxProcessTable::parseEnvironment(block);
    EXPECT_EQ(environment, (std::map<std::string, std::string>{
                               {"TMUX_PANE", "%2"}, {"TERM_PROGRAM", "a=b"}, {"EMPTY", ""}}));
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
    EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end());
    for (int pid : {int(::getpid()), int(::getppid())}) EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), pid)) << pid;
}

TEST(ProcessTable, SimulatedBackend) {
    SimulatedProcessTable table;
    table.add({.info = {.pid = 10, .parentPID = 1, .name = "codex"}, .arguments = {"codex"}, .environment = {{"TMUX", "/t"}}});
    table.add({.info = {.pid = 11, .parentPID = 10, .name = "sh"}});
    EXPECT_EQ(table.ancestry(11).size(), 2u);
    EXPECT_EQ(table.environment(10).at("TMUX"), "/t");
    table.remove(10);
    EXPECT_FALSE(table.isAlive(10));
    EXPECT_EQ(table.ancestry(11).size(), 1u);
}

TEST(MainQueue, ManualQueueRunsInOrderIncludingNestedPosts) {
    ManualMainQueue queue;
    std::vector<int> order;
    std::thread worker([&] { queue.post([&] { order.push_back(1); queue.post([&] { order.push_back(3); }); }); });
    worker.join();
    queue.post([&] { order.push_back(2); });
    EXPECT_EQ(queue.drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(Date{} + std::chrono::seconds(10));
    clock.advance(2.5);
    EXPECT_DOUBLE_EQ(secondsSinceEpoch(clock.now()), 12.5);
}
