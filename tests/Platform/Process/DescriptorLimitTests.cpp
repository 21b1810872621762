/*
 * Drops this process's soft descriptor limit, lets raiseSoftLimit lift it, and compares both its
 * return value and the limit then in force with the hard one.
 */
#include "Platform/Process/DescriptorLimit.h"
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

TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
    // The hard value is passed through unchanged, because an unprivileged process that lowers it
    // cannot raise it again.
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
