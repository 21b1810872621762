// The settings window of the running program, reached the way a user does: the tray menu's
// "设置…" and "近 7 天会话…", the sidebar's entries, closing and opening the window again; the
// history pane listing a real Claude Code session; the agents pane's "一键授权", after which
// the real Codex lists the program's hooks as trusted; and the apps pane that an unreadable
// launcher configuration opens, from its banner to a started app and the proxy switch.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/CodexAppServer/CodexHookTrust.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/ProjectFolder.h"
#include "tests/Support/TestSupport.h"

#include <QUrl>

#include <csignal>
#include <cstdlib>

using namespace e2e;
using veviva::CodexHookRuntimeStatusReader;

namespace {

// The widget is on screen now (no waiting).
bool shows(Program& program, const std::string& name) { return program.waitForWidget(name, 0).has_value(); }

// Opens the settings from the tray menu: the window shows with its sidebar.
void openSettings(Desktop& desktop, Program& program) {
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("settings.sidebar.general")) << program.describe();
}

// Clicks a sidebar entry until the header names its pane.
bool choosePane(Program& program, const std::string& raw, const std::string& title) {
    return program.clickUntil("settings.sidebar." + raw, [&] { return textOf(program, "settings.header.title") == title; });
}

const fs::path desktopPeers = fs::path(ZADADIZU_SOURCE_DIR) / "tests/Peers/Desktop/desktop_peers.py";

// Reads the peer's lines until one equals `wanted` (or `seconds` passed).
bool heard(testsupport::PeerProcess& peer, const std::string& wanted, double seconds = stepLimit) {
    return waitFor(
        [&] {
            while (auto line = peer.readLine(0.05))
                if (*line == wanted) return true;
            return false;
        },
        seconds);
}

std::string fileURI(const fs::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

TEST(EndToEnd, SettingsOpenOnGeneralEveryEntryOpensItsPaneAndThePaneSurvivesAClose) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startInTray(), "");
    Desktop& desktop = on.desktop;
    Program& program = *on.program;

    openSettings(desktop, program);
    ASSERT_TRUE(waitFor([&] { return shows(program, "generalPane"); })) << program.describe();
    EXPECT_EQ(textOf(program, "settings.header.title"), "通用");
    EXPECT_TRUE(shows(program, "general.login"));
    EXPECT_TRUE(shows(program, "general.shortcut.switcher.button"));
    EXPECT_EQ(textOf(program, "settings.brand.version").rfind("版本 ", 0), 0u);
    desktop.screenshot("1-general");

    // Every entry opens its pane; the panes of later parts show their header only.
    struct Entry {
        std::string raw, title, pane;
    };
    const std::vector<Entry> entries{
        {"agents", "Agent", "agentsPane"},    {"apps", "应用", "appsPane"},           {"island", "灵动岛", "islandPane"},
        {"alerts", "提醒", "alertsPane"},     {"phone", "手机", "phonePane"},         {"model", "AI 模型", "assistantPane"},
        {"menuBar", "菜单栏", "menuBarPane"}, {"history", "历史记录", "historyPane"}, {"general", "通用", "generalPane"},
    };
    for (const auto& entry : entries) {
        auto item = program.waitForWidget("settings.sidebar." + entry.raw);
        ASSERT_TRUE(item) << entry.raw << program.describe();
        EXPECT_EQ(item->value("accessibleName", "").rfind(entry.title, 0), 0u) << entry.raw;
        ASSERT_TRUE(choosePane(program, entry.raw, entry.title)) << entry.raw << program.describe();
        if (!entry.pane.empty()) {
            EXPECT_TRUE(waitFor([&] { return shows(program, entry.pane); })) << entry.raw << program.describe();
        }
    }
    EXPECT_TRUE(shows(program, "general.login"));

    // The island pane, then the window closed and opened again: the same pane.
    ASSERT_TRUE(choosePane(program, "island", "灵动岛")) << program.describe();
    ASSERT_TRUE(waitFor([&] { return shows(program, "island.enabled"); })) << program.describe();
    desktop.screenshot("2-island");
    desktop.key("ctrl+w");
    if (!waitFor([&] { return !shows(program, "settings.sidebar.general"); }, 10)) desktop.key("alt+F4");
    ASSERT_TRUE(waitFor([&] { return !shows(program, "settings.sidebar.general"); })) << program.describe();
    openSettings(desktop, program);
    EXPECT_TRUE(waitFor([&] { return shows(program, "islandPane"); })) << program.describe();
    EXPECT_EQ(textOf(program, "settings.header.title"), "灵动岛");
    desktop.screenshot("3-island-again");

    // The tray menu's "近 7 天会话…" brings the window forward on the history entry.
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.近 7 天会话…")) << program.describe();
    EXPECT_TRUE(waitFor([&] { return textOf(program, "settings.header.title") == "历史记录"; })) << program.describe();
    // Esc closes it, as Ctrl+W does.
    desktop.key("Escape");
    EXPECT_TRUE(waitFor([&] { return !shows(program, "settings.sidebar.general"); })) << "Esc left the window open\n"
                                                                                      << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}

// A Claude Code session run in a project folder (not a scratch one, which the history leaves out)
// is a row of today in the history pane that "近 7 天会话…" opens.
TEST(EndToEnd, SevenDaysListsARealClaudeSessionOfToday) {
    ZADADIZU_REQUIRE_AGENT(claude, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.listProject(), "");
    ASSERT_EQ(on.startProgram(), "");
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    Program& program = *on.program;
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();

    const std::string prompt = "Say hello";
    ASSERT_EQ(on.startClaude(claude, "text", prompt), "");
    ClaudeInTmux& agent = *on.agent;
    // The transcript is written once the reply came; the pane reads it when it comes on screen.
    const fs::path transcripts = homes.claude / "projects";
    auto replied = [&] {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(transcripts, error); it != fs::recursive_directory_iterator();
             it.increment(error))
            if (it->path().extension() == ".jsonl" &&
                testsupport::readText(it->path()).find("\"assistant\"") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(replied, startLimit)) << agent.screen();

    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.近 7 天会话…")) << program.describe();
    ASSERT_TRUE(waitFor([&] { return textOf(program, "settings.header.title") == "历史记录"; })) << program.describe();
    ASSERT_TRUE(waitFor([&] { return shows(program, "history.row"); })) << program.describe();
    EXPECT_EQ(textOf(program, "history.row"), prompt);
    EXPECT_FALSE(shows(program, "history.row#2")) << program.describe();
    EXPECT_EQ(textOf(program, "history.day").rfind("今天", 0), 0u) << program.describe();
    // Claude Code's read had no problem (the empty Codex home may have its own line).
    for (const std::string issue : {"history.issue", "history.issue#2", "history.issue#3"})
        EXPECT_FALSE(textOf(program, issue).starts_with("Claude Code")) << program.describe();
    desktop.screenshot("1-history");
    EXPECT_TRUE(program.quit()) << program.describe();
}

TEST(EndToEnd, OneClickTrustMakesCodexTrustTheProgramsHooks) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    writeOfflineCodexConfig(homes.codex, testsupport::closedLoopbackPort());
    // Codex's app-server may take longer than its usual 15 s to start on a loaded machine.
    Program& program = on.start({{"ZADADIZU_CODEX_HOOKS_LIMIT", "90"}});
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("codex"); }, startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();

    openSettings(desktop, program);
    ASSERT_TRUE(choosePane(program, "agents", "Agent")) << program.describe();
    // The program reads the trust state with Codex itself: our hooks wait for it.
    ASSERT_TRUE(waitFor([&] { return textOf(program, "agents.codex.hooksRow.action") == "一键授权"; }, startLimit))
        << program.describe();
    // The state follows once the first read of Codex's folder has come in.
    EXPECT_TRUE(waitFor([&] { return textOf(program, "agents.codex.state") == "需要处理"; }))
        << textOf(program, "agents.codex.state");
    desktop.screenshot("1-needs-trust");
    ASSERT_TRUE(program.clickUntil("agents.codex.hooksRow.action", [&] {
        return !shows(program, "agents.codex.hooksRow.action");
    })) << program.describe();
    // Read again by the program: the hooks row says they are trusted.
    EXPECT_TRUE(
        waitFor([&] { return textOf(program, "agents.codex.hooksRow.detail").starts_with("已接入并已信任"); }, startLimit))
        << program.describe();
    desktop.screenshot("2-trusted");

    // Codex, asked on its own, lists every hook of the program as trusted.
    CodexHookRuntimeStatusReader reader(codex, 90, homes.hookCommand("codex"));
    reader.processEnvironment = [&] {
        auto environment = homes.environment();
        if (const char* path = std::getenv("PATH")) environment["PATH"] = path;
        return environment;
    };
    const auto status = reader.readNow(homes.codex);
    EXPECT_GE(status.total, 1);
    EXPECT_EQ(status.trusted, status.total);
    EXPECT_EQ(status.untrusted, 0);
    EXPECT_TRUE(program.quit()) << program.describe();
}

// An unreadable config.json opens the apps page with its banner and keeps the file; mended and
// reloaded, "打开" starts the app of a profile, and the proxy switch rewrites config.json.
TEST(EndToEnd, ABrokenLauncherConfigurationOpensTheAppsPaneWhoseEditsReachTheFile) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    const bool peersInstalled = fs::exists("/usr/bin/dbus-daemon") && fs::exists("/usr/lib/python3/dist-packages/dbus") &&
                                fs::exists("/usr/lib/python3/dist-packages/gi");
    if (!peersInstalled) {
        if (testsupport::inCI()) FAIL() << "dbus-daemon, python3-dbus or python3-gi is missing";
        GTEST_SKIP() << "dbus-daemon, python3-dbus or python3-gi is not installed";
    }
    Homes& homes = on.homes;
    const fs::path config = homes.veviva / "config.json";
    const std::string broken = "{\"version\": 1, \"proxy\": {\"enabled\": tru";
    testsupport::writeText(config, broken);
    // The desktop's file manager, on the program's session bus.
    SessionBus bus(on.dir.path());
    const std::map<std::string, std::string> peerEnvironment{
        {"PATH", "/usr/bin:/bin"},      {"LANG", "C.UTF-8"},
        {"HOME", homes.home.string()},  {"DBUS_SESSION_BUS_ADDRESS", bus.address},
        {"DISPLAY", desktop.display()}, {"NO_AT_BRIDGE", "1"}};
    testsupport::PeerProcess fileManager("/usr/bin/python3", {desktopPeers.string(), "file-manager"}, peerEnvironment);
    ASSERT_EQ(fileManager.readLine(stepLimit), std::optional<std::string>("ready"));
    Program& program = on.start({{"DBUS_SESSION_BUS_ADDRESS", bus.address}});

    ASSERT_TRUE(program.waitForWidget("appsPane", startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return textOf(program, "apps.problem.text").rfind("配置文件无法读取：", 0) == 0; }))
        << program.describe();
    EXPECT_EQ(textOf(program, "settings.header.title"), "应用");
    EXPECT_TRUE(shows(program, "apps.problem.reload"));
    desktop.screenshot("apps-1-banner");
    EXPECT_EQ(testsupport::readText(config), broken) << "the unreadable file is kept as it was";
    // "显示配置文件" asks the file manager to show the file.
    EXPECT_TRUE(program.clickUntil("apps.problem.reveal", [&] {
        return heard(fileManager, "ShowItems " + fileURI(config), 2);
    })) << program.describe();

    // A fake app: a desktop entry whose program leaves a mark and stays.
    const fs::path mark = homes.run / "fake-app-started";
    const fs::path script = homes.run / "fake-app";
    testsupport::writeText(script, "#!/bin/sh\necho $$ > '" + mark.string() + "'\nexec sleep 300\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path entry = homes.run / "fake-app.desktop";
    testsupport::writeText(entry, "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + script.string() + "\n");
    testsupport::writeText(config, R"({"version": 1, "proxy": {"enabled": false, "protocol": "http", "host": "127.0.0.1",)"
                                   R"( "port": 7897, "bypass": ["localhost"]}, "profiles": [{"id": "fake", "name": "Fake",)"
                                   R"( "kind": "gui", "path": ")" +
                                       entry.string() + R"(", "arguments": [], "launchMethod": "environment"}]})");
    ASSERT_TRUE(program.clickUntil("apps.problem.reload", [&] { return !shows(program, "apps.problem.reload"); }))
        << program.describe();
    ASSERT_TRUE(program.clickUntil("apps.tab.app", [&] { return shows(program, "appRow.fake.open"); }))
        << program.describe();
    desktop.screenshot("apps-2-profiles");
    // One click on "打开" starts it: a click that starts nothing is the fault, never retried away.
    ASSERT_TRUE(program.waitForWidget("appRow.fake.open")) << program.describe();
    ASSERT_TRUE(program.clickWidget("appRow.fake.open")) << program.describe();
    ASSERT_TRUE(waitFor([&] { return fs::exists(mark); })) << "one click on 打开 started nothing\n" << program.describe();
    EXPECT_TRUE(waitFor([&] { return textOf(program, "appRow.fake.second") == "已启动"; })) << program.describe();

    // Two desktop entries dragged from another program onto the pane become two profiles.
    const fs::path notes = homes.run / "notes.desktop", paint = homes.run / "paint.desktop";
    testsupport::writeText(notes, "[Desktop Entry]\nType=Application\nName=Notes\nExec=/bin/true\n");
    testsupport::writeText(paint, "[Desktop Entry]\nType=Application\nName=Paint\nExec=/bin/true\n");
    testsupport::PeerProcess source("/usr/bin/python3",
                                    {desktopPeers.string(), "drag-source", fileURI(notes), fileURI(paint)}, peerEnvironment);
    const auto ready = source.readLine(stepLimit);
    int sourceX = 0, sourceY = 0;
    ASSERT_TRUE(ready && std::sscanf(ready->c_str(), "ready %d %d", &sourceX, &sourceY) == 2) << ready.value_or("(nothing)");
    const auto pane = program.waitForWidget("appsPane");
    ASSERT_TRUE(pane) << program.describe();
    const int targetX = (*pane)["x"].get<int>() + (*pane)["w"].get<int>() / 2;
    const int targetY = (*pane)["y"].get<int>() + (*pane)["h"].get<int>() * 3 / 4;
    auto move = [&](int x, int y) { desktop.run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}); };
    move(sourceX, sourceY);
    desktop.run({"xdotool", "mousedown", "1"});
    // Past the source's drag threshold, then over the pane until it shows where a drop lands.
    for (int step = 1; step <= 4 && !heard(source, "begin", 0.5); ++step) move(sourceX + 10 * step, sourceY + 10 * step);
    bool over = waitFor([&] {
        move(targetX, targetY);
        move(targetX + 4, targetY + 4);
        return shows(program, "apps.dropBorder");
    });
    // Released only once the source heard that the pane takes the drop.
    const bool accepted = over && heard(source, "accepted");
    desktop.screenshot("apps-3-dragging");
    desktop.run({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(over) << program.describe();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(heard(source, "sent")) << "the drop asked the source for its entries";
    ASSERT_TRUE(waitFor([&] {
        const std::string text = testsupport::readText(config);
        return text.find(notes.string()) != std::string::npos && text.find(paint.string()) != std::string::npos;
    })) << testsupport::readText(config)
        << program.describe();
    EXPECT_NE(testsupport::readText(config).find("\"name\": \"Notes\""), std::string::npos) << testsupport::readText(config);
    EXPECT_TRUE(waitFor([&] { return !shows(program, "apps.dropBorder"); })) << program.describe();

    ASSERT_TRUE(program.clickUntil("apps.tab.proxy", [&] { return shows(program, "apps.proxy.switch"); }))
        << program.describe();
    ASSERT_TRUE(program.clickUntil("apps.proxy.switch", [&] {
        return testsupport::readText(config).find("\"enabled\": true") != std::string::npos;
    })) << program.describe();
    EXPECT_TRUE(waitFor([&] { return shows(program, "apps.proxy.address"); })) << program.describe();
    desktop.screenshot("apps-4-proxy");
    EXPECT_TRUE(program.quit()) << program.describe();
    // The app outlives the program (it was started for the user); it is ended by its own pid.
    waitFor([&] { return !testsupport::readText(mark).empty(); });
    if (const int pid = std::atoi(testsupport::readText(mark).c_str()); pid > 0) ::kill(pid, SIGTERM);
}

// "安装扩展" on the apps pane: the extension package installed beside the program goes to the
// editor's own command-line tool (a VS Code laid out as on Linux, its `code` on the search path),
// and once the editor holds the extension the row offers it no more.
TEST(EndToEnd, InstallingTheEditorExtensionHandsTheInstalledPackageToTheEditor) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    const fs::path tree = homes.home / "opt" / "code";
    fs::create_directories(tree / "resources" / "app");
    fs::create_directories(tree / "bin");
    testsupport::writeText(tree / "resources" / "app" / "product.json",
                           R"({"nameLong": "Visual Studio Code", "applicationName": "code", "dataFolderName": ".vscode",)"
                           R"( "urlProtocol": "vscode"})");
    testsupport::writeText(tree / "code", "#!/bin/sh\nexit 0\n");
    const fs::path heardArguments = homes.run / "code-arguments";
    testsupport::writeText(
        tree / "bin" / "code",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + heardArguments.string() +
            "'\n"
            "[ \"$1\" = --install-extension ] && mkdir -p \"$HOME/.vscode/extensions/veviva.terminal-focus-1.0.0\"\n"
            "exit 0\n");
    fs::permissions(tree / "code", fs::perms::owner_all);
    fs::permissions(tree / "bin" / "code", fs::perms::owner_all);
    fs::create_directories(homes.home / ".local" / "share" / "applications");
    testsupport::writeText(
        homes.home / ".local" / "share" / "applications" / "code.desktop",
        "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nExec=" + (tree / "code").string() + " %F\n");
    const char* path = std::getenv("PATH");
    Program& program = on.start({{"PATH", (tree / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
    openSettings(desktop, program);
    ASSERT_TRUE(choosePane(program, "apps", "应用")) << program.describe();
    const std::string install = "chip.回到集成终端.action";
    ASSERT_TRUE(program.waitForWidget(install)) << program.describe();
    EXPECT_EQ(textOf(program, install), "安装扩展");
    desktop.screenshot("extension-1-offered");
    const fs::path package =
        (fs::canonical(ZADADIZU_EXECUTABLE).parent_path() / ".." / "share" / "zadadizu" / "veviva-terminal-focus.vsix")
            .lexically_normal();
    ASSERT_TRUE(fs::is_regular_file(package)) << package << " is built beside the program";
    ASSERT_TRUE(program.clickUntil(install, [&] { return fs::exists(heardArguments); })) << program.describe();
    EXPECT_TRUE(waitFor([&] {
        return fileText(heardArguments) == "--install-extension\n" + package.string() + "\n--force\n";
    })) << fileText(heardArguments);
    EXPECT_TRUE(waitFor([&] { return !shows(program, install); })) << program.describe();
    desktop.screenshot("extension-2-installed");
    EXPECT_TRUE(program.quit()) << program.describe();
}

// The terminal chosen on the apps pane is the one the new-task panel names: with tmux chosen,
// the pane's picker shows it and the panel's target chip reads "tmux", not "终端".
TEST(EndToEnd, TheNewTaskPanelNamesTheTerminalChosenOnTheAppsPane) {
    ZADADIZU_REQUIRE_TMUX();
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    // What the apps pane's picker stores when tmux is chosen.
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"agentTerminal", "tmux"}}.dump());
    Program& program = on.start();
    openSettings(desktop, program);
    ASSERT_TRUE(choosePane(program, "apps", "应用")) << program.describe();
    ASSERT_TRUE(program.waitForWidget("apps.terminalPicker")) << program.describe();
    EXPECT_EQ(textOf(program, "apps.terminalPicker"), "tmux");
    desktop.screenshot("terminal-1-chosen");

    ASSERT_TRUE(program.clickUntil("compactGlance", [&] { return shows(program, "island.header.newTask"); }))
        << program.describe();
    ASSERT_TRUE(program.clickUntil("island.header.newTask", [&] { return shows(program, "targetChip"); }))
        << program.describe();
    EXPECT_TRUE(waitFor([&] {
        const std::string chip = textOf(program, "targetChip");
        return chip.find("tmux") != std::string::npos && chip.find("终端") == std::string::npos;
    })) << textOf(program, "targetChip");
    desktop.screenshot("terminal-2-new-task");
    EXPECT_TRUE(program.quit()) << program.describe();
}

// On X11 a jump outlines the terminal's window (the program knows where it lies): the apps
// pane's kitty and WezTerm rows say so, and nothing of panes.
TEST(EndToEnd, TheAppsPaneSaysAJumpOutlinesTheTerminalsWindowOnX11) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Program& program = on.start();
    openSettings(desktop, program);
    ASSERT_TRUE(choosePane(program, "apps", "应用")) << program.describe();
    // kitty's row, and WezTerm's where it is listed too.
    ASSERT_TRUE(program.waitForWidget("chip.框出位置")) << program.describe();
    for (const std::string chip : {"chip.框出位置", "chip.框出位置#2"})
        if (const auto shown = program.waitForWidget(chip, 0)) {
            EXPECT_EQ(shown->value("accessibleName", ""), "框出位置：跳转时在 Agent 所在的终端窗口外描边，3 秒内淡出。")
                << chip;
        }
    desktop.screenshot("framing");
    EXPECT_TRUE(program.quit()) << program.describe();
}
