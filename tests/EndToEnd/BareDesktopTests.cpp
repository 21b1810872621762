// The running program on a bare X11 desktop at 1920 × 1080: no window manager, or openbox, and
// no compositing manager. Read from the root window (what the screen shows), every window of
// ours shows only what it draws, on the screen's own visual: the island at rest, while it opens
// and open; the new-task panel; the settings window under the island's rectangle, an open
// picker's list and the profile editor, readable and taking the keyboard. Then a compositing manager starts and
// stops while the program runs, and the island follows it both ways.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Support/Text.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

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
    std::istringstream ids(
        desktop.run({"xdotool", "search", "--pid", std::to_string(pid), "--name", "^" + title + "$"}).out);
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

// Whether the server stacks the top-level window `upper` above `lower` (xwininfo lists the
// root's children top first).
bool stackedAbove(Desktop& desktop, const std::string& upper, const std::string& lower) {
    const auto idOf = [](const std::string& window) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", std::stoul(window));
        return std::string(id);
    };
    const std::string top = idOf(upper), bottom = idOf(lower);
    std::istringstream children(desktop.run({"xwininfo", "-root", "-children"}).out);
    for (std::string line; std::getline(children, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == top) return true;
        if (first == bottom) return false;
    }
    return false;
}

// Our plain window titled `title`, mapped after the island, stays under it on a bare server.
::testing::AssertionResult islandAbove(Desktop& desktop, Program& program, const std::string& title) {
    const auto island = windowTitled(desktop, program.pid(), "Zadadizu 灵动岛");
    const auto window = windowTitled(desktop, program.pid(), title);
    if (!island || !window) return ::testing::AssertionFailure() << "no island or no window titled " << title;
    if (waitFor([&] { return stackedAbove(desktop, *island, *window); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window titled " << title << " covers the island:\n"
                                         << desktop.run({"xwininfo", "-root", "-children"}).out;
}

int depthOf(Desktop& desktop, const std::string& window) {
    const std::string info = desktop.run({"xwininfo", "-id", window}).out;
    const auto at = info.find("Depth:");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

// The whole screen as screenshot tools read it that take it window by window where windows
// differ in visual or colormap (xwd, import): a window read that way shows its whole rectangle.
struct WindowByWindowShot {
    int width = 0, height = 0, bytesPerLine = 0, bytesPerPixel = 0;
    bool littleEndian = true;
    std::string data;
    std::size_t pixels = 0;
    std::uint32_t pixel(int x, int y) const {
        const std::size_t at =
            pixels + static_cast<std::size_t>(y) * bytesPerLine + static_cast<std::size_t>(x) * bytesPerPixel;
        if (x < 0 || y < 0 || x >= width || y >= height || at + bytesPerPixel > data.size()) return 0xFF000000u;
        std::uint32_t value = 0;
        for (int i = 0; i < bytesPerPixel; ++i) {
            const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i]));
            value |= byte << 8 * (littleEndian ? i : bytesPerPixel - 1 - i);
        }
        return value & 0xFFFFFFu;
    }
};
std::optional<WindowByWindowShot> shootWindowByWindow(Desktop& desktop, const fs::path& file) {
    desktop.run({"xwd", "-root", "-screen", "-silent", "-out", file.string()});
    WindowByWindowShot shot;
    shot.data = testsupport::readText(file);
    if (shot.data.size() < 100) return std::nullopt;
    const auto field = [&](int i) {
        const auto* b = reinterpret_cast<const unsigned char*>(shot.data.data()) + 4 * i;
        return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    };
    // The file's header: 25 big-endian words, the window's name, then the colours (12 bytes each).
    shot.width = static_cast<int>(field(4));
    shot.height = static_cast<int>(field(5));
    shot.littleEndian = field(7) == 0;
    shot.bytesPerLine = static_cast<int>(field(12));
    // 24 bits deep in three bytes a pixel (read window by window) or four (read from the screen).
    shot.bytesPerPixel = static_cast<int>(field(11)) / 8;
    if (field(3) != 24 || shot.bytesPerPixel < 3 || shot.bytesPerPixel > 4 ||
        shot.bytesPerLine < shot.bytesPerPixel * shot.width)
        return std::nullopt;
    shot.pixels = field(0) + 12 * static_cast<std::size_t>(field(19));
    return shot;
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

// Starts it with `defaults` as its settings; its island rests as its strip on the screen's own visual.
void startAtRest(Bare& bare, const Json& defaults = Json::object()) {
    bare.below.emplace(bare.desktop, 0, 0, 1920, 1079, "desktop");
    ASSERT_TRUE(bare.below->shown());
    bare.homes.emplace(bare.dir.path());
    if (!defaults.empty()) testsupport::writeText(bare.homes->veviva / "defaults.json", defaults.dump());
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
    ASSERT_TRUE(program.clickUntil("island.header.settings", [&] {
        return program.waitForWidget("settings.header.title", 0).has_value();
    })) << program.describe();
    if (auto settings = windowTitled(desktop, program.pid(), "Zadadizu"))
        desktop.run(
            {"xdotool", "windowmove", *settings, std::to_string(island->x), "40", "windowsize", *settings, "860", "1020"});
    ASSERT_TRUE(program.clickUntil("settings.sidebar.island", [&] {
        return textOf(program, "settings.header.title") == "灵动岛";
    })) << program.describe();
    auto title = box(program, "settings.header.title");
    ASSERT_TRUE(title);
    ASSERT_LT(title->y, island->bottom()) << "the settings window is not under the island's rectangle";
    EXPECT_TRUE(waitFor([&] { return look(desktop, *title).light > 10; })) << "the pane's title is not on the screen";
    // With nobody to stack them, the settings window that mapped after the island is under it.
    EXPECT_TRUE(islandAbove(desktop, program, "Zadadizu"));
    desktop.screenshot("5-settings");

    // An open picker's list: light rows of text on its surface, no black window.
    ASSERT_TRUE(program.clickUntil("island.maxWidth", [&] {
        return program.waitForWidget("island.maxWidth.list", 0).has_value();
    })) << program.describe();
    auto list = box(program, "island.maxWidth.list");
    ASSERT_TRUE(list);
    Looks rows;
    EXPECT_TRUE(waitFor([&] {
        rows = look(desktop, *list);
        return rows.light > 20 && rows.black * 10 < rows.all;
    })) << "light "
        << rows.light << ", black " << rows.black << " of " << rows.all;
    // The list's window around it (its margins above and below the rows) in the same dark.
    for (const int y : {list->y - 2, list->bottom() + 1}) {
        int light = 0;
        for (int x = list->x + 2; x < list->x + list->w - 2; x += 3) light += luminance(desktop.pixel(x, y)) > 0.4;
        EXPECT_EQ(light, 0) << "a light line along the list at y " << y;
    }
    desktop.screenshot("6-picker");
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("island.maxWidth.list", 0); }));

    // The profile editor of a new application: its form on the screen.
    ASSERT_TRUE(program.clickUntil("settings.sidebar.apps", [&] {
        return program.waitForWidget("apps.tab.app", 0).has_value();
    })) << program.describe();
    ASSERT_TRUE(program.clickUntil("apps.tab.app", [&] { return program.waitForWidget("apps.add", 0).has_value(); }))
        << program.describe();
    ASSERT_TRUE(program.clickUntil("apps.add", [&] { return program.waitForWidget("profileEditor", 0).has_value(); }))
        << program.describe();
    auto editor = box(program, "profileEditor");
    ASSERT_TRUE(editor);
    Looks form;
    EXPECT_TRUE(waitFor([&] {
        form = look(desktop, *editor);
        return form.light > 50 && form.black * 10 < form.all;
    })) << "light "
        << form.light << ", black " << form.black << " of " << form.all;
    // Usable, not only seen: it takes the keyboard, its name field takes what is typed.
    ASSERT_TRUE(program.clickWidget("profileEditor.name")) << program.describe();
    desktop.key("ctrl+a");
    desktop.run({"xdotool", "type", "--delay", "40", "notes"});
    EXPECT_TRUE(waitFor([&] { return textOf(program, "profileEditor.name") == "notes"; }))
        << textOf(program, "profileEditor.name");
    desktop.screenshot("7-profile-editor");
    // Saved without a path: the error takes room of its own and the fields keep theirs.
    std::map<std::string, int> heights;
    for (const char* name : {"profileEditor.name", "profileEditor.kind", "profileEditor.path", "profileEditor.choose"})
        heights[name] = box(program, name)->h;
    const int editorHeight = box(program, "profileEditor")->h;
    ASSERT_TRUE(program.clickWidget("profileEditor.save")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("profileEditor.error")) << program.describe();
    EXPECT_TRUE(waitFor([&] {
        const auto editor = box(program, "profileEditor", 0);
        return editor && editor->h > editorHeight;
    })) << "the editor did not grow";
    for (const auto& [name, height] : heights) {
        const auto field = box(program, name);
        ASSERT_TRUE(field) << name;
        EXPECT_EQ(field->h, height) << name << " squeezed";
    }
    desktop.screenshot("8-profile-editor-error");
    EXPECT_TRUE(program.quit()) << program.describe();
}

// A first start: the welcome window opens over the island's rectangle, under the strip. The
// desktop shows around the strip, and the settings window's application menu shows beside the
// welcome window, read from the screen and read window by window as screenshot tools do, with
// or without a window manager.
TEST(EndToEnd, AtAFirstStartTheWelcomeWindowAndTheDesktopShowAroundTheIslandsStrip) {
    if (!fs::exists("/usr/bin/xwd")) {
        if (testsupport::inCI()) FAIL() << "xwd is missing";
        GTEST_SKIP() << "xwd is not installed";
    }
    for (const bool windowManager : {false, true}) {
        SCOPED_TRACE(windowManager ? "openbox" : "no window manager");
        Bare bare(windowManager);
        E2E_REQUIRE_DESKTOP(bare.desktop);
        Desktop& desktop = bare.desktop;
        bare.below.emplace(desktop, 0, 0, 1920, 1079, "desktop");
        ASSERT_TRUE(bare.below->shown());
        bare.homes.emplace(bare.dir.path());
        bare.program.emplace(desktop, *bare.homes, std::map<std::string, std::string>{}, std::vector<std::string>{},
                             Program::Start::first);
        Program& program = *bare.program;
        ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
        const auto island = box(program, "island", startLimit);
        ASSERT_TRUE(island) << program.describe();
        const auto welcome = box(program, "home.title");
        ASSERT_TRUE(welcome);
        ASSERT_LT(welcome->y, island->bottom()) << "the welcome window is not under the island's rectangle";
        EXPECT_TRUE(waitFor([&] { return look(desktop, *welcome).light > 10; })) << "the welcome title is not on the screen";
        if (!windowManager) {
            EXPECT_TRUE(islandAbove(desktop, program, "Zadadizu 主界面"));
        }
        // Its scroll bar in the window's dark colours, not a light column down its side.
        if (const auto scroll = box(program, "home.scroll")) {
            for (const int y : {scroll->y + 24, scroll->centreY(), scroll->bottom() - 24})
                EXPECT_LT(luminance(desktop.pixel(scroll->x + scroll->w - 3, y)), 0.4) << "the scroll bar at y " << y;
        }
        const struct {
            const char* where;
            int x, y;
        } around[] = {{"below the strip", island->centreX(), 60},
                      {"beside the strip", island->x + 6, 40},
                      {"at the foot of its rectangle, beside the welcome window", island->x + 6, island->bottom() - 6}};
        ASSERT_TRUE(waitFor([&] { return desktop.pixel(island->centreX() - 100, 3) == black; })) << program.describe();
        for (const auto& point : around) EXPECT_EQ(desktop.pixel(point.x, point.y), white) << point.where;

        const std::string prefix = windowManager ? "openbox-" : "bare-";
        desktop.screenshot(prefix + "screen");
        const auto shot = shootWindowByWindow(desktop, bare.dir.path() / (prefix + "shot.xwd"));
        ASSERT_TRUE(shot) << "xwd gave no 24-bit image";
        for (const auto& point : around)
            EXPECT_EQ(shot->pixel(point.x, point.y), white) << point.where << ", read window by window";
        EXPECT_EQ(shot->pixel(island->centreX() - 100, 3), black) << "the strip";
        int lightInTitle = 0;
        for (int y = welcome->y; y < welcome->bottom(); ++y)
            for (int x = welcome->x; x < welcome->x + welcome->w; ++x) lightInTitle += luminance(shot->pixel(x, y)) > 0.6;
        EXPECT_GT(lightInTitle, 10) << "the welcome window's title";

        // The settings window over it and its application menu open, beside the welcome
        // window: read window by window, the menu shows its items, not a black box.
        ASSERT_TRUE(program.clickUntil("home.settings", [&] {
            return program.waitForWidget("settingsWindow.menuBar", 0).has_value();
        })) << program.describe();
        if (!windowManager) {
            EXPECT_TRUE(islandAbove(desktop, program, "Zadadizu"));
            EXPECT_TRUE(islandAbove(desktop, program, "Zadadizu 主界面"));
        }
        std::optional<Box> menu;
        ASSERT_TRUE(waitFor([&] {
            // Where the bar is now: a window manager may still be framing the window.
            const auto bar = box(program, "settingsWindow.menuBar", 0);
            if (bar) desktop.click(bar->x + 30, bar->centreY());
            menu = box(program, "applicationMenu", 15);
            return menu.has_value();
        })) << program.describe();
        ASSERT_TRUE(waitFor([&] { return luminance(desktop.pixel(menu->centreX(), menu->centreY())) > 0.5; }))
            << "the menu is not on the screen";
        desktop.screenshot(prefix + "menu");
        const auto withMenu = shootWindowByWindow(desktop, bare.dir.path() / (prefix + "menu.xwd"));
        ASSERT_TRUE(withMenu);
        int blackInMenu = 0, all = 0;
        for (int y = menu->y + 2; y < menu->bottom() - 2; y += 2)
            for (int x = menu->x + 2; x < menu->x + menu->w - 2; x += 2, ++all)
                blackInMenu += withMenu->pixel(x, y) == black;
        EXPECT_LT(blackInMenu * 10, all) << "the menu read window by window: " << blackInMenu << " black of " << all;
        desktop.key("Escape");
        EXPECT_TRUE(program.quit()) << program.describe();
    }
}

// The work map takes the keyboard when it opens, from the tray's menu or the island's header,
// with or without a window manager, so Esc closes it.
TEST(EndToEnd, EscClosesTheWorkMapOpenedFromTheTrayOrTheIsland) {
    for (const bool windowManager : {false, true}) {
        SCOPED_TRACE(windowManager ? "openbox" : "no window manager");
        PrivateDesktop on({.windowManager = windowManager, .width = 1920, .height = 1080});
        E2E_REQUIRE_DESKTOP(on.desktop);
        Desktop& desktop = on.desktop;
        testsupport::writeText(on.homes.veviva / "defaults.json", Json{{"workMapEnabled", true}}.dump());
        ASSERT_EQ(on.startInTray(), "");
        Program& program = *on.program;
        const std::string prefix = windowManager ? "openbox-" : "bare-";
        const auto closesOnEsc = [&](const std::string& from) {
            ASSERT_TRUE(program.waitForWidget("workMap.date")) << from << program.describe();
            desktop.screenshot(prefix + from);
            desktop.key("Escape");
            EXPECT_TRUE(waitFor([&] { return !program.waitForWidget("workMap.date", 0); })) << from;
            // A moment later the window itself goes, not only out of sight.
            EXPECT_TRUE(waitFor([&] {
                return desktop
                    .run({"xdotool", "search", "--all", "--pid", std::to_string(program.pid()), "--name", "^今日图谱$"})
                    .out.empty();
            })) << from;
        };
        ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.今日图谱")) << program.describe();
        closesOnEsc("tray");
        ASSERT_TRUE(expandedIslandShows(program, desktop, [](const Json& s) { return s.contains("island.header.workMap"); }))
            << program.describe();
        ASSERT_TRUE(program.clickWidget("island.header.workMap")) << program.describe();
        closesOnEsc("island");
        EXPECT_TRUE(program.quit()) << program.describe();
    }
}

// The composer of a real Claude Code session in a folder called notes-app, on a bare 1920 ×
// 1080 desktop: its header spends no more than its gaps beside the place, and the user's
// 37-character prompt sits on one line of its bubble.
TEST(EndToEnd, TheComposerHeaderLeavesThePlaceItsRoomAndAShortPromptStaysOnOneLine) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on({.windowManager = false, .width = 1920, .height = 1080});
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    ASSERT_EQ(on.listProject(), "");
    on.homes.project = on.listed->path() / "notes-app";
    fs::create_directories(on.homes.project);
    TestWindow below(desktop, 0, 0, 1920, 1079, "desktop");
    ASSERT_EQ(on.startProgram(), "");
    Program& program = *on.program;

    const std::string prompt = "Please rename the login form's fields";
    ASSERT_EQ(prompt.size(), 37u);
    ASSERT_EQ(on.startClaude(claude, "text", prompt), "");
    ClaudeInTmux& agent = *on.agent;
    ASSERT_TRUE(expandedIslandShows(
        program, desktop, [](const Json& s) { return s.contains("conversationButton"); }, startLimit))
        << agent.screen() << program.describe();
    ASSERT_TRUE(program.clickUntil("conversationButton", [&] {
        return program.waitForWidget("composerPanel", 0).has_value();
    })) << program.describe();

    // The place as the monitor names it, right after the title, with all the room the header's
    // gaps leave: whole when the title leaves it that much, the first to give way when not.
    ASSERT_TRUE(waitFor([&] {
        return textOf(program, "composerPlace") == "notes-app · Claude Code" && textOf(program, "composerTitle") == prompt;
    })) << program.describe();
    desktop.screenshot("composer");
    std::map<std::string, Box> at;
    for (const char* name : {"composerHeader", "composerProviderIcon", "composerTitle", "composerPlace", "composerStatus",
                             "composerHeaderButton", "composerClose"}) {
        auto b = box(program, name);
        ASSERT_TRUE(b) << name;
        at.emplace(name, *b);
    }
    const auto right = [&](const char* name) { return at.at(name).x + at.at(name).w; };
    EXPECT_EQ(at.at("composerProviderIcon").x, at.at("composerHeader").x + 6 + 4);
    EXPECT_EQ(at.at("composerTitle").x, right("composerProviderIcon") + 4 + 2);
    EXPECT_EQ(at.at("composerPlace").x, right("composerTitle") + 4 + 4);
    EXPECT_EQ(at.at("composerStatus").x, right("composerPlace") + 4 + 8 + 4);
    EXPECT_EQ(at.at("composerHeaderButton").x, right("composerStatus") + 2 + 4);
    EXPECT_EQ(at.at("composerClose").x, right("composerHeaderButton") + 4);
    EXPECT_EQ(right("composerClose"), right("composerHeader") - 6);
    // The prompt: one line in a bubble as wide as it needs.
    Json line = Json::object();
    EXPECT_TRUE(waitFor([&] {
        line = program.waitForWidget("composerRowText", 0).value_or(Json::object());
        return line.value("text", "") == prompt;
    })) << line.dump();
    EXPECT_LE(line.value("textWidth", 1000), line.value("w", 0)) << line.dump();
    EXPECT_LT(line.value("h", 1000), 2 * 17) << "the prompt broke: " << line.dump();
    EXPECT_TRUE(program.quit()) << program.describe();
}

// Without a window manager nothing hands the keyboard back: the user types in xterm, opens the
// composer of a session whose long title is cut with "…" beside its place, types there, closes
// it with Esc, and the next line typed goes to xterm again.
TEST(EndToEnd, WithoutAWindowManagerTheComposerGivesTheKeyboardBackWhenItCloses) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    if (!fs::exists("/usr/bin/xterm")) {
        if (testsupport::inCI()) FAIL() << "xterm is not installed, and CI needs it";
        GTEST_SKIP() << "xterm is not installed";
    }
    ClaudeDesktop on({.windowManager = false, .width = 1920, .height = 1080});
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    ASSERT_EQ(on.listProject(), "");
    on.homes.project = on.listed->path() / "notes-app";
    fs::create_directories(on.homes.project);
    ASSERT_EQ(on.startProgram(), "");
    Program& program = *on.program;

    // xterm, which writes every line typed into it to a file, has the keyboard.
    const fs::path typed = on.dir.path() / "typed.txt";
    auto environment = veviva::ChildProcess::currentEnvironment();
    environment["DISPLAY"] = desktop.display();
    const int xterm = veviva::ChildProcess::spawn({.executable = "/usr/bin/xterm",
                                                   .arguments = {"/usr/bin/xterm", "-geometry", "80x12+40+700", "-e",
                                                                 "/bin/sh", "-c", "exec cat > '" + typed.string() + "'"},
                                                   .environment = environment,
                                                   .nullInput = true});
    struct Stop {
        int pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{xterm};
    std::string window;
    ASSERT_TRUE(waitFor([&] {
        window = veviva::text::trim(desktop.run({"xdotool", "search", "--pid", std::to_string(xterm)}).out);
        window = window.substr(0, window.find('\n'));
        return !window.empty();
    })) << "xterm did not show";
    const auto focus = [&] { return veviva::text::trim(desktop.run({"xdotool", "getwindowfocus"}).out); };
    ASSERT_TRUE(waitFor([&] {
        desktop.run({"xdotool", "windowfocus", "--sync", window});
        return focus() == window;
    }));

    const std::string prompt = "Fix the flaky integration tests in the payments service so nightly builds stop failing";
    ASSERT_EQ(on.startClaude(claude, "text", prompt), "");
    ASSERT_TRUE(expandedIslandShows(
        program, desktop, [](const Json& s) { return s.contains("conversationButton"); }, startLimit))
        << on.agent->screen() << program.describe();
    ASSERT_TRUE(program.clickUntil("conversationButton", [&] {
        return program.waitForWidget("composerPanel", 0).has_value();
    })) << program.describe();
    ASSERT_TRUE(waitFor([&] {
        return textOf(program, "composerPlace") == "notes-app · Claude Code" && textOf(program, "composerTitle") == prompt;
    })) << program.describe();
    // The title cut on its line, the place beside it, the buttons whole inside the header.
    std::map<std::string, Box> at;
    for (const char* name : {"composerHeader", "composerTitle", "composerPlace", "composerStatus", "composerClose"}) {
        auto b = box(program, name);
        ASSERT_TRUE(b) << name;
        at.emplace(name, *b);
    }
    EXPECT_LE(at.at("composerTitle").x + at.at("composerTitle").w, at.at("composerPlace").x);
    EXPECT_GE(at.at("composerPlace").w, 60) << "the place does not show";
    EXPECT_LE(at.at("composerPlace").x + at.at("composerPlace").w, at.at("composerStatus").x);
    EXPECT_LE(at.at("composerClose").x + at.at("composerClose").w, at.at("composerHeader").x + at.at("composerHeader").w);
    desktop.screenshot("1-composer");

    desktop.run({"xdotool", "type", "--delay", "30", "draft"});
    ASSERT_TRUE(waitFor([&] { return textOf(program, "composerField") == "draft"; })) << program.describe();
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("composerPanel", 0); })) << program.describe();
    // The pointer away from xterm: with the keyboard nowhere, typing would reach the window under it.
    desktop.moveTo(1800, 1000);
    EXPECT_TRUE(waitFor([&] { return focus() == window; }))
        << "the keyboard went to " << focus() << ", not xterm " << window;
    desktop.run({"xdotool", "type", "--delay", "30", "after-composer\n"});
    EXPECT_TRUE(waitFor([&] { return fileText(typed).find("after-composer") != std::string::npos; }))
        << "xterm got: " << fileText(typed);
    desktop.screenshot("2-back-in-xterm");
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
