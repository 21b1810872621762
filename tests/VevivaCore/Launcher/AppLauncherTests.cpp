// The app launcher: shell text, the process test, executables, and launch and summon
// of apps (simulated workspace, real child programs) and of command-line tools.
#include "VevivaCore/Launcher/AppLauncher.h"

#include "Platform/Desktop/DesktopApplications.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Support/LauncherError.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

// The home path holds a single quote, which sh cannot escape inside single quotes. So the quoted
// string is closed, an escaped quote is added and a new string is opened: Veviva's becomes
// 'Veviva'\''s'. The space in the program path needs nothing beyond the quotes around it. With
// exec the program takes the shell's place instead of running as its child.
TEST(ShellCommand, TerminalScript) {
    EXPECT_EQ(ShellCommand::terminalScript("/opt/Z app/Zadadizu", "/home/u/.config/Veviva's",
                                           "0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"),
              "#!/bin/sh\n"
              "export VEVIVA_HOME='/home/u/.config/Veviva'\\''s'\n"
              "exec '/opt/Z app/Zadadizu' --run-cli '0F2E4C6A-1B3D-4E5F-8A9B-0C1D2E3F4A5B'\n");
}

// The matcher reads a process list as plain text, a process id and then a command line, so its
// rules can be tested without starting anything. Each case pairs one line with a profile, and its
// last field is printed when the case fails.
TEST(CLIHelper, ProcessListMatching) {
    auto profile = [](std::string path, std::vector<std::string> arguments = {}) {
        return AppProfile{.id = "t", .name = "T", .kind = AppKind::cli, .path = path, .arguments = arguments};
    };
    // The process id of the one who asks. Its own line must not count, or a caller whose command
    // line names the tool would take itself for a running instance.
    const int self = 4242;
    struct Case {
        AppProfile profile;
        std::string line;
        bool running;
        const char* what;
    } cases[] = {
        {profile("/usr/bin/tool"), "  101 /usr/bin/tool", true, "exact, leading blanks"},
        {profile("/usr/bin/tool"), "\t101   /usr/bin/tool --flag x", true, "with options"},
        {profile("/usr/bin/tool"), "101 /usr/bin/toolbox", false, "a longer file name"},
        {profile("/usr/bin/tool"), "4242 /usr/bin/tool", false, "the caller itself"},
        {profile("/usr/bin/tool"), "x101 /usr/bin/tool", false, "not a process id"},
        {profile("/usr/bin/tool"), "101", false, "no command"},
        {profile("/usr/bin/tool"), "101 /usr/bin/node /usr/bin/tool serve", true, "started by an interpreter"},
        {profile("/usr/bin/tool"), "101 python3 /usr/bin/tool", true, "interpreter by name"},
        {profile("/usr/bin/tool"), "101 /usr/bin/ruby /usr/bin/tool", false, "not a known interpreter"},
        {profile("/usr/bin/tool"), "101 /usr/bin/vim /usr/bin/tool", false, "an editor on the file"},
        {profile("/opt/bin/codex"), "101 /opt/bin/codex app-server", false, "the app's server"},
        {profile("/opt/bin/codex"), "101 /opt/bin/codex mcp-server --x", false, "an MCP server"},
        {profile("/opt/bin/codex", {"app-server"}), "101 /opt/bin/codex app-server", true, "a profile that runs the server"},
        {profile("/opt/bin/codex"), "101 node /opt/bin/codex", true, "node running the script"},
        {profile("/opt/bin/codex"), "101 /other/place/codex resume", true, "any codex for a codex profile"},
        {profile("/opt/bin/codex"), "101 /other/place/codex app-server", false, "but never its server"},
        {profile("/opt/bin/codex"), "101 /opt/bin/codexx", false, "not codex"},
    };
    // The line under test comes after an init line and an empty one, so neither a foreign process
    // nor a blank line may end the search.
    for (const auto& c : cases)
        EXPECT_EQ(CLIHelper::matches("  1 /sbin/init\n\n" + c.line + "\n", c.profile, self), c.running) << c.what;
    // An empty list means that nothing runs; it is not an error.
    EXPECT_FALSE(CLIHelper::matches("", profile("/usr/bin/tool"), self));

    // A profile that reaches the tool through a symbolic link matches the tool's real path too.
    TempDir dir;
    testsupport::writeText(dir / "real-tool", "#!/bin/sh\n");
    fs::create_symlink(dir / "real-tool", dir / "link");
    EXPECT_TRUE(CLIHelper::matches("7 " + (dir / "real-tool").string() + " -x\n", profile((dir / "link").string()), self));
    // Link and target lead to the same lock file, so two profiles that reach one tool by different
    // paths share one lock.
    EXPECT_EQ(CLIHelper::lockURL(ConfigStore(dir.path()), (dir / "link").string()),
              CLIHelper::lockURL(ConfigStore(dir.path()), (dir / "real-tool").string()));
    // The path is normalised before it becomes a lock name: /usr/bin/../bin/x and /usr/bin/x give
    // the same one. The name is 9 + 64 = 73 characters long here, 9 of them for "cli-" and
    // ".lock".
    auto lock = CLIHelper::lockURL(ConfigStore(dir.path()), "/usr/bin/../bin/x").filename().string();
    EXPECT_EQ(lock.size(), std::string("cli-.lock").size() + 64);
    EXPECT_EQ(lock, CLIHelper::lockURL(ConfigStore(dir.path()), "/usr/bin/x").filename().string());
}

TEST(CLIHelper, RealProcessListFindsARunningTool) {
    TempDir dir;
    fs::path tool = dir / "long-running-tool";
    // The sleep is longer than the pauses of the polling loop below, 1500 times 20 ms or 30
    // seconds, so the tool does not end by itself while it is being looked for.
    testsupport::writeText(tool, "#!/bin/sh\nsleep 60\n");
    ::chmod(tool.c_str(), 0755);
    AppProfile profile{.id = "t", .name = "T", .kind = AppKind::cli, .path = tool.string()};
    // The path lies in a fresh temporary folder, so nothing can be running from it yet. This shows
    // that the later match comes from the started process.
    EXPECT_FALSE(CLIHelper::processRunning(profile));
    // A process group of its own lets the kill below reach the shell and the sleep it started, by
    // way of the negative pid. Without the group the sleep would live on after the test.
    int pid =
        ChildProcess::spawn({.executable = tool, .arguments = {tool.string()}, .nullInput = true, .newProcessGroup = true});
    bool seen = false;
    // The result is kept in a variable and checked only after the processes are stopped and
    // collected.
    for (int i = 0; i < 1500 && !seen; ++i) {
        seen = CLIHelper::processRunning(profile);  // "/bin/sh <tool>": started by an interpreter
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);  // the shell and its sleep
    // Collects the killed shell, which would otherwise stay a zombie child of the test process.
    ChildProcess::wait(pid);
    EXPECT_TRUE(seen);
}

namespace {

void makeExecutable(const fs::path& file, const std::string& text) {
    testsupport::writeText(file, text);
    ::chmod(file.c_str(), 0755);
}

// A bundle for the simulated workspace whose executable is a shell script.
fs::path makeApp(const fs::path& folder, const std::string& name, const std::optional<std::string>& identifier,
                 const std::string& script) {
    fs::path app = folder / (name + ".app");
    // The executable has the same name as the bundle. Without an identifier the key is left out
    // rather than set to an empty text, which gives the tests a bundle that has none.
    Json info = {{"CFBundleExecutable", name}};
    if (identifier) info["CFBundleIdentifier"] = *identifier;
    testsupport::writeText(app / "Contents/Info.json", info.dump());
    makeExecutable(app / "Contents/MacOS" / name, script);
    return app;
}

using AgreeableProxy = testsupport::AgreeableHttpProxy;
using testsupport::closedLoopbackPort;

// Waits for a condition a real child process brings about (its output, its end).
void waitUntil(const std::function<bool()>& condition, const char* what) {
    // Real time, not the harness clock: a child process does not run faster when the manual clock
    // is moved.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // A fatal failure leaves only this helper. The calling test goes on with its next check,
        // so that check may fail as well.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never: " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Blocks until a child of this test has ended, leaving it for the launcher to collect.
void waitForAChildToEnd() {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so a later wait by the launcher still gets the exit
    // status. An interrupted call is repeated; another error, such as having no child at all, ends
    // the loop. Any child will do, so call this only when the one of interest is the only one
    // about to end.
    while (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
}

// Holds what a launcher needs, with time, main queue and background work under the test's control.
// A test sets up the members, builds a launcher from them and passes each launch or summon through
// await, which drives the work to its answer. The child processes and the files are real.
struct Harness {
    TempDir dir;
    // Shared by the queue, the proxy checker and the launcher, so they agree on the time. It moves
    // only when await advances the queue, which makes exact comparisons of waiting times possible.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date{} + std::chrono::seconds(1767225600));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<SimulatedWorkspace> workspace = std::make_shared<SimulatedWorkspace>();
    // Read when launcher() builds the services. A test has to set it before that call; a launcher
    // built earlier keeps the workspace it was given.
    std::shared_ptr<Workspace> desktop;  // replaces `workspace` when set
    std::shared_ptr<SimulatedTerminal> terminal = std::make_shared<SimulatedTerminal>();
    // Filled by await from the records that carry a pid. A test that makes up a pid has to remove
    // it again, because the destructor sends a signal to whatever process has that number.
    std::vector<int> started;  // app processes to stop at the end
    double waited = 0;         // how far the clock moved before the last answer

    // The body runs before the members are destroyed, so the processes are killed before the
    // temporary folder they were started from goes away.
    ~Harness() {
        for (int pid : started) ::kill(pid, SIGKILL);
    }

    // Made anew on each call but for the same folder, so a test sees the files that the launcher
    // wrote.
    ConfigStore store() const { return ConfigStore(dir / "root"); }

    // A hook left null means that the launcher searches and activates through the workspace
    // itself. A hook that is given takes the place of that step, which lets a test decide the
    // answer.
    std::shared_ptr<AppLauncher> launcher(AppLauncher::ExistingInstanceCheck check = nullptr,
                                          AppLauncher::ExistingApplicationActivator activator = nullptr,
                                          AppLauncher::LaunchedApplicationActivator launched = nullptr) {
        ProxyChecker checker;
        checker.timeout = 2.0;
        checker.clock = clock;
        // The process list is fixed and names no tool, so programs on the test machine cannot
        // change a result. The environment holds an old proxy that must be replaced, a variable
        // that must be dropped and one that must survive. The settling time of 0.25 s is the base
        // of the waiting times checked below.
        AppLauncher::Services services{.queue = queue,
                                       .executor = executor,
                                       .workspace = desktop ? desktop : workspace,
                                       .terminal = terminal,
                                       .clock = clock,
                                       .processListing = [] { return std::string("1 /sbin/init\n"); },
                                       .environment = Environment{{"PATH", "/usr/bin:/bin"},
                                                                  {"HTTPS_PROXY", "http://old:1"},
                                                                  {"CODEX_SANDBOX", "x"},
                                                                  {"CODEX_HOME", "/codex"}},
                                       .home = dir.path(),
                                       .settleSeconds = 0.25};
        return AppLauncher::make(store(), dir / "bin/Zadadizu", checker, services, std::move(check), std::move(activator),
                                 std::move(launched));
    }

    // Runs the launcher's steps until the completion has run: background work and the main
    // queue at once, then the clock forward 50 ms at a time (at most 10 s). `beforeTimePasses`
    // runs once before the clock first moves.
    template <class Start>
    LaunchRecord await(Start start, const std::function<void()>& beforeTimePasses = nullptr) {
        std::optional<LaunchRecord> result;
        const Date began = clock->now();
        // The completion only stores its record. It may run during this call, in runReady or while
        // the clock is advanced, so the code below looks at the result and not at who delivered
        // it.
        start([&](LaunchRecord record) { result = record; });
        auto runReady = [&] {
            // Background work can post to the main queue and the other way round, so both are run
            // again until neither had anything to do. Which of the two runs first does not matter
            // for that reason.
            while (executor->runAll() + queue->drain() > 0) {}
        };
        runReady();
        if (!result && beforeTimePasses) beforeTimePasses();
        // Time moves in steps of 50 ms, so a settling time of 0.25 s takes five steps and the
        // limit of 10 s is reached after 200. Ready work is run after each step, since an expired
        // delay can start more of it.
        while (!result && clock->now() - began < std::chrono::seconds(10)) {
            queue->advance(0.05);
            runReady();
        }
        waited = std::chrono::duration<double>(clock->now() - began).count();
        EXPECT_TRUE(result) << "no answer";
        // Remembers the process for the destructor, whether it is real or made up by the test.
        if (result && result->pid) started.push_back(static_cast<int>(*result->pid));
        // Without an answer the test has already failed; the empty record lets its remaining
        // checks run without reading an empty optional.
        return result.value_or(LaunchRecord{});
    }

    // Version 1 is the one these tests launch with. The port matters only to tests that really
    // probe a proxy, and they pass the port of a loopback server or a closed one.
    LauncherConfiguration configuration(bool proxyEnabled, int port = 7897, std::vector<AppProfile> profiles = {}) const {
        return LauncherConfiguration{.version = 1,
                                     .proxy = {.enabled = proxyEnabled,
                                               .protocol = ProxyProtocol::http,
                                               .host = "127.0.0.1",
                                               .port = port,
                                               .bypass = {"localhost"}},
                                     .profiles = profiles};
    }
};

// The name stays "Demo" whatever the bundle is called, so the messages say Demo for other bundles
// too. The argument --own shows where the profile's arguments end up among the proxy switches.
AppProfile appProfile(const fs::path& app, std::optional<std::string> identifier = std::nullopt) {
    return AppProfile{.id = "app",
                      .name = "Demo",
                      .kind = AppKind::gui,
                      .path = app.string(),
                      .arguments = {"--own"},
                      .bundleIdentifier = identifier};
}

// Returns the message of the refusal, or an empty text when the executable was found. Only a
// LauncherError is caught; another exception goes on to the test and fails it.
std::string failureOf(const AppProfile& profile, const Workspace& workspace) {
    try {
        AppLauncher::executableURL(profile, workspace);
        return "";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.kind(), LauncherError::Kind::operation);
        return error.message();
    }
}

}  // namespace

TEST(AppLauncher, ExecutableResolution) {
    TempDir dir;
    SimulatedWorkspace workspace;
    fs::path app = makeApp(dir.path(), "Demo", "com.demo", "#!/bin/sh\n");
    // The executable is named by the bundle's own information, not by the profile, whose path is
    // just the app folder.
    EXPECT_EQ(AppLauncher::executableURL(appProfile(app, "com.demo"), workspace), app / "Contents/MacOS/Demo");
    EXPECT_EQ(failureOf(appProfile(app), workspace), "");  // no identifier configured: not compared
    EXPECT_EQ(failureOf(appProfile(app, "com.other"), workspace),
              "App 的实际标识为 com.demo，与配置的 com.other 不同。请重新选择 App。");
    EXPECT_EQ(failureOf(appProfile(dir / "Missing.app"), workspace),
              "找不到有效的 App：" + (dir / "Missing.app").string() + "。请编辑路径。");
    fs::path broken = makeApp(dir.path(), "Broken", std::nullopt, "");
    ::chmod((broken / "Contents/MacOS/Broken").c_str(), 0644);
    // The file exists but its mode 0644 lacks the execute bit, and that gives the same message as
    // a missing file.
    EXPECT_EQ(failureOf(appProfile(broken), workspace),
              "找不到可执行文件：" + (broken / "Contents/MacOS/Broken").string() + "。请编辑路径。");
    AppProfile tool{.id = "t", .name = "T", .kind = AppKind::cli, .path = (dir / "tool").string()};
    testsupport::writeText(dir / "tool", "x");
    // For a command-line profile the path itself is the executable. This file exists too, but it
    // was written as plain text and never made executable.
    EXPECT_EQ(failureOf(tool, workspace), "找不到可执行文件：" + (dir / "tool").string() + "。请编辑路径。");
}

TEST(AppLauncher, LaunchesAnAppWithItsProxySettings) {
    Harness h;
    AgreeableProxy proxy;
    fs::path out = h.dir / "seen";
    // The script first records arguments, folder and environment, and then writes to its standard
    // output. With exec the sleep keeps the pid of the script, so the recorded pid stays valid and
    // the destructor stops the right process.
    fs::path app = makeApp(
        h.dir.path(), "Demo", "com.demo",
        "#!/bin/sh\n{ echo \"args:$*\"; echo \"cwd:$(pwd)\"; env; } > '" + out.string() + "'\necho to-log\nexec sleep 30\n");
    // An Electron framework inside: the Chromium switches go first.
    testsupport::writeText(app / "Contents/Frameworks/Electron Framework.framework/Resources/Info.json",
                           R"({"CFBundlePackageType": "FMWK", "CFBundleIdentifier": "com.github.Electron.framework"})");
    auto launcher = h.launcher();
    auto configuration = h.configuration(true, proxy.port());
    auto record = h.await([&](auto done) { launcher->launch(configuration, appProfile(app, "com.demo"), done); });
    EXPECT_EQ(record.state, LaunchState::launched) << record.message;
    EXPECT_EQ(record.message, "已创建进程并传入代理配置；尚未验证目标 App 流量。");
    ASSERT_TRUE(record.pid);
    // The record keeps the proxy settings used for this launch, while the flag below stays false:
    // a proxy that answers the probe does not show that the app's traffic goes through it.
    EXPECT_EQ(record.proxy, configuration.proxy);
    EXPECT_FALSE(record.trafficVerified);
    // The clock moved by 0.25 s during await, so the equality shows that the record is stamped
    // when the launch has settled and not when the process was created.
    EXPECT_EQ(record.launchedAt, h.clock->now());
    ASSERT_TRUE(launcher->lastProxyCheck());
    EXPECT_TRUE(launcher->lastProxyCheck()->available);
    EXPECT_TRUE(h.workspace->activations().empty());  // launch never brings the app forward
    EXPECT_DOUBLE_EQ(h.waited, 0.25);                 // it still ran after the settling time

    // The app runs in a session of its own, its output in a private log.
    auto logs = h.store().rootURL() / "logs";
    EXPECT_EQ(testsupport::fileMode(logs), 0700u);
    // Exactly one log exists after one launch, so the first entry of the folder is the right one.
    ASSERT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 1);
    auto log = fs::directory_iterator(logs)->path();
    EXPECT_EQ(testsupport::fileMode(log), 0600u);
    // The script writes this line after the file with its arguments and environment. Once it is in
    // the log, that file is complete and can be read below.
    waitUntil([&] { return testsupport::readText(log) == "to-log\n"; }, "the app wrote its log");
    // A session id equal to the process's own pid means that it leads a session of its own.
    EXPECT_EQ(::getsid(static_cast<pid_t>(*record.pid)), *record.pid);

    std::string seen = testsupport::readText(out);
    std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
    // The order is fixed by the search text: proxy server, bypass list, and the profile's own
    // arguments last.
    EXPECT_NE(seen.find("args:--proxy-server=" + proxyURL + " --proxy-bypass-list=localhost --own\n"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("cwd:" + h.dir.path().string() + "\n"), std::string::npos);
    EXPECT_NE(seen.find("\nHTTPS_PROXY=" + proxyURL + "\n"), std::string::npos);
    EXPECT_NE(seen.find("\nno_proxy=localhost\n"), std::string::npos);
    EXPECT_NE(seen.find("\nCODEX_HOME=/codex\n"), std::string::npos);
    // CODEX_SANDBOX is dropped while CODEX_HOME above is passed on, so the filter does not go by
    // the common prefix.
    EXPECT_EQ(seen.find("CODEX_SANDBOX"), std::string::npos);
}

TEST(AppLauncher, EarlyExitsAndHandOffs) {
    Harness h;
    auto launcher = h.launcher();
    fs::path failing = makeApp(h.dir.path(), "Failing", std::nullopt, "#!/bin/sh\necho broken >&2\nexit 3\n");
    // The manual clock can pass the settling time before a real script has had the time to exit.
    // Blocking once until the child has ended makes sure that the launcher finds the exit when it
    // looks after 0.25 s.
    auto record =
        h.await([&](auto done) { launcher->launch(h.configuration(false), appProfile(failing), done); }, waitForAChildToEnd);
    EXPECT_EQ(record.state, LaunchState::failed);
    EXPECT_DOUBLE_EQ(h.waited, 0.25);
    auto logs = h.store().rootURL() / "logs";
    // Taken before the second launch, while the folder holds only the log of this run.
    auto log = fs::directory_iterator(logs)->path();
    EXPECT_EQ(record.message, "启动进程已退出（状态 3）。未确认 App 持续运行；日志：" + log.string());
    EXPECT_EQ(testsupport::readText(log), "broken\n");  // the log stays
    // The process is gone, so the record carries no pid and await has nothing to remember for the
    // destructor.
    EXPECT_EQ(record.pid, std::nullopt);
    EXPECT_FALSE(launcher->lastProxyCheck());  // no probe with the proxy off

    // A launcher that hands the app over and exits 0 at once has done its job.
    fs::path handOff = makeApp(h.dir.path(), "HandOff", std::nullopt, "#!/bin/sh\nexit 0\n");
    record =
        h.await([&](auto done) { launcher->launch(h.configuration(false), appProfile(handOff), done); }, waitForAChildToEnd);
    // The same early end as above, but with status 0 instead of 3, and that alone turns the
    // failure into a launch. There is still no pid, as no process is left to name.
    EXPECT_EQ(record.state, LaunchState::launched);
    EXPECT_EQ(record.message, "已启动 Demo。");
    EXPECT_EQ(record.pid, std::nullopt);
}

TEST(AppLauncher, RefusalsBeforeAnythingStarts) {
    Harness h;
    fs::path app = makeApp(h.dir.path(), "Demo", "com.demo", "#!/bin/sh\nexit 0\n");
    auto launcher = h.launcher();

    // Unreachable proxy: nothing starts, the probe result is kept.
    int port = closedLoopbackPort();
    // The profile has no identifier, so nothing about the app stands in the way and the refusal
    // comes from the probe.
    auto record = h.await([&](auto done) { launcher->launch(h.configuration(true, port), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::proxyUnavailable);
    EXPECT_EQ(record.message, "未启动：无法连接代理 127.0.0.1:" + std::to_string(port) + "，或连接超时。请先启动代理软件。");
    ASSERT_TRUE(launcher->lastProxyCheck());
    EXPECT_FALSE(launcher->lastProxyCheck()->available);
    // The log folder is missing, so the launcher never got as far as preparing a process.
    EXPECT_FALSE(fs::exists(h.store().rootURL() / "logs"));

    // A wrong identifier: no probe either.
    record = h.await([&](auto done) { launcher->launch(h.configuration(true, port), appProfile(app, "com.x"), done); });
    EXPECT_EQ(record.state, LaunchState::failed);
    EXPECT_EQ(record.message, "App 的实际标识为 com.demo，与配置的 com.x 不同。请重新选择 App。");
    // The configured proxy is in the record although it was not probed this time.
    EXPECT_EQ(record.proxy, h.configuration(true, port).proxy);
    // The same launcher held a probe result from the launch before. It is cleared by a new launch,
    // so a stale result cannot be taken for one of this attempt.
    EXPECT_FALSE(launcher->lastProxyCheck());

    // An invalid configuration.
    auto bad = h.configuration(false);
    // Only the version differs from a configuration that is accepted, so the message can have no
    // other cause.
    bad.version = 3;
    record = h.await([&](auto done) { launcher->launch(bad, appProfile(app), done); });
    EXPECT_EQ(record.message, "不支持的配置版本：3");

    // Already running: nothing starts.
    h.workspace->setRunning({RunningApplication{.pid = 777, .bundleIdentifier = "com.demo"}});
    // The profile names no identifier and the running entry has no path. They are matched by
    // com.demo, which is read from the bundle's own information.
    record = h.await([&](auto done) { launcher->launch(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::alreadyRunning);
    EXPECT_EQ(record.message, "Demo 已运行。请先自行退出，再从此处重新启动；不会自动结束任何进程。");
    EXPECT_EQ(record.proxy, std::nullopt);

    // Started by someone else while the proxy was probed.
    AgreeableProxy proxy;
    int calls = 0;
    // The launcher asks twice, before and after the probe. The first call gives 1 > 1, false, and
    // the launch goes on; the second gives 2 > 1, true, and stops it. The workspace still lists
    // pid 777, so the hook must be answering in its place.
    auto racing = h.launcher([&](const AppProfile&) { return ++calls > 1; });
    record = h.await([&](auto done) { racing->launch(h.configuration(true, proxy.port()), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::alreadyRunning);
    EXPECT_EQ(record.message, "Demo 已在检查期间启动。请先自行退出，再重新启动。");
    // A probe result exists, which places the second question after the probe.
    EXPECT_TRUE(racing->lastProxyCheck());

    // A failing instance check becomes a failed record.
    auto broken = h.launcher([](const AppProfile&) -> bool { throw LauncherError::operation("查不到"); });
    // The exception does not leave the launcher: its text becomes the message of an ordinary
    // failed record, so a caller has one way to learn of an error.
    record = h.await([&](auto done) { broken->launch(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::failed);
    EXPECT_EQ(record.message, "查不到");
}

TEST(AppLauncher, SummonBringsForwardOrLaunches) {
    Harness h;
    fs::path app = makeApp(h.dir.path(), "Demo", "com.demo", "#!/bin/sh\nexec sleep 30\n");
    auto launcher = h.launcher();

    // Three candidates: 900 has another identifier, 901 the right one but has ended, and 902 has
    // no identifier but the right bundle path. Only 902 may be chosen, so a match by path is
    // enough and ended processes are passed over.
    h.workspace->setRunning({RunningApplication{.pid = 900, .bundleIdentifier = "other", .isTerminated = false},
                             RunningApplication{.pid = 901, .bundleIdentifier = "com.demo", .isTerminated = true},
                             RunningApplication{.pid = 902, .bundleURL = app}});
    auto record = h.await([&](auto done) { launcher->summon(h.configuration(true), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::activated);
    EXPECT_EQ(record.pid, 902);
    // With the proxy on, the message adds that the running process keeps its old settings. With
    // the proxy off, further below, only the short first sentence is left.
    EXPECT_EQ(record.message, "已唤起 Demo。现有进程的代理配置保持不变，流量未验证；如需应用新代理，请先自行退出再打开。");
    EXPECT_EQ(h.workspace->activations(), std::vector<int>{902});
    // Without this the destructor would send SIGKILL to whatever process has the number 902.
    h.started.pop_back();  // a made-up process

    h.workspace->setActivationAllowed(false);
    record = h.await([&](auto done) { launcher->summon(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::failed);
    // A refused activation is reported as it is; the launcher does not start a second instance
    // instead.
    EXPECT_EQ(record.message, "无法将 Demo 切换到前台。App 仍在运行，未重新启动或更改其代理配置。");

    // Nothing runs: launched, then brought forward once it shows up.
    h.workspace->setRunning({});
    h.workspace->setActivationAllowed(true);
    // The hook stands in for the search for the new app's window. It succeeds only for a positive
    // pid, so the message below also shows that a real pid was handed over.
    auto summoning = h.launcher(nullptr, nullptr, [](int pid, std::function<void(bool)> done) { done(pid > 0); });
    record = h.await([&](auto done) { summoning->summon(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::launched);
    EXPECT_EQ(record.message, "已启动 Demo。 App 已切换到前台。");

    // Without the desktop ever listing the new app, foregrounding gives up 1.5 s after the launch settled.
    record = h.await([&](auto done) { launcher->summon(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.message, "已启动 Demo。 未确认切换到前台，请手动打开窗口。");
    // The total is 1.75 s, or 35 steps of 50 ms. Failing to bring the app forward adds a sentence
    // to the message but does not undo the launch.
    EXPECT_DOUBLE_EQ(h.waited, 0.25 + 1.5);

    // The hook that replaces the search: its failure, and its "none runs".
    auto hooked =
        h.launcher(nullptr, [](const AppProfile&) -> std::optional<int> { throw LauncherError::operation("坏了"); });
    // The error thrown by the hook ends the summon; nothing is launched in its place.
    record = h.await([&](auto done) { hooked->summon(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::failed);
    EXPECT_EQ(record.message, "坏了");
    auto found = h.launcher(nullptr, [](const AppProfile&) -> std::optional<int> { return 4321; });
    // The workspace lists nothing, yet the record carries 4321: the launcher takes the hook's pid
    // without looking it up.
    record = h.await([&](auto done) { found->summon(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.state, LaunchState::activated);
    EXPECT_EQ(record.pid, 4321);
    EXPECT_EQ(record.message, "已唤起 Demo。");
    h.started.pop_back();  // a made-up process

    // An invalid profile.
    auto invalid = appProfile(h.dir / "Demo");
    record = h.await([&](auto done) { launcher->summon(h.configuration(false), invalid, done); });
    EXPECT_EQ(record.message, "图形 App 的路径必须指向 .desktop 文件，或名称以 .app 结尾、内含 AppRun 的应用文件夹。");
}

namespace {

// A desktop that lists a new process only after a few looks, and finishes launching it after one more.
class LateDesktop final : public Workspace {
public:
    SimulatedWorkspace base;
    // Counts the questions about a single process, and with that the polls of the launcher. A test
    // resets it before another summon on the same desktop.
    std::atomic<int> looks{0};
    // Makes the process show up as already ended from the third look on.
    bool terminates = false;

    std::optional<fs::path> applicationPath(const std::string& id) const override { return base.applicationPath(id); }
    std::optional<BundleInfo> bundle(const fs::path& path) const override { return base.bundle(path); }
    std::vector<FrameworkEntry> frameworks(const fs::path& path) const override { return base.frameworks(path); }
    std::vector<RunningApplication> runningApplications() const override { return base.runningApplications(); }
    std::optional<RunningApplication> runningApplication(int pid) const override {
        // The interface makes this method const, so the counter is reached through a cast. That is
        // defined only while the object itself is not const, as with the shared pointer the test
        // creates.
        int look = ++const_cast<LateDesktop*>(this)->looks;
        // Looks 1 and 2 find nothing, look 3 finds an app that is still starting, and from look 4
        // on it has finished launching.
        if (look < 3) return std::nullopt;
        return RunningApplication{.pid = pid, .isTerminated = terminates, .isFinishedLaunching = look >= 4};
    }
    // Passed on to the simulated workspace, whose list of activations the test reads.
    bool activate(int pid) override { return base.activate(pid); }
};

}  // namespace

TEST(AppLauncher, SummonForegroundsTheNewAppOnceItFinishedLaunching) {
    Harness h;
    fs::path app = makeApp(h.dir.path(), "Demo", "com.demo", "#!/bin/sh\nexec sleep 30\n");
    auto desktop = std::make_shared<LateDesktop>();
    // Has to come before launcher(), which copies the pointer into the services.
    h.desktop = desktop;
    auto launcher = h.launcher();
    auto record = h.await([&](auto done) { launcher->summon(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.message, "已启动 Demo。 App 已切换到前台。");
    // Being listed at look 3 is not enough; the app is brought forward at look 4, when it has
    // finished launching.
    EXPECT_EQ(desktop->looks, 4);
    EXPECT_EQ(desktop->base.activations(), std::vector<int>{static_cast<int>(*record.pid)});
    EXPECT_DOUBLE_EQ(h.waited, 0.25 + 3 * 0.1);  // settled, then looked at 0, 0.1, 0.2 and 0.3 s

    // An app that ends before it finished launching: given up at once.
    desktop->looks = 0;
    desktop->terminates = true;
    record = h.await([&](auto done) { launcher->summon(h.configuration(false), appProfile(app), done); });
    EXPECT_EQ(record.message, "已启动 Demo。 未确认切换到前台，请手动打开窗口。");
    EXPECT_EQ(desktop->looks, 3);
    // Looks at 0, 0.1 and 0.2 s make two pauses, 0.45 s with the settling time. The full 1.5 s are
    // not waited out, because an ended app cannot come forward any more.
    EXPECT_DOUBLE_EQ(h.waited, 0.25 + 2 * 0.1);
}

TEST(AppLauncher, CommandLineToolsGoThroughATerminalRequest) {
    Harness h;
    makeExecutable(h.dir / "tool", "#!/bin/sh\nexit 0\n");
    AppProfile tool{.id = "tool", .name = "Tool", .kind = AppKind::cli, .path = (h.dir / "tool").string()};
    // Only opening the terminal fails, so the launcher still goes through the steps before it and
    // writes its files.
    h.terminal->failWith(1);
    auto launcher = h.launcher();
    auto record = h.await([&](auto done) { launcher->launch(h.configuration(false), tool, done); });
    EXPECT_EQ(record.state, LaunchState::failed);
    EXPECT_EQ(record.message, "无法打开终端，CLI 未确认启动。");
    // What was written stays.
    auto requests = h.store().requestsURL();
    int json = 0, scripts = 0;
    for (const auto& entry : fs::directory_iterator(requests)) {
        if (entry.path().extension() == ".json") ++json;
        if (entry.path().extension() == ".command") {
            ++scripts;
            // The script has to be executable for its owner, and nobody else may read or run it.
            EXPECT_EQ(testsupport::fileMode(entry.path()), 0700u);
        }
    }
    // One launch leaves one request and one script.
    EXPECT_EQ(json, 1);
    EXPECT_EQ(scripts, 1);

    // The tool already runs: summon says so without opening anything.
    auto running = h.launcher([](const AppProfile&) { return true; });
    record = h.await([&](auto done) { running->summon(h.configuration(true), tool, done); });
    EXPECT_EQ(record.state, LaunchState::alreadyRunning);
    EXPECT_EQ(record.message, "CLI 已运行，请切换到现有终端。如需应用新代理，请先自行退出再打开。");
    // With the proxy off the advice about applying a new proxy is left out, as there is none to
    // apply.
    record = h.await([&](auto done) { running->summon(h.configuration(false), tool, done); });
    EXPECT_EQ(record.message, "CLI 已运行，请切换到现有终端。");
}

// A desktop entry is an application: a process running its program is that application when
// the entry starts the program alone, and the desktop's windows bring it forward.
TEST(AppLauncher, DesktopEntryApplicationsAreFoundRunningAndBroughtForward) {
    Harness h;
    const fs::path tool = h.dir / "bin/desk-tool";
    fs::create_directories(tool.parent_path());
    // A copy of a real program is used instead of a script, because the process of a script has
    // the interpreter as its program. The copy also has a path that no other process runs from.
    fs::copy_file("/bin/sleep", tool);
    ::chmod(tool.c_str(), 0755);
    const fs::path entries = h.dir / "share/applications";
    // The quotes around the path and the field code %U do not count as arguments, so this entry
    // still starts the program alone. The entry below adds 1000, a real argument.
    testsupport::writeText(entries / "org.example.Tool.desktop",
                           "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"" + tool.string() + "\" %U\n");
    // The same program with arguments of its own: its process does not tell this entry.
    testsupport::writeText(entries / "org.example.Other.desktop",
                           "[Desktop Entry]\nType=Application\nName=Other\nExec=" + tool.string() + " 1000\n");
    auto windows = std::make_shared<SimulatedDesktopApplications>();
    // The workspace gets only the test's folder of entries and simulated windows, so neither
    // installed applications nor a real desktop take part.
    h.desktop = std::make_shared<LinuxWorkspace>(std::vector<fs::path>{entries}, windows);
    AppProfile entry{
        .id = "tool", .name = "Tool", .kind = AppKind::gui, .path = (entries / "org.example.Tool.desktop").string()};
    AppProfile other = entry;
    other.path = (entries / "org.example.Other.desktop").string();
    EXPECT_NO_THROW(entry.validate());
    // The running image is the program by which a process is recognised. It is empty for the other
    // entry, since the program alone would not tell which of the two was started.
    EXPECT_EQ(h.desktop->bundle(entry.path)->runningImage, tool);
    EXPECT_EQ(h.desktop->bundle(other.path)->runningImage, std::nullopt);
    EXPECT_EQ(AppLauncher::runningApplication(entry, *h.desktop), std::nullopt);

    // Started directly and not through the launcher, so the expected pid is known. The argument
    // 300 is not in the entry and does not prevent the match; it only keeps the program running
    // long enough.
    const int pid = ChildProcess::spawn({.executable = tool, .arguments = {tool.string(), "300"}, .nullInput = true});
    waitUntil([&] { return AppLauncher::runningApplication(entry, *h.desktop).has_value(); }, "the program runs");
    EXPECT_EQ(AppLauncher::runningApplication(entry, *h.desktop)->pid, pid);
    // The same program is running now, yet the other entry still counts as not running.
    EXPECT_EQ(AppLauncher::runningApplication(other, *h.desktop), std::nullopt);

    // Launching again is refused; summoning asks the desktop's windows to bring it forward.
    auto launcher = h.launcher(nullptr, nullptr, [](int, std::function<void(bool)> done) { done(true); });
    auto record = h.await([&](auto done) { launcher->launch(h.configuration(false), entry, done); });
    EXPECT_EQ(record.state, LaunchState::alreadyRunning);
    record = h.await([&](auto done) { launcher->summon(h.configuration(false), entry, done); });
    EXPECT_EQ(record.state, LaunchState::activated);
    EXPECT_EQ(record.pid, pid);
    // The pid found through the program is the one handed to the windows.
    EXPECT_EQ(windows->activations(), std::vector<int>{pid});
    // The test stops this process itself, and by the time the destructor runs its number may
    // belong to another one.
    h.started.pop_back();  // stopped below

    // Without the window system nothing can be brought forward, and the record says so.
    h.desktop = std::make_shared<LinuxWorkspace>(std::vector<fs::path>{entries});
    // A new launcher is needed, since the first one still holds the workspace with the simulated
    // windows.
    auto windowless = h.launcher();
    record = h.await([&](auto done) { windowless->summon(h.configuration(false), entry, done); });
    // The process is still found, as that does not depend on windows. Only the activation fails,
    // and no second instance is started.
    EXPECT_EQ(record.state, LaunchState::failed);
    EXPECT_EQ(record.message, "无法将 Tool 切换到前台。App 仍在运行，未重新启动或更改其代理配置。");

    ChildProcess::stop(pid);
}
