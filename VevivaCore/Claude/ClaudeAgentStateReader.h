#pragma once
// Claude Code's own listing of its sessions (`claude agents --json --all`): finding and
// running the tool, and turning the listing into the Claude sessions of the live list.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

class ClaudeAgentListingCache;

class ClaudeAgentStateReaderError : public std::runtime_error {
public:
    enum class Kind { commandFailed, unavailable, launchFailed, timedOut, outputTooLarge, malformed };
    static constexpr double defaultListingSeconds = 5.0;

    static ClaudeAgentStateReaderError commandFailed(int status) { return {Kind::commandFailed, status}; }
    static ClaudeAgentStateReaderError unavailable() { return {Kind::unavailable, 0}; }
    static ClaudeAgentStateReaderError launchFailed() { return {Kind::launchFailed, 0}; }
    // `seconds`: the limit that passed, named in the text.
    static ClaudeAgentStateReaderError timedOut(double seconds = defaultListingSeconds) {
        return {Kind::timedOut, 0, seconds};
    }
    static ClaudeAgentStateReaderError outputTooLarge() { return {Kind::outputTooLarge, 0}; }
    static ClaudeAgentStateReaderError malformed() { return {Kind::malformed, 0}; }

    Kind kind() const { return kind_; }
    int status() const { return status_; }       // commandFailed only
    double seconds() const { return seconds_; }  // timedOut only
    std::string errorDescription() const { return what(); }
    bool operator==(const ClaudeAgentStateReaderError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && seconds_ == other.seconds_;
    }

private:
    ClaudeAgentStateReaderError(Kind kind, int status, double seconds = 0);
    Kind kind_;
    int status_;
    double seconds_;
};

struct ClaudeAgentStateReader {
    std::filesystem::path home;
    std::optional<std::filesystem::path> executable;
    // Seconds for one listing: a run takes over a second and a half of a loaded core with 50
    // sessions; tests of the real tool on a loaded machine give it more.
    double listingTimeout = ClaudeAgentStateReaderError::defaultListingSeconds;
    // Where the listing's last output is kept between reads; none: the tool runs on every read.
    std::shared_ptr<ClaudeAgentListingCache> listingCache;

    explicit ClaudeAgentStateReader(std::filesystem::path home,
                                    std::optional<std::filesystem::path> executable = std::nullopt)
        : home(std::move(home)), executable(std::move(executable)) {}

    // What one run of a program gave.
    struct RunResult {
        int status = 0;
        std::string output;
        std::string error;
        bool operator==(const RunResult&) const = default;
    };

    // A runnable Claude Code tool: the explicit one, or "claude" in the search folders.
    std::optional<std::filesystem::path> resolveExecutable() const;
    // ~/.local/bin and the usual system folders, then this process's PATH, absolute and unique.
    static std::vector<std::string> searchDirectories();
    static std::vector<std::string> searchDirectories(const std::filesystem::path& userHome,
                                                      const std::optional<std::string>& pathVariable);

    // Runs any program with an argument list, the complete environment given, a working
    // folder and a time limit; standard output is capped at 2 MiB.
    // Throws launchFailed, timedOut or outputTooLarge; a non-zero status is returned.
    static RunResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const std::filesystem::path& directory,
                         double timeout);

    // The processes that Claude Code's state files in `folder` mark as plain shells.
    static std::set<long long> shellPIDs(const std::filesystem::path& folder);

    // The live Claude sessions: runs the listing (`listingTimeout`), checks claimed terminal
    // processes with `ps`, and fills titles and prompts from `history`.
    CodexSessionSnapshot readSnapshot(const std::optional<CodexSessionSnapshot>& history, int limit, Date now) const;

    // The listing's bytes to sessions, before the terminal check.
    static CodexSessionSnapshot parse(std::string_view data, const std::optional<CodexSessionSnapshot>& history, int limit,
                                      Date now, const std::set<long long>& shellPIDs);

    // "<folder>-<1 to 8 hex digits>": a name Claude Code made up from the working folder.
    static bool isGeneratedName(std::string_view name, std::string_view cwd);

    // The identities ("claude:<id>") of sessions whose terminal process `ps` shows
    // started within 120 s of the listed start (lines "pid tty lstart").
    static std::set<std::string> terminalIDs(const std::vector<CodingSession>& sessions, std::string_view psOutput);
};

}  // namespace veviva
