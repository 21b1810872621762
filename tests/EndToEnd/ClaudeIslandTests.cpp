// Claude Code's requests on the island of the running program, decided the way a user does:
// a click on the card's buttons (at the places the interface probe reports) or the card's
// global chord, and what the agent then does.
#include "tests/EndToEnd/EndToEndSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Clicks `button` on the card for the command containing `needle` until that card leaves (a
// click may come before the panel takes input where it shows); whether it left.
bool decideByClick(Program& program, const std::string& button, const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(2 * stepLimit);
    for (bool clicked = false; std::chrono::steady_clock::now() < end; clicked = true) {
        if (!waitForApproval(program, needle, 0)) return clicked;
        if (!program.clickWidget(button)) continue;
        if (waitFor([&] { return !waitForApproval(program, needle, 0); }, 15)) return true;
    }
    return false;
}

// How long ago (wall clock) the probe saw `name` shown; a large figure when it did not say.
// The program's log line of its `n`th card chord (1-based), or "" before it.
std::string chordLine(const std::string& log, int n) {
    std::size_t at = 0;
    for (int seen = 0;; ++seen) {
        at = log.find("card chord ", at);
        if (at == std::string::npos) return "";
        const std::size_t end = log.find('\n', at);
        if (end == std::string::npos) return "";
        if (seen + 1 == n) return log.substr(at, end - at);
        at = end;
    }
}

int chordCount(const std::string& log) {
    int count = 0;
    for (std::size_t at = log.find("card chord "); at != std::string::npos; at = log.find("card chord ", at + 1)) ++count;
    return count;
}

// How long the card had been on screen, from a chord's log line.
double chordSeconds(const std::string& line) {
    const std::size_t at = line.find("on screen ");
    return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + 10);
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
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startProgram(), "");
    ASSERT_EQ(on.startClaude(claudePath, "bash4", "Write the four words"), "");
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    Program& program = *on.program;
    ClaudeInTmux& agent = *on.agent;
    const fs::path target = homes.project / "agent_target.txt";

    // Allowed with a click: the command runs.
    ASSERT_TRUE(waitForApproval(program, "echo one", startLimit)) << agent.screen() << program.describe();
    desktop.screenshot("1-approval-card");
    EXPECT_EQ(fileText(target), "");  // the agent waits for the user
    ASSERT_TRUE(decideByClick(program, "island.card.allow", "echo one")) << program.describe();
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\n"; })) << agent.screen();

    // Denied with a click: nothing runs, and the model hears why.
    ASSERT_TRUE(waitForApproval(program, "echo two")) << agent.screen();
    desktop.screenshot("2-approval-card");
    ASSERT_TRUE(decideByClick(program, "island.card.deny", "echo two")) << program.describe();
    ASSERT_TRUE(waitFor([&] { return agent.modelWasTold(denial); })) << agent.screen();
    EXPECT_EQ(fileText(target), "one\n");

    // The chord, once the card has been on screen for more than a second: allowed. The card
    // was there before the probe saw it, so a wait from that sighting is a lower bound.
    ASSERT_TRUE(waitForApproval(program, "echo three")) << agent.screen();
    ASSERT_TRUE(waitFor([&] { return allowChordHeld(program.log()); })) << program.describe();
    const auto seen = std::chrono::steady_clock::now();
    waitFor([&] { return std::chrono::steady_clock::now() - seen > std::chrono::milliseconds(1500); }, 5);
    desktop.screenshot("3-approval-card");
    // A loaded machine may still be settling the card a second and a half later: the program
    // logs that it ignored the chord, and the hand presses again once it has settled.
    for (int press = 0; press < 5; ++press) {
        const int before = chordCount(program.log());
        desktop.key("ctrl+y");
        std::string chord;
        ASSERT_TRUE(waitFor([&] {
            chord = chordLine(program.log(), before + 1);
            return !chord.empty() || fileText(target) == "one\nthree\n";
        })) << agent.screen()
            << program.describe();
        if (chord.find(" ignored,") == std::string::npos) break;
        std::printf("the card was still settling: %s\n", chord.c_str());
        const auto ignored = std::chrono::steady_clock::now();
        waitFor([&] { return std::chrono::steady_clock::now() - ignored > std::chrono::milliseconds(1500); }, 5);
    }
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\nthree\n"; })) << agent.screen() << program.describe();

    // The chord within the card's first second does nothing: the card stays, and a click on
    // its deny button afterwards is what the model hears. The program logs how long the card
    // had been on screen when the chord arrived; a loaded machine may deliver it too late, and
    // then the case cannot be judged here.
    // While the island itself has the keyboard (as after a click on it), its own keys act at
    // once and log no chord line; only the desktop-wide chord waits out the first second.
    ASSERT_TRUE(waitForApproval(program, "echo four")) << agent.screen();
    ASSERT_TRUE(waitFor([&] { return allowChordHeld(program.log()); })) << program.describe();
    const int chordsBefore = chordCount(program.log());
    desktop.key("ctrl+y");
    std::string chord;
    ASSERT_TRUE(waitFor([&] {
        chord = chordLine(program.log(), chordsBefore + 1);
        return !chord.empty() || fileText(target) == "one\nthree\nfour\n";
    })) << program.describe();
    desktop.screenshot("4-approval-card");
    if (chord.empty()) {
        std::printf("the island had the keyboard: its own keys acted at once\n");
    } else if (chord.find(" ignored,") != std::string::npos) {
        ASSERT_TRUE(decideByClick(program, "island.card.deny", "echo four")) << program.describe();
        EXPECT_TRUE(waitFor([&] { return deniedToolCalls(agent.requestLog()) == 2; })) << agent.screen();
        EXPECT_EQ(fileText(target), "one\nthree\n");
    } else {
        // It acted: only right if the card had been there a full second by then.
        EXPECT_GE(chordSeconds(chord), 1.0) << chord;
        std::printf("the chord reached the program too late to be judged here: %s\n", chord.c_str());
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
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startProgram(), "");
    ASSERT_EQ(on.startClaude(claudePath, "question", "Ask me about the helper"), "");
    Desktop& desktop = on.desktop;
    Program& program = *on.program;
    ClaudeInTmux& agent = *on.agent;

    // The first question takes one choice, the second several; then the answers go.
    auto cpp = waitForSpoken(program, "optionRow", "选项 2：C++", startLimit);
    ASSERT_TRUE(cpp) << agent.screen() << program.describe();
    desktop.screenshot("1-question-card");
    ASSERT_TRUE(program.clickWidget(*cpp));
    auto colors = waitForSpoken(program, "optionRow", "选项 2：Colors");
    if (!colors && program.clickWidget("forwardButton")) colors = waitForSpoken(program, "optionRow", "选项 2：Colors");
    ASSERT_TRUE(colors) << agent.screen() << program.describe();
    ASSERT_TRUE(program.clickWidget(*colors));
    desktop.screenshot("2-question-card");
    ASSERT_TRUE(program.clickUntil("submitButton", [&] { return !program.waitForWidget("submitButton", 0); }))
        << program.describe();

    EXPECT_TRUE(waitFor([&] { return agent.modelWasTold("C++") && agent.modelWasTold("Colors"); })) << agent.screen();
    program.quit();  // its clean exit is checked where the program is started for that alone
}

// A Claude Code plan approved on the plan card: the agent leaves plan mode for the chosen
// mode and goes on.
TEST(EndToEnd, AClaudePlanApprovedOnTheIslandCard) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.startProgram(), "");
    ASSERT_EQ(on.startClaude(claudePath, "plan", "Plan a greeting module", {"--permission-mode", "plan"}), "");
    Desktop& desktop = on.desktop;
    Program& program = *on.program;
    ClaudeInTmux& agent = *on.agent;

    ASSERT_TRUE(program.waitForWidget("modeRow2", startLimit)) << agent.screen() << program.describe();
    ASSERT_TRUE(program.waitForWidget("planCard"));
    desktop.screenshot("plan-card");
    // Accept edits.
    ASSERT_TRUE(program.clickUntil("modeRow2", [&] { return !program.waitForWidget("modeRow2", 0); })) << program.describe();
    // The plan's tool result reaches the model and the agent runs on in the chosen mode.
    EXPECT_TRUE(waitFor([&] {
        return !toolResults(agent.requestLog()).empty() && agent.screen().find("accept edits on") != std::string::npos;
    })) << agent.screen();
    EXPECT_EQ(agent.screen().find("plan mode on"), std::string::npos) << agent.screen();
    program.quit();  // its clean exit is checked where the program is started for that alone
}
