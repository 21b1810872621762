/*
 * Checks how a task becomes a shell line, a target or a link, and how the session it started is
 * recognized. Quoting is tested twice: by the exact text it yields and by running that text
 * through real shells. The command tests then build on it, from the agent's part alone to the full
 * line with folder and prompt. The remaining tests feed small tables of inputs to functions whose
 * results depend on their arguments and, for sessions, on the folders on disk.
 */
#include "VevivaCore/Terminals/TaskLaunch.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;

namespace {

// What a shell makes of `word` as one argument, read back byte for byte.
std::string throughShell(const std::string& shell, const std::string& word) {
    // The word is pasted into the script as it stands, so the quoting alone protects it. If it
    // fell apart into several arguments, printf would repeat its format and join them, so that "a
    // b" came back as "ab" and the comparison failed.
    auto result = testsupport::runProcess({shell, "-c", "printf '%s' " + word});
    EXPECT_EQ(result.exitCode, 0) << shell << ": " << result.err;
    return result.out;
}

}  // namespace

TEST(TaskLaunch, QuoteForms) {
    // An empty text still needs a pair of quotes, or the argument would vanish from the line.
    EXPECT_EQ(TaskLaunch::quote(""), "''");
    // A single quote cannot stand inside single quotes, so the quoting is closed, the character
    // put in double quotes, and the quoting opened again.
    EXPECT_EQ(TaskLaunch::quote("it's"), "'it'\"'\"'s'");
    EXPECT_EQ(TaskLaunch::quote("a\nb"), "'a'$'\\n''b'");
    // A carriage return followed by a line feed is one line break, not two.
    EXPECT_EQ(TaskLaunch::quote("a\r\nb"), "'a'$'\\n''b'");
    EXPECT_EQ(TaskLaunch::quote("a\n"), "'a'$'\\n'''");
    // Other control characters become three-digit octal escapes in a quoted piece of their own, so
    // digits that follow in the text cannot be taken as part of the escape.
    EXPECT_EQ(TaskLaunch::quote("tab\there"), "'tab'$'\\011''here'");
    EXPECT_EQ(TaskLaunch::quote("\x1b[2J"), "''$'\\033''[2J'");
}

TEST(TaskLaunch, QuotedWordsReadBackThroughBashAndDash) {
    // Printable text reads back unchanged in both shells.
    const std::vector<std::string> printable{
        "",     "plain",   "it's",           "'",     "''",   "\"double\"", "$(rm -rf /)",     "`id`",  "$HOME ${PATH}",
        "a\\b", "* ? [a]", "; && || | >out", "~user", "!! #", "中文 提示",  "\u202eRTL\u202c", "{a,b}",
    };
    for (const auto& text : printable) {
        EXPECT_EQ(throughShell("/bin/bash", TaskLaunch::quote(text)), text) << text;
        EXPECT_EQ(throughShell("/bin/dash", TaskLaunch::quote(text)), text) << text;
    }
    // Line breaks and other control characters never stand in the line; bash, which runs
    // the new task's line, reads them back (every line break as one line feed).
    struct Case {
        std::string text;
        std::string readBack;
    };
    // The line separators U+2028, U+2029 and U+0085 count as line breaks too. A NUL is dropped, as
    // no shell argument can hold one; that case passes its length of 8 because the literal would
    // otherwise end at the NUL.
    const std::vector<Case> controls{
        {"a\nb", "a\nb"},
        {"a\r\nb", "a\nb"},
        {"a\rb\vc\fd", "a\nb\nc\nd"},
        {"x\u2028y\u2029z\u0085w", "x\ny\nz\nw"},
        {"trailing\n\n", "trailing\n\n"},
        {"\x1b]0;title\x07 \x1b[31mred", "\x1b]0;title\x07 \x1b[31mred"},
        {"tab\tand\x7f del and \xc2\x9b csi", "tab\tand\x7f del and \xc2\x9b csi"},
        {std::string("nul\0gone", 8), "nulgone"},
    };
    for (const auto& c : controls) {
        auto word = TaskLaunch::quote(c.text);
        // The byte has to be unsigned: as a signed char the bytes of UTF-8 text would be negative
        // and fail the comparison with 0x20.
        for (unsigned char byte : word) EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "raw control in " << word;
        // U+0085 is encoded as two bytes above 0x7f, which pass the check above, so it is looked
        // for separately.
        EXPECT_EQ(word.find("\xc2\x85"), std::string::npos);
        EXPECT_EQ(throughShell("/bin/bash", word), c.readBack) << word;
    }
}

TEST(TaskLaunch, AgentCommand) {
    const std::filesystem::path home = "/home/me";
    // The app target has no shell command, even when the user has one of their own.
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::codexApp, std::nullopt, "mine", false, home), std::nullopt);
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::claudeITerm, std::nullopt, std::nullopt, false, home), "claude");
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::claudeITerm, std::nullopt, std::nullopt, true, home),
              "claude --dangerously-skip-permissions");
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::codexITerm, std::nullopt, " \n\t ", true, home),
              "codex --dangerously-bypass-approvals-and-sandbox");
    // The user's own command replaces the built-in one as a whole: it is trimmed, and full access
    // adds no flag to it.
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::codexITerm, std::nullopt, "  codex -m o3\n", true, home), "codex -m o3");
    // A home equal to the default .claude folder needs no variable. Another one is set in front of
    // the command and quoted, and the Codex target ignores it.
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::claudeITerm, home / ".claude", std::nullopt, false, home), "claude");
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::claudeITerm, home / "claude's home", std::nullopt, false, home),
              "CLAUDE_CONFIG_DIR='/home/me/claude'\"'\"'s home' claude");
    EXPECT_EQ(TaskLaunch::agentCommand(TaskTarget::codexITerm, home / "other", std::nullopt, false, home), "codex");
}

TEST(TaskLaunch, TerminalCommandIsOneLine) {
    const std::filesystem::path home = "/home/me";
    // The double dash after cd and after the agent ends the options, so a folder or prompt that
    // begins with a dash is not read as a flag. The && keeps the agent from starting in the wrong
    // folder when cd fails.
    EXPECT_EQ(TaskLaunch::terminalCommand(TaskTarget::codexITerm, "fix the tests", "/Users/me/my app", std::nullopt,
                                          std::nullopt, false, home),
              "cd -- '/Users/me/my app' && codex -- 'fix the tests'");
    auto line = TaskLaunch::terminalCommand(TaskTarget::claudeITerm, "line one\nline two", "/tmp/it's", std::nullopt,
                                            std::nullopt, false, home);
    ASSERT_TRUE(line.has_value());
    // A line feed in the typed line would run it before it was complete, so the prompt's line
    // break has to appear in escaped form.
    EXPECT_EQ(line->find('\n'), std::string::npos);
    EXPECT_EQ(*line, "cd -- '/tmp/it'\"'\"'s' && claude -- 'line one'$'\\n''line two'");
    EXPECT_EQ(TaskLaunch::terminalCommand(TaskTarget::codexApp, "x", "/tmp", std::nullopt, std::nullopt, false, home),
              std::nullopt);
}

TEST(TaskLaunch, TargetChoice) {
    using T = TaskTarget;
    using P = CodingProvider;
    struct Case {
        std::optional<T> remembered;
        std::optional<P> agent;
        T expected;
    };
    // A remembered target is kept when it belongs to the agent asked for or when no agent is
    // given. Otherwise Claude leads to claudeITerm and the other agents to codexApp, even from a
    // remembered codexITerm when the agent is cursor. With neither given the result is
    // claudeITerm.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, T::claudeITerm}, {T::codexITerm, std::nullopt, T::codexITerm},
        {T::codexITerm, P::codex, T::codexITerm},     {T::codexApp, P::codex, T::codexApp},
        {T::claudeITerm, P::codex, T::codexApp},      {T::codexApp, P::claude, T::claudeITerm},
        {T::claudeITerm, P::gemini, T::codexApp},     {T::codexITerm, P::cursor, T::codexApp},
        {std::nullopt, P::claude, T::claudeITerm},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskLaunch::target(c.remembered, c.agent), c.expected)
            << (c.remembered ? rawValue(*c.remembered) : "none");
}

TEST(TaskLaunch, TargetsAndTheirRawValues) {
    EXPECT_EQ(TaskTargets::fromRawValue("codexApp"), TaskTarget::codexApp);
    // Raw values are matched with their exact case.
    EXPECT_EQ(TaskTargets::fromRawValue("CodexApp"), std::nullopt);
    EXPECT_EQ(label(TaskTarget::claudeITerm), "Claude Code \u00b7 iTerm");
    EXPECT_EQ(label(TaskTarget::codexApp), "Codex");
    EXPECT_EQ(provider(TaskTarget::codexITerm), CodingProvider::codex);
}

TEST(TaskLaunch, ProjectMatchingByLastComponent) {
    std::vector<std::filesystem::path> folders{"/a/web", "/b/website", "/c/Web/", "/web/other"};
    // An equal name, ignoring case, wins over partial ones. /c/Web/ is equal as well, yet just the
    // first in list order is returned.
    EXPECT_EQ(TaskLaunch::projects("Web", folders), (std::vector<std::filesystem::path>{"/a/web"}));
    // With no equal name the partial matches come back in list order. The last component counts
    // despite a trailing slash, and /web/other is left out because its match is in the parent.
    EXPECT_EQ(TaskLaunch::projects("we", folders), (std::vector<std::filesystem::path>{"/a/web", "/b/website", "/c/Web/"}));
    EXPECT_TRUE(TaskLaunch::projects("", folders).empty());
    EXPECT_TRUE(TaskLaunch::projects("x", {}).empty());
    // The search text is not trimmed, so a leading space prevents the match.
    EXPECT_TRUE(TaskLaunch::projects(" web", folders).empty());
}

// A session counts as the launched one when its provider fits, its folder is the same after
// resolving links, and its key was not known before the start.
TEST(TaskLaunch, LaunchedSessionIsNewAndInTheResolvedFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    auto session = [&](std::string id, CodingProvider provider, std::filesystem::path cwd) {
        return CodingSession{.sessionID = std::move(id), .provider = provider, .cwd = cwd.string()};
    };
    std::vector<CodingSession> sessions{
        session("old", CodingProvider::claude, dir / "real"),
        session("codex", CodingProvider::codex, dir / "real"),
        session("new", CodingProvider::claude, dir / "real/./"),
    };
    // The search uses the symbolic link while the sessions report the real folder, one of them
    // with an extra "./". Known sessions are named as provider, colon and id, so "claude:old"
    // rules out the first and the provider rules out the second.
    auto found = TaskLaunch::launched(sessions, dir / "link", CodingProvider::claude, {"claude:old"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->sessionID, "new");
    EXPECT_EQ(TaskLaunch::launched(sessions, dir / "link", CodingProvider::claude, {"claude:old", "claude:new"}),
              std::nullopt);
    EXPECT_EQ(TaskLaunch::launched(sessions, dir / "other", CodingProvider::codex, {}), std::nullopt);
}

TEST(TaskLaunch, CodexAppLinks) {
    // Each value is percent-encoded as UTF-8 bytes, slashes included. An unescaped & or = in the
    // prompt would split the query into different parameters.
    EXPECT_EQ(TaskLaunch::codexAppURL("fix a&b=c 中", "/Users/me/app"),
              "codex://threads/new?prompt=fix%20a%26b%3Dc%20%E4%B8%AD&path=%2FUsers%2Fme%2Fapp");
    // The thread id has to be a UUID and is written in lower case; other text gives no link.
    EXPECT_EQ(TaskLaunch::codexThreadURL("8A2F1C3E-1234-4ABC-9DEF-0123456789AB"),
              "codex://threads/8a2f1c3e-1234-4abc-9def-0123456789ab");
    EXPECT_EQ(TaskLaunch::codexThreadURL("not-a-uuid"), std::nullopt);
}
