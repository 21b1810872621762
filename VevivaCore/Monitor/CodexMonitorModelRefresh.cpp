// The refresh cycle: the timers, one coalesced refresh pass with its parallel reads off the
// main thread, the generation that drops stale results, and the choice of data folders.
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/MonitorSettings.h"

#include <mutex>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

constexpr double refreshInterval = 3.0;

// The reads of one pass: each provider's result lands here; the last one hands all back.
struct PassResults {
    // Guards reads and remaining, which the background reads change from the executor.
    std::mutex mutex;
    std::map<CodingProvider, CodingProviderRead> reads;
    std::size_t remaining = 0;
};

}  // namespace

// Does nothing while the timer runs, so a second call is harmless. The direct refresh fills the
// list without waiting for the first tick.
void CodexMonitorModel::start() {
    if (timer_.isRunning()) return;
    appServer_->observe();
    applyAppServerPresentation();
    refreshAppServerRequests();
    refreshDesktopApprovalLogs();
    refresh();
    // The weak token lets a tick that comes after the model is gone return before it uses this.
    timer_.start(*queue_, refreshInterval, [this, weak = life()] {
        if (weak.expired()) return;
        post([this] { refresh(); });
    });
    desktop_->startPolling();
}

void CodexMonitorModel::stop() {
    services_.appServerRequests->setPresentationEnabled(false);
    appServer_->stopObserving();

    pendingAppServerRequests.set({});
    appServer_->clearOrder();
    desktop_->stop();
    timer_.stop();
    if (refreshTask_) refreshTask_->cancelled = true;
    refreshTask_.reset();

    // A read still under way carries the old number, so applyRead drops its result. Since that
    // path then doesn't clear refreshing_, it is cleared here; otherwise refresh would never begin
    // another pass after a new start.
    ++generation_;
    cancelCodexHookStatusRefresh();
    refreshing_ = false;
    if (isRefreshing()) isRefreshing.set(false);
    clearActivityNotice();
}

void CodexMonitorModel::refresh() {
    const Date now = clock_->now();
    refreshUsage(now);
    refreshCodexHookStatus(false);

    // Only one pass runs at a time. Calls made meanwhile collapse into one flag, so five of them
    // lead to a single further pass when this one is applied.
    if (refreshing_) {
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    // The loading mark is for an empty list only; with sessions on show, a refresh goes on unseen.
    if (sessions().empty() && !isRefreshing()) isRefreshing.set(true);

    // Only Codex and Claude Code are read in the background; the hook-only agents come from memory.
    const std::map<CodingProvider, Path> folders{{CodingProvider::codex, codexHome()},
                                                 {CodingProvider::claude, claudeHome()}};
    // Tells the read whether the folder comes from a stored preference, since the path alone
    // doesn't show that.
    std::set<CodingProvider> configured;
    if (monitorsettings::readString(*preferences_, MonitorKeys::codexHome)) configured.insert(CodingProvider::codex);
    if (monitorsettings::readString(*preferences_, MonitorKeys::claudeHome)) configured.insert(CodingProvider::claude);

    const std::uint64_t token = generation_;
    const Date startedAt = clock_->now();
    auto pass = std::make_shared<RefreshPass>();
    refreshTask_ = pass;

    auto results = std::make_shared<PassResults>();
    // Has to be set before the first read is queued, because a quick read may count it down at
    // once. With two folders the first to finish leaves 1 and the second reaches 0.
    results->remaining = folders.size();
    for (const auto& [provider, folder] : folders) {
        // Value copies only: the read never touches the model.
        executor_->run([results, provider = provider, folder = folder, isConfigured = configured.count(provider) > 0,
                        readers = readers_, clock = clock_, queue = queue_, weak = life(), this, pass, token, startedAt] {
            CodingProviderRead read = MonitorRead::read(*readers, provider, folder, isConfigured, *clock);
            bool last = false;
            {
                std::lock_guard lock(results->mutex);
                results->reads.insert_or_assign(provider, std::move(read));
                // Counting down under the same lock that stores the result means exactly one read
                // sees zero, and by then both results are in the map.
                last = --results->remaining == 0;
            }
            if (!last) return;
            queue->post([results, weak, this, pass, token, startedAt] {
                if (weak.expired()) return;
                applyRead(pass, token, startedAt, std::move(results->reads));
            });
        });
    }
}

void CodexMonitorModel::applyRead(const std::shared_ptr<RefreshPass>& pass, std::uint64_t token, Date startedAt,
                                  std::map<CodingProvider, CodingProviderRead> result) {
    // Returns without touching refreshing_: whoever cancelled the pass has already reset it, and a
    // newer pass may hold it by now.
    if (pass->cancelled || token != generation_) return;

    refreshing_ = false;
    if (isRefreshing()) isRefreshing.set(false);
    lastRefresh.set(clock_->now());

    for (CodingProvider provider : CodingProviders::allCases) {
        if (!isHookOnly(provider)) continue;
        std::error_code error;
        // The error_code form doesn't throw; a folder that can't be examined is treated as
        // missing.
        if (!fs::exists(home(provider), error)) {
            result.insert_or_assign(provider,
                                    CodingProviderRead::unavailable(MonitorRead::missingFolderMessage(provider), true));
        } else {
            result.insert_or_assign(provider, CodingProviderRead::snapshot(hookSessions_.snapshot(provider, clock_->now())));
        }
    }

    std::vector<CodingSession> codexSessions;
    if (auto found = result.find(CodingProvider::codex); found != result.end())
        if (const auto* snapshot = std::get_if<CodexSessionSnapshot>(&found->second.value))
            codexSessions = snapshot->sessions;
    // Comes before publishActivityState, which lays the remaining desktop approvals over the list.
    // If the Codex read gave no snapshot, the comparison runs with an empty session list.
    desktop_->refreshDesktopApprovals(MonitorDesktopRequests::unresolvedDesktopApprovals(
        desktop_->orderedDesktopApprovals(), codexSessions, desktop_->archivedDesktopThreadIDs()));

    const auto changed = activity_.apply(result, startedAt);
    publishActivityState();

    bool noticed = false;
    for (const auto& session : changed) {
        const auto id = session.id();
        bool listed = false;
        for (const auto& shown : sessions())
            if (shown.id() == id) listed = true;
        // Only the first changed session that is in the published list gets the notice. Those with
        // a desktop approval are passed over.
        if (!listed || desktopApprovalRowID(session.sessionID)) continue;
        showActivityNotice(session);
        noticed = true;
        break;
    }
    if (!noticed && latestActivity()) {
        const auto id = latestActivity()->id();
        bool listed = false;
        for (const auto& shown : sessions())
            if (shown.id() == id) listed = true;
        // Without a new notice, the current one stays only while its session is both listed and
        // unread.
        if (!(listed && unreadIDs().count(id))) clearActivityNotice();
    }

    if (onChange) onChange();
    if (refreshAgain_) {
        // Cleared before the call, so the new pass starts with no repeat pending and doesn't cause
        // another by itself.
        refreshAgain_ = false;
        refresh();
    }
}

// Unlike stop, this leaves the timer running and the requests in place; it only makes sure that
// results of reads already begun are discarded and the next refresh can start at once.
void CodexMonitorModel::dropInFlightReads() {
    ++generation_;
    if (refreshTask_) refreshTask_->cancelled = true;
    refreshing_ = false;
    if (isRefreshing()) isRefreshing.set(false);
    cancelCodexHookStatusRefresh();
    desktop_->cancelPoll();
}

void CodexMonitorModel::selectHome(CodingProvider provider) {
    const bool codex = provider == CodingProvider::codex;
    FolderChoice choice{
        .title = "选择 " + std::string(label(provider)) + " 数据目录",
        .message =
            std::string("通常是用户目录中的 ") + (codex ? ".codex" : ".claude") + "。Zadadizu 只读取会话，不修改工具配置。",
        .startFolder = codex ? codexHome() : claudeHome(),
    };
    auto chosen = services_.folders->chooseFolder(choice);
    if (!chosen) return;

    // Must happen before the folder changes, or a read of the old folder could still arrive and
    // bring its sessions back after the reset below.
    dropInFlightReads();
    if (codex) {
        codexHome.set(*chosen);
        preferences_->set(MonitorKeys::codexHome, chosen->string());
        desktop_->forgetHome();
        hookStatusReadAt_.reset();
    } else {
        claudeHome.set(*chosen);
        preferences_->set(MonitorKeys::claudeHome, chosen->string());
    }

    // Resetting and publishing right away takes the old folder's sessions off the list without
    // waiting for the new read.
    activity_.reset(provider);
    publishActivityState();
    if (latestActivity() && latestActivity()->provider == provider) clearActivityNotice();

    applyHooks();
    refreshDesktopApprovalLogs();
    refresh();
}

}  // namespace veviva
