/*
 * Exercises the helpers that reach terminals from outside: running a program under a time limit,
 * reading ps, matching a process to its terminal by start time, escaping tmux arguments and
 * vetting socket paths. Programs are small shell scripts written to a temporary folder, so exit
 * status, output and environment are under the test's control. The helpers report failure as an
 * empty optional or false, and the tests compare against that rather than expecting exceptions.
 */
#include "VevivaCore/Terminals/TerminalServices.h"
#include "VevivaCore/Terminals/TerminalTTYMatch.h"
#include "VevivaCore/Terminals/TerminalTools.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;

namespace {

// The owner needs the execute bit, because the file is started directly by its path and the
// #!/bin/sh line picks the shell.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    auto path = dir / name;
    testsupport::writeText(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

}  // namespace

TEST(TerminalTools, RunGivesOutputOnlyForACleanExit) {
    TempDir dir;
    // The script also writes to standard error, and none of that may show up in the result.
    EXPECT_EQ(TerminalTools::run(script(dir, "ok", "printf 'out'; echo err >&2"), {}), "out");
    EXPECT_EQ(TerminalTools::run(script(dir, "fails", "printf 'printed'; exit 1"), {}), std::nullopt);
    // The octal escapes print the bytes FF and FE, which never occur in UTF-8. The script exits
    // with 0, so the output itself is what gets refused.
    EXPECT_EQ(TerminalTools::run(script(dir, "binary", "printf '\\377\\376'"), {}), std::nullopt);
    EXPECT_EQ(TerminalTools::run(dir / "missing", {}), std::nullopt);
    // Still running at the limit: stopped, and nothing.
    EXPECT_EQ(TerminalTools::run(script(dir, "hangs", "printf 'early'; exec sleep 30"), {}, std::nullopt, 0.3),
              std::nullopt);
}

TEST(TerminalTools, RunPassesTheArgumentsAndTheEnvironmentAsGiven) {
    TempDir dir;
    // printf repeats its format for each argument, so "a b" arriving as two arguments would show
    // an extra bar. HOME is not in the given map and must read as unset: the map replaces the
    // inherited environment instead of adding to it.
    auto echo = script(dir, "echo", "printf '%s|' \"$@\"; printf '%s' \"${ONLY-unset}:${HOME-nohome}\"");
    EXPECT_EQ(TerminalTools::run(echo, {"a b", "$(x)", ";"}, std::map<std::string, std::string>{{"ONLY", "1"}}),
              "a b|$(x)|;|1:nohome");
}

TEST(TerminalTools, PsShowsThisProcessInTheCLocale) {
    auto output = TerminalTools::ps(static_cast<int>(::getpid()));
    ASSERT_TRUE(output.has_value());
    // Whatever terminal the tests run in: the start time reads back in the C locale's form.
    EXPECT_TRUE(output->find(':') != std::string::npos) << *output;
}

TEST(TerminalTools, StartTimesWithin120SecondsMatch) {
    const std::string line = "pts/3  Mon Jun  3 14:22:01 2024\n";
    auto seen = TerminalTTYMatch::observation(line, "UTC");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->tty, "/dev/pts/3");
    using std::chrono::seconds;
    // The limit is inclusive and the same in both directions: 120 seconds off still matches, 121
    // does not.
    EXPECT_EQ(TerminalTTYMatch::tty(line, seen->start + seconds(120), "UTC"), "/dev/pts/3");
    EXPECT_EQ(TerminalTTYMatch::tty(line, seen->start - seconds(120), "UTC"), "/dev/pts/3");
    EXPECT_EQ(TerminalTTYMatch::tty(line, seen->start + seconds(121), "UTC"), std::nullopt);
    EXPECT_EQ(TerminalTTYMatch::tty(line, seen->start - seconds(121), "UTC"), std::nullopt);
    // The distance from the earliest time point to 2024 does not fit the clock's signed count, so
    // a plain subtraction would overflow; the answer must still be nothing.
    EXPECT_EQ(TerminalTTYMatch::tty(line, Date::min(), "UTC"), std::nullopt);
    EXPECT_EQ(TerminalTTYMatch::tty("??  Mon Jun  3 14:22:01 2024\n", seen->start, "UTC"), std::nullopt);
}

TEST(TerminalTools, TmuxArgumentsKeepATrailingSemicolon) {
    // tmux takes a semicolon at the end of an argument as its command separator, so only that one
    // gets a backslash; "a;b" stays as it is.
    EXPECT_EQ(TerminalTools::tmuxArgument("run tests;"), "run tests\\;");
    EXPECT_EQ(TerminalTools::tmuxArgument(";"), "\\;");
    EXPECT_EQ(TerminalTools::tmuxArgument("a;b"), "a;b");
    EXPECT_EQ(TerminalTools::tmuxArgument(""), "");
}

TEST(TerminalSockets, OnlyOurOwnUnixSocketsAreUsed) {
    TempDir dir;
    terminaltest::SocketListener listener(dir / "s.sock");
    ASSERT_TRUE(listener.bound);
    EXPECT_TRUE(isOwnedUnixSocket(dir / "s.sock"));
    // The link leads to the socket just accepted, so it can only be refused for being a link.
    std::filesystem::create_symlink(dir / "s.sock", dir / "link.sock");
    EXPECT_FALSE(isOwnedUnixSocket(dir / "link.sock"));
    testsupport::writeText(dir / "file", "x");
    EXPECT_FALSE(isOwnedUnixSocket(dir / "file"));
    EXPECT_FALSE(isOwnedUnixSocket("relative.sock"));
    EXPECT_FALSE(isOwnedUnixSocket(dir / "missing"));
    if (::geteuid() == 0) {
        // Root can give the socket away: then it is someone else's.
        ASSERT_EQ(::chown((dir / "s.sock").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(isOwnedUnixSocket(dir / "s.sock"));
        // Ownership has to come back before the kitty checks below, which expect the same socket
        // to be accepted.
        ASSERT_EQ(::chown((dir / "s.sock").c_str(), 0, 0), 0);
    }
    // The "unix:" prefix is required and is cut from the result. An abstract name such as @kitty
    // has no file whose owner could be checked.
    EXPECT_EQ(ownedKittySocket("unix:" + (dir / "s.sock").string()), (dir / "s.sock").string());
    EXPECT_EQ(ownedKittySocket("unix:@kitty"), std::nullopt);
    EXPECT_EQ(ownedKittySocket("tcp:localhost:5000"), std::nullopt);
    EXPECT_EQ(ownedKittySocket((dir / "s.sock").string()), std::nullopt);
}
