// The tray icon as the running program shows it, on a dark (#1e1e1e) and a light (#f0f0f0)
// panel: in an XEmbed tray (trayer) its drawn pixels stand out from the panel's colour, and as
// a StatusNotifierItem the picture a panel host reads from it, and from the pocket's own icon,
// stands out on both colours.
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

TEST(EndToEnd, TheTrayAndPocketIconsAsStatusNotifierItemsStandOutOnDarkAndLightPanels) {
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    StatusBus bus(dir.path(), homes, desktop);
    E2E_REQUIRE_STATUS_BUS(bus);
    const auto& environment = bus.environment();
    // A panel host is there before the program starts, so the program's tray icon is an item.
    testsupport::PeerProcess host("/usr/bin/python3",
                                  {ZADADIZU_SOURCE_DIR "/tests/StatusPeers/sni_host.py", "1e1e1e", "f0f0f0"}, environment);
    ASSERT_EQ(host.readLine(stepLimit), std::optional<std::string>("ready"));
    // The pocket is on: its own icon is a second item of the program, to be seen as well.
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"menuBarCollapsed", true}}.dump());
    Program program(desktop, homes, bus.programEnvironment());
    ASSERT_TRUE(host.writeLine(std::to_string(program.pid()) + " 2"));
    for (int item = 0; item < 2; ++item) {
        const auto name = host.readLine(startLimit);
        ASSERT_TRUE(name && name->starts_with("item ")) << name.value_or("nothing") << program.describe();
        for (const std::string panel : {"1e1e1e", "f0f0f0"}) {
            const auto line = host.readLine(stepLimit);
            ASSERT_TRUE(line) << program.describe();
            ASSERT_TRUE(line->starts_with("contrast " + panel + " ")) << *line;
            EXPECT_GT(std::stod(line->substr(16)), 0.5) << *name << " on #" << panel;
        }
    }
    EXPECT_TRUE(program.quit()) << program.describe();
}

}  // namespace trayicons
