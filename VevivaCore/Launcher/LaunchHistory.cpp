#include "VevivaCore/Launcher/LaunchHistory.h"

namespace veviva::LaunchHistory {

bool shouldReplace(const LaunchRecord& kept, const LaunchRecord& incoming) {
    if (kept.requestID && incoming.requestID && *kept.requestID == *incoming.requestID) {
        // The stages of one terminal request: requested, then launched or a refusal, then exited.
        if (incoming.state == LaunchState::requested && kept.state != LaunchState::requested) return false;
        if (kept.state != LaunchState::exited) return true;
        return incoming.state != LaunchState::launched;
    }
    if (incoming.launchedAt < kept.launchedAt) return false;
    if (kept.state != LaunchState::exited) return true;
    if (incoming.state == LaunchState::launched) return incoming.launchedAt != kept.launchedAt;
    return true;
}

}  // namespace veviva::LaunchHistory
