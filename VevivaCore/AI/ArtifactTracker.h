#pragma once
// The files and links of each session's latest turn, kept for the island's chips. The
// session monitor calls update() on every pass, right after the status summaries; scans run
// off the main thread and the whole map comes back through publish. Main thread only.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/AI/SessionArtifacts.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace veviva {

using ArtifactMap = std::map<std::string, std::vector<ArtifactURL>>;

class ArtifactTracker final : public ArtifactService {
public:
    using Publish = std::function<void(const ArtifactMap& artifacts)>;

    ArtifactTracker(std::shared_ptr<BackgroundExecutor> executor, std::shared_ptr<MainQueue> mainQueue, Publish publish);
    ArtifactTracker(const ArtifactTracker&) = delete;
    ArtifactTracker& operator=(const ArtifactTracker&) = delete;

    void update(const std::vector<CodingSession>& sessions) override;

    // Whether the island offers a session's files: never while it runs.
    static bool hasArtifacts(const CodingSession& session, const ArtifactMap& artifacts);

    static constexpr std::size_t limit = 20;

    const ArtifactMap& artifacts() const { return artifacts_; }
    const std::set<std::string>& inFlight() const { return inFlight_; }

private:
    void scanned(const std::string& id, Date activity, std::vector<ArtifactURL> found);

    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<MainQueue> mainQueue_;
    Publish publish_;
    ArtifactMap artifacts_;
    std::map<std::string, Date> scanned_;
    std::set<std::string> inFlight_;
    Lifetime alive_;
};

}  // namespace veviva
