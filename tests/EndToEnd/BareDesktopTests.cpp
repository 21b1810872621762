// The running program on a bare X11 desktop at 1920 × 1080: no window manager, or openbox, and
// no compositing manager. Read from the root window (what the screen shows), every window of
// ours shows only what it draws, on the screen's own visual: the island at rest, while it opens
// and open; the new-task panel; the settings window under the island's rectangle and an open
// picker's list, both readable. Then a compositing manager starts and
// stops while the program runs, and the island follows it both ways.
#include "Platform/ChildProcess.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <cmath>
#include <sstream>

using namespace e2e;
using testsupport::TempDir;

namespace baredesktop {

constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t black = 0x000000;

double luminance(std::uint32_t p) {
    return (0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff)) / 255;
}

// How many of the box's pixels (every second one each way) are light text on a dark surface,
// how many are pure black (a window that shows no content), and how many were looked at.
struct Looks {
    int light = 0, black = 0, all = 0;
};
Looks look(Desktop& desktop, const Box& b) {
    Looks out;
    for (int y = b.y + 1; y < b.bottom() - 1; y += 2)
        for (int x = b.x + 1; x < b.x + b.w - 1; x += 2) {
            const std::uint32_t p = desktop.pixel(x, y);
            ++out.all;
            if (luminance(p) > 0.6) ++out.light;
            if (p == black) ++out.black;
        }
    return out;
}

// The shown X window of the program whose title is `title`, larger than a tray icon.
std::optional<std::string> windowTitled(Desktop& desktop, int pid, const std::string& title) {
    std::istringstream ids(desktop.run({"xdotool", "search", "--pid", std::to_string(pid), "--name", "^" + title + "$"}).out);
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        const std::string info = desktop.run({"xwininfo", "-id", id}).out;
        const auto width = info.find("Width:");
        if (info.find("IsViewable") != std::string::npos && width != std::string::npos &&
            std::atoi(info.c_str() + width + 6) > 100)
            return id;
    }
    return std::nullopt;
}

int depthOf(Desktop& desktop, const std::string& window) {
    const std::string info = desktop.run({"xwininfo", "-id", window}).out;
    const auto at = info.find("Depth:");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

// The island at rest: its strip and nothing of the rest of its rectangle.
void restsAsItsStrip(Desktop& desktop, Program& program, const Box& island) {
    ASSERT_TRUE(waitFor([&] { return desktop.pixel(island.centreX() - 100, 3) == black; })) << program.describe();
    EXPECT_EQ(desktop.pixel(island.centreX(), 100), white) << "below the strip";
    EXPECT_EQ(desktop.pixel(island.x + 6, 40), white) << "beside the strip";
    EXPECT_EQ(desktop.pixel(island.centreX(), island.bottom() - 6), white) << "at the foot of its rectangle";
}


// The program on a 1920 × 1080 desktop that a white window covers.
struct Bare {
    explicit Bare(bool windowManager) : desktop({.windowManager = windowManager, .width = 1920, .height = 1080}) {}
    Desktop desktop;
    TempDir dir;
    std::optional<TestWindow> below;
    std::optional<Homes> homes;
    std::optional<Program> program;
    std::optional<Box> island;
};

// Starts it; its island rests as its strip on the screen's own visual.
void startAtRest(Bare& bare) {
    bare.below.emplace(bare.desktop, 0, 0, 1920, 1079, "desktop");
    ASSERT_TRUE(bare.below->shown());
    bare.homes.emplace(bare.dir.path());
    bare.program.emplace(bare.desktop, *bare.homes);
    bare.island = box(*bare.program, "island", startLimit);
    ASSERT_TRUE(bare.island) << bare.program->describe();
    restsAsItsStrip(bare.desktop, *bare.program, *bare.island);
    const auto window = windowTitled(bare.desktop, bare.program->pid(), "Zadadizu 灵动岛");
    ASSERT_TRUE(window);
    EXPECT_EQ(depthOf(bare.desktop, *window), 24) << "the island has a visual of its own";
}

TEST(EndToEnd, WithoutAWindowManagerOrCompositorEachWindowShowsOnlyWhatItDraws) {
    Bare bare(false);
    E2E_REQUIRE_DESKTOP(bare.desktop);
    ASSERT_NO_FATAL_FAILURE(startAtRest(bare));
    Desktop& desktop = bare.desktop;
    Program& program = *bare.program;
    const auto island = bare.island;
    desktop.screenshot("1-rest");

    // Opening under the pointer: at every look the desktop shows at the rectangle's corners,
    // and once open all around the surface.
    desktop.moveTo(island->centreX(), 10);
    for (int sample = 0; sample < 3; ++sample) {
        EXPECT_EQ(desktop.pixel(island->x + 4, island->bottom() - 4), white) << "look " << sample;
        EXPECT_EQ(desktop.pixel(island->x + island->w - 4, 60), white) << "look " << sample;
        desktop.screenshot("2-opening-" + std::to_string(sample));
    }
    ASSERT_TRUE(expandedIslandShows(program, desktop, [](const Json&) { return true; })) << program.describe();
    auto content = box(program, "expandedContent");
    ASSERT_TRUE(content);
    const int surfaceBottom = content->bottom() + 12;
    EXPECT_TRUE(waitFor([&] {
        return desktop.pixel(island->centreX(), surfaceBottom - 3) == black &&
               desktop.pixel(island->centreX(), surfaceBottom + 8) == white;
    })) << program.describe();
    EXPECT_EQ(desktop.pixel(island->x + 6, content->centreY()), white) << "beside the open island";
    desktop.screenshot("3-open");

    // The new-task panel from the header: its card and nothing of its margin.
    ASSERT_TRUE(program.clickWidget("island.header.newTask")) << program.describe();
    auto panel = box(program, "newTaskPanel");
    auto card = box(program, "newTaskCard");
    ASSERT_TRUE(panel && card) << program.describe();
    ASSERT_TRUE(waitFor([&] { return desktop.pixel(card->centreX(), card->y + 30) != white; })) << program.describe();
    EXPECT_EQ(desktop.pixel(panel->x + 10, panel->y + 10), white) << "the new-task panel's margin";
    EXPECT_EQ(desktop.pixel(card->centreX(), card->bottom() + 12), white);
    if (auto window = windowTitled(desktop, program.pid(), "新建任务")) {
        EXPECT_EQ(depthOf(desktop, *window), 24);
    }
    desktop.screenshot("4-new-task");
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("newTaskPanel", 0); })) << program.describe();

    // The settings window from the island's header, put under the island's rectangle: its
    // header and pane are there.
    ASSERT_TRUE(expandedIslandShows(program, desktop, [](const Json&) { return true; })) << program.describe();
    ASSERT_TRUE(program.clickUntil("island.header.settings", [&] { return program.waitForWidget("settings.header.title", 0).has_value(); }))
        << program.describe();
    if (auto settings = windowTitled(desktop, program.pid(), "Zadadizu"))
        desktop.run({"xdotool", "windowmove", *settings, std::to_string(island->x), "40", "windowsize", *settings, "860", "1020"});
    ASSERT_TRUE(program.clickUntil("settings.sidebar.island", [&] { return textOf(program, "settings.header.title") == "灵动岛"; }))
        << program.describe();
    auto title = box(program, "settings.header.title");
    ASSERT_TRUE(title);
    ASSERT_LT(title->y, island->bottom()) << "the settings window is not under the island's rectangle";
    EXPECT_TRUE(waitFor([&] { return look(desktop, *title).light > 10; })) << "the pane's title is not on the screen";
    desktop.screenshot("5-settings");

    // An open picker's list: light rows of text on its surface, no black window.
    ASSERT_TRUE(program.clickUntil("island.maxWidth", [&] { return program.waitForWidget("island.maxWidth.list", 0).has_value(); }))
        << program.describe();
    auto list = box(program, "island.maxWidth.list");
    ASSERT_TRUE(list);
    Looks rows;
    EXPECT_TRUE(waitFor([&] {
        rows = look(desktop, *list);
        return rows.light > 20 && rows.black * 10 < rows.all;
    })) << "light " << rows.light << ", black " << rows.black << " of " << rows.all;
    desktop.screenshot("6-picker");
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("island.maxWidth.list", 0); }));

    EXPECT_TRUE(program.quit()) << program.describe();
}

TEST(EndToEnd, ACompositorThatStartsAndStopsWhileTheProgramRunsSwitchesTheIsland) {
    if (!fs::exists("/usr/bin/xcompmgr")) {
        if (testsupport::inCI()) FAIL() << "xcompmgr is missing";
        GTEST_SKIP() << "xcompmgr is not installed";
    }
    Bare bare(true);
    E2E_REQUIRE_DESKTOP(bare.desktop);
    ASSERT_NO_FATAL_FAILURE(startAtRest(bare));
    Desktop& desktop = bare.desktop;
    Program& program = *bare.program;
    const auto island = bare.island;
    std::optional<std::string> islandWindow;

    // A compositor: the island is made anew with alpha, and still shows only its strip.
    auto environment = veviva::ChildProcess::currentEnvironment();
    environment["DISPLAY"] = desktop.display();
    const int compositor = veviva::ChildProcess::spawn({.executable = "/usr/bin/xcompmgr",
                                                        .arguments = {"xcompmgr"},
                                                        .environment = environment,
                                                        .nullInput = true,
                                                        .newProcessGroup = true});
    ASSERT_GT(compositor, 0);
    EXPECT_TRUE(waitFor([&] {
        islandWindow = windowTitled(desktop, program.pid(), "Zadadizu 灵动岛");
        return islandWindow && depthOf(desktop, *islandWindow) == 32;
    })) << program.describe();
    EXPECT_TRUE(waitFor([&] {
        return desktop.pixel(island->centreX() - 100, 3) == black && desktop.pixel(island->centreX(), 100) == white;
    })) << "under the compositor";
    desktop.screenshot("1-compositor");

    // It stops: the screen's visual again, the strip drawn, the desktop around it.
    veviva::ChildProcess::stopGroup(compositor, 2.0);
    EXPECT_TRUE(waitFor([&] {
        islandWindow = windowTitled(desktop, program.pid(), "Zadadizu 灵动岛");
        return islandWindow && depthOf(desktop, *islandWindow) == 24;
    })) << program.describe();
    restsAsItsStrip(desktop, program, *island);
    desktop.screenshot("2-after");
    EXPECT_TRUE(program.quit()) << program.describe();
}

}  // namespace baredesktop
