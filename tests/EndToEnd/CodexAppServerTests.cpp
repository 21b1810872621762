// Codex started by the running program itself, from its new-task panel, with the program's
// hooks off: the thread runs on an app-server the program holds, the turn's approval comes
// to the island as a card, and the card's allow button lets the command run.
#include "VevivaCore/Support/Json.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/ProjectFolder.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace e2e;
using testsupport::TempDir;

namespace {

// The program's settings before it starts: hooks off, and the new-task panel on a Codex task
// in the project.
void seedDefaults(const Homes& homes, const fs::path& project) {
    const Json defaults = {{"agentHooksEnabled", false},
                           {"newTaskTarget", "codexApp"},
                           {"newTaskFullAccess", false},
                           {"newTaskProjects", Json::array({project.string()})}};
    const fs::path file = homes.veviva / "defaults.json";
    testsupport::writeText(file, defaults.dump(2));
    ::chmod(file.c_str(), 0600);
}

bool shows(Program& program, const std::string& name) {
    auto snapshot = program.probe();
    return snapshot && snapshot->contains(name) && (*snapshot)[name].value("visible", false);
}

// The text of the first widget named `name` whose text holds `needle`.
bool textShows(Program& program, const std::string& name, const std::string& needle) {
    auto snapshot = program.probe();
    return snapshot && snapshot->contains(name) && (*snapshot)[name].value("text", "").find(needle) != std::string::npos;
}

}  // namespace

TEST(EndToEnd, CodexStartedFromTheNewTaskPanelIsDecidedOnTheIslandCard) {
    ZADADIZU_REQUIRE_AGENT(codex, "codex");
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    // Outside /tmp: the monitor leaves sessions of scratch folders out, and the row is needed.
    ASSERT_EQ(on.listProject(), "");
    const fs::path project = homes.project;
    FakeEndpoint endpoint("mock_openai.py", "shell", homes.root / "codex-logs", {"--escalate", "--cwd", project.string()});
    ASSERT_TRUE(endpoint.up());
    writeOfflineCodexConfig(homes.codex, endpoint.port());
    seedDefaults(homes, project);

    // The program finds the pinned Codex on its search path, as a user's would.
    const char* path = std::getenv("PATH");
    Program& program =
        on.start({{"PATH", codex.parent_path().string() + ":" + (path ? std::string(path) : std::string("/usr/bin:/bin"))}});

    // The island's header: the strip expands on a click, and its new-task button opens the panel.
    ASSERT_TRUE(program.waitForWidget("compactGlance", startLimit)) << program.describe();
    ASSERT_TRUE(program.clickUntil("compactGlance", [&] { return shows(program, "island.header.newTask"); }))
        << program.describe();
    // Nothing to list yet: the empty list says so, with the reader's note on the Codex home that
    // holds no session data before Codex first runs.
    const auto widgetText = [&](const std::string& name) {
        auto widget = program.waitForWidget(name, 0);
        return widget ? widget->value("text", "") : std::string();
    };
    EXPECT_TRUE(waitFor([&] {
        return widgetText("emptyTitle") == "还没有可显示的任务" &&
               widgetText("emptyLine") == "Codex：未找到受支持的 Codex 会话数据库或 sessions 日志目录。";
    })) << program.describe();
    // The sound button turns the monitor's sound setting on, and the program stores it.
    const fs::path defaults = homes.veviva / "defaults.json";
    auto soundStored = [&] {
        auto stored = veviva::json::parseObject(fileText(defaults));
        return stored && stored->value("codexSoundEnabled", false);
    };
    ASSERT_FALSE(soundStored());
    ASSERT_TRUE(program.clickUntil("island.header.sound", soundStored)) << program.describe();
    ASSERT_TRUE(program.clickUntil("island.header.newTask", [&] { return shows(program, "newTaskPrompt"); }))
        << program.describe();
    desktop.screenshot("new-task-panel");
    ASSERT_TRUE(program.clickWidget("newTaskPrompt"));
    desktop.run({"xdotool", "type", "--delay", "20", "Write the greeting file"});
    ASSERT_TRUE(waitFor([&] { return textShows(program, "newTaskPrompt", "Write the greeting file"); }))
        << program.describe();
    desktop.key("Return");

    // The turn's approval reaches the island as a card; nothing ran yet.
    const fs::path target = project / "agent_target.txt";
    ASSERT_TRUE(waitFor([&] { return shows(program, "island.card.allow"); }, startLimit)) << program.describe();
    desktop.screenshot("codex-app-server-card");
    EXPECT_TRUE(waitFor([&] { return !shows(program, "newTaskPanel"); })) << "the panel closes once the task is sent";
    EXPECT_EQ(fileText(target), "");
    // No hook of the program was installed for Codex.
    EXPECT_FALSE(homes.holdsHooks("codex"));

    ASSERT_TRUE(program.clickUntil("island.card.allow", [&] { return !shows(program, "island.card.allow"); }))
        << program.describe();
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "hello-from-codex\n"; })) << program.describe();

    // The task's row archives it from its context menu once it has finished (before that the
    // same place holds the harmless "mark read"): the monitor stores it as archived.
    std::string row;
    auto archived = [&] {
        auto stored = veviva::json::parseObject(fileText(defaults));
        if (row.empty() || !stored || !stored->contains("archivedTasks")) return false;
        for (const auto& entry : (*stored)["archivedTasks"].items())
            if (entry.key().ends_with(row)) return true;
        return false;
    };
    EXPECT_TRUE(waitFor(
        [&] {
            if (archived()) return true;
            std::optional<Json> frame;
            if (auto snapshot = program.probe())
                for (const auto& entry : snapshot->items())
                    if (entry.key().starts_with("island.row.") && entry.value().value("visible", false)) {
                        row = entry.key().substr(std::string("island.row.").size());
                        frame = entry.value();
                        break;
                    }
            if (!frame) {
                if (shows(program, "compactGlance")) program.clickWidget("compactGlance");
                return false;
            }
            desktop.run({"xdotool", "mousemove", "--sync", std::to_string((*frame)["x"].get<int>() + 40),
                         std::to_string((*frame)["y"].get<int>() + (*frame)["h"].get<int>() / 2)});
            desktop.run({"xdotool", "click", "3"});
            if (!program.waitForWidget("sessionMenu", 10)) return false;
            // From the bottom (copy session id, archive): a key lost on the way picks nothing
            // worse than the copy.
            desktop.key("Up");
            desktop.key("Up");
            desktop.screenshot("row-menu");
            desktop.key("Return");
            return waitFor(archived, 10);
        },
        startLimit))
        << program.describe();
    EXPECT_TRUE(program.quit()) << program.describe();
}
