// The application raises its descriptor limit before anything else opens one.
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The soft and hard "Max open files" of a running process.
std::optional<std::pair<std::string, std::string>> openFileLimits(pid_t pid) {
    std::istringstream limits(testsupport::readText("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        // The unit column that ends the row is left unread, and both values stay text because the
        // kernel may print "unlimited" in place of a number.
        fields >> soft >> hard;
        return std::pair{soft, hard};
    }
    return std::nullopt;
}

}  // namespace

TEST(ProgramEntry, ApplicationRaisesItsDescriptorLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 512 || limit.rlim_max == RLIM_INFINITY) GTEST_SKIP() << "no finite hard limit to raise to";
    testsupport::TempDir dir;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only the soft limit is lowered. The skip above ensures a finite hard limit of at least
        // 512, so the child starts with soft 256 and the two values can match only once the soft
        // one has been raised.
        rlimit low{256, limit.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &low);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("VEVIVA_HOME", dir.path().c_str(), 1);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::execl(ZADADIZU_EXECUTABLE, ZADADIZU_EXECUTABLE, "--background", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string hard = std::to_string(limit.rlim_max);
    std::optional<std::pair<std::string, std::string>> seen;
    // Polls for up to 1200 x 50 ms, one minute, and stops early once the soft limit equals the
    // hard one. The last reading is kept for the assertions.
    for (int i = 0; i < 1200 && !(seen && seen->first == hard); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = openFileLimits(pid);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) != pid; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The last try, after about 30 seconds: a child still running after SIGTERM is killed,
        // then reaped by a wait that blocks.
        if (i == 599) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->first, hard);
    EXPECT_EQ(seen->second, hard);
}
