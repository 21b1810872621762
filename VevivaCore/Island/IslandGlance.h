#pragma once
// What the compact island shows of all sessions at one instant: how many wait, run and
// finished unread, whether reading failed, the one session it names with a short status
// phrase, and the usage meters. A pure read of the monitor's state.
#include "Platform/Date.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

struct IslandGlance {
    struct Focus {
        CodingProvider provider = CodingProvider::codex;
        std::optional<int> hostPID;  // the session's terminal process
        std::string title;
        std::string detail;
        CodingSessionStatus status = CodingSessionStatus::waiting;  // waiting, running, completed or failed
        // The whole title, white space collapsed, for a strip with room for more than `title`
        // (empty: `title` is all there is).
        std::string wholeTitle;
        bool operator==(const Focus&) const = default;
    };

    bool error = false;
    int waiting = 0;
    int running = 0;
    int unread = 0;
    std::optional<Focus> focus;
    std::vector<AgentUsage> usage;
    bool operator==(const IslandGlance&) const = default;

    // What the glance reads of the monitor.
    struct Inputs {
        std::optional<std::string> readError;
        int attentionCount = 0;
        int runningCount = 0;
        std::set<std::string> unreadIDs;
        std::vector<AgentUsage> displayedUsage;  // at the same instant
        std::optional<CodingSession> longestWaiting;
        std::vector<CodingSession> sessions;  // in the monitor's published order
        std::map<std::string, ToolActivity> toolActivities;
        std::map<std::string, Date> runningSince;
    };
    // A title cut to a number of characters (the shared short-title store's rule).
    using ShortTitle = std::function<std::string(const std::string& text, int limit)>;

    static IslandGlance make(const Inputs& inputs, int titleLimit, Date now, const ShortTitle& shortTitle = {});

    // White space collapsed and trimmed; the text when it fits, else its first limit − 1
    // characters (at least one) and "…". What a title is without an AI short title.
    static std::string plainShortTitle(const std::string& text, int limit);
    // "12m", "3h", "2d": whole minutes up to 59m, whole days from a day, hours between.
    static std::string ageLabel(Date since, Date now);
};

}  // namespace veviva
