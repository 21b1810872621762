/*
 * Sets up what a command-line agent needs to talk to a model endpoint on this machine: dead
 * proxies, a Python server playing one scenario, state files that answer the first-run questions,
 * and a shell script that starts the agent. The environment maps built here end up as export lines
 * in that script, and the endpoint's port ties the server to the agent's base URL.
 */
#include "tests/Support/OfflineAgents.h"

#include "Platform/Process/ChildProcess.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <nlohmann/json.hpp>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Makes one shell word of any text. A single quote can't be escaped inside single quotes, so it
// closes them, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// Both spellings are set because programs differ in which they read. Loopback is exempt, or the
// agent's requests to the fake endpoint would go to the dead proxy as well.
std::map<std::string, std::string> closedProxies() {
    std::map<std::string, std::string> out;
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"})
        out[name] = "http://127.0.0.1:9";
    out["NO_PROXY"] = out["no_proxy"] = "127.0.0.1,localhost";
    return out;
}

FakeModelEndpoint::FakeModelEndpoint(const std::string& script, const std::string& scenario, const fs::path& logs,
                                     const std::vector<std::string>& extra) {
    // The port is settled before the spawn, since the script learns it from its command line; the
    // wait below then covers the script's start-up time.
    port_ = closedLoopbackPort();
    std::vector<std::string> arguments = {"/usr/bin/python3", (offlineAgentsFolder() / script).string(),
                                          "--port",           std::to_string(port_),
                                          "--scenario",       scenario,
                                          "--logdir",         logs.string(),
                                          "--max-seconds",    "900"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid_ = veviva::ChildProcess::spawn({.executable = "/usr/bin/python3", .arguments = arguments, .nullInput = true});
    up_ = waitForLoopbackPort(port_);
}

FakeModelEndpoint::~FakeModelEndpoint() {
    if (pid_ > 0) veviva::ChildProcess::stop(pid_, 2.0);
}

void writeOfflineClaudeState(const fs::path& userHome, const fs::path& claudeHome, const fs::path& project) {
    // The approval lists only the key's last 20 characters, so the key must have at least that
    // many or substr throws. The empty list is spelled out because bare braces would become null
    // in the JSON.
    const nlohmann::json state = {
        {"hasCompletedOnboarding", true},
        {"customApiKeyResponses",
         {{"approved", {offlineClaudeKey.substr(offlineClaudeKey.size() - 20)}}, {"rejected", nlohmann::json::array()}}},
        {"projects", {{project.string(), {{"hasTrustDialogAccepted", true}}}}}};
    // Only the Claude home is created here; the user home must already exist or be a parent of it.
    fs::create_directories(claudeHome);
    writeText(claudeHome / ".claude.json", state.dump());
    writeText(userHome / ".claude.json", state.dump());
}

std::map<std::string, std::string> offlineClaudeEnvironment(std::map<std::string, std::string> base,
                                                            const fs::path& claudeHome, int port) {
    base["CLAUDE_CONFIG_DIR"] = claudeHome.string();
    base["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(port);
    base["ANTHROPIC_API_KEY"] = offlineClaudeKey;
    base["DISABLE_TELEMETRY"] = "1";
    base["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
    base["CLAUDE_CODE_DISABLE_OFFICIAL_MARKETPLACE_AUTOINSTALL"] = "1";
    return base;
}

void writeAgentScript(const fs::path& file, const std::map<std::string, std::string>& environment, const fs::path& folder,
                      const std::vector<std::string>& command) {
    std::string script = "#!/bin/sh\n";
    for (const auto& [name, value] : environment) script += "export " + name + "=" + quoted(value) + "\n";
    // The unset follows the exports, so it wins even if the map holds one of these names. With
    // exec the agent replaces the shell and keeps its process id.
    script += "unset VEVIVA_HOME VEVIVA_SKIP_HOOKS\ncd " + quoted(folder.string()) + "\nexec";
    for (const auto& word : command) script += " " + quoted(word);
    writeText(file, script + "\n");
    // Replaces the mode with owner-only read, write and execute, so the file can be run directly.
    fs::permissions(file, fs::perms::owner_all);
}

}  // namespace testsupport
