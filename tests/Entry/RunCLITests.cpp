// The --run-cli helper of the real executable: a stored request claimed once, the tool run
// in the foreground of a pseudo-terminal, its exit status returned and kept as a receipt,
// and every way a request is refused.
#include "VevivaCore/Launcher/AppLauncher.h"
#include "VevivaCore/Launcher/LauncherModel.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Support/Uuid.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Writes what it saw into the file named by its first argument, then exits with its second.
const char* const fakeTool = R"(#!/bin/sh
out="$1"
{
  echo "args:$*"
  [ -t 0 ] && echo "stdin:tty"
  pgid=$(ps -o pgid= -p $$ | tr -d ' ')
  tpgid=$(ps -o tpgid= -p $$ | tr -d ' ')
  [ "$pgid" = "$tpgid" ] && echo "foreground"
  env
} > "$out"
echo "tool says hi"
exit "$2"
)";

// Gives each test a private store, a fake tool and the path of its report, and runs the real
// helper against them. Members are initialised in the order declared, so dir has to stay first:
// the other three paths are built from it, and it is destroyed last.
struct CLIHarness {
    TempDir dir;
    ConfigStore store{dir / "root"};
    fs::path tool = dir / "bin/fake-tool";
    // The tool creates this file as it runs, so its absence is the proof that a refused request
    // started nothing.
    fs::path report = dir / "report";

    // The script needs its execute bits; without them the helper refuses the path as not
    // executable and no test would reach the tool.
    CLIHarness() {
        testsupport::writeText(tool, fakeTool);
        ::chmod(tool.c_str(), 0755);
    }

    // The two arguments become $1 and $2 of the script: where to write, and the status to exit
    // with. The default of 3 differs from 1, the status the helper uses for its own refusals, so a
    // test can tell the two apart.
    AppProfile profile(int exitCode = 3) const {
        return AppProfile{.id = "tool",
                          .name = "Tool",
                          .kind = AppKind::cli,
                          .path = tool.string(),
                          .arguments = {report.string(), std::to_string(exitCode)}};
    }

    // With the proxy off nothing has to listen on the port. The profile list holds the default
    // profile() only; a test that runs another one passes it to request() separately.
    LauncherConfiguration configuration(bool proxy = false, int port = 7897) const {
        return LauncherConfiguration{.version = 1,
                                     .proxy = {.enabled = proxy,
                                               .protocol = ProxyProtocol::http,
                                               .host = "127.0.0.1",
                                               .port = port,
                                               .bypass = {"localhost", "::1"}},
                                     .profiles = {profile()}};
    }

    // Stores a request as the launcher would, with its script.
    std::string store_(CLILaunchRequest request) const {
        store.saveRequest(request);
        // The script is stored as well so that requestFilesGone can check its removal. helper()
        // starts the executable directly and does not go through it.
        fileio::writeAtomically(store.requestsURL() / (request.id + ".command"),
                                ShellCommand::terminalScript(ZADADIZU_EXECUTABLE, store.rootURL().string(), request.id),
                                0700);
        return request.id;
    }

    // Stores a request and returns its id. Whatever is left out falls back to the harness
    // defaults; age is in seconds, and a negative one dates the request in the future.
    std::string request(std::optional<AppProfile> p = std::nullopt, std::optional<LauncherConfiguration> c = std::nullopt,
                        double age = 0) const {
        // The creation time is cut to whole seconds, so a request can look up to a second older
        // than asked: one made at 12.7 s with age 0 is stored as 12 s.
        return store_(CLILaunchRequest{.id = uuid::make(),
                                       .createdAt = std::chrono::time_point_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now() -
                                           std::chrono::duration_cast<std::chrono::system_clock::duration>(Seconds(age))),
                                       .configuration = c.value_or(configuration()),
                                       .profile = p.value_or(profile()),
                                       .launchPath = "/usr/bin:/bin"});
    }

    // The helper without a terminal (standard input is not one).
    testsupport::ProcessResult helper(const std::string& id) const {
        testsupport::ProcessOptions options;
        // Points the helper at this harness's store, where the request was saved and where the
        // receipt is looked for.
        options.environment["VEVIVA_HOME"] = store.rootURL().string();
        options.timeoutSeconds = 30;
        return testsupport::runProcess({ZADADIZU_EXECUTABLE, "--run-cli", id}, options);
    }

    // A receipt that is missing and one that cannot be read both come back as nullopt, so a test
    // that expects no receipt cannot tell these apart.
    std::optional<LaunchRecord> receipt(const std::string& id) const {
        try {
            return store.read<LaunchRecord>(store.receiptURL(id));
        } catch (...) {
            return std::nullopt;
        }
    }

    // True once all three names are gone: the request, the claim beside it with ".claimed" added,
    // and the script. A claim left behind would fail here even though the request itself had
    // vanished.
    bool requestFilesGone(const std::string& id) const {
        auto base = store.requestURL(id);
        return !fs::exists(base) && !fs::exists(base.string() + ".claimed") &&
               !fs::exists(store.requestsURL() / (id + ".command"));
    }
};

// Reads the KEY=VALUE lines that env printed in the report. Each is split at its first '=', so a
// value may hold more of them. The "args:" line is skipped because an argument could contain '=',
// and the other marker lines have none.
std::map<std::string, std::string> environmentIn(const std::string& report) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        // A last line without a newline still counts; start then moves past the end and the loop
        // stops.
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(start, end - start);
        auto eq = line.find('=');
        if (eq != std::string::npos && line.rfind("args:", 0) != 0) out[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return out;
}

}  // namespace

TEST(RunCLI, LaunchThroughATerminalRunsTheToolInTheForeground) {
    CLIHarness h;
    // Set in this process so that they are inherited further down. The proxy is off in the
    // configuration, so the two proxy variables must not reach the tool, and neither must
    // CODEX_SANDBOX, while CODEX_HOME has to pass through.
    testsupport::ScopedEnv https("HTTPS_PROXY", "http://inherited:1");
    testsupport::ScopedEnv ftp("ftp_proxy", "http://inherited:2");
    testsupport::ScopedEnv sandbox("CODEX_SANDBOX", "seatbelt");
    testsupport::ScopedEnv codexHome("CODEX_HOME", "/codex-home");
    auto queue = std::make_shared<ManualMainQueue>();
    auto terminal = std::make_shared<SimulatedTerminal>();
    auto launcher = AppLauncher::make(h.store, ZADADIZU_EXECUTABLE, ProxyChecker{},
                                      AppLauncher::Services{.queue = queue,
                                                            .workspace = std::make_shared<SimulatedWorkspace>(),
                                                            .terminal = terminal,
                                                            .environment = Environment{{"PATH", "/usr/bin:/bin"}}});
    std::optional<LaunchRecord> requested;
    launcher->launch(h.configuration(), h.profile(), [&](LaunchRecord r) { requested = r; });
    // The manual queue has not been drained, so this also requires launch to deliver the requested
    // record before it returns.
    ASSERT_TRUE(requested);
    EXPECT_EQ(requested->state, LaunchState::requested);
    EXPECT_EQ(requested->message, "已请求终端启动；等待实际进程回执。CLI 运行中检测为尽力检查。");
    ASSERT_TRUE(requested->requestID);
    const std::string id = *requested->requestID;
    EXPECT_TRUE(uuid::isCanonical(id));
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);  // the standard upper-case form

    // The tool runs in other processes; the session, the report and the receipt can be read only
    // after this wait.
    ASSERT_TRUE(terminal->waitForAll(30));
    auto session = terminal->sessions().at(0);
    // The 3 travels from profile() through the stored request to the script's "exit $2", and comes
    // back as the status of the terminal session.
    EXPECT_EQ(session.status, 3);
    EXPECT_NE(session.transcript.find("tool says hi"), std::string::npos) << session.transcript;
    EXPECT_NE(session.transcript.find("CLI 已退出（状态 3）。"), std::string::npos) << session.transcript;
    EXPECT_EQ(session.transcript.find("CLI 已启动。"), std::string::npos);  // the launched receipt is not printed

    std::string report = testsupport::readText(h.report);
    EXPECT_NE(report.find("args:" + h.report.string() + " 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("stdin:tty\n"), std::string::npos) << report;
    // The script prints this only when its own process group equals the terminal's foreground
    // group; a tool in a background group would be stopped when it read from the terminal.
    EXPECT_NE(report.find("foreground\n"), std::string::npos) << report;
    auto environment = environmentIn(report);
    EXPECT_EQ(environment["PATH"], "/usr/bin:/bin");
    EXPECT_EQ(environment["VEVIVA_HOME"], h.store.rootURL().string());
    EXPECT_EQ(environment["CODEX_HOME"], "/codex-home");
    // Absence is checked with count, since subscripting the map would insert an empty value and
    // could not tell an unset variable from an empty one.
    EXPECT_EQ(environment.count("HTTPS_PROXY"), 0u);
    EXPECT_EQ(environment.count("ftp_proxy"), 0u);
    EXPECT_EQ(environment.count("CODEX_SANDBOX"), 0u);

    auto receipt = h.receipt(id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->state, LaunchState::exited);
    EXPECT_EQ(receipt->message, "CLI 已退出（状态 3）。");
    EXPECT_EQ(receipt->profileID, "tool");
    EXPECT_EQ(receipt->requestID, id);
    EXPECT_TRUE(receipt->pid);
    EXPECT_EQ(receipt->proxy, std::nullopt);
    EXPECT_TRUE(h.requestFilesGone(id));
    // The lock's path is derived from the tool's path, not from the request, which is why it can
    // outlive the request files.
    auto lock = CLIHelper::lockURL(h.store, h.tool.string());
    EXPECT_EQ(testsupport::fileMode(lock), 0600u);  // kept for the next run

    // Running the script again: the request is gone and answered, so nothing happens.
    std::string before = testsupport::readText(h.store.receiptURL(id));
    auto again = h.helper(id);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "");
    // Comparing the whole text also catches a receipt that was written again with the same state
    // but another detail changed.
    EXPECT_EQ(testsupport::readText(h.store.receiptURL(id)), before);
}

// Through the launcher model: the request's record, then the helper's final receipt folded in
// and deleted.
TEST(RunCLI, TheLauncherModelFoldsTheHelpersReceipts) {
    CLIHarness h;
    LauncherConfiguration configuration = h.configuration();
    configuration.profiles = {h.profile()};
    // Saved before the model is made, so that the model finds the profile in the store.
    h.store.save(configuration);
    // The helper is a real process and judges a request's age by real time. The manual clock
    // therefore starts at the present; a request stamped far from it would be refused as expired.
    auto queue = std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>(std::chrono::system_clock::now()));
    auto executor = std::make_shared<ManualExecutor>();
    auto terminal = std::make_shared<SimulatedTerminal>();
    LauncherModel::Services s;
    s.queue = queue;
    s.executor = executor;
    s.clock = queue->clock();
    s.workspace = std::make_shared<SimulatedWorkspace>();
    s.terminal = terminal;
    auto model = LauncherModel::make(h.store, ZADADIZU_EXECUTABLE, s);
    model->start();
    std::optional<LaunchRecord> requested;
    model->launch(h.profile(), false, [&](std::optional<LaunchRecord> r) { requested = r; });
    // The record is handed over on the manual queue, so nothing arrives until it is drained.
    queue->drain();
    ASSERT_TRUE(requested);
    ASSERT_EQ(requested->state, LaunchState::requested) << requested->message;
    EXPECT_EQ(model->record(h.profile()), requested);
    ASSERT_TRUE(terminal->waitForAll(30));
    const std::string id = *requested->requestID;
    // Shows that the helper left its receipt, so that its absence further down is the model's
    // doing.
    ASSERT_TRUE(fs::exists(h.store.receiptURL(id)));

    model->refreshReceipts();
    // Neither the executor nor the queue moves by itself. The executor runs first, the queue then
    // takes what came of it, and the executor runs once more for work handed over during that
    // turn, before the file's deletion is checked.
    executor->runAll();
    queue->drain();
    executor->runAll();
    ASSERT_TRUE(model->record(h.profile()));
    EXPECT_EQ(model->record(h.profile())->state, LaunchState::exited);
    EXPECT_EQ(model->record(h.profile())->message, "CLI 已退出（状态 3）。");
    EXPECT_FALSE(fs::exists(h.store.receiptURL(id))) << "a final receipt is deleted once folded in";
    // The launches on disk must match those in memory, or the folded record would be lost once its
    // receipt is deleted.
    EXPECT_EQ(h.store.loadStatus()->launches, model->current().status.launches);
    model->shutdown();
}

TEST(RunCLI, ProxyEnvironmentAndExitStatus) {
    CLIHarness h;
    testsupport::AgreeableHttpProxy proxy;
    // The configuration still lists the default profile with status 3, while the request carries
    // one with 0. Exit status 0 below thus shows that the request's own profile is run.
    auto id = h.request(h.profile(0), h.configuration(true, proxy.port()));
    auto result = h.helper(id);
    EXPECT_EQ(result.exitCode, 0);
    // The whole of standard error is compared; the tool's own line goes to standard output and is
    // not part of it.
    EXPECT_EQ(result.err, "CLI 已退出（状态 0）。目标流量未验证。\n");
    auto environment = environmentIn(testsupport::readText(h.report));
    std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
        EXPECT_EQ(environment[name], url) << name;
    // The bypass list {"localhost", "::1"} joined with a comma.
    EXPECT_EQ(environment["NO_PROXY"], "localhost,::1");
    auto receipt = h.receipt(id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->state, LaunchState::exited);
    EXPECT_EQ(receipt->proxy, h.configuration(true, proxy.port()).proxy);
    EXPECT_TRUE(h.requestFilesGone(id));
}

// The cases follow the order of the helper's work: refusals before the claim leave the request
// where it was, and those after it must clean up.
TEST(RunCLI, RefusedRequests) {
    CLIHarness h;
    struct Outcome {
        // What the helper is to return and print, and the state in its receipt; nullopt means that
        // no receipt may exist.
        int exit;
        std::string err;
        std::optional<LaunchState> state;
    };
    auto check = [&](const std::string& id, const Outcome& expected, const char* what) {
        auto result = h.helper(id);
        EXPECT_EQ(result.exitCode, expected.exit) << what;
        EXPECT_EQ(result.err, expected.err) << what;
        // A receipt is looked up only for a canonical id, so no file path is built from a
        // malformed one.
        auto receipt = uuid::isCanonical(id) ? h.receipt(id) : std::nullopt;
        EXPECT_EQ(receipt ? std::optional(receipt->state) : std::nullopt, expected.state) << what;
        // A refusal says the same in both places: the receipt's message is the line on standard
        // error without its newline.
        if (receipt && !expected.err.empty()) {
            EXPECT_EQ(receipt->message + "\n", expected.err) << what;
        }
        // All cases share one report path, so a tool that ran in an earlier case would show up
        // here too.
        EXPECT_FALSE(fs::exists(h.report)) << what << ": the tool ran";
        return receipt;
    };
    const std::string expired = "CLI 启动请求已过期或无效，请从菜单重新启动。\n";

    check("not-a-uuid", {1, "无效的启动请求 ID。\n", std::nullopt}, "bad id");
    // This can hold only while the bad id is the first case, because later refusals write
    // receipts.
    EXPECT_FALSE(fs::exists(h.store.receiptsURL()));

    // Exactly 300 s old is refused; ahead of time, whole-second dates and the helper's start-up
    // blur the boundary, so the request lies well beyond it.
    for (double age : {300.0, -310.0, 1000.0}) {
        // The proxy is on although the test starts none: the age must be refused before any
        // connection is tried, or the message would differ. At -310 the cut to whole seconds
        // leaves more than 309 s ahead, so the helper has about 9 s to start before the request
        // comes within 300 s.
        auto id = h.request(std::nullopt, h.configuration(true), age);
        auto receipt = check(id, {1, expired, LaunchState::failed}, "expired");
        EXPECT_EQ(receipt->profileID, "tool");
        EXPECT_EQ(receipt->proxy, h.configuration(true).proxy);
        EXPECT_TRUE(fs::exists(h.store.requestURL(id)));  // refused, not removed
    }
    auto app = h.profile();
    app.kind = AppKind::gui;
    app.path = "/Applications/Tool.app";
    check(h.request(app), {1, expired, LaunchState::failed}, "not a command-line profile");

    // A request whose file is missing: a receipt of the unknown profile.
    auto missing = uuid::make();
    // The id is well formed, so a receipt can be stored under it, but there is no request to take
    // a profile from.
    auto result = h.helper(missing);
    EXPECT_EQ(result.exitCode, 1);
    auto receipt = h.receipt(missing);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->profileID, "unknown");
    EXPECT_EQ(receipt->state, LaunchState::failed);

    // Claimed by another helper: silent, and the claim stays untouched.
    auto claimed = h.request();
    // The text is no request at all, so a helper that read, replaced or rewrote the claim would be
    // noticed.
    testsupport::writeText(h.store.requestURL(claimed).string() + ".claimed", "theirs");
    // No receipt is expected, since the answer belongs to the helper that holds the claim.
    check(claimed, {1, "", std::nullopt}, "already claimed");
    EXPECT_EQ(testsupport::readText(h.store.requestURL(claimed).string() + ".claimed"), "theirs");
    EXPECT_TRUE(fs::exists(h.store.requestURL(claimed)));

    // Checks after the claim: each ends with the claim and the script removed.
    auto bad = h.configuration();
    bad.version = 2;
    auto id = h.request(std::nullopt, bad);
    check(id, {1, "不支持的配置版本：2\n", LaunchState::failed}, "invalid configuration");
    EXPECT_TRUE(h.requestFilesGone(id));

    // Nothing listens on this port, so the connection fails. The receipt then has a state of its
    // own, proxyUnavailable, instead of the general failed.
    int port = testsupport::closedLoopbackPort();
    id = h.request(std::nullopt, h.configuration(true, port));
    check(id,
          {1, "CLI 未启动：无法连接代理 127.0.0.1:" + std::to_string(port) + "，或连接超时。请先启动代理软件。\n",
           LaunchState::proxyUnavailable},
          "proxy down");
    EXPECT_TRUE(h.requestFilesGone(id));

    auto notExecutable = h.profile();
    notExecutable.path = (h.dir / "plain-file").string();
    // Written without the chmod that the harness gives its own tool.
    testsupport::writeText(notExecutable.path, "#!/bin/sh\n");
    id = h.request(notExecutable);
    check(id, {1, "CLI 路径不可执行：" + notExecutable.path + "\n", LaunchState::failed}, "not executable");
    EXPECT_TRUE(h.requestFilesGone(id));
}

// Covers both ways a second instance is found: the lock held by another helper, and the process
// table for a tool started without one.
TEST(RunCLI, OneInstancePerTool) {
    CLIHarness h;
    // Another helper holds the tool's lock, here reached through a symbolic link.
    fs::create_symlink(h.tool, h.dir / "tool-link");
    // open creates the lock file but not the folders above it, and no request has been stored yet
    // to create them.
    fs::create_directories(h.store.requestsURL());
    // The lock is named from the tool's real path while the request uses the link, so both must
    // resolve to the same file. O_CLOEXEC keeps the helper started below from inheriting this
    // descriptor, and with it the lock.
    int fd = ::open(CLIHelper::lockURL(h.store, h.tool.string()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto linked = h.profile();
    linked.path = (h.dir / "tool-link").string();
    auto id = h.request(linked);
    auto result = h.helper(id);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "这个 CLI 的启动请求或进程仍在运行，请先退出现有实例。\n");
    EXPECT_EQ(h.receipt(id)->state, LaunchState::alreadyRunning);
    EXPECT_TRUE(h.requestFilesGone(id));
    ::close(fd);

    // The tool runs outside any helper: the process table finds it.
    fs::path sleeper = h.dir / "bin/sleeper";
    testsupport::writeText(sleeper, "#!/bin/sh\nsleep 60\n");
    ::chmod(sleeper.c_str(), 0755);
    // A process group of its own lets the kill below, sent to -pid, reach the shell together with
    // the sleep it started, and not the test.
    int pid = ChildProcess::spawn(
        {.executable = sleeper, .arguments = {sleeper.string()}, .nullInput = true, .newProcessGroup = true});
    auto running = h.profile();
    running.path = sleeper.string();
    AppProfile probe = running;
    // The script may not be visible in the process table as soon as spawn returns, so this waits
    // up to 1500 × 20 ms = 30 s. If it is never seen, the loop just ends and the expectations
    // below fail.
    for (int i = 0; i < 1500 && !CLIHelper::processRunning(probe); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    id = h.request(running);
    result = h.helper(id);
    ::kill(-pid, SIGKILL);  // the shell and its sleep
    // Reaps the killed shell, which would otherwise remain as a zombie.
    ChildProcess::wait(pid);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "CLI 已运行，请先自行退出再重新启动。运行中检测为尽力检查。\n");
    EXPECT_EQ(h.receipt(id)->state, LaunchState::alreadyRunning);
}

// Whichever helper loses, it must end with 1 and leave the winner's receipt alone, whether it
// meets the claim or arrives after the request has been answered.
TEST(RunCLI, TwoHelpersForOneRequestClaimItOnce) {
    CLIHarness h;
    fs::path slow = h.dir / "bin/slow";
    // The pause keeps the winner busy while the other helper tries, and 5 cannot be mistaken for a
    // refusal's 1.
    testsupport::writeText(slow, "#!/bin/sh\nsleep 0.3\nexit 5\n");
    ::chmod(slow.c_str(), 0755);
    auto profile = h.profile();
    profile.path = slow.string();
    auto id = h.request(profile);
    testsupport::ProcessResult first, second;
    std::thread a([&] { first = h.helper(id); });
    std::thread b([&] { second = h.helper(id); });
    a.join();
    b.join();
    std::vector<int> statuses = {first.exitCode, second.exitCode};
    // Either thread may win, so the statuses are sorted before they are compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{1, 5}));
    EXPECT_EQ(h.receipt(id)->state, LaunchState::exited);
    EXPECT_EQ(h.receipt(id)->message, "CLI 已退出（状态 5）。");
    EXPECT_TRUE(h.requestFilesGone(id));
}
