// The onboarding window of the running program: a first start opens it; "开启" on the agents
// card puts the program's hooks into Claude Code's and Gemini CLI's own settings and the pill
// reads 3/3; "开启"
// on the login item writes an autostart entry the desktop's validator accepts; a second start
// of the program shows the running one's window and ends; Escape closes it. A known
// installation started in the background stays quiet unless it was relaunched from the window.
// On a short screen the window and its frame fit the work area. With a status-icon service on
// the bus, the pocket's step is done only while the pocket is on,
// and its "开启" turns it on. The settings' login switch leaves the settings window in front.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/TestSupport.h"

#include <cstdlib>
#include <sstream>

using namespace e2e;
using testsupport::TempDir;

namespace {

bool showsNow(Program& program, const std::string& name) { return program.waitForWidget(name, 0).has_value(); }

std::string accessibleNameOf(Program& program, const std::string& name) {
    auto widget = program.waitForWidget(name, 0);
    return widget ? widget->value("accessibleName", "") : "";
}

// The hooks are switched off, as a user who turned them off in the settings left them.
void hooksOff(const Homes& homes) {
    testsupport::writeText(homes.veviva / "defaults.json", R"({"agentHooksEnabled": false})");
}

// Turns the wheel over the window's scrolling content until the widget is in view (the probe
// lists only what is).
bool scrollIntoView(Desktop& desktop, Program& program, const std::string& name) {
    return waitFor([&] {
        const auto scroll = box(program, "home.scroll", 0);
        if (!scroll) return false;
        // Shown and inside the scrolled area: a widget below its edge is shown too, but not seen.
        const auto widget = box(program, name, 0);
        if (widget && widget->y >= scroll->y && widget->y + widget->h <= scroll->y + scroll->h) return true;
        desktop.moveTo(scroll->centreX(), scroll->centreY());
        desktop.run({"xdotool", "click", "5"});
        return false;
    });
}

bool storedPocketOn(const Homes& homes) {
    const std::string text = fileText(homes.veviva / "defaults.json");
    if (text.empty()) return false;
    const auto defaults = Json::parse(text, nullptr, false);
    return defaults.is_object() && defaults.value("menuBarCollapsed", false);
}

}  // namespace

TEST(EndToEnd, FirstStartShowsTheOnboardingWhoseButtonsMoveEachStepOn) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    hooksOff(homes);
    // Claude Code and Gemini CLI only: Codex would ask for its own trust of the hooks ("一键授权").
    fs::remove_all(homes.codex);
    Program& program = on.start({}, Program::Start::first);
    ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
    EXPECT_EQ(textOf(program, "home.title"), "欢迎使用 Zadadizu");
    // On this desktop accessibility and automation need no grant: only the agents are left.
    ASSERT_TRUE(waitFor([&] { return textOf(program, "home.step.agents.action") == "开启"; })) << program.describe();
    EXPECT_EQ(accessibleNameOf(program, "home.progress"), "已完成 2/3");
    EXPECT_FALSE(homes.holdsHooks("claude"));
    desktop.screenshot("1-first-start");

    // "开启": the hooks go into the agents' own files and the step is done.
    ASSERT_TRUE(program.clickUntil("home.step.agents.action", [&] { return homes.holdsHooks("claude"); }))
        << program.describe();
    EXPECT_TRUE(waitFor([&] { return homes.holdsHooks("gemini"); })) << program.describe();
    EXPECT_TRUE(waitFor([&] { return accessibleNameOf(program, "home.progress") == "已完成 3/3"; })) << program.describe();
    EXPECT_EQ(textOf(program, "home.title"), "一切就绪");
    EXPECT_EQ(textOf(program, "home.close"), "开始使用");
    desktop.screenshot("2-complete");

    // "开启" on the login item: an autostart entry that starts the program in the background.
    const fs::path entry = homes.home / ".config" / "autostart";
    ASSERT_TRUE(waitFor([&] { return showsNow(program, "home.step.loginItem.action"); })) << program.describe();
    // On this screen the window, fitted with its frame, shows the item's button after a scroll.
    ASSERT_TRUE(scrollIntoView(desktop, program, "home.step.loginItem.action")) << program.describe();
    ASSERT_TRUE(program.clickUntil("home.step.loginItem.action", [&] {
        return accessibleNameOf(program, "home.progress") == "已完成 4/4";
    })) << program.describe();
    std::error_code error;
    std::vector<fs::path> entries;
    for (const auto& file : fs::directory_iterator(entry, error)) entries.push_back(file.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(testsupport::readText(entries[0]).find("--background"), std::string::npos);
    auto validated = desktop.run({"desktop-file-validate", entries[0].string()});
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;

    // Escape closes the window; a second start of the program shows it again and ends.
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !showsNow(program, "home.title"); })) << program.describe();
    {
        Program again(desktop, homes, {}, {}, Program::Start::again);
        EXPECT_TRUE(waitFor([&] { return again.exitStatus().has_value(); }, startLimit)) << again.describe();
        EXPECT_EQ(again.exitStatus(), 0) << again.describe();
    }
    EXPECT_TRUE(waitFor([&] { return showsNow(program, "home.title"); })) << program.describe();
    desktop.screenshot("3-shown-again");
    EXPECT_TRUE(program.quit()) << program.describe();
}

TEST(EndToEnd, ABackgroundStartOfAKnownInstallationStaysQuietUnlessRelaunchedFromTheWindow) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    ASSERT_EQ(on.startInTray(), "");
    EXPECT_FALSE(showsNow(*on.program, "home.title")) << on.program->describe();
    EXPECT_TRUE(on.program->quit()) << on.program->describe();
    on.program.reset();
    // The flag a relaunch from the window leaves: the next start shows it once and clears it.
    auto defaults = Json::parse(testsupport::readText(homes.veviva / "defaults.json"));
    defaults["home.reopenAfterRelaunch"] = true;
    testsupport::writeText(homes.veviva / "defaults.json", defaults.dump());
    Program program(desktop, homes);
    EXPECT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
    EXPECT_TRUE(waitFor([&] {
        return !Json::parse(testsupport::readText(homes.veviva / "defaults.json")).contains("home.reopenAfterRelaunch");
    })) << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}

// The pocket's step, with the desktop's status-icon service on the bus: off, it offers "开启",
// which turns the pocket on; on, it says "已开启".
TEST(EndToEnd, ThePocketsStepSaysWhatThePocketIs) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "pocket on" : "pocket off");
        PrivateDesktop at;
        E2E_REQUIRE_DESKTOP(at.desktop);
        Desktop& desktop = at.desktop;
        Homes& homes = at.homes;
        StatusBus bus(at.dir.path(), homes, desktop);
        E2E_REQUIRE_STATUS_BUS(bus);
        testsupport::writeText(homes.veviva / "defaults.json", Json{{"menuBarCollapsed", on}}.dump());
        Program& program = at.start(bus.programEnvironment(), Program::Start::first);
        ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
        const std::string action = "home.step.screenRecording.action", granted = "home.step.screenRecording.granted";
        // The card sits low in the window: in view once scrolled to.
        ASSERT_TRUE(scrollIntoView(desktop, program, on ? granted : action)) << program.describe();
        EXPECT_FALSE(showsNow(program, on ? action : granted)) << program.describe();
        desktop.screenshot(on ? "pocket-on" : "pocket-off");
        if (on) {
            EXPECT_EQ(textOf(program, granted), "已开启");
        } else {
            EXPECT_EQ(textOf(program, action), "开启");
            ASSERT_TRUE(program.clickUntil(action, [&] { return storedPocketOn(homes); })) << program.describe();
            EXPECT_TRUE(waitFor([&] { return textOf(program, granted) == "已开启" && !showsNow(program, action); }))
                << program.describe();
            desktop.screenshot("pocket-turned-on");
        }
        EXPECT_TRUE(program.quit()) << program.describe();
    }
}

// The welcome window open behind the settings: turning the login switch on there writes the
// autostart entry, and the settings window keeps the keyboard and its place in front.
TEST(EndToEnd, TheLoginSwitchInTheSettingsLeavesThemInFront) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    Program& program = on.start({}, Program::Start::first);
    ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("settings.sidebar.general")) << program.describe();
    ASSERT_TRUE(program.clickWidget("settings.header.title")) << program.describe();
    std::uint32_t settings = 0;
    ASSERT_TRUE(waitFor([&] {
        settings = desktop.activeWindow();
        // The settings window is named "Zadadizu" alone, the welcome window "Zadadizu 主界面".
        return settings != 0 && desktop.run({"xdotool", "getwindowname", std::to_string(settings)}).out == "Zadadizu\n";
    })) << "the settings window did not take the keyboard";
    ASSERT_TRUE(showsNow(program, "home.title"));

    const fs::path autostart = homes.home / ".config" / "autostart";
    const auto entryWritten = [&] {
        std::error_code error;
        return fs::is_directory(autostart, error) && !fs::is_empty(autostart, error);
    };
    ASSERT_TRUE(program.clickUntil("general.login", entryWritten)) << program.describe();
    // The grant is heard: the welcome window either comes forward or says it stays behind.
    EXPECT_TRUE(waitFor([&] {
        return desktop.activeWindow() != settings ||
               program.log().find("a grant leaves the window behind the one in front") != std::string::npos;
    })) << program.describe();
    desktop.screenshot("login-switched-on");
    EXPECT_EQ(desktop.activeWindow(), settings) << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}

// On a short screen under openbox, whose frame adds a title bar and borders, the welcome window
// with its frame is inside the desktop's work area (the screen less the tray's panel).
TEST(EndToEnd, OnAShortScreenTheWelcomeWindowAndItsFrameFitTheWorkArea) {
    for (const int height : {800, 768}) {
        SCOPED_TRACE(height);
        PrivateDesktop on(Desktop::Options{.height = height});
        E2E_REQUIRE_DESKTOP(on.desktop);
        Desktop& desktop = on.desktop;
        Program& program = on.start({}, Program::Start::first);
        ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
        // Numbers after the first "=" of xprop's answer, or after a label of xwininfo's.
        const auto numbers = [](const std::string& text) {
            std::vector<int> out;
            std::istringstream in(text.substr(text.find('=') == std::string::npos ? 0 : text.find('=') + 1));
            for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
            return out;
        };
        const auto after = [](const std::string& text, const std::string& label) {
            const auto at = text.find(label);
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
        };
        const auto area = numbers(desktop.run({"xprop", "-root", "_NET_WORKAREA"}).out);
        ASSERT_GE(area.size(), 4u);
        struct Outer {
            int top = 0, bottom = 0, left = 0, right = 0, title = 0;
        };
        std::optional<Outer> outer;
        const bool inside = waitFor([&] {
            std::string window = desktop.run({"xdotool", "search", "--onlyvisible", "--name", "^Zadadizu 主界面$"}).out;
            window = window.substr(0, window.find('\n'));
            if (window.empty()) return false;
            const auto extents = numbers(desktop.run({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}).out);
            const std::string info = desktop.run({"xwininfo", "-id", window}).out;
            const int x = after(info, "Absolute upper-left X:"), y = after(info, "Absolute upper-left Y:");
            const int w = after(info, "Width:"), h = after(info, "Height:");
            if (extents.size() != 4 || w <= 0 || h <= 0) return false;
            outer = Outer{.top = y - extents[2],
                          .bottom = y + h + extents[3],
                          .left = x - extents[0],
                          .right = x + w + extents[1],
                          .title = extents[2]};
            return outer->title > 0 && outer->top >= area[1] && outer->bottom <= area[1] + area[3] &&
                   outer->left >= area[0] && outer->right <= area[0] + area[2];
        });
        desktop.screenshot("welcome-" + std::to_string(height));
        ASSERT_TRUE(outer) << "no welcome window with a frame\n" << program.describe();
        EXPECT_TRUE(inside) << "the frame spans " << outer->top << ".." << outer->bottom << " (title bar " << outer->title
                            << ") in a work area " << area[1] << ".." << area[1] + area[3];
        // Its footer shows in full.
        const auto footer = box(program, "home.footer");
        ASSERT_TRUE(footer) << program.describe();
        EXPECT_LE(footer->y + footer->h, area[1] + area[3]);
        program.quit();
    }
}
