/*
 * Fills in the session monitor's two factories with lambdas that build the summariser and the
 * artifact tracker. Each lambda holds its own copy of this struct, so the shared parts live at
 * least as long as the factories, and the object install() was called on may go away.
 */
#include "VevivaCore/AI/AIServices.h"

#include "VevivaCore/AI/ArtifactTracker.h"
#include "VevivaCore/AI/SessionSummarizer.h"

namespace veviva {

void AIServices::install(MonitorServices& services) const {
    AIServices parts = *this;
    services.makeSummarizer = [parts](SummaryService::Publish publish) -> std::unique_ptr<SummaryService> {
        return std::make_unique<SessionSummarizer>(
            SessionSummarizer::Dependencies{
                .store = parts.store, .chat = parts.chat, .executor = parts.executor, .mainQueue = parts.mainQueue},
            [publish](const std::map<std::string, std::string>& summaries, const std::map<std::string, std::string>& icons) {
                publish(summaries, icons);
            });
    };
    services.makeArtifactTracker = [parts](ArtifactService::Publish publish) -> std::unique_ptr<ArtifactService> {
        return std::make_unique<ArtifactTracker>(parts.executor, parts.mainQueue, [publish](const ArtifactMap& artifacts) {
            std::map<std::string, std::vector<std::filesystem::path>> stored;
            for (const auto& [id, urls] : artifacts) {
                // Done before the inner loop, so a session with an empty list still gets an entry.
                auto& paths = stored[id];
                for (const auto& url : urls) paths.push_back(url.storedPath());
            }
            publish(std::move(stored));
        });
    };
}

}  // namespace veviva
