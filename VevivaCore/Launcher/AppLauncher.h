#pragma once
// Starting the apps and command-line tools of the launch profiles with the proxy
// settings, or bringing a running app forward. Command-line tools run in a new
// terminal window through a stored request and the --run-cli helper mode.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/TerminalLauncher.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Launcher/ProxyChecker.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

namespace ShellCommand {
// The three-line script a terminal runs: export VEVIVA_HOME, then exec the helper.
std::string terminalScript(const std::string& helper, const std::string& root, const std::string& requestID);
}  // namespace ShellCommand

struct CLIHelper {
    // What the helper mode reaches outside itself; tests replace parts.
    struct Services {
        std::shared_ptr<Clock> clock = Clock::system();
        ProxyChecker checker;  // time limit 4.0 s
        // The process listing, "pid command" per line; throws LauncherError when it cannot be read.
        std::function<std::string()> processListing;
        int terminal = 0;  // the descriptor whose foreground group the tool receives; -1: none
        int errors = 2;    // where messages for the user go
        // The helper's own environment; nothing: the process environment.
        std::optional<Environment> environment;
    };

    // Runs `ps -axo pid=,command=` (LC_ALL=C) and applies `matches`.
    static bool processRunning(const AppProfile& profile);
    static bool processRunning(const AppProfile& profile, const Services& services);
    // Whether a line of the listing shows the profile's tool running (best effort).
    static bool matches(const std::string& listing, const AppProfile& profile, int selfPID);
    // The listing itself; throws LauncherError when ps fails.
    static std::string listProcesses();

    // The whole helper mode; returns the exit status.
    static int run(const std::string& requestID, const ConfigStore& store);
    static int run(const std::string& requestID, const ConfigStore& store, const Services& services);

    // The per-tool instance lock file: requests/cli-<sha256 of the resolved path>.lock.
    static std::filesystem::path lockURL(const ConfigStore& store, const std::string& toolPath);
};

class AppLauncher : public std::enable_shared_from_this<AppLauncher> {
public:
    using Completion = std::function<void(LaunchRecord)>;
    // Replaces the already-running test; may throw.
    using ExistingInstanceCheck = std::function<bool(const AppProfile&)>;
    // Replaces the search for and activation of a running app; nothing when none runs; may throw.
    using ExistingApplicationActivator = std::function<std::optional<int>(const AppProfile&)>;
    // Replaces bringing a newly started app forward; answers through its callback.
    using LaunchedApplicationActivator = std::function<void(int pid, std::function<void(bool)> done)>;

    // What the launcher reaches outside itself.
    struct Services {
        std::shared_ptr<MainQueue> queue;  // required: where every completion and continuation runs, and timed steps wait
        std::shared_ptr<BackgroundExecutor> executor = BackgroundExecutor::system();  // where the proxy probe blocks
        std::shared_ptr<Workspace> workspace = Workspace::system();
        std::shared_ptr<TerminalLauncher> terminal = TerminalLauncher::system();
        std::shared_ptr<Clock> clock = Clock::system();
        std::function<std::string()> processListing;  // nothing: ps
        std::optional<Environment> environment;       // nothing: the process environment
        std::optional<std::filesystem::path> home;    // working folder of apps; nothing: the user's home
        double settleSeconds = 0.25;                  // how long a new app must live to count as launched
    };

    static std::shared_ptr<AppLauncher> make(ConfigStore store, std::filesystem::path helperExecutableURL,
                                             ProxyChecker checker, Services services,
                                             ExistingInstanceCheck existingInstanceCheck = nullptr,
                                             ExistingApplicationActivator existingApplicationActivator = nullptr,
                                             LaunchedApplicationActivator launchedApplicationActivator = nullptr);

    const std::optional<ProxyCheckResult>& lastProxyCheck() const { return lastProxyCheck_; }

    // Both run on the main queue's thread and answer there; every outcome is a record.
    void launch(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion);
    void summon(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion);

    static bool processRunning(const AppProfile& profile, const Workspace& workspace,
                               const std::function<std::string()>& processListing = nullptr);
    // The file executed for a profile; throws LauncherError::operation.
    static std::filesystem::path executableURL(const AppProfile& profile, const Workspace& workspace);
    // The first running, not terminated app with the profile's bundle identifier or bundle path,
    // or, for a desktop entry that starts its program alone, running that program.
    static std::optional<RunningApplication> runningApplication(const AppProfile& profile, const Workspace& workspace);

    // Writes the request and its script and hands the script to the terminal (main thread).
    LaunchRecord requestCLI(const LauncherConfiguration& configuration, const AppProfile& profile);
    // Told, on the main queue, of a request whose terminal failed before the helper wrote
    // anything: the failed record that replaces the requested one.
    void setTerminalFailures(Completion failed) { terminalFailed_ = std::move(failed); }

private:
    AppLauncher(ConfigStore store, std::filesystem::path helper, ProxyChecker checker, Services services,
                ExistingInstanceCheck, ExistingApplicationActivator, LaunchedApplicationActivator);

    LaunchRecord record(const AppProfile& profile, LaunchState state, std::string message,
                        std::optional<ProxyConfiguration> proxy = std::nullopt,
                        std::optional<std::int64_t> pid = std::nullopt,
                        std::optional<std::string> requestID = std::nullopt) const;
    bool alreadyRunning(const AppProfile& profile) const;
    void afterProbe(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion);
    void startApp(const LauncherConfiguration& configuration, const AppProfile& profile, Completion completion);
    // Nothing when no instance runs; otherwise the activated or failed record.
    std::optional<LaunchRecord> activateExisting(const LauncherConfiguration& configuration, const AppProfile& profile);
    void foregroundNewGUI(LaunchRecord record, const AppProfile& profile, Completion completion);
    void foregroundApplication(int pid, std::function<void(bool)> done);
    void foregroundPoll(int pid, int looksLeft, std::function<void(bool)> done);
    void after(double seconds, std::function<void(AppLauncher&)> work);

    ConfigStore store_;
    std::filesystem::path helperExecutableURL_;
    ExistingInstanceCheck existingInstanceCheck_;
    ExistingApplicationActivator existingApplicationActivator_;
    LaunchedApplicationActivator launchedApplicationActivator_;
    ProxyChecker checker_;
    std::optional<ProxyCheckResult> lastProxyCheck_;
    Services services_;
    Completion terminalFailed_;
};

}  // namespace veviva
