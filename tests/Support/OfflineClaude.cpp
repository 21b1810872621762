#include "tests/Support/OfflineClaude.h"

#include "Platform/ChildProcess.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/OfflineCodex.h"

#include <nlohmann/json.hpp>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

const std::string key = "sk-ant-test-0123456789abcdefghijklmnop";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

OfflineClaudeInTmux::OfflineClaudeInTmux(const fs::path& claude, const fs::path& folder, const Options& options)
    : userHome(folder / "claude-user"), claudeHome(userHome / ".claude"), logs(folder / "claude-logs"),
      socket_((folder / "claude-tmux.sock").string()) {
    fs::create_directories(claudeHome);
    fs::create_directories(logs);
    writeText(claudeHome / "settings.json", options.settings);
    const std::string state = R"({"hasCompletedOnboarding":true,"customApiKeyResponses":{"approved":[")" +
                              key.substr(key.size() - 20) + R"("],"rejected":[]},"projects":{)" +
                              nlohmann::json(options.project.string()).dump() + R"(:{"hasTrustDialogAccepted":true}}})";
    writeText(claudeHome / ".claude.json", state);
    writeText(userHome / ".claude.json", state);

    const int port = closedLoopbackPort();
    mockPID_ = veviva::ChildProcess::spawn(
        {.executable = "/usr/bin/python3",
         .arguments = {"/usr/bin/python3", (offlineAgentsFolder() / "mock_anthropic.py").string(), "--port",
                       std::to_string(port), "--scenario", options.scenario, "--logdir", logs.string(), "--cwd",
                       options.project.string(), "--max-seconds", "900"},
         .nullInput = true});
    bool up = false;
    for (int i = 0; i < 12 && !up; ++i) up = waitForLoopbackPort(port);  // python starts slowly on a loaded machine
    if (!up) {
        startError = "the fake endpoint did not start";
        return;
    }

    auto environment = offlineEnvironment(userHome);
    environment["CLAUDE_CONFIG_DIR"] = claudeHome.string();
    environment["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(port);
    environment["ANTHROPIC_API_KEY"] = key;
    environment["DISABLE_TELEMETRY"] = "1";
    environment["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
    environment["CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL"] = "1";
    std::string script = "#!/bin/sh\n";
    for (const auto& [name, value] : environment) script += "export " + name + "=" + quoted(value) + "\n";
    script += "unset VEVIVA_HOME VEVIVA_SKIP_HOOKS\ncd " + quoted(options.project.string()) + "\n";
    script += "exec " + quoted(claude.string()) + " " + quoted(options.prompt) + "\n";
    writeText(folder / "claude.sh", script);
    fs::permissions(folder / "claude.sh", fs::perms::owner_all);
    auto started = tmux({"new-session", "-d", "-s", "agent", "-x", "200", "-y", "50", (folder / "claude.sh").string()});
    if (started.exitCode != 0) startError = started.err;
}

OfflineClaudeInTmux::~OfflineClaudeInTmux() {
    tmux({"kill-server"});
    if (mockPID_ > 0) veviva::ChildProcess::stop(mockPID_, 2.0);
}

ProcessResult OfflineClaudeInTmux::tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-S", socket_});
    return runProcess(arguments, {.environment = {{"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}}});
}

std::string OfflineClaudeInTmux::screen() const { return tmux({"capture-pane", "-p", "-t", "agent"}).out; }

}  // namespace testsupport
