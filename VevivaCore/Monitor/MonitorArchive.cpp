// The archive and the read times: what the user archived and read, stored and kept a week.
#include "VevivaCore/Monitor/MonitorArchive.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/MonitorSettings.h"

#include <algorithm>

namespace veviva {

// A mark holds while the session has no activity later than the mark. Equality still counts as
// archived, because archive() stores the session's own last activity as the mark: marked 10:00
// with last activity 10:00 stays hidden, activity at 10:01 brings it back. A running or waiting
// session is shown whatever its mark says.
bool MonitorArchive::staysArchived(const CodingSession& session, std::optional<Date> archivedAt) {
    if (!archivedAt) return false;
    if (session.status == CodingSessionStatus::running || session.status == CodingSessionStatus::waiting) return false;
    return session.lastActivityAt <= *archivedAt;
}

std::set<std::string> MonitorArchive::reconciledArchivedThreadIDs(const std::set<std::string>& previous,
                                                                  const std::set<std::string>& candidates,
                                                                  const std::optional<std::set<std::string>>& confirmed) {
    // No answer differs from an empty answer. With previous {a, b} and candidates {b, c}, a
    // confirmed {c} gives {a, c}, an empty confirmed set gives {a}, and nullopt gives {a, b} back.
    if (!confirmed) return previous;
    std::set<std::string> result;
    for (const auto& id : previous)
        if (!candidates.contains(id)) result.insert(id);
    result.insert(confirmed->begin(), confirmed->end());
    return result;
}

void MonitorArchive::load(const UserDefaults& store, Date now) {
    archived_ = monitorsettings::loadDates(store, MonitorKeys::archivedTasks, now);
    readAt_ = monitorsettings::loadDates(store, MonitorKeys::taskReadAt, now);
}

bool MonitorArchive::isArchived(const CodingSession& session) const {
    const auto id = session.id();
    auto found = archived_.find(id);
    if (found == archived_.end()) return false;
    // A pending approval or app-server request overrides the mark, so something that waits for the
    // user is not hidden behind an old archive.
    return staysArchived(session, found->second) && !monitor_.pendingApprovals().count(id) &&
           !monitor_.hasAppServerRequest(session.sessionID);
}

std::optional<Date> MonitorArchive::readTime(const std::string& id) const {
    if (auto found = readAt_.find(id); found != readAt_.end()) return found->second;
    return std::nullopt;
}

void MonitorArchive::archive(const std::vector<CodingSession>& sessions) {
    std::vector<CodingSession> kept;
    // Running and waiting sessions are left out: staysArchived() would refuse their marks anyway.
    for (const auto& session : sessions)
        if (session.status != CodingSessionStatus::running && session.status != CodingSessionStatus::waiting)
            kept.push_back(session);
    if (kept.empty()) return;
    for (const auto& session : kept) monitor_.activity_.markRead(session);
    // The mark is the session's last activity and not the current time, so activity later than the
    // state passed in here makes the session reappear.
    for (const auto& session : kept) archived_.insert_or_assign(session.id(), session.lastActivityAt);
    monitorsettings::storeDates(*monitor_.preferences_, MonitorKeys::archivedTasks, archived_);
    if (monitor_.latestActivity()) {
        const auto shown = monitor_.latestActivity()->id();
        if (std::any_of(kept.begin(), kept.end(), [&](const CodingSession& s) { return s.id() == shown; }))
            monitor_.clearActivityNotice();
    }
    monitor_.publishActivityState();
    if (monitor_.onChange) monitor_.onChange();
}

void MonitorArchive::unarchive(const std::string& id) {
    archived_.erase(id);
    monitorsettings::storeDates(*monitor_.preferences_, MonitorKeys::archivedTasks, archived_);
    monitor_.publishActivityState();
    if (monitor_.onChange) monitor_.onChange();
}

// Only ids that left the unread set count as read; ids new in `current` are ignored. Reading a
// session again overwrites its earlier time, and the store is written once, after the loop, if
// anything changed.
void MonitorArchive::noteRead(const std::set<std::string>& previous, const std::set<std::string>& current, Date now) {
    bool read = false;
    for (const auto& id : previous) {
        if (current.contains(id)) continue;
        readAt_.insert_or_assign(id, now);
        read = true;
    }
    if (read) monitorsettings::storeDates(*monitor_.preferences_, MonitorKeys::taskReadAt, readAt_);
}

void MonitorArchive::releaseFromArchive() {
    if (archived_.empty()) return;
    std::vector<std::string> released;
    // Ids are collected first and erased afterwards, because isArchived() looks each one up in
    // archived_. Marks whose session is absent from the current list stay.
    for (const auto& session : monitor_.activity_.sessions()) {
        const auto id = session.id();
        if (archived_.count(id) && !isArchived(session)) released.push_back(id);
    }
    if (released.empty()) return;
    for (const auto& id : released) archived_.erase(id);
    monitorsettings::storeDates(*monitor_.preferences_, MonitorKeys::archivedTasks, archived_);
}

void MonitorArchive::pruneStaleDates(Date now) {
    auto keptArchive = monitorsettings::withoutStale(archived_, now);
    // Comparing sizes detects a change as long as withoutStale() removes entries and alters none;
    // the store is then written only when a mark expired.
    if (keptArchive.size() != archived_.size()) {
        archived_ = std::move(keptArchive);
        monitorsettings::storeDates(*monitor_.preferences_, MonitorKeys::archivedTasks, archived_);
    }
    auto keptReadAt = monitorsettings::withoutStale(readAt_, now);
    if (keptReadAt.size() != readAt_.size()) {
        readAt_ = std::move(keptReadAt);
        monitorsettings::storeDates(*monitor_.preferences_, MonitorKeys::taskReadAt, readAt_);
    }
}

}  // namespace veviva
