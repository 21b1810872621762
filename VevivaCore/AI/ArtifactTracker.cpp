/*
 * Keeps the map of found artifacts in step with the live sessions. update() drops the ids that are
 * gone, then starts a background scan for each session that is not running, has a rollout path and
 * shows new activity. Each result is posted to the main queue, where scanned() records it and
 * publishes only if the map changed.
 */
#include "VevivaCore/AI/ArtifactTracker.h"

namespace veviva {

ArtifactTracker::ArtifactTracker(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue,
                                 Publish publish)
    : executor_(std::move(executor)), mainQueue_(std::move(mainQueue)), publish_(std::move(publish)) {}

bool ArtifactTracker::hasArtifacts(const CodingSession& session, const ArtifactMap& artifacts) {
    if (session.status == CodingSessionStatus::running) return false;
    auto found = artifacts.find(session.id());
    return found != artifacts.end() && !found->second.empty();
}

void ArtifactTracker::update(const std::vector<CodingSession>& sessions) {
    std::set<std::string> live;
    for (const auto& session : sessions) live.insert(session.id());
    if (std::erase_if(artifacts_, [&](const auto& entry) { return !live.contains(entry.first); }) > 0) publish_(artifacts_);
    std::erase_if(scanned_, [&](const auto& entry) { return !live.contains(entry.first); });

    for (const auto& session : sessions) {
        std::string id = session.id();
        if (session.status == CodingSessionStatus::running || inFlight_.contains(id) || !session.rolloutPath) continue;
        if (auto last = scanned_.find(id); last != scanned_.end() && last->second == session.lastActivityAt) continue;
        inFlight_.insert(id);
        auto alive = alive_.watch();
        executor_->run([this, alive, queue = mainQueue_, id, path = *session.rolloutPath, cwd = session.cwd,
                        activity = session.lastActivityAt] {
            std::vector<ArtifactURL> found;
            // A failed scan counts as an empty one and is still posted: without scanned() the id
            // would stay in inFlight_ and be skipped from then on.
            try {
                found = SessionArtifacts::find(path, cwd, limit);
            } catch (...) {
                found.clear();
            }
            queue->post([this, alive, id, activity, found = std::move(found)]() mutable {
                // The tracker may have been destroyed during the scan, so this comes before any
                // use of its members.
                if (!alive) return;
                scanned(id, activity, std::move(found));
            });
        });
    }
}

void ArtifactTracker::scanned(const std::string& id, Date activity, std::vector<ArtifactURL> found) {
    inFlight_.erase(id);
    // This is the time seen when the scan started, so activity during the scan makes the next
    // update() scan again.
    scanned_[id] = activity;
    auto existing = artifacts_.find(id);
    if (existing != artifacts_.end() && existing->second == found) return;
    if (existing == artifacts_.end() && found.empty()) {
        // Nothing stored and nothing found: the map is unchanged.
        return;
    }
    if (found.empty()) {
        artifacts_.erase(existing);
    } else {
        artifacts_[id] = std::move(found);
    }
    publish_(artifacts_);
}

}  // namespace veviva
