// One Codex snapshot: from the state database, else from the recent rollout files,
// with the desktop app's projectless threads marked.
#include "Platform/Files/FileIO.h"
#include "Platform/Files/RegularFiles.h"
#include "VevivaCore/Codex/CodexDatabase.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"
#include "VevivaCore/Support/FileSignatureCache.h"
#include "VevivaCore/Support/Uuid.h"

#include <memory>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace veviva {

namespace {

// Builds a Codex session list from the state database, or from recent rollout logs when no
// database is found or reading it throws a CodexSessionReaderError; each fallback leaves
// diagnostics saying why. The two public snapshot calls run the four-argument overload first and
// then pass its result through applyingProjectlessMetadata, which sets a flag on each session from
// the desktop app's global state JSON. readArchivedThreadIDs stands apart: it queries the database
// directly and throws when that cannot answer, with no log fallback.
constexpr std::size_t globalStateLimit = 8388608;  // 8 MiB
const char* const compatibilityNote = "兼容模式仅查看最近 14 天的本地日志；运行和等待状态依据近期记录，非实时连接。";

// At most limit + 1 bytes, so "too large" can be told from "exactly the limit".
std::optional<std::string> readBounded(const std::filesystem::path& file, std::size_t limit) {
    return regularfile::read(file, limit + 1);
}

// What the desktop app's global state says about projects; `usable` false when it says nothing.
struct ProjectRecords {
    bool usable = false;
    std::set<std::string> projectless;
    std::map<std::string, std::string> projectOf;
    bool skipped = false;
};

ProjectRecords parseProjectRecords(const std::filesystem::path& file) {
    ProjectRecords records;
    auto bytes = readBounded(file, globalStateLimit);
    // A file one byte or more over the limit arrives as 8388609 bytes and is refused whole, since
    // cut-off JSON could not be parsed; exactly 8388608 bytes still passes.
    if (!bytes || bytes->empty() || bytes->size() > globalStateLimit) return records;
    auto root = json::parseObject(*bytes);
    if (!root || root->empty()) return records;
    const Json* listed = json::array(*root, "projectless-thread-ids");
    if (!listed) return records;
    // Set as soon as the list exists, even an empty one. An empty list therefore clears the flag
    // on every session, while a missing list leaves the flags as they were.
    records.usable = true;

    // One odd entry is skipped on its own; it never voids the others.
    for (const auto& entry : *listed) {
        if (entry.is_string()) {
            records.projectless.insert(entry.get<std::string>());
        } else {
            records.skipped = true;
        }
    }
    if (const Json* assignments = json::member(*root, "thread-project-assignments");
        assignments && !assignments->is_object()) {
        records.skipped = true;
    } else if (assignments) {
        for (const auto& [thread, assignment] : assignments->items()) {
            if (!assignment.is_object()) {
                records.skipped = true;
                continue;
            }
            // An assignment without a projectId is kept as "", which applyingProjectlessMetadata
            // treats as having no project.
            records.projectOf[thread] = json::string(assignment, "projectId").value_or("");
        }
    }
    return records;
}

}  // namespace

CodexSessionSnapshot CodexSessionReader::readSnapshot(int limit, Date now, std::optional<Date> since,
                                                      bool includingArchived) const {
    // A limit of 500 becomes 100 for a plain snapshot but stays 500 for a history read, which
    // passes `since`.
    const int cap = since ? 2000 : 100;
    // Comes before the folder check, so a zero or negative limit gives an empty snapshot even
    // where the data folder is missing.
    if (limit < 1) return {};
    const int effective = std::min(limit, cap);

    std::error_code error;
    // With the error_code overload a failed check returns false instead of throwing, so it too
    // ends in the unavailable error.
    if (!std::filesystem::exists(home, error))
        throw CodexSessionReaderError::unavailable("未找到 Codex 数据目录：" + home.string());

    std::vector<std::string> diagnostics;
    if (auto url = databaseURL("state_")) {
        try {
            // Success returns at once, so the diagnostics gathered here only ever accompany the
            // log fallback. Exceptions of other types are not caught and reach the caller.
            return readDatabase(*url, effective, now, since, includingArchived);
        } catch (const CodexSessionReaderError&) {
            diagnostics.push_back("Codex 本地数据库不可读或结构不兼容，已尝试读取会话日志。");
        }
    } else {
        diagnostics.push_back("未找到 Codex 会话数据库，已尝试读取会话日志。");
    }
    auto sessions = readRecentRollouts(effective, now, since);
    diagnostics.push_back(compatibilityNote);
    return CodexSessionSnapshot{.sessions = std::move(sessions), .diagnostics = std::move(diagnostics)};
}

CodexSessionSnapshot CodexSessionReader::readSnapshot(int limit, Date now) const {
    return applyingProjectlessMetadata(readSnapshot(limit, now, std::nullopt, false));
}

std::vector<CodingSession> CodexSessionReader::readSessions(int limit, Date now) const {
    return readSnapshot(limit, now).sessions;
}

CodexSessionSnapshot CodexSessionReader::readHistorySnapshot(Date since, int limit, Date now) const {
    return applyingProjectlessMetadata(readSnapshot(limit, now, since, true));
}

CodexSessionSnapshot CodexSessionReader::applyingProjectlessMetadata(CodexSessionSnapshot snapshot) const {
    if (snapshot.sessions.empty()) return snapshot;
    // Parsed again only when the file changed: it can be megabytes and is read every refresh.
    static FileSignatureCache<std::shared_ptr<const ProjectRecords>> cache;
    const auto file = home / ".codex-global-state.json";
    auto records = cache.value(file, [&] { return std::make_shared<const ProjectRecords>(parseProjectRecords(file)); });
    if (!records->usable) return snapshot;
    const auto& projectless = records->projectless;
    const auto& projectOf = records->projectOf;

    for (auto& session : snapshot.sessions) {
        auto assigned = projectOf.find(session.sessionID);
        // A non-empty project beats the projectless list: an id that is listed and assigned to
        // "p1" is not projectless, one listed and assigned to "" is.
        bool hasProject = assigned != projectOf.end() && !assigned->second.empty();
        session.isProjectless = projectless.count(session.sessionID) > 0 && !hasProject;
    }
    if (records->skipped) snapshot.diagnostics.push_back("Codex 桌面端的项目记录中有无法识别的条目，已跳过。");
    return snapshot;
}

std::set<std::string> CodexSessionReader::readArchivedThreadIDs(const std::set<std::string>& ids) const {
    std::vector<std::string> asked;
    // Ids in any other form are dropped without an error and so never appear in the result.
    for (const auto& id : ids)
        if (uuid::isCanonical(id)) asked.push_back(id);  // a std::set is already in ascending order
    // Nothing left to ask means no database is needed, so this case cannot throw for a missing
    // one.
    if (asked.empty()) return {};

    auto url = databaseURL("state_");
    if (!url) throw CodexSessionReaderError::unavailable("未找到 Codex 会话数据库，暂时无法确认任务归档状态。");
    // `database` refers into the lease, which has to stay in scope until the last query is done.
    auto lease = CodexDatabasePool::shared().acquire(*url);
    ReadOnlyCodexDatabase& database = *lease;
    auto columns = database.columns("threads");
    if (!columns.count("id") || !columns.count("archived"))
        throw CodexSessionReaderError::unavailable("不支持此版本的 Codex threads 归档结构。");

    std::set<std::string> archived;
    // Queries go in batches of 100 to bound the placeholders per statement: 250 ids run as 0-99,
    // 100-199 and 200-249.
    for (std::size_t start = 0; start < asked.size(); start += 100) {
        std::vector<std::string> slice(asked.begin() + static_cast<std::ptrdiff_t>(start),
                                       asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), start + 100)));
        std::string sql = "SELECT id FROM threads WHERE archived != 0 AND id IN (";
        // Three ids give "?,?,?"; the ids themselves travel separately in `slice` and never enter
        // the SQL text.
        for (std::size_t i = 0; i < slice.size(); ++i) sql += i == 0 ? "?" : ",?";
        sql += ")";
        for (const auto& row : database.query(sql, slice))
            if (!row.empty()) archived.insert(row[0]);
    }
    return archived;
}

}  // namespace veviva
