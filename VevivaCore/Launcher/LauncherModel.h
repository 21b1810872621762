#pragma once
// The application's one launcher model: the launch profiles and proxy settings of
// config.json, the launch records and proxy probe of status.json, and what the apps pane
// and the status menu show of them. Every profile edit, proxy setting, probe, launch and
// fold-in of command-line receipts passes through it. It launches and probes nothing
// itself: launches go to the app launcher, probes to the proxy checker, files to the
// configuration store. Main thread only; the probe and the receipts folder are worked
// off it.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Process/TerminalLauncher.h"
#include "Platform/Published.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Launcher/AppLauncher.h"
#include "VevivaCore/Launcher/ProxyChecker.h"
#include "VevivaCore/Shell/ShellNeighbours.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

inline bool operator==(const LauncherStatus& a, const LauncherStatus& b) {
    return a.version == b.version && a.updatedAt == b.updatedAt && a.startedAt == b.startedAt && a.proxy == b.proxy &&
           a.launches == b.launches;
}

// Everything the model publishes, announced as one value.
struct LauncherState {
    LauncherConfiguration configuration;
    LauncherStatus status;
    bool isBusy = false;
    bool isCheckingProxy = false;
    std::map<std::string, std::string> hotKeyErrors;  // profile id → why its chord is not registered
    bool configurationUsable = true;
    std::optional<std::string> errorMessage;
    std::optional<std::string> notice;

    bool operator==(const LauncherState&) const = default;
};

// The colour of the proxy state dot.
enum class ProxyTint { green, orange, secondary };

// Which receipts and launch logs the model deletes: finished ones once folded in, all after a week.
namespace launchfiles {
inline constexpr double keepSeconds = 7 * 24 * 3600;
bool isFinal(LaunchState state);
}  // namespace launchfiles

class LauncherModel final : public ShellLauncher, public std::enable_shared_from_this<LauncherModel> {
public:
    static constexpr const char* invalidAddressText =
        "请输入主机:端口，例如 127.0.0.1:7897 或 [::1]:7897。协议请在上方单独选择。";
    // Edits are refused while config.json cannot be read, so the kept file is never replaced by defaults.
    static constexpr const char* unusableText = "配置文件无法读取，修正并重新载入后才能修改。";
    static constexpr double requestWaitSeconds = 30;
    static constexpr double requestExpirySeconds = 300;
    static constexpr double freshSeconds = 60;
    // A process that started this much later than its launch record is another program under a reused pid.
    static constexpr double reusedPIDSlack = 5;

    struct Services {
        std::shared_ptr<MainQueue> queue;  // required
        std::shared_ptr<BackgroundExecutor> executor = BackgroundExecutor::system();
        std::shared_ptr<Clock> clock = Clock::system();
        std::shared_ptr<Workspace> workspace = Workspace::system();
        std::shared_ptr<TerminalLauncher> terminal = TerminalLauncher::system();
        std::shared_ptr<ProcessTable> processes = ProcessTable::system();
        ProxyChecker checker;  // the model's own probes; time limit 4.0 s
        // Replaces the app launcher made from the services above (tests).
        std::shared_ptr<AppLauncher> launcher;
    };

    // Reads config.json and status.json now; `helperExecutable` is what --run-cli runs.
    static std::shared_ptr<LauncherModel> make(ConfigStore store, std::filesystem::path helperExecutable, Services services);

    Published<LauncherState> state;
    const ConfigStore& store() const { return store_; }
    const LauncherState& current() const { return state.current(); }

    // The shell's side.
    void setCallbacks(Callbacks callbacks) override { callbacks_ = std::move(callbacks); }
    void start() override;
    void refreshReceipts() override;
    void checkIfStale() override;
    void reregisterHotKeys() override;
    void setShortcutRecording(bool recording) override;
    void launch(const AppProfile& profile, bool activateExisting,
                std::function<void(std::optional<LaunchRecord>)> done) override;
    std::optional<LaunchRecord> record(const AppProfile& profile) const override;
    std::string proxySummary() const override;
    std::string endpointDescription() const override;
    LauncherConfiguration configuration() const override { return current().configuration; }
    bool isBusy() const override { return current().isBusy; }
    bool configurationUsable() const override { return current().configurationUsable; }
    std::map<std::string, std::string> hotKeyErrors() const override { return current().hotKeyErrors; }
    std::optional<std::string> errorMessage() const override { return current().errorMessage; }
    void finish(Date now) override;
    void shutdown() { finish(clock_->now()); }

    // The pane's side.
    void reloadConfiguration();
    bool saveProfile(const AppProfile& profile);
    // False when nothing was removed because the change could not be saved.
    bool removeProfile(const std::string& id);
    void setProxyEnabled(bool enabled);
    bool saveProxy(const std::string& address, ProxyProtocol protocol, const std::string& bypass);
    // `done` runs on the main thread once the probe ended or was not started.
    void checkProxy(std::function<void()> done = nullptr);
    void dismissError();

    bool proxyIsFresh() const;
    ProxyTint proxyColor() const;
    std::string proxyHeadline() const;
    bool active() const { return active_; }
    bool isRefreshingReceipts() const { return refreshing_; }

    // "host:port" (IPv6 in brackets) to host and port; nothing for anything else. The port's
    // range is left to the configuration check.
    struct Address {
        std::string host;
        std::int64_t port = 0;
    };
    static std::optional<Address> parseAddress(const std::string& text);
    // The address text of a stored proxy, as the pane's field shows it.
    static std::string addressText(const ProxyConfiguration& proxy);

private:
    LauncherModel(ConfigStore store, std::filesystem::path helper, Services services);

    template <class Change>
    void update(Change&& change) {
        LauncherState next = state.current();
        change(next);
        state.set(std::move(next));
    }
    void changed();
    void report(const std::string& message);
    std::map<std::string, std::string> registerHotKeys(const std::vector<AppProfile>& profiles);
    bool refuseWhileUnusable();
    void persistStatus();
    void scheduleProxyCheck();
    void resetProxyCheck();
    void merge(std::vector<LaunchRecord>& launches, const LaunchRecord& record) const;
    // A request whose terminal ended in failure before any receipt.
    void terminalFailed(const LaunchRecord& failed);
    // Ages the records: requests never confirmed, processes that ended or whose pid was reused.
    void age(std::vector<LaunchRecord>& launches) const;
    void keepUnreadableStatus();

    ConfigStore store_;
    Services services_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<AppLauncher> launcher_;
    Callbacks callbacks_;
    bool active_ = false;
    std::shared_ptr<bool> proxyCheckTask_;  // the scheduled probe; false once cancelled
    std::optional<std::string> proxyCheckID_;
    bool refreshing_ = false;
};

}  // namespace veviva
