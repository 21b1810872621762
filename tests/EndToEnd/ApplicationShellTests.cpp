// The running program on a private desktop with a system tray: the tray icon, one instance
// at a time, the application hot keys, a refused configuration folder and a clean quit.
#include "VevivaCore/Config/ConfigStore.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

bool lockIsFree(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A profile whose program (an application folder with its AppRun) appends one line to a
// file each time it is started.
void writeConfiguration(const fs::path& veviva, const fs::path& counter, const fs::path& application) {
    fs::create_directories(application);
    const fs::path script = application / "AppRun";
    testsupport::writeText(script, "#!/bin/sh\necho started >> '" + counter.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    // ⌃⌥K: key code 40 is K, control 2 + option 4.
    testsupport::writeText(
        veviva / "config.json",
        R"({"version":1,"proxy":{"enabled":false,"protocol":"http","host":"127.0.0.1","port":7890,"bypass":[]},)"
        R"("profiles":[{"id":"counter","name":"Counter","kind":"gui","path":")" +
            application.string() +
            R"(","arguments":[],"launchMethod":"environment","hotKey":{"keyCode":40,"modifiers":6}}]})");
}

// Whether the launcher's status records a settled launch of the profile.
bool launchSettled(const fs::path& veviva, const std::string& profile) {
    const auto status = veviva::ConfigStore(veviva).loadStatus();
    return status && std::ranges::any_of(status->launches, [&](const auto& launch) { return launch.profileID == profile; });
}

// The windows of the process the desktop shows.
long visibleWindows(Desktop& desktop, int pid) {
    const std::string listed = desktop.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}).out;
    return std::count(listed.begin(), listed.end(), '\n');
}

}  // namespace

TEST(EndToEnd, TrayOneInstanceHotKeyAndCleanQuit) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    testsupport::TempDir& dir = on.dir;
    writeConfiguration(homes.veviva, dir / "counter", dir / "Counter.app");
    // A Claude Code whose listing never answers, under a limit far beyond the wait for the quit.
    const fs::path tools = dir / "tools", listing = dir / "listing-started";
    fs::create_directories(homes.claude / "projects");
    testsupport::writeText(tools / "claude", "#!/bin/sh\necho \"$*\" >> '" + listing.string() + "'\nexec sleep 600\n");
    ::chmod((tools / "claude").c_str(), 0755);
    const std::map<std::string, std::string> slowListing{{"PATH", tools.string() + ":" + std::getenv("PATH")},
                                                         {"ZADADIZU_CLAUDE_LISTING_SECONDS", "600"}};

    // Started by the user, with the configuration above.
    ASSERT_EQ(on.startInTray(slowListing, Program::Start::first), "");
    Program& first = *on.program;
    ASSERT_TRUE(waitFor([&] { return fs::exists(homes.veviva / "hooks.sock"); }));
    EXPECT_EQ(testsupport::fileMode(homes.veviva), 0700u);
    EXPECT_FALSE(lockIsFree(homes.veviva / "launcher.lock"));

    // A second instance goes quietly and leaves the first alone.
    {
        Program second(desktop, homes, {}, {}, Program::Start::again);
        ASSERT_TRUE(waitFor([&] { return !second.running(); })) << second.describe();
        EXPECT_EQ(second.exitStatus(), std::optional<int>(0)) << second.log();
    }
    EXPECT_TRUE(desktop.trayHolds(first.pid()));
    EXPECT_TRUE(fs::exists(homes.veviva / "hooks.sock"));

    // The profile's chord runs it once, pressed once the program holds it.
    ASSERT_TRUE(waitFor([&] {
        const std::string text = first.log();
        const auto at = text.rfind("chords ZRVK held: ");
        return at != std::string::npos && text.substr(at, text.find('\n', at) - at).find("counter") != std::string::npos;
    })) << first.describe();
    ASSERT_TRUE(desktop.run({"xdotool", "key", "ctrl+alt+k"}).out.empty());
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "counter"); })) << first.describe();
    // The count is read once the launcher has settled the launch (it waits for the program it started).
    ASSERT_TRUE(waitFor([&] { return launchSettled(homes.veviva, "counter"); })) << first.describe();
    EXPECT_EQ(testsupport::readText(dir / "counter"), "started\n");

    // The tray menu open (a popup that holds the pointer) when SIGTERM arrives: the menu ends
    // and the program quits through the normal path, without waiting for the listing.
    ASSERT_TRUE(waitFor([&] { return fs::exists(listing); })) << first.describe();
    const long windows = visibleWindows(desktop, first.pid());
    const auto icon = desktop.trayIconCentre(first.pid());
    ASSERT_TRUE(icon);
    desktop.click(icon->first, icon->second);
    EXPECT_TRUE(waitFor([&] { return visibleWindows(desktop, first.pid()) > windows; }));  // its open menu
    EXPECT_TRUE(first.quit()) << first.describe();
    ASSERT_FALSE(first.running());
    EXPECT_FALSE(fs::exists(homes.veviva / "hooks.sock"));
    EXPECT_TRUE(lockIsFree(homes.veviva / "launcher.lock"));
    ASSERT_TRUE(fs::exists(homes.veviva / "status.json"));
    EXPECT_NE(testsupport::readText(homes.veviva / "status.json").find("updatedAt"), std::string::npos);
}

TEST(EndToEnd, AConfigurationFolderOthersCanWriteIsRefusedWithTheAlert) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    ::chmod(homes.veviva.c_str(), 0777);

    Program& program = on.start({}, Program::Start::first);
    // The alert is up: a window of the program named after it.
    std::string alert;
    ASSERT_TRUE(waitFor(
        [&] {
            alert = desktop.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid())}).out;
            return !alert.empty();
        },
        startLimit))
        << program.describe();
    EXPECT_FALSE(fs::exists(homes.veviva / "launcher.lock"));
    EXPECT_FALSE(fs::exists(homes.veviva / "hooks.sock"));
    EXPECT_EQ(testsupport::fileMode(homes.veviva), 0777u);  // never re-moded
    EXPECT_FALSE(desktop.trayHolds(program.pid()));
    // Confirming the alert ends the program.
    desktop.run({"xdotool", "windowactivate", "--sync", alert.substr(0, alert.find('\n')), "key", "Return"});
    ASSERT_TRUE(waitFor([&] { return !program.running(); })) << program.describe();
    EXPECT_EQ(program.exitStatus(), std::optional<int>(0));
}
