/*
 * Carries each onboarding button through to one of the services handed over at construction. A
 * service that is null or empty turns its action into a no-op past the cue. Actions that change
 * something at once sound the cue first; those that open a settings pane leave it out.
 */
#include "VevivaCore/Settings/OnboardingActions.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

bool phoneReady(const RemoteAssistantState* remote, bool pushEnabled) {
    // A bot that is on but not configured doesn't count, and the push switch then decides alone.
    if (remote && remote->enabled() && remote->configured()) return true;
    return pushEnabled;
}

void OnboardingActions::tap() {
    if (s_.tapCue) s_.tapCue();
}

void OnboardingActions::enableHooks() {
    tap();
    if (s_.monitor) s_.monitor->hooksEnabled.set(true);
}

void OnboardingActions::trustCodexHooks() {
    tap();
    if (s_.monitor) s_.monitor->trustCodexHooks(false);
}

void OnboardingActions::showAgents() {
    if (s_.openSettings) s_.openSettings(MainPane::agents);
}

void OnboardingActions::enableLoginItem() {
    tap();
    if (s_.permissions) s_.permissions->request(PermissionKind::loginItem);
}

void OnboardingActions::requestAutomation(const PermissionCenter::Terminal& terminal) {
    tap();
    if (s_.permissions) s_.permissions->requestAutomation(terminal);
}

void OnboardingActions::openPhone() {
    if (s_.openSettings) s_.openSettings(MainPane::phone);
}

void OnboardingActions::openModel() {
    if (s_.openSettings) s_.openSettings(MainPane::model);
}

}  // namespace veviva
