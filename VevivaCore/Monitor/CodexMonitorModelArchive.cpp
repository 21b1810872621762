// Archive, unread marks and the activity notice.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

bool CodexMonitorModel::staysArchived(const CodingSession& session, std::optional<Date> archivedAt) {
    if (!archivedAt) return false;
    if (session.status == CodingSessionStatus::running || session.status == CodingSessionStatus::waiting) return false;
    return session.lastActivityAt <= *archivedAt;
}

bool CodexMonitorModel::isArchived(const CodingSession& session) const {
    const auto id = session.id();
    auto found = archived_.find(id);
    if (found == archived_.end()) return false;
    return staysArchived(session, found->second) && !pendingApprovals().count(id) &&
           !hasAppServerRequest(session.sessionID);
}

void CodexMonitorModel::clearActivityNotice() {
    noticeTask_.cancel();
    latestActivity.set(std::nullopt);
}

void CodexMonitorModel::showActivityNotice(const CodingSession&) {
    // The notice, its sounds, push and spoken line come with the unread and archive rules.
}

void CodexMonitorModel::unreadIDsChanged(const std::set<std::string>&) {
    // Storing the unread set and the read times comes with the unread and archive rules.
}

}  // namespace veviva
