// Claude Code's requests on the island of the running program, decided the way a user does:
// a click on the card's buttons (at the places the interface probe reports) or the card's
// global chord, and what the agent then does.
#include "tests/EndToEnd/EndToEndSupport.h"

#include <fstream>
#include <set>

using namespace e2e;
using testsupport::TempDir;

namespace {

const std::string denial = "用户在 Zadadizu 中拒绝了这个操作。";

// The approval card for a command containing `needle`, once it shows with its buttons.
bool waitForApproval(Program& program, const std::string& needle, double seconds = stepLimit) {
    return waitFor(
        [&] {
            auto snapshot = program.probe();
            if (!snapshot || !snapshot->contains("command") || !snapshot->contains("island.card.allow")) return false;
            const std::string text = (*snapshot)["command"].value("text", "");
            return text.find(needle) != std::string::npos && (*snapshot)["island.card.allow"].value("visible", false) &&
                   (*snapshot)["island.card.deny"].value("visible", false);
        },
        seconds);
}

std::string fileText(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? testsupport::readText(file) : std::string();
}

// How long ago (wall clock) the probe saw `name` shown; a large figure when it did not say.
double shownSecondsAgo(Program& program, const std::string& name) {
    auto snapshot = program.probe();
    if (!snapshot || !snapshot->contains(name) || !(*snapshot)[name].contains("shownAt")) return 1e9;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return now - (*snapshot)[name]["shownAt"].get<double>();
}

// The distinct tool calls whose result told the model of the user's denial.
std::size_t deniedToolCalls(const fs::path& log) {
    std::set<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find("tool_result");
        if (at == std::string::npos) continue;
        auto record = veviva::json::parseObject(line);
        if (!record) continue;
        for (const auto& message : (*record)["body"].value("messages", Json::array())) {
            if (!message.contains("content") || !message["content"].is_array()) continue;
            for (const auto& part : message["content"])
                if (part.value("type", "") == "tool_result" && part.dump().find(denial) != std::string::npos)
                    calls.insert(part.value("tool_use_id", ""));
        }
    }
    return calls.size();
}

}  // namespace

// Four commands, one decision each: allow by click, deny by click, the chord once the card
// has been on screen past its second, and the chord pressed within that second (ignored, then
// denied by click).
TEST(EndToEnd, ClaudeCommandsDecidedOnTheIslandCard) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    E2E_REQUIRE_TMUX();
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    ClaudeInTmux::prepare(homes);
    Program program(desktop, homes);
    ASSERT_TRUE(waitFor([&] { return jsonFileHolds(homes.claude / "settings.json", homes.hookCommand("claude")); },
                        startLimit))
        << program.describe();
    ClaudeInTmux agent(claudePath, homes, "bash4", "Write the four words");
    ASSERT_EQ(agent.startError, "");
    const fs::path target = homes.project / "agent_target.txt";

    // Allowed with a click: the command runs.
    ASSERT_TRUE(waitForApproval(program, "echo one", startLimit)) << agent.screen() << program.describe();
    desktop.screenshot("1-approval-card");
    EXPECT_EQ(fileText(target), "");  // the agent waits for the user
    ASSERT_TRUE(program.clickWidget("island.card.allow"));
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\n"; })) << agent.screen();

    // Denied with a click: nothing runs, and the model hears why.
    ASSERT_TRUE(waitForApproval(program, "echo two")) << agent.screen();
    desktop.screenshot("2-approval-card");
    ASSERT_TRUE(program.clickWidget("island.card.deny"));
    ASSERT_TRUE(waitFor([&] { return agent.modelWasTold(denial); })) << agent.screen();
    EXPECT_EQ(fileText(target), "one\n");

    // The chord, once the card has been on screen for more than a second: allowed. The card
    // was there before the probe saw it, so a wait from that sighting is a lower bound.
    ASSERT_TRUE(waitForApproval(program, "echo three")) << agent.screen();
    const auto seen = std::chrono::steady_clock::now();
    waitFor([&] { return std::chrono::steady_clock::now() - seen > std::chrono::milliseconds(1500); }, 5);
    desktop.screenshot("3-approval-card");
    desktop.key("ctrl+y");
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\nthree\n"; })) << agent.screen();

    // The chord within the card's first second does nothing: the card stays, and a click on
    // its deny button afterwards is what the model hears. Checked only when the press provably
    // came early enough (a loaded machine may be too slow to press it in time).
    ASSERT_TRUE(waitForApproval(program, "echo four")) << agent.screen();
    const bool pressed = shownSecondsAgo(program, "island.card.allow") < 0.5;
    if (pressed) desktop.key("ctrl+y");
    const double sincePressed = shownSecondsAgo(program, "island.card.allow");
    desktop.screenshot("4-approval-card");
    if (pressed && sincePressed < 0.95) {
        ASSERT_TRUE(program.clickWidget("island.card.deny"));
        EXPECT_TRUE(waitFor([&] { return deniedToolCalls(agent.requestLog()) == 2; })) << agent.screen();
        EXPECT_EQ(fileText(target), "one\nthree\n");
    } else {
        std::printf("the chord could not be pressed within the card's first second here (%.2f s)\n", sincePressed);
    }
    program.quit();  // its clean exit is checked where the program is started for that alone
}

namespace {

// The probe's key of a shown widget named `name` (or "name#n") whose accessible name begins
// with `spoken`, once there is one.
std::optional<std::string> waitForSpoken(Program& program, const std::string& name, const std::string& spoken,
                                         double seconds = stepLimit) {
    std::optional<std::string> key;
    waitFor(
        [&] {
            auto snapshot = program.probe();
            if (!snapshot) return false;
            for (const auto& [found, widget] : snapshot->items()) {
                if (found != name && !found.starts_with(name + "#")) continue;
                if (widget.value("visible", false) && widget.value("accessibleName", "").starts_with(spoken)) {
                    key = found;
                    return true;
                }
            }
            return false;
        },
        seconds);
    return key;
}

}  // namespace

// Claude Code's two questions answered on the question card: the model receives the answers.
TEST(EndToEnd, AClaudeQuestionAnsweredOnTheIslandCard) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    E2E_REQUIRE_TMUX();
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    ClaudeInTmux::prepare(homes);
    Program program(desktop, homes);
    ASSERT_TRUE(waitFor([&] { return jsonFileHolds(homes.claude / "settings.json", homes.hookCommand("claude")); },
                        startLimit))
        << program.describe();
    ClaudeInTmux agent(claudePath, homes, "question", "Ask me about the helper");
    ASSERT_EQ(agent.startError, "");

    // The first question takes one choice, the second several; then the answers go.
    auto cpp = waitForSpoken(program, "optionRow", "选项 2：C++", startLimit);
    ASSERT_TRUE(cpp) << agent.screen() << program.describe();
    desktop.screenshot("1-question-card");
    ASSERT_TRUE(program.clickWidget(*cpp));
    auto colors = waitForSpoken(program, "optionRow", "选项 2：Colors");
    if (!colors && program.clickWidget("forwardButton")) colors = waitForSpoken(program, "optionRow", "选项 2：Colors");
    ASSERT_TRUE(colors) << agent.screen();
    ASSERT_TRUE(program.clickWidget(*colors));
    desktop.screenshot("2-question-card");
    ASSERT_TRUE(program.waitForWidget("submitButton"));
    ASSERT_TRUE(program.clickWidget("submitButton"));

    EXPECT_TRUE(waitFor([&] { return agent.modelWasTold("C++") && agent.modelWasTold("Colors"); })) << agent.screen();
    program.quit();  // its clean exit is checked where the program is started for that alone
}

// A Claude Code plan approved on the plan card: the agent leaves plan mode for the chosen
// mode and goes on.
TEST(EndToEnd, AClaudePlanApprovedOnTheIslandCard) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    E2E_REQUIRE_TMUX();
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    ClaudeInTmux::prepare(homes);
    Program program(desktop, homes);
    ASSERT_TRUE(waitFor([&] { return jsonFileHolds(homes.claude / "settings.json", homes.hookCommand("claude")); },
                        startLimit))
        << program.describe();
    ClaudeInTmux agent(claudePath, homes, "plan", "Plan a greeting module", {"--permission-mode", "plan"});
    ASSERT_EQ(agent.startError, "");

    ASSERT_TRUE(program.waitForWidget("modeRow2", startLimit)) << agent.screen() << program.describe();
    ASSERT_TRUE(program.waitForWidget("planCard"));
    desktop.screenshot("plan-card");
    ASSERT_TRUE(program.clickWidget("modeRow2"));  // accept edits
    // The plan's tool result reaches the model and the agent runs on in the chosen mode.
    EXPECT_TRUE(waitFor([&] { return !toolResults(agent.requestLog()).empty() && agent.screen().find("accept edits on") != std::string::npos; }))
        << agent.screen();
    EXPECT_EQ(agent.screen().find("plan mode on"), std::string::npos) << agent.screen();
    program.quit();  // its clean exit is checked where the program is started for that alone
}
