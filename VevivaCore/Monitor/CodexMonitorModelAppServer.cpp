// Requests that Codex app-servers hold for the user.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

bool CodexMonitorModel::hasAppServerRequest(const std::string& sessionID) const {
    for (const auto& [rowID, pending] : pendingAppServerRequests())
        if (pending.request.threadID == sessionID) return true;
    return false;
}

void CodexMonitorModel::applyAppServerPresentation() {
    const bool present = (islandEnabled() && islandScreen().has_value()) || remoteEnabled_;
    services_.appServerRequests->setPresentationEnabled(present);
}

void CodexMonitorModel::refreshAppServerRequests() {
    // Mirroring the registry into rows comes with the app-server requests.
}

}  // namespace veviva
