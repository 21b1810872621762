// The pocket in the running program, on a private session bus with the desktop's own
// StatusNotifierWatcher and another program's status icon: the tray menu's "用口袋打开状态栏图标"
// adds the pocket icon to the tray, a click on it opens the bar, and a click on the other
// program's cell activates that program's icon. Without a watcher the menu offers no pocket.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"

#include <poll.h>

using namespace e2e;
using testsupport::TempDir;

namespace {

bool pocketShows(Program& program, const std::string& name) { return program.waitForWidget(name, 0).has_value(); }

// The name of a shown widget that starts with `prefix`.
std::optional<std::string> shownWithPrefix(Program& program, const std::string& prefix) {
    auto snapshot = program.probe();
    if (!snapshot || !snapshot->is_object()) return std::nullopt;
    for (const auto& [name, widget] : snapshot->items())
        if (name.starts_with(prefix) && widget.value("visible", false)) return name;
    return std::nullopt;
}

bool chooseFromPocketTray(Desktop& desktop, Program& program, const std::string& item) {
    return waitFor(
        [&] {
            if (!pocketShows(program, item)) {
                auto icon = desktop.trayIconCentre(program.pid());
                if (!icon) return false;
                desktop.click(icon->first, icon->second);
                if (!program.waitForWidget(item, 10)) return false;
            }
            return program.clickWidget(item) && waitFor([&] { return !pocketShows(program, item); }, 10);
        },
        stepLimit);
}

}  // namespace

TEST(EndToEnd, PocketFromTheTrayMenuOpensAndClicksAnotherProgramsIcon) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    StatusBus bus(on.dir.path(), homes, desktop);
    E2E_REQUIRE_STATUS_BUS(bus);
    const auto& environment = bus.environment();
    testsupport::PeerProcess item(
        "/usr/bin/python3",
        {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/status_items.py", "item", "Alpha", "plain"}, environment);
    // The item registers once the watcher is there.
    ASSERT_EQ(item.readLine(stepLimit), std::optional<std::string>("ready"));

    ASSERT_EQ(on.startInTray(bus.programEnvironment()), "");
    Program& program = *on.program;
    const auto statusIcon = desktop.trayIconCentre(program.pid());
    ASSERT_TRUE(statusIcon);

    // The menu's item puts the pocket icon into the tray beside ours.
    ASSERT_TRUE(chooseFromPocketTray(desktop, program, "statusMenu.用口袋打开状态栏图标")) << program.describe();
    const auto pocketIcon = pocketIconBeside(desktop, program, *statusIcon);
    ASSERT_TRUE(pocketIcon) << program.describe();
    desktop.screenshot("1-tray");

    // A click on it opens the bar with the other program's icon, on the screen at every look
    // while it unfolds by the screen's right edge; a click on that cell activates it.
    std::optional<std::string> cell;
    const int screenWidth = testsupport::XServer::Options{}.width;
    auto barOnScreen = [&] {
        auto snapshot = program.probe();
        if (!snapshot || !snapshot->contains("pocketBar")) return true;
        const auto& bar = (*snapshot)["pocketBar"];
        const int x = bar.value("x", 0), w = bar.value("w", 0);
        EXPECT_GE(x, 0);
        EXPECT_LE(x + w, screenWidth);
        return x >= 0 && x + w <= screenWidth;
    };
    ASSERT_TRUE(openPocketBar(desktop, program, *pocketIcon)) << program.describe();
    ASSERT_TRUE(waitFor([&] {
        barOnScreen();
        cell = shownWithPrefix(program, "pocketBar.cell.");
        return cell.has_value();
    })) << program.describe();
    for (int look = 0; look < 5; ++look) barOnScreen();
    desktop.screenshot("2-bar");
    ASSERT_TRUE(program.clickWidget(*cell)) << program.describe();
    std::optional<std::string> heard;
    EXPECT_TRUE(waitFor([&] {
        heard = item.readLine(0.2);
        return heard && *heard == "activate Alpha";
    })) << program.describe();
    EXPECT_TRUE(waitFor([&] { return !pocketShows(program, "pocketBar.surface"); })) << program.describe();

    // The choice is kept.
    EXPECT_NE(fileText(homes.veviva / "defaults.json").find("\"menuBarCollapsed\": true"), std::string::npos);
    EXPECT_TRUE(program.quit()) << program.describe();
}
