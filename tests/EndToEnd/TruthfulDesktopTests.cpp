// What the running program tells a Linux user, and whether it holds: the welcome window's
// steps read from this very desktop (a status-icon service on the session bus, a window
// manager that raises windows) and worded for it; every key hint of the tray menu and the
// application menu pressed and seen to act; the application menu's own commands; the new-task
// panel naming the terminal the apps pane picked; and an agent installed after the program
// started getting its hooks at once.
#include "Platform/Process/ChildProcess.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/LinuxWords.h"
#include "tests/Support/PeerProcess.h"

#include <algorithm>

using namespace e2e;
using testsupport::TempDir;

namespace {

bool visibleNow(Program& program, const std::string& name) { return program.waitForWidget(name, 0).has_value(); }

// A widget the window shows, also where it is scrolled out of sight: its text, once it is there.
std::optional<std::string> shownText(Program& program, const std::string& name, double seconds = stepLimit) {
    std::optional<std::string> text;
    waitFor(
        [&] {
            auto snapshot = program.probe();
            if (!snapshot || !snapshot->contains(name)) return false;
            text = (*snapshot)[name].value("text", "");
            return true;
        },
        seconds);
    return text;
}

// Every text of every shown widget in the probe's snapshot that names a Mac-only thing.
std::vector<std::string> macTexts(Program& program) {
    std::vector<std::string> found;
    auto snapshot = program.probe();
    if (!snapshot) return {"(no snapshot)"};
    for (const auto& [name, widget] : snapshot->items())
        for (const char* field : {"text", "accessibleName"}) {
            const std::string text = widget.value(field, "");
            if (!testsupport::macWordsIn(text).empty()) found.push_back(name + ": " + text);
        }
    return found;
}

const fs::path statusWatcher = "/usr/bin/status-notifier-watcher";

}  // namespace

// With a window manager and a status-icon service the desktop steps say what this desktop does
// (the pocket's only once it is on); on a bare X server without either they say what is out of
// reach and count for nothing. No text of the window names a Mac-only thing either way.
TEST(EndToEnd, TheWelcomeWindowSaysWhatThisDesktopDoes) {
    ZADADIZU_REQUIRE_TMUX();
    if (!fs::exists(statusWatcher)) {
        if (testsupport::inCI()) FAIL() << "status-notifier-watcher is missing";
        GTEST_SKIP() << "status-notifier-watcher is not installed";
    }
    const std::vector<std::string> steps{"accessibility", "automation", "screenRecording"};
    {
        PrivateDesktop on;
        E2E_REQUIRE_DESKTOP(on.desktop);
        Desktop& desktop = on.desktop;
        // The desktop's own status-icon service on a private bus.
        StatusBus bus(on.dir.path(), on.homes, desktop);
        E2E_REQUIRE_STATUS_BUS(bus);
        Program& program = on.start(bus.programEnvironment(), Program::Start::first);
        ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
        for (const auto& step : steps) {
            // The pocket is off until the user turns it on: its step offers "开启" and claims nothing.
            if (step == "screenRecording")
                EXPECT_FALSE(shownText(program, "home.step." + step + ".granted", 0)) << step << program.describe();
            else EXPECT_EQ(shownText(program, "home.step." + step + ".granted"), "已开启") << step << program.describe();
            EXPECT_FALSE(shownText(program, "home.step." + step + ".unavailable", 0)) << step;
        }
        EXPECT_EQ(shownText(program, "home.step.screenRecording.title"), "用口袋打开状态栏图标");
        EXPECT_EQ(macTexts(program), std::vector<std::string>{});
        desktop.screenshot("1-offered");

        // The window's Ctrl+, opens the settings, as its application menu says.
        ASSERT_TRUE(waitFor([&] {
            if (!visibleNow(program, "settings.sidebar.general") && program.clickWidget("home.title"))
                desktop.key("ctrl+comma");
            return program.waitForWidget("settings.sidebar.general", 5).has_value();
        })) << program.describe();
        EXPECT_TRUE(program.quit()) << program.describe();
    }
    {
        PrivateDesktop on({.windowManager = false});
        E2E_REQUIRE_DESKTOP(on.desktop);
        Desktop& desktop = on.desktop;
        Program& program = on.start({}, Program::Start::first);
        ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
        for (const std::string step : {"accessibility", "screenRecording"}) {
            EXPECT_EQ(shownText(program, "home.step." + step + ".unavailable"), "这个桌面不支持")
                << step << program.describe();
            EXPECT_FALSE(shownText(program, "home.step." + step + ".granted", 0)) << step;
            EXPECT_TRUE(shownText(program, "home.step." + step + ".hint.unavailable.text", 0)) << step;
        }
        EXPECT_EQ(macTexts(program), std::vector<std::string>{});
        desktop.screenshot("2-bare");
        EXPECT_TRUE(program.quit()) << program.describe();
    }
}

// The tray menu's "Ctrl+," and "Ctrl+Q" act while the menu is open; the settings window's
// application menu opens the welcome window ("主界面") and says plainly that this build has no
// updater ("检查更新…"); every key its menu bar shows acts in that window: the editing keys in
// a text field, Ctrl+M and Ctrl+H put the window out of sight, Ctrl+W closes it.
TEST(EndToEnd, EveryKeyTheMenusShowActs) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startInTray(), "");
    Desktop& desktop = on.desktop;
    Program& program = *on.program;

    const auto openTrayMenu = [&] {
        return waitFor([&] {
            if (visibleNow(program, "statusMenu.设置…")) return true;
            auto icon = desktop.trayIconCentre(program.pid());
            if (!icon) return false;
            desktop.click(icon->first, icon->second);
            return program.waitForWidget("statusMenu.设置…", 10).has_value();
        });
    };
    ASSERT_TRUE(openTrayMenu()) << program.describe();
    desktop.screenshot("1-tray-menu");
    desktop.key("ctrl+comma");
    ASSERT_TRUE(program.waitForWidget("settings.sidebar.general")) << program.describe();
    EXPECT_FALSE(visibleNow(program, "statusMenu.设置…"));

    // The application menu in the settings window: "主界面" and "检查更新…".
    const auto chooseFromApplicationMenu = [&](const std::string& item) {
        return waitFor([&] {
            if (!visibleNow(program, item)) {
                auto bar = program.waitForWidget("settingsWindow.menuBar", 5);
                if (!bar) return false;
                desktop.click((*bar)["x"].get<int>() + 24, (*bar)["y"].get<int>() + (*bar)["h"].get<int>() / 2);
                if (!program.waitForWidget(item, 5)) return false;
            }
            return program.clickWidget(item) && waitFor([&] { return !visibleNow(program, item); }, 10);
        });
    };
    ASSERT_TRUE(chooseFromApplicationMenu("showHome")) << program.describe();
    EXPECT_TRUE(program.waitForWidget("home.title")) << program.describe();
    desktop.key("Escape");
    ASSERT_TRUE(waitFor([&] { return !visibleNow(program, "home.title"); })) << program.describe();
    ASSERT_TRUE(chooseFromApplicationMenu("checkForUpdates:")) << program.describe();
    auto alert = program.waitForWidget("alert");
    ASSERT_TRUE(alert) << program.describe();
    EXPECT_EQ(alert->value("accessibleName", ""), "这个版本没有自动更新");
    // This copy runs from its build tree: it is brought up to date by building it again.
    EXPECT_EQ(textOf(program, "alert.informative"),
              "Zadadizu 由源代码构建，不会自己下载新版本。要更新，请取得新的源代码，再用 ./scripts/run 重新构建。");
    desktop.screenshot("2-no-updater");
    desktop.key("Return");
    ASSERT_TRUE(waitFor([&] { return !visibleNow(program, "alert"); })) << program.describe();

    // The editing keys the menu bar shows, in a text field of the window.
    ASSERT_TRUE(program.clickUntil("settings.sidebar.model", [&] {
        return textOf(program, "settings.header.title") == "AI 模型";
    })) << program.describe();
    ASSERT_TRUE(program.clickWidget("model")) << program.describe();
    const auto field = [&] { return textOf(program, "model"); };
    desktop.key("ctrl+a");
    desktop.run({"xdotool", "type", "--delay", "30", "zz"});
    ASSERT_TRUE(waitFor([&] { return field() == "zz"; })) << program.describe();
    struct Step {
        std::string keys, wanted;
    };
    for (const Step& step : {Step{"ctrl+a ctrl+x", ""}, Step{"ctrl+v", "zz"}, Step{"ctrl+z", ""}, Step{"ctrl+shift+z", "zz"},
                             Step{"ctrl+a ctrl+c ctrl+v ctrl+v", "zzzz"}}) {
        std::vector<std::string> arguments{"xdotool", "key", "--delay", "60"};
        for (std::size_t at = 0; at < step.keys.size();) {
            const auto end = std::min(step.keys.find(' ', at), step.keys.size());
            arguments.push_back(step.keys.substr(at, end - at));
            at = end + 1;
        }
        desktop.run(arguments);
        EXPECT_TRUE(waitFor([&] { return field() == step.wanted; })) << step.keys << ": " << field();
    }

    // The window keys: Ctrl+M and Ctrl+H put it out of sight, Ctrl+W closes it.
    const auto iconic = [&](std::uint32_t window) {
        return desktop.run({"xprop", "-id", std::to_string(window), "WM_STATE"}).out.find("Iconic") != std::string::npos;
    };
    for (const char* key : {"ctrl+m", "ctrl+h"}) {
        if (!visibleNow(program, "settings.sidebar.general")) {
            ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…"));
        }
        ASSERT_TRUE(program.clickWidget("settings.header.title")) << program.describe();
        std::uint32_t window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = desktop.activeWindow()) != 0; }));
        desktop.key(key);
        EXPECT_TRUE(waitFor([&] { return iconic(window); })) << key;
        ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
        ASSERT_TRUE(waitFor([&] { return !iconic(window); })) << key;
    }
    ASSERT_TRUE(waitFor([&] {
        if (visibleNow(program, "settings.sidebar.general") && program.clickWidget("settings.header.title"))
            desktop.key("ctrl+w");
        return waitFor([&] { return !visibleNow(program, "settings.sidebar.general"); }, 5);
    })) << program.describe();

    // "Ctrl+Q" while the tray menu is open quits the program.
    ASSERT_TRUE(openTrayMenu()) << program.describe();
    desktop.key("ctrl+q");
    EXPECT_TRUE(waitFor([&] { return program.exitStatus().has_value(); }, startLimit)) << program.describe();
    EXPECT_EQ(program.exitStatus(), 0) << program.describe();
}

// No Claude Code folder when the program starts: the first real session makes it, the
// program's hooks are in its settings at once, and the next session's permission request
// reaches the program as a card whose "允许" lets the command run.
TEST(EndToEnd, ClaudeCodeInstalledAfterStartGetsTheHooksAtOnce) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    TempDir& dir = on.dir;
    Homes& homes = on.homes;
    fs::remove_all(homes.claude);
    // A plain start: Claude Code's opening would make its folder first.
    Program& program = on.start();
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("gemini"); }, startLimit)) << program.describe();
    ASSERT_FALSE(fs::exists(homes.claude));

    // The first session, headless: it makes the folder, and the hooks follow within seconds.
    fs::create_directories(dir / "first-logs");
    FakeEndpoint endpoint("mock_anthropic.py", "none", dir / "first-logs", {"--cwd", homes.project.string()});
    ASSERT_TRUE(endpoint.up());
    auto environment = veviva::ChildProcess::currentEnvironment();
    environment.erase("VEVIVA_HOME");  // the relay finds the program through the hook command alone
    for (const auto& [name, value] : claudeEnvironment(homes, endpoint.port())) environment[name] = value;
    const int first = veviva::ChildProcess::spawn({.executable = claudePath,
                                                   .arguments = {claudePath.string(), "-p", "Say hello"},
                                                   .environment = environment,
                                                   .workingDirectory = homes.project,
                                                   .nullInput = true,
                                                   .newProcessGroup = true});
    struct Stop {
        int pid;
        ~Stop() { veviva::ChildProcess::stopGroup(pid, 2.0); }
    } stop{first};
    ASSERT_TRUE(waitFor([&] { return fs::is_directory(homes.claude); }, startLimit)) << program.describe();
    // Far sooner than a pass of anything periodic would write them.
    EXPECT_TRUE(waitFor([&] { return homes.holdsHooks("claude"); }, 10)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("claude"); })) << program.describe();
    ASSERT_TRUE(waitFor([&] { return veviva::ChildProcess::poll(first).has_value(); }, startLimit));

    // The next session, in a terminal: its permission request reaches the program as a card.
    ClaudeInTmux::prepare(homes);
    EXPECT_TRUE(homes.holdsHooks("claude"));
    ASSERT_EQ(on.startClaude(claudePath, "bash", "Write the greeting"), "");
    ClaudeInTmux& agent = *on.agent;
    const fs::path target = homes.project / "agent_target.txt";
    ASSERT_TRUE(program.waitForWidget("island.card.allow", startLimit)) << agent.screen() << program.describe();
    desktop.screenshot("claude-after-start");
    ASSERT_TRUE(program.clickUntil("island.card.allow", [&] { return fileText(target) == "hello-from-bash\n"; }))
        << agent.screen() << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}
