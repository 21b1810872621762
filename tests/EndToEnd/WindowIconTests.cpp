// The program's icon on every window it shows, as a task bar and openbox's title bar read it
// (_NET_WM_ICON): the island, the composer of a real Claude Code session, the home window, the
// settings window and the work map, each with the installed icon's pictures.
#include "Platform/Files/InstalledLayout.h"
#include "tests/EndToEnd/EndToEndSupport.h"

#include <QImage>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

using namespace e2e;

namespace {

// A window's _NET_WM_ICON: each picture's side, and the pictures by side.
struct WindowIcon {
    std::vector<int> sides;
    std::map<int, QImage> pictures;
};

std::optional<WindowIcon> windowIcon(const std::string& display, std::uint32_t window) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    const char name[] = "_NET_WM_ICON";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    std::optional<WindowIcon> icon;
    if (atom) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 22), nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4;
            WindowIcon read;
            for (std::size_t at = 0; at + 2 <= length;) {
                const std::uint32_t width = data[at], height = data[at + 1];
                if (width == 0 || width != height || at + 2 + std::size_t(width) * height > length) break;
                QImage picture(int(width), int(height), QImage::Format_ARGB32);
                for (std::uint32_t y = 0; y < height; ++y)
                    for (std::uint32_t x = 0; x < width; ++x) picture.setPixel(int(x), int(y), data[at + 2 + y * width + x]);
                read.sides.push_back(int(width));
                read.pictures[int(width)] = picture;
                at += 2 + std::size_t(width) * height;
            }
            icon = read;
        }
        std::free(reply);
        std::free(atom);
    }
    xcb_disconnect(connection);
    return icon;
}

// The program's windows on the screen now.
std::set<std::uint32_t> shownWindows(Desktop& desktop, Program& program) {
    std::set<std::uint32_t> windows;
    std::istringstream lines(
        desktop.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid())}).out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) windows.insert(static_cast<std::uint32_t>(std::stoul(line)));
    return windows;
}

// How far two pictures differ: the largest difference of a channel where either is not clear.
int difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAlpha(p) < 16 && qAlpha(q) < 16) continue;
            most = std::max({most, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                             std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// Every shown window of the program carries the icon; `what` opened a window of its own, one
// of those not in `before`. What it saw is added to `before`.
::testing::AssertionResult everyWindowCarriesTheIcon(Desktop& desktop, Program& program, std::set<std::uint32_t>& before,
                                                     const std::string& what) {
    std::set<std::uint32_t> shown;
    if (!waitFor([&] {
            shown = shownWindows(desktop, program);
            return std::any_of(shown.begin(), shown.end(), [&](std::uint32_t w) { return !before.count(w); });
        }))
        return ::testing::AssertionFailure() << what << ": no window of its own showed\n" << program.describe();
    const fs::path hicolor = veviva::installedlayout::icons(ZADADIZU_EXECUTABLE);
    for (const std::uint32_t window : shown) {
        const auto icon = windowIcon(desktop.display(), window);
        if (!icon) return ::testing::AssertionFailure() << what << ": window " << window << " has no _NET_WM_ICON";
        if (icon->sides != std::vector<int>{16, 22, 24, 32, 48, 64, 128}) {
            std::ostringstream sides;
            for (int side : icon->sides) sides << side << " ";
            return ::testing::AssertionFailure() << what << ": window " << window << " carries pictures of " << sides.str();
        }
        for (const int side : {16, 32, 128}) {
            const auto file = hicolor / (std::to_string(side) + "x" + std::to_string(side)) / "apps" / "zadadizu.png";
            const QImage installed = QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_ARGB32);
            if (const int off = difference(icon->pictures.at(side), installed); off > 3)
                return ::testing::AssertionFailure() << what << ": window " << window << "'s " << side
                                                     << " px picture is not " << file << " (off by " << off << ")";
        }
    }
    before.insert(shown.begin(), shown.end());
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(EndToEnd, EveryWindowOfTheProgramCarriesItsIcon) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.listProject(), "");
    Desktop& desktop = on.desktop;
    testsupport::writeText(on.homes.veviva / "defaults.json", Json{{"workMapEnabled", true}}.dump());
    ASSERT_EQ(on.startProgram(), "");
    Program& program = *on.program;
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();
    // The tray's own window is the panel's to draw: what is on the screen besides it counts.
    std::set<std::uint32_t> seen = shownWindows(desktop, program);

    // The island is mapped with the tray, so it is among those: the composer below is a window
    // of the same kind shown later.
    ASSERT_TRUE(box(program, "island", startLimit)) << program.describe();

    ASSERT_EQ(on.startClaude(claude, "text", "Say hello"), "");
    ASSERT_TRUE(expandedIslandShows(
        program, desktop, [](const Json& s) { return s.contains("conversationButton"); }, startLimit))
        << on.agent->screen() << program.describe();
    ASSERT_TRUE(program.clickUntil("conversationButton", [&] {
        return program.waitForWidget("composerPanel", 0).has_value();
    })) << program.describe();
    EXPECT_TRUE(everyWindowCarriesTheIcon(desktop, program, seen, "the composer"));
    desktop.screenshot("composer");
    // A click beside its card closes it.
    const auto composer = box(program, "composerPanel");
    ASSERT_TRUE(composer) << program.describe();
    desktop.click(composer->x + 20, composer->y + 20);
    ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("composerPanel", 0); })) << program.describe();

    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.主界面…")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("home.title")) << program.describe();
    EXPECT_TRUE(everyWindowCarriesTheIcon(desktop, program, seen, "the home window"));
    desktop.screenshot("home");

    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("settingsWindow.menuBar")) << program.describe();
    EXPECT_TRUE(everyWindowCarriesTheIcon(desktop, program, seen, "the settings window"));
    desktop.screenshot("settings");

    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.今日图谱")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("workMap.date")) << program.describe();
    EXPECT_TRUE(everyWindowCarriesTheIcon(desktop, program, seen, "the work map"));
    desktop.screenshot("work-map");
    EXPECT_TRUE(program.quit()) << program.describe();
}
