#pragma once
// The sessions the user archived and when each was last read: both stored in the user defaults
// and kept a week. An archived session stays out of the list until it moves on or a request
// of its own waits; its read time lets a finished session show a while after it was read. The
// monitor owns one; its publication asks it what to hide.
#include "Platform/Date.h"
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class CodexMonitorModel;

class MonitorArchive {
public:
    explicit MonitorArchive(CodexMonitorModel& monitor) : monitor_(monitor) {}
    MonitorArchive(const MonitorArchive&) = delete;
    MonitorArchive& operator=(const MonitorArchive&) = delete;

    static bool staysArchived(const CodingSession& session, std::optional<Date> archivedAt);
    // The archived Codex threads after asking about `candidates`: those asked are as `confirmed`
    // says; without an answer every thread keeps its former state.
    static std::set<std::string> reconciledArchivedThreadIDs(const std::set<std::string>& previous,
                                                             const std::set<std::string>& candidates,
                                                             const std::optional<std::set<std::string>>& confirmed);

    // The stored marks, without those older than a week.
    void load(const UserDefaults& store, Date now);
    bool isArchived(const CodingSession& session) const;
    const std::map<std::string, Date>& archived() const { return archived_; }
    const std::map<std::string, Date>& readAt() const { return readAt_; }
    std::optional<Date> readTime(const std::string& id) const;

    void archive(const std::vector<CodingSession>& sessions);
    void unarchive(const std::string& id);
    // The ids unread before and not now were read at `now`.
    void noteRead(const std::set<std::string>& previous, const std::set<std::string>& current, Date now);
    // Lets go of the sessions that moved on since they were archived.
    void releaseFromArchive();
    // Dated marks live a week, as they do across a restart; nothing grows for the life of the process.
    void pruneStaleDates(Date now);

private:
    CodexMonitorModel& monitor_;
    std::map<std::string, Date> readAt_;
    std::map<std::string, Date> archived_;
};

}  // namespace veviva
