/*
 * Gives windows made-up process ids through a separate X client, then checks how the backend ties
 * windows to processes. The front process is read from the active window, and activating a process
 * raises its topmost window. Application paths come from the simulated entries handed to open.
 * Activation passes through the window manager, so its results are mostly awaited by spinning.
 */
#include "PlatformQt/X11/X11DesktopApplications.h"

#include "Platform/Desktop/Workspace.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ChildProcess.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

using namespace veviva;

namespace {

// Replace mode leaves a single 32-bit value on the window, whatever was there before. xcb buffers
// requests on the client side, so without the flush the server might not have the id when the
// backend asks over its own connection.
void setPID(x11test::XClient& client, xcb_window_t window, std::uint32_t pid) {
    xcb_change_property(client.raw(), XCB_PROP_MODE_REPLACE, window, client.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_flush(client.raw());
}

}  // namespace

TEST(X11DesktopApplications, FrontmostIsTheActiveWindowsProcessAndActivationBringsOneForward) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    auto entries = std::make_shared<SimulatedDesktopApplications>();
    entries->install("org.example.Term", "/opt/term");
    auto applications = x11::X11DesktopApplications::open(entries, x11test::display().c_str());
    ASSERT_TRUE(applications);

    x11test::XClient client;
    // The ids are just property values here; no process is started for them.
    const std::uint32_t first = 4'000'001, second = 4'000'002;
    xcb_window_t a = client.createWindow({40, 40, 300, 200}, "first app");
    setPID(client, a, first);
    xcb_window_t b = client.createWindow({80, 80, 300, 200}, "second app, older window");
    setPID(client, b, second);
    xcb_window_t c = client.createWindow({120, 120, 300, 200}, "second app, newer window");
    setPID(client, c, second);

    EXPECT_EQ(applications->windowsOf(first), std::vector<xcb_window_t>{a});
    auto secondWindows = applications->windowsOf(second);
    ASSERT_EQ(secondWindows.size(), 2u);
    EXPECT_EQ(secondWindows.front(), c);  // topmost first

    // Bringing the first application forward activates its window; the front one follows.
    ASSERT_TRUE(applications->activate(static_cast<int>(first)));
    EXPECT_TRUE(x11test::spinUntil([&] { return client.activeWindow() == a; }));
    EXPECT_TRUE(x11test::spinUntil([&] { return applications->frontmostPID() == static_cast<int>(first); }));

    ASSERT_TRUE(applications->activate(static_cast<int>(second)));
    // The second process owns b and c; c must win because it is the topmost, matching the order
    // windowsOf gave.
    EXPECT_TRUE(x11test::spinUntil([&] { return client.activeWindow() == c; }));
    EXPECT_EQ(applications->frontmostPID(), static_cast<int>(second));

    // A process without windows cannot be brought forward; nothing changes.
    EXPECT_FALSE(applications->activate(4'000'099));
    EXPECT_FALSE(applications->activate(0));
    EXPECT_EQ(applications->frontmostPID(), static_cast<int>(second));

    // What the window system does not know comes from the desktop entries.
    EXPECT_EQ(applications->applicationPath("org.example.Term"), std::filesystem::path("/opt/term"));
    EXPECT_FALSE(applications->applicationPath("org.example.Missing").has_value());

    // A window without a process id tells nothing about the front application.
    xcb_window_t anonymous = client.createWindow({160, 160, 200, 100}, "no pid");
    client.activate(anonymous);
    EXPECT_TRUE(x11test::spinUntil([&] { return client.activeWindow() == anonymous; }));
    // The answer has to become empty; keeping the second process's id from before would be wrong.
    EXPECT_TRUE(x11test::spinUntil([&] { return !applications->frontmostPID().has_value(); }));

    client.destroyWindow(anonymous);
    client.destroyWindow(c);
    client.destroyWindow(b);
    client.destroyWindow(a);
}

TEST(X11DesktopApplications, NoDisplayNoBackend) {
    // Relies on no server listening on display 4093; open then returns null, so callers must check
    // the result before using it.
    EXPECT_EQ(x11::X11DesktopApplications::open(DesktopApplications::system(), ":4093"), nullptr);
}
