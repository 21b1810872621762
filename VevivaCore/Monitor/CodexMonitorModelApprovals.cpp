// Waiting hook requests: the queue behind a row's current request.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

void CodexMonitorModel::promoteQueuedApproval(const std::string& rowID) {
    if (pendingApprovals().count(rowID)) return;
    auto found = queuedApprovals().find(rowID);
    if (found == queuedApprovals().end()) return;
    std::vector<PendingApproval> queue = found->second;
    std::optional<PendingApproval> next;
    std::size_t taken = 0;
    // Requests whose hook went away are already closed: they are dropped on the way.
    while (taken < queue.size()) {
        PendingApproval& candidate = queue[taken++];
        if (candidate.isOpen()) {
            next = std::move(candidate);
            break;
        }
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
    if (next) {
        auto current = pendingApprovals();
        current.insert_or_assign(rowID, std::move(*next));
        pendingApprovals.set(std::move(current));
    }
    auto queued = queuedApprovals();
    if (queue.empty()) queued.erase(rowID);
    else queued.insert_or_assign(rowID, std::move(queue));
    queuedApprovals.set(std::move(queued));
}

void CodexMonitorModel::pendingApprovalsChanged(const std::map<std::string, PendingApproval>&) {
    // Telling the island that the last request is gone comes with the answering of requests.
}

}  // namespace veviva
