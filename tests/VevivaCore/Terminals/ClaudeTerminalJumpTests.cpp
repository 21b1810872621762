/*
 * Exercises typing into, and interrupting, a coding session that runs in iTerm or Terminal, with
 * simulated processes and a script runner that records each source and gives a canned answer. A
 * call first verifies the session's process and its terminal, and a refusal there must leave the
 * script list empty. Then the running terminals are searched in order, iTerm before Terminal,
 * until a script answers "matched". The tests check both the result shown to the user and the
 * exact scripts that were sent.
 */
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace terminaltest;
using Result = ClaudeTerminalJump::Result;

namespace {

const std::string iTerm(TerminalJumpPlan::iTermBundleID);
const std::string terminal(TerminalJumpPlan::terminalBundleID);
const std::string typingUnverified = "无法核对这个会话的进程与原终端，未发送消息。";
const std::string typingMissing = "未找到这个 Claude 进程所在的终端窗格或标签页，未发送消息。";

ScriptOutcome answer(std::string text) { return ScriptOutcome{.text = std::move(text)}; }
ScriptOutcome failure(std::optional<long long> number) {
    return ScriptOutcome{.error = ScriptError{.number = number, .message = "failed"}};
}

// Answers by the terminal a script addresses.
SimulatedScriptRunner::Handler byTerminal(std::optional<ScriptOutcome> iTermAnswer,
                                          std::optional<ScriptOutcome> terminalAnswer) {
    // The answers are captured by copy because the handler runs after this function has returned.
    // A script that does not open by addressing iTerm is taken as Terminal's.
    return [=](const std::string& source) -> std::optional<ScriptOutcome> {
        return source.starts_with("tell application \"iTerm\"") ? iTermAnswer : terminalAnswer;
    };
}

}  // namespace

TEST(ClaudeTerminalJump, TypingRefusesWhatCannotBeVerifiedBeforeAnyScript) {
    struct Case {
        const char* name;
        std::function<void(CodingSession&)> change;
    };
    // Each case spoils one property of a session that could otherwise be typed into. The last one
    // starts 121 seconds off, one second past the tolerated 120.
    const std::vector<Case> cases{
        {"gemini", [](CodingSession& s) { s.provider = CodingProvider::gemini; }},
        {"cursor", [](CodingSession& s) { s.provider = CodingProvider::cursor; }},
        {"desktop source", [](CodingSession& s) { s.source = "vscode"; }},
        {"no process", [](CodingSession& s) { s.terminalProcessID.reset(); }},
        {"process id 0", [](CodingSession& s) { s.terminalProcessID = 0; }},
        {"no start time", [](CodingSession& s) { s.terminalProcessStartedAt.reset(); }},
        {"started 121 s later", [](CodingSession& s) { *s.terminalProcessStartedAt += std::chrono::seconds(121); }},
    };
    for (const auto& c : cases) {
        Surroundings world;
        auto session = cliSession();
        c.change(session);
        // Both terminals are given as running, so the empty script list below shows that
        // verification refused, not that there was no terminal to ask.
        auto result = ClaudeTerminalJump::type("hi", session, {iTerm, terminal}, world.services());
        EXPECT_EQ(result, Result::unavailable(typingUnverified)) << c.name;
        EXPECT_TRUE(world.scripts->scripts().empty()) << c.name;
    }
}

TEST(ClaudeTerminalJump, TypingNeedsTheAgentInTheForeground) {
    Surroundings world;
    // The agent's own group is not the foreground group, so another program would receive the
    // typed keys.
    world.foreground->set(agentPID, TerminalGroups{.processGroup = agentPID, .foregroundGroup = 200, .terminal = 1});
    EXPECT_EQ(ClaudeTerminalJump::type("hi", cliSession(), {iTerm}, world.services()),
              Result::unavailable(typingUnverified));
    // When the groups can't be read at all, the answer is the same refusal, not a guess that the
    // agent is in front.
    world.foreground->set(agentPID, std::nullopt);
    EXPECT_EQ(ClaudeTerminalJump::type("hi", cliSession(), {iTerm}, world.services()),
              Result::unavailable(typingUnverified));
    EXPECT_TRUE(world.scripts->scripts().empty());
    // Interrupting goes through the same check but has its own text, which says that nothing was
    // interrupted.
    EXPECT_EQ(ClaudeTerminalJump::interrupt(cliSession(), {iTerm}, world.services()),
              Result::unavailable("无法核对这个会话的进程与原终端，没有中断。"));
}

TEST(ClaudeTerminalJump, A120SecondOffsetStillCounts) {
    Surroundings world;
    auto session = cliSession(CodingProvider::codex);
    *session.terminalProcessStartedAt -= std::chrono::seconds(120);
    // Exactly 120 seconds is accepted, so the limit is inclusive. The shift is to earlier here and
    // to later in the refusal test, which covers both directions.
    EXPECT_EQ(ClaudeTerminalJump::verifiedTTY(session, world.services()), agentTTY);
    // Neither terminal runs: the missing text, also for Codex, and no script.
    EXPECT_EQ(ClaudeTerminalJump::type("hi", session, {}, world.services()), Result::unavailable(typingMissing));
    EXPECT_TRUE(world.scripts->scripts().empty());
}

TEST(ClaudeTerminalJump, TabSearchOutcomes) {
    const std::string missing = "missing";
    const std::string failed = "无法读取终端标签页。请在系统自动化权限提示中允许 Zadadizu 控制 iTerm 或终端后重试。";
    struct Case {
        const char* name;
        std::set<std::string> running;
        std::optional<ScriptOutcome> iTermAnswer, terminalAnswer;
        Result expected;
        std::size_t scriptsRun;
    };
    // A match ends the search at once, which is why "iTerm first" runs 1 script and the case after
    // an empty answer runs 2. Without a match, error -1743 gives the permission text, naming just
    // the terminals that returned it, and wins over an empty answer. Another number, or none,
    // gives the general failure text. Empty answers or unmade scripts give the caller's own
    // missing text.
    const std::vector<Case> cases{
        {"nothing runs", {}, answer("matched"), answer("matched"), Result::unavailable(missing), 0},
        {"Terminal after an empty iTerm answer",
         {iTerm, terminal},
         answer(""),
         answer("matched"),
         Result::matched("终端"),
         2},
        {"iTerm first", {iTerm, terminal}, answer("matched"), answer("matched"), Result::matched("iTerm"), 1},
        {"a later match wins over a denial",
         {iTerm, terminal},
         failure(-1743),
         answer("matched"),
         Result::matched("终端"),
         2},
        {"both refused",
         {iTerm, terminal},
         failure(-1743),
         failure(-1743),
         Result::unavailable(ClaudeTerminalJump::permissionMessage("iTerm、终端")),
         2},
        {"a denial beats a clean miss",
         {iTerm, terminal},
         failure(-1743),
         answer(""),
         Result::unavailable(ClaudeTerminalJump::permissionMessage("iTerm")),
         2},
        {"another error", {iTerm, terminal}, failure(-1728), answer(""), Result::unavailable(failed), 2},
        {"an error without a number", {terminal}, answer("matched"), failure(std::nullopt), Result::unavailable(failed), 1},
        {"no script could be made", {iTerm, terminal}, std::nullopt, std::nullopt, Result::unavailable(missing), 2},
    };
    for (const auto& c : cases) {
        Surroundings world;
        world.scripts->setHandler(byTerminal(c.iTermAnswer, c.terminalAnswer));
        // The actions "A" and "B" are fillers, as the handler looks only at how a script begins.
        auto result = ClaudeTerminalJump::inTab(agentTTY, std::nullopt, c.running, missing, "A", "B", world.services());
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(world.scripts->scripts().size(), c.scriptsRun) << c.name;
    }
}

TEST(ClaudeTerminalJump, PermissionMessageNamesTheTerminalsTwice) {
    EXPECT_EQ(ClaudeTerminalJump::permissionMessage("iTerm、终端"),
              "Zadadizu 没有控制iTerm、终端的权限。在 Zadadizu 主界面的「控制终端」一步点「打开桌面设置」，"
              "或到「桌面设置 → 隐私与安全性 → 自动化」展开 Zadadizu，打开iTerm、终端的开关。");
}

TEST(ClaudeTerminalJump, TabScriptsCarryTheConditionAndTheAction) {
    Surroundings world;
    // Empty answers keep the search going, so both scripts get recorded.
    world.scripts->setHandler(byTerminal(answer(""), answer("")));
    ClaudeTerminalJump::inTab("/dev/ttys004", "UUID-1", {iTerm, terminal}, "m", "ACTION\nSECOND", "TACTION",
                              world.services());
    auto scripts = world.scripts->scripts();
    ASSERT_EQ(scripts.size(), 2u);
    // The iTerm condition accepts either the tty or the session id. The action goes in as it is,
    // so its second line is not indented again.
    EXPECT_EQ(scripts[0],
              "tell application \"iTerm\"\n    repeat with aWindow in windows\n        repeat with aTab in tabs of "
              "aWindow\n            repeat with aSession in sessions of aTab\n                if (tty of aSession as "
              "text) is \"/dev/ttys004\" or (id of aSession as text) is \"UUID-1\" then\n                    "
              "ACTION\nSECOND\n                    return \"matched\"\n                end if\n            end "
              "repeat\n        end repeat\n    end repeat\nend tell\nreturn \"\"");
    // Terminal's condition uses the tty alone; the session id passed above must not appear in it.
    EXPECT_EQ(scripts[1],
              "tell application \"Terminal\"\n    repeat with aWindow in windows\n        repeat with aTab in tabs "
              "of aWindow\n            if (tty of aTab as text) is \"/dev/ttys004\" then\n                "
              "TACTION\n                return \"matched\"\n            end if\n        end repeat\n    end "
              "repeat\nend tell\nreturn \"\"");
}

TEST(ClaudeTerminalJump, TypingWritesOnePasteThenReturn) {
    Surroundings world;
    world.scripts->setHandler(byTerminal(answer("matched"), answer("")));
    auto result = ClaudeTerminalJump::type("one\ntwo", cliSession(), {iTerm}, world.services());
    EXPECT_EQ(result, Result::matched("iTerm"));
    ASSERT_EQ(world.scripts->scripts().size(), 1u);
    // The escape sequences ending in 200~ and 201~ mark a bracketed paste, so a program that
    // supports it takes the inner line break as text and not as a submit. The return, character
    // 13, follows in a separate write after a 0.3 second delay. Each write says "newline false" so
    // that iTerm adds no line end of its own.
    EXPECT_NE(world.scripts->scripts()[0].find(
                  "tell aSession to write text (character id 27) & \"[200~\" & \"one\" & return & \"two\" & "
                  "(character id 27) & \"[201~\" newline false\ndelay 0.3\ntell aSession to write text (character "
                  "id 13) newline false"),
              std::string::npos);

    Surroundings inTerminal;
    inTerminal.scripts->setHandler(byTerminal(answer(""), answer("matched")));
    EXPECT_EQ(ClaudeTerminalJump::type("x", cliSession(), {iTerm, terminal}, inTerminal.services()),
              Result::matched("终端"));
    // Index 1 is Terminal's script, because iTerm was asked first and answered empty.
    EXPECT_NE(inTerminal.scripts->scripts()[1].find(
                  "do script (character id 27) & \"[200~\" & \"x\" & (character id 27) & \"[201~\" in aTab"),
              std::string::npos);
}

TEST(ClaudeTerminalJump, InterruptingSendsEscOnlyInITerm) {
    Surroundings world;
    world.scripts->setHandler(byTerminal(answer("matched"), answer("")));
    EXPECT_EQ(ClaudeTerminalJump::interrupt(cliSession(), {iTerm}, world.services()), Result::matched("iTerm"));
    EXPECT_NE(world.scripts->scripts()[0].find("tell aSession to write text (character id 27) newline false"),
              std::string::npos);

    // Terminal cannot send a lone Esc: its script returns at the tab without a match.
    Surroundings inTerminal;
    // This handler plays out what the script would do: when an empty return stands directly before
    // the matching one, the first return wins and the answer is empty. Were that line to go
    // missing from the script, the handler would say "matched" and the expectation below would
    // fail.
    inTerminal.scripts->setHandler([](const std::string& source) -> std::optional<ScriptOutcome> {
        return answer(source.find("return \"\"\n                return \"matched\"") != std::string::npos ? "" : "matched");
    });
    EXPECT_EQ(ClaudeTerminalJump::interrupt(cliSession(), {terminal}, inTerminal.services()),
              Result::unavailable("没能在这个会话所在的终端里按 Esc（只有 tmux、kitty、WezTerm 能替你按），没有中断。"));
}

TEST(ClaudeTerminalJump, TerminalVariablesComeFromThisProcessOnly) {
    Surroundings world;
    // The token stands for variables that must not be passed on: the expected map below holds the
    // two terminal variables and leaves it out.
    world.addProcess(agentPID, 200, {{"TMUX", "/tmp/own,1,0"}, {"SECRET_TOKEN", "x"}, {"TERM_PROGRAM", "tmux"}});
    auto services = world.services();
    HookTerminal ofAgent{.agentPID = agentPID, .environment = {{"TERM_PROGRAM", "iTerm.app"}}};
    // The same values recorded for a different process id must be ignored, or a jump could follow
    // another agent's terminal. The process's own variables are used instead.
    HookTerminal ofAnother{.agentPID = agentPID + 1, .environment = {{"TERM_PROGRAM", "iTerm.app"}}};
    EXPECT_EQ(ClaudeTerminalJump::terminalEnvironment(cliSession(), ofAgent, services), ofAgent.environment);
    auto own = ClaudeTerminalJump::terminalEnvironment(cliSession(), ofAnother, services);
    EXPECT_EQ(own, (std::map<std::string, std::string>{{"TERM_PROGRAM", "tmux"}, {"TMUX", "/tmp/own,1,0"}}));
}
