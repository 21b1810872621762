// The tray icon as the running program shows it, on dark (#1e1e1e, #252525) and light (#f0f0f0,
// #e6e6e6) panels: in an XEmbed tray (trayer) its drawn pixels stand out from the panel's colour, and as
// a StatusNotifierItem the picture a panel host reads from it, and from the pocket's own icon,
// stands out on both colours. Under sway, in swaybar's tray, its menu opens at the icon for a
// right and a left click, and the pocket's own icon opens the pocket's bar under it.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/EndToEnd/WaylandDesktop.h"
#include "tests/Support/PeerProcess.h"

#include "Platform/Process/ChildProcess.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

using namespace e2e;
using testsupport::TempDir;

namespace trayicons {

double luminance(std::uint32_t p) {
    return (0.2126 * ((p >> 16) & 0xff) + 0.7152 * ((p >> 8) & 0xff) + 0.0722 * (p & 0xff)) / 255;
}

TEST(EndToEnd, TheTrayIconStandsOutOnADarkAndALightXEmbedPanel) {
    for (const std::string tint : {"1e1e1e", "f0f0f0", "e6e6e6"}) {
        SCOPED_TRACE(tint);
        PrivateDesktop on({.trayArguments = {"--transparent", "true", "--alpha", "0", "--tint", "0x" + tint}});
        E2E_REQUIRE_DESKTOP(on.desktop);
        ASSERT_EQ(on.startInTray(), "");
        Desktop& desktop = on.desktop;
        Program& program = *on.program;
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
        })) << "the icon's strongest difference from the panel is "
            << contrast;
        std::printf("tray icon on #%s: strongest difference %.3f\n", tint.c_str(), contrast);
        desktop.screenshot("tray-" + tint);
        EXPECT_TRUE(program.quit()) << program.describe();
    }
}

TEST(EndToEnd, TheTrayAndPocketIconsAsStatusNotifierItemsStandOutOnDarkAndLightPanels) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Homes& homes = on.homes;
    StatusBus bus(on.dir.path(), homes, on.desktop);
    E2E_REQUIRE_STATUS_BUS(bus);
    const auto& environment = bus.environment();
    // A panel host is there before the program starts, so the program's tray icon is an item.
    testsupport::PeerProcess host(
        "/usr/bin/python3",
        {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/sni_host.py", "1e1e1e", "f0f0f0", "252525", "e6e6e6"},
        environment);
    ASSERT_EQ(host.readLine(stepLimit), std::optional<std::string>("ready"));
    // The pocket is on: its own icon is a second item of the program, to be seen as well.
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"menuBarCollapsed", true}}.dump());
    Program& program = on.start(bus.programEnvironment());
    ASSERT_TRUE(host.writeLine(std::to_string(program.pid()) + " 2"));
    for (int item = 0; item < 2; ++item) {
        const auto name = host.readLine(startLimit);
        ASSERT_TRUE(name && name->starts_with("item ")) << name.value_or("nothing") << program.describe();
        for (const std::string panel : {"1e1e1e", "f0f0f0", "252525", "e6e6e6"}) {
            const auto line = host.readLine(stepLimit);
            ASSERT_TRUE(line) << program.describe();
            ASSERT_TRUE(line->starts_with("contrast " + panel + " ")) << *line;
            EXPECT_GT(std::stod(line->substr(16)), 0.5) << *name << " on #" << panel;
            std::printf("%s on #%s: %s\n", name->c_str(), panel.c_str(), line->c_str());
        }
    }
    EXPECT_TRUE(program.quit()) << program.describe();
}

// Two requests wait: the tray menu counts them and lists each with its own row, and choosing
// the row of the one behind brings its card to the front of the island.
TEST(EndToEnd, TheTrayMenuListsWaitingRequestsAndARowOpensItsCard) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startInTray(), "");
    Desktop& desktop = on.desktop;
    Program& program = *on.program;
    HookPermissionRequest first(on.homes, "echo first-in-line", "first");
    ASSERT_TRUE(cardFor(program, "first-in-line")) << program.describe();
    // A session of its own: requests of one session share its row.
    Json input = Json::parse(HookPermissionRequest::bashInput(on.homes, "echo second-in-line", "second"));
    input["session_id"] = "0b7e4d2c-8a6f-4c1e-b3d5-9f2a7c6e1d40";
    HookPermissionRequest second(on.homes, input.dump(), HookPermissionRequest::Relay{});
    // The menu is made as it opens and stays as it was while open: it opens once the program
    // counts both requests (the island's header counts as the menu does).
    ASSERT_TRUE(waitFor([&] {
        const auto counted = program.waitForWidget("attentionButton", 0);
        return counted && counted->value("accessibleName", "").starts_with("2 个任务");
    })) << program.describe();

    // The menu's rows for waiting requests: enabled, named "<project> · <title>".
    std::vector<std::string> rows;
    const auto menuRows = [&] {
        rows.clear();
        auto snapshot = program.probe();
        if (!snapshot || !snapshot->is_object()) return false;
        bool counted = false;
        for (const auto& [key, widget] : snapshot->items()) {
            if (!key.starts_with("statusMenu.")) continue;
            const std::string text = widget.value("text", "");
            if (text.starts_with("2 等你处理 · ")) counted = true;
            else if (widget.value("enabled", false) && text.find(" · ") != std::string::npos) rows.push_back(key);
        }
        return counted && rows.size() == 2;
    };
    ASSERT_TRUE(waitFor([&] {
        if (menuRows()) return true;
        // A click toggles the menu: the next one only once this one's menu had time to show.
        if (!program.waitForWidget("statusMenu.设置…", 0))
            if (auto icon = desktop.trayIconCentre(program.pid())) {
                desktop.click(icon->first, icon->second);
                program.waitForWidget("statusMenu.设置…", 10);
            }
        return false;
    })) << program.describe();
    desktop.screenshot("menu");
    // The row that is not the shown card's: the second request's.
    ASSERT_TRUE(cardFor(program, "first-in-line"));
    bool chosen = false;
    for (const std::string& row : rows) {
        ASSERT_TRUE(chooseFromTrayMenu(desktop, program, row)) << row << program.describe();
        if (cardFor(program, "second-in-line")) {
            chosen = true;
            break;
        }
        ASSERT_TRUE(cardFor(program, "first-in-line")) << row << program.describe();
    }
    EXPECT_TRUE(chosen) << "no row brought the second request's card" << program.describe();
    desktop.screenshot("second-card");

    for (auto* request : {&second, &first}) {
        program.clickUntil("island.card.deny", [&] { return request->done(); });
        EXPECT_NE(request->answer().out.find("deny"), std::string::npos) << request->answer().out << program.describe();
    }
    EXPECT_TRUE(program.quit()) << program.describe();
}

// The sway desktop's session bus, where swaybar finds it by itself ($XDG_RUNTIME_DIR/bus): run
// by the compositor's own user in its runtime folder, open to the program (root) as well.
class SwayBus {
public:
    explicit SwayBus(WaylandDesktop& desktop) {
        const passwd* account = ::getpwnam("nobody");
        const auto session = desktop.environment();
        if (!account || !session.contains("XDG_RUNTIME_DIR")) return;
        address = "unix:path=" + session.at("XDG_RUNTIME_DIR") + "/bus";
        ::chmod(dir_.path().c_str(), 0755);
        const fs::path config = dir_.path() / "bus.conf";
        testsupport::writeText(config, "<busconfig><type>session</type><listen>" + address +
                                           "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                           "<allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        ::chmod(config.c_str(), 0644);
        pid_ = veviva::ChildProcess::spawn(
            {.executable = "/usr/bin/setpriv",
             .arguments = {"/usr/bin/setpriv", "--reuid=" + std::to_string(account->pw_uid),
                           "--regid=" + std::to_string(account->pw_gid), "--clear-groups", "--", "/usr/bin/dbus-daemon",
                           "--config-file=" + config.string(), "--nofork", "--nopidfile"},
             .nullInput = true});
        waitFor([&] { return fs::exists(session.at("XDG_RUNTIME_DIR") + "/bus"); }, startLimit);
    }
    ~SwayBus() {
        if (pid_ > 0) veviva::ChildProcess::stop(pid_, 1.0);
    }
    bool hasOwner(const std::string& name) const {
        return testsupport::runProcess({"/usr/bin/dbus-send", "--bus=" + address, "--print-reply",
                                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.NameHasOwner", "string:" + name})
                   .out.find("boolean true") != std::string::npos;
    }

    std::string address;

private:
    TempDir dir_;
    int pid_ = -1;
};

// What swaybar draws at the right of its black bar at the top (where its tray is).
std::optional<Box> trayIconIn(const QImage& shot) {
    const auto black = [&](int x, int y) { return (shot.pixel(x, y) & 0xffffff) == 0; };
    int barHeight = 0;
    while (barHeight < shot.height() / 4 && black(shot.width() - 60, barHeight)) ++barHeight;
    int left = shot.width(), right = -1, top = barHeight, bottom = -1;
    for (int y = 0; y < barHeight; ++y)
        for (int x = shot.width() * 3 / 4; x < shot.width(); ++x)
            if (!black(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return std::nullopt;
    return Box{left, top, right - left + 1, bottom - top + 1};
}

// How far the menu's nearest corner lies from the icon (0 when a corner is on it).
int cornerDistance(const Box& menu, const Box& icon) {
    int best = 1 << 20;
    for (const int x : {menu.x, menu.x + menu.w})
        for (const int y : {menu.y, menu.y + menu.h}) {
            const int dx = std::max({icon.x - x, 0, x - (icon.x + icon.w)});
            const int dy = std::max({icon.y - y, 0, y - (icon.y + icon.h)});
            best = std::min(best, dx + dy);
        }
    return best;
}

// Each icon swaybar draws in its tray, left to right: runs of drawn columns, a gap of a few
// black columns inside one icon's picture left alone.
std::vector<Box> trayIconsIn(const QImage& shot) {
    const auto all = trayIconIn(shot);
    if (!all) return {};
    std::vector<Box> icons;
    int blank = 0;
    for (int x = all->x; x < all->x + all->w; ++x) {
        bool drawn = false;
        for (int y = all->y; y < all->y + all->h && !drawn; ++y) drawn = (shot.pixel(x, y) & 0xffffff) != 0;
        if (!drawn) {
            ++blank;
            continue;
        }
        if (icons.empty() || blank >= 4) icons.push_back({x, all->y, 0, all->h});
        icons.back().w = x - icons.back().x + 1;
        blank = 0;
    }
    return icons;
}

// Adds swaybar at the top, on the desktop's bus: the watcher and the panel at once.
void addSwaybar(WaylandDesktop& desktop, const SwayBus& bus) {
    if (!fs::exists("/usr/bin/swaybar") || !fs::exists("/usr/bin/dbus-send")) {
        if (testsupport::inCI()) FAIL() << "swaybar or dbus-send is missing";
        GTEST_SKIP() << "swaybar or dbus-send is not installed";
    }
    ASSERT_FALSE(bus.address.empty());
    const auto bar = desktop.run({"swaymsg", "bar", "panel", "position", "top"});
    ASSERT_EQ(bar.exitCode, 0) << bar.out << bar.err;
    ASSERT_TRUE(waitFor([&] { return bus.hasOwner("org.kde.StatusNotifierWatcher"); }, startLimit)) << "swaybar has no tray";
}

// The `count` icons in swaybar's tray once they are drawn and settled.
std::vector<Box> settledTrayIcons(WaylandDesktop& desktop, std::size_t count) {
    std::vector<Box> icons, last;
    const auto same = [](const std::vector<Box>& a, const std::vector<Box>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Box& p, const Box& q) {
                   return p.x == q.x && p.w == q.w && p.h == q.h && p.w >= 8;
               });
    };
    waitFor(
        [&] {
            const auto shot = desktop.screenshot("0-bar");
            icons = shot ? trayIconsIn(*shot) : std::vector<Box>();
            const bool settled = icons.size() == count && same(icons, last);
            last = icons;
            return settled;
        },
        startLimit);
    return icons.size() == count ? icons : std::vector<Box>();
}

// Headless sway with swaybar at the top on the desktop's bus, a foot terminal holding the
// keyboard, and the program on that bus (its homes ready before `start`).
struct OnSwaybar {
    WaylandDesktop desktop{WaylandDesktop::Compositor::sway};
    std::optional<SwayBus> bus;
    std::optional<WaylandTerminal> terminal;
    TempDir dir;
    Homes homes{dir.path()};
    std::optional<Program> program;

    // May skip the test: look at `IsSkipped` after it.
    void start() {
        E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::sway);
        bus.emplace(desktop);
        ASSERT_NO_FATAL_FAILURE(addSwaybar(desktop, *bus));
        if (testing::Test::IsSkipped()) return;
        terminal.emplace(desktop, "terminal");
        ASSERT_TRUE(terminal->shown()) << "the terminal did not take the keyboard";
        program.emplace(desktop.environment(), homes,
                        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus->address}});
        ASSERT_TRUE(waitFor([&] { return program->waitForWidget("island", 0).has_value(); }, startLimit))
            << program->describe();
    }
};

TEST(EndToEnd, InSwaybarTheTrayMenuOpensAtTheIcon) {
    OnSwaybar sway;
    ASSERT_NO_FATAL_FAILURE(sway.start());
    if (testing::Test::IsSkipped()) return;
    WaylandDesktop& desktop = sway.desktop;
    Program& program = *sway.program;

    // The icon in swaybar's tray, drawn and settled.
    std::optional<Box> icon;
    ASSERT_TRUE(waitFor(
        [&, last = std::optional<Box>()]() mutable {
            const auto shot = desktop.screenshot("0-bar");
            const auto now = shot ? trayIconIn(*shot) : std::nullopt;
            const bool settled = now && last && now->x == last->x && now->w == last->w && now->h == last->h && now->w >= 8;
            last = now;
            icon = now;
            return settled;
        },
        startLimit))
        << "no icon in swaybar's tray" << program.describe();

    // Either button opens the menu with a corner at the icon, wherever Xwayland last saw the
    // pointer (it never sees it over the bar); an entry chosen there acts.
    struct Case {
        const char* button;
        const char* entry;
        const char* opens;  // a widget the entry shows, or nothing
    };
    for (const Case& c :
         {Case{"left", "statusMenu.设置…", "settings.sidebar.general"}, Case{"right", "statusMenu.近 7 天会话…", nullptr}}) {
        SCOPED_TRACE(c.button);
        const std::string xPointer = desktop.run({"xdotool", "getmouselocation", "--shell"}).out;
        // The hand comes onto the icon, then presses.
        ASSERT_TRUE(desktop.moveTo(icon->centreX() - 6, icon->centreY()));
        ASSERT_TRUE(desktop.moveTo(icon->centreX(), icon->centreY()));
        ASSERT_TRUE(desktop.click(icon->centreX(), icon->centreY(), c.button));
        const auto menu = box(program, "statusMenu");
        ASSERT_TRUE(menu) << program.describe();
        EXPECT_EQ(cornerDistance(*menu, *icon), 0)
            << "menu at " << menu->x << "," << menu->y << " " << menu->w << "x" << menu->h << ", icon at " << icon->x << ","
            << icon->y << " " << icon->w << "x" << icon->h << "; Xwayland's pointer: " << xPointer;
        desktop.screenshot(std::string("1-menu-") + c.button);
        const auto entry = box(program, c.entry);
        ASSERT_TRUE(entry) << program.describe();
        ASSERT_TRUE(desktop.moveTo(entry->centreX() - 10, entry->centreY()));
        ASSERT_TRUE(desktop.click(entry->centreX(), entry->centreY()));
        EXPECT_TRUE(waitFor([&] { return !program.waitForWidget("statusMenu", 0); })) << program.describe();
        if (c.opens) {
            EXPECT_TRUE(program.waitForWidget(c.opens).has_value()) << program.describe();
        }
    }
    EXPECT_TRUE(program.quit()) << program.describe();
}

// With the pocket on, its own icon stands beside the tray icon in swaybar; a click on it opens
// the pocket's bar hanging under the icon, wherever Xwayland last saw the pointer.
TEST(EndToEnd, InSwaybarThePocketsIconOpensItsBarAtTheIcon) {
    OnSwaybar sway;
    testsupport::writeText(sway.homes.veviva / "defaults.json", Json{{"menuBarCollapsed", true}}.dump());
    ASSERT_NO_FATAL_FAILURE(sway.start());
    if (testing::Test::IsSkipped()) return;
    WaylandDesktop& desktop = sway.desktop;
    Program& program = *sway.program;
    const std::vector<Box> icons = settledTrayIcons(desktop, 2);
    ASSERT_EQ(icons.size(), 2u) << "not two icons in swaybar's tray" << program.describe();

    // Which one is the pocket's is for the click to tell: the tray icon's menu is put away again.
    std::optional<Box> pocketIcon;
    for (const Box& icon : icons) {
        const std::string xPointer = desktop.run({"xdotool", "getmouselocation", "--shell"}).out;
        ASSERT_TRUE(desktop.moveTo(icon.centreX() - 6, icon.centreY()));
        ASSERT_TRUE(desktop.moveTo(icon.centreX(), icon.centreY()));
        ASSERT_TRUE(desktop.click(icon.centreX(), icon.centreY()));
        bool menu = false, pocket = false;
        ASSERT_TRUE(waitFor([&] {
            menu = program.waitForWidget("statusMenu", 0).has_value();
            pocket = program.waitForWidget("pocketBar.surface", 0).has_value();
            return menu || pocket;
        })) << "a click on the icon at "
            << icon.x << " opened nothing" << program.describe();
        if (menu) {
            ASSERT_TRUE(desktop.click(icon.centreX(), icon.centreY()));
            ASSERT_TRUE(waitFor([&] { return !program.waitForWidget("statusMenu", 0); })) << program.describe();
            continue;
        }
        pocketIcon = icon;
        const auto bar = box(program, "pocketBar");
        ASSERT_TRUE(bar) << program.describe();
        desktop.screenshot("1-pocket");
        EXPECT_TRUE(bar->x <= icon.centreX() && icon.centreX() <= bar->x + bar->w && bar->y >= icon.y + icon.h / 2 &&
                    bar->y <= icon.bottom() + 30)
            << "bar at " << bar->x << "," << bar->y << " " << bar->w << "x" << bar->h << ", icon at " << icon.x << ","
            << icon.y << " " << icon.w << "x" << icon.h << "; Xwayland's pointer: " << xPointer << program.describe();
        break;
    }
    EXPECT_TRUE(pocketIcon) << "no icon opened the pocket" << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}

}  // namespace trayicons
