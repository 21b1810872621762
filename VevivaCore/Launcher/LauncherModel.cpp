/*
 * Holds the launcher's state and carries out what the user asks: editing profiles and proxy
 * settings, probing the proxy, launching apps and folding in the receipts left by terminal
 * launches. Edits work on a copy of the configuration that is saved first and put into the state
 * only when the save succeeds. Answers from probes, launches and scans return through the queue
 * and check that the model is still active before they are recorded. start() must come first,
 * since saving the status and probing do nothing until then, and finish() ends that period with a
 * last save.
 */
#include "VevivaCore/Launcher/LauncherModel.h"

#include "Platform/Log.h"
#include "VevivaCore/Launcher/LaunchHistory.h"
#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/LauncherError.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <set>
#include <sys/types.h>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace launchfiles {

// Decides which receipt files refreshReceipts may delete. Requested, launched and activated are
// not final: a later stage, such as the exit of the tool, can still follow in the same file.
bool isFinal(LaunchState state) {
    switch (state) {
    case LaunchState::exited:
    case LaunchState::failed:
    case LaunchState::alreadyRunning:
    case LaunchState::proxyUnavailable: return true;
    default: return false;
    }
}

}  // namespace launchfiles

namespace {

const char* const savedNotice = "应用配置已保存。";
const char* const switchedNotice = "设置已保存，将用于之后新启动的应用。";
const char* const proxySavedNotice = "代理配置已保存。已运行的 App 需要自行退出后重新启动，才会使用新配置。";
const char* const waitingNotice = "正在等待终端执行上一次请求，请先查看终端窗口。";
const char* const unconfirmedText = "终端未在五分钟内确认执行，请重新启动。没有把请求标记为启动成功。";
const char* const endedWithProxyText = "该次启动的进程已结束；App 流量仍未验证。";
const char* const endedText = "进程已退出。";

std::string reasonOf(const std::exception& error) { return error.what(); }

LauncherStatus freshLauncherStatus(Date now) {
    LauncherStatus status;
    status.version = 1;
    status.updatedAt = now;
    return status;
}

// File times count on their own clock, so they are converted to system time before being compared
// with a Date. A time that cannot be read gives the default Date.
Date launchFileModified(const fs::path& path) {
    std::error_code ec;
    auto time = fs::last_write_time(path, ec);
    if (ec) return Date{};
    return std::chrono::time_point_cast<Date::duration>(std::chrono::file_clock::to_sys(time));
}

// One pass over the receipts folder, made off the main thread.
struct ReceiptScan {
    // The path travels with the record so that the file can be removed once its record has been
    // merged.
    struct Receipt {
        fs::path file;
        LaunchRecord record;
    };
    std::vector<Receipt> receipts;
    // Set only when the receipts folder exists but cannot be opened.
    std::optional<std::string> error;
};

// Every decodable receipt in listing order; files older than a week (receipts and launch
// logs) are deleted on the way.
ReceiptScan scanReceipts(const ConfigStore& store, Date now) {
    ReceiptScan scan;
    // Compares the file's modification time, not a date inside the receipt, so files that do not
    // decode are aged as well.
    const auto tooOld = [now](const fs::path& file) {
        return secondsBetween(launchFileModified(file), now) > launchfiles::keepSeconds;
    };
    std::error_code ec;
    const fs::path folder = store.receiptsURL();
    // symlink_status looks at the name itself, so a link with no target counts as present and is
    // reported as an error below. A folder that does not exist is normal and means no receipts.
    if (fs::exists(fs::symlink_status(folder, ec))) {
        fs::directory_iterator it(folder, ec);
        if (ec) {
            scan.error = ec.message();
            return scan;
        }
        for (const auto& entry : it) {
            const fs::path file = entry.path();
            if (file.extension() != ".json") continue;
            if (tooOld(file)) {
                fs::remove(file, ec);
                continue;
            }
            try {
                scan.receipts.push_back({file, store.read<LaunchRecord>(file)});
            } catch (const std::exception&) {
                // An unreadable receipt is skipped; the helper may still be writing it.
            }
        }
    }
    const fs::path logs = store.rootURL() / "logs";
    if (fs::is_directory(logs, ec)) {
        for (const auto& entry : fs::directory_iterator(logs, ec))
            if (entry.path().extension() == ".log" && tooOld(entry.path())) fs::remove(entry.path(), ec);
    }
    return scan;
}

}  // namespace

// Creation goes through a shared_ptr because the queued work and callbacks call shared_from_this()
// or weak_from_this(), which need an owning shared_ptr.
std::shared_ptr<LauncherModel> LauncherModel::make(ConfigStore store, fs::path helperExecutable, Services services) {
    return std::shared_ptr<LauncherModel>(
        new LauncherModel(std::move(store), std::move(helperExecutable), std::move(services)));
}

LauncherModel::LauncherModel(ConfigStore store, fs::path helper, Services services)
    : store_(std::move(store)), services_(std::move(services)), clock_(services_.clock) {
    // A launcher handed in through the services is used as it is, and `helper` then goes unused.
    // Otherwise one is built on the same queue, executor and clock as the model, so that its
    // completions arrive on the thread that owns the state.
    launcher_ = services_.launcher;
    if (!launcher_) {
        AppLauncher::Services s;
        s.queue = services_.queue;
        s.executor = services_.executor;
        s.workspace = services_.workspace;
        s.terminal = services_.terminal;
        s.clock = services_.clock;
        ProxyChecker checker = services_.checker;
        checker.timeout = 4.0;
        launcher_ = AppLauncher::make(store_, std::move(helper), checker, std::move(s));
    }
    LauncherState initial;
    try {
        initial.configuration = store_.load(*services_.workspace);
    } catch (const std::exception& error) {
        // The file stays as it is: edits are refused until it reads again.
        initial.configuration = LauncherConfiguration::defaults(*services_.workspace);
        // This flag holds back saving as well as editing: start() skips its save while it is
        // false, so the defaults shown here do not overwrite the user's file. A successful
        // reloadConfiguration() sets it again.
        initial.configurationUsable = false;
        initial.errorMessage = "配置文件无法读取：" + reasonOf(error) + "。原文件已保留，请修正后重新载入。";
    }
    try {
        // No status file yet is an ordinary first run and gives a fresh status; only a file that
        // fails to load goes to the handler below.
        initial.status = store_.loadStatus().value_or(freshLauncherStatus(clock_->now()));
    } catch (const std::exception&) {
        keepUnreadableStatus();
        initial.status = freshLauncherStatus(clock_->now());
    }
    // A probe result from an earlier run says nothing about the proxy now, so each run begins as
    // not yet checked.
    initial.status.proxy.reset();
    state.set(std::move(initial));
}

// An undecodable status file is moved aside rather than overwritten by the next save.
void LauncherModel::keepUnreadableStatus() {
    // Renaming replaces an earlier .bad file, so only the latest one is kept. A failed rename is
    // ignored, as the launcher can start without it.
    std::error_code ec;
    fs::path bad = store_.statusURL();
    bad += ".bad";
    fs::rename(store_.statusURL(), bad, ec);
}

void LauncherModel::changed() {
    if (callbacks_.onChange) callbacks_.onChange();
}

void LauncherModel::report(const std::string& message) {
    update([&](LauncherState& s) { s.errorMessage = message; });
    changed();
}

// The result maps a profile id to the reason its hot key could not be registered. Without a
// callback it is empty, which reads as no errors.
std::map<std::string, std::string> LauncherModel::registerHotKeys(const std::vector<AppProfile>& profiles) {
    return callbacks_.registerHotKeys ? callbacks_.registerHotKeys(profiles) : std::map<std::string, std::string>{};
}

// Returns true when the caller must stop; the user has then already been told why.
bool LauncherModel::refuseWhileUnusable() {
    if (current().configurationUsable) return false;
    report(unusableText);
    return true;
}

// MARK: - Life

void LauncherModel::start() {
    // Set before anything else, because persistStatus() and scheduleProxyCheck() below return at
    // once while the model is inactive.
    active_ = true;
    // The model owns the launcher and the launcher keeps this callback, so a strong capture would
    // form a cycle in which neither is ever freed.
    launcher_->setTerminalFailures([weak = weak_from_this()](LaunchRecord failed) {
        auto self = weak.lock();
        if (self && self->active_) self->terminalFailed(failed);
    });
    update([&](LauncherState& s) { s.status.startedAt = clock_->now(); });
    if (current().configurationUsable) {
        try {
            store_.save(current().configuration);
        } catch (const std::exception& error) {
            report(reasonOf(error));
        }
        // Registration follows the save but does not depend on it: after a failed save the loaded
        // profiles still get their hot keys.
        auto errors = registerHotKeys(current().configuration.profiles);
        update([&](LauncherState& s) { s.hotKeyErrors = std::move(errors); });
    }
    persistStatus();
    scheduleProxyCheck();
}

// The common end of most operations: stamps the status, saves it and notifies. A failed save
// becomes the error message but does not undo the change in memory, and observers are notified
// either way.
void LauncherModel::persistStatus() {
    if (!active_) return;
    update([&](LauncherState& s) { s.status.updatedAt = clock_->now(); });
    try {
        store_.saveStatus(current().status);
    } catch (const std::exception& error) {
        update([&](LauncherState& s) { s.errorMessage = "运行状态无法保存：" + reasonOf(error); });
    }
    changed();
}

void LauncherModel::finish(Date now) {
    // Cleared first so that probes, launches and scans still under way record nothing when they
    // answer. It also makes persistStatus() a no-op, which is why the status is saved directly
    // below.
    active_ = false;
    // Also drops the probe result, so the saved status carries none.
    resetProxyCheck();
    update([&](LauncherState& s) { s.status.updatedAt = now; });
    try {
        store_.saveStatus(current().status);
    } catch (const std::exception&) {
        // The last status save at termination is best effort.
    }
}

void LauncherModel::reloadConfiguration() {
    LauncherConfiguration loaded;
    try {
        // Loads into a local, so a file that still does not read leaves the present configuration,
        // hot keys and usable flag untouched.
        loaded = store_.load(*services_.workspace);
    } catch (const std::exception& error) {
        report(reasonOf(error));
        return;
    }
    auto errors = registerHotKeys(loaded.profiles);
    update([&](LauncherState& s) {
        s.configuration = std::move(loaded);
        s.configurationUsable = true;
        s.hotKeyErrors = std::move(errors);
        s.errorMessage.reset();
    });
    // The file may name another proxy. Resetting before persistStatus() keeps the old proxy's
    // result out of the saved status, and the new check is scheduled afterwards because a reset
    // would cancel it.
    resetProxyCheck();
    persistStatus();
    scheduleProxyCheck();
}

// MARK: - Profiles and hot keys

bool LauncherModel::saveProfile(const AppProfile& profile) {
    if (refuseWhileUnusable()) return false;
    // A profile with a known id replaces the stored one in its place; an unknown id is appended.
    // From here each step can refuse, in the order validation, hot keys, file, and the state
    // changes only after all of them.
    LauncherConfiguration copy = current().configuration;
    auto same =
        std::find_if(copy.profiles.begin(), copy.profiles.end(), [&](const AppProfile& p) { return p.id == profile.id; });
    if (same != copy.profiles.end()) *same = profile;
    else copy.profiles.push_back(profile);
    try {
        copy.validate();
    } catch (const std::exception& error) {
        report(reasonOf(error));
        return false;
    }
    auto errors = registerHotKeys(copy.profiles);
    // The hot keys have to be registered to learn whether they work, so a refusal after that point
    // must put the old ones back. This works because current() still holds the old profiles until
    // the final update.
    const auto restore = [this] {
        auto previous = registerHotKeys(current().configuration.profiles);
        update([&](LauncherState& s) { s.hotKeyErrors = std::move(previous); });
    };
    // Only an error on this profile's own hot key blocks the save. Errors on other profiles are
    // kept in hotKeyErrors and do not stop an unrelated edit.
    if (profile.hotKey) {
        if (auto own = errors.find(profile.id); own != errors.end()) {
            const std::string message = own->second;
            restore();
            report(message);
            return false;
        }
    }
    try {
        store_.save(copy);
    } catch (const std::exception& error) {
        restore();
        report(reasonOf(error));
        return false;
    }
    update([&](LauncherState& s) {
        s.configuration = std::move(copy);
        s.hotKeyErrors = std::move(errors);
        s.errorMessage.reset();
        s.notice = savedNotice;
    });
    persistStatus();
    return true;
}

bool LauncherModel::removeProfile(const std::string& id) {
    if (refuseWhileUnusable()) return false;
    LauncherConfiguration copy = current().configuration;
    std::erase_if(copy.profiles, [&](const AppProfile& p) { return p.id == id; });
    try {
        // Saving comes before the hot keys change, so a failed save leaves the registrations as
        // they were and needs no restoring.
        store_.save(copy);
    } catch (const std::exception& error) {
        report(reasonOf(error));
        return false;
    }
    auto errors = registerHotKeys(copy.profiles);
    update([&](LauncherState& s) {
        s.configuration = std::move(copy);
        s.hotKeyErrors = std::move(errors);
        // Launch records are kept per profile, so the one belonging to the removed profile goes
        // too; refreshReceipts() skips receipts of unconfigured profiles and does not bring it
        // back.
        std::erase_if(s.status.launches, [&](const LaunchRecord& r) { return r.profileID == id; });
    });
    persistStatus();
    return true;
}

void LauncherModel::reregisterHotKeys() {
    if (!active_ || !current().configurationUsable) return;
    auto errors = registerHotKeys(current().configuration.profiles);
    update([&](LauncherState& s) { s.hotKeyErrors = std::move(errors); });
    changed();
}

// The callback returns the registration errors that hold after the switch, and they replace the
// kept ones. Without a callback the errors stay as they are.
void LauncherModel::setShortcutRecording(bool recording) {
    if (callbacks_.onShortcutRecordingChanged) {
        auto errors = callbacks_.onShortcutRecordingChanged(recording);
        update([&](LauncherState& s) { s.hotKeyErrors = std::move(errors); });
    }
    changed();
}

void LauncherModel::dismissError() {
    update([](LauncherState& s) { s.errorMessage.reset(); });
}

// MARK: - Proxy settings

void LauncherModel::setProxyEnabled(bool enabled) {
    const LauncherState& now = current();
    // Refuses quietly while a launch is under way, since that launch works on its own copy of the
    // settings. Setting the value it already has is also ignored, which avoids a needless save and
    // probe.
    if (!now.configurationUsable || now.isBusy || now.configuration.proxy.enabled == enabled) return;
    LauncherConfiguration copy = now.configuration;
    copy.proxy.enabled = enabled;
    try {
        store_.save(copy);
    } catch (const std::exception& error) {
        report(reasonOf(error));
        return;
    }
    update([&](LauncherState& s) { s.configuration = std::move(copy); });
    // Must precede persistStatus() and scheduleProxyCheck(): it drops the result found under the
    // old setting and cancels a waiting check, including one scheduled too early.
    resetProxyCheck();
    update([](LauncherState& s) {
        s.errorMessage.reset();
        s.notice = switchedNotice;
    });
    persistStatus();
    scheduleProxyCheck();
}

std::optional<LauncherModel::Address> LauncherModel::parseAddress(const std::string& text) {
    const std::string trimmed = text::trim(text);
    if (trimmed.find("://") != std::string::npos) return std::nullopt;
    auto url = net::Url::parse("http://" + trimmed, net::Url::Ports::anyNumber);
    if (!url || url->host.empty() || !url->port || url->userInfo || !url->path.empty() || url->query || url->fragment)
        return std::nullopt;
    // The host is stored without brackets: "[::1]:1080" becomes "::1" and 1080. addressText() puts
    // them back for display. A host made of brackets alone ends up empty and is refused.
    std::string host = url->host;
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(host.begin());
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
    if (host.empty()) return std::nullopt;
    return Address{host, *url->port};
}

// Without brackets the colons of an IPv6 host would run into the port: "::1" and 1080 become
// "[::1]:1080". Any colon in the host marks it as IPv6, since parseAddress() separates the port
// first.
std::string LauncherModel::addressText(const ProxyConfiguration& proxy) {
    const bool v6 = proxy.host.find(':') != std::string::npos;
    return (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

bool LauncherModel::saveProxy(const std::string& address, ProxyProtocol protocol, const std::string& bypass) {
    if (refuseWhileUnusable()) return false;
    auto parsed = parseAddress(address);
    if (!parsed) {
        report(invalidAddressText);
        return false;
    }
    std::vector<std::string> entries;
    std::size_t start = 0;
    // Splits at commas, trims and drops empty pieces. For "a, ,b" the start moves 0, 2, 4, 6 and
    // stops past the size of 5, leaving "a" and "b". The bound includes the size itself, so a
    // trailing comma yields one empty piece, which is dropped.
    while (start <= bypass.size()) {
        std::size_t comma = bypass.find(',', start);
        if (comma == std::string::npos) comma = bypass.size();
        std::string piece = text::trim(std::string_view(bypass).substr(start, comma - start));
        if (!piece.empty()) entries.push_back(std::move(piece));
        start = comma + 1;
    }
    // Starts from the current configuration, so whether the proxy is enabled stays as it was; only
    // the fields of the address form change.
    LauncherConfiguration copy = current().configuration;
    copy.proxy.protocol = protocol;
    copy.proxy.host = parsed->host;
    copy.proxy.port = parsed->port;
    copy.proxy.bypass = std::move(entries);
    try {
        store_.save(copy);
    } catch (const std::exception& error) {
        report(reasonOf(error));
        return false;
    }
    update([&](LauncherState& s) { s.configuration = std::move(copy); });
    resetProxyCheck();
    update([](LauncherState& s) {
        s.errorMessage.reset();
        s.notice = proxySavedNotice;
    });
    persistStatus();
    scheduleProxyCheck();
    return true;
}

// MARK: - The probe cycle

void LauncherModel::scheduleProxyCheck() {
    const LauncherState& now = current();
    if (!active_ || !now.configuration.proxy.enabled || !now.configurationUsable) return;
    // A newer schedule replaces the handle; only a reset cancels.
    auto token = std::make_shared<bool>(true);
    proxyCheckTask_ = token;
    // Posted rather than called, so the caller finishes its own update first. The flag is read
    // when the work runs, which lets resetProxyCheck() cancel it until then. Several posted checks
    // may run in turn; checkProxy() turns away those that find one under way.
    services_.queue->post([self = shared_from_this(), token] {
        if (*token) self->checkProxy();
    });
}

// Cancels on two levels: the shared flag stops a check that is still queued, and clearing the id
// makes a probe already running have its answer ignored. It does not interrupt that probe.
// isCheckingProxy is cleared here because the ignored answer will not do it.
void LauncherModel::resetProxyCheck() {
    if (proxyCheckTask_) *proxyCheckTask_ = false;
    proxyCheckTask_.reset();
    proxyCheckID_.reset();
    update([](LauncherState& s) {
        s.isCheckingProxy = false;
        s.status.proxy.reset();
    });
}

// `done` is called on every path, also when no probe is started or its answer is dropped, so a
// caller can wait on it. It does not say whether there is a new result.
void LauncherModel::checkProxy(std::function<void()> done) {
    const LauncherState& now = current();
    if (!active_ || !now.configuration.proxy.enabled || now.isCheckingProxy || !now.configurationUsable) {
        if (done) done();
        return;
    }
    // Each probe gets its own id. After a reset and a new check, the older probe's answer no
    // longer matches and cannot end or overwrite the newer one.
    const std::string id = uuid::make();
    proxyCheckID_ = id;
    update([](LauncherState& s) { s.isCheckingProxy = true; });
    changed();
    // Copied so that the answer can be compared with the settings in force when it arrives, which
    // may have changed meanwhile.
    const ProxyConfiguration probed = current().configuration.proxy;
    ProxyChecker checker = services_.checker;
    checker.timeout = 4.0;
    checker.check(
        probed, *services_.executor, services_.queue,
        [self = shared_from_this(), id, probed, done = std::move(done)](ProxyCheckResult result) {
            if (!self->active_ || self->proxyCheckID_ != id) {
                if (done) done();
                return;
            }
            self->update([&](LauncherState& s) {
                // A launch may have stored its own, later probe result while this one was under
                // way; the older result must not replace it. Equal times let the new one in.
                if (s.configuration.proxy == probed && (!s.status.proxy || result.checkedAt >= s.status.proxy->checkedAt))
                    s.status.proxy = result;
                s.isCheckingProxy = false;
            });
            self->proxyCheckID_.reset();
            self->persistStatus();
            if (done) done();
        });
}

// Cheap to call often: it does nothing while the proxy is off, the last result is fresh or a check
// is running.
void LauncherModel::checkIfStale() {
    if (current().configuration.proxy.enabled && !proxyIsFresh() && !current().isCheckingProxy) scheduleProxyCheck();
}

// Fresh means the proxy is on, the result is younger than freshSeconds and it was obtained for the
// present settings. A result exactly freshSeconds old is already stale.
bool LauncherModel::proxyIsFresh() const {
    const LauncherState& s = current();
    if (!s.configuration.proxy.enabled || !s.status.proxy) return false;
    // A result dated in the future counts as fresh.
    if (secondsBetween(s.status.proxy->checkedAt, clock_->now()) >= freshSeconds) return false;
    return s.status.proxy->matches(s.configuration.proxy);
}

ProxyTint LauncherModel::proxyColor() const {
    if (!proxyIsFresh()) return ProxyTint::secondary;
    // The result may be dereferenced without a test because proxyIsFresh() returns true only when
    // there is one.
    return current().status.proxy->available ? ProxyTint::green : ProxyTint::orange;
}

// The order of the tests matters: a running check outranks an old result, and availability is
// stated only once the result is known to be fresh. proxyHeadline() follows the same order, so the
// two texts agree.
std::string LauncherModel::proxySummary() const {
    const LauncherState& s = current();
    if (!s.configuration.proxy.enabled) return "代理未开启";
    if (s.isCheckingProxy) return "检查中…";
    if (!s.status.proxy) return "尚未检查";
    if (!proxyIsFresh()) return "待检查";
    return s.status.proxy->available ? "代理可用" : "代理不可用";
}

std::string LauncherModel::proxyHeadline() const {
    const LauncherState& s = current();
    if (!s.configuration.proxy.enabled) return "代理未开启";
    if (s.isCheckingProxy) return "正在检查代理…";
    if (!s.status.proxy) return "代理服务：尚未检查";
    if (!proxyIsFresh()) return "代理服务：检查结果已过期";
    return s.status.proxy->available ? "代理服务可用 · 所选协议探测通过" : "代理服务不可用";
}

std::string LauncherModel::endpointDescription() const {
    const ProxyConfiguration& proxy = current().configuration.proxy;
    std::string protocol(rawValue(proxy.protocol));
    // Takes the characters as unsigned char because std::toupper is undefined for negative values.
    std::transform(protocol.begin(), protocol.end(), protocol.begin(), [](unsigned char c) { return std::toupper(c); });
    return protocol + " · " + addressText(proxy);
}

// MARK: - Launches and receipts

std::optional<LaunchRecord> LauncherModel::record(const AppProfile& profile) const {
    for (const LaunchRecord& record : current().status.launches)
        if (record.profileID == profile.id) return record;
    return std::nullopt;
}

// Keeps one record per profile: the first is added, and a later one replaces it in place only if
// LaunchHistory::shouldReplace allows. It works on the list passed in, so refreshReceipts() can
// merge into a copy before touching the state.
void LauncherModel::merge(std::vector<LaunchRecord>& launches, const LaunchRecord& record) const {
    auto kept = std::find_if(launches.begin(), launches.end(),
                             [&](const LaunchRecord& r) { return r.profileID == record.profileID; });
    if (kept == launches.end()) launches.push_back(record);
    else if (LaunchHistory::shouldReplace(*kept, record)) *kept = record;
}

void LauncherModel::launch(const AppProfile& profile, bool activateExisting,
                           std::function<void(std::optional<LaunchRecord>)> done) {
    // Refers to `done` in place, so it may be used only for the early answers here; further down
    // `done` is moved into `finished`.
    const auto answer = [&done](std::optional<LaunchRecord> record) {
        if (done) done(std::move(record));
    };
    // A launch that starts nothing says so in the log, whoever asked for it.
    if (current().isBusy || !current().configurationUsable) {
        Log::notice("launcher", "launch of " + profile.id + " not started: " +
                                    (current().isBusy ? "another launch is under way" : "the configuration is unusable"));
        return answer(std::nullopt);
    }
    // A terminal request that has not yet been taken up counts as a launch under way. Asking again
    // within requestWaitSeconds returns the existing record rather than opening a second terminal;
    // after that a new launch is allowed.
    if (auto existing = record(profile); existing && existing->state == LaunchState::requested &&
                                         secondsBetween(existing->launchedAt, clock_->now()) < requestWaitSeconds) {
        Log::notice("launcher", "launch of " + profile.id + " not started: its terminal request is still awaited");
        update([](LauncherState& s) { s.notice = waitingNotice; });
        changed();
        return answer(existing);
    }
    // isBusy blocks further launches and the proxy switch until `finished` clears it, so the
    // launcher has to answer each launch.
    update([](LauncherState& s) {
        s.isBusy = true;
        s.errorMessage.reset();
        s.notice.reset();
    });
    changed();
    // The launch works on a snapshot, so edits saved while it is under way do not change what it
    // starts with.
    const LauncherConfiguration configuration = current().configuration;
    auto finished = [self = shared_from_this(), done = std::move(done)](LaunchRecord result) {
        // Sets only the log level: outcomes in which nothing was started or brought forward are
        // logged as notices.
        const bool fine = result.state == LaunchState::launched || result.state == LaunchState::activated ||
                          result.state == LaunchState::requested;
        Log::write(fine ? Log::Level::info : Log::Level::notice, "launcher",
                   "launch of " + result.profileID + ": " + std::string(rawValue(result.state)));
        if (!self->active_) {
            // Not recorded, but the model does not stay busy for ever.
            self->update([](LauncherState& s) { s.isBusy = false; });
            if (done) done(result);
            return;
        }
        // The launcher may have probed the proxy itself before starting the app. That result is
        // taken over only while it still fits the current settings; a launch without a probe, or
        // one for an older proxy, leaves the shown result alone.
        const auto& probe = self->launcher_->lastProxyCheck();
        self->update([&](LauncherState& s) {
            if (s.configuration.proxy.enabled && probe && probe->matches(s.configuration.proxy)) s.status.proxy = *probe;
            self->merge(s.status.launches, result);
            s.isBusy = false;
            s.notice = result.message;
        });
        self->persistStatus();
        if (done) done(result);
    };
    if (activateExisting) launcher_->summon(configuration, profile, std::move(finished));
    else launcher_->launch(configuration, profile, std::move(finished));
}

void LauncherModel::terminalFailed(const LaunchRecord& failed) {
    Log::notice("launcher", "launch of " + failed.profileID + ": " + failed.message);
    // Only the request still awaited: a receipt folded in since says more than the terminal.
    const auto kept = std::find_if(current().status.launches.begin(), current().status.launches.end(),
                                   [&](const LaunchRecord& r) { return r.profileID == failed.profileID; });
    if (kept == current().status.launches.end() || kept->state != LaunchState::requested ||
        kept->requestID != failed.requestID)
        return;
    // The merge goes through: both records carry the same request id, and shouldReplace() lets any
    // later stage replace one that is still requested.
    update([&](LauncherState& s) {
        merge(s.status.launches, failed);
        s.notice = failed.message;
    });
    persistStatus();
    changed();
}

void LauncherModel::refreshReceipts() {
    // One scan at a time. The flag is cleared back on the queue before the active check, so a scan
    // that ends after finish() does not leave it set.
    if (!active_ || refreshing_) return;
    refreshing_ = true;
    const Date now = clock_->now();
    // The scan blocks on the disk, so it runs on the executor with its own copy of the store and a
    // fixed time. The state is read and changed only in the part posted back to the queue.
    services_.executor->run([self = shared_from_this(), store = store_, now, queue = services_.queue] {
        auto scan = std::make_shared<ReceiptScan>(scanReceipts(store, now));
        queue->post([self, scan] {
            self->refreshing_ = false;
            if (!self->active_) return;
            if (scan->error) {
                self->report(*scan->error);
                return;
            }
            const std::vector<LaunchRecord> before = self->current().status.launches;
            // Merging and ageing work on a copy that is compared with the original afterwards, so
            // a refresh that finds nothing new causes no save and no notification.
            std::vector<LaunchRecord> launches = before;
            std::set<std::string> configured;
            for (const AppProfile& profile : self->current().configuration.profiles) configured.insert(profile.id);
            std::vector<fs::path> finished;
            for (const auto& receipt : scan->receipts) {
                // Receipts of profiles no longer configured are left out of the state and of the
                // deletion below; scanReceipts() removes them once they are old enough.
                if (!configured.contains(receipt.record.profileID)) continue;
                self->merge(launches, receipt.record);
                // A final receipt has been folded in; the helper writes nothing after it.
                if (launchfiles::isFinal(receipt.record.state)) finished.push_back(receipt.file);
            }
            // Runs after the merge, so a receipt that answers a waiting request counts before that
            // request can be declared expired.
            self->age(launches);
            if (launches != before) {
                self->update([&](LauncherState& s) { s.status.launches = std::move(launches); });
                self->persistStatus();
            }
            // Queued after the state has been updated, so a receipt is not removed before its
            // record has been merged. A file that cannot be deleted is merged again at the next
            // refresh.
            if (!finished.empty())
                self->services_.executor->run([finished = std::move(finished)] {
                    std::error_code ec;
                    for (const auto& file : finished) fs::remove(file, ec);
                });
        });
    });
}

// Corrects records that no receipt will correct: requests nobody took up become failed, and
// launched or activated apps whose process is gone become exited. It is const and edits only the
// list it is given.
void LauncherModel::age(std::vector<LaunchRecord>& launches) const {
    const Date now = clock_->now();
    for (LaunchRecord& record : launches) {
        if (record.state == LaunchState::requested) {
            // Measured from the launch request itself, and strictly greater, so a request exactly
            // requestExpirySeconds old is still waiting.
            if (secondsBetween(record.launchedAt, now) > requestExpirySeconds) {
                record.state = LaunchState::failed;
                record.message = unconfirmedText;
            }
            continue;
        }
        // Records without a pid cannot be checked and keep their state, as do those already in a
        // final state.
        if ((record.state != LaunchState::launched && record.state != LaunchState::activated) || !record.pid) continue;
        const std::int64_t pid = *record.pid;
        bool ended = false;
        // The pid comes from a file as a 64-bit number. One above the range of pid_t would be cut
        // down to some other process's pid by the cast below, so it counts as ended too.
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
            // Never signalled: 0 and -1 would reach a process group or every process.
            ended = true;
        } else if (::kill(static_cast<pid_t>(pid), 0) != 0) {
            // Signal 0 only tests for existence. ESRCH means no such process, while EPERM means it
            // runs under another user, so that and other errors leave the record as it is.
            ended = errno == ESRCH;
        } else if (auto info = services_.processes->info(static_cast<int>(pid));
                   info && secondsBetween(record.launchedAt, info->startedAt) > reusedPIDSlack) {
            ended = true;  // the pid now belongs to a later process
        }
        if (ended) {
            record.state = LaunchState::exited;
            // Chosen by whether that launch used a proxy, not by the present setting.
            record.message = record.proxy ? endedWithProxyText : endedText;
        }
    }
}

}  // namespace veviva
