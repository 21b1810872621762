/*
 * Takes a lock, starts a relaunch that waits on it, then closes the lock and watches for a marker
 * file written by the new program. The lock has to be held before relaunch::start, or the program
 * could run at once. The argument list for the waiting shell is checked separately, without
 * starting anything.
 */
#include "Platform/Process/Relaunch.h"
#include "Platform/Process/RunLock.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
namespace fs = std::filesystem;

TEST(Relaunch, TheNewProgramStartsOnlyOnceTheLockIsFree) {
    testsupport::TempDir temp;
    const fs::path lockFile = temp / "launcher.lock";
    const fs::path marker = temp / "started";
    RunLock held;
    ASSERT_TRUE(held.open(lockFile));
    ASSERT_TRUE(held.lock());

    // The relaunched "program" records whether it could take the lock itself.
    const std::string script = "exec 9>>'" + lockFile.string() + "'; if flock -n 9; then echo free; else echo held; fi > '" +
                               marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() + "'";
    // The script writes to a .part file and renames it, so the marker never exists half-written.
    // Its flock -n tries the lock without waiting.
    const int shell = relaunch::start(lockFile, ::getpid(), {"/bin/sh", "-c", script});
    EXPECT_GT(shell, 0);
    EXPECT_FALSE(fs::exists(marker));  // still waiting for us (nothing can have run past flock)
    held.close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(marker));
    // "free" shows that the waiting shell no longer held the lock itself when it ran the program.
    EXPECT_EQ(testsupport::readText(marker), "free\n");

    auto arguments = relaunch::shellArguments("/x/launcher.lock", 42, 30, {"/opt/z/Zadadizu", "a b"});
    ASSERT_GE(arguments.size(), 8u);
    EXPECT_EQ(arguments[0], "-c");
    // After -c come the script and the shell's $0, so the comparison starts at $1. "a b" must
    // remain a single argument.
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 3, arguments.end()),
              (std::vector<std::string>{"/x/launcher.lock", "42", "30", "/opt/z/Zadadizu", "a b"}));
}
