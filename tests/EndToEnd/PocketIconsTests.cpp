// The pocket's cells against other programs' real status icons on a private session bus with the
// desktop's own StatusNotifierWatcher: Debian's static status icon, which names a themed icon and
// has neither a title, an id, an Activate method nor a menu, and an Ayatana indicator whose only
// action is its menu. Each cell shows the icon from the icon theme (visible on the dark bar), is
// named by the item's title, else its tooltip's title, else its id, else its program's name
// (never a bus name), and a press on the indicator opens its menu, whose entry reaches the
// program behind it.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"

using namespace e2e;
using testsupport::TempDir;

namespace pocketicons {

const fs::path staticItem = "/usr/bin/status-notifier-item-static";

double luminance(std::uint32_t p) {
    return (0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff)) / 255;
}

TEST(EndToEnd, PocketCellsShowThemedIconsAndNamesAndOpenAnItemsMenu) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    if (!fs::exists(staticItem)) {
        if (testsupport::inCI()) FAIL() << staticItem << " is missing";
        GTEST_SKIP() << staticItem << " is not installed";
    }
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    TempDir& dir = on.dir;
    StatusBus bus(dir.path(), homes, desktop);
    E2E_REQUIRE_STATUS_BUS(bus);
    const auto& environment = bus.environment();
    // It reads its standard input until it closes: the peer's pipe stays open.
    testsupport::PeerProcess speaker(staticItem, {"--icon-name", "audio-volume-high"}, environment);
    testsupport::PeerProcess indicator("/usr/bin/python3",
                                       {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/status_items.py", "indicator"},
                                       environment);
    ASSERT_EQ(indicator.readLine(stepLimit), std::optional<std::string>("ready"));

    ASSERT_EQ(on.startInTray(bus.programEnvironment()), "");
    Program& program = *on.program;
    const auto statusIcon = desktop.trayIconCentre(program.pid());
    ASSERT_TRUE(statusIcon);
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.用口袋打开状态栏图标")) << program.describe();
    const auto pocketIcon = pocketIconBeside(desktop, program, *statusIcon);
    ASSERT_TRUE(pocketIcon) << program.describe();

    // Both cells, named by what each item gives: the speaker sends no title and no id, only a
    // tooltip whose title is "Title", which names it as a panel names it.
    std::optional<Json> speakerCell, indicatorCell;
    ASSERT_TRUE(openPocketBar(desktop, program, *pocketIcon)) << program.describe();
    ASSERT_TRUE(waitFor([&] {
        speakerCell = pocketCellNamed(program, "Title");
        indicatorCell = pocketCellNamed(program, "Indicator");
        return speakerCell && indicatorCell;
    })) << program.describe();
    desktop.screenshot("1-bar");

    // The themed icon, not the stand-in: a cell as wide as a 22-point picture, drawn light on
    // the dark bar.
    EXPECT_EQ((*speakerCell)["w"].get<int>(), 22 + 14) << "the speaker's cell shows the stand-in";
    EXPECT_EQ((*indicatorCell)["w"].get<int>(), 22 + 14) << "the indicator's cell shows the stand-in";
    const int x0 = (*speakerCell)["x"].get<int>(), y0 = (*speakerCell)["y"].get<int>();
    int light = 0;
    for (int y = y0; y < y0 + (*speakerCell)["h"].get<int>(); ++y)
        for (int x = x0; x < x0 + (*speakerCell)["w"].get<int>(); ++x) light += luminance(desktop.pixel(x, y)) > 0.5 ? 1 : 0;
    EXPECT_GT(light, 15) << "the speaker's icon does not stand out from the bar";

    // The indicator has only its menu: a press opens it, and its entry reaches the indicator.
    desktop.click((*indicatorCell)["x"].get<int>() + (*indicatorCell)["w"].get<int>() / 2,
                  (*indicatorCell)["y"].get<int>() + (*indicatorCell)["h"].get<int>() / 2);
    ASSERT_TRUE(program.waitForWidget("pocketItemMenu.Pick me")) << program.describe();
    desktop.screenshot("2-menu");
    ASSERT_TRUE(program.clickWidget("pocketItemMenu.Pick me")) << program.describe();
    std::optional<std::string> heard;
    EXPECT_TRUE(waitFor([&] {
        heard = indicator.readLine(0.2);
        return heard && *heard == "picked";
    })) << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}

}  // namespace pocketicons
