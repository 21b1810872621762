#pragma once
// The tray item and its menu as values: what the button shows for the monitor's counts,
// and the menu's entries, rebuilt from the monitor, the launcher model, the remote
// assistant and the pocket whenever one changes and each time the menu opens. The tray
// view turns the entries into menu items; a chosen item comes back as its action.
#include "Platform/Date.h"
#include "VevivaCore/Config/LauncherModels.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

enum class StatusMenuAction {
    none,
    openSession,  // represented object: the session's identity
    toggleIsland,
    newTask,
    showHistory,
    launchProfile,  // represented object: the profile's id
    showSettings,
    showWorkMap,
    toggleMenuBarIcons,
    showHome,
    showPreferences,
    quit,
};

struct StatusMenuEntry {
    bool separator = false;
    std::string title;
    // Shown after the title in the secondary colour (a profile's chord).
    std::optional<std::string> secondary;
    StatusMenuAction action = StatusMenuAction::none;
    std::string representedObject;
    bool enabled = true;
    std::optional<std::string> symbol;             // an icon of kit::Icons by symbol name
    std::optional<std::string> symbolDescription;  // its accessibility description
    std::optional<std::string> tooltip;
    int indentation = 0;
    std::optional<bool> checked;  // present: the item shows a check mark state
    std::string keyEquivalent;    // "," or "q"; empty for none
    bool operator==(const StatusMenuEntry&) const = default;
};

struct StatusButtonState {
    std::string title;  // the attention count, empty when nothing waits
    std::string tooltip;
    std::string accessibilityLabel;
    bool operator==(const StatusButtonState&) const = default;
};

namespace StatusMenu {

// One of the first three waiting sessions, with the monitor's display strings.
struct SessionRow {
    std::string identity;
    std::string projectName;
    std::string title;
    CodingSessionStatus status = CodingSessionStatus::unknown;
    std::string age;  // the age of its last activity
    std::string openLabel;
    bool operator==(const SessionRow&) const = default;
};

struct MonitorState {
    std::optional<std::string> readError;
    int attentionCount = 0;
    int runningCount = 0;
    std::size_t unreadCount = 0;
    std::size_t attentionSessionCount = 0;
    std::vector<SessionRow> firstSessions;  // at most three, in attention order
    bool islandEnabled = true;
    bool showsWorkMap = false;
};

struct LauncherState {
    LauncherConfiguration configuration;
    bool isBusy = false;
    bool configurationUsable = true;
    std::map<std::string, std::string> hotKeyErrors;  // profile id → text
    std::map<std::string, std::string> lastMessages;  // profile id → its last launch record's message
    std::string proxySummary;
    std::string endpointDescription;
};

struct Input {
    std::optional<MonitorState> monitor;
    std::optional<std::string> remoteLine;
    LauncherState launcher;
    std::optional<bool> pocketCollapsed;  // present when the pocket exists
};

inline constexpr std::size_t shownSessions = 3;
// The item that puts the pocket's icon into the tray, or takes it away.
inline constexpr const char* pocketTitle = "用口袋打开状态栏图标";

std::vector<StatusMenuEntry> build(const Input& input);
StatusButtonState button(int attentionCount, int runningCount, const std::optional<std::string>& readError);

// The symbol of a session status and its word (also its accessibility description).
struct StatusSymbol {
    std::string symbol;
    std::string word;
    bool operator==(const StatusSymbol&) const = default;
};
StatusSymbol statusSymbol(CodingSessionStatus status);

}  // namespace StatusMenu

}  // namespace veviva
