#pragma once
// Which sessions of one provider carry news the user has not seen: a session that
// finished, failed or began to wait since the last look, or shows newer activity while
// finished. Sees sessions only through successive complete lists and their times.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class CodexActivityTracker {
public:
    explicit CodexActivityTracker(std::set<std::string> unreadIDs = {});

    const std::set<std::string>& unreadIDs() const { return unreadIDs_; }

    // Takes the provider's complete current list and its time; returns the sessions this
    // call marked unread, needing-the-user first. The first call only records the list.
    std::vector<CodingSession> accept(const std::vector<CodingSession>& sessions, Date at);

    void markRead(const std::string& id) { unreadIDs_.erase(id); }
    void markAllRead() { unreadIDs_.clear(); }
    // The read failed: marks go, the last good list stays for the next comparison.
    void readFailed() { unreadIDs_.clear(); }

    // Only these statuses can be marked, and only they stay unread.
    static bool isNotable(CodingSessionStatus status);
    static bool isFinished(CodingSessionStatus status);

private:
    std::set<std::string> unreadIDs_;
    std::map<std::string, CodingSession> previous_;
    std::optional<Date> lastSnapshotAt_;
};

}  // namespace veviva
