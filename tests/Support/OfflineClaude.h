#pragma once
// The pinned real Claude Code, interactive, in a tmux server of its own, offline: a private
// home in which onboarding is done, the key approved and the project trusted, the fake
// Anthropic endpoint of tests/agents-offline playing one scenario, every proxy at a closed
// local port. Dropping the value ends the agent and the endpoint.
#include "tests/Support/TestSupport.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class OfflineClaudeInTmux {
public:
    struct Options {
        std::filesystem::path project;  // where the agent runs (a ProjectFolder for the monitor to list it)
        std::string scenario = "text";
        std::string prompt;
        // settings.json of the Claude home, as given.
        std::string settings = R"({"permissions":{"defaultMode":"default","disableAutoMode":"disable"}})";
    };

    // Its files (homes, logs, the tmux socket) go into `folder`, which must exist.
    OfflineClaudeInTmux(const std::filesystem::path& claude, const std::filesystem::path& folder, const Options& options);
    ~OfflineClaudeInTmux();
    OfflineClaudeInTmux(const OfflineClaudeInTmux&) = delete;
    OfflineClaudeInTmux& operator=(const OfflineClaudeInTmux&) = delete;

    ProcessResult tmux(std::vector<std::string> arguments) const;
    std::string screen() const;

    std::filesystem::path userHome, claudeHome, logs;
    std::string startError;  // empty once the endpoint is up and the pane started

private:
    std::string socket_;
    int mockPID_ = -1;
};

}  // namespace testsupport
