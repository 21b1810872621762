#pragma once
// What the onboarding window's buttons do: the step cards' actions, the terminal chips and
// the two optional setup rows, each sounding the tap cue first where it should; and whether
// a phone channel is ready for the phone row. The onboarding window calls these.
#include "VevivaCore/Shell/PermissionCenter.h"
#include "VevivaCore/Shell/ShellNeighbours.h"

#include <functional>
#include <optional>

namespace veviva {

class CodexMonitorModel;

// The phone chat bot as the onboarding reads it.
class RemoteAssistantState {
public:
    virtual ~RemoteAssistantState() = default;
    virtual bool enabled() const = 0;
    // The chosen channel's id (trimmed) and secret are both filled in.
    virtual bool configured() const = 0;
};

// A chat bot that is on and configured, else the phone push's switch.
bool phoneReady(const RemoteAssistantState* remote, bool pushEnabled);

class OnboardingActions {
public:
    struct Services {
        CodexMonitorModel* monitor = nullptr;
        PermissionCenter* permissions = nullptr;
        std::function<void(std::optional<MainPane>)> openSettings;
        std::function<void()> tapCue;  // the onboarding's "expand" cue
    };
    explicit OnboardingActions(Services services) : s_(std::move(services)) {}

    // The agents step: "开启", "一键授权", "查看".
    void enableHooks();
    void trustCodexHooks();
    void showAgents();
    // The login-item step: "开启".
    void enableLoginItem();
    // A terminal chip of the automation step.
    void requestAutomation(const PermissionCenter::Terminal& terminal);
    // The setup rows' open actions.
    void openPhone();
    void openModel();

private:
    void tap();
    Services s_;
};

}  // namespace veviva
