#pragma once
// What the tests that run the pinned real agents offline share: the fake model endpoints of
// tests/Peers/ModelEndpoints, Claude Code's private state and environment, and the script that starts
// an agent with exactly its environment (in a terminal multiplexer, say).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Nothing may leave the machine: every proxy variable names a closed local port, and only the
// loopback addresses go without one.
std::map<std::string, std::string> closedProxies();

// One fake endpoint of tests/Peers/ModelEndpoints (`script`: "mock_anthropic.py", "mock_openai.py",
// "mock_gemini.py") on a free loopback port, playing `scenario` and logging what it is asked
// into `logs`, with `extra` arguments of its own; stopped when dropped.
class FakeModelEndpoint {
public:
    FakeModelEndpoint(const std::string& script, const std::string& scenario, const std::filesystem::path& logs,
                      const std::vector<std::string>& extra = {});
    ~FakeModelEndpoint();
    FakeModelEndpoint(const FakeModelEndpoint&) = delete;
    FakeModelEndpoint& operator=(const FakeModelEndpoint&) = delete;

    int port() const { return port_; }
    // It accepts connections (python starts slowly on a loaded machine: this waited for it).
    bool up() const { return up_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int pid_ = -1;
    int port_ = 0;
    bool up_ = false;
};

// The key the fake Anthropic endpoint takes.
inline const std::string offlineClaudeKey = "sk-ant-test-0123456789abcdefghijklmnop";

// Claude Code's own state for a run that asks nothing: onboarding done, the key approved and
// `project` trusted, written in both places it reads it from (`userHome` and `claudeHome`).
void writeOfflineClaudeState(const std::filesystem::path& userHome, const std::filesystem::path& claudeHome,
                             const std::filesystem::path& project);

// `base` (an offline environment: private home, every proxy closed) with what Claude Code
// needs to talk only to the fake endpoint at `port`: its home, the endpoint, the key, and no
// telemetry or other traffic.
std::map<std::string, std::string> offlineClaudeEnvironment(std::map<std::string, std::string> base,
                                                            const std::filesystem::path& claudeHome, int port);

// Writes an executable shell script to `file` that exports `environment`, leaves this
// program's own variables unset (the relay finds the program by its hook command), enters
// `folder` and runs `command` (program first).
void writeAgentScript(const std::filesystem::path& file, const std::map<std::string, std::string>& environment,
                      const std::filesystem::path& folder, const std::vector<std::string>& command);

}  // namespace testsupport
