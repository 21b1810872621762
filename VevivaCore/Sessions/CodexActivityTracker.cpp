/*
 * Finds news by comparing each complete list with the one before it. The comparison loop in accept
 * must finish before previous_ and lastSnapshotAt_ are replaced, since it reads both. Unread marks
 * persist between calls until the session is read, stops being notable or leaves the list.
 */
#include "VevivaCore/Sessions/CodexActivityTracker.h"

#include <algorithm>

namespace veviva {

namespace {

bool needsUser(CodingSessionStatus status) {
    return status == CodingSessionStatus::waiting || status == CodingSessionStatus::failed;
}

}  // namespace

CodexActivityTracker::CodexActivityTracker(std::set<std::string> unreadIDs) : unreadIDs_(std::move(unreadIDs)) {}

bool CodexActivityTracker::isNotable(CodingSessionStatus status) {
    return status == CodingSessionStatus::completed || status == CodingSessionStatus::waiting ||
           status == CodingSessionStatus::failed;
}

bool CodexActivityTracker::isFinished(CodingSessionStatus status) {
    return status == CodingSessionStatus::completed || status == CodingSessionStatus::failed ||
           status == CodingSessionStatus::interrupted;
}

std::vector<CodingSession> CodexActivityTracker::accept(const std::vector<CodingSession>& sessions, Date at) {
    std::vector<CodingSession> marked;
    if (lastSnapshotAt_) {
        const Date last = *lastSnapshotAt_;
        for (const auto& session : sessions) {
            const std::string id = session.id();
            if (!isNotable(session.status)) {
                unreadIDs_.erase(id);
                continue;
            }
            bool mark = false;
            if (auto found = previous_.find(id); found == previous_.end()) {
                // A session absent from the previous list counts only if it was active strictly
                // after that list's time, so an old one that merely reappears stays unmarked.
                mark = session.lastActivityAt > last;
            } else {
                const CodingSession& before = found->second;
                const bool newer = session.lastActivityAt > before.lastActivityAt;
                // A finished session that changes status without newer activity is not news:
                // completed at 100 then failed at 100 stays unmarked, while running at 100 then
                // completed at 100 is marked.
                const bool quietChange =
                    isFinished(before.status) && session.status != CodingSessionStatus::waiting && !newer;
                // Newer activity alone does not mark a waiting session again: waiting at 100 then
                // waiting at 150 gives nothing, completed at 100 then completed at 150 gives a
                // mark.
                mark = (before.status != session.status && !quietChange) ||
                       (session.status != CodingSessionStatus::waiting && newer);
            }
            if (mark) {
                unreadIDs_.insert(id);
                marked.push_back(session);
            }
        }
    }

    // A list holding one identity twice keeps the later record.
    previous_.clear();
    std::set<std::string> notable;
    for (const auto& session : sessions) {
        std::string id = session.id();
        if (isNotable(session.status)) notable.insert(id);
        previous_.insert_or_assign(std::move(id), session);
    }
    // Also runs on the first call, so restored ids survive only if their session is listed and
    // notable.
    std::erase_if(unreadIDs_, [&](const std::string& id) { return !notable.contains(id); });
    lastSnapshotAt_ = at;

    std::stable_sort(marked.begin(), marked.end(), [](const CodingSession& a, const CodingSession& b) {
        const bool aFirst = needsUser(a.status), bFirst = needsUser(b.status);
        if (aFirst != bFirst) return aFirst;
        if (a.lastActivityAt != b.lastActivityAt) return a.lastActivityAt > b.lastActivityAt;
        return a.id() < b.id();
    });
    return marked;
}

}  // namespace veviva
