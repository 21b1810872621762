#pragma once
// The pinned real Claude Code, offline: a private home in which onboarding is done, the key
// approved and the project trusted, the fake Anthropic endpoint of tests/Peers/ModelEndpoints playing
// one scenario, every proxy at a closed local port; and the same agent interactive in a tmux
// server of its own. Dropping a value ends what it started.
#include "tests/Support/TestSupport.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class FakeModelEndpoint;

// Claude Code ready to run: its homes and the endpoint's log in `folder` (which must exist), and
// `script` ("claude.sh" there), which runs it in the project with that environment alone.
class OfflineClaude {
public:
    struct Options {
        std::filesystem::path project;  // where the agent runs (a ProjectFolder for the monitor to list it)
        std::string scenario = "text";
        std::vector<std::string> arguments;  // after the program (a prompt, say)
        // settings.json of the Claude home, as given.
        std::string settings = R"({"permissions":{"defaultMode":"default","disableAutoMode":"disable"}})";
    };

    OfflineClaude(const std::filesystem::path& claude, const std::filesystem::path& folder, const Options& options);
    ~OfflineClaude();
    OfflineClaude(const OfflineClaude&) = delete;
    OfflineClaude& operator=(const OfflineClaude&) = delete;

    std::filesystem::path userHome, claudeHome, logs, script;
    std::string startError;  // empty once the endpoint is up

private:
    std::unique_ptr<FakeModelEndpoint> endpoint_;
};

// That agent interactive in a tmux pane ("agent") of a tmux server of its own.
class OfflineClaudeInTmux {
public:
    struct Options {
        std::filesystem::path project;
        std::string scenario = "text";
        std::string prompt;
        std::string settings = OfflineClaude::Options{}.settings;
    };

    // Its files (homes, logs, the tmux socket) go into `folder`, which must exist.
    OfflineClaudeInTmux(const std::filesystem::path& claude, const std::filesystem::path& folder, const Options& options);
    ~OfflineClaudeInTmux();
    OfflineClaudeInTmux(const OfflineClaudeInTmux&) = delete;
    OfflineClaudeInTmux& operator=(const OfflineClaudeInTmux&) = delete;

    ProcessResult tmux(std::vector<std::string> arguments) const;
    std::string screen() const;

private:
    OfflineClaude agent_;  // first: made before the fields below, which copy it, and ended last

public:
    std::filesystem::path userHome, claudeHome, logs;
    std::string startError;  // empty once the endpoint is up and the pane started

private:
    std::string socket_;
};

}  // namespace testsupport
