// The island on a Wayland desktop, as most Linux desktops now start: a headless compositor with
// Xwayland, a Wayland-native terminal (foot) holding the keyboard, the pointer moved through the
// compositor. With Qt's Wayland platform installed and no platform chosen the program still runs
// on xcb; the island hangs at the top centre of the output; a click on the card's button answers
// the waiting relay every time; a click beside the island reaches the terminal; hovering the
// strip opens the island.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/EndToEnd/WaylandDesktop.h"
#include "tests/Support/ProjectFolder.h"

#include <fstream>
#include <sstream>
#include <cstdio>
#include <thread>

using namespace e2e;
using testsupport::TempDir;

namespace {

bool expandedShows(Program& program) { return program.waitForWidget("sessionList", 0).has_value(); }

// The Qt platform plugin the running program loaded.
std::string platformPlugin(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line, found;
    while (std::getline(maps, line)) {
        if (line.find("/platforms/libqxcb.so") != std::string::npos) found = "xcb";
        if (line.find("/platforms/libqwayland") != std::string::npos) return "wayland";
    }
    return found;
}

// A Claude Code permission request through the program's own hook command, as the agent runs
// it; the relay's answer once the user decides.
Json permissionRequest(const Homes& homes, const std::string& session, const std::string& command) {
    return {{"hook_event_name", "PermissionRequest"},
            {"session_id", session},
            {"transcript_path", (homes.claude / "projects" / (session + ".jsonl")).string()},
            {"cwd", homes.project.string()},
            {"permission_mode", "default"},
            {"tool_name", "Bash"},
            {"tool_input", {{"command", command}, {"description", "Say it"}}}};
}

class Request {
public:
    Request(const Homes& homes, const std::string& command) {
        options_.input = permissionRequest(homes, "6f1c2a4e-3b5d-4e7f-9a1b-2c3d4e5f6a7b", command).dump();
        options_.timeoutSeconds = 3 * stepLimit;
        options_.environment = {{"VEVIVA_SKIP_HOOKS", std::nullopt}};
        thread_ = std::thread([this, hook = homes.hookCommand("claude")] {
            result_ = testsupport::runProcess({"/bin/sh", "-c", hook}, options_);
        });
    }
    ~Request() {
        if (thread_.joinable()) thread_.join();
    }
    const testsupport::ProcessResult& answer() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    testsupport::ProcessOptions options_;
    testsupport::ProcessResult result_;
    std::thread thread_;
};

// The island's X window on the screen (under Xwayland it covers what the island draws).
std::optional<Box> islandWindow(WaylandDesktop& desktop) {
    std::istringstream tree(desktop.run({"xwininfo", "-root", "-tree"}).out);
    for (std::string line; std::getline(tree, line);) {
        if (line.find("\"Zadadizu 灵动岛\"") == std::string::npos) continue;
        // "… 676x314+302+0  +302+0": the size, then the place on the root.
        Box box;
        const auto size = line.rfind('x', line.rfind("  +"));
        const auto start = line.rfind(' ', size);
        if (size == std::string::npos || start == std::string::npos ||
            std::sscanf(line.c_str() + start + 1, "%dx%d", &box.w, &box.h) != 2 ||
            std::sscanf(line.c_str() + line.rfind("  +") + 2, "+%d+%d", &box.x, &box.y) != 2)
            return std::nullopt;
        return box;
    }
    return std::nullopt;
}

bool holds(const Box& box, int x, int y) { return x >= box.x && y >= box.y && x < box.x + box.w && y < box.bottom(); }

bool dark(QRgb pixel) { return qGray(pixel) < 40; }
bool white(QRgb pixel) { return qGray(pixel) > 240; }

}  // namespace

TEST(EndToEnd, OnSwayTheIslandHangsAtTheTopCentreAndTakesClicksOnlyWhereItDraws) {
    WaylandDesktop desktop(WaylandDesktop::Compositor::sway);
    E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::sway);
    WaylandTerminal terminal(desktop, "terminal");
    ASSERT_TRUE(terminal.shown()) << "the terminal did not take the keyboard";
    TempDir dir;
    Homes homes(dir.path());
    // Outside /tmp: the monitor leaves sessions of scratch folders out, and the row is needed.
    testsupport::ProjectFolder project;
    ASSERT_FALSE(project.path().empty()) << project.failure();
    homes.project = project.path();
    Program program(desktop.environment(), homes);
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("claude"); }, startLimit)) << program.describe();

    // Qt's own Wayland platform is installed, and the program asked for xcb all the same.
    if (testsupport::inCI() || std::filesystem::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"))
        EXPECT_EQ(platformPlugin(program.pid()), "xcb");

    // The strip at the top centre of the output, drawn there by the compositor; around it the
    // terminal.
    auto panel = box(program, "island");
    ASSERT_TRUE(panel) << program.describe();
    EXPECT_EQ(panel->centreX(), WaylandDesktop::width / 2);
    EXPECT_EQ(panel->y, 0);
    std::optional<QImage> shot;
    ASSERT_TRUE(waitFor([&] {
        shot = desktop.screenshot("1-compact");
        return shot && dark(shot->pixel(panel->centreX(), 10)) && white(shot->pixel(panel->centreX(), 100));
    })) << program.describe();
    EXPECT_TRUE(white(shot->pixel(panel->x + 4, 60))) << "the panel's empty part covers the terminal";
    EXPECT_TRUE(white(shot->pixel(panel->centreX(), panel->bottom() - 4)));

    // A click beside the strip, inside the panel's rectangle, reaches the terminal.
    const int clicksBefore = terminal.clicks();
    ASSERT_TRUE(desktop.click(panel->x + 4, 60));
    EXPECT_TRUE(waitFor([&] { return terminal.clicks() == clicksBefore + 1; })) << "the click stayed with the island";

    // Twenty requests, each answered by a click on the card's allow button.
    int allowed = 0;
    std::ostringstream misses;
    for (int i = 0; i < 20; ++i) {
        const std::string command = "echo wayland-" + std::to_string(i);
        Request request(homes, command);
        ASSERT_TRUE(cardFor(program, command, i == 0 ? startLimit : stepLimit)) << program.describe();
        if (i == 0) desktop.screenshot("2-card");
        auto allow = box(program, "island.card.allow");
        ASSERT_TRUE(allow);
        // The hand goes for the button once it is on screen: the island's X window, which grows
        // with what the island draws, holds it and has stopped growing.
        ASSERT_TRUE(waitFor([&, last = std::optional<Box>()]() mutable {
            const auto now = islandWindow(desktop);
            const bool still = now && last && now->x == last->x && now->y == last->y && now->w == last->w && now->h == last->h;
            last = now;
            return still && holds(*now, allow->centreX(), allow->centreY());
        })) << "the card's button never came on screen";
        // The hand comes onto the card and then the button, and presses there once the X server
        // sees it on the button: a hand is never faster than the compositor's hand-over.
        ASSERT_TRUE(desktop.moveTo(allow->x - 12, allow->centreY()));
        ASSERT_TRUE(desktop.moveTo(allow->centreX(), allow->centreY()));
        const std::string at = "X=" + std::to_string(allow->centreX()) + "\nY=" + std::to_string(allow->centreY()) + "\n";
        // Xwayland may keep an older position when the compositor sends none: then the press goes as is.
        waitFor([&] { return desktop.run({"xdotool", "getmouselocation", "--shell"}).out.starts_with(at); }, 5);
        ASSERT_TRUE(desktop.click(allow->centreX(), allow->centreY()));
        // A lost click leaves the card up: it is counted, and a second click lets the agent go on.
        if (!waitFor([&] { return !cardFor(program, command, 0); }, 30)) {
            misses << " " << i << " (pointer seen at " << desktop.run({"xdotool", "getmouselocation", "--shell"}).out << ")";
            desktop.screenshot("lost-click-" + std::to_string(i));
            program.clickUntil("island.card.allow", [&] { return !cardFor(program, command, 0); });
        }
        const auto& answer = request.answer();
        if (answer.exitCode == 0 && answer.out.find("allow") != std::string::npos) ++allowed;
        else misses << " " << i << " (answer " << answer.exitCode << ": " << answer.out << ")";
        // Away again before the next request, as a hand leaves a button it has clicked.
        ASSERT_TRUE(desktop.moveTo(panel->centreX(), 700));
    }
    EXPECT_EQ(allowed, 20) << "missed:" << misses.str();
    EXPECT_EQ(misses.str(), "");

    // The pointer on the strip opens the island; away from it, the island closes.
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    // A hand comes onto the strip and moves a little along it.
    ASSERT_TRUE(desktop.moveTo(panel->centreX() + 12, 8));
    ASSERT_TRUE(desktop.moveTo(panel->centreX() + 20, 8));
    EXPECT_TRUE(waitFor([&] { return expandedShows(program); })) << "hovering the strip did not open the island";
    desktop.screenshot("3-hover");
    ASSERT_TRUE(desktop.moveTo(panel->centreX(), 750));
    EXPECT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    EXPECT_EQ(desktop.focusedPid(), terminal.pid()) << "the terminal lost the keyboard";

    program.quit();
}
