#pragma once
// The monitor's usage meters and the context left in Claude Code sessions: the status-line
// snapshots the bridge leaves in the configuration folder, Codex's rollout usage read off the
// main thread, the warnings and chimes of a new reading, and the bridge itself in Claude Code's
// settings. The monitor owns one and publishes what it finds in its `usage`,
// `contextRemaining` and `usageBridgeError` fields.
//
// Main thread only.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Date.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Hooks/AgentUsage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veviva {

class AlertSoundPlayer;
class CodexMonitorModel;

class MonitorUsage {
public:
    MonitorUsage(CodexMonitorModel& monitor, std::shared_ptr<Clock> clock, std::shared_ptr<MainQueue> queue,
                 std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<AlertSoundPlayer> sounds);
    MonitorUsage(const MonitorUsage&) = delete;
    MonitorUsage& operator=(const MonitorUsage&) = delete;

    // The snapshots, the context estimate and, at most every 30 s, Codex's usage.
    void refresh(Date now);
    void applyBridge();
    void readClaudeSnapshots(Date now);
    void estimateClaudeContext();
    // How many times the context figures were estimated anew, and the snapshot folder listed
    // (tests count them).
    std::uint64_t contextEstimates() const { return contextEstimates_; }
    std::uint64_t claudeSnapshotListings() const { return claudeSnapshotListings_; }
    void updateUsage(const AgentUsage& reading);
    void updateContext(const std::string& id, double percent);
    // The meters to show, in the user's order.
    std::vector<AgentUsage> displayed(Date now) const;
    bool isReadingCodexUsage() const { return codexUsageTask_ != nullptr; }

private:
    struct Read {};

    CodexMonitorModel& monitor_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<AlertSoundPlayer> sounds_;

    std::map<std::string, Date> claudeSnapshotModified_;
    std::pair<std::optional<Date>, std::optional<std::string>> claudeDefaultModel_;
    // Changes of the snapshots known, and what the last context estimate was made from.
    std::uint64_t claudeSnapshotsRevision_ = 0;
    // The snapshot folder's time at its last listing, and when that was.
    struct SnapshotListing {
        Date folderModified;
        Date at;
    };
    std::optional<SnapshotListing> claudeSnapshotsListed_;
    std::uint64_t claudeSnapshotListings_ = 0;
    struct ContextEstimateInputs {
        std::uint64_t sessions = 0;
        std::uint64_t figures = 0;
        std::uint64_t snapshots = 0;
        std::pair<std::optional<Date>, std::optional<std::string>> defaultModel;
        bool operator==(const ContextEstimateInputs&) const = default;
    };
    std::optional<ContextEstimateInputs> contextEstimateInputs_;
    std::uint64_t contextEstimates_ = 0;
    std::optional<Date> codexUsageReadAt_;
    std::shared_ptr<Read> codexUsageTask_;

    // Gone once the monitor is: a read that comes back later changes nothing.
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace veviva
