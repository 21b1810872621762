/*
 * Assembles a runnable Claude Code from the offline helpers, plain or inside tmux. The first class
 * writes homes and settings, starts the endpoint, then writes the launch script with the
 * endpoint's port in it; the second runs that script in a detached pane. Errors are kept in a
 * string rather than thrown, so a caller checks it before using the script or the pane.
 */
#include "tests/Support/OfflineClaude.h"

#include "tests/Support/OfflineAgents.h"
#include "tests/Support/OfflineCodex.h"

namespace testsupport {

namespace fs = std::filesystem;

OfflineClaude::OfflineClaude(const fs::path& claude, const fs::path& folder, const Options& options)
    : userHome(folder / "claude-user"),
      claudeHome(userHome / ".claude"),
      logs(folder / "claude-logs"),
      script(folder / "claude.sh") {
    fs::create_directories(claudeHome);
    fs::create_directories(logs);
    writeText(claudeHome / "settings.json", options.settings);
    // The state must be in place before the agent's first start, which would otherwise stop at its
    // onboarding and trust questions.
    writeOfflineClaudeState(userHome, claudeHome, options.project);
    endpoint_ = std::make_unique<FakeModelEndpoint>("mock_anthropic.py", options.scenario, logs,
                                                    std::vector<std::string>{"--cwd", options.project.string()});
    if (!endpoint_->up()) {
        startError = "the fake endpoint did not start";
        // No launch script exists after this return.
        return;
    }
    std::vector<std::string> command{claude.string()};
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    writeAgentScript(script, offlineClaudeEnvironment(offlineEnvironment(userHome), claudeHome, endpoint_->port()),
                     options.project, command);
}

// Defined here because the header only forward-declares the endpoint type, and unique_ptr needs
// the complete type to delete it.
OfflineClaude::~OfflineClaude() = default;

OfflineClaudeInTmux::OfflineClaudeInTmux(const fs::path& claude, const fs::path& folder, const Options& options)
    : agent_(claude, folder,
             {.project = options.project,
              .scenario = options.scenario,
              .arguments = {options.prompt},
              .settings = options.settings}),
      userHome(agent_.userHome),
      claudeHome(agent_.claudeHome),
      logs(agent_.logs),
      startError(agent_.startError),
      socket_((folder / "claude-tmux.sock").string()) {
    // Without an endpoint there is no script for the pane to run.
    if (!startError.empty()) return;
    auto started = tmux({"new-session", "-d", "-s", "agent", "-x", "200", "-y", "50", agent_.script.string()});
    if (started.exitCode != 0) startError = started.err;
}

// Runs before the members are destroyed, so the agent in the pane ends before its endpoint does.
// The result is ignored, as there may be no server to kill.
OfflineClaudeInTmux::~OfflineClaudeInTmux() { tmux({"kill-server"}); }

// Naming the socket in each call keeps these commands, kill-server above all, away from any tmux
// server the developer is using.
ProcessResult OfflineClaudeInTmux::tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket_});
    return runProcess(arguments, {.environment = {{"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}}});
}

std::string OfflineClaudeInTmux::screen() const { return tmux({"capture-pane", "-p", "-t", "agent"}).out; }

}  // namespace testsupport
