/*
 * Starts configured profiles and answers each attempt with a LaunchRecord. The launcher looks for
 * a running instance, probes an enabled proxy, looks again and then starts the program; its
 * delayed steps hold weak pointers, so they give up once the launcher is gone. A GUI app is
 * spawned directly and judged after a settling time. A CLI tool takes a detour: requestCLI saves a
 * request and opens a terminal script, and the helper run by that script claims the request, locks
 * the tool, runs it in the foreground and reports through receipts.
 */
#include "VevivaCore/Launcher/AppLauncher.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Log.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Sha256.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;

namespace {

std::string describe(const std::exception& error) {
    if (auto launcherError = dynamic_cast<const LauncherError*>(&error)) return launcherError->message();
    return error.what();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits on whitespace and yields no empty words. When maxParts is reached, the last part keeps
// the rest unsplit: "node /a -x y" in 3 parts gives "node", "/a" and "-x y".
std::vector<std::string> splitWords(std::string_view text, std::size_t maxParts = SIZE_MAX) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i >= text.size()) break;
        if (words.size() + 1 == maxParts) {
            words.emplace_back(text.substr(i));
            break;
        }
        std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Trailing slashes go first, so "/opt/codex/" gives "codex". A name without a slash comes back
// whole.
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Follows symlinks so that different spellings of one file compare equal and share one lock name.
// canonical() fails for a path that does not exist; the standardized path stands in then, and no
// error is raised.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    return error ? paths::standardized(path) : target;
}

// Goes on after partial writes and interrupted calls. Any other failure drops the rest of the
// line, since a message that cannot be shown must not stop a launch. A negative descriptor turns
// output off.
void writeLine(int fd, const std::string& message) {
    if (fd < 0) return;
    std::string line = message + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Moves `from` to `to` only when `to` does not exist yet: one claim wins.
void claim(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // These two codes mean that the kernel or file system lacks the no-replace rename. Any other
    // code, EEXIST among them, means the claim is lost.
    if (errno != EINVAL && errno != ENOSYS)
        throw std::system_error(errno, std::generic_category(), "claim " + from.string());
    // link() also fails when the target exists, so the fallback keeps the rule that one claim
    // wins.
    if (::link(from.c_str(), to.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "claim " + from.string());
    if (::unlink(from.c_str()) != 0) {
        // The clean-up below may overwrite errno, so the cause is kept first. Removing the new
        // name undoes the half-made claim.
        int saved = errno;
        ::unlink(to.c_str());
        throw std::system_error(saved, std::generic_category(), "claim " + from.string());
    }
}

// lstat does not follow links, so a dangling symlink counts as existing.
bool pathExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

const char* const processListFailure = "无法读取进程列表，不能确认 CLI 是否已运行；为避免重复实例，本次未启动。";

}  // namespace

// Shell text

std::string ShellCommand::terminalScript(const std::string& helper, const std::string& root, const std::string& requestID) {
    auto quote = shell::quoteWithBackslashedQuotes;
    // exec replaces the shell with the helper, so the terminal sees the helper's own exit status.
    // Quoting the paths keeps spaces in them from splitting the command.
    return "#!/bin/sh\nexport VEVIVA_HOME=" + quote(root) + "\nexec " + quote(helper) + " --run-cli " + quote(requestID) +
           "\n";
}

// The process-table test

std::string CLIHelper::listProcesses() {
    auto environment = ChildProcess::currentEnvironment();
    // A fixed locale keeps the listing from varying with the user's language settings.
    environment["LC_ALL"] = "C";
    // The empty titles after "=" suppress the header, so every line is a pid followed by a
    // command. The output may reach 64 MiB, and ps gets 10 seconds.
    auto outcome = ChildProcess::run({.executable = "/bin/ps",
                                      .arguments = {"-axo", "pid=,command="},
                                      .environment = environment,
                                      .timeoutSeconds = 10.0,
                                      .outputLimit = 64u << 20});
    // An unreadable table is an error, not an empty list: an empty list would read as "not
    // running" and let a second instance start.
    if (!outcome.result || outcome.result->status != 0) throw LauncherError::operation(processListFailure);
    return outcome.result->output;
}

// Looks for the profile's tool in "pid command" lines, skipping the caller's own process. A line
// matches when its command is the tool's path alone, the path followed by arguments, or an
// interpreter running that path as its script. A tool named codex also matches by program name,
// wherever it is installed. Lines that do not have this shape are skipped.
bool CLIHelper::matches(const std::string& listing, const AppProfile& profile, int selfPID) {
    std::vector<std::string> candidates = {profile.path};
    std::error_code error;
    fs::path linked = fs::canonical(profile.path, error);
    // The table may show the path as typed or the file a symlink leads to, so both are compared.
    if (!error && linked.string() != profile.path) candidates.push_back(linked.string());
    bool isCodex = lastPathComponent(profile.path) == "codex";
    std::string firstArgument = profile.arguments.empty() ? "" : profile.arguments.front();
    bool serverProfile = firstArgument == "app-server" || firstArgument == "mcp-server";
    static const std::set<std::string> interpreters = {"node", "nodejs", "python", "python3", "bash", "sh", "zsh"};

    std::string text = text::validUTF8(listing);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (line.empty()) continue;
        std::size_t gap = 0;
        while (gap < line.size() && !isSpace(line[gap])) ++gap;
        // A line without a gap has a pid but no command.
        if (gap == line.size()) continue;
        std::string_view pidText = line.substr(0, gap);
        std::size_t commandStart = gap;
        while (commandStart < line.size() && isSpace(line[commandStart])) ++commandStart;
        std::string command(line.substr(commandStart));
        // Ten digits at most keep the number well inside the range of stoll, which would throw on
        // overflow.
        if (command.empty() || pidText.size() > 10) continue;
        bool digits = true;
        for (char c : pidText) digits = digits && c >= '0' && c <= '9';
        // The digit test must come before stoll, which throws on text that does not begin with a
        // number.
        if (!digits || std::stoll(std::string(pidText)) == selfPID) continue;

        auto words = splitWords(command);
        // A codex running as a server does not count as an instance of an interactive codex
        // profile. A profile that itself starts a server does count such processes.
        if (isCodex && words.size() >= 2 && (words[1] == "app-server" || words[1] == "mcp-server") && !serverProfile)
            continue;
        // Three parts are enough to tell the interpreter, its script and everything after them
        // apart.
        auto parts = splitWords(command, 3);
        for (const auto& candidate : candidates) {
            if (command == candidate) return true;
            // The character after the path must be blank: "/opt/foo -v" matches the candidate
            // "/opt/foo", but "/opt/foobar" does not.
            if (command.size() > candidate.size() && command.compare(0, candidate.size(), candidate) == 0 &&
                isBlank(command[candidate.size()]))
                return true;
            // Covers scripts, which the table lists under their interpreter: "/usr/bin/node
            // /opt/tool -v" matches the candidate "/opt/tool".
            if (parts.size() >= 2 && interpreters.count(lastPathComponent(parts[0])) && parts[1] == candidate) return true;
        }
        if (isCodex && !words.empty() && lastPathComponent(words[0]) == "codex") return true;
    }
    return false;
}

bool CLIHelper::processRunning(const AppProfile& profile, const Services& services) {
    // A supplied listing takes the place of the call to ps.
    std::string listing = services.processListing ? services.processListing() : listProcesses();
    return matches(listing, profile, static_cast<int>(::getpid()));
}

bool CLIHelper::processRunning(const AppProfile& profile) { return processRunning(profile, Services{}); }

fs::path CLIHelper::lockURL(const ConfigStore& store, const std::string& toolPath) {
    // Hashing the resolved path gives a name of fixed length without slashes. Profiles that reach
    // one tool through different symlinks get the same lock.
    return store.requestsURL() / ("cli-" + sha256Hex(resolved(toolPath).string()) + ".lock");
}

// The helper mode

int CLIHelper::run(const std::string& requestID, const ConfigStore& store) {
    // Without this, writing to a closed terminal would kill the helper before it could save a
    // receipt or clean up; now the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    return run(requestID, store, Services{});
}

// Runs one saved request from claim to exit. The request is loaded, checked and claimed first;
// then the tool's lock is taken, running instances are ruled out and an enabled proxy is probed.
// Only then is the tool spawned and given the terminal, and the helper waits for it to end.
// Refusals return 1, while a completed run returns the tool's own status.
int CLIHelper::run(const std::string& requestID, const ConfigStore& store, const Services& services) {
    auto now = [&] { return services.clock ? services.clock->now() : std::chrono::system_clock::now(); };
    std::optional<CLILaunchRequest> request;
    // Usable before the request is loaded: the record then names the profile "unknown" and carries
    // no proxy. A launched state is not printed, as the tool is using the terminal by then.
    auto receipt = [&](LaunchState state, const std::string& message, std::optional<std::int64_t> pid = std::nullopt) {
        std::optional<ProxyConfiguration> proxy;
        if (request && request->configuration.proxy.enabled) proxy = request->configuration.proxy;
        LaunchRecord record{.profileID = request ? request->profile.id : "unknown",
                            .state = state,
                            .launchedAt = now(),
                            .message = message,
                            .pid = pid,
                            .trafficVerified = false,
                            .requestID = requestID,
                            .proxy = proxy};
        try {
            store.saveReceipt(record, requestID);
        } catch (const std::exception& error) {
            // The menu then never hears of this launch; the log keeps why.
            Log::error("launcher", "could not save the receipt of " + requestID + ": " + error.what());
        }
        if (state != LaunchState::launched) writeLine(services.errors, message);
    };

    // Loading and claiming.
    fs::path requestPath, claimedPath;
    try {
        requestPath = store.requestURL(requestID);
        claimedPath = requestPath;
        claimedPath += ".claimed";
        request = store.loadRequest(requestID);
        double age = secondsBetween(request->createdAt, now());
        // The stored id must equal the requested one, and the age must lie strictly within five
        // minutes either way: 299 seconds passes, 300 does not. Allowing negative ages tolerates a
        // clock that was set back a little. Written as a negation, the test also rejects NaN.
        if (request->id != requestID || request->profile.kind != AppKind::cli || !(age > -300 && age < 300))
            throw LauncherError::operation("CLI 启动请求已过期或无效，请从菜单重新启动。");
        // Claiming comes last, so a request that fails the checks leaves no claimed file, and the
        // handler below can answer it with a receipt.
        claim(requestPath, claimedPath);
    } catch (const std::exception& error) {
        if (requestPath.empty()) {  // the id is not a UUID: no receipt can be named
            writeLine(services.errors, describe(error));
            return 1;
        }
        // Another helper claimed it, or already answered it: leave its receipt alone.
        if (pathExists(claimedPath) || pathExists(store.receiptURL(requestID))) return 1;
        receipt(LaunchState::failed, describe(error));
        return 1;
    }

    // This must be the name requestCLI gave the script, or finish would leave the script behind.
    fs::path scriptPath = store.requestsURL() / (requestID + ".command");
    int lockFD = -1;
    // Every return below goes through here, so the lock, the claimed request and the script go
    // away however the run ends. The lock file itself stays: removing it could let two helpers
    // lock different files under one name.
    auto finish = [&](int status) {
        if (lockFD >= 0) {
            ::flock(lockFD, LOCK_UN);
            ::close(lockFD);
            // Clearing the number keeps a repeated call from closing a descriptor that has been
            // reused.
            lockFD = -1;
        }
        ::unlink(claimedPath.c_str());
        ::unlink(scriptPath.c_str());
        return status;
    };

    try {
        const auto& configuration = request->configuration;
        const auto& profile = request->profile;
        configuration.validate();
        profile.validate();

        // O_CLOEXEC keeps the tool from inheriting the descriptor; an inherited copy would hold
        // the lock even after the helper had died. O_NOFOLLOW refuses a symlink in place of the
        // lock file.
        lockFD = ::open(lockURL(store, profile.path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFD < 0) throw LauncherError::operation("无法创建 CLI 实例锁，未启动。");
        // LOCK_NB fails at once instead of queuing behind the holder. The lock is held until the
        // tool exits, so EWOULDBLOCK means that another helper is still starting or running this
        // tool.
        if (::flock(lockFD, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) throw LauncherError::operation("无法创建 CLI 实例锁，未启动。");
            receipt(LaunchState::alreadyRunning, "这个 CLI 的启动请求或进程仍在运行，请先退出现有实例。");
            return finish(1);
        }
        // The lock is known only to helpers; the process table also shows instances the user
        // started by hand.
        if (processRunning(profile, services)) {
            receipt(LaunchState::alreadyRunning, "CLI 已运行，请先自行退出再重新启动。运行中检测为尽力检查。");
            return finish(1);
        }
        if (configuration.proxy.enabled) {
            // The timeout is set on a copy, so the caller's checker keeps its own.
            ProxyChecker checker = services.checker;
            checker.timeout = 4.0;
            auto result = checker.checkSynchronously(configuration.proxy);
            // An unreachable proxy ends the launch; the tool is not started with a direct
            // connection instead.
            if (!result.available) {
                receipt(LaunchState::proxyUnavailable, "CLI 未启动：" + result.message);
                return finish(1);
            }
            // The probe may have taken seconds, in which the user could have started the tool
            // elsewhere.
            if (processRunning(profile, services)) {
                receipt(LaunchState::alreadyRunning, "CLI 已在检查期间启动，请先自行退出。");
                return finish(1);
            }
        }
        if (!Workspace::isExecutableFile(profile.path)) throw LauncherError::operation("CLI 路径不可执行：" + profile.path);

        // Running the tool in the foreground of this terminal.
        auto environment = configuration.proxy.environment(services.environment ? *services.environment
                                                                                : ChildProcess::currentEnvironment());
        // The PATH saved by requestCLI replaces the terminal's, so the tool finds other programs
        // as the launcher would.
        if (request->launchPath) environment["PATH"] = *request->launchPath;
        // By convention the first argument is the program's own path.
        std::vector<std::string> arguments = {profile.path};
        arguments.insert(arguments.end(), profile.arguments.begin(), profile.arguments.end());
        // In a process group of its own, the tool can be made the terminal's foreground job, so
        // that Ctrl-C reaches it and not the waiting helper.
        int pid = ChildProcess::spawn({.executable = profile.path,
                                       .arguments = arguments,
                                       .environment = environment,
                                       .workingDirectory = paths::userHome(),
                                       .newProcessGroup = true});

        // Remembers which group owns the terminal, to hand it back later. It is -1 without a
        // terminal, and then neither handover takes place.
        pid_t foreground = services.terminal >= 0 ? ::tcgetpgrp(services.terminal) : -1;
        struct sigaction ignore {
        }, previous{};
        // Once the tool owns the terminal, the helper is in a background group, where tcsetpgrp
        // raises SIGTTOU and would stop it. Ignoring the signal lets the helper take the terminal
        // back.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTTOU, &ignore, &previous);
        // The child leads its group, so its pid is also the group id. If it touched the terminal
        // before the handover, it may have been stopped; SIGCONT wakes it.
        if (foreground >= 0 && ::tcsetpgrp(services.terminal, pid) == 0) ::kill(pid, SIGCONT);

        bool proxied = configuration.proxy.enabled;
        // This receipt must go out before the wait, which blocks for as long as the tool runs. A
        // second one under the same request id follows when it ends.
        receipt(LaunchState::launched, proxied ? "CLI 进程已创建并传入代理环境变量；目标流量未验证。" : "CLI 已启动。", pid);
        auto status = ChildProcess::wait(pid);
        int code = status.terminationStatus();
        receipt(LaunchState::exited,
                "CLI 已退出（状态 " + std::to_string(code) + "）。" + (proxied ? "目标流量未验证。" : ""), pid);

        // The terminal goes back before the old SIGTTOU handling returns; in the other order this
        // call could stop the helper.
        if (foreground >= 0) ::tcsetpgrp(services.terminal, foreground);
        ::sigaction(SIGTTOU, &previous, nullptr);
        return finish(code);
    } catch (const std::exception& error) {
        receipt(LaunchState::failed, describe(error));
        return finish(1);
    }
}

// The launcher

std::shared_ptr<AppLauncher> AppLauncher::make(ConfigStore store, fs::path helperExecutableURL, ProxyChecker checker,
                                               Services services, ExistingInstanceCheck existingInstanceCheck,
                                               ExistingApplicationActivator existingApplicationActivator,
                                               LaunchedApplicationActivator launchedApplicationActivator) {
    // The callbacks rely on weak_from_this, which needs an object owned by a shared_ptr. Without
    // such an owner their weak pointers would be empty and the delayed steps would do nothing.
    return std::shared_ptr<AppLauncher>(new AppLauncher(
        std::move(store), std::move(helperExecutableURL), std::move(checker), std::move(services),
        std::move(existingInstanceCheck), std::move(existingApplicationActivator), std::move(launchedApplicationActivator)));
}

AppLauncher::AppLauncher(ConfigStore store, fs::path helper, ProxyChecker checker, Services services,
                         ExistingInstanceCheck existingInstanceCheck,
                         ExistingApplicationActivator existingApplicationActivator,
                         LaunchedApplicationActivator launchedApplicationActivator)
    : store_(std::move(store)),
      helperExecutableURL_(std::move(helper)),
      existingInstanceCheck_(std::move(existingInstanceCheck)),
      existingApplicationActivator_(std::move(existingApplicationActivator)),
      launchedApplicationActivator_(std::move(launchedApplicationActivator)),
      checker_(std::move(checker)),
      services_(std::move(services)) {}

// trafficVerified stays false because a started process says nothing about whether its traffic
// uses the proxy.
LaunchRecord AppLauncher::record(const AppProfile& profile, LaunchState state, std::string message,
                                 std::optional<ProxyConfiguration> proxy, std::optional<std::int64_t> pid,
                                 std::optional<std::string> requestID) const {
    return LaunchRecord{.profileID = profile.id,
                        .state = state,
                        .launchedAt = services_.clock->now(),
                        .message = std::move(message),
                        .pid = pid,
                        .trafficVerified = false,
                        .requestID = std::move(requestID),
                        .proxy = std::move(proxy)};
}

// Gives the proxy a record should carry; a configured but disabled proxy counts as none.
static std::optional<ProxyConfiguration> inEffect(const LauncherConfiguration& configuration) {
    if (configuration.proxy.enabled) return configuration.proxy;
    return std::nullopt;
}

// GUI apps are looked up in the workspace's list, CLI tools in the process table. A failing ps
// throws here, which launch turns into a failed record.
bool AppLauncher::processRunning(const AppProfile& profile, const Workspace& workspace,
                                 const std::function<std::string()>& processListing) {
    if (profile.kind == AppKind::gui) return runningApplication(profile, workspace).has_value();
    std::string listing = processListing ? processListing() : CLIHelper::listProcesses();
    return CLIHelper::matches(listing, profile, static_cast<int>(::getpid()));
}

bool AppLauncher::alreadyRunning(const AppProfile& profile) const {
    // A supplied check replaces both the workspace and the process table.
    if (existingInstanceCheck_) return existingInstanceCheck_(profile);
    return processRunning(profile, *services_.workspace, services_.processListing);
}

// Finds the file to run and throws a message for the user when there is none. For a GUI profile
// that is the bundle's program, not the profile's path itself.
fs::path AppLauncher::executableURL(const AppProfile& profile, const Workspace& workspace) {
    fs::path candidate = profile.path;
    if (profile.kind == AppKind::gui) {
        auto bundle = workspace.bundle(profile.path);
        if (!bundle || !bundle->executable)
            throw LauncherError::operation("找不到有效的 App：" + profile.path + "。请编辑路径。");
        // Catches a different app that now sits at the configured path. The comparison needs both
        // identifiers, so a profile or bundle without one passes.
        if (profile.bundleIdentifier && bundle->identifier && *bundle->identifier != *profile.bundleIdentifier)
            throw LauncherError::operation("App 的实际标识为 " + *bundle->identifier + "，与配置的 " +
                                           *profile.bundleIdentifier + " 不同。请重新选择 App。");
        candidate = *bundle->executable;
    }
    if (!Workspace::isExecutableFile(candidate))
        throw LauncherError::operation("找不到可执行文件：" + candidate.string() + "。请编辑路径。");
    return candidate;
}

// Matches a running app by identifier first and by resolved path second, so an app running from
// another location is still found.
std::optional<RunningApplication> AppLauncher::runningApplication(const AppProfile& profile, const Workspace& workspace) {
    fs::path target = resolved(profile.path);
    std::optional<std::string> expected;
    std::optional<fs::path> image;  // a desktop entry's application runs as its program
    if (auto bundle = workspace.bundle(target)) {
        expected = bundle->identifier;
        image = bundle->runningImage;
    }
    // The identifier read from the installed bundle wins; the profile's is used when the bundle
    // has none or cannot be read.
    if (!expected) expected = profile.bundleIdentifier;
    for (const auto& app : workspace.runningApplications()) {
        if (app.isTerminated) continue;
        if (expected && app.bundleIdentifier == expected) return app;
        if (!app.bundleURL) continue;
        const fs::path running = resolved(*app.bundleURL);
        // An unset image equals no path, so the second comparison is harmless for bundles without
        // one.
        if (running == target || running == image) return app;
    }
    return std::nullopt;
}

// Runs the work later with a live launcher, or drops it if the launcher is gone by then. The weak
// pointer keeps a pending timer from prolonging the launcher's life.
void AppLauncher::after(double seconds, std::function<void(AppLauncher&)> work) {
    std::weak_ptr<AppLauncher> weak = weak_from_this();
    services_.queue->postAfter(seconds, [weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// Checks the profile, probes an enabled proxy and passes on to afterProbe. Early refusals reach
// the completion before this returns. With a proxy the answer comes from the checker's callback,
// and it does not come at all if the launcher has gone by then.
void AppLauncher::launch(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion) {
    // Cleared first, so a launch that makes no probe does not show the previous launch's result.
    lastProxyCheck_.reset();
    auto proxy = inEffect(configuration);
    std::optional<LaunchRecord> result;
    try {
        configuration.validate();
        profile.validate();
        if (alreadyRunning(profile)) {
            // No proxy is recorded here, because the running process was not started with this
            // configuration.
            result = record(profile, LaunchState::alreadyRunning,
                            profile.name + " 已运行。请先自行退出，再从此处重新启动；不会自动结束任何进程。");
        } else {
            // Called for its exceptions only: a wrong path is reported before time is spent on the
            // probe. startApp finds the file again.
            executableURL(profile, *services_.workspace);
        }
    } catch (const std::exception& error) {
        result = record(profile, LaunchState::failed, describe(error), proxy);
    }
    // The callback runs outside the try block, so an exception it throws is not taken for a launch
    // failure and answered a second time.
    if (result) return completion(*result);

    if (!proxy) return afterProbe(configuration, profile, std::move(completion));
    std::weak_ptr<AppLauncher> weak = weak_from_this();
    // The configuration and profile are captured by value, as the caller's references may be dead
    // when the callback runs.
    checker_.check(
        *proxy, *services_.executor, services_.queue, [weak, configuration, profile, completion](ProxyCheckResult check) {
            auto self = weak.lock();
            if (!self) return;
            self->lastProxyCheck_ = check;
            if (!check.available)
                return completion(
                    self->record(profile, LaunchState::proxyUnavailable, "未启动：" + check.message, configuration.proxy));
            std::optional<LaunchRecord> result;
            try {
                // The first look is out of date once the probe returns, so a program started in
                // the meantime is caught here.
                if (self->alreadyRunning(profile))
                    result = self->record(profile, LaunchState::alreadyRunning,
                                          profile.name + " 已在检查期间启动。请先自行退出，再重新启动。");
            } catch (const std::exception& error) {
                result = self->record(profile, LaunchState::failed, describe(error), configuration.proxy);
            }
            if (result) return completion(*result);
            self->afterProbe(configuration, profile, completion);
        });
}

void AppLauncher::afterProbe(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion) {
    std::optional<LaunchRecord> result;
    try {
        // A CLI profile is answered right away with a requested record; a GUI app is answered
        // later, from startApp's timer.
        if (profile.kind == AppKind::cli) result = requestCLI(configuration, profile);
        else return startApp(configuration, profile, std::move(completion));
    } catch (const std::exception& error) {
        result = record(profile, LaunchState::failed, describe(error), inEffect(configuration));
    }
    completion(*result);
}

// Spawns the app with its output going to a fresh log file and leaves the verdict to a timer.
// Until the spawn succeeds, errors leave as exceptions.
void AppLauncher::startApp(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion) {
    auto proxy = inEffect(configuration);
    fs::path logs = store_.rootURL() / "logs";
    fileio::createFolders(logs, 0700);
    fs::path logFile = logs / (uuid::make() + ".log");
    // The random name and O_EXCL give each start its own new file, readable by the owner alone.
    // O_CLOEXEC limits the child to the copies set up as its standard output and error.
    int logFD = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (logFD < 0) throw std::system_error(errno, std::generic_category(), "open " + logFile.string());
    int pid = -1;
    try {
        // Looked up again because the file may have changed during the proxy probe.
        fs::path executable = executableURL(profile, *services_.workspace);
        std::vector<std::string> arguments = {executable.string()};
        // A desktop entry's program gets its Exec line's own arguments first.
        if (profile.kind == AppKind::gui)
            if (auto bundle = services_.workspace->bundle(profile.path))
                arguments.insert(arguments.end(), bundle->arguments.begin(), bundle->arguments.end());
        // The profile's arguments come after the bundle's, so the program sees the entry's fixed
        // part first.
        auto own = profile.launchArguments(configuration.proxy, *services_.workspace);
        arguments.insert(arguments.end(), own.begin(), own.end());
        auto environment = configuration.proxy.environment(services_.environment ? *services_.environment
                                                                                 : ChildProcess::currentEnvironment());
        // A session of its own detaches the app from the launcher's terminal, so closing that
        // terminal or pressing Ctrl-C there does not reach it.
        pid = ChildProcess::spawn({.executable = executable,
                                   .arguments = arguments,
                                   .environment = environment,
                                   .workingDirectory = services_.home.value_or(paths::userHome()),
                                   .standardOutput = logFD,
                                   .standardError = logFD,
                                   .nullInput = true,
                                   .newSession = true});
    } catch (...) {
        ::close(logFD);
        // Both ways out close the launcher's copy of the log descriptor; a spawned child writes
        // through its own.
        throw;
    }
    ::close(logFD);

    // The new process must still run after the settling time to count as launched. The check
    // runs even when the launcher is gone, so the child is always reaped.
    std::weak_ptr<AppLauncher> weak = weak_from_this();
    // The queue is used directly because after() would skip the work once the launcher is gone.
    services_.queue->postAfter(services_.settleSeconds, [weak, pid, profile, proxy, logFile, completion] {
        auto status = ChildProcess::poll(pid);
        auto self = weak.lock();
        // No status means the child is still running. Someone must still collect its exit later,
        // or it would stay behind as a zombie.
        if (!status) ChildProcess::reapInBackground(pid);
        if (!self) return;
        std::string started = proxy ? "已创建进程并传入代理配置；尚未验证目标 App 流量。" : "已启动 " + profile.name + "。";
        // Only a process that is still alive is recorded with its pid, and foregroundNewGUI acts
        // only on records that have one.
        if (!status) return completion(self->record(profile, LaunchState::launched, started, proxy, pid));
        // A launcher that hands the app to a running instance and exits at once succeeded.
        if (status->exited && status->code == 0)
            return completion(self->record(profile, LaunchState::launched, started, proxy));
        completion(self->record(profile, LaunchState::failed,
                                "启动进程已退出（状态 " + std::to_string(status->terminationStatus()) +
                                    "）。未确认 App 持续运行；日志：" + logFile.string(),
                                proxy));
    });
}

// Brings a running app to the front. An empty result means that none was found and the caller may
// start one; a record, even a failed one, settles the request.
std::optional<LaunchRecord> AppLauncher::activateExisting(const LauncherConfiguration& configuration,
                                                          const AppProfile& profile) {
    std::optional<int> pid;
    if (existingApplicationActivator_) {
        try {
            pid = existingApplicationActivator_(profile);
        } catch (const std::exception& error) {
            return record(profile, LaunchState::failed, describe(error));
        }
        if (!pid) return std::nullopt;
    } else {
        auto app = runningApplication(profile, *services_.workspace);
        if (!app) return std::nullopt;
        // A refused activation is reported as a failure and does not lead to a second copy being
        // started.
        if (!services_.workspace->activate(app->pid))
            return record(profile, LaunchState::failed,
                          "无法将 " + profile.name + " 切换到前台。App 仍在运行，未重新启动或更改其代理配置。");
        pid = app->pid;
    }
    std::string message = "已唤起 " + profile.name + "。";
    // A process keeps the environment and arguments it was started with, so new proxy settings
    // cannot reach it. The record therefore carries no proxy either.
    if (configuration.proxy.enabled)
        message += "现有进程的代理配置保持不变，流量未验证；如需应用新代理，请先自行退出再打开。";
    return record(profile, LaunchState::activated, message, std::nullopt, *pid);
}

// Shows the app if it is running and launches it if not. A GUI app is looked for before launch is
// called, so bringing it forward needs no proxy probe.
void AppLauncher::summon(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion) {
    lastProxyCheck_.reset();
    try {
        profile.validate();
    } catch (const std::exception& error) {
        return completion(record(profile, LaunchState::failed, describe(error)));
    }
    if (profile.kind == AppKind::gui) {
        if (auto existing = activateExisting(configuration, profile)) return completion(*existing);
    }
    std::weak_ptr<AppLauncher> weak = weak_from_this();
    launch(configuration, profile, [weak, configuration, profile, completion](LaunchRecord launched) {
        auto self = weak.lock();
        if (!self) return;
        // For a GUI app this means it appeared between the first look and launch's own checks, so
        // activation is tried once more.
        if (launched.state == LaunchState::alreadyRunning) {
            // There is no app window to activate for a CLI tool, so the user is told to switch to
            // its terminal.
            if (profile.kind == AppKind::cli) {
                std::string message = "CLI 已运行，请切换到现有终端。";
                if (configuration.proxy.enabled) message += "如需应用新代理，请先自行退出再打开。";
                return completion(self->record(profile, LaunchState::alreadyRunning, message));
            }
            if (auto existing = self->activateExisting(configuration, profile)) return completion(*existing);
        }
        // If the app has vanished again, the alreadyRunning record passes through here unchanged.
        self->foregroundNewGUI(std::move(launched), profile, completion);
    });
}

// Adds a foreground attempt to a successful GUI launch. Other records go straight to the
// completion, as does a launch without a pid, where the process has already handed over and
// exited.
void AppLauncher::foregroundNewGUI(LaunchRecord launched, const AppProfile& profile, Completion completion) {
    if (profile.kind != AppKind::gui || launched.state != LaunchState::launched || !launched.pid)
        return completion(std::move(launched));
    // The state stays launched either way; only the message tells whether the window came forward.
    // The lambda is mutable because it extends its own copy of the record.
    auto done = [launched, completion](bool foregrounded) mutable {
        launched.message += foregrounded ? " App 已切换到前台。" : " 未确认切换到前台，请手动打开窗口。";
        completion(launched);
    };
    // The record holds a 64-bit pid. A value that does not fit a positive int becomes -1, which
    // foregroundApplication answers with false.
    int pid = *launched.pid > INT_MAX || *launched.pid < 1 ? -1 : static_cast<int>(*launched.pid);
    if (launchedApplicationActivator_) launchedApplicationActivator_(pid, done);
    else foregroundApplication(pid, done);
}

// A new app is looked for every 0.1 s; after 1.5 s without it, the user is asked to open its window.
constexpr double foregroundLookInterval = 0.1;
constexpr int foregroundLooks = 15;

void AppLauncher::foregroundApplication(int pid, std::function<void(bool)> done) {
    if (pid < 1) return done(false);
    foregroundPoll(pid, foregroundLooks, std::move(done));
}

// Looks once and schedules the next look with one fewer left. With 15 looks the first is
// immediate, the last comes after 1.4 s, and the call at 1.5 s finds none left and answers false.
void AppLauncher::foregroundPoll(int pid, int looksLeft, std::function<void(bool)> done) {
    if (looksLeft <= 0) return done(false);
    if (auto app = services_.workspace->runningApplication(pid)) {
        // A terminated app will not come back under this pid, so waiting longer is pointless.
        if (app->isTerminated) return done(false);
        // An app still starting up, or one whose activation is refused, gets another try at the
        // next look.
        if (app->isFinishedLaunching && services_.workspace->activate(pid)) return done(true);
    }
    after(foregroundLookInterval,
          [pid, looksLeft, done](AppLauncher& self) { self.foregroundPoll(pid, looksLeft - 1, done); });
}

// Saves the request, writes the script and opens a terminal on it. The record says only that the
// launch was requested; whether the tool ran is known from the helper's receipts.
LaunchRecord AppLauncher::requestCLI(const LauncherConfiguration& configuration, const AppProfile& profile) {
    std::optional<std::string> launchPath;
    // A supplied environment is used alone: if it has no PATH, none is saved, and the tool keeps
    // the one of its terminal.
    if (services_.environment) {
        if (auto it = services_.environment->find("PATH"); it != services_.environment->end()) launchPath = it->second;
    } else if (const char* path = std::getenv("PATH")) {
        launchPath = path;
    }
    CLILaunchRequest request{.id = uuid::make(),
                             .createdAt = services_.clock->now(),
                             .configuration = configuration,
                             .profile = profile,
                             .launchPath = launchPath};
    // The request must be on disk before the terminal opens, because the helper loads it as soon
    // as it starts.
    store_.saveRequest(request);
    fs::path script = store_.requestsURL() / (request.id + ".command");
    // The owner needs execute permission for the terminal to run the script; nobody else gets
    // access.
    fileio::writeAtomically(
        script, ShellCommand::terminalScript(helperExecutableURL_.string(), store_.rootURL().string(), request.id), 0700);
    LaunchRecord requested =
        record(profile, LaunchState::requested, "已请求终端启动；等待实际进程回执。CLI 运行中检测为尽力检查。",
               inEffect(configuration), std::nullopt, request.id);
    // A terminal that ends in failure before the helper wrote a receipt never ran it: the
    // request is answered then, not left to hold the next launch back.
    std::weak_ptr<AppLauncher> weak = weak_from_this();
    // Holds copies of the store and the record, since the terminal may end long after this method
    // has returned.
    auto ended = [weak, queue = services_.queue, store = store_, requested](int status) {
        if (status == 0) return;
        // The check moves to the launcher's queue, where its other delayed steps run as well.
        queue->post([weak, store, requested, status] {
            auto self = weak.lock();
            std::error_code error;
            // An existing receipt means that the helper ran and has given its own answer, which
            // this must not contradict.
            if (!self || !self->terminalFailed_ || fs::exists(store.receiptURL(*requested.requestID), error)) return;
            LaunchRecord failed = requested;
            failed.state = LaunchState::failed;
            failed.message = "终端已退出（状态 " + std::to_string(status) + "），CLI 未确认启动。";
            self->terminalFailed_(failed);
        });
    };
    // A non-zero result means no terminal was opened, so no helper will answer; the exception
    // makes afterProbe report the failure.
    if (services_.terminal->openScript(script, std::move(ended)) != 0)
        throw LauncherError::operation("无法打开终端，CLI 未确认启动。");
    return requested;
}

}  // namespace veviva
