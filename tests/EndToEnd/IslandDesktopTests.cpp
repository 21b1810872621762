// The island on a bare X11 desktop (Xvfb + openbox, no compositor), as a user meets it with a
// real Claude Code session: it covers nothing but what it draws, a click that comes with the
// pointer lands on the card or row under it and never on the window below, the keyboard goes
// to the island when it is clicked and back where it was afterwards, a waiting card is in
// view however the list was scrolled, and the hook relay reaches the program whatever the
// user's configuration folders.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Island/SessionColor.h"
#include "VevivaCore/Support/Text.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/ProjectFolder.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace e2e;
using testsupport::TempDir;

namespace {

constexpr std::uint32_t white = 0xFFFFFF;
constexpr std::uint32_t black = 0x000000;

// The pointer arrives and the button goes down in the same instant, as a quick hand does.
void moveAndClick(Desktop& desktop, int x, int y, int button = 1) {
    desktop.run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

// Runs `arguments` as an agent's relay, with `environment` changed from the test's, on a
// Claude Code Bash permission request: the program shows its card, the test denies it there,
// and the relay prints the denial.
::testing::AssertionResult relayDecides(Program& program, const Homes& homes, const std::vector<std::string>& arguments,
                                        std::map<std::string, std::optional<std::string>> environment) {
    static int count = 0;
    const std::string needle = "relay-reached-" + std::to_string(++count);
    HookPermissionRequest request(homes, HookPermissionRequest::bashInput(homes, "echo " + needle, "x"),
                                  {arguments, std::move(environment)});
    if (!cardFor(program, needle)) return ::testing::AssertionFailure() << "no card came\n" << program.describe();
    program.clickUntil("island.card.deny", [&] { return !cardFor(program, needle, 0); });
    const testsupport::ProcessResult& relay = request.answer();
    if (relay.exitCode != 0)
        return ::testing::AssertionFailure() << "the relay ended with " << relay.exitCode << ": " << relay.err;
    if (relay.out.find("deny") == std::string::npos)
        return ::testing::AssertionFailure() << "the relay printed " << relay.out;
    return ::testing::AssertionSuccess();
}

// The first widget of the snapshot whose name starts with `prefix`.
std::optional<std::string> named(Program& program, const std::string& prefix, double seconds = stepLimit) {
    std::optional<std::string> found;
    waitFor(
        [&] {
            auto snapshot = program.probe();
            if (!snapshot) return false;
            for (const auto& [name, widget] : snapshot->items())
                if (name.starts_with(prefix) && widget.value("visible", false)) {
                    found = name;
                    return true;
                }
            return false;
        },
        seconds);
    return found;
}

bool expandedShows(Program& program) { return program.waitForWidget("sessionList", 0).has_value(); }

}  // namespace

TEST(EndToEnd, TheIslandCoversNothingButItselfAndTakesEveryClickAndKeyWhereMeant) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    // A white window under the whole island stands for the user's terminal (a row short of the
    // screen: the window manager takes a bare window of the screen's size for a full-screen one).
    TestWindow terminal(desktop, 0, 0, 1280, 799, "terminal");
    ASSERT_TRUE(terminal.shown());
    // Outside /tmp: the monitor leaves sessions of scratch folders out, and the row is needed.
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.startProgram(), "");
    Homes& homes = on.homes;
    Program& program = *on.program;

    // The tray icon stands out from the panel it sits on (the panel's colour at the corner of the
    // icon's cell, outside the tile's rounded corner, against the brightest or darkest pixel of the
    // icon).
    std::optional<std::pair<int, int>> icon;
    ASSERT_TRUE(waitFor([&] { return (icon = desktop.trayIconCentre(program.pid())).has_value(); }, startLimit));
    auto luminance = [](std::uint32_t p) {
        return (0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff)) / 255;
    };
    EXPECT_TRUE(waitFor([&] {
        const double panelColour = luminance(desktop.pixel(icon->first - 12, icon->second - 12));
        double contrast = 0;
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx)
                contrast = std::max(contrast,
                                    std::abs(luminance(desktop.pixel(icon->first + dx, icon->second + dy)) - panelColour));
        return contrast > 0.5;
    })) << "the tray icon does not stand out from its panel";
    desktop.screenshot("0-tray");

    // At rest the strip alone: the rest of the panel's rectangle shows the window below.
    auto panel = box(program, "island");
    ASSERT_TRUE(panel) << program.describe();
    // The strip's bottom edge is black; below it and beside it the window shows.
    ASSERT_TRUE(waitFor([&] { return desktop.pixel(panel->centreX(), 28) == black; })) << program.describe();
    desktop.screenshot("1-compact");
    EXPECT_EQ(desktop.pixel(panel->centreX(), 100), white);
    EXPECT_EQ(desktop.pixel(panel->x + 4, 60), white);
    EXPECT_EQ(desktop.pixel(panel->centreX(), panel->bottom() - 4), white);

    ASSERT_EQ(on.startClaude(claudePath, "bash2", "Write the two lines"), "");
    ClaudeInTmux& agent = *on.agent;
    const fs::path target = homes.project / "agent_target.txt";

    // The request opens the island: its outline, and the window below around it.
    ASSERT_TRUE(cardFor(program, "echo one", startLimit)) << agent.screen() << program.describe();
    // Measured once the session reader has listed the card's session too: its terminal button
    // changes the card's height, and with it the outline.
    ASSERT_TRUE(waitFor(
        [&] {
            auto exit = program.waitForWidget("exitButton", 0);
            return exit && exit->value("visible", false) && exit->value("text", "") == "前往终端";
        },
        startLimit))
        << program.describe();
    auto list = box(program, "sessionList");
    ASSERT_TRUE(list);
    int surfaceBottom = list->bottom() + 12;  // the list ends 12 points above the outline
    const auto below = [&] { return desktop.pixel(panel->centreX(), surfaceBottom + 6); };
    const auto left = [&] { return desktop.pixel(panel->x + 6, list->centreY()); };
    const auto right = [&] { return desktop.pixel(panel->x + panel->w - 6, list->centreY()); };
    // The open island's own surface, and the window below it under and beside it. Looked at until
    // it holds: the morph towards the measured height may pass through a taller outline, the list
    // may still be on its way to its height, and a waiting request's nudge scales the outline for
    // a moment.
    ASSERT_TRUE(waitFor([&] {
        if (auto now = box(program, "sessionList", 0)) {
            list = now;
            surfaceBottom = list->bottom() + 12;
        }
        return desktop.pixel(panel->centreX(), surfaceBottom - 3) == black && below() == white && left() == white &&
               right() == white;
    })) << "surface "
        << desktop.pixel(panel->centreX(), surfaceBottom - 3) << ", below " << below() << ", beside " << left() << " and "
        << right() << program.describe();
    desktop.screenshot("2-request");
    // The header counts the waiting request and offers to go to it.
    auto waiting = program.waitForWidget("attentionButton");
    ASSERT_TRUE(waiting) << program.describe();
    EXPECT_TRUE(waiting->value("accessibleName", "").starts_with("1 个任务等你处理")) << waiting->dump();

    // Onto the button and click in the same instant: the decision arrives, nothing reaches
    // the window below.
    const int pressesBelow = terminal.buttonPresses();
    auto allow = box(program, "island.card.allow");
    ASSERT_TRUE(allow);
    moveAndClick(desktop, allow->centreX(), allow->centreY());
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\n"; })) << agent.screen() << program.describe();
    ASSERT_TRUE(cardFor(program, "echo two")) << agent.screen();
    auto deny = box(program, "island.card.deny");
    ASSERT_TRUE(deny);
    desktop.moveTo(deny->centreX(), panel->bottom() + 80);  // away first, then back in one move
    moveAndClick(desktop, deny->centreX(), deny->centreY());
    ASSERT_TRUE(waitFor([&] { return agent.modelWasTold("用户在 Zadadizu 中拒绝了这个操作。"); })) << agent.screen();
    EXPECT_EQ(terminal.buttonPresses(), pressesBelow) << "a click meant for the card reached the window below";
    EXPECT_EQ(fileText(target), "one\n");

    // The finished session's row: a right click as the pointer arrives opens its menu, and
    // "标为已读" reaches the monitor (the row's unread dot goes).
    desktop.moveTo(panel->centreX(), 600);
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    desktop.moveTo(panel->centreX(), 10);
    auto rowName = named(program, "island.row.");
    ASSERT_TRUE(rowName) << program.describe();
    ASSERT_TRUE(program.waitForWidget("unreadDot")) << program.describe();
    auto row = box(program, *rowName);
    desktop.moveTo(panel->centreX(), 200);  // the island stays open while the pointer is on it
    moveAndClick(desktop, row->x + 60, row->centreY(), 3);
    auto menu = box(program, "sessionMenu");
    ASSERT_TRUE(menu) << program.describe();
    desktop.screenshot("3-row-menu");
    // Six items of one height for a finished Claude Code session: "标为已读" is the third.
    moveAndClick(desktop, menu->centreX(), menu->y + menu->h * 5 / 12);
    EXPECT_TRUE(waitFor([&] { return !program.waitForWidget("unreadDot", 0); })) << program.describe();

    // The keys go once one of the program's windows has the keyboard (on the way there the
    // active window may be none at all). The pointer stays on the strip meanwhile: moved away,
    // the island would close by itself 0.65 s later, and a late key would prove nothing.
    const auto programHasKeyboard = [&] {
        // The island is unmanaged: the X input focus, not the window manager's active window.
        const std::string focus = desktop.run({"xdotool", "getwindowfocus", "-f"}).out;
        const std::uint32_t active = focus.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(focus));
        if (!active) return false;
        std::istringstream ids(desktop.run({"xdotool", "search", "--pid", std::to_string(program.pid())}).out);
        for (std::string id; std::getline(ids, id);)
            if (!id.empty() && std::stoul(id) == active) return true;
        return false;
    };

    // The keyboard: the terminal has it; a click on the strip gives it to the island, Escape
    // puts the island away and gives it back, and typing reaches the terminal again.
    desktop.moveTo(panel->centreX(), 700);
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    ASSERT_TRUE(terminal.activate());
    moveAndClick(desktop, panel->centreX(), 12);
    ASSERT_TRUE(waitFor([&] { return expandedShows(program) && programHasKeyboard(); })) << program.describe();
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
    ASSERT_TRUE(waitFor([&] { return desktop.activeWindow() == terminal.id(); })) << "the keyboard was not handed back";
    desktop.moveTo(panel->centreX(), 700);
    const int keys = terminal.keyPresses();
    desktop.run({"xdotool", "type", "--delay", "30", "ls"});
    EXPECT_TRUE(waitFor([&] { return terminal.keyPresses() >= keys + 2; })) << "typing went elsewhere";

    // Arrows and Return act on the island's list: Down selects the row, Return opens it and
    // the island goes away. Its tmux session has no terminal attached: the pane is chosen and
    // a notice says so, holding the keyboard; closing it hands the keyboard back. A digit
    // opens the row of that number the same way.
    const auto opensTheRowWith = [&](const std::vector<std::string>& keys, const std::string& step) {
        moveAndClick(desktop, panel->centreX(), 12);
        ASSERT_TRUE(waitFor([&] { return expandedShows(program) && programHasKeyboard(); })) << program.describe();
        for (const auto& key : keys) desktop.key(key);
        EXPECT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();
        ASSERT_TRUE(program.waitForWidget("alert")) << program.describe();
        EXPECT_NE(desktop.activeWindow(), terminal.id());
        desktop.screenshot(step);
        desktop.key("Escape");
        EXPECT_TRUE(waitFor([&] { return !program.waitForWidget("alert", 0); })) << program.describe();
        EXPECT_TRUE(waitFor([&] { return desktop.activeWindow() == terminal.id(); }))
            << "the keyboard was not handed back after " << step;
        desktop.moveTo(panel->centreX(), 700);
    };
    opensTheRowWith({"Down", "Return"}, "4-return");
    opensTheRowWith({"1"}, "5-digit");

    program.quit();
}

// Twelve finished Codex threads fill the list beyond its height; scrolled to the bottom, a new
// Claude Code request brings its card into view at the list's head.
TEST(EndToEnd, AWaitingCardComesIntoViewHoweverTheListWasScrolled) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    ASSERT_EQ(on.listProject(), "");  // outside /tmp, or the monitor leaves the threads out
    auto seeded = testsupport::runProcess(
        {"/usr/bin/python3", std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Codex/seed_codex_threads.py",
         homes.codex.string(), std::string(ZADADIZU_SOURCE_DIR) + "/tests/fixtures/codex", "14", homes.project.string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    ASSERT_EQ(on.startProgram(), "");
    Program& program = *on.program;
    auto panel = box(program, "island");
    ASSERT_TRUE(panel);
    desktop.moveTo(panel->centreX(), 10);
    ASSERT_TRUE(waitFor(
        [&] {
            auto snapshot = program.probe();
            return snapshot && snapshot->contains("island.row.01a26ecd-1475-79c0-860a-000000000011");
        },
        startLimit))
        << program.describe();
    auto list = box(program, "sessionList");
    ASSERT_TRUE(list);
    // Scrolled down with the wheel until the first row is out of sight.
    const std::string first = "island.row.01a26ecd-1475-79c0-860a-000000000000";
    ASSERT_TRUE(waitFor([&] {
        desktop.run({"xdotool", "mousemove", std::to_string(list->centreX()), std::to_string(list->centreY()), "click",
                     "--repeat", "5", "5"});
        // Out of sight the row is listed but not visible.
        auto snapshot = program.probe();
        if (!snapshot || !snapshot->contains(first)) return false;
        const auto& row = (*snapshot)[first];
        return row["y"].get<int>() + row["h"].get<int>() <= list->y;
    })) << program.describe();
    desktop.screenshot("1-scrolled");

    ASSERT_EQ(on.startClaude(claudePath, "bash", "Write the greeting"), "");
    ClaudeInTmux& agent = *on.agent;
    ASSERT_TRUE(cardFor(program, "hello-from-bash", startLimit)) << agent.screen() << program.describe();
    desktop.screenshot("2-request");
    auto allow = box(program, "island.card.allow");
    list = box(program, "sessionList");
    ASSERT_TRUE(allow && list);
    EXPECT_GE(allow->y, list->y) << program.describe();
    EXPECT_LE(allow->bottom(), list->bottom()) << program.describe();
    program.quit();
}

// The hook command the program installs reaches it whatever HOME, XDG_CONFIG_HOME and the
// account's home say: with its configuration folder moved by XDG_CONFIG_HOME or by another
// HOME, the command names the folder, and a relay started with yet another HOME reaches the
// program's socket: the request shows its card and the decision comes back.
TEST(EndToEnd, TheRelayFindsTheProgramWhereverItsConfigurationLives) {
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    struct Case {
        const char* what;
        bool xdgElsewhere;
    };
    for (const Case c : {Case{"XDG_CONFIG_HOME elsewhere", true}, Case{"HOME not the account's", false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Homes homes(dir.path());
        std::map<std::string, std::string> extra;
        std::vector<std::string> unset = {"VEVIVA_HOME"};
        fs::path root;
        if (c.xdgElsewhere) {
            extra["XDG_CONFIG_HOME"] = (homes.root / "xdg").string();
            root = homes.root / "xdg" / "Veviva";
        } else {
            unset.push_back("XDG_CONFIG_HOME");
            root = homes.home / ".config" / "Veviva";
        }
        Program program(desktop, homes, extra, unset);
        std::string command;
        ASSERT_TRUE(waitFor(
            [&] {
                auto settings = veviva::json::parse(fileText(homes.claude / "settings.json"));
                if (!settings || !settings->contains("hooks") || !(*settings)["hooks"].contains("PermissionRequest"))
                    return false;
                command = (*settings)["hooks"]["PermissionRequest"][0]["hooks"][0].value("command", "");
                return !command.empty();
            },
            startLimit))
            << program.describe();
        EXPECT_NE(command.find("VEVIVA_HOME='" + root.string() + "'"), std::string::npos) << command;
        ASSERT_TRUE(waitFor([&] { return fs::exists(root / "hooks.sock"); })) << program.describe();

        // The agent's own environment: another HOME, no XDG_CONFIG_HOME, no VEVIVA_HOME.
        EXPECT_TRUE(relayDecides(program, homes, {"/bin/sh", "-c", command},
                                 {{"HOME", (homes.root / "agent-home").string()},
                                  {"XDG_CONFIG_HOME", std::nullopt},
                                  {"VEVIVA_HOME", std::nullopt}}));
        program.quit();
    }
}

// A relay started by hand with the program's own HOME, XDG_CONFIG_HOME and VEVIVA_HOME (set,
// unset, relative, HOME elsewhere than the account's) reaches the program: it looks where the
// program listens.
TEST(EndToEnd, ARelayWithTheProgramsEnvironmentFindsItsSocket) {
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    struct Case {
        const char* what;
        std::optional<std::string> vevivaHome, xdgConfigHome;  // below the homes' root; "=x": x as it is
        std::string root;                                      // where the program listens, below the homes' root
    } cases[] = {
        {"VEVIVA_HOME", "v", "xdg", "v"},
        {"XDG_CONFIG_HOME", std::nullopt, "xdg", "xdg/Veviva"},
        {"HOME alone", std::nullopt, std::nullopt, "home/.config/Veviva"},
        {"a relative VEVIVA_HOME", "=relative/v", "xdg", "xdg/Veviva"},
        {"a relative XDG_CONFIG_HOME", std::nullopt, "=relative/xdg", "home/.config/Veviva"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Homes homes(dir.path());
        auto value = [&](const std::optional<std::string>& given) -> std::optional<std::string> {
            if (!given) return std::nullopt;
            return given->starts_with("=") ? given->substr(1) : (homes.root / *given).string();
        };
        std::map<std::string, std::string> extra;
        std::vector<std::string> unset;
        std::map<std::string, std::optional<std::string>> same{{"HOME", homes.home.string()}};
        for (auto [name, given] :
             {std::pair{"VEVIVA_HOME", value(c.vevivaHome)}, std::pair{"XDG_CONFIG_HOME", value(c.xdgConfigHome)}}) {
            if (given) extra[name] = *given;
            else unset.push_back(name);
            same[name] = given;
        }
        Program program(desktop, homes, extra, unset);
        ASSERT_TRUE(waitFor([&] { return fs::exists(homes.root / c.root / "hooks.sock"); }, startLimit))
            << program.describe();
        EXPECT_TRUE(relayDecides(program, homes, {ZADADIZU_EXECUTABLE, "--hook", "claude"}, same));
        program.quit();
    }
}

namespace {

// How many pixels of the screenshot, within `area`, lie close to `colour` drawn at 95 % over
// the island's black surface.
int pixelsNear(const QImage& image, const QRect& area, const veviva::Rgb& colour) {
    const int red = static_cast<int>(colour.red * 0.95 * 255), green = static_cast<int>(colour.green * 0.95 * 255),
              blue = static_cast<int>(colour.blue * 0.95 * 255);
    int count = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qRed(pixel) - red) <= 24 && std::abs(qGreen(pixel) - green) <= 24 &&
                std::abs(qBlue(pixel) - blue) <= 24)
                ++count;
        }
    return count;
}

}  // namespace

// Two sessions get two colours of the palette, in turn; each row draws its place line in its
// colour; the colours are stored under "sessionColors" and come back the same after a restart.
TEST(EndToEnd, SessionsKeepTheirColoursInTheRowsAcrossARestart) {
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.listProject(), "");
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    auto seeded = testsupport::runProcess(
        {"/usr/bin/python3", std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Codex/seed_codex_threads.py",
         homes.codex.string(), std::string(ZADADIZU_SOURCE_DIR) + "/tests/fixtures/codex", "2", homes.project.string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    const std::vector<std::string> ids{"01a26ecd-1475-79c0-860a-000000000000", "01a26ecd-1475-79c0-860a-000000000001"};
    std::map<std::string, std::int64_t> slots;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the first start" : "after a restart");
        Program program(desktop, homes);
        std::map<std::string, Box> rows;
        ASSERT_TRUE(expandedIslandShows(
            program, desktop,
            [&](const Json& snapshot) {
                rows.clear();
                for (const auto& id : ids) {
                    const std::string name = "island.row." + id;
                    if (!snapshot.contains(name) || !snapshot[name].value("visible", false)) return false;
                    const auto& row = snapshot[name];
                    rows[id] = Box{row["x"].get<int>(), row["y"].get<int>(), row["w"].get<int>(), row["h"].get<int>()};
                }
                return true;
            },
            startLimit))
            << program.describe();
        const auto stored = veviva::json::parse(fileText(homes.veviva / "defaults.json"));
        ASSERT_TRUE(stored && stored->contains("sessionColors")) << fileText(homes.veviva / "defaults.json");
        const Json& kept = (*stored)["sessionColors"]["slots"];
        for (const auto& id : ids) {
            ASSERT_TRUE(kept.contains(id)) << kept.dump();
            if (run == 0) slots[id] = kept[id].get<std::int64_t>();
            else EXPECT_EQ(kept[id].get<std::int64_t>(), slots[id]) << id;
        }
        EXPECT_NE(slots[ids[0]], slots[ids[1]]);
        // The place line (the row's last line, right of the agent's icon) in the row's own colour,
        // once the rows the probe lists are on the screen.
        const auto placeOf = [&](const std::string& id) {
            const Box& row = rows[id];
            return QRect(row.x + 40, row.y + row.h * 55 / 100, row.w / 2, row.h * 45 / 100);
        };
        const auto ownOf = [&](const std::string& id) {
            return veviva::SessionColor::palette[static_cast<std::size_t>(slots[id])];
        };
        QImage image;
        EXPECT_TRUE(waitFor([&] {
            const auto shot = desktop.screenshot(run == 0 ? "1-colours" : "2-colours-again");
            if (!shot || !image.load(QString::fromStdString(shot->string()))) return false;
            return std::all_of(ids.begin(), ids.end(),
                               [&](const std::string& id) { return pixelsNear(image, placeOf(id), ownOf(id)) >= 8; });
        })) << program.describe();
        ASSERT_FALSE(image.isNull());
        for (const auto& id : ids) {
            const QRect place = placeOf(id);
            const auto own = ownOf(id);
            const auto other =
                veviva::SessionColor::palette[static_cast<std::size_t>(slots[id == ids[0] ? ids[1] : ids[0]])];
            const std::string where = id + " in " + std::to_string(place.x()) + "," + std::to_string(place.y()) + " " +
                                      std::to_string(place.width()) + "x" + std::to_string(place.height());
            EXPECT_GE(pixelsNear(image, place, own), 8) << where;
            EXPECT_LE(pixelsNear(image, place, other), 2) << where;
        }
        program.quit();
    }
}

#define REQUIRE_XTERM()                                                                   \
    do {                                                                                  \
        if (!fs::exists("/usr/bin/xterm")) {                                              \
            if (testsupport::inCI()) FAIL() << "xterm is not installed, and CI needs it"; \
            GTEST_SKIP() << "xterm is not installed";                                     \
        }                                                                                 \
    } while (false)

namespace {

// xterm running `command` (with `extra` in its environment) on the desktop; nothing of it
// outlives the value.
class TerminalWindow {
public:
    TerminalWindow(Desktop& desktop, const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& extra = {})
        : desktop_(desktop) {
        auto environment = veviva::ChildProcess::currentEnvironment();
        environment["DISPLAY"] = desktop.display();
        environment.erase("TMUX");
        environment.erase("TMUX_PANE");
        for (const auto& [name, value] : extra) environment[name] = value;
        std::vector<std::string> arguments{"/usr/bin/xterm", "-e"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        try {
            pid_ = veviva::ChildProcess::spawn(
                {.executable = "/usr/bin/xterm", .arguments = arguments, .environment = environment, .nullInput = true});
        } catch (const std::system_error&) {
            return;
        }
        waitFor([&] {
            const std::string found =
                veviva::text::trim(desktop_.run({"xdotool", "search", "--pid", std::to_string(pid_)}).out);
            if (found.empty()) return false;
            window_ = static_cast<std::uint32_t>(std::strtoul(found.substr(0, found.find('\n')).c_str(), nullptr, 10));
            return true;
        });
    }
    ~TerminalWindow() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;
    std::uint32_t id() const { return window_; }
    // Gives it the keyboard through the window manager and waits until it has it.
    bool activate() {
        if (!window_) return false;
        desktop_.run({"xdotool", "windowactivate", std::to_string(window_)});
        return waitFor([&] { return desktop_.activeWindow() == window_; }, 30);
    }

private:
    Desktop& desktop_;
    int pid_ = -1;
    std::uint32_t window_ = 0;
};

// The agent's launch script, held in its tmux pane until released, made to run at once
// elsewhere (in a terminal window of the test's own).
fs::path launchNow(const ClaudeInTmux& agent) {
    const fs::path held = fs::path(agent.socket()).parent_path() / "claude.sh";
    std::string script = fileText(held);
    const auto wait = script.find("read go < ");
    script.erase(wait, script.find('\n', wait) - wait + 1);
    const fs::path now = held.parent_path() / "claude-now.sh";
    testsupport::writeText(now, script);
    fs::permissions(now, fs::perms::owner_all);
    return now;
}

}  // namespace

// "Agent 终端在前台时不自动展开": with the session's terminal in front (xterm showing the agent's tmux
// pane), a new request leaves the island compact and the terminal keeps the keyboard while the
// switch is on; with it off, the island opens on the card.
TEST(EndToEnd, ARequestFromTheTerminalInFrontOpensTheIslandOnlyWhenTheSwitchIsOff) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    REQUIRE_XTERM();
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "the switch on" : "the switch off");
        ClaudeDesktop fixture;
        E2E_REQUIRE_DESKTOP(fixture.desktop);
        Desktop& desktop = fixture.desktop;
        ASSERT_EQ(fixture.listProject(), "");
        if (!on)
            testsupport::writeText(fixture.homes.veviva / "defaults.json", Json{{"islandSmartSuppression", false}}.dump());
        // The check of the terminal in front answers slowly on a loaded machine: it may not race its limit here.
        ASSERT_EQ(fixture.startProgram({{"ZADADIZU_TERMINAL_CHECK_LIMIT", "60"}}), "");
        Program& program = *fixture.program;
        ASSERT_EQ(fixture.startClaude(claudePath, "bash", "Write the greeting", {}, {}, true), "");
        ClaudeInTmux& agent = *fixture.agent;
        // xterm showing the agent's tmux pane: a tmux client attached to the agent's session.
        TerminalWindow terminal(desktop, {"/usr/bin/tmux", "-S", agent.socket(), "attach", "-t", "agent"});
        ASSERT_NE(terminal.id(), 0u) << "xterm did not show";
        ASSERT_TRUE(terminal.activate());
        ASSERT_TRUE(agent.release());
        if (on) {
            ASSERT_TRUE(waitFor(
                [&] { return program.log().find("request kept compact: its terminal is in front") != std::string::npos; },
                startLimit))
                << agent.screen() << program.describe();
            EXPECT_FALSE(cardFor(program, "hello-from-bash", 0)) << program.describe();
            EXPECT_TRUE(program.waitForWidget("compactGlance", 0).has_value()) << program.describe();
            EXPECT_EQ(desktop.activeWindow(), terminal.id());
        } else {
            EXPECT_TRUE(cardFor(program, "hello-from-bash", startLimit)) << agent.screen() << program.describe();
            EXPECT_EQ(program.log().find("request kept compact"), std::string::npos);
        }
        desktop.screenshot(on ? "1-kept-compact" : "2-opened");
        program.quit();
    }
}

// The attention section names the application the session's terminal belongs to: Claude Code
// run in xterm gets the tag "XTerm", from xterm's desktop entry.
TEST(EndToEnd, TheAttentionSectionNamesTheTerminalApplicationOfTheSession) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    REQUIRE_XTERM();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    ASSERT_EQ(on.listProject(), "");
    // The request comes from the terminal in front: the island opens on it only with this off.
    testsupport::writeText(on.homes.veviva / "defaults.json", Json{{"islandSmartSuppression", false}}.dump());
    ASSERT_EQ(on.startProgram(), "");
    Program& program = *on.program;
    // The agent's launch script, held in its tmux pane, run at once in xterm instead.
    ASSERT_EQ(on.startClaude(claudePath, "bash", "Write the greeting", {}, {}, true), "");
    TerminalWindow terminal(desktop, {launchNow(*on.agent).string()});
    ASSERT_NE(terminal.id(), 0u) << "xterm did not show";
    ASSERT_TRUE(cardFor(program, "hello-from-bash", startLimit)) << program.describe();
    EXPECT_TRUE(waitFor([&] {
        auto tag = program.waitForWidget("hostTag", 0);
        return tag && tag->value("accessibleName", "") == "XTerm";
    })) << program.describe();
    desktop.screenshot("host-tag");
    program.quit();
}

// A jump that finds the session's own terminal window outlines it: Claude Code runs in kitty
// with remote control on, a click on the session's row asks kitty to focus the agent's window
// and brings it forward, and a moment later a click-through outline in the session's colour
// lies around that window (12 pixels of room on every side) and goes away by itself.
TEST(EndToEnd, AJumpToTheSessionsTerminalOutlinesItsWindowForAMoment) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    if (!fs::exists("/usr/bin/kitty")) {
        if (testsupport::inCI()) FAIL() << "kitty is not installed, and CI needs it";
        GTEST_SKIP() << "kitty is not installed";
    }
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    ASSERT_EQ(on.listProject(), "");
    testsupport::writeText(on.homes.veviva / "defaults.json", Json{{"islandSmartSuppression", false}}.dump());
    ASSERT_EQ(on.startProgram({{"ZADADIZU_TERMINAL_TOOL_LIMIT", "60"}}), "");
    Program& program = *on.program;
    // The agent's launch script, held in its tmux pane, run at once in kitty instead.
    ASSERT_EQ(on.startClaude(claudePath, "bash", "Write the greeting", {}, {}, true), "");
    const fs::path now = launchNow(*on.agent);
    auto environment = veviva::ChildProcess::currentEnvironment();
    for (const auto& [name, value] : on.homes.environment()) environment[name] = value;
    environment["DISPLAY"] = desktop.display();
    environment["LIBGL_ALWAYS_SOFTWARE"] = "1";
    environment.erase("TMUX");
    environment.erase("TMUX_PANE");
    const std::string socket = (now.parent_path() / "kitty").string();
    const int kitty =
        veviva::ChildProcess::spawn({.executable = "/usr/bin/kitty",
                                     .arguments = {"kitty", "--config", "NONE", "-o", "allow_remote_control=yes",
                                                   "--listen-on", "unix:" + socket, now.string()},
                                     .environment = environment,
                                     .nullInput = true,
                                     .newProcessGroup = true});
    struct Stop {
        int pid;
        ~Stop() { veviva::ChildProcess::stopGroup(pid, 2.0); }
    } stopKitty{kitty};
    // kitty's window: the one the window manager makes active when it shows.
    std::string window;
    ASSERT_TRUE(waitFor(
        [&] {
            window = std::to_string(desktop.activeWindow());
            return window != "0" &&
                   veviva::text::trim(desktop.run({"xdotool", "getwindowpid", window}).out) == std::to_string(kitty);
        },
        startLimit))
        << "kitty never showed its window";
    ASSERT_TRUE(cardFor(program, "hello-from-bash", startLimit)) << program.describe();
    ASSERT_TRUE(program.clickUntil("island.card.allow", [&] { return !cardFor(program, "hello-from-bash", 0); }))
        << program.describe();
    auto panel = box(program, "island");
    ASSERT_TRUE(panel) << program.describe();
    desktop.moveTo(panel->centreX(), 700);
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();

    // kitty out of sight; the row's jump brings its window back and outlines it.
    desktop.run({"xdotool", "windowminimize", "--sync", window});
    ASSERT_TRUE(waitFor([&] { return std::to_string(desktop.activeWindow()) != window; })) << "kitty stayed in front";
    std::optional<std::string> row;
    ASSERT_TRUE(expandedIslandShows(program, desktop, [&](const Json&) {
        row = named(program, "island.row.", 0);
        return row.has_value();
    })) << program.describe();
    ASSERT_TRUE(program.clickWidget(*row));
    ASSERT_TRUE(waitFor([&] { return std::to_string(desktop.activeWindow()) == window; })) << program.log();
    auto outline = box(program, "focusHighlight", startLimit);
    ASSERT_TRUE(outline) << program.log() << program.describe();
    desktop.screenshot("1-outlined");
    // Where the window system has kitty's window now, from its own answer.
    const std::string geometry = desktop.run({"xwininfo", "-id", window}).out;
    const auto field = [&](const std::string& name) {
        const auto at = geometry.find(name + ":");
        return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size() + 1);
    };
    EXPECT_EQ(outline->x, field("Absolute upper-left X") - 12) << geometry;
    EXPECT_EQ(outline->y, field("Absolute upper-left Y") - 12) << geometry;
    EXPECT_EQ(outline->w, field("Width") + 24) << geometry;
    EXPECT_EQ(outline->h, field("Height") + 24) << geometry;
    EXPECT_NE(program.log().find("highlight trusted=false pane=("), std::string::npos) << program.log();
    // It goes by itself, and the terminal keeps the keyboard.
    EXPECT_TRUE(waitFor([&] { return !program.waitForWidget("focusHighlight", 0); })) << program.describe();
    EXPECT_EQ(std::to_string(desktop.activeWindow()), window);
    program.quit();
}

// The composer opened from a finished session's row: cut to its card on a bare desktop, its
// conversation starting with the user's first prompt, its field taking what is typed without a
// click, closed by a click beside its card; the new-task panel cut to its card as well.
TEST(EndToEnd, TheComposerAndTheNewTaskPanelShowOnlyTheirCards) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    TestWindow terminal(desktop, 0, 0, 1280, 799, "terminal");
    ASSERT_TRUE(terminal.shown());
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.startProgram(), "");
    Program& program = *on.program;
    auto panel = box(program, "island");
    ASSERT_TRUE(panel) << program.describe();
    ASSERT_EQ(on.startClaude(claudePath, "bash2", "Write the two lines"), "");
    ClaudeInTmux& agent = *on.agent;
    for (const char* step : {"echo one", "echo two"}) {
        ASSERT_TRUE(cardFor(program, step, startLimit)) << agent.screen() << program.describe();
        ASSERT_TRUE(program.clickUntil("island.card.allow", [&] { return !cardFor(program, step, 0); }));
    }
    desktop.moveTo(panel->centreX(), 700);
    ASSERT_TRUE(waitFor([&] { return !expandedShows(program); })) << program.describe();

    // The composer from the row: cut to its card, its conversation starting with the user's
    // first prompt, and its field taking what is typed without a click.
    desktop.moveTo(panel->centreX(), 10);
    ASSERT_TRUE(waitFor([&] { return expandedShows(program); }));
    ASSERT_TRUE(program.clickUntil("conversationButton", [&] {
        return program.waitForWidget("composerPanel", 0).has_value();
    })) << program.describe();
    auto composer = box(program, "composerPanel");
    auto field = box(program, "composerField");
    ASSERT_TRUE(composer && field) << program.describe();
    auto firstLine = program.waitForWidget("composerRowText");
    ASSERT_TRUE(firstLine) << program.describe();
    EXPECT_EQ(firstLine->value("text", ""), "Write the two lines");
    desktop.run({"xdotool", "type", "--delay", "30", "thanks"});
    EXPECT_TRUE(waitFor([&] {
        auto typed = program.waitForWidget("composerField", 0);
        return typed && typed->value("text", "") == "thanks";
    })) << program.describe();
    ASSERT_TRUE(waitFor([&] { return desktop.pixel(field->centreX(), field->centreY()) != white; }));
    desktop.screenshot("4-composer");
    EXPECT_EQ(desktop.pixel(composer->x + 20, composer->y + 20), white) << "the composer's margin covers the desktop";
    EXPECT_EQ(desktop.pixel(composer->x + composer->w - 20, composer->bottom() - 20), white);
    // Beside the card the click lands on the bare desktop; the composer hears it and closes.
    desktop.click(composer->x + 20, composer->y + 20);
    ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("composerPanel", 0); })) << program.describe();

    // The new-task panel, from the island's header: cut to its card as well.
    desktop.moveTo(panel->centreX(), 10);
    ASSERT_TRUE(waitFor([&] { return expandedShows(program); }));
    ASSERT_TRUE(program.clickWidget("island.header.newTask")) << program.describe();
    auto newTask = box(program, "newTaskPanel");
    auto card = box(program, "newTaskCard");
    ASSERT_TRUE(newTask && card) << program.describe();
    // Once under a loaded suite the card never showed here: what the screen and the program held then.
    const bool shown = waitFor([&] { return desktop.pixel(card->centreX(), card->y + 30) != white; });
    desktop.screenshot(shown ? "5-new-task" : "5-new-task-not-shown");
    ASSERT_TRUE(shown) << program.describe() << program.log();
    EXPECT_EQ(desktop.pixel(newTask->x + 20, newTask->y + 20), white) << "the new-task panel's margin covers the desktop";
    EXPECT_EQ(desktop.pixel(card->centreX(), card->bottom() + 20), white);
    program.quit();
}
