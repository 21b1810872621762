#pragma once
// The onboarding's six setup steps: their vocabulary (titles, symbols, what each is for and
// what it says where this desktop does not offer it, whether it counts), the state of every
// step read from the permission centre and the monitor at one moment, the progress figure,
// which step the window leads to, and the one action that moves a step on. Pure rules over a snapshot;
// nothing is stored, so every caller sees the machine as it is now.
#include "VevivaCore/Monitor/SetupState.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "VevivaCore/Support/Permissions.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

class CodexMonitorModel;
class PermissionCenter;

enum class HomeStep { agents, accessibility, automation, loginItem, shortcut, screenRecording };

namespace HomeSteps {

inline constexpr std::array<HomeStep, 6> allCases{HomeStep::agents,    HomeStep::accessibility, HomeStep::automation,
                                                  HomeStep::loginItem, HomeStep::shortcut,      HomeStep::screenRecording};

enum class Counting { required, optional, never };

std::string_view rawValue(HomeStep step);
std::string_view title(HomeStep step);
// The icon name of the step's badge.
std::string_view symbol(HomeStep step);
std::string_view purpose(HomeStep step);
// What a step this desktop does not offer says instead: what the program does here without it.
std::string_view unavailableText(HomeStep step);
// What such a card says beside its badge.
std::string_view unavailableLabel();
Counting counting(HomeStep step);
// The permission behind a step; none for agents and shortcut.
std::optional<PermissionKind> kind(HomeStep step);
// What a granted card says beside its badge.
std::string_view grantedLabel(HomeStep step);

using States = std::map<HomeStep, PermissionState>;

// Everything the states are read from, taken at one moment.
struct Snapshot {
    PermissionState accessibility = PermissionState::unknown;
    PermissionState loginItem = PermissionState::unknown;
    PermissionState screenRecording = PermissionState::unknown;
    std::optional<std::string> primaryTerminal;  // its identifier
    std::map<std::string, PermissionState> automation;
    AgentConnection agents;
    bool hasNextTaskHotKey = false;
    // What this desktop offers instead of grants; nothing where every grant is asked.
    std::optional<DesktopOffers> offers;
    // Whether the pocket is on, where it needs no grant and its own switch is the step's state.
    std::optional<bool> pocketOn;
};
Snapshot snapshot(const PermissionCenter& permissions, const CodexMonitorModel& monitor);

States current(const Snapshot& snapshot);
States current(const PermissionCenter& permissions, const CodexMonitorModel& monitor);
// A step without an entry is unknown.
PermissionState state(const States& states, HomeStep step);
// Screen recording never counts; an optional step counts once it is granted.
SetupProgress progress(const States& states);
// The first required step that is neither granted nor out of this desktop's reach.
std::optional<HomeStep> focus(const States& states);
// The permission centre waits for the user to grant this step's permission.
bool waiting(HomeStep step, std::optional<PermissionKind> pending);

// The one button that moves a step on.
enum class HomeAction {
    trustCodexHooks,  // "一键授权"
    enableHooks,      // "开启"
    showAgents,       // "查看"
    requestAccessibility,
    requestAutomation,
    requestLoginItem,
    requestScreenRecording,
    turnOnPocket,  // "开启"
};
struct PrimaryAction {
    std::string title;
    HomeAction action;
    bool operator==(const PrimaryAction&) const = default;
};
struct ActionInputs {
    bool someProviderNeedsTrust = false;
    bool hooksEnabled = true;
    bool hasPrimaryTerminal = false;
    // The pocket step is the pocket's own switch, not a grant.
    bool pocketSwitch = false;
};
std::optional<PrimaryAction> primaryAction(HomeStep step, PermissionState state, const ActionInputs& inputs);

}  // namespace HomeSteps

}  // namespace veviva
