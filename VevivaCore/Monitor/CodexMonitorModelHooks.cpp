// The agents' hook files and the trust state of the Codex hooks: installing or removing our
// marked entries in the four agents' settings, the Codex feature flag, the status line of
// each agent, and the background check and writing of Codex's trust records.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Log.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Monitor/MonitorSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// Seconds an unforced refresh waits before it looks at the input files again; a failed check whose
// retry is due does not wait for it.
constexpr double hookStatusInterval = 30.0;
// Unchanged inputs are still confirmed this often: the Codex program itself may change.
constexpr double hookStatusRecheckInterval = 600.0;

// A failed check of unchanged inputs waits 30 s, doubling with each further failure up to 10 min.
double hookStatusRetryDelay(int failures) {
    // Failures 1 to 5 give 30, 60, 120, 240 and 480 s. The sixth doubles to 960, which the return
    // cuts to 600. The loop stops once past the limit, so a large count cannot make the number
    // grow further.
    double delay = 30.0;
    for (int i = 1; i < failures && delay < 600.0; ++i) delay *= 2;
    return std::min(delay, 600.0);
}

// What Codex's answer about our hooks rests on, as comparable text: the hooks file, the
// configuration that holds their trust, and the system's managed configuration. While it
// stays the same, a short-lived app-server (a second of CPU) would only say the same again.
std::string hookStatusInputs(const fs::path& home) {
    std::string text;
    for (const fs::path& file : {home / "hooks.json", home / "config.toml", fs::path("/etc/codex/config.toml"),
                                 fs::path("/etc/codex/managed_config.toml"), fs::path("/etc/codex/requirements.toml")}) {
        struct stat info {};
        text += file.string();
        // A file that cannot be read by stat adds its path alone, so its appearing or vanishing
        // changes the text too. Device and inode show a file replaced by rename, and the change
        // time shows an edit that kept size and modification time.
        if (::stat(file.c_str(), &info) == 0)
            text += " " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + " " +
                    std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
                    std::to_string(info.st_ctim.tv_nsec);
        text += "\n";
    }
    return text;
}

// Each agent's settings file in its data folder; Cursor's takes the flat form.
fs::path hookFile(CodingProvider provider, const fs::path& folder) {
    switch (provider) {
    case CodingProvider::codex:
    case CodingProvider::cursor: return folder / "hooks.json";
    case CodingProvider::claude:
    case CodingProvider::gemini: return folder / "settings.json";
    }
    return folder / "hooks.json";
}

// A missing or unreadable file reads as empty text, so the caller needs no error path of its own.
std::string readTextOrEmpty(const fs::path& file) {
    try {
        return fileio::readFile(file);
    } catch (const std::exception&) {
        return {};
    }
}

std::string abbreviated(const fs::path& path, const fs::path& home) {
    const std::string text = path.string();
    std::string prefix = home.string();
    if (prefix.empty()) return text;
    // The closing slash keeps a neighbour from matching: with home /home/a, the path /home/ab/x
    // stays whole while /home/a/x becomes ~/x.
    if (prefix.back() != '/') prefix += '/';
    if (text.rfind(prefix, 0) == 0) return "~/" + text.substr(prefix.size());
    return text;
}

}  // namespace

// Both rules store the setting before they apply it.
void CodexMonitorModel::installHookAndUsageRules() {
    // Every assignment applies, also one that keeps the value.
    hooksEnabled.setChangeRule([this](const bool&) {
        monitorsettings::store(*preferences_, MonitorSetting::hooksEnabled, hooksEnabled());
        applyHooks();
    });
    claudeUsageBridge.setChangeRule([this](const bool&) {
        monitorsettings::store(*preferences_, MonitorSetting::claudeUsageBridge, claudeUsageBridge());
        applyUsageBridge();
    });
}

// Returns the reason for refusing, or nullopt when the program and each folder above it pass.
// Links are resolved first, so the walk checks the folders that really hold the file. A path that
// cannot be resolved or examined counts as a refusal.
std::optional<std::string> CodexMonitorModel::unsafeExecutableReason(const Path& executable) {
    std::error_code error;
    const Path real = fs::canonical(executable, error);
    if (error) return "无法确认 Zadadizu 程序的位置（" + executable.string() + "），未接入 hook。";
    const uid_t self = ::geteuid();
    for (Path step = real;; step = step.parent_path()) {
        struct stat info {};
        if (::lstat(step.c_str(), &info) != 0) return "无法核对 " + step.string() + " 的权限，未接入 hook。";
        // Root may own a step as well as the user this process runs as; another owner could change
        // the mode at will.
        const bool ownedSafely = info.st_uid == self || info.st_uid == 0;
        const bool writableByOthers = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // In a sticky folder of root's or ours, nobody else can replace what is ours.
        const bool stickyFolder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
        // A root-owned folder with mode 1777 passes because of its sticky bit, while one with mode
        // 0775 is refused for its group write bit. The program file itself gets no such exception.
        if (!ownedSafely || (writableByOthers && !(stickyFolder && step != real)))
            return "为安全起见未接入 hook：" + step.string() +
                   " 可被其他用户修改，他人可借此替换 Zadadizu。请把 Zadadizu 放在只有你能修改的位置后再接入。";
        // The root folder is its own parent, which ends the walk after it has been checked.
        if (step == step.parent_path()) break;
    }
    return std::nullopt;
}

namespace {

// The program with every link resolved, so the command keeps naming this very file.
fs::path realPath(const fs::path& program) {
    std::error_code error;
    auto real = fs::canonical(program, error);
    // If the links cannot be resolved the path is used as given, so removing entries still works
    // when the program has moved.
    return error ? program : real;
}

}  // namespace

// Must be built from the same parts as the Codex command in applyHooks: automatic trust passes
// this text on to pick out the installed hooks, and a difference would leave them unmatched.
std::optional<std::string> CodexMonitorModel::codexHookCommand() const {
    if (!executable_) return std::nullopt;
    return AgentHookConfig::command(realPath(*executable_).string(), CodingProvider::codex,
                                    AgentHookConfig::vevivaHome(configurationFolder_, accountHome_));
}

// Brings the four settings files in line with the switch, and may run again at any time. One
// agent's failure becomes its own status and the loop goes on. Statuses gather in a copy and are
// published together at the end. A check already under way is cancelled first, because its answer
// would describe the files before this change.
void CodexMonitorModel::applyHooks() {
    cancelCodexHookStatusRefresh();
    if (!executable_) return;
    // The relay reaches the socket this program listens on: the command names the folder
    // whenever a relay would not find it by itself (another HOME or XDG_CONFIG_HOME, VEVIVA_HOME).
    const auto vevivaHome = AgentHookConfig::vevivaHome(configurationFolder_, accountHome_);
    const bool on = hooksEnabled();
    // Removing our entries is always safe; pointing agents at a program others can replace is not.
    const auto refusal = on ? unsafeExecutableReason(*executable_) : std::nullopt;
    const Path program = realPath(*executable_);

    auto statuses = hookStatus();
    bool checkCodex = false;
    // Rebuilt on each pass; agentFolderAppeared uses it to tell a newly arrived folder from one
    // already handled.
    withoutFolder_.clear();
    for (CodingProvider provider : CodingProviders::allCases) {
        const Path folder = home(provider);
        const Path file = hookFile(provider, folder);
        std::error_code missing;
        // An agent without a data folder is passed over and the folder is not created.
        if (!fs::is_directory(folder, missing)) {
            statuses.insert_or_assign(provider, HookStatus{false, "未找到数据目录", false});
            withoutFolder_.insert(provider);
            continue;
        }
        // A refusal leaves the file as it is: nothing is installed, and entries from before stay.
        if (refusal) {
            statuses.insert_or_assign(provider, HookStatus{false, *refusal, false});
            continue;
        }
        const std::string command = AgentHookConfig::command(program.string(), provider, vevivaHome);
        const bool flat = provider == CodingProvider::cursor;
        try {
            AgentHookFile::update(file, [&](const Json& settings) {
                Json changed = on ? AgentHookConfig::installing(AgentHookAdapter::entries(provider), command, settings, flat)
                                  : AgentHookConfig::removing(settings);
                // The flat form gets a version number only when the file has none; an existing
                // value is kept.
                if (flat && on && changed.is_object() && !changed.contains("version")) changed["version"] = 1;
                return changed;
            });
            // Inside the try, so a failure to change the Codex configuration also marks Codex as
            // not connected and skips the trust check.
            if (provider == CodingProvider::codex && on) enableCodexHooksFeature();
        } catch (const std::exception& error) {
            statuses.insert_or_assign(
                provider, HookStatus{false, "无法写入 " + file.filename().string() + "：" + error.what(), false});
            continue;
        }
        statuses.insert_or_assign(provider, on ? installedStatus(provider, file) : HookStatus{false, "未接入", false});
        if (provider == CodingProvider::codex) checkCodex = on;
    }
    // Must come before the refresh below, which returns at once while there is no Codex entry in
    // the statuses.
    hookStatus.set(std::move(statuses));
    if (checkCodex) refreshCodexHookStatus(true);
    applyUsageBridge();
}

// Existing parent folders of the agents' data folders, each listed once: two agents that keep
// their folders directly in the home directory yield that directory a single time.
std::vector<CodexMonitorModel::Path> CodexMonitorModel::agentFolderParents() const {
    std::vector<Path> parents;
    for (CodingProvider provider : CodingProviders::allCases) {
        const Path parent = home(provider).parent_path();
        std::error_code error;
        if (parent.empty() || !fs::is_directory(parent, error)) continue;
        if (std::find(parents.begin(), parents.end(), parent) == parents.end()) parents.push_back(parent);
    }
    return parents;
}

// The folder is compared as a path, so it must be spelled as agentFolderParents gives it.
// applyHooks then handles all agents and rebuilds the missing set, so a second notice for the same
// folder does nothing.
void CodexMonitorModel::agentFolderAppeared(const Path& folder, const std::string& name) {
    bool arrived = false;
    for (CodingProvider provider : CodingProviders::allCases) {
        const Path home = this->home(provider);
        if (home.parent_path() != folder || home.filename() != name) continue;
        std::error_code error;
        // Only a folder that was missing when the hooks were last applied.
        if (withoutFolder_.contains(provider) && fs::is_directory(home, error)) arrived = true;
    }
    if (!arrived) return;
    applyHooks();
    refresh();
}

void CodexMonitorModel::enableCodexHooksFeature() { CodexHookTrust::enableFeature(codexHome() / "config.toml"); }

// Writing the file is enough for the other agents. Codex must also trust the hooks, so it stays
// unconnected here until refreshCodexHookStatus has an answer.
HookStatus CodexMonitorModel::installedStatus(CodingProvider provider, const Path& file) const {
    const std::string shown = abbreviated(file, userHome_);
    if (provider == CodingProvider::codex) return {false, "已写入 · " + shown + "，正在核对信任", false};
    return {true, "已接入 · " + shown, false};
}

HookStatus CodexMonitorModel::runtimeCodexHookStatus(const CodexHookRuntimeStatus& status, const Path& file) const {
    if (status.total < 1)
        return {false, "Codex 未识别到 Zadadizu hook。请重新接入，并在 Codex 中输入 /hooks 核对；稍后会自动重试。", true};
    // Both tests are needed: the trusted count must reach the total, and none may be counted as
    // changed, untrusted or disabled.
    if (status.trusted == status.total && status.modified == 0 && status.untrusted == 0 && status.disabled == 0)
        return {true, "已接入并已信任 · " + abbreviated(file, userHome_), false};
    std::vector<std::string> parts;
    if (status.modified >= 1) parts.push_back(std::to_string(status.modified) + " 条已变化，需要重新信任");
    if (status.untrusted >= 1) parts.push_back(std::to_string(status.untrusted) + " 条尚未信任");
    if (status.disabled >= 1) parts.push_back(std::to_string(status.disabled) + " 条已停用，需要启用");
    std::string text;
    // Reached when the counts do not add up, for example 4 in total, 3 trusted and no other count
    // set.
    if (parts.empty()) {
        text = "未能完整确认 Zadadizu hook 的信任状态，稍后自动重试";
    } else {
        text = "Zadadizu hook：";
        for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "；" : "") + parts[i];
    }
    // The hint at one-click authorization appears only for changed or untrusted hooks. With 1
    // changed and 1 disabled it is shown; with 1 disabled alone the sentence just ends.
    text += status.modified + status.untrusted >= 1 ? "。点「一键授权」即可。" : "。";
    return {false, text, true};
}

void CodexMonitorModel::updateCodexHookStatus(const HookStatus& status) {
    auto found = hookStatus().find(CodingProvider::codex);
    // An equal status stops here, so the repeated checks do not call onChange each time.
    if (found != hookStatus().end() && found->second == status) return;
    auto statuses = hookStatus();
    statuses.insert_or_assign(CodingProvider::codex, status);
    hookStatus.set(std::move(statuses));
    if (onChange) onChange();
}

// Asks Codex about the hooks in the background, passing the cheap tests first: the time since the
// last look, then the state of the input files, then the retry delay. Force skips those three, but
// not the conditions in the first line, so at most one tracked check runs at a time.
void CodexMonitorModel::refreshCodexHookStatus(bool force) {
    if (!hooksEnabled() || !hookStatus().count(CodingProvider::codex) || codexHookStatusTask_) return;
    const Date now = clock_->now();
    auto retryDue = [&] {
        return hookStatusFailure_ &&
               secondsBetween(hookStatusFailure_->at, now) >= hookStatusRetryDelay(hookStatusFailure_->count);
    };
    if (!force && hookStatusReadAt_ && secondsBetween(*hookStatusReadAt_, now) < hookStatusInterval && !retryDue()) return;
    // Set before the early returns below, so a missing hooks file or a disabled feature is also
    // looked at only once per interval unless forced.
    hookStatusReadAt_ = now;

    const Path home = codexHome();
    const Path file = home / "hooks.json";
    // Taken before Codex is asked. If a file changes during the read, the stored text no longer
    // matches and the next look checks again.
    std::string inputs = hookStatusInputs(home);
    if (!force && hookStatusInputs_ == inputs && hookStatusConfirmedAt_ &&
        secondsBetween(*hookStatusConfirmedAt_, now) < hookStatusRecheckInterval)
        return;
    // Changed files make the old failure meaningless: the count starts over and the check runs
    // without the delay.
    if (hookStatusFailure_ && hookStatusFailure_->inputs != inputs) hookStatusFailure_.reset();
    if (!force && hookStatusFailure_ && !retryDue()) return;
    std::error_code missing;
    if (!fs::exists(file, missing)) {
        updateCodexHookStatus({false, "未找到 hooks.json，请重新接入；稍后会自动重试", false});
        return;
    }
    if (!CodexHookTrust::isFeatureEnabled(readTextOrEmpty(home / "config.toml"))) {
        updateCodexHookStatus({false, "Codex 的 hooks 功能未开启。请关闭并重新打开「实时接入」，再核对 /hooks。", false});
        return;
    }

    auto task = std::make_shared<RefreshPass>();
    codexHookStatusTask_ = task;
    // Forgotten until this check succeeds, so a failure cannot pass for a recent confirmation.
    hookStatusInputs_.reset();
    // The worker uses only the captured copies; members are touched in the posted part, after the
    // life check.
    executor_->run([reader = codexHookStatusReader_, home, file, queue = queue_, weak = life(), this, task,
                    token = generation_, statusToken = codexHookStatusGeneration_, inputs = std::move(inputs)] {
        std::optional<CodexHookRuntimeStatus> status;
        std::string failure;
        try {
            status = reader->read(home);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        queue->post([weak, this, task, token, statusToken, home, file, status, failure, inputs] {
            // The life check must come first, since the other tests read members. A cancelled
            // check leaves the task field alone: it may already hold a newer one.
            if (weak.expired() || task->cancelled || token != generation_ || statusToken != codexHookStatusGeneration_ ||
                home != codexHome() || !hooksEnabled())
                return;
            codexHookStatusTask_.reset();
            if (!status) {
                // The count goes on only for the same inputs: a second failure stores 2, which
                // means a wait of 60 s.
                const int failures =
                    hookStatusFailure_ && hookStatusFailure_->inputs == inputs ? hookStatusFailure_->count : 0;
                hookStatusFailure_ = HookStatusFailure{inputs, clock_->now(), failures + 1};
                updateCodexHookStatus(
                    {false,
                     "未能确认 Zadadizu hook 的信任状态：" + failure + "。稍后自动重试；也可在 Codex 中输入 /hooks 核对。",
                     true});
                return;
            }
            hookStatusFailure_.reset();
            updateCodexHookStatus(runtimeCodexHookStatus(*status, file));
            // Any answer counts as confirmed, also one that reports untrusted hooks; it is asked
            // again after a file change, after ten minutes or by force.
            hookStatusInputs_ = inputs;
            hookStatusConfirmedAt_ = clock_->now();
            const bool consented =
                monitorsettings::readBool(*preferences_, MonitorKeys::codexHookTrustConsented).value_or(false);
            // Automatic trust covers changed hooks only, and only after the user has once
            // authorized them successfully. Untrusted or disabled ones wait for the user.
            if (status->modified >= 1 && status->untrusted == 0 && status->disabled == 0 && !codexAutoTrustTried_ &&
                consented) {
                // Set before the call: trusting ends in a forced check that comes back here, and
                // hooks still reported as changed would otherwise start it again without end.
                codexAutoTrustTried_ = true;
                trustCodexHooks(true);
            }
        });
    });
}

// The reader is not interrupted; its result is dropped when it arrives. The times and inputs are
// cleared so the next look is not held back, but the failure record stays, so an unforced check of
// unchanged inputs still keeps its retry delay.
void CodexMonitorModel::cancelCodexHookStatusRefresh() {
    if (codexHookStatusTask_) codexHookStatusTask_->cancelled = true;
    codexHookStatusTask_.reset();
    ++codexHookStatusGeneration_;
    hookStatusReadAt_.reset();
    hookStatusInputs_.reset();
}

void CodexMonitorModel::trustCodexHooks(bool automatic) {
    // The flag doubles as a lock: a second request during the write is ignored.
    if (!hooksEnabled() || codexTrusting()) return;
    // Unasked, only the hooks whose command is exactly the one installed now are trusted.
    std::optional<std::string> onlyCommand;
    if (automatic) {
        onlyCommand = codexHookCommand();
        if (!onlyCommand) return;
    }
    codexTrusting.set(true);
    codexTrustError.set(std::nullopt);
    if (onChange) onChange();
    executor_->run(
        [writer = codexHookTrustWriter_, home = codexHome(), onlyCommand, queue = queue_, weak = life(), this, automatic] {
            std::optional<std::string> failure;
            try {
                writer->trust(home, onlyCommand);
            } catch (const std::exception& error) {
                failure = error.what();
                Log::error("hooks", std::string("could not trust Codex's hooks: ") + error.what());
            }
            queue->post([weak, this, automatic, failure] {
                if (weak.expired()) return;
                codexTrusting.set(false);
                if (failure) {
                    codexTrustError.set(failure);
                } else if (!automatic) {
                    // Consent is recorded only after a successful run the user asked for; an
                    // automatic run never grants it.
                    preferences_->set(MonitorKeys::codexHookTrustConsented, true);
                }
                // A check started during the write may have read the old trust state, and while it
                // is pending the forced refresh would return at once. This happens after a failed
                // write too, so the status shown is read afresh.
                cancelCodexHookStatusRefresh();
                refreshCodexHookStatus(true);
                if (onChange) onChange();
            });
        });
}

}  // namespace veviva
