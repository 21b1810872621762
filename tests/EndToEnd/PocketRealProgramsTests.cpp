// The pocket with real programs nobody here wrote, reached by every road a user takes: the real
// CopyQ from Debian (its item sends a Title and pixmaps, no icon name, and answers late while it
// starts) and an Ayatana indicator (a GTK program through libayatana-appindicator: a themed icon
// name and a menu). The pocket on before the program starts, turned on from the tray menu while
// they run, the programs started after the pocket, and a watcher that comes late: each time
// both cells show the program's picture (not the stand-in) and its name, and a press opens them.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"

using namespace e2e;
using testsupport::TempDir;

namespace pocketroads {

const fs::path copyq = "/usr/bin/copyq";

struct Road {
    bool pocketBeforeStart = false;     // else turned on from the tray menu
    bool programsFirst = true;          // the programs run before Zadadizu starts
    bool pocketBeforePrograms = false;  // turned on from the menu before the programs start
    bool watcherLate = false;           // the watcher comes after everything else
};

// CopyQ's window is on the screen.
bool copyqShows(Desktop& desktop) {
    return !desktop.run({"xdotool", "search", "--onlyvisible", "--class", "copyq"}).out.empty();
}

class Programs {
public:
    // `withCopyq` false: CopyQ waits for startCopyq().
    Programs(const fs::path& folder, const StatusBus& bus, bool withCopyq = true) : folder_(folder), bus_(bus) {
        indicator_ = std::make_unique<testsupport::PeerProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/status_items.py", "indicator"},
            bus.environment());
        if (withCopyq) startCopyq();
    }
    void startCopyq() {
        // A first start of CopyQ, with nothing of an earlier run: it is busiest then.
        auto environment = bus_.environment();
        environment["HOME"] = (folder_ / "copyq-home").string();
        environment["XDG_CONFIG_HOME"] = (folder_ / "copyq-home" / ".config").string();
        environment["QT_QPA_PLATFORM"] = "xcb";
        fs::create_directories(folder_ / "copyq-home");
        copyq_ = std::make_unique<testsupport::PeerProcess>(copyq, std::vector<std::string>{}, environment);
    }
    // Once the watcher lists the indicator.
    bool indicatorReady() { return indicator_->readLine(stepLimit) == std::optional<std::string>("ready"); }
    bool indicatorPicked() {
        return waitFor([&] {
            auto heard = indicator_->readLine(0.2);
            return heard && *heard == "picked";
        });
    }

private:
    fs::path folder_;
    const StatusBus& bus_;
    std::unique_ptr<testsupport::PeerProcess> copyq_, indicator_;
};

void takeRoad(const Road& road) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    if (!fs::exists(copyq)) {
        if (testsupport::inCI()) FAIL() << copyq << " is missing";
        GTEST_SKIP() << copyq << " is not installed";
    }
    Desktop& desktop = on.desktop;
    StatusBus bus(on.dir.path(), on.homes, desktop, !road.watcherLate);
    E2E_REQUIRE_STATUS_BUS(bus);
    if (road.pocketBeforeStart) testsupport::writeText(on.homes.veviva / "defaults.json", "{\"menuBarCollapsed\": true}\n");

    std::optional<Programs> programs;
    // A Qt program asks once, as it starts, whether a watcher is on the bus, and without one
    // shows its icon in the X tray for the rest of its run: CopyQ comes once the late watcher
    // does. The indicator's library registers as soon as a watcher's name appears and gives up
    // if the watcher is not answering yet, as the desktop's watcher does not in the moment
    // after it takes its name: the late watcher is one that answers from its first moment.
    if (road.programsFirst) {
        programs.emplace(on.dir.path(), bus, !road.watcherLate);
        if (!road.watcherLate) {
            ASSERT_TRUE(programs->indicatorReady());
        }
    }
    ASSERT_EQ(on.startInTray(bus.programEnvironment()), "");
    Program& program = *on.program;
    const auto statusIcon = desktop.trayIconCentre(program.pid());
    ASSERT_TRUE(statusIcon);
    if (road.watcherLate) {
        ASSERT_EQ(bus.startWatcher({"/usr/bin/python3",
                                    std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/status_items.py", "watcher"}),
                  "");
        if (programs) programs->startCopyq();
    }
    const auto turnOn = [&] {
        return road.pocketBeforeStart || chooseFromTrayMenu(desktop, program, "statusMenu.用口袋打开状态栏图标");
    };
    if (road.pocketBeforePrograms) {
        ASSERT_TRUE(turnOn()) << program.describe();
    }
    if (!programs) programs.emplace(on.dir.path(), bus);
    if (road.watcherLate || !road.programsFirst) {
        ASSERT_TRUE(programs->indicatorReady());
    }
    if (!road.pocketBeforePrograms) {
        ASSERT_TRUE(turnOn()) << program.describe();
    }

    const auto pocketIcon = pocketIconBeside(desktop, program, *statusIcon);
    ASSERT_TRUE(pocketIcon) << program.describe();

    // Both cells show the program's picture, 22 points wide (a stand-in is 18 in a cell of 32),
    // named as the program names its item. The bar is opened again while a program that
    // answered late has not been read yet, as a user looks again.
    std::optional<Json> copyqCell, indicatorCell;
    const bool shown = waitFor([&] {
        if (!program.waitForWidget("pocketBar.surface", 0) && !openPocketBar(desktop, program, *pocketIcon)) return false;
        copyqCell = pocketCellNamed(program, "CopyQ");
        indicatorCell = pocketCellNamed(program, "Indicator");
        return copyqCell && indicatorCell && (*copyqCell)["w"].get<int>() == 22 + 14 &&
               (*indicatorCell)["w"].get<int>() == 22 + 14;
    });
    desktop.screenshot("bar");
    ASSERT_TRUE(shown) << program.describe();

    // A press opens them: CopyQ's window (its click shows or hides it), the indicator's menu
    // and its entry.
    const bool before = copyqShows(desktop);
    desktop.click((*copyqCell)["x"].get<int>() + (*copyqCell)["w"].get<int>() / 2,
                  (*copyqCell)["y"].get<int>() + (*copyqCell)["h"].get<int>() / 2);
    EXPECT_TRUE(waitFor([&] { return copyqShows(desktop) != before; })) << program.describe();
    ASSERT_TRUE(openPocketBar(desktop, program, *pocketIcon)) << program.describe();
    indicatorCell = pocketCellNamed(program, "Indicator");
    ASSERT_TRUE(indicatorCell) << program.describe();
    desktop.click((*indicatorCell)["x"].get<int>() + (*indicatorCell)["w"].get<int>() / 2,
                  (*indicatorCell)["y"].get<int>() + (*indicatorCell)["h"].get<int>() / 2);
    ASSERT_TRUE(program.waitForWidget("pocketItemMenu.Pick me")) << program.describe();
    ASSERT_TRUE(program.clickWidget("pocketItemMenu.Pick me")) << program.describe();
    EXPECT_TRUE(programs->indicatorPicked()) << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}

}  // namespace pocketroads

TEST(EndToEnd, PocketShowsRealProgramsWhenOnBeforeTheStart) { pocketroads::takeRoad({.pocketBeforeStart = true}); }

// CopyQ's first start while Zadadizu runs: its item registers and then stays busy past the
// limit of a call, having said all it changed before it registered; the pocket is turned on
// from the tray menu afterwards.
TEST(EndToEnd, PocketShowsRealProgramsWhenTurnedOnFromTheTrayMenuWhileTheyRun) {
    pocketroads::takeRoad({.programsFirst = false});
}

TEST(EndToEnd, PocketShowsRealProgramsStartedAfterThePocket) {
    pocketroads::takeRoad({.programsFirst = false, .pocketBeforePrograms = true});
}

TEST(EndToEnd, PocketShowsRealProgramsWhenTheWatcherComesLate) {
    pocketroads::takeRoad({.programsFirst = true, .watcherLate = true});
}
