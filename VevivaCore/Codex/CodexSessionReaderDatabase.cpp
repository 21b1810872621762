// Codex threads from its state database, each with its state from the thread history
// database and, where that does not settle it, from its rollout file.
#include "VevivaCore/Codex/CodexDatabase.h"
#include "VevivaCore/Codex/CodexSessionReaderDetail.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace veviva {

namespace {

// Lists Codex threads by joining three sources: rows of the threads table, evidence about the
// latest turn from the history database, and the thread's rollout log. readDatabase fetches the
// rows, looks up names for those without one, gathers the evidence row by row and resolves it to a
// status. The log is merged over the history only when the history does not settle the turn.
// History evidence is remembered process-wide under one mutex, which is not held while the
// database is queried. Missing threads columns end the read with an exception, while trouble with
// the history only adds a diagnostic.
const char* const historyMissing = "暂时读不到 Codex 的对话历史，任务状态改为从最近的会话日志推断，可能不够精确。";
const char* const historyPartlyUnreadable = "部分任务的历史状态不可读，已降级读取日志。";

// The history evidence of the threads read last, for one state of the history database as
// one connection saw it: unchanged, the next refresh asks the database nothing again.
struct EvidenceMemo {
    // These three fields together are the key for the whole map: a difference in one of them makes
    // every remembered entry unusable. The ordinal flag belongs to it because it changes which
    // column decides what the newest item is.
    std::uint64_t serial = 0;
    long long version = 0;
    bool hasItemOrdinal = false;
    std::map<std::string, CodexSessionReader::SessionEvidence> byID;
};

std::mutex evidenceLock;
EvidenceMemo evidenceMemo;

bool hasAll(const std::set<std::string>& columns, std::initializer_list<const char*> required) {
    for (const char* name : required)
        if (!columns.count(name)) return false;
    return true;
}

}  // namespace

// The unary "+" keeps SQLite from using an index on archived or source, so it walks the
// updated_at index newest first and stops at the limit instead of sorting every thread.
std::string CodexSessionReader::threadsStatement(const std::set<std::string>& columns, int limit, bool withBound,
                                                 bool includingArchived) {
    // readDatabase reads the nine result columns by position, from 0 for id to 8 for name. A
    // column this database lacks is replaced by an empty string literal, so the later positions do
    // not shift. A new column belongs at the end, together with the row size checks.
    std::string sql = "SELECT id, substr(title, 1, 200), ";
    sql += columns.count("preview") ? "substr(preview, 1, 600)" : "''";
    sql += ", cwd, source, updated_at, rollout_path, ";
    sql += columns.count("originator") ? "originator" : "''";
    sql += ", ";
    sql += columns.count("name") ? "substr(name, 1, 200)" : "''";
    sql += "\nFROM threads WHERE ";
    // The source condition is always present, so the optional archived test can end in AND and the
    // optional bound can begin with it.
    if (!includingArchived) sql += "+archived = 0 AND ";
    sql += "+source IN ('cli','vscode','app','desktop') ";
    // This is the statement's only parameter: the caller passes one value exactly when withBound
    // is true. The limit is written into the text directly, which an int allows.
    if (withBound) sql += "AND updated_at >= ?";
    sql += "\nORDER BY updated_at DESC LIMIT ";
    sql += std::to_string(limit);
    return sql;
}

namespace {

// The cast drops the fraction, so a bound of 100.9 seconds becomes "100" and threads updated
// within that same second are still included.
std::string wholeSeconds(Date date) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count());
}

}  // namespace

CodexSessionSnapshot CodexSessionReader::readDatabase(const std::filesystem::path& url, int limit, Date now,
                                                      std::optional<Date> since, bool includingArchived) const {
    // The lease has to live as long as the reference taken from it, so it stays in scope for the
    // whole read.
    auto lease = CodexDatabasePool::shared().acquire(url);
    ReadOnlyCodexDatabase& database = *lease;
    auto columns = database.columns("threads");
    // Only the columns the statement uses unconditionally are required here. The columns preview,
    // originator and name may be missing, and threadsStatement fills in for them.
    if (!hasAll(columns, {"id", "title", "cwd", "source", "updated_at", "rollout_path", "archived"}))
        throw CodexSessionReaderError::unavailable("不支持此版本的 Codex threads 结构。");

    std::vector<std::string> values;
    if (since) values.push_back(wholeSeconds(*since));
    auto rows = database.query(threadsStatement(columns, limit, since.has_value(), includingArchived), values);

    std::set<std::string> unnamed;
    // Only rows whose own name is empty after cleaning need the session index, so the index is not
    // consulted at all when every row has a name.
    for (const auto& row : rows)
        if (row.size() == 9 && clean(row[8], 120).empty()) unnamed.insert(row[0]);
    const auto names = unnamed.empty() ? std::map<std::string, std::string>{} : readSessionNames(unnamed);

    std::vector<std::string> diagnostics;
    std::optional<CodexDatabasePool::Lease> historyLease;
    ReadOnlyCodexDatabase* history = nullptr;
    bool hasItemOrdinal = false;
    if (auto historyURL = databaseURL("thread_history_")) {
        try {
            auto opened = CodexDatabasePool::shared().acquire(*historyURL);
            auto turnColumns = opened->columns("thread_turns");
            auto itemColumns = opened->columns("thread_items");
            if (hasAll(turnColumns, {"thread_id", "turn_id", "status", "started_at", "completed_at", "rollout_ordinal"}) &&
                hasAll(itemColumns, {"thread_id", "turn_id", "item_type", "item_json", "created_at_ms"})) {
                hasItemOrdinal = itemColumns.count("rollout_ordinal") > 0;
                // The lease moves out of the try block only after both tables have the needed
                // columns. The history pointer refers to what this lease holds, so the optional
                // must not be reset while rows are still being read.
                historyLease.emplace(std::move(opened));
                history = &**historyLease;
            }
        } catch (const CodexSessionReaderError&) {
            // Told below, as for a database that is not there.
        }
    }
    if (!history) diagnostics.push_back(historyMissing);
    std::optional<long long> historyVersion;
    if (history) {
        try {
            // Asked once before the loop, so all threads of this refresh are looked up and stored
            // under the same version.
            historyVersion = history->dataVersion();
        } catch (const CodexSessionReaderError&) {
            // Without a version nothing is remembered: every session's evidence is read afresh.
        }
    }
    // Remembered evidence, else read (and remembered when the version is known).
    auto evidenceOf = [&](const std::string& id) {
        if (historyVersion) {
            std::lock_guard lock(evidenceLock);
            const auto& memo = evidenceMemo;
            if (memo.serial == history->serial() && memo.version == *historyVersion && memo.hasItemOrdinal == hasItemOrdinal)
                if (auto found = memo.byID.find(id); found != memo.byID.end()) return found->second;
        }
        // Runs without the lock, so two refreshes may read the same thread at once, and the later
        // one simply overwrites the entry. If the query throws, nothing is stored and the next
        // refresh asks again.
        SessionEvidence read = historyEvidence(*history, id, hasItemOrdinal);
        if (historyVersion) {
            std::lock_guard lock(evidenceLock);
            auto& memo = evidenceMemo;
            // Another key replaces the whole memo. With 40 threads remembered for version 7, the
            // first thread stored for version 8 drops all 40.
            if (memo.serial != history->serial() || memo.version != *historyVersion || memo.hasItemOrdinal != hasItemOrdinal)
                memo = EvidenceMemo{history->serial(), *historyVersion, hasItemOrdinal, {}};
            memo.byID.insert_or_assign(id, read);
        }
        return read;
    };

    std::vector<CodingSession> sessions;
    std::size_t malformed = 0;
    const auto sessionsFolder = resolvedSessionsFolder();
    for (const auto& row : rows) {
        stopIfCancelled(cancellation);
        // The size test comes first because everything below indexes the row up to position 8. A
        // skipped row is counted and reported after the loop.
        if (row.size() != 9 || !uuid::isCanonical(row[0])) {
            ++malformed;
            continue;
        }
        const std::string& id = row[0];
        // A value that is no number becomes 0, and one too large for a Date becomes Date{}, so
        // both end up at the epoch and the row is kept.
        Date updatedAt = codexdetail::dateFromSeconds(codexdetail::number(row[5]).value_or(0)).value_or(Date{});

        SessionEvidence evidence;
        bool historyUnreadable = false;
        if (history) {
            try {
                evidence = evidenceOf(id);
            } catch (const CodexSessionReaderError&) {
                // The failure concerns this thread alone. It goes on with empty evidence, so its
                // state comes from the rollout file, and the user is told once for all such
                // threads.
                evidence = SessionEvidence{};
                historyUnreadable = true;
            }
        }

        struct stat info {};
        // The call also fills info. A link count of 0 afterwards means there are no file
        // properties, in which case the modification time stays in the distant past.
        auto rolloutURL = safeRolloutURL(row[6], sessionsFolder, &info);
        if (rolloutURL) {
            Date modified = distantPast();
            if (info.st_nlink != 0)
                modified = Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                           std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            // A finished turn the history already describes, with no newer file, needs no parse.
            bool settled = evidence.lifecycle && *evidence.lifecycle != "inProgress" &&
                           modified <= evidence.lastActivity.value_or(distantPast());
            // With a turn completed at 10:00:05, a file modified at 10:00:05 is skipped and one
            // modified at 10:00:09 is parsed. Without history there is no lifecycle, so the file
            // is always parsed. The last argument picks the separate cache for reads that have a
            // time bound.
            if (!settled) evidence.merge(readRollout(*rolloutURL, false, &info, since.has_value()).evidence);
        }

        auto [status, detail] = evidence.resolved(now);
        // The title is the first of these that is not empty: the row's own name, the session index
        // name, the thread title, the fixed placeholder.
        std::string title = clean(row[8], 120);
        if (title.empty()) {
            auto named = names.find(id);
            title = named != names.end() ? named->second : clean(row[1], 120);
        }
        if (title.empty()) title = "未命名 Codex 任务";
        // Questions and plan are handed out only with the waiting status, so a question left over
        // in a finished turn's evidence does not reach the session.
        bool waiting = status == CodingSessionStatus::waiting;

        sessions.push_back(CodingSession{
            .sessionID = id,
            .provider = CodingProvider::codex,
            .title = title,
            .preview = clean(!evidence.preview.empty() ? evidence.preview : row[2], 280),
            .lastPrompt = clean(evidence.lastPrompt, 200),
            .cwd = row[3],
            .isProjectless = false,
            .source = source(row[4], row[7]),
            .updatedAt = updatedAt,
            .lastActivityAt = evidence.lastActivity.value_or(updatedAt),
            .status = status,
            .statusDetail = detail,
            .codexQuestions =
                waiting ? evidence.openQuestions.value_or(std::vector<CodexQuestion>{}) : std::vector<CodexQuestion>{},
            .codexPlan = waiting ? evidence.pendingPlan(now) : std::nullopt,
            .rolloutPath = rolloutURL ? std::optional<std::string>(rolloutURL->string()) : std::nullopt,
        });
        if (historyUnreadable &&
            std::find(diagnostics.begin(), diagnostics.end(), historyPartlyUnreadable) == diagnostics.end())
            diagnostics.push_back(historyPartlyUnreadable);
    }
    // One odd row never hides the others, but the user learns that something was left out.
    if (malformed > 0)
        diagnostics.push_back("Codex 任务索引中有 " + std::to_string(malformed) + " 条记录无法识别，已跳过。");

    return CodexSessionSnapshot{.sessions = sorted(std::move(sessions), static_cast<std::size_t>(limit)),
                                .diagnostics = std::move(diagnostics)};
}

}  // namespace veviva
