/*
 * Keeps the latest sessions of each agent, decides which ones to show and builds the shell lines
 * that reopen them. A refresh runs the readers, then apply files each result by provider: a good
 * read replaces that provider's sessions and goes through its activity tracker, while a failed one
 * clears them and records the error. The sessions that the trackers hand back are returned in
 * order of urgency. The query methods only combine these per-provider maps, so apply and reset
 * must keep the maps in step with one another.
 */
#include "VevivaCore/Sessions/CodingSessionMonitor.h"

#include "VevivaCore/Sessions/ClaudeConfigDirectory.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veviva {

namespace {

namespace fs = std::filesystem;

bool isActive(CodingSessionStatus status) {
    return status == CodingSessionStatus::running || status == CodingSessionStatus::waiting;
}

// Activity this far in the future still counts; a clock skew beyond it never does.
constexpr double futureTolerance = 60;

// Seconds from `from` to `to`, taken apart so that dates centuries apart (a reader's
// earliest date for an undated session) cannot overflow the clock's integer ticks.
double secondsFrom(Date from, Date to) {
    Date::rep ticks = 0;
    // The builtin returns true on overflow. Only then is each date turned into seconds on its own
    // before subtracting; otherwise the difference is taken in whole ticks.
    if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &ticks))
        return secondsSinceEpoch(to) - secondsSinceEpoch(from);
    return std::chrono::duration_cast<Seconds>(Date::duration(ticks)).count();
}

}  // namespace

// ---- Visibility -------------------------------------------------------------------

bool CodingSessionVisibility::shouldDisplay(const CodingSession& session, Date now, bool unread, std::optional<Date> readAt,
                                            double archiveAfter) {
    // Unread sessions are shown whatever their age or status.
    if (unread) return true;

    double window = archiveAfter;
    // With archiving switched off by an infinite limit, a finished session that was never marked
    // read still leaves after the grace period; once it has a read time, the window stays
    // infinite.
    if (std::isinf(archiveAfter) && !readAt) window = completionGracePeriod;

    const double age = secondsFrom(session.lastActivityAt, now);
    // The window runs from the later of reading and last activity. With activity 100 seconds ago,
    // a read 10 seconds ago and a window of 30, settledAge is 10 and the session still shows.
    const Date settledFrom = readAt ? std::max(*readAt, session.lastActivityAt) : session.lastActivityAt;
    const double settledAge = secondsFrom(settledFrom, now);
    // The future check uses the activity date alone, so a read time cannot bring back a session
    // dated more than a minute ahead.
    const bool recentFinish = age >= -futureTolerance && settledAge <= window;

    // Running and waiting sessions skip the age limits, including the one for future dates.
    if (isActive(session.status)) return true;
    if (CodexActivityTracker::isFinished(session.status)) return recentFinish;
    // Quiet: only Claude Code keeps a fresh idle session, whatever the archive setting.
    return session.provider == CodingProvider::claude && age >= -futureTolerance && age <= idleClaudeFreshness;
}

CodexSessionSnapshot CodingSessionVisibility::retainingClaudeCompletions(const CodexSessionSnapshot& snapshot,
                                                                         const std::optional<CodexSessionSnapshot>& history,
                                                                         Date /*at*/) {
    CodexSessionSnapshot result = snapshot;
    if (!history) return result;
    // Ids in the live snapshot take precedence: an older record of the same session from history
    // is not added beside it. The diagnostics also stay those of the snapshot.
    std::set<std::string> known;
    for (const auto& session : snapshot.sessions) known.insert(session.id());
    for (const auto& session : history->sessions) {
        if (session.provider != CodingProvider::claude) continue;
        if (session.source != "vscode") continue;
        if (!session.cwd.starts_with('/')) continue;
        if (known.contains(session.id())) continue;
        if (!CodexActivityTracker::isFinished(session.status)) continue;
        result.sessions.push_back(session);
    }
    return result;
}

// ---- Scratch sessions and resume lines ----------------------------------------------

bool isScratch(const CodingSession& session) {
    // The added slash lets "/tmp" itself match "/tmp/" while "/tmpfiles" does not.
    const std::string folder = session.cwd + "/";
    for (const char* prefix : {"/tmp/", "/private/tmp/", "/var/folders/", "/private/var/folders/"})
        if (folder.starts_with(prefix)) return true;
    return false;
}

// Accepts 8 to 64 hex digits and nothing else, so a UUID written with hyphens is refused.
bool isClaudeJobID(std::string_view text) {
    if (text.size() < 8 || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

namespace {

// The checks both lines share: a canonical UUID, an absolute folder, nothing a terminal could act on.
bool resumable(const CodingSession& session) {
    // A line break in the folder name could end the command early in a terminal, so such sessions
    // get no resume line at all.
    return uuid::isCanonical(session.sessionID) && session.cwd.starts_with('/') && !shell::hasControlCharacters(session.cwd);
}

std::string changeFolder(const CodingSession& session) {
    // "--" stops cd from reading the folder as an option, and "&&" keeps the tool from starting in
    // the wrong folder when cd fails.
    return "cd -- " + shell::quoteWithDoubleQuotedQuotes(session.cwd) + " && ";
}

}  // namespace

std::optional<std::string> claudeResumeCommand(const CodingSession& session, const std::optional<fs::path>& home,
                                               const std::string& tool, const fs::path& userHome) {
    if (session.provider != CodingProvider::claude || !resumable(session)) return std::nullopt;

    std::string prefix;
    if (home) {
        if (auto custom = ClaudeConfigDirectory::custom(*home, userHome)) {
            // Gives no line rather than one without the variable, which would start the tool on a
            // different configuration folder.
            if (shell::hasControlCharacters(custom->string())) return std::nullopt;
            // The assignment ends up after "&&" and directly before the tool, so it applies to
            // that one command and not to the rest of the shell session.
            prefix = "CLAUDE_CONFIG_DIR=" + shell::quoteWithDoubleQuotedQuotes(custom->string()) + " ";
        }
    }
    if (!session.claudeJobID)
        return changeFolder(session) + prefix + tool + " --resume " + shell::quoteWithDoubleQuotedQuotes(session.sessionID);
    // A malformed job id yields nothing; it does not fall back to --resume with the session id.
    if (!isClaudeJobID(*session.claudeJobID)) return std::nullopt;
    return changeFolder(session) + prefix + tool + " attach " + shell::quoteWithDoubleQuotedQuotes(*session.claudeJobID);
}

std::optional<std::string> claudeResumeCommand(const CodingSession& session, const std::optional<fs::path>& home,
                                               const std::string& tool) {
    return claudeResumeCommand(session, home, tool, paths::userHome());
}

std::optional<std::string> codexResumeCommand(const CodingSession& session, const std::optional<fs::path>& home,
                                              const std::string& tool, const fs::path& userHome) {
    if (session.provider != CodingProvider::codex) return std::nullopt;
    // Only sessions whose source is "cli" or "tui" get a line; any other source gives nothing.
    if (session.source != "cli" && session.source != "tui") return std::nullopt;
    if (!resumable(session)) return std::nullopt;

    std::string prefix;
    if (home) {
        const fs::path standard = paths::standardized(*home);
        // Both sides are standardized, so another spelling of the default folder does not add a
        // needless CODEX_HOME.
        if (standard != paths::standardized(userHome / ".codex")) {
            if (shell::hasControlCharacters(standard.string())) return std::nullopt;
            prefix = "CODEX_HOME=" + shell::quoteWithDoubleQuotedQuotes(standard.string()) + " ";
        }
    }
    return changeFolder(session) + prefix + tool + " resume " + shell::quoteWithDoubleQuotedQuotes(session.sessionID);
}

std::optional<std::string> codexResumeCommand(const CodingSession& session, const std::optional<fs::path>& home,
                                              const std::string& tool) {
    return codexResumeCommand(session, home, tool, paths::userHome());
}

// ---- Session monitor ------------------------------------------------------------------

CodingSessionMonitor::CodingSessionMonitor(std::set<std::string> unreadIDs) : restoredUnreadIDs_(std::move(unreadIDs)) {}

std::map<CodingProvider, CodingProviderRead> CodingSessionMonitor::read(
    const std::map<CodingProvider, CodingProviderReader>& readers) {
    std::map<CodingProvider, CodingProviderRead> reads;
    for (const auto& [provider, reader] : readers) {
        // An empty reader leaves its provider out of the result, and apply then keeps that
        // provider's earlier state.
        if (!reader) continue;
        // Each reader has its own try block, so one that throws becomes an unavailable result and
        // the remaining readers still run.
        try {
            reads.insert_or_assign(provider, reader());
        } catch (const CodexSessionReaderError& error) {
            reads.insert_or_assign(provider, CodingProviderRead::unavailable(error.message(), false));
        } catch (const std::exception& error) {
            reads.insert_or_assign(provider, CodingProviderRead::unavailable(error.what(), false));
        }
    }
    return reads;
}

std::vector<CodingSession> CodingSessionMonitor::apply(const std::map<CodingProvider, CodingProviderRead>& reads, Date at) {
    std::vector<CodingSession> fresh;
    // Walks allCases instead of the map, skipping providers without a read; their sessions, errors
    // and trackers stay as they were.
    for (CodingProvider provider : CodingProviders::allCases) {
        auto entry = reads.find(provider);
        if (entry == reads.end()) continue;

        if (const auto* failure = std::get_if<CodingProviderRead::Unavailable>(&entry->second.value)) {
            snapshots_[provider].clear();
            // The tracker is told of the failure but kept, so what it knows about unread sessions
            // is not thrown away with the snapshot.
            if (auto tracker = trackers_.find(provider); tracker != trackers_.end()) tracker->second.readFailed();
            availableProviders_.erase(provider);
            errors_[provider] = failure->message;
            if (failure->isAbsent) absent_.insert(provider);
            else absent_.erase(provider);
            // An absent agent adds no diagnostic line, yet its message stays in errors_, where
            // issue and readError can find it.
            messages_[provider] =
                failure->isAbsent ? std::vector<std::string>{} : std::vector<std::string>{failure->message};
            continue;
        }

        const auto& snapshot = std::get<CodexSessionSnapshot>(entry->second.value);
        // Sessions of another provider and those in temporary folders are dropped before the
        // tracker sees them, so they can neither be announced nor become unread.
        std::vector<CodingSession> kept;
        for (const auto& session : snapshot.sessions)
            if (session.provider == provider && !isScratch(session)) kept.push_back(session);

        // The restored ids seed a tracker only when it is first created; on later calls
        // try_emplace returns the existing one unchanged.
        auto tracker = trackers_.try_emplace(provider, restoredUnreadIDs_).first;
        // Has to come before kept is moved into snapshots_ below.
        auto marked = tracker->second.accept(kept, at);
        fresh.insert(fresh.end(), std::make_move_iterator(marked.begin()), std::make_move_iterator(marked.end()));

        snapshots_[provider] = std::move(kept);
        availableProviders_.insert(provider);
        messages_[provider] = snapshot.diagnostics;
        // A good read clears both error records together, so absent_ stays a subset of errors_,
        // which readError depends on.
        errors_.erase(provider);
        absent_.erase(provider);
    }

    // Waiting and failed sessions come first, then the most recent activity, then the id. A
    // session that failed an hour ago thus precedes one that completed a minute ago.
    std::stable_sort(fresh.begin(), fresh.end(), [](const CodingSession& a, const CodingSession& b) {
        auto needsUser = [](const CodingSession& s) {
            return s.status == CodingSessionStatus::waiting || s.status == CodingSessionStatus::failed;
        };
        if (needsUser(a) != needsUser(b)) return needsUser(a);
        if (a.lastActivityAt != b.lastActivityAt) return a.lastActivityAt > b.lastActivityAt;
        return a.id() < b.id();
    });
    return fresh;
}

std::vector<CodingSession> CodingSessionMonitor::refresh(const std::map<CodingProvider, CodingProviderReader>& readers,
                                                         const Clock& clock) {
    auto reads = read(readers);
    // The time is taken after the readers finish, so activity during a slow read does not look as
    // if it lay in the future.
    return apply(reads, clock.now());
}

std::vector<CodingSession> CodingSessionMonitor::sessions() const {
    std::vector<CodingSession> all;
    for (CodingProvider provider : CodingProviders::allCases)
        if (auto found = snapshots_.find(provider); found != snapshots_.end())
            all.insert(all.end(), found->second.begin(), found->second.end());
    // The id settles equal times, so rows do not swap places between refreshes.
    std::stable_sort(all.begin(), all.end(), [](const CodingSession& a, const CodingSession& b) {
        if (a.lastActivityAt != b.lastActivityAt) return a.lastActivityAt > b.lastActivityAt;
        return a.id() < b.id();
    });
    return all;
}

std::set<std::string> CodingSessionMonitor::unreadIDs() const {
    std::set<std::string> all;
    for (const auto& [provider, tracker] : trackers_) all.insert(tracker.unreadIDs().begin(), tracker.unreadIDs().end());
    return all;
}

std::vector<std::string> CodingSessionMonitor::diagnostics() const {
    std::vector<std::string> lines;
    for (CodingProvider provider : CodingProviders::allCases)
        if (auto found = messages_.find(provider); found != messages_.end())
            lines.insert(lines.end(), found->second.begin(), found->second.end());
    return lines;
}

std::optional<std::string> CodingSessionMonitor::readError() const {
    // One provider that was read successfully is enough to suppress the general error; issue still
    // reports the others one by one.
    if (!availableProviders_.empty()) return std::nullopt;
    if (errors_.empty()) return std::string("尚未找到 Codex 或 Claude Code 的本地会话。");
    // Comparing sizes suffices because each absent provider also has an error. With two errors and
    // one absent agent the sizes differ, and the text below lists both messages.
    if (absent_.size() == errors_.size()) return std::nullopt;  // no agent installed: nothing failed
    std::string text;
    for (CodingProvider provider : CodingProviders::allCases) {
        auto found = errors_.find(provider);
        if (found == errors_.end()) continue;
        if (!text.empty()) text += '\n';
        text += found->second;
    }
    return text;
}

std::optional<std::string> CodingSessionMonitor::issue(CodingProvider provider) const {
    // A read error comes before diagnostics; without one, only the first diagnostic line is given.
    if (auto error = errors_.find(provider); error != errors_.end()) return error->second;
    if (auto lines = messages_.find(provider); lines != messages_.end() && !lines->second.empty())
        return lines->second.front();
    return std::nullopt;
}

void CodingSessionMonitor::markRead(const CodingSession& session) {
    // Does nothing for a provider that has no tracker yet, that is, before its first successful
    // read or after a reset.
    if (auto tracker = trackers_.find(session.provider); tracker != trackers_.end()) tracker->second.markRead(session.id());
}

void CodingSessionMonitor::markAllRead() {
    for (CodingProvider provider : CodingProviders::allCases)
        if (auto tracker = trackers_.find(provider); tracker != trackers_.end()) tracker->second.markAllRead();
}

// Forgets all that is held for one provider. Its next successful read builds a new tracker, seeded
// again with the ids given to the constructor.
void CodingSessionMonitor::reset(CodingProvider provider) {
    snapshots_.erase(provider);
    trackers_.erase(provider);
    messages_.erase(provider);
    errors_.erase(provider);
    absent_.erase(provider);
    availableProviders_.erase(provider);
}

// ---- Attention cycle ------------------------------------------------------------------

std::optional<std::string> AttentionCycle::next(const std::optional<std::string>& current,
                                                const std::vector<std::string>& ids) {
    if (ids.empty()) return std::nullopt;
    if (!current) return ids.front();
    auto found = std::find(ids.begin(), ids.end(), *current);
    // Wraps at the end and restarts when the current id has gone: with a, b, c, the id after c is
    // a, and an unknown id also leads to a.
    if (found == ids.end() || std::next(found) == ids.end()) return ids.front();
    return *std::next(found);
}

}  // namespace veviva
