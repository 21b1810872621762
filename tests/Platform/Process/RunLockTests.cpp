/*
 * Sets two RunLock objects on one file against each other inside a single process, so the lock
 * must belong to the open file and not to the process. A RunLock is opened first and locked
 * second, and closing it lets the other one in.
 */
#include "Platform/Process/ChildProcess.h"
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

TEST(RunLock, OneHolderAtATimeCloseOnExecAndReleasedOnClose) {
    testsupport::TempDir temp;
    const fs::path file = temp / "launcher.lock";
    RunLock first;
    ASSERT_TRUE(first.open(file));
    EXPECT_EQ(testsupport::fileMode(file), 0600u);
    ASSERT_TRUE(first.lock());
    EXPECT_TRUE(first.ownsLock());
    EXPECT_NE(::fcntl(first.descriptor(), F_GETFD) & FD_CLOEXEC, 0);

    RunLock second;
    ASSERT_TRUE(second.open(file));
    // The refusal comes back at once with EWOULDBLOCK instead of waiting for the holder.
    EXPECT_FALSE(second.lock());
    EXPECT_FALSE(second.ownsLock());
    EXPECT_EQ(second.error(), EWOULDBLOCK);

    // A child we start does not keep the lock: after it is started the lock goes with us.
    ChildProcess::SpawnOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"sleep", "30"};
    const int child = ChildProcess::spawn(sleeper);
    first.close();
    EXPECT_EQ(first.descriptor(), -1);
    EXPECT_TRUE(second.lock());
    // Stopped only after the second lock succeeded, so the child was there to hold an inherited
    // descriptor.
    ChildProcess::stop(child);

    RunLock missing;
    // open does not create missing parent folders, and lock on an object that failed to open
    // simply returns false.
    EXPECT_FALSE(missing.open(temp / "no" / "such" / "folder" / "launcher.lock"));
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_FALSE(missing.lock());
}
