#pragma once
// The live-list rules: which sessions are worth showing, how one refresh of every
// provider merges into one picture with unread marks and read errors, which session
// needs attention next, and the shell lines that reopen a session in a terminal.
#include "Platform/Clock.h"
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodexActivityTracker.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Sessions/ReadFailure.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace veviva {

// ---- Visibility -------------------------------------------------------------------

namespace CodingSessionVisibility {

// Display window of a finished session never read, when the caller sets no finite one.
inline constexpr double completionGracePeriod = 7200;
// How long after its last activity an idle or unknown Claude Code session stays shown.
inline constexpr double idleClaudeFreshness = 1800;

// `archiveAfter` in seconds; infinity sets no limit of its own.
bool shouldDisplay(const CodingSession& session, Date now, bool unread, std::optional<Date> readAt, double archiveAfter);

// Keeps finished Claude Code editor sessions that the agent listing no longer reports.
// `history` is the transcripts' snapshot, absent when that read failed.
CodexSessionSnapshot retainingClaudeCompletions(const CodexSessionSnapshot& snapshot,
                                                const std::optional<CodexSessionSnapshot>& history, Date at);

}  // namespace CodingSessionVisibility

// ---- Scratch sessions and resume lines ----------------------------------------------

// The session runs in a temporary folder (/tmp, /var/folders and their /private forms).
bool isScratch(const CodingSession& session);

// "cd -- '<cwd>' && [CLAUDE_CONFIG_DIR='<home>' ]<tool> --resume '<id>'" (or "attach '<job>'"
// for a background job); nothing unless every value has its expected form. `tool` is the
// caller's own command text and goes in unquoted.
std::optional<std::string> claudeResumeCommand(const CodingSession& session,
                                               const std::optional<std::filesystem::path>& home, const std::string& tool);
std::optional<std::string> claudeResumeCommand(const CodingSession& session,
                                               const std::optional<std::filesystem::path>& home, const std::string& tool,
                                               const std::filesystem::path& userHome);

// "cd -- '<cwd>' && [CODEX_HOME='<home>' ]<tool> resume '<id>'" for a terminal Codex session.
std::optional<std::string> codexResumeCommand(const CodingSession& session, const std::optional<std::filesystem::path>& home,
                                              const std::string& tool);
std::optional<std::string> codexResumeCommand(const CodingSession& session, const std::optional<std::filesystem::path>& home,
                                              const std::string& tool, const std::filesystem::path& userHome);

// A Claude Code background job id: 8 to 64 ASCII hexadecimal digits.
bool isClaudeJobID(std::string_view text);

// ---- Session monitor ------------------------------------------------------------------

// The result of reading one provider.
struct CodingProviderRead {
    struct Unavailable {
        std::string message;    // user-facing
        bool isAbsent = false;  // nothing to read at all for this provider
        bool operator==(const Unavailable&) const = default;
    };

    std::variant<CodexSessionSnapshot, Unavailable> value;

    static CodingProviderRead snapshot(CodexSessionSnapshot snapshot) { return {std::move(snapshot)}; }
    static CodingProviderRead unavailable(std::string message, bool isAbsent) {
        return {Unavailable{std::move(message), isAbsent}};
    }
    bool operator==(const CodingProviderRead&) const = default;
};

// Reads one provider; runs off the main thread. A reader may also throw
// CodexSessionReaderError, which counts as an unavailable read with its message.
using CodingProviderReader = std::function<CodingProviderRead()>;

class CodingSessionMonitor {
public:
    explicit CodingSessionMonitor(std::set<std::string> unreadIDs = {});

    // Runs every given reader once; a throwing reader gives an unavailable read.
    static std::map<CodingProvider, CodingProviderRead> read(const std::map<CodingProvider, CodingProviderReader>& readers);

    // Takes one refresh (providers not read are missing) and returns the sessions newly
    // marked unread, needing-the-user first.
    std::vector<CodingSession> apply(const std::map<CodingProvider, CodingProviderRead>& reads, Date at);
    // Reads with the given readers and applies the result at the clock's time.
    std::vector<CodingSession> refresh(const std::map<CodingProvider, CodingProviderReader>& readers, const Clock& clock);

    // Every provider's current sessions, latest activity first.
    std::vector<CodingSession> sessions() const;
    std::set<std::string> unreadIDs() const;
    std::vector<std::string> diagnostics() const;
    const std::set<CodingProvider>& availableProviders() const { return availableProviders_; }
    // Stands for the whole list when no provider could be read; none when every provider
    // simply is not installed (nothing failed: there is nothing to read yet).
    std::optional<std::string> readError() const;
    // The provider's error, else its first diagnostic line.
    std::optional<std::string> issue(CodingProvider provider) const;

    void markRead(const CodingSession& session);
    void markAllRead();
    // Forgets one provider entirely (its home folder changed).
    void reset(CodingProvider provider);

private:
    std::map<CodingProvider, std::vector<CodingSession>> snapshots_;
    std::map<CodingProvider, CodexActivityTracker> trackers_;
    std::map<CodingProvider, std::vector<std::string>> messages_;
    std::map<CodingProvider, std::string> errors_;
    std::set<CodingProvider> absent_;  // among those with an error: nothing to read at all
    std::set<CodingProvider> availableProviders_;
    std::set<std::string> restoredUnreadIDs_;
};

// ---- Attention cycle ------------------------------------------------------------------

namespace AttentionCycle {
// The identity after `current`, wrapping at the end; the first when `current` is absent
// or not in the list; nothing for an empty list.
std::optional<std::string> next(const std::optional<std::string>& current, const std::vector<std::string>& ids);
}  // namespace AttentionCycle

}  // namespace veviva
