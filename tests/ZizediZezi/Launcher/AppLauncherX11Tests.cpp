/*
 * Sets up a desktop entry and its program in a temporary directory, starts the program, and has
 * the launcher bring its window forward on an X11 desktop. The entry's Exec line leads to the
 * running process, and the process ID leads to the window. The program opens no window itself, so
 * the test's own X client creates one and marks it with that ID. Another window is activated
 * first, so the final change of active window shows that summon() worked.
 */
#include "VevivaCore/Launcher/AppLauncher.h"

#include "Platform/Desktop/Workspace.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ChildProcess.h"
#include "PlatformQt/X11/X11DesktopApplications.h"
#include "tests/PlatformQt/X11TestSupport.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veviva;

namespace {

void setWindowPID(x11test::XClient& client, xcb_window_t window, std::uint32_t pid) {
    // One 32-bit CARDINAL, which is why the ID is passed as a uint32_t.
    xcb_change_property(client.raw(), XCB_PROP_MODE_REPLACE, window, client.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    // xcb buffers requests, so without the flush the property might not reach the server yet.
    xcb_flush(client.raw());
}

}  // namespace

// The launcher summons a running desktop-entry application through the X11 desktop: a process
// running the entry's program, and its window comes to the front.
TEST(AppLauncherX11, TheLauncherBringsARunningDesktopEntryForward) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    testsupport::TempDir dir;
    const auto tool = dir / "bin/x11-desk-tool";
    std::filesystem::create_directories(tool.parent_path());
    // A copy in the temporary directory gives the entry a program path of its own, apart from any
    // other running sleep.
    std::filesystem::copy_file("/bin/sleep", tool);
    ::chmod(tool.c_str(), 0755);
    const auto entries = dir / "applications";
    testsupport::writeText(entries / "org.example.Desk.desktop",
                           "[Desktop Entry]\nType=Application\nName=Desk\nExec=" + tool.string() + " %F\n");
    auto windows =
        x11::X11DesktopApplications::open(std::make_shared<SimulatedDesktopApplications>(), x11test::display().c_str());
    ASSERT_TRUE(windows);
    auto workspace = std::make_shared<LinuxWorkspace>(std::vector<std::filesystem::path>{entries}, windows);

    const int pid = ChildProcess::spawn({.executable = tool, .arguments = {tool.string(), "300"}, .nullInput = true});
    x11test::XClient client;
    xcb_window_t own = client.createWindow({40, 40, 300, 200}, "desk tool");
    setWindowPID(client, own, static_cast<std::uint32_t>(pid));
    xcb_window_t other = client.createWindow({80, 80, 300, 200}, "something else");
    // Without this the test's own window might already be in front, and the last check would prove
    // nothing.
    client.activate(other);
    ASSERT_TRUE(x11test::spinUntil([&] { return client.activeWindow() == other; }));

    const AppProfile profile{
        .id = "desk", .name = "Desk", .kind = AppKind::gui, .path = (entries / "org.example.Desk.desktop").string()};
    // The process has only just been spawned, so the test waits until the workspace reports it as
    // running before it summons it.
    ASSERT_TRUE(x11test::spinUntil([&] { return AppLauncher::runningApplication(profile, *workspace).has_value(); }));
    auto queue = std::make_shared<ManualMainQueue>();
    AppLauncher::Services services{.queue = queue, .workspace = workspace, .clock = queue->clock(), .home = dir.path()};
    auto launcher = AppLauncher::make(ConfigStore(dir / "root"), dir / "Zadadizu", ProxyChecker{}, services);
    std::optional<LaunchRecord> record;
    launcher->summon(LauncherConfiguration{}, profile, [&](LaunchRecord r) { record = r; });
    // Work posted to the manual queue runs only when drained, so the record is checked after this.
    queue->drain();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, LaunchState::activated) << record->message;
    EXPECT_EQ(record->message, "已唤起 Desk。");
    EXPECT_TRUE(x11test::spinUntil([&] { return client.activeWindow() == own; }));

    client.destroyWindow(other);
    client.destroyWindow(own);
    // Left alone, the process would sleep out its 300 seconds.
    ChildProcess::stop(pid);
}
