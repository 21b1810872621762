#include "VevivaCore/Terminals/TerminalFocus.h"

#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Terminals/TerminalJumpPlan.h"
#include "VevivaCore/Terminals/TerminalRemote.h"

#include <algorithm>
#include <charconv>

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

namespace {

bool holds(const std::vector<int>& chain, int pid) { return std::find(chain.begin(), chain.end(), pid) != chain.end(); }

// A tmux client shows the agent's pane (the active pane of its session's current window) and
// its process is the front one or descends from it. The socket and pane come from the agent's
// own environment, as tmux set them: a socket of ours only, a pane in its "%N" form.
bool tmuxClientInFront(int agentPID, int front, const TerminalServices& services) {
    const auto environment = services.processes->environment(agentPID);
    const auto server = environment.find("TMUX");
    const auto pane = environment.find("TMUX_PANE");
    if (server == environment.end() || pane == environment.end()) return false;
    const std::string& paneID = pane->second;
    if (paneID.size() < 2 || paneID[0] != '%' ||
        !std::all_of(paneID.begin() + 1, paneID.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::string socket = server->second.substr(0, server->second.find(','));
    if (!isOwnedUnixSocket(socket)) return false;
    const auto tmux = TerminalRemote::tmuxTool(services);
    if (!tmux) return false;
    const auto listed = services.run(*tmux, {"-S", socket, "list-clients", "-F", "#{client_pid} #{pane_id}"});
    if (!listed) return false;
    for (const auto& line : text::nonEmptyLines(*listed, true)) {
        const auto space = line.find(' ');
        if (space == std::string::npos || line.substr(space + 1) != paneID) continue;
        int client = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + space, client);
        if (error != std::errc{} || end != line.data() + space) continue;
        if (holds(ancestors(client, *services.processes), front)) return true;
    }
    return false;
}

}  // namespace

bool frontWindowShows(int agentPID, const TerminalServices& services) {
    if (!services.applications || !services.processes) return false;
    const auto front = services.applications->frontmostPID();
    if (!front || *front <= 1) return false;
    if (holds(ancestors(agentPID, *services.processes), *front)) return true;
    return tmuxClientInFront(agentPID, *front, services);
}

bool isFrontmost(int agentPID, const TerminalServices& services) {
    if (!services.applications || !services.processes) return false;
    auto front = services.applications->frontmostPID();
    if (!front) return false;
    // Only the two terminals that can be asked for their front tab matter: the front process
    // alone is looked at, not every running one (this check stands between a request and its card).
    std::optional<std::string> bundle;
    for (const auto id : {TerminalJumpPlan::iTermBundleID, TerminalJumpPlan::terminalBundleID})
        if (services.applications->runs(*front, std::string(id))) {
            bundle = std::string(id);
            break;
        }
    std::string script;
    if (bundle == std::string(TerminalJumpPlan::iTermBundleID))
        script = "tell application id \"com.googlecode.iterm2\" to tty of current session of current window";
    else if (bundle == std::string(TerminalJumpPlan::terminalBundleID))
        script = "tell application id \"com.apple.Terminal\" to tty of selected tab of front window";
    else return frontWindowShows(agentPID, services);
    auto chain = ancestors(agentPID, *services.processes);
    if (!holds(chain, *front)) return false;
    auto agent = services.processes->info(agentPID);
    if (!agent || !agent->ttyPath || !services.scripts) return false;
    if (!services.scripts->isPermitted(*bundle)) return false;
    auto outcome = services.scripts->run(script);
    if (!outcome || outcome->error || !outcome->text) return false;
    return *outcome->text == *agent->ttyPath;
}

void check(int agentPID, const TerminalServices& services, BackgroundExecutor& executor, std::shared_ptr<MainQueue> queue,
           std::function<void(bool)> answer, double limit) {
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
