// Requests that the Codex desktop app holds for the user.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

std::vector<DesktopApprovalRecord> CodexMonitorModel::orderedDesktopApprovals() const {
    std::vector<DesktopApprovalRecord> ordered;
    for (const auto& rowID : desktopApprovalOrder_)
        if (auto found = pendingDesktopApprovals().find(rowID); found != pendingDesktopApprovals().end())
            ordered.push_back(found->second);
    return ordered;
}

std::optional<std::string> CodexMonitorModel::desktopApprovalRowID(const std::string& sessionID) const {
    if (pendingApprovals().count(sessionID) || hasAppServerRequest(sessionID)) return std::nullopt;
    for (const auto& rowID : desktopApprovalOrder_) {
        auto found = pendingDesktopApprovals().find(rowID);
        if (found != pendingDesktopApprovals().end() && found->second.threadID == sessionID) return rowID;
    }
    return std::nullopt;
}

CodexSessionSnapshot CodexMonitorModel::overlayDesktopApprovals(CodexSessionSnapshot snapshot,
                                                                const std::vector<DesktopApprovalRecord>&) {
    // Rewriting the sessions that wait on the desktop app comes with the desktop merge rules.
    return snapshot;
}

std::vector<DesktopApprovalRecord> CodexMonitorModel::unresolvedDesktopApprovals(
    std::vector<DesktopApprovalRecord> approvals, const std::vector<CodingSession>&, const std::set<std::string>&) {
    // Dropping settled approvals comes with the desktop merge rules.
    return approvals;
}

void CodexMonitorModel::refreshDesktopApprovals(const std::vector<DesktopApprovalRecord>&) {
    // Replacing the pending desktop approvals comes with desktop approval discovery.
}

void CodexMonitorModel::refreshDesktopApprovalLogs() {
    // The 0.75 s poll of the desktop app comes with desktop approval discovery.
}

}  // namespace veviva
