/*
 * Turns one provider's data folder into a CodingProviderRead. `read` checks the folder, takes the
 * time once and goes on to `readCodex` or `readClaude`, which call the replaceable readers that
 * `system` wires to the real ones. Codex sessions get their running terminals attached. Claude
 * sessions come from the live listing, with the transcripts as its history and as the fallback
 * when it fails. A reader's exception ends as text in the result instead of reaching the caller.
 */
#include "VevivaCore/Monitor/MonitorReaders.h"

#include "Platform/Log.h"
#include "VevivaCore/Claude/ClaudeAgentListingCache.h"
#include "VevivaCore/Claude/ClaudeAgentStateReader.h"
#include "VevivaCore/Claude/ClaudeSessionReader.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Sessions/ReadFailure.h"
#include "VevivaCore/Support/Text.h"

#include <exception>
#include <system_error>

namespace veviva {

namespace fs = std::filesystem;

MonitorReaders MonitorReaders::system(std::optional<fs::path> claudeExecutable,
                                      std::shared_ptr<const ProcessTable> processes,
                                      std::optional<double> claudeListingTimeout) {
    MonitorReaders readers;
    readers.codex = [](const fs::path& home, int limit, Date now) {
        return CodexSessionReader(home).readSnapshot(limit, now);
    };
    // The capture creates one RunningTerminals when the readers are built; later calls and copies
    // of this function share it instead of starting a new one.
    readers.codexTerminals = [terminals = std::make_shared<CodexTerminals::RunningTerminals>(std::move(processes))] {
        return terminals->read();
    };
    readers.claudeHistory = [](const fs::path& home, int limit, Date now) {
        return ClaudeSessionReader(home).readSnapshot(limit, now);
    };
    // A ClaudeAgentStateReader lives for one call, so the listing cache is held by the closure and
    // handed to each new reader; without that the last listing would be lost between refreshes.
    readers.claudeLive = [claudeExecutable = std::move(claudeExecutable), claudeListingTimeout,
                          listings = std::make_shared<ClaudeAgentListingCache>()](
                             const fs::path& home, const std::optional<CodexSessionSnapshot>& history, int limit, Date now) {
        ClaudeAgentStateReader reader(home, claudeExecutable);
        reader.listingCache = listings;
        if (claudeListingTimeout) reader.listingTimeout = *claudeListingTimeout;
        return reader.readSnapshot(history, limit, now);
    };
    readers.codexArchived = [](const fs::path& home, const std::set<std::string>& threadIDs) {
        return CodexSessionReader(home).readArchivedThreadIDs(threadIDs);
    };
    return readers;
}

namespace {

bool somethingExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The flag is true just when the user did not choose the folder and it is absent now. That matches
// what `read` passes for a folder missing at the start, so one that vanishes during the read ends
// the same way.
CodingProviderRead failed(CodingProvider provider, const std::exception_ptr& failure, const fs::path& home,
                          bool configured) {
    return CodingProviderRead::unavailable(std::string(label(provider)) + "：" + readFailureDescription(failure),
                                           !configured && !somethingExists(home));
}

CodingProviderRead readCodex(const MonitorReaders& readers, const fs::path& home, bool configured, Date now) {
    try {
        auto snapshot = readers.codex(home, MonitorRead::sessionLimit, now);
        // An unset terminal reader counts as no running terminals; one that throws makes the whole
        // Codex read unavailable, although the snapshot was already read.
        auto processes = readers.codexTerminals ? readers.codexTerminals() : std::vector<CodexTerminals::TUI>{};
        snapshot.sessions = CodexTerminals::attach(std::move(snapshot.sessions), processes);
        return CodingProviderRead::snapshot(std::move(snapshot));
    } catch (...) {
        return failed(CodingProvider::codex, std::current_exception(), home, configured);
    }
}

// Logs a failed transcripts read unless the last one failed the same way.
void noteHistoryRead(const MonitorReaders& readers, const std::optional<std::string>& failure) {
    if (!readers.claudeHistoryLogged) return;
    auto& logged = *readers.claudeHistoryLogged;
    std::lock_guard lock(logged.mutex);
    if (!failure) {
        // Forgetting the text after a good read lets the same failure be logged again later: fail,
        // fail, good, fail gives two log lines.
        logged.last.clear();
        return;
    }
    if (*failure == logged.last) return;
    logged.last = *failure;
    Log::error("monitor", "Claude Code transcripts read failed: " + text::collapseWhitespace(*failure));
}

CodingProviderRead readClaude(const MonitorReaders& readers, const fs::path& home, bool configured, Date now) {
    std::optional<CodexSessionSnapshot> history;
    try {
        history = readers.claudeHistory(home, MonitorRead::sessionLimit, now);
        noteHistoryRead(readers, std::nullopt);
    } catch (...) {
        // The live listing goes on without the transcripts; what the user cannot see is logged.
        noteHistoryRead(readers, readFailureDescription(std::current_exception()));
    }
    // Kept outside the catch block because the choice between fallback and failure comes later and
    // both need its text.
    std::exception_ptr failure;
    try {
        auto live = readers.claudeLive(home, history, MonitorRead::sessionLimit, now);
        return CodingProviderRead::snapshot(CodingSessionVisibility::retainingClaudeCompletions(live, history, now));
    } catch (...) {
        failure = std::current_exception();
    }
    // With both reads failed, the user is told of the listing's failure; the transcripts' failure
    // went to the log only.
    if (!history) return failed(CodingProvider::claude, failure, home, configured);
    // Starts with no sessions, so nothing from the transcripts is passed on as live; they enter
    // only as the history argument below.
    CodexSessionSnapshot kept{{}, history->diagnostics};
    kept.diagnostics.push_back(std::string(MonitorRead::claudeLiveUnavailableNote) + readFailureDescription(failure));
    try {
        return CodingProviderRead::snapshot(CodingSessionVisibility::retainingClaudeCompletions(kept, history, now));
    } catch (...) {
        return failed(CodingProvider::claude, std::current_exception(), home, configured);
    }
}

}  // namespace

std::string MonitorRead::missingFolderMessage(CodingProvider provider) {
    return std::string(label(provider)) + "：未找到数据目录。";
}

CodingProviderRead MonitorRead::read(const MonitorReaders& readers, CodingProvider provider, const fs::path& home,
                                     bool configured, const Clock& clock) {
    try {
        if (!somethingExists(home)) return CodingProviderRead::unavailable(missingFolderMessage(provider), !configured);
        // One time for the whole read, so the history, the live listing and the retained
        // completions are judged against the same moment.
        const Date now = clock.now();
        if (provider == CodingProvider::codex) return readCodex(readers, home, configured, now);
        return readClaude(readers, home, configured, now);
    } catch (...) {
        return failed(provider, std::current_exception(), home, configured);
    }
}

}  // namespace veviva
