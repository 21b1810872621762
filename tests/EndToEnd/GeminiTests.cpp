// Gemini CLI, headless, with the hooks the running program installed: its session reaches
// the program, which names it in the compact strip, lists it as running in the island and
// counts it in the tray while it runs, and no longer once it stopped.
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/ProjectFolder.h"

using namespace e2e;
using testsupport::TempDir;

namespace {

// The island's rows in the probe's snapshot: object name → what a screen reader says of it.
std::map<std::string, std::string> islandRows(const Json& snapshot) {
    std::map<std::string, std::string> rows;
    for (const auto& [name, widget] : snapshot.items())
        if (name.starts_with("island.row.") && widget.value("visible", false))
            rows[name] = widget.value("accessibleName", "");
    return rows;
}

// The expanded island until `holds`; `seen` gets its rows at the last look.
bool expandedIslandShows(Program& program, Desktop& desktop, const std::function<bool(const Json&)>& holds,
                         std::map<std::string, std::string>& seen, double seconds = stepLimit) {
    return e2e::expandedIslandShows(
        program, desktop,
        [&](const Json& snapshot) {
            seen = islandRows(snapshot);
            return holds(snapshot);
        },
        seconds);
}

std::string describeRows(const std::map<std::string, std::string>& rows) {
    std::string out = "rows:";
    for (const auto& [name, spoken] : rows) out += "\n  " + name + " = " + spoken;
    return out;
}

}  // namespace

TEST(EndToEnd, AGeminiSessionReachesTheRunningProgram) {
    ZADADIZU_REQUIRE_AGENT(gemini, "gemini");
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    TempDir& dir = on.dir;
    // Sessions that work in a temporary folder are not listed: the project lies elsewhere.
    ASSERT_EQ(on.listProject(), "");
    const fs::path project = homes.project;
    ASSERT_FALSE(veviva::isScratch(veviva::CodingSession{.cwd = project.string()})) << project;
    testsupport::writeText(homes.gemini / "settings.json", R"({"security": {"auth": {"selectedType": "gemini-api-key"}}})");
    ASSERT_EQ(on.startInTray(), "");
    Program& program = *on.program;
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("gemini"); }, startLimit)) << program.describe();

    std::string tip;
    ASSERT_TRUE(program.trayToolTipShows("Zadadizu · 0 个等你处理 · 0 个运行中", tip)) << tip;

    // The agent's command holds it running until the test opens the gate.
    const fs::path gate = dir / "gate";
    FakeEndpoint endpoint("mock_gemini.py", "shell", dir / "gemini-logs",
                          {"--cwd", project.string(), "--gate", gate.string()});
    ASSERT_TRUE(endpoint.up());
    auto environment = veviva::ChildProcess::currentEnvironment();
    environment.erase("VEVIVA_HOME");  // the relay finds the program through the hook command alone
    for (const auto& [name, value] : homes.environment()) environment[name] = value;
    environment["GOOGLE_GEMINI_BASE_URL"] = "http://127.0.0.1:" + std::to_string(endpoint.port());
    environment["GEMINI_API_KEY"] = "gemini-test-key";
    environment["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
    const int agent =
        veviva::ChildProcess::spawn({.executable = gemini,
                                     .arguments = {gemini.string(), "-p", "Write the greeting", "--approval-mode", "yolo"},
                                     .environment = environment,
                                     .workingDirectory = project,
                                     .nullInput = true,
                                     .newProcessGroup = true});
    struct Stop {
        int pid;
        ~Stop() { veviva::ChildProcess::stopGroup(pid, 2.0); }
    } stop{agent};

    // While it runs, the program counts it as running, and the island lists it as running
    // (what a screen reader says of a row: agent, title (the prompt), status, where it opens).
    EXPECT_TRUE(program.trayToolTipShows("Zadadizu · 0 个等你处理 · 1 个运行中", tip, startLimit))
        << tip << program.describe();
    // The compact strip names it: its whole title, which the strip has room for, what it does,
    // and the running count, which is also what a screen reader hears of the strip.
    const auto compactShows = [&](const Json& snapshot) {
        const auto spoken = [&](const std::string& name) {
            return snapshot.contains(name) ? snapshot[name].value("accessibleName", "") : std::string();
        };
        return spoken("focusTitle") == "Write the greeting" && !spoken("focusDetail").empty() &&
               spoken("compactGlance") == "展开 AI 任务灵动岛，0 个任务等你处理，1 个运行中，0 条新动态";
    };
    EXPECT_TRUE(waitFor([&] {
        auto snapshot = program.probe();
        return snapshot && compactShows(*snapshot);
    })) << program.describe();
    desktop.screenshot("gemini-running-compact");
    std::map<std::string, std::string> rows;
    const auto listsItRunning = [&](const Json&) {
        return rows.size() == 1 && rows.begin()->second.starts_with("Gemini CLI，Write the greeting，进行中，");
    };
    EXPECT_TRUE(expandedIslandShows(program, desktop, listsItRunning, rows)) << describeRows(rows) << program.describe();
    desktop.screenshot("gemini-running");

    testsupport::writeText(gate, "");
    std::optional<veviva::ChildProcess::Status> ended;
    ASSERT_TRUE(waitFor([&] { return (ended = veviva::ChildProcess::poll(agent)).has_value(); }, startLimit));
    EXPECT_TRUE(ended->exited && ended->code == 0);
    EXPECT_EQ(testsupport::readText(project / "agent_target.txt"), "hello-from-gemini\n");

    // Once it stopped (its session ended, its process is gone), no longer: the island's list
    // is empty and the tray counts nothing running.
    const auto listsNothing = [&](const Json& snapshot) {
        return rows.empty() && snapshot.contains("emptyState") && !snapshot.contains("runningCount");
    };
    EXPECT_TRUE(expandedIslandShows(program, desktop, listsNothing, rows)) << describeRows(rows) << program.describe();
    desktop.screenshot("gemini-stopped");
    EXPECT_TRUE(program.trayToolTipShows("Zadadizu · 0 个等你处理 · 0 个运行中", tip)) << tip;
    EXPECT_TRUE(program.quit()) << program.describe();
}
