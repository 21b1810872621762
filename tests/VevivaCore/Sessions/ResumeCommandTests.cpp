/*
 * Checks the shell lines that bring back a Claude or Codex session: a cd, an optional home
 * variable, the tool text and a quoted identity. The plain tests compare exact text, or expect no
 * line when the provider, source, identity, job, folder or home is not acceptable. The fixture
 * then runs finished lines in real shells, where small scripts named claude and codex print the
 * folder, variables and arguments they received. The helpers build acceptable sessions, so a test
 * changes only the part it is about.
 */
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "VevivaCore/Support/ShellQuoting.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Sessions/LiveListTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace veviva;
using P = CodingProvider;
using S = CodingSessionStatus;
namespace fs = std::filesystem;

namespace {

const std::string uuidText = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The default homes are derived from this folder: /home/me/.claude and /home/me/.codex need no
// variable in the line.
const fs::path userHome = "/home/me";

// Without a job the line resumes by session id; with one it attaches to the job. The source
// "vscode" is fine for Claude, whereas the Codex line refuses it.
CodingSession claudeSession(std::string cwd = "/home/me/p", std::optional<std::string> job = std::nullopt) {
    auto s = livelist::session(P::claude, uuidText, S::completed, 0, std::move(cwd));
    s.source = "vscode";
    s.claudeJobID = std::move(job);
    return s;
}

CodingSession codexSession(std::string cwd = "/home/me/p", std::string source = "cli") {
    auto s = livelist::session(P::codex, uuidText, S::completed, 0, std::move(cwd));
    s.source = std::move(source);
    return s;
}

std::optional<std::string> claudeLine(const CodingSession& s, std::optional<fs::path> home = std::nullopt,
                                      const std::string& tool = "claude") {
    return claudeResumeCommand(s, home, tool, userHome);
}

std::optional<std::string> codexLine(const CodingSession& s, std::optional<fs::path> home = std::nullopt,
                                     const std::string& tool = "codex") {
    return codexResumeCommand(s, home, tool, userHome);
}

}  // namespace

TEST(ScratchSession, TemporaryFoldersOnly) {
    for (const char* cwd :
         {"/tmp", "/tmp/x", "/private/tmp", "/var/folders/ab/cd", "/private/var/folders/ab", "/var/folders"})
        EXPECT_TRUE(isScratch(claudeSession(cwd))) << cwd;
    // The match is on whole path components from the root, so "/tmpx" and "/home/tmp" do not
    // count, and neither does the relative "tmp/x".
    for (const char* cwd : {"/tmpx", "/var/folder", "/Users/me", "", "tmp/x", "/home/tmp"})
        EXPECT_FALSE(isScratch(claudeSession(cwd))) << cwd;
}

TEST(ResumeCommand, ExactLines) {
    // Joining with && means the agent does not start in the wrong folder when cd fails.
    EXPECT_EQ(claudeLine(claudeSession()), "cd -- '/home/me/p' && claude --resume '" + uuidText + "'");
    EXPECT_EQ(codexLine(codexSession()), "cd -- '/home/me/p' && codex resume '" + uuidText + "'");
    EXPECT_EQ(codexLine(codexSession("/home/me/p", "tui")), "cd -- '/home/me/p' && codex resume '" + uuidText + "'");
    // A single quote cannot be escaped inside single quotes. The text is closed, the quote is
    // added in double quotes, and the text is opened again.
    EXPECT_EQ(claudeLine(claudeSession("/Users/me/it's")),
              "cd -- '/Users/me/it'\"'\"'s' && claude --resume '" + uuidText + "'");
    // The tool text goes in unchanged, options and all.
    EXPECT_EQ(claudeLine(claudeSession(), std::nullopt, "/opt/bin/claude --model x"),
              "cd -- '/home/me/p' && /opt/bin/claude --model x --resume '" + uuidText + "'");
    EXPECT_EQ(codexLine(codexSession(), std::nullopt, "codex -c a=b"),
              "cd -- '/home/me/p' && codex -c a=b resume '" + uuidText + "'");
}

TEST(ResumeCommand, HomePrefix) {
    // Claude: the home as given, unless it is the default.
    EXPECT_EQ(claudeLine(claudeSession(), fs::path("/home/me/.claude/")),
              "cd -- '/home/me/p' && claude --resume '" + uuidText + "'");
    // The path keeps its ".." as written, and the quotes hold its space together. The assignment
    // stands before the tool, so it applies to that one command.
    EXPECT_EQ(claudeLine(claudeSession(), fs::path("/srv/x/../claude home")),
              "cd -- '/home/me/p' && CLAUDE_CONFIG_DIR='/srv/x/../claude home' claude --resume '" + uuidText + "'");
    // Codex: compared and written standardized.
    for (const char* home : {"/home/me/.codex", "/home/me/.codex/", "/home/me/./.codex", "/home/me//x/../.codex"})
        EXPECT_EQ(codexLine(codexSession(), fs::path(home)), "cd -- '/home/me/p' && codex resume '" + uuidText + "'")
            << home;
    EXPECT_EQ(codexLine(codexSession(), fs::path("/srv//a/./b/../codex/")),
              "cd -- '/home/me/p' && CODEX_HOME='/srv/a/codex' codex resume '" + uuidText + "'");
}

TEST(ResumeCommand, BackgroundJobAttaches) {
    // A job id is 8 to 64 hexadecimal digits in either case, so these two sit on the bounds.
    const std::string eight = "abcdef01", sixtyFour(64, 'F');
    EXPECT_EQ(claudeLine(claudeSession("/home/me/p", eight)), "cd -- '/home/me/p' && claude attach 'abcdef01'");
    EXPECT_EQ(claudeLine(claudeSession("/home/me/p", sixtyFour), fs::path("/srv/c")),
              "cd -- '/home/me/p' && CLAUDE_CONFIG_DIR='/srv/c' claude attach '" + sixtyFour + "'");
    // Lengths 7 and 65 fall just outside, and "g" is not a hexadecimal digit. An empty job id is a
    // bad one and not a missing one, so the result is no line at all and no fallback to resuming
    // by session id.
    for (const std::string& job : {std::string("abcdef0"), std::string(65, 'a'), std::string("abcdefg1"), std::string(""),
                                   std::string("abcd ef01"), std::string("abcdef01\n")})
        EXPECT_EQ(claudeLine(claudeSession("/home/me/p", job)), std::nullopt) << job;
}

TEST(ResumeCommand, RefusesWrongProviderSourceOrIdentity) {
    EXPECT_EQ(codexLine(claudeSession()), std::nullopt);
    EXPECT_EQ(claudeLine(codexSession()), std::nullopt);
    // Codex lines need the source "cli" or "tui" in exact lower case; an empty source is refused
    // as well.
    EXPECT_EQ(codexLine(codexSession("/home/me/p", "vscode")), std::nullopt);
    EXPECT_EQ(codexLine(codexSession("/home/me/p", "")), std::nullopt);
    EXPECT_EQ(codexLine(codexSession("/home/me/p", "CLI")), std::nullopt);
    for (auto provider : {P::gemini, P::cursor}) {
        auto s = livelist::session(provider, uuidText, S::completed);
        EXPECT_EQ(claudeLine(s), std::nullopt);
        EXPECT_EQ(codexLine(s), std::nullopt);
    }
    // The identity has to be the bare UUID with hyphens and nothing around it. The URN prefix, the
    // form without hyphens and the quoted form are refused although they carry the same digits.
    for (const std::string& id : {"urn:uuid:" + uuidText, std::string("0f8fad5bd9cb469fa16570867728950e"), uuidText + "x",
                                  "'" + uuidText + "'", std::string("")}) {
        auto claude = claudeSession();
        claude.sessionID = id;
        auto codex = codexSession();
        codex.sessionID = id;
        EXPECT_EQ(claudeLine(claude), std::nullopt) << id;
        EXPECT_EQ(codexLine(codex), std::nullopt) << id;
    }
    auto upper = codexSession();
    upper.sessionID = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // Upper-case hexadecimal digits are accepted; only the shape is strict.
    EXPECT_TRUE(codexLine(upper));
}

TEST(ResumeCommand, RefusesRelativeFoldersAndControlCharacters) {
    // Some literals are split because a hex escape takes in the hex digits that follow: "\x8b"
    // directly before "b" would be read as one longer escape. The last entry gives its length, 12,
    // because a plain C string would end at the zero byte and leave an acceptable folder.
    const std::string refused[] = {
        "",
        "home/me/p",
        "./p",
        "/home/me/a\nb",
        "/home/me/a\rb",
        "/home/me/a\tb",
        "/home/me/a\x1b[2Jb",
        "/home/me/a\x7f",
        "/home/me/\xc2\x85",  // U+0085, a C1 control
        "/home/me/a\xe2\x80\x8b"
        "b",  // U+200B zero width space (Cf)
        "/home/me/\xe2\x80\xae"
        "cba",                    // U+202E right-to-left override (Cf)
        "/home/me/\xef\xbb\xbf",  // U+FEFF (Cf)
        "/home/me/\x9b"
        "2J",  // not UTF-8: a lone C1 byte
        std::string("/home/me/a\0b", 12),
    };
    for (const auto& cwd : refused) {
        EXPECT_EQ(claudeLine(claudeSession(cwd)), std::nullopt) << cwd;
        EXPECT_EQ(codexLine(codexSession(cwd)), std::nullopt) << cwd;
    }
    // Non-ASCII letters and spaces are fine.
    EXPECT_TRUE(claudeLine(claudeSession("/home/me/文件夹 ü")));
    // A home that a terminal could act on is refused as well.
    EXPECT_EQ(claudeLine(claudeSession(), fs::path("/srv/a\nb")), std::nullopt);
    EXPECT_EQ(codexLine(codexSession(), fs::path("/srv/a\x1b"
                                                 "b")),
              std::nullopt);
}

// The lines run for real: the agent must start in the right folder with the right arguments.
class ResumeCommandShell : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running, so a machine without this
        // shell does not report a failure.
        if (!fs::exists(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
        bin = temp / "bin";
        fs::create_directories(bin);
        // "${NAME-unset}" prints "unset" only when the variable is not defined, so an empty value
        // would look different. Arguments are printed one per line, which shows whether the shell
        // split or joined them.
        const std::string script =
            "#!/bin/sh\n"
            "printf 'cwd=%s\\n' \"$(pwd)\"\n"
            "printf 'CLAUDE_CONFIG_DIR=%s\\n' \"${CLAUDE_CONFIG_DIR-unset}\"\n"
            "printf 'CODEX_HOME=%s\\n' \"${CODEX_HOME-unset}\"\n"
            "for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n";
        // The scripts must be executable, or the shell could not start them by name.
        for (const char* name : {"claude", "codex"}) {
            testsupport::writeText(bin / name, script);
            ::chmod((bin / name).c_str(), 0755);
        }
        // The name mixes both kinds of quotes, spaces, non-ASCII letters and two command
        // substitutions. If quoting failed, the shell would run touch and leave a file called
        // pwned or pwned2.
        folder = temp / "it's \"a\" $(touch pwned) `touch pwned2` ü 文件夹";
        fs::create_directories(folder);
    }

    std::string run(const std::string& line) {
        testsupport::ProcessOptions options;
        // The scripts' folder comes first, so they are found before any installed agent. The
        // system folders remain, so a substitution that did run would find touch.
        options.environment["PATH"] = bin.string() + ":/usr/bin:/bin";
        // Empty optionals take the two variables out of the child's environment. A value inherited
        // from the tester's own shell would otherwise replace the expected "unset".
        options.environment["CLAUDE_CONFIG_DIR"] = std::nullopt;
        options.environment["CODEX_HOME"] = std::nullopt;
        options.workingDirectory = temp.path();
        auto result = testsupport::runProcess({GetParam(), "-c", line}, options);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // A leaked substitution could run before or after the cd, so both the starting folder and
        // the target folder are checked.
        EXPECT_FALSE(fs::exists(temp / "pwned") || fs::exists(folder / "pwned") || fs::exists(temp / "pwned2") ||
                     fs::exists(folder / "pwned2"));
        return result.out;
    }

    testsupport::TempDir temp;
    fs::path bin, folder;
};

TEST_P(ResumeCommandShell, ClaudeResumeReachesTheFolder) {
    auto session = claudeSession(folder.string());
    // The apostrophe in the home shows that the variable's value survives quoting as well as the
    // folder does.
    const fs::path home = temp / "claude's home";
    auto line = claudeResumeCommand(session, home, "claude --verbose", userHome);
    ASSERT_TRUE(line);
    // The tool text is not quoted, so "--verbose" arrives as an argument of its own, before the
    // ones added for resuming.
    EXPECT_EQ(run(*line), "cwd=" + folder.string() + "\nCLAUDE_CONFIG_DIR=" + home.string() +
                              "\nCODEX_HOME=unset\narg=--verbose\narg=--resume\narg=" + uuidText + "\n");

    // Sixteen hexadecimal digits make a valid job id, so the same session now gives an attach
    // line. No home is passed, so the variable has to read "unset".
    session.claudeJobID = "0123456789abcdef";
    line = claudeResumeCommand(session, std::nullopt, "claude", userHome);
    ASSERT_TRUE(line);
    EXPECT_EQ(run(*line),
              "cwd=" + folder.string() + "\nCLAUDE_CONFIG_DIR=unset\nCODEX_HOME=unset\narg=attach\narg=0123456789abcdef\n");
}

TEST_P(ResumeCommandShell, CodexResumeReachesTheFolder) {
    auto session = codexSession(folder.string(), "tui");
    const fs::path home = temp / "codex 'home'";
    // The trailing "/./" is removed when the home is standardized, so the script has to report the
    // path without it.
    auto line = codexResumeCommand(session, fs::path(home.string() + "/./"), "codex", userHome);
    ASSERT_TRUE(line);
    EXPECT_EQ(run(*line), "cwd=" + folder.string() + "\nCLAUDE_CONFIG_DIR=unset\nCODEX_HOME=" + home.string() +
                              "\narg=resume\narg=" + uuidText + "\n");
}

// The suite runs once per shell. Test names may not contain slashes, so the suffix is only the
// file name, such as "dash".
INSTANTIATE_TEST_SUITE_P(Shells, ResumeCommandShell, ::testing::Values("/bin/sh", "/usr/bin/dash", "/bin/bash"),
                         [](const auto& info) { return std::string(fs::path(info.param).filename()); });
