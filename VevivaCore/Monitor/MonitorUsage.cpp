/*
 * Keeps the usage limits and the remaining context of Claude and Codex sessions current in the
 * monitor's model. A refresh first takes in changed Claude snapshot files, then estimates the
 * context of Claude sessions without one, and last may start a Codex read in the background, whose
 * result returns through the main queue. New figures pass through updateUsage or updateContext,
 * which compare them with the previous ones to decide on alerts. Snapshots must come before
 * estimates, since a known snapshot file rules out an estimate for its session. applyBridge stands
 * apart: it puts the status line script into Claude's settings or takes it out.
 */
#include "VevivaCore/Monitor/MonitorUsage.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Log.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Hooks/UsageOrder.h"
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <cmath>
#include <set>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// Seconds from the start of one Codex read to the start of the next.
constexpr double codexUsageInterval = 30.0;
constexpr int codexUsageDays = 3;
constexpr double snapshotLifetime = 172800;  // 48 hours
constexpr double warningPercent = 80.0;
// In percentage points between two readings: 90 to 60 counts as a reset, 90 to 61 does not.
constexpr double resetDrop = 30.0;
constexpr double contextAlertPercent = 10.0;

const char* const bridgeScriptName = "claude-statusline-bridge.sh";
const char* const savedStatusLineName = "claude-statusline-original.json";
const char* const oldSnapshotName = "claude-statusline.json";

std::optional<Date> modificationDate(const fs::path& file) {
    std::error_code error;
    auto stamp = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    // The file clock may count from another epoch than the system clock, so the stamp is converted
    // before it can be compared with a Date.
    return std::chrono::time_point_cast<Date::duration>(std::chrono::file_clock::to_sys(stamp));
}

// Halves away from zero.
long long roundedPercent(double value) { return static_cast<long long>(std::llround(value)); }

}  // namespace

MonitorUsage::MonitorUsage(CodexMonitorModel& monitor, std::shared_ptr<Clock> clock, std::shared_ptr<MainQueue> queue,
                           std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<AlertSoundPlayer> sounds)
    : monitor_(monitor),
      clock_(std::move(clock)),
      queue_(std::move(queue)),
      executor_(std::move(executor)),
      sounds_(std::move(sounds)) {}

void MonitorUsage::refresh(Date now) {
    if (monitor_.claudeUsageBridge()) readClaudeSnapshots(now);
    estimateClaudeContext();

    // codexUsageTask_ marks a read under way, so refreshes that arrive meanwhile do not start a
    // second one.
    if (!monitor_.island.showUsage() || codexUsageTask_) return;
    if (codexUsageReadAt_ && secondsBetween(*codexUsageReadAt_, now) < codexUsageInterval) return;
    // Noted at the start, so a read that fails or finds nothing also waits out the interval.
    codexUsageReadAt_ = now;
    auto task = std::make_shared<Read>();
    codexUsageTask_ = task;
    // The background part works on captured copies and does not touch the object. `this` is used
    // in the posted part, after `weak` shows that the object still exists. That check holds only
    // if the object is destroyed on the thread that runs the queue.
    executor_->run(
        [home = monitor_.codexHome(), clock = clock_, queue = queue_, weak = std::weak_ptr<bool>(life_), this, task] {
            std::optional<AgentUsage> found;
            try {
                found = AgentUsageReader::codex(home, clock->now(), codexUsageDays);
            } catch (const std::exception& error) {
                Log::error("monitor", std::string("Codex usage read failed: ") + error.what());
            }
            // Posted even when nothing was found or the read threw: without it codexUsageTask_
            // would stay set and no further Codex read could start.
            queue->post([weak, this, task, found = std::move(found)] {
                if (weak.expired()) return;
                if (codexUsageTask_ == task) codexUsageTask_.reset();
                if (found) updateUsage(*found);
            });
        });
}

void MonitorUsage::readClaudeSnapshots(Date now) {
    const fs::path folder = monitor_.configurationFolder() / std::string(ClaudeStatusLineBridge::snapshotFolder);
    // The bridge writes each snapshot beside its place and renames it there, which changes the
    // folder's time; every hook event comes by here, so the folder is listed only when its time
    // changed, or a second after its last listing (a change in the same tick of the file
    // system's clock leaves the time as it was). Otherwise the files already known are looked
    // at, for one written over in place or deleted.
    const auto folderModified = modificationDate(folder);
    if (!folderModified) {
        // Forgotten so that the folder is listed as soon as it is there again.
        claudeSnapshotsListed_.reset();
        return;
    }
    // The test for `now` lying before the last listing covers a clock that was set back; the
    // elapsed time would otherwise stay negative until the clock caught up.
    const bool listing = !claudeSnapshotsListed_ || claudeSnapshotsListed_->folderModified != *folderModified ||
                         now < claudeSnapshotsListed_->at || secondsBetween(claudeSnapshotsListed_->at, now) >= 1.0;

    // Collects the newest usage among the files read in this pass, so several changed files lead
    // to one update and one comparison for warnings.
    std::optional<AgentUsage> candidate;
    // Reads one file if it is new or changed; false when it is not there (any more).
    const auto take = [&](const fs::path& file, const std::string& name) {
        auto modified = modificationDate(file);
        if (!modified) return false;
        // The entry is erased here, so returning true leaves the caller nothing to forget. If the
        // removal fails, a later listing tries again, and the old file is still not read.
        if (secondsBetween(*modified, now) > snapshotLifetime) {
            std::error_code ignored;
            fs::remove(file, ignored);
            if (claudeSnapshotModified_.erase(name)) ++claudeSnapshotsRevision_;
            return true;
        }
        // Tested for equality, so a file replaced by one with an earlier time is read as well.
        if (auto known = claudeSnapshotModified_.find(name);
            known != claudeSnapshotModified_.end() && known->second == *modified)
            return true;
        // Noted before reading, so a file that fails is not tried again until it changes.
        claudeSnapshotModified_.insert_or_assign(name, *modified);
        // This number goes up when the known files change; estimateClaudeContext compares it to
        // see whether its figures still stand.
        ++claudeSnapshotsRevision_;
        std::string bytes;
        try {
            bytes = fileio::readFile(file);
        } catch (const std::exception&) {
            return true;
        }
        auto snapshot = AgentUsageReader::claudeStatusLine(bytes, *modified);
        if (!snapshot) return true;
        // Usage and context are taken separately, as a snapshot may hold one without the other.
        if (snapshot->usage && (!candidate || snapshot->usage->observedAt > candidate->observedAt))
            candidate = snapshot->usage;
        // The key must have the form of session.id(), because estimateClaudeContext looks these
        // keys up among the listed sessions.
        if (snapshot->sessionID && snapshot->contextRemainingPercent)
            updateContext("claude:" + *snapshot->sessionID, *snapshot->contextRemainingPercent);
        return true;
    };

    if (listing) {
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        // Returns before the listing is noted, so the next refresh tries again.
        if (error) return;
        ++claudeSnapshotListings_;
        // Keeps the folder time taken before the listing: a file that arrives during it changes
        // the time, which brings about another listing.
        claudeSnapshotsListed_ = SnapshotListing{*folderModified, now};
        std::set<std::string> present;
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.front() == '.' || entry.path().extension() != ".json") continue;
            present.insert(name);
            take(entry.path(), name);
        }
        // Files that went away (deleted here or by anyone) are forgotten.
        if (std::erase_if(claudeSnapshotModified_, [&](const auto& entry) { return !present.count(entry.first); }))
            ++claudeSnapshotsRevision_;
    } else {
        // The names are copied first because `take` and the loop itself erase from the map.
        std::vector<std::string> known;
        for (const auto& entry : claudeSnapshotModified_) known.push_back(entry.first);
        for (const auto& name : known)
            if (!take(folder / name, name) && claudeSnapshotModified_.erase(name)) ++claudeSnapshotsRevision_;
    }
    if (!candidate) return;
    auto current = monitor_.usage().find(CodingProvider::claude);
    // A snapshot older than the reading already shown must not replace it.
    if (current != monitor_.usage().end() && candidate->observedAt < current->second.observedAt) return;
    updateUsage(*candidate);
}

void MonitorUsage::estimateClaudeContext() {
    const fs::path settings = monitor_.claudeHome() / "settings.json";
    const auto modified = modificationDate(settings);
    // The settings file is read again only when its time differs from the last one seen; its
    // removal counts as a difference too.
    if (modified != claudeDefaultModel_.first) {
        std::optional<std::string> model;
        if (auto object = AgentHookFile::read(settings)) model = json::string(*object, "model");
        claudeDefaultModel_ = {modified, model};
    }
    // Every hook event comes by here: while nothing the figures rest on changed, they stand.
    const ContextEstimateInputs inputs{monitor_.sessions.revision(), monitor_.contextRemaining.revision(),
                                       claudeSnapshotsRevision_, claudeDefaultModel_};
    if (inputs == contextEstimateInputs_) return;
    ++contextEstimates_;
    // A figure is kept while its session is listed or its snapshot is known; nothing else
    // would ever remove it.
    std::set<std::string> listed;
    for (const auto& session : monitor_.sessions())
        if (session.provider == CodingProvider::claude) listed.insert(session.id());
    // Collected first, since erasing inside the loop would change the map it walks over. The model
    // is then updated once, or not at all when nothing has to go.
    std::vector<std::string> unknown;
    for (const auto& [id, figure] : monitor_.contextRemaining()) {
        if (listed.count(id)) continue;
        const std::string prefix = "claude:";
        // Snapshot names are looked up in lower case: the figure "claude:AB12" is kept while
        // "ab12.json" is known. An id without the prefix has no snapshot to keep it.
        if (!(id.starts_with(prefix) &&
              claudeSnapshotModified_.count(text::lowercasedASCII(id.substr(prefix.size())) + ".json")))
            unknown.push_back(id);
    }
    if (!unknown.empty())
        monitor_.contextRemaining.update([&](auto& figures) {
            for (const auto& id : unknown) figures.erase(id);
        });

    for (const auto& session : monitor_.sessions()) {
        if (session.provider != CodingProvider::claude || !session.contextTokens) continue;
        // A known snapshot takes precedence, so the estimate does not overwrite the figure it
        // reported.
        if (claudeSnapshotModified_.count(text::lowercasedASCII(session.sessionID) + ".json")) continue;
        updateContext(session.id(),
                      ClaudeContextEstimate::remainingPercent(*session.contextTokens, claudeDefaultModel_.second));
    }
    // Built anew and not copied from `inputs`, because the steps above may have changed
    // contextRemaining; with its earlier revision the next refresh would estimate again for
    // nothing.
    contextEstimateInputs_ = {monitor_.sessions.revision(), monitor_.contextRemaining.revision(), claudeSnapshotsRevision_,
                              claudeDefaultModel_};
}

void MonitorUsage::updateUsage(const AgentUsage& reading) {
    std::optional<AgentUsage> previous;
    if (auto found = monitor_.usage().find(reading.provider); found != monitor_.usage().end()) {
        // An unchanged reading ends here, without an update of the model or an alert.
        if (found->second == reading) return;
        previous = found->second;
    }
    auto readings = monitor_.usage();
    readings.insert_or_assign(reading.provider, reading);
    monitor_.usage.set(std::move(readings));
    // The first reading of a provider is just the baseline: usage already at 95% when the monitor
    // starts gives no warning.
    if (!previous) return;

    for (const auto& window : reading.windows) {
        const UsageWindow* before = nullptr;
        for (const auto& old : previous->windows)
            if (old.label == window.label) {
                before = &old;
                break;
            }
        // Windows are matched by label, and one that is new has nothing to be compared with.
        if (!before) continue;
        // Warns on the crossing, not on the level: 79 to 80 warns, 80 to 85 stays quiet. After
        // falling below 80 the window can warn again.
        if (before->usedPercent < warningPercent && window.usedPercent >= warningPercent) {
            monitor_.chime(AlertSound::Event::usageWarning, false);
            monitor_.push(PushKind::usage, reading.provider, std::nullopt, std::nullopt,
                          window.label + " 额度已用 " + std::to_string(roundedPercent(window.usedPercent)) + "%");
        } else if (before->usedPercent - window.usedPercent >= resetDrop) {
            monitor_.chime(AlertSound::Event::usageReset, false);
        }
    }
}

void MonitorUsage::updateContext(const std::string& id, double percent) {
    std::optional<double> previous;
    if (auto found = monitor_.contextRemaining().find(id); found != monitor_.contextRemaining().end()) {
        if (found->second == percent) return;
        // Copied before the update below replaces the figure.
        previous = found->second;
    }
    monitor_.contextRemaining.update([&](auto& figures) { figures.insert_or_assign(id, percent); });
    // The context warning has its own sound and bypasses the alert rules of the other events.
    if (previous && *previous >= contextAlertPercent && percent < contextAlertPercent && monitor_.sound.enabled() &&
        monitor_.sound.events().count(AlertSound::Event::contextLimit))
        sounds_->play(AlertSound::Event::contextLimit, monitor_.sound.theme(), monitor_.sound.volume());
}

std::vector<AgentUsage> MonitorUsage::displayed(Date now) const {
    if (!monitor_.island.showUsage()) return {};
    std::vector<AgentUsage> shown;
    for (CodingProvider provider : {CodingProvider::claude, CodingProvider::codex}) {
        auto found = monitor_.usage().find(provider);
        // A reading with no window still current at `now` is left out but stays in the model.
        if (found != monitor_.usage().end() && !found->second.current(now).empty()) shown.push_back(found->second);
    }
    const auto order = monitorsettings::readString(monitor_.preferences(), MonitorKeys::islandUsageOrder).value_or("");
    return UsageOrder::sorted(std::move(shown), order);
}

void MonitorUsage::applyBridge() {
    std::error_code missing;
    // Without a Claude folder there is nothing to change, and none is created.
    if (!fs::is_directory(monitor_.claudeHome(), missing)) return;
    const fs::path script = monitor_.configurationFolder() / bridgeScriptName;
    const fs::path savedFile = monitor_.configurationFolder() / savedStatusLineName;
    const fs::path settings = monitor_.claudeHome() / "settings.json";

    std::optional<Json> saved;
    std::error_code absent;
    if (auto object = AgentHookFile::read(savedFile)) {
        // `saved` stays empty when the file holds null, which is how the code below records that
        // there was no status line to remember.
        if (auto line = object->find("statusLine"); line != object->end() && line->is_object()) saved = *line;
    } else if (fs::exists(savedFile, absent)) {
        // The user's own status line may be in it: never act as if there were none.
        monitor_.usageBridgeError.set("无法修改 " + settings.filename().string() + "：" + savedFile.filename().string() +
                                      " 无法读取或不是 JSON 对象，未修改。");
        return;
    }

    try {
        if (monitor_.claudeUsageBridge()) {
            fileio::createFolders(monitor_.configurationFolder());
            std::optional<std::string> written;
            try {
                written = fileio::readFile(script);
            } catch (const std::exception&) {
                // Missing or unreadable: written anew just below.
            }
            // An absent or unreadable script leaves `written` empty, which differs from any text.
            // The script is in place before the settings are changed to name it.
            if (written != std::string(ClaudeStatusLineBridge::script))
                fileio::writeAtomically(script, ClaudeStatusLineBridge::script);
            std::error_code ignored;
            fs::remove(monitor_.configurationFolder() / oldSnapshotName, ignored);

            std::optional<Json> remembered;
            // The callback can return just the new settings, so the status line to remember is
            // carried out through `remembered`.
            AgentHookFile::update(settings, [&](const Json& object) {
                auto installation = ClaudeStatusLineBridge::installing(object, script.string(), saved);
                remembered = installation.original;
                return installation.root;
            });
            Json record = Json::object();
            record["statusLine"] = remembered ? *remembered : Json(nullptr);
            fileio::writeAtomically(savedFile, json::pretty(record) + "\n");
        } else {
            // Taking the bridge out leaves the script and the saved file where they are.
            AgentHookFile::update(settings,
                                  [&](const Json& object) { return ClaudeStatusLineBridge::removing(object, saved); });
        }
        // Reached when each step above succeeded, so the message of an earlier failure goes away.
        monitor_.usageBridgeError.set(std::nullopt);
    } catch (const std::exception& error) {
        monitor_.usageBridgeError.set("无法修改 " + settings.filename().string() + "：" + error.what());
    }
}

}  // namespace veviva
