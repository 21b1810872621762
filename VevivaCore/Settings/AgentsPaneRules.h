#pragma once
// What the agents pane shows of each watched agent: which agents are listed, the state word
// of each header, the live-hooks row and the data-folder row, and how old the last hook
// event is. Text that comes from outside (status lines, problems, folders) is shown with
// its invisible characters as visible escapes. Pure.
#include "Platform/Date.h"
#include "VevivaCore/Monitor/SetupState.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva::AgentsPaneRules {

// Every agent that is not hook-only, and the hook-only ones whose data folder exists.
std::vector<CodingProvider> shown(const std::set<CodingProvider>& availableProviders);
// The first section's footer; it names the agents that are not listed yet.
std::string footer(std::size_t shownCount);

struct StateWord {
    enum class Tone { orange, secondary, green };
    std::string text;
    Tone tone = Tone::secondary;
    bool operator==(const StateWord&) const = default;
};
StateWord stateWord(SetupState state, bool hooksEnabled);

// "刚刚", "5 分钟前", "2 小时前": whole seconds, floored.
std::string age(double seconds);
// The line under the hooks row: the age of the last hook event, or that none came yet.
std::string lastEvent(std::optional<Date> event, Date now);

// "~/…" for a folder inside the user's home.
std::string displayedFolder(const std::filesystem::path& folder, const std::filesystem::path& userHome);

struct Row {
    enum class Action { none, trust, trustInCodex, chooseFolder };
    SetupState state = SetupState::ready;
    std::string title;
    std::string detail;
    std::optional<std::string> actionTitle;
    Action action = Action::none;
    bool operator==(const Row&) const = default;
};

struct Inputs {
    CodingProvider provider = CodingProvider::codex;
    AgentConnection connection;
    std::optional<Date> lastHookEvent;
    bool codexTrusting = false;
    std::optional<std::string> codexTrustError;
    std::filesystem::path home;      // the agent's data folder
    std::filesystem::path userHome;  // for "~"
    Date now;
};

// Only while the hooks are on and the agent has a hook status.
std::optional<Row> hooksRow(const Inputs& in);
// Not for hook-only agents.
std::optional<Row> dataRow(const Inputs& in);

}  // namespace veviva::AgentsPaneRules
