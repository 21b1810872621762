/*
 * Finds the newest matching SQLite file in a Codex home and runs read-only queries on it,
 * returning every value as text. The constructor checks the file and its side files before SQLite
 * opens them, and picks the way to open by whether a write-ahead log is there. query() takes its
 * statement from a cache keyed by the SQL text, binds the values, copies out the rows and leaves
 * the statement ready for reuse. The cached statements belong to the connection and live until the
 * destructor. Failures to open, prepare, bind or step are thrown as
 * CodexSessionReaderError::unavailable with a text for the user.
 */
#include "VevivaCore/CodexDatabase.h"

#include "Platform/RegularFiles.h"

#include "VevivaCore/CodexSessions.h"

#include <sqlite3.h>

#include <algorithm>

namespace veviva {

namespace {

constexpr const char* openFailed = "无法只读打开 Codex 数据库。";
constexpr const char* incompatible = "Codex 数据库结构不兼容。";
constexpr const char* bindFailed = "无法读取 Codex 任务索引。";
constexpr const char* busyOrUnreadable = "Codex 数据库正忙或不可读，请稍后重试。";

bool isBusy(int code) {
    // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY.
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Leaves a cached statement ready for its next use, however the query ends.
struct Rewind {
    sqlite3_stmt* statement;
    ~Rewind() {
        // The reset ends the read, so the statement does not keep holding its lock on the
        // database. It does not touch the bound values, which is why they are cleared separately.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

std::string ReadOnlyCodexDatabase::immutableURI(const std::filesystem::path& url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string path = std::filesystem::absolute(url).lexically_normal().string();
    std::string uri = "file://";
    // The byte must be unsigned: a negative char from a non-ASCII name would give an index outside
    // `hex`.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xf];
        }
    }
    return uri + "?immutable=1";
}

ReadOnlyCodexDatabase::ReadOnlyCodexDatabase(const std::filesystem::path& url) {
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link under the log's name counts as
    // a log and must then pass the regular-file check.
    bool hasLog = std::filesystem::exists(std::filesystem::symlink_status(url.string() + "-wal", error));
    // SQLite opens these names itself, blocking: a named pipe in their place would hang the reader.
    auto absentOrRegular = [&](const std::string& name) {
        return !std::filesystem::exists(std::filesystem::symlink_status(name, error)) || regularfile::isRegular(name);
    };
    if (!regularfile::isRegular(url) || (hasLog && !(regularfile::isRegular(url.string() + "-wal") &&
                                                     absentOrRegular(url.string() + "-shm"))))
        throw CodexSessionReaderError::unavailable(openFailed);
    int result;
    if (hasLog) {
        // With a log present, the newest commits may be only there, so SQLite must open the
        // database the normal way and read both.
        result = sqlite3_open_v2(url.c_str(), &handle_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    } else {
        std::string uri = immutableURI(url);
        // Without a log the file is opened as immutable, which makes SQLite skip locking and
        // change detection. A plain read-only open of a database in WAL mode could fail here, as
        // SQLite may need to create the missing side files.
        result = sqlite3_open_v2(uri.c_str(), &handle_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
    }
    if (result != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed. The
        // destructor does not run for a constructor that throws, so it is done here.
        if (handle_) sqlite3_close(handle_);
        handle_ = nullptr;
        throw CodexSessionReaderError::unavailable(openFailed);
    }
    // Waits up to 250 milliseconds for a writer's lock before a call reports busy.
    sqlite3_busy_timeout(handle_, 250);
}

ReadOnlyCodexDatabase::~ReadOnlyCodexDatabase() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    if (handle_) sqlite3_close(handle_);
}

// The returned statement stays owned by the cache, so callers must not finalize it. SQL text that
// differs at all gets its own entry; values belong in bindings, not in the text.
sqlite3_stmt* ReadOnlyCodexDatabase::prepared(const std::string& sql) {
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK || !statement) {
        if (statement) sqlite3_finalize(statement);
        // Preparing reads the schema, which a writer's lock can hold up: that is "busy", not "incompatible".
        if (isBusy(sqlite3_extended_errcode(handle_))) throw CodexSessionReaderError::unavailable(busyOrUnreadable);
        throw CodexSessionReaderError::unavailable(incompatible);
    }
    statements_.emplace(sql, statement);
    return statement;
}

std::vector<std::vector<std::string>> ReadOnlyCodexDatabase::query(std::string_view sql,
                                                                   const std::vector<std::string>& values) {
    sqlite3_stmt* statement = prepared(std::string(sql));
    // Set up before the binding, so a failed bind or step also leaves the cached statement clean.
    Rewind rewind{statement};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1. The length of -1 makes it read up to the first null
        // byte, and SQLITE_TRANSIENT makes it keep its own copy.
        if (sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT) !=
            SQLITE_OK)
            throw CodexSessionReaderError::unavailable(bindFailed);
    }
    std::vector<std::vector<std::string>> rows;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        int count = sqlite3_column_count(statement);
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(count));
        for (int column = 0; column < count; ++column) {
            // The text must be fetched before its length, because this call may convert the value
            // and the byte count then refers to the converted text. SQL NULL gives a null pointer
            // and ends up as an empty string, the same as empty text.
            const unsigned char* value = sqlite3_column_text(statement, column);
            int length = sqlite3_column_bytes(statement, column);
            row.emplace_back(value ? std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length))
                                   : std::string());
        }
        rows.push_back(std::move(row));
    }
    // Any end other than SQLITE_DONE drops the rows read so far, so a caller never gets a partial
    // result.
    if (step != SQLITE_DONE) throw CodexSessionReaderError::unavailable(busyOrUnreadable);
    return rows;
}

std::set<std::string> ReadOnlyCodexDatabase::columns(std::string_view table) {
    std::set<std::string> names;
    // The table name is part of the statement text, so each table gets its own cached statement.
    // Column 1 of each row is the column's name; an unknown table yields no rows and so an empty
    // set.
    for (const auto& row : query("PRAGMA table_info(" + std::string(table) + ")", {}))
        if (row.size() >= 2) names.insert(row[1]);
    return names;
}

// Compares runs of digits by value and everything else byte by byte, so "db_9" comes before
// "db_10", which plain text order would reverse.
bool ReadOnlyCodexDatabase::numericLess(std::string_view a, std::string_view b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t si = i, sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            std::string_view ra = a.substr(si, i - si), rb = b.substr(sj, j - sj);
            while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and runs of equal
            // length compare correctly as text. No conversion is needed, so long digit runs cannot
            // overflow. Equal values such as "07" and "7" go on to the text after them.
            if (ra.size() != rb.size()) return ra.size() < rb.size();
            if (ra != rb) return ra < rb;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name has run out; the one with less text left comes first.
    return (a.size() - i) < (b.size() - j);
}

std::optional<std::filesystem::path> CodexSessionReader::databaseURL(std::string_view prefix) const {
    std::vector<std::filesystem::path> kept;
    std::error_code error;
    std::filesystem::directory_iterator it(home, error), end;
    // A home that cannot be opened skips the loop, and an error midway ends it with the files
    // found so far.
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        // Also leaves out the side files: "db_5.sqlite-wal" has the extension ".sqlite-wal".
        if (it->path().extension() != ".sqlite") continue;
        kept.push_back(it->path());
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        // The arguments are swapped to sort in descending order, so the highest-numbered file is
        // at the front.
        return ReadOnlyCodexDatabase::numericLess(b.filename().string(), a.filename().string());
    });
    if (kept.empty()) return std::nullopt;
    return kept.front();
}

}  // namespace veviva
