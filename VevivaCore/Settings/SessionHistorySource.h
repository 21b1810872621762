#pragma once
// The seven-day history as the history pane reads it: a loader made afresh each time the
// pane comes on screen, publishing on the main thread, and the local calendar its days are
// reckoned in. The history's own loader stands behind it.
#include "Platform/Date.h"
#include "Platform/Published.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class SessionHistorySource {
public:
    struct Day {
        Date date;                            // the start of the local day
        std::vector<CodingSession> sessions;  // latest update first
        bool operator==(const Day&) const = default;
    };

    virtual ~SessionHistorySource() = default;

    Published<std::vector<CodingSession>> sessions;
    // One line per read problem, led by the agent's name.
    Published<std::vector<std::string>> issues;
    Published<bool> isLoading{false};
    // Set by the first published load.
    Published<std::optional<Date>> loadedAt;

    // Starts a load; one still running is stopped and never publishes.
    virtual void refresh(const std::filesystem::path& codexHome, const std::filesystem::path& claudeHome) = 0;
    // Stops the running load without publishing.
    virtual void cancel() = 0;

    // The kept sessions by local day, newest day first; those outside the seven days left out.
    virtual std::vector<Day> days(const std::vector<CodingSession>& kept, Date now) const = 0;
    // The zone (IANA name) those days are reckoned in; the day titles and times follow it.
    virtual std::string zoneID() const = 0;
};

}  // namespace veviva
