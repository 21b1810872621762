#pragma once
// Acting on Claude Code background jobs through its command-line tool (continue with a
// message, stop, remove), and how a follow-up message can reach any Claude session.
#include "VevivaCore/Sessions/CodingSession.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

enum class ClaudeMessageCapability {
    readyBackground,
    busyBackground,
    readyTerminal,
    busyTerminal,
    externalSession,
    unavailable
};

namespace ClaudeMessageCapabilities {
bool canSend(ClaudeMessageCapability capability);
std::string_view explanation(ClaudeMessageCapability capability);
}  // namespace ClaudeMessageCapabilities

class ClaudeAgentControlError : public std::runtime_error {
public:
    enum class Kind { failed, unavailable, notBackground, busy, emptyMessage, timedOut };

    static ClaudeAgentControlError failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static ClaudeAgentControlError unavailable() { return {Kind::unavailable, {}}; }
    static ClaudeAgentControlError notBackground() { return {Kind::notBackground, {}}; }
    static ClaudeAgentControlError busy() { return {Kind::busy, {}}; }
    static ClaudeAgentControlError emptyMessage() { return {Kind::emptyMessage, {}}; }
    static ClaudeAgentControlError timedOut() { return {Kind::timedOut, {}}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // failed only
    std::string errorDescription() const { return what(); }
    bool operator==(const ClaudeAgentControlError& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    ClaudeAgentControlError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
};

// The environment of the user's login shell, captured once per process, so that the
// tools the agents start find what the user's terminal would find.
namespace LoginShellEnvironment {
using Environment = std::map<std::string, std::string>;
const Environment& current();
// What one capture gives: the shell's environment, or `processEnvironment` with PATH
// set to the search folders when the shell fails or prints nothing usable.
Environment capture(const std::filesystem::path& shell, const Environment& processEnvironment,
                    const std::filesystem::path& directory, double timeout = 5.0);
// The entries after the last "VEVIVA_ENV" marker of NUL-separated output; nothing without PATH.
std::optional<Environment> parse(std::string_view output);
}  // namespace LoginShellEnvironment

struct ClaudeAgentControl {
    std::filesystem::path home;
    std::optional<std::filesystem::path> executable;
    // How the control waits between steps and where the tool's environment comes from;
    // tests replace them, the program keeps the defaults.
    std::function<void(double seconds)> pause;
    std::function<LoginShellEnvironment::Environment()> baseEnvironment;
    double runTimeout = 30;  // seconds for each run of the tool

    explicit ClaudeAgentControl(std::filesystem::path home, std::optional<std::filesystem::path> executable = std::nullopt);

    static std::optional<std::string> jobID(const CodingSession& session);
    static ClaudeMessageCapability messageCapability(const CodingSession& session);
    static bool canContinue(const CodingSession& session);
    static bool canRemove(const CodingSession& session);
    static std::optional<std::vector<std::string>> resumeArguments(const std::string& message, const CodingSession& session);
    // Whether the listing shows a live process ("pid" above 0) for the job.
    static bool hasProcess(std::string_view jobID, std::string_view listing);

    // Each blocks for one or more tool runs of up to 30 s. Throw ClaudeAgentControlError
    // or the runner's ClaudeAgentStateReaderError.
    void send(const std::string& message, const CodingSession& session) const;
    void stop(const CodingSession& session) const;
    void remove(const CodingSession& session) const;

private:
    struct Output {
        std::string output;
        std::string error;
    };
    Output run(const std::vector<std::string>& arguments, const std::filesystem::path& directory) const;
};

}  // namespace veviva
