// The command line of the real executable: which mode runs, and that no helper mode loads Qt.
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using testsupport::ProcessOptions;
using testsupport::runProcess;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string refusal = "Zadadizu 不接受这些参数。\n";

// Puts the executable in front of the arguments and gives the process the caller's temporary home,
// so a test can check afterwards that nothing was written there. With traceLibraries the loader's
// trace lands in the same standard error as the program's own lines, so callers that ask for it
// search the text rather than compare it whole.
testsupport::ProcessResult run(std::vector<std::string> arguments, const TempDir& home, bool traceLibraries = false) {
    arguments.insert(arguments.begin(), ZADADIZU_EXECUTABLE);
    ProcessOptions options;
    options.environment["VEVIVA_HOME"] = home.path().string();
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    if (traceLibraries) options.environment["LD_DEBUG"] = "libs";
    // A list that is accepted by mistake could start the application, which does not end by
    // itself; the limit turns that into a failure instead of a hang.
    options.timeoutSeconds = 20;
    return runProcess(arguments, options);
}

// Standard error without the lines LD_DEBUG writes ("  1234:\t…").
std::string withoutLoaderTrace(const std::string& err) {
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        // In "  1234:\tfind" the first non-space is at 2 and the colon at 6; the search for a
        // non-digit from 2 also ends at 6, so the line is dropped. A line such as "error: x" stops
        // at its first letter, before the colon, and is kept.
        const auto digits = line.find_first_not_of(' ');
        const auto colon = line.find(':');
        const bool trace = digits != std::string::npos && colon != std::string::npos && colon > digits &&
                           line.find_first_not_of("0123456789", digits) == colon;
        // Each kept line gets a newline even if the last one had none, so expected texts must end
        // in one.
        if (!trace) kept += line + "\n";
    }
    return kept;
}

}  // namespace

TEST(ProgramEntry, RefusedArgumentLists) {
    TempDir home;
    // Every list needs at least one element, because the failure messages read arguments[0]. An
    // empty list does not belong here anyway: it starts the application. The entries cover
    // repeated, missing, surplus, wrongly cased and combined options.
    std::vector<std::vector<std::string>> refused = {
        {"--background", "--background"},
        {"--background", "x"},
        {"--hook"},
        {"--hook", "claude", "extra"},
        {"--HOOK", "claude"},
        {"/some/path"},
        {"--run-cli"},
        {""},
        {"-h"},
        {"-v"},
        {"--HELP"},
        {"--help", "x"},
        {"--version", "--help"},
        {"--background", "--version"},
    };
    for (const auto& arguments : refused) {
        auto result = run(arguments, home);
        EXPECT_EQ(result.exitCode, 2) << arguments[0];
        EXPECT_EQ(result.err, refusal) << arguments[0];
        EXPECT_EQ(result.out, "");
    }
    // A refused list touches nothing.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// The command answers --help and --version in the interface's language, on standard output,
// without a display and without Qt, touching nothing.
TEST(ProgramEntry, HelpAndVersionAnswerWithoutADisplay) {
    TempDir home;
    // The file is found relative to the executable: for build/bin/program it is
    // build/generated/version.txt. Its final newline is kept, and both the pattern below and the
    // comparison with the output count on it.
    const std::string version =
        testsupport::readText(fs::path(ZADADIZU_EXECUTABLE).parent_path().parent_path() / "generated" / "version.txt");
    ASSERT_FALSE(version.empty());
    // The project's version and, in a checkout, the commits that led here.
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+(\+git\d+\.g[0-9a-f]{7,})?\n)"))) << version;
    // The pattern leaves the commit suffix optional, so a checkout needs this second check to make
    // it required. In a linked worktree .git is a file, which exists() accepts too.
    if (fs::exists(fs::path(ZADADIZU_SOURCE_DIR) / ".git")) {
        EXPECT_NE(version.find("+git"), std::string::npos) << version;
    }
    struct Case {
        std::string argument;
        std::vector<std::string> said;  // in this order
    };
    for (const auto& c : std::vector<Case>{
             {"--help", {"用法：zadadizu [--background]\n", "AI 编程代理", "--background  ", "--help  ", "--version  "}},
             {"--version", {"Zadadizu " + version}}}) {
        // Built by hand rather than through run(), which would set the offscreen platform; here
        // the display variables are removed and no platform is named.
        ProcessOptions options;
        options.environment["VEVIVA_HOME"] = home.path().string();
        options.environment["DISPLAY"] = std::nullopt;
        options.environment["WAYLAND_DISPLAY"] = std::nullopt;
        options.environment["LD_DEBUG"] = "libs";
        options.timeoutSeconds = 20;
        auto result = runProcess({ZADADIZU_EXECUTABLE, c.argument}, options);
        EXPECT_EQ(result.exitCode, 0) << c.argument;
        EXPECT_EQ(withoutLoaderTrace(result.err), "") << c.argument;
        EXPECT_EQ(result.err.find("libQt6"), std::string::npos) << c.argument;
        // Each search starts where the previous part was found, which enforces the order. Once a
        // part is missing, the position is npos and the later parts are reported missing as well.
        std::size_t at = 0;
        for (const auto& part : c.said) {
            at = result.out.find(part, at);
            EXPECT_NE(at, std::string::npos) << c.argument << " does not say " << part << ":\n" << result.out;
        }
        // The loop accepts other text before and between the parts. Help must also begin with the
        // usage line, and the version must be the whole output.
        if (c.argument == "--help") {
            EXPECT_EQ(result.out.rfind("用法", 0), 0u) << result.out;
        } else {
            EXPECT_EQ(result.out, "Zadadizu " + version);
        }
    }
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(ProgramEntry, HookModeTakesAnyProviderWord) {
    TempDir home;
    struct Case {
        std::string provider;
        std::string out;
    };
    // Nothing listens: the hook-only agents still get an object, the others nothing; always status 0.
    for (const auto& c : std::vector<Case>{
             {"gemini", "{}"}, {"cursor", "{}"}, {"claude", ""}, {"codex", ""}, {"other", ""}, {"--background", ""}}) {
        auto result = run({"--hook", c.provider}, home);
        EXPECT_EQ(result.exitCode, 0) << c.provider;
        EXPECT_EQ(result.out, c.out) << c.provider;
        EXPECT_EQ(result.err, "") << c.provider;
    }
}

TEST(ProgramEntry, NeverLoadsLibrariesFromTheWorkingFolder) {
    // Agents run the hook inside the user's projects: a library there must not be picked up.
    TempDir home, project;
    // The loader stops the program when it picks up a file that is not a library, so a normal exit
    // and reply show that none of these was opened.
    for (const char* name :
         {"libstdc++.so.6", "libc.so.6", "libgcc_s.so.1", "libm.so.6", "libcrypto.so.3", "libicuuc.so.72"})
        testsupport::writeText(project / name, "not a library");
    ProcessOptions options;
    options.environment["VEVIVA_HOME"] = home.path().string();
    options.workingDirectory = project.path();
    options.timeoutSeconds = 20;
    auto result = runProcess({ZADADIZU_EXECUTABLE, "--hook", "gemini"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "{}");
}

TEST(ProgramEntry, HelperModesNeverLoadQt) {
    TempDir home;
    auto hook = run({"--hook", "not-a-provider"}, home, true);
    EXPECT_EQ(hook.exitCode, 0);
    EXPECT_EQ(hook.out, "");
    // Without this check the searches below would pass on an empty trace.
    EXPECT_NE(hook.err.find("libc.so"), std::string::npos) << "LD_DEBUG gave no trace";
    // The relay carries what it uses; the core library and its heavy dependencies stay out.
    for (const char* library : testsupport::librariesTheRelayNeverLoads())
        EXPECT_EQ(hook.err.find(library), std::string::npos) << library;

    auto cli = run({"--run-cli", "--hook"}, home, true);  // "--run-cli" is checked first
    // Status 1, not the 2 of a refused list, shows that the mode was entered and "--hook" was
    // taken as its argument.
    EXPECT_EQ(cli.exitCode, 1);
    EXPECT_NE(cli.err.find("libVevivaCore"), std::string::npos);  // opened for this mode only
    EXPECT_EQ(cli.err.find("libQt6"), std::string::npos);

    auto bad = run({"--nope"}, home, true);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err.find("libQt6"), std::string::npos);
}

TEST(ProgramEntry, WithoutADisplayTheApplicationSaysSoBeforeQtIsAsked) {
    TempDir home;
    const std::string said = "Zadadizu 需要图形桌面会话：DISPLAY 和 WAYLAND_DISPLAY 都没有设置\n";
    // Unlike run(), this leaves the Qt platform to the caller, since offscreen would need no
    // display; nullopt removes the variable.
    auto runWithout = [&](std::vector<std::string> arguments, std::optional<std::string> platform) {
        arguments.insert(arguments.begin(), ZADADIZU_EXECUTABLE);
        ProcessOptions options;
        options.environment["VEVIVA_HOME"] = home.path().string();
        options.environment["DISPLAY"] = std::nullopt;
        options.environment["WAYLAND_DISPLAY"] = std::nullopt;
        options.environment["QT_QPA_PLATFORM"] = platform;
        options.environment["LD_DEBUG"] = "libs";
        options.timeoutSeconds = 20;
        return runProcess(arguments, options);
    };
    for (const auto& [arguments, platform] : std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
             {{}, std::nullopt}, {{"--background"}, std::nullopt}, {{}, "xcb"}, {{}, ""}}) {
        auto result = runWithout(arguments, platform);
        // Status 1 separates a missing display from refused arguments, which give 2.
        EXPECT_EQ(result.exitCode, 1) << platform.value_or("unset");
        EXPECT_EQ(result.out, "");
        // The line, and apart from it only the loader's trace: neither Qt nor our libraries were opened.
        EXPECT_EQ(withoutLoaderTrace(result.err), said);
        EXPECT_EQ(result.err.find("libQt6"), std::string::npos);
        EXPECT_EQ(result.err.find("libZizediZezi"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));

    // The helper modes need no display.
    auto hook = runWithout({"--hook", "gemini"}, std::nullopt);
    EXPECT_EQ(hook.exitCode, 0);
    EXPECT_EQ(hook.out, "{}");
    // The refusal names both variables, and this one search finds either, as WAYLAND_DISPLAY
    // contains DISPLAY.
    EXPECT_EQ(hook.err.find("DISPLAY"), std::string::npos);
    auto cli = runWithout({"--run-cli", "no-such-request"}, std::nullopt);
    EXPECT_NE(cli.err.find("libVevivaCore"), std::string::npos);  // the helper ran
    EXPECT_EQ(cli.err.find("DISPLAY"), std::string::npos);
}
