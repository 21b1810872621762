#pragma once
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Sessions/ReadFailure.h"
#include "VevivaCore/Support/Json.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace veviva {

class ReadOnlyCodexDatabase;

// The Codex session reader: everything this program learns about Codex threads comes
// through it, from the files in Codex's home (state and history databases, rollout
// files, session index, the desktop app's global state). It only ever reads them.
// Every read is synchronous and may block on the file system; run it off the main thread.
struct CodexSessionReader {
    std::filesystem::path home;
    // When set and raised, the history read stops with ReadCancelled.
    const std::atomic<bool>* cancellation = nullptr;

    CodexSessionReader() = default;
    explicit CodexSessionReader(std::filesystem::path codexHome) : home(std::move(codexHome)) {}

    // The window in which recorded activity counts as "still running".
    static constexpr double activityFreshness = 300;
    // The date a missing time stands for when something must be ordered.
    static Date distantPast() { return Date::min(); }

    // What the history database or a rollout file tells about one thread.
    struct SessionEvidence {
        std::optional<std::string> lifecycle;
        std::optional<std::string> turnID;
        std::optional<Date> lifecycleAt;
        std::optional<Date> lastActivity;
        std::string preview;
        std::map<std::string, Date> pendingInputs;  // call id -> when the input request opened
        std::optional<std::vector<CodexQuestion>> openQuestions;
        std::optional<Date> openQuestionAt;
        std::optional<Date> lastUserMessageAt;
        std::string lastPrompt;
        std::optional<Date> lastPromptAt;
        std::optional<CodexPlan> plan;
        std::optional<Date> planAt;

        void recordActivity(Date date);
        void recordPrompt(const std::string& text, Date date);
        void setLifecycle(const std::string& word, Date date, const std::optional<std::string>& turn);
        void recordUserMessage(Date date);
        // Folds `other` (a rollout's evidence) into this one (the history's).
        void merge(const SessionEvidence& other);
        std::optional<CodexPlan> pendingPlan(Date now) const;
        std::pair<CodingSessionStatus, std::string> resolved(Date now) const;
    };

    // What one rollout file says about its thread.
    struct Rollout {
        std::optional<std::string> id;
        std::string source;
        std::string cwd;
        std::string title;
        std::optional<Date> createdAt;
        bool isSubagent = false;
        SessionEvidence evidence;
    };

    // Parsed rollouts, keyed by parse mode and path, valid while size and modification time hold.
    class RolloutCache {
    public:
        Rollout rollout(const std::filesystem::path& url, bool includeMetadata, const std::function<Rollout()>& read);
        // With the file's properties already at hand (from one lstat or stat).
        Rollout rollout(const std::filesystem::path& url, bool includeMetadata, const struct stat& info,
                        const std::function<Rollout()>& read);
        std::size_t size() const;

    private:
        struct Entry {
            long long size = 0;
            long long modifiedSeconds = 0;
            long long modifiedNanoseconds = 0;
            Rollout rollout;
        };
        mutable std::mutex lock_;
        std::map<std::string, Entry> entries_;
    };
    // The caches every reader of this process shares: one for the live list, one for the
    // history, so reading the history does not push out what the live list reads.
    static RolloutCache& rolloutCache();
    static RolloutCache& historyRolloutCache();

    // Sources the rollout fallback lists.
    static const std::set<std::string>& allowedSources();

    // --- The snapshot ---
    // The live list: the newest threads, most urgent first; at most 100.
    CodexSessionSnapshot readSnapshot(int limit, Date now) const;
    std::vector<CodingSession> readSessions(int limit, Date now) const;
    // Threads updated at or after `since`, archived ones included; at most 2000.
    CodexSessionSnapshot readHistorySnapshot(Date since, int limit, Date now) const;
    // Which of these thread ids the state database marks as archived.
    std::set<std::string> readArchivedThreadIDs(const std::set<std::string>& ids) const;

    // --- The state database ---
    CodexSessionSnapshot readDatabase(const std::filesystem::path& url, int limit, Date now, std::optional<Date> since,
                                      bool includingArchived) const;
    // The statement that lists threads, newest first (`withBound`: updated_at >= ?).
    static std::string threadsStatement(const std::set<std::string>& columns, int limit, bool withBound,
                                        bool includingArchived);
    // The newest database file in `home` whose name starts with the prefix ("state_", "thread_history_").
    std::optional<std::filesystem::path> databaseURL(std::string_view prefix) const;

    // --- Thread history and names ---
    SessionEvidence historyEvidence(ReadOnlyCodexDatabase& history, const std::string& id, bool hasItemOrdinal) const;
    // Thread id -> name from session_index.jsonl; `only` limits the ids looked at.
    std::map<std::string, std::string> readSessionNames(const std::optional<std::set<std::string>>& only) const;

    // --- Rollout files ---
    std::vector<CodingSession> readRecentRollouts(int limit, Date now, std::optional<Date> since) const;
    // The resolved path when `path` names a .jsonl file inside home/sessions; nothing otherwise.
    std::optional<std::filesystem::path> safeRolloutURL(std::string_view path) const;
    // The same against home/sessions resolved once by the caller (resolvedSessionsFolder);
    // `info`, when given, receives the file's lstat (st_nlink 0 when it could not be taken).
    std::optional<std::filesystem::path> safeRolloutURL(std::string_view path, const std::filesystem::path& resolvedSessions,
                                                        struct stat* info = nullptr) const;
    // home/sessions, resolved; empty when it cannot be.
    std::filesystem::path resolvedSessionsFolder() const;
    Rollout readRollout(const std::filesystem::path& url, bool includeMetadata) const;
    // `info`: the file's lstat when known; `history`: for the history rather than the live list.
    Rollout readRollout(const std::filesystem::path& url, bool includeMetadata, const struct stat* info, bool history) const;
    static Rollout parseRollout(const std::filesystem::path& url, bool includeMetadata);

    // --- Common rules ---
    // Turns the value found under a request's "questions" key (null when absent) into questions.
    static std::vector<CodexQuestion> parseQuestions(const Json& value, const std::optional<std::string>& sourceItemID);
    // White-space runs collapsed to one space, ends trimmed, at most `limit` characters.
    static std::string clean(std::string_view text, std::size_t limit);
    // Most urgent status first, then the latest activity, then the id; at most `limit`.
    static std::vector<CodingSession> sorted(std::vector<CodingSession> sessions, std::size_t limit);
    static int rank(CodingSessionStatus status);
    // The complete lines of a file's head (prefixBytes) or tail (suffixBytes); pass exactly one.
    static std::vector<std::string> lines(const std::filesystem::path& url, std::optional<std::size_t> prefixBytes,
                                          std::optional<std::size_t> suffixBytes);
    // ISO 8601 internet date-time, with or without a fraction, "Z" or an offset.
    static std::optional<Date> timestamp(const std::optional<std::string>& text);
    // The fast path: "YYYY-MM-DDTHH:MM:SS[.fraction]Z" only, milliseconds kept.
    static std::optional<Date> utcTimestamp(std::string_view text);

    // The text of a user message's "content" array; nothing for injected context.
    static std::optional<std::string> promptText(const Json& value);
    static std::optional<std::string> planText(const Json& value);
    // The session's source word from where Codex says it started and the client that started it.
    static std::string source(const std::string& source, const std::string& originator);

private:
    CodexSessionSnapshot readSnapshot(int limit, Date now, std::optional<Date> since, bool includingArchived) const;
    CodexSessionSnapshot applyingProjectlessMetadata(CodexSessionSnapshot snapshot) const;
};

}  // namespace veviva
