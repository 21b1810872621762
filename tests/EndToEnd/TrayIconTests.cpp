// The tray icon as the running program shows it, on a dark (#1e1e1e) and a light (#f0f0f0)
// panel: in an XEmbed tray (trayer) its drawn pixels stand out from the panel's colour, and as
// a StatusNotifierItem the picture a panel host reads from it stands out on both colours.
#include "Platform/ChildProcess.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"

#include <algorithm>
#include <cmath>

using namespace e2e;
using testsupport::TempDir;

namespace trayicons {

double luminance(std::uint32_t p) {
    return (0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff)) / 255;
}


TEST(EndToEnd, TheTrayIconStandsOutOnADarkAndALightXEmbedPanel) {
    for (const std::string tint : {"1e1e1e", "f0f0f0"}) {
        SCOPED_TRACE(tint);
        Desktop desktop({.trayArguments = {"--transparent", "true", "--alpha", "0", "--tint", "0x" + tint}});
        E2E_REQUIRE_DESKTOP(desktop);
        TempDir dir;
        Homes homes(dir.path());
        Program program(desktop, homes);
        std::optional<std::pair<int, int>> icon;
        ASSERT_TRUE(waitFor([&] { return (icon = desktop.trayIconCentre(program.pid())).has_value(); }, startLimit))
            << program.describe();
        const std::uint32_t panel = std::stoul(tint, nullptr, 16);
        double contrast = 0;
        EXPECT_TRUE(waitFor([&] {
            contrast = 0;
            for (int dy = -8; dy <= 8; ++dy)
                for (int dx = -8; dx <= 8; ++dx)
                    contrast = std::max(contrast, std::abs(luminance(desktop.pixel(icon->first + dx, icon->second + dy)) -
                                                           luminance(panel)));
            return contrast > 0.5;
        })) << "the icon's strongest difference from the panel is " << contrast;
        desktop.screenshot("tray-" + tint);
        EXPECT_TRUE(program.quit()) << program.describe();
    }
}

TEST(EndToEnd, TheTrayIconAsAStatusNotifierItemStandsOutOnDarkAndLightPanels) {
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    const fs::path watcherProgram = "/usr/bin/status-notifier-watcher";
    if (!fs::exists(watcherProgram) || !fs::exists("/usr/lib/python3/dist-packages/dbus")) {
        if (testsupport::inCI()) FAIL() << "status-notifier-watcher or python3-dbus is missing";
        GTEST_SKIP() << "status-notifier-watcher or python3-dbus is not installed";
    }
    TempDir dir;
    Homes homes(dir.path());
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    const int bus = veviva::ChildProcess::spawn(
        {.executable = "/usr/bin/dbus-daemon",
         .arguments = {"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--address=" + address,
                       "--nofork", "--nopidfile"},
         .nullInput = true});
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir.path() / "bus"); }, stepLimit));
    std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"},
                                                   {"DBUS_SESSION_BUS_ADDRESS", address}, {"HOME", homes.home.string()}};
    testsupport::PeerProcess watcher(watcherProgram, {}, environment);
    // A panel host is there before the program starts, so the program's tray icon is an item.
    testsupport::PeerProcess host("/usr/bin/python3",
                                  {ZADADIZU_SOURCE_DIR "/tests/StatusPeers/sni_host.py", "1e1e1e", "f0f0f0"}, environment);
    ASSERT_EQ(host.readLine(stepLimit), std::optional<std::string>("ready"));
    Program program(desktop, homes, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    ASSERT_TRUE(host.writeLine(std::to_string(program.pid())));
    for (const std::string panel : {"1e1e1e", "f0f0f0"}) {
        const auto line = host.readLine(startLimit);
        ASSERT_TRUE(line) << program.describe();
        ASSERT_TRUE(line->starts_with("contrast " + panel + " ")) << *line;
        EXPECT_GT(std::stod(line->substr(16)), 0.5) << "on #" << panel;
    }
    EXPECT_TRUE(program.quit()) << program.describe();
    veviva::ChildProcess::stop(bus, 1.0);
}

}  // namespace trayicons
