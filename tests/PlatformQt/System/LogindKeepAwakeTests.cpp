// Keeping the computer awake through logind's inhibitor, against a small login manager on a
// private bus (python3-dbus) that hands out one end of a pipe and tells when it is closed.
#include "PlatformQt/System/LogindKeepAwake.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/Log.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/PrivateBus.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace veviva;

namespace {

const std::filesystem::path python = "/usr/bin/python3";

bool toolsInstalled() {
    return testsupport::PrivateBus::installed() && std::filesystem::exists(python) &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/dbus");
}

}  // namespace

TEST(LogindKeepAwake, OneInhibitorForEveryHoldClosedWhenTheLastGoes) {
    if (!toolsInstalled()) {
        if (testsupport::inCI()) FAIL() << "dbus-daemon or python3-dbus missing";
        GTEST_SKIP() << "dbus-daemon or python3-dbus are not installed";
    }
    testsupport::TempDir dir;
    testsupport::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.started());
    const std::string& address = bus.address();
    testsupport::PeerProcess login(python, {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/login1.py"},
                                   {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_EQ(login.readLine(30), "ready");

    auto executor = std::make_shared<ManualExecutor>();
    LogindKeepAwake awake(executor, address);
    auto first = awake.hold("Zadadizu 手机远程：任务进行中");
    auto second = awake.hold("again");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    executor->runAll();  // the bus is asked off the main thread
    EXPECT_EQ(login.readLine(30), "inhibit idle Zadadizu Zadadizu 手机远程：任务进行中 block");
    first.reset();
    auto middle = awake.hold("middle");  // the second still holds the same inhibitor
    EXPECT_EQ(middle.get(), second.get());
    second.reset();
    middle.reset();
    EXPECT_EQ(login.readLine(30), "released");
    // A new hold after that is a new inhibitor.
    auto third = awake.hold("later");
    executor->runAll();
    EXPECT_EQ(login.readLine(30), "inhibit idle Zadadizu later block");
    // A hold that ends before logind answered closes the descriptor as it arrives.
    third.reset();
    EXPECT_EQ(login.readLine(30), "released");
    auto brief = awake.hold("brief");
    brief.reset();
    executor->runAll();
    EXPECT_EQ(login.readLine(30), "inhibit idle Zadadizu brief block");
    EXPECT_EQ(login.readLine(30), "released");
}

TEST(LogindKeepAwake, WithoutALoginManagerNothingIsHeldAndThatIsSaidOnce) {
    std::vector<std::string> lines;
    Log::setSink([&](Log::Level, std::string_view category, std::string_view) { lines.emplace_back(category); });
    testsupport::TempDir dir;
    auto executor = std::make_shared<ManualExecutor>();
    LogindKeepAwake awake(executor, "unix:path=" + (dir / "no-bus").string());
    auto first = awake.hold("x");  // asked in the background: nothing known yet
    executor->runAll();
    EXPECT_FALSE(awake.hold("x"));  // known now, though the first token still stands
    first.reset();
    EXPECT_FALSE(awake.hold("x"));
    EXPECT_EQ(executor->pendingCount(), 0u);  // not asked again
    Log::setSink(nullptr);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "keep-awake"), 1);
}
