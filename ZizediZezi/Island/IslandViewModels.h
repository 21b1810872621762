#pragma once
// Turns the island controller's and the monitor's state into the models the island's
// widgets draw. What the island's monitor face does not carry (tool activity, context
// left, unread marks, usage, places) comes through IslandRowDetails, which the
// application fills from the full monitor; without one those parts stay empty.
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Island/IslandMonitor.h"
#include "ZizediZezi/Island/IslandExpandedView.h"

#include <optional>
#include <set>
#include <string>

namespace veviva {

class IslandRowDetails {
public:
    virtual ~IslandRowDetails() = default;
    virtual std::optional<ToolActivity> toolActivity(const std::string&) const { return std::nullopt; }
    virtual std::optional<double> contextRemaining(const std::string&) const { return std::nullopt; }
    virtual bool unread(const std::string&) const { return false; }
    virtual bool hasResult(const CodingSession&) const { return false; }
    virtual bool rowShowsPrompt(const CodingSession& session) const { return !session.lastPrompt.empty(); }
    virtual std::string projectName(const CodingSession& session) const;
    virtual std::string openLabel(const CodingSession&) const { return "打开"; }
    virtual Rgb sessionColour(const std::string&) const { return {0.45, 0.72, 1.0, 1}; }
    virtual std::vector<AgentUsage> usage(Date) const { return {}; }
    virtual int fontDelta() const { return 0; }
};

IslandRowModel islandRowModel(const CodingSession& session, const CodexIslandController& controller,
                              const IslandMonitor& monitor, const IslandRowDetails& details, Date now);
IslandExpandedModel islandExpandedModel(const CodexIslandController& controller, const IslandMonitor& monitor,
                                        const IslandRowDetails& details, Date now,
                                        std::optional<double> visibleHeight);

}  // namespace veviva
