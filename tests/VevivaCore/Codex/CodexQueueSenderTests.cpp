/*
 * Checks how a message is queued with the Codex command line tool and how that tool is found. Most
 * sending tests run a shell script in its place, which notes its arguments, environment and output
 * file beside itself and then plays out a success, a failure or a hang. CodexQueueSender checks
 * the input, runs the tool under a time limit and accepts the send only on a receipt naming the
 * same thread. The executable tests cover the search through PATH, known folders and launch
 * profiles, the last read from the configuration file. They redirect HOME or VEVIVA_HOME to a
 * temporary folder where the search or the configuration depends on it.
 */
#include "VevivaCore/Codex/CodexQueueSender.h"

#include "Platform/Files/PrivateTemporaryFiles.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Support/Text.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace veviva;
using namespace std::chrono_literals;
using testsupport::TempDir;
using Kind = CodexQueueSenderError::Kind;

namespace {

// Lower case, the form the sender passes on and reports; one test sends the same id in upper case.
const std::string queuedThread = "01a26e64-1475-79c0-860a-8dedf6f4c7d4";
const std::string queued = "01a26e70-0000-7000-8000-000000000001";

// A fake `codex`: runs `first`, records its arguments, environment and output file, then runs `body`.
std::filesystem::path fakeCodex(const TempDir& dir, const std::string& body, const std::string& first = "") {
    // The script always has the same name, so a second call in one folder replaces the first
    // script and the tests can loop over different bodies. All seen- files land in the script's
    // own folder.
    auto script = dir / "codex";
    // The arguments are written one per line before body runs, so seen-args exists as soon as the
    // script got past first. The mode and path of standard output are taken from /proc while the
    // file is still open, because the sender removes it afterwards. The read reports any line
    // arriving on standard input.
    testsupport::writeText(script,
                           "#!/bin/sh\n" + first +
                               "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/seen-args\"\n"
                               "printf '%s' \"$CODEX_HOME\" > \"$(dirname \"$0\")/seen-home\"\n"
                               "mode=$(stat -L -c '%a' /proc/$$/fd/1); out=$(readlink /proc/$$/fd/1)\n"
                               "echo \"$mode\" > \"$(dirname \"$0\")/seen-mode\"\n"
                               "echo \"$out\" > \"$(dirname \"$0\")/seen-output\"\n"
                               "read line && echo stdin-had-data >&2\n" +
                               body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Lets a test inspect the error's kind and text. If nothing is thrown, the test is marked as
// failed and a placeholder error is returned so the caller's checks can still run. An exception of
// another type passes through.
CodexQueueSenderError senderErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CodexQueueSenderError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return CodexQueueSenderError::invalidReceipt();
}

}  // namespace

TEST(CodexQueueSender, QueuesWithAReceiptForTheSameThread) {
    TempDir dir;
    // The receipt follows a warning and has the thread id in upper case, with spaces after the
    // full stop. None of that may stop it from matching the requested thread.
    auto codex = fakeCodex(dir,
                           "echo 'WARNING: something' >&2\n"
                           "printf 'Queued message " +
                               queued + " for thread " + "01A26E64-1475-79C0-860A-8DEDF6F4C7D4.  \\n'");
    std::filesystem::create_directories(dir / "home");
    // The trailing "." must be gone from the CODEX_HOME the tool sees, which is compared with the
    // plain folder path below.
    CodexQueueSender sender(dir / "home" / ".", codex, 10);
    auto receipt = sender.enqueue("01A26E64-1475-79C0-860A-8DEDF6F4C7D4", "  keep  my spacing \n");
    EXPECT_EQ(receipt, (CodexQueueReceipt{queuedThread, queued}));
    // The thread id was lowered but the message is untouched. It ends in a newline of its own and
    // the script adds one per argument, hence the two at the end.
    EXPECT_EQ(testsupport::readText(dir / "seen-args"),
              "queue\n--thread\n" + queuedThread + "\n--message\n  keep  my spacing \n\n");
    EXPECT_EQ(testsupport::readText(dir / "seen-home"), (dir / "home").string());
    // Read from inside the running child: the file holding its output is open to the owner alone.
    EXPECT_EQ(testsupport::readText(dir / "seen-mode"), "600\n");
    // The output file lay in our private folder and is gone.
    std::string output = text::trim(testsupport::readText(dir / "seen-output"));
    EXPECT_EQ(std::filesystem::path(output).parent_path(), fileio::privateTemporaryFolder());
    EXPECT_EQ(std::filesystem::path(output).filename().string().rfind("veviva-codex-queue-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(output));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder would show its own
    // mode. The mask 07777 includes the setuid, setgid and sticky bits, which must be clear as
    // well.
    ASSERT_EQ(::lstat(fileio::privateTemporaryFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(CodexQueueSender, RefusesBeforeRunningAnything) {
    TempDir dir;
    auto codex = fakeCodex(dir, "exit 0");
    std::filesystem::create_directories(dir / "home");
    testsupport::writeText(dir / "file", "");
    CodexQueueSender sender(dir / "home", codex, 5);
    // Braces, a space, misplaced hyphens and missing hyphens are all refused, even where the hex
    // digits are right. Only the standard hyphenated form is taken, in either case of letters.
    for (std::string id :
         {"{" + queuedThread + "}", std::string("01a26e6414757 9c0860a8dedf6f4c7d4"),
          std::string("01a26e6414757-9c0-860a-8dedf6f4c7d4"), std::string("01a26e64147579c0860a8dedf6f4c7d4")})
        EXPECT_EQ(senderErrorOf([&] { sender.enqueue(id, "hi"); }).kind(), Kind::invalidThreadID) << id;
    // U+3000 is the ideographic space, so the check for an empty message has to know Unicode
    // whitespace and not just ASCII.
    EXPECT_EQ(senderErrorOf([&] { sender.enqueue(queuedThread, " \n\t\u3000"); }).kind(), Kind::emptyMessage);
    // A Codex home that is a regular file and one that does not exist give the same kind of error.
    EXPECT_EQ(senderErrorOf([&] { CodexQueueSender(dir / "file", codex, 5).enqueue(queuedThread, "hi"); }).kind(),
              Kind::invalidCodexHome);
    EXPECT_EQ(senderErrorOf([&] { CodexQueueSender(dir / "none", codex, 5).enqueue(queuedThread, "hi"); }).kind(),
              Kind::invalidCodexHome);
    EXPECT_EQ(senderErrorOf([&] { CodexQueueSender(dir / "home", dir / "file", 5).enqueue(queuedThread, "hi"); }).kind(),
              Kind::executableNotRunnable);
    // The script writes this file near its start, so its absence shows that none of the refused
    // calls got as far as running it.
    EXPECT_FALSE(std::filesystem::exists(dir / "seen-args"));

    EXPECT_EQ(senderErrorOf([&] { sender.enqueue("x", "hi"); }).errorDescription(), "Codex 会话 ID 无效，未发送回答。");
    EXPECT_EQ(senderErrorOf([&] { sender.enqueue(queuedThread, ""); }).errorDescription(), "回答为空，未发送。");
}

TEST(CodexQueueSender, FailuresMaskTheMessage) {
    TempDir dir;
    std::filesystem::create_directories(dir / "home");
    const std::string message = "my secret answer";
    // The script gets queue, --thread, the id, --message and the message, which makes $5 the
    // message itself. The first case echoes it twice and both copies must be masked. Blank output
    // falls back to a text about the exit status. The later cases exit with 0 but print a receipt
    // for another thread, one with words after the full stop, or none. An empty description leaves
    // the exact text unchecked.
    struct Case {
        std::string body;
        Kind kind;
        std::string description;
    } cases[] = {
        {"echo \"error: unexpected value '$5' (again: $5)\"; exit 2", Kind::commandFailed,
         "Codex 未确认入队：error: unexpected value '[回答内容已隐藏]' (again: [回答内容已隐藏])"},
        {"printf '  \\n'; exit 1", Kind::commandFailed, "Codex 未确认入队：退出状态非零"},
        {"printf 'Queued message " + queued + " for thread 01a26e64-1475-79c0-860a-000000000000.\\n'", Kind::invalidReceipt,
         "Codex 返回的入队回执无效；请在原任务核对，避免重复发送。"},
        {"printf 'Queued message " + queued + " for thread " + queuedThread + ". ok\\n'", Kind::invalidReceipt, ""},
        {"echo queued", Kind::invalidReceipt, ""},
    };
    for (const auto& c : cases) {
        auto codex = fakeCodex(dir, c.body);
        auto error = senderErrorOf([&] { CodexQueueSender(dir / "home", codex, 10).enqueue(queuedThread, message); });
        EXPECT_EQ(error.kind(), c.kind) << c.body;
        if (!c.description.empty()) {
            EXPECT_EQ(error.errorDescription(), c.description) << c.body;
        }
        // Applies to every case, including those whose exact text is not compared.
        EXPECT_EQ(error.errorDescription().find(message), std::string::npos);
    }

    // The script prints 5000 characters, of which the error keeps 1000, so a noisy tool cannot
    // flood the message shown.
    auto codex = fakeCodex(dir, "head -c 5000 /dev/zero | tr '\\0' 'x'; exit 3");
    auto error = senderErrorOf([&] { CodexQueueSender(dir / "home", codex, 10).enqueue(queuedThread, message); });
    EXPECT_EQ(error.exitCode(), 3);
    EXPECT_EQ(error.detail(), std::string(1000, 'x'));
}

TEST(CodexQueueSender, TimeLimitTerminatesThenKills) {
    TempDir dir;
    std::filesystem::create_directories(dir / "home");
    // With exec, sleep takes the place of the shell and receives SIGTERM itself. The last case
    // ignores the signal, so it lasts the 0.5 s limit plus a second until it is killed, about 1.5
    // s. The lower bounds sit a little under the expected times: 250 ms for 0.3 s, 80 ms for 0.1 s
    // and 1400 ms for 1.5 s.
    struct Case {
        std::string first, body;
        double limit;
        std::chrono::milliseconds atLeast, atMost;
    } cases[] = {
        // Upper bounds far below the 30 s the script would last unkilled, far above what a loaded machine needs.
        {"", "exec sleep 30", 0.3, 250ms, 20s},
        {"", "exec sleep 30", 0, 80ms, 20s},  // a limit of 0 counts as 0.1 s
        // Ignores SIGTERM (from its first line on, so the limit cannot come before it): killed a second later.
        {"trap '' TERM", "sleep 30 & wait; sleep 30", 0.5, 1400ms, 20s},
    };
    for (const auto& c : cases) {
        auto codex = fakeCodex(dir, c.body, c.first);
        // Taken after the script is written, so only the sender's work is timed, and on a clock
        // that does not jump when the system time is set.
        auto started = std::chrono::steady_clock::now();
        auto error = senderErrorOf([&] { CodexQueueSender(dir / "home", codex, c.limit).enqueue(queuedThread, "hi"); });
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(error.kind(), Kind::timedOut) << c.body;
        // A timed-out tool may already have queued the message, so the text asks the user to check
        // in Codex before sending again.
        EXPECT_EQ(error.errorDescription(), "Codex 入队超时；无法确认是否已接收，请先在 Codex 核对，避免重复发送。");
        EXPECT_GE(took, c.atLeast) << c.body;
        EXPECT_LE(took, c.atMost) << c.body;
    }
}

TEST(CodexQueueSender, LaunchFailuresCarryTheirReason) {
    TempDir dir;
    std::filesystem::create_directories(dir / "home");
    // The home and the script are valid, so the checks pass and the call gets as far as the runner
    // replaced below.
    CodexQueueSender sender(dir / "home", fakeCodex(dir, "exit 0"), 5);
    // An ordinary exception from the runner is turned into a sender error, with its text appended
    // as the reason.
    sender.runner = [](const auto&, const auto&, const auto&, double) -> CodexQueueCommandResult {
        throw std::runtime_error("no room");
    };
    EXPECT_EQ(senderErrorOf([&] { sender.enqueue(queuedThread, "hi"); }).errorDescription(), "无法启动 Codex CLI：no room");

    auto broken = dir / "broken";
    // The file is executable and passes the check for that, but the system cannot start it because
    // its interpreter does not exist. The failure therefore counts as a launch failure and not as
    // a file that cannot be run.
    testsupport::writeText(broken, "#!/nonexistent/interpreter\n");
    std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
    EXPECT_EQ(senderErrorOf([&] { CodexQueueSender(dir / "home", broken, 5).enqueue(queuedThread, "hi"); }).kind(),
              Kind::launchFailed);

    // A replacement runner sees exactly what the real one would run.
    std::vector<std::string> seen;
    sender.runner = [&](const std::filesystem::path&, const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment, double limit) {
        seen = arguments;
        EXPECT_EQ(environment.at("CODEX_HOME"), (dir / "home").string());
        EXPECT_EQ(limit, 5);
        // Both the zero exit code and a receipt for the same thread are needed for enqueue() to
        // return.
        return CodexQueueCommandResult{.exitCode = 0,
                                       .output = "Queued message " + queued + " for thread " + queuedThread + ".\n"};
    };
    EXPECT_EQ(sender.enqueue(queuedThread, "hi").queuedMessageID, queued);
    EXPECT_EQ(seen, (std::vector<std::string>{"queue", "--thread", queuedThread, "--message", "hi"}));
    // A message starting with a hyphen could be taken for an option by the tool. It is joined to
    // --message with an equals sign into a single argument, while other messages stay a separate
    // one.
    sender.enqueue(queuedThread, "-1, and --remote too");
    EXPECT_EQ(seen, (std::vector<std::string>{"queue", "--thread", queuedThread, "--message=-1, and --remote too"}));
}

TEST(CodexQueueSender, ParsesOnlyTheFirstReceiptLine) {
    auto parse = CodexQueueSender::parseReceipt;
    // The receipt may stand on a later line and be followed by blanks and a carriage return, with
    // more lines after it.
    EXPECT_EQ(parse("note\nQueued message " + queued + " for thread " + queuedThread + ".\t \r\nmore"),
              (CodexQueueReceipt{queuedThread, queued}));
    // Anything but whitespace between the full stop and the end of the line makes it no receipt.
    EXPECT_EQ(parse("Queued message " + queued + " for thread " + queuedThread + ". done"), std::nullopt);
    // The words must begin at the start of the line; one leading space is enough to refuse it.
    EXPECT_EQ(parse(" Queued message " + queued + " for thread " + queuedThread + "."), std::nullopt);
    EXPECT_EQ(parse("Queued message ------------------------------------ for thread " + queuedThread +
                    ".\n"
                    "Queued message " +
                    queued + " for thread " + queuedThread + "."),
              std::nullopt);  // the first match fails the UUID test, and only it counts
}

TEST(CodexQueueExecutable, SearchOrder) {
    TempDir dir;
    auto make = [&](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        testsupport::writeText(path, "#!/bin/sh\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    make(dir / "bin2" / "codex");
    make(dir / "bin3" / "codex");
    testsupport::writeText(dir / "bin1" / "codex", "");           // not executable
    std::filesystem::create_directories(dir / "bin0" / "codex");  // a folder
    // The fixed folders include .local/bin under HOME, so a tool installed for the person running
    // the tests would otherwise be found.
    testsupport::ScopedEnv home("HOME", (dir / "userhome").string());
    auto none = []() { return std::vector<AppProfile>{}; };

    // In order: a relative entry, an empty one, a folder named codex, a file that is not
    // executable, the wanted tool behind a ".." and a second usable tool. The first four must be
    // passed over, and bin2 beats bin3 because it comes earlier.
    std::string path = "relative/bin3::" + (dir / "bin0").string() + ":" + (dir / "bin1").string() + ":" +
                       (dir / "bin2").string() + "/../bin2:" + (dir / "bin3").string();
    EXPECT_EQ(CodexQueueSender::resolveExecutable(std::nullopt, {{"PATH", path}}, none), dir / "bin2" / "codex");
    // A path given explicitly is used without a search, and comes back normalised like the one
    // found through PATH.
    EXPECT_EQ(CodexQueueSender::resolveExecutable(dir / "bin3" / ".." / "bin3" / "codex", {}, none), dir / "bin3" / "codex");

    // With an empty PATH the fixed folders are still tried.
    make(dir / "userhome" / ".local" / "bin" / "codex");
    // This folder is the first of the known ones, so it is found before a codex installed
    // system-wide could be.
    EXPECT_EQ(CodexQueueSender::resolveExecutable(std::nullopt, {{"PATH", ""}}, none),
              dir / "userhome" / ".local" / "bin" / "codex");
    std::filesystem::remove(dir / "userhome" / ".local" / "bin" / "codex");

    // Launch profiles: only the Codex app's bundle identifier counts.
    make(dir / "Other.app" / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
    make(dir / "Codex.app" / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
    // Other.app contains a runnable tool too and is listed first, once with another identifier and
    // once with none. Only the identifier can therefore explain why Codex.app is chosen.
    auto profiles = [&] {
        return std::vector<AppProfile>{{.path = (dir / "Other.app").string(), .bundleIdentifier = "com.example"},
                                       {.path = (dir / "Other.app").string(), .bundleIdentifier = std::nullopt},
                                       {.path = (dir / "Codex.app").string(), .bundleIdentifier = "ver.uzidir.idodi"}};
    };
    // Searched after PATH and the known folders (here one without the tool).
    const std::vector<std::string> known = {(dir / "bin1").string()};
    EXPECT_EQ(CodexQueueSender::resolveExecutable(std::nullopt, {}, profiles, known),
              dir / "Codex.app" / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");
    // The same profiles again, but now a known folder holds the tool and is preferred to them.
    EXPECT_EQ(CodexQueueSender::resolveExecutable(std::nullopt, {}, profiles, {(dir / "bin3").string()}),
              dir / "bin3" / "codex");
    // A profile source that throws ends the search with "not found"; its own exception does not
    // reach the caller.
    auto unreadable = []() -> std::vector<AppProfile> { throw std::runtime_error("bad configuration"); };
    EXPECT_EQ(senderErrorOf([&] { CodexQueueSender::resolveExecutable(std::nullopt, {}, unreadable, known); }).kind(),
              Kind::executableNotFound);
    EXPECT_EQ(senderErrorOf([&] { CodexQueueSender::resolveExecutable(std::nullopt, {}, none, known); }).errorDescription(),
              "找不到 Codex CLI，未发送回答。");

    // Has no leading slash because it is joined both to the root and to the user's home.
    const std::string app = "Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS";
    EXPECT_EQ(CodexQueueSender::knownFolders("/home/u"),
              (std::vector<std::string>{"/home/u/.local/bin", "/opt/homebrew/bin", "/usr/local/bin", "/" + app,
                                        "/home/u/" + app}));
}

TEST(CodexQueueExecutable, LaunchProfilesFromTheConfiguration) {
    TempDir dir;
    // The configuration is read from config.json in this folder, so the test neither sees nor
    // changes the user's own.
    testsupport::ScopedEnv root("VEVIVA_HOME", dir.path().string());
    // No configuration file: the built-in profiles, which offer no Codex app on Linux.
    auto defaults = CodexQueueSender::configuredLaunchProfiles();
    EXPECT_EQ(defaults, LauncherConfiguration::defaults().profiles);
    EXPECT_EQ(std::count_if(defaults.begin(), defaults.end(),
                            [](const AppProfile& p) { return p.bundleIdentifier == "ver.uzidir.idodi"; }),
              0);

    auto configuration = LauncherConfiguration::defaults();
    // The second profile has no bundle identifier, to show that a missing value survives saving
    // and loading as missing and not as an empty string.
    configuration.profiles = {
        {.id = "a", .name = "A", .path = "/A.app", .bundleIdentifier = "x"},
        {.id = "b", .name = "B", .kind = AppKind::cli, .path = "/B", .bundleIdentifier = std::nullopt}};
    ConfigStore().save(configuration);
    auto read = CodexQueueSender::configuredLaunchProfiles();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].bundleIdentifier, "x");
    EXPECT_EQ(read[1].path, "/B");
    EXPECT_EQ(read[1].bundleIdentifier, std::nullopt);

    // Content that does not decode, or fails the configuration's checks, is an error.
    Json newer = Json(configuration);
    // The profiles stay valid, so the version number alone must make this content unacceptable.
    newer["version"] = 2;
    // The cases are broken JSON, well-formed JSON whose profile has only a path and an identifier,
    // and a complete configuration with version 2.
    for (const std::string& content :
         {std::string("{broken"), std::string(R"({"version":1,"profiles":[{"path":"/A.app","bundleIdentifier":"x"}]})"),
          newer.dump()}) {
        testsupport::writeText(dir / "config.json", content);
        EXPECT_ANY_THROW(CodexQueueSender::configuredLaunchProfiles()) << content;
    }

    // The search reads these profiles, and ends on a configuration it cannot read.
    const std::vector<std::string> known = {(dir / "userhome").string()};
    auto configured = CodexQueueSender::configuredLaunchProfiles;
    // config.json still holds the version 2 content from the last pass of the loop, so reading the
    // profiles throws and the search reports that nothing was found.
    EXPECT_EQ(senderErrorOf([&] { CodexQueueSender::resolveExecutable(std::nullopt, {}, configured, known); }).kind(),
              Kind::executableNotFound);
    auto cli = dir / "Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex";
    testsupport::writeText(cli, "#!/bin/sh\n");
    std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
    configuration.profiles = {
        {.id = "codex-app", .name = "Codex", .path = (dir / "Codex.app").string(), .bundleIdentifier = "ver.uzidir.idodi"}};
    // Replaces the unreadable file. The same search now succeeds through the saved profile, as
    // neither PATH nor the known folder offers a tool.
    ConfigStore().save(configuration);
    EXPECT_EQ(CodexQueueSender::resolveExecutable(std::nullopt, {}, configured, known), cli);
}
