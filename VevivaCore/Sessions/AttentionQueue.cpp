#include "VevivaCore/Sessions/AttentionQueue.h"

#include <algorithm>

namespace veviva {

std::optional<std::string> AttentionQueue::currentID() const {
    if (pendingIDs_.empty()) return std::nullopt;
    return pendingIDs_.front();
}

void AttentionQueue::removePending(const std::string& id) { std::erase(pendingIDs_, id); }

void AttentionQueue::reconcile(const std::vector<std::string>& ids) {
    std::vector<std::string> cleaned;
    std::set<std::string> seen;
    for (const auto& id : ids)
        if (!id.empty() && seen.insert(id).second) cleaned.push_back(id);

    visibleIDs_ = std::move(seen);
    std::erase_if(pendingIDs_, [&](const std::string& id) { return !visibleIDs_.contains(id); });
    for (const auto& id : cleaned) {
        if (dismissedIDs_.contains(id)) continue;
        if (std::find(pendingIDs_.begin(), pendingIDs_.end(), id) != pendingIDs_.end()) continue;
        pendingIDs_.push_back(id);
    }
}

void AttentionQueue::rotate() {
    if (pendingIDs_.size() < 2) return;
    std::rotate(pendingIDs_.begin(), pendingIDs_.begin() + 1, pendingIDs_.end());
}

bool AttentionQueue::promote(const std::string& id) {
    if (!visibleIDs_.contains(id)) return false;
    dismissedIDs_.erase(id);
    removePending(id);
    pendingIDs_.insert(pendingIDs_.begin(), id);
    return true;
}

bool AttentionQueue::dismiss(const std::string& id) {
    if (!visibleIDs_.contains(id)) return false;
    removePending(id);
    dismissedIDs_.insert(id);
    return true;
}

std::optional<std::string> AttentionQueue::dismissCurrent() {
    if (pendingIDs_.empty()) return std::nullopt;
    std::string id = pendingIDs_.front();
    dismiss(id);
    return id;
}

}  // namespace veviva
