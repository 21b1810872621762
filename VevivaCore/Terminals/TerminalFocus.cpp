#include "VevivaCore/Terminals/TerminalFocus.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Terminals/TerminalJumpPlan.h"

#include <algorithm>

namespace veviva::TerminalFocus {

std::vector<int> ancestors(int pid, const ProcessTable& processes) {
    std::vector<int> out;
    if (pid < 2) return out;
    int current = pid;
    while (out.size() < 64) {
        auto info = processes.info(current);
        if (!info) break;
        out.push_back(current);
        current = info->parentPID;
        if (current <= 1) break;
    }
    return out;
}

bool isFrontmost(int agentPID, const TerminalServices& services) {
    if (!services.applications || !services.processes || !services.scripts) return false;
    auto front = services.applications->frontmostPID();
    if (!front) return false;
    auto chain = ancestors(agentPID, *services.processes);
    if (std::find(chain.begin(), chain.end(), *front) == chain.end()) return false;
    auto agent = services.processes->info(agentPID);
    if (!agent || !agent->ttyPath) return false;
    std::optional<std::string> bundle;
    for (const auto& application : services.applications->running())
        if (application.pid == *front) {
            bundle = application.bundleIdentifier;
            break;
        }
    if (!bundle) return false;
    std::string script;
    if (*bundle == TerminalJumpPlan::iTermBundleID)
        script = "tell application id \"com.googlecode.iterm2\" to tty of current session of current window";
    else if (*bundle == TerminalJumpPlan::terminalBundleID)
        script = "tell application id \"com.apple.Terminal\" to tty of selected tab of front window";
    else
        return false;
    if (!services.scripts->isPermitted(*bundle)) return false;
    auto outcome = services.scripts->run(script);
    if (!outcome || outcome->error || !outcome->text) return false;
    return *outcome->text == *agent->ttyPath;
}

void check(int agentPID, const TerminalServices& services, BackgroundExecutor& executor,
           std::shared_ptr<MainQueue> queue, std::function<void(bool)> answer, double limit) {
    // Whichever comes first (the check or the limit) answers; the other finds it answered.
    auto answered = std::make_shared<bool>(false);
    auto deliver = [answered, answer](bool value) {
        if (*answered) return;
        *answered = true;
        answer(value);
    };
    queue->postAfter(limit, [deliver] { deliver(false); });
    executor.run([agentPID, services, queue, deliver] {
        bool value = false;
        try {
            value = isFrontmost(agentPID, services);
        } catch (...) {
            value = false;
        }
        queue->post([deliver, value] { deliver(value); });
    });
}

}  // namespace veviva::TerminalFocus
