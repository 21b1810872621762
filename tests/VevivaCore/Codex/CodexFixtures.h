/*
 * Lets tests produce the files that the Codex readers consume. SqlFile runs the table definitions
 * below and then inserts rows, while the Json builders wrap a payload in a timestamped line that
 * writeLines or appendLine puts on disk, one object per line. Times start as Date values, usually
 * offsets from now(), and are converted to the seconds, milliseconds or ISO text that a column or
 * line needs. A table has to be created before insert is called, and a rollout file's folder
 * before appendLine.
 */
#pragma once
// Codex homes built inside tests: state and history databases made with SQL, rollout
// trees and session indexes written line by line.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Sessions/ReadFailure.h"
#include "VevivaCore/Support/Iso8601.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace codexfixtures {

using veviva::Date;
using veviva::Json;
using namespace std::chrono_literals;

// A read-write connection of the test's own.
class SqlFile {
public:
    // Creates the database file when it is absent but not its folder, so a test using a nested
    // path must create that first.
    explicit SqlFile(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("open " + path.string());
    }
    // Closing the last connection to a database in write-ahead mode normally folds the log into
    // the main file and deletes it. A test that needs the "-wal" file must keep this object alive.
    ~SqlFile() { sqlite3_close(db_); }
    // The object owns its handle; a copy would close the same connection twice.
    SqlFile(const SqlFile&) = delete;
    SqlFile& operator=(const SqlFile&) = delete;

    // Accepts several statements separated by semicolons and stops at the first that fails; those
    // before it have already taken effect unless a transaction was open.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocates the error text, so it is copied and released before the throw
            // leaves the function.
            std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
    // Inserts one row; every value is bound as given (nullopt binds NULL, numbers as text stay text).
    void insert(const std::string& table, const std::vector<std::pair<std::string, std::optional<std::string>>>& values,
                bool numeric = true) {
        // Builds two parallel lists: columns id and cwd give "id,cwd" and "?,?".
        std::string names, marks;
        for (std::size_t i = 0; i < values.size(); ++i) {
            names += (i ? "," : "") + values[i].first;
            marks += i ? ",?" : "?";
        }
        sqlite3_stmt* statement = nullptr;
        // Table and column names cannot be bound as parameters, so they go into the SQL exactly as
        // given, without quoting.
        std::string sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite numbers parameters from 1, the vector from 0.
            int index = static_cast<int>(i + 1);
            if (!values[i].second) {
                sqlite3_bind_null(statement, index);
            } else {
                // The length -1 reads up to the first zero byte, and SQLITE_TRANSIENT makes SQLite
                // keep its own copy. An INTEGER column turns numeric text into a number on
                // storing.
                sqlite3_bind_text(statement, index, values[i].second->c_str(), -1, SQLITE_TRANSIENT);
            }
        }
        (void)numeric;
        // The result is kept so that the statement is released before a failed insert, such as a
        // duplicate key, throws.
        int step = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // The handle still belongs to this object; callers must not close it or use it after the
    // object is gone.
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A row needs a rollout_path, which has no default, while archived becomes 0 when left out.
inline const char* const threadsTable =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER, updated_at INTEGER,"
    " source TEXT, cwd TEXT, title TEXT, archived INTEGER NOT NULL DEFAULT 0, preview TEXT, name TEXT,"
    " originator TEXT)";
// Lacks created_at, preview, name and originator, so a query that names one of them fails on this
// table. It serves to test reading without those columns.
inline const char* const threadsTableOld =
    "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, updated_at INTEGER, source TEXT, cwd TEXT,"
    " title TEXT, archived INTEGER NOT NULL DEFAULT 0)";
// Two statements in one string, which SqlFile::exec runs together. The keys include the thread, so
// the same turn id may occur in two threads but not twice in one.
inline const char* const historyTables =
    "CREATE TABLE thread_turns (thread_id TEXT NOT NULL, turn_id TEXT NOT NULL, rollout_ordinal INTEGER NOT NULL,"
    " status TEXT, started_at INTEGER, completed_at INTEGER, PRIMARY KEY (thread_id, turn_id));"
    "CREATE TABLE thread_items (thread_id TEXT NOT NULL, turn_id TEXT NOT NULL, item_id TEXT NOT NULL,"
    " rollout_ordinal INTEGER NOT NULL, created_at_ms INTEGER NOT NULL, item_json TEXT NOT NULL,"
    " item_type TEXT NOT NULL DEFAULT '', PRIMARY KEY (thread_id, turn_id, item_id))";

// Thread ids that differ only in their last group: uuidOf(1) = "01a26e64-1475-79c0-860a-000000000001".
inline std::string uuidOf(int n) {
    // The result is 36 characters plus the terminator, and an int has at most ten digits, so the
    // twelve-digit group does not grow.
    char text[40];
    std::snprintf(text, sizeof text, "01a26e64-1475-79c0-860a-%012d", n);
    return text;
}

// The session ids of a result, in its order.
inline std::vector<std::string> ids(const std::vector<veviva::CodingSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.sessionID);
    return out;
}

// The message of the reader error `action` throws; empty when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
    // Other exception types pass through and fail the calling test, so an unexpected failure is
    // not mistaken for a reader message.
    try {
        action();
    } catch (const veviva::CodexSessionReaderError& error) {
        return error.message();
    }
    return "";
}

// The fixed "now" of the reader tests: 2026-12-13T08:00:00Z.
inline Date now() { return *veviva::iso8601::parse("2026-12-13T08:00:00Z"); }
// Whole seconds since 1970, with any fraction dropped: now() gives 1797148800.
inline long long seconds(Date date) {
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}
// Text because SqlFile::insert takes its values as strings.
inline std::string secondsText(Date date) { return std::to_string(seconds(date)); }
// For columns counted in milliseconds, such as created_at_ms: now() gives "1797148800000".
inline std::string millisecondsText(Date date) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}
// "2026-12-13T07:59:00.123Z"-style line times.
inline std::string isoMillis(Date date) {
    // The remainder is the part below one second, 123 for a time ending in .123. Dates before 1970
    // would give a negative remainder and a malformed fraction.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count() % 1000;
    std::string whole = veviva::iso8601::format(date);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(ms));
    // Replaces the closing "Z" with the fraction and a new "Z", which relies on format ending in
    // that single letter.
    return whole.substr(0, whole.size() - 1) + fraction + "Z";
}

// Creates missing folders and replaces an existing file; an empty list leaves an empty file.
// Binary mode keeps line ends as a bare "\n" on every platform.
inline void writeLines(const std::filesystem::path& file, const std::vector<Json>& lines) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << line.dump() << "\n";
}
// Adds to what is there, as a growing log would. It does not create folders, so writeLines
// normally comes first.
inline void appendLine(const std::filesystem::path& file, const Json& line) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line.dump() << "\n";
}

// Rollout lines.
inline Json meta(const std::string& id, Date at, const std::string& cwd, Json source = "cli",
                 std::optional<std::string> originator = std::nullopt) {
    Json payload{{"id", id}, {"timestamp", isoMillis(at)}, {"cwd", cwd}, {"source", source}};
    // Without an originator the key is left out entirely, not written as null.
    if (originator) payload["originator"] = *originator;
    return Json{{"timestamp", isoMillis(at)}, {"type", "session_meta"}, {"payload", payload}};
}
inline Json event(Date at, Json payload) {
    return Json{{"timestamp", isoMillis(at)}, {"type", "event_msg"}, {"payload", std::move(payload)}};
}
inline Json item(Date at, Json payload) {
    return Json{{"timestamp", isoMillis(at)}, {"type", "response_item"}, {"payload", std::move(payload)}};
}
inline Json userMessage(Date at, const std::string& text) {
    // The content is an array even for a single piece, the same shape that promptText receives in
    // the parser tests.
    return item(at, Json{{"type", "message"},
                         {"role", "user"},
                         {"content", Json::array({Json{{"type", "input_text"}, {"text", text}}})}});
}
// Differs from a user message in the role and in the piece type, "output_text" instead of
// "input_text".
inline Json assistantMessage(Date at, const std::string& text) {
    return item(at, Json{{"type", "message"},
                         {"role", "assistant"},
                         {"content", Json::array({Json{{"type", "output_text"}, {"text", text}}})}});
}

// The rollout file of a thread in its UTC day folder.
inline std::filesystem::path rolloutPath(const std::filesystem::path& home, const std::string& id, Date created) {
    // Rounds down to the UTC day, so a time shortly before midnight UTC stays in that day's folder
    // whatever the local zone.
    auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(created));
    char folder[32];
    std::snprintf(folder, sizeof folder, "%04d/%02u/%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()));
    // Colons are not allowed in file names on some systems, so 08:00:00 becomes 08-00-00. The
    // first 19 characters are the date and time without the "Z".
    std::string stamp = veviva::iso8601::format(created);
    for (char& c : stamp)
        if (c == ':') c = '-';
    // For now() this gives sessions/2026/12/13/rollout-2026-12-13T08-00-00-<id>.jsonl under the
    // home folder. Just the path is built; writeLines creates the folders.
    return home / "sessions" / folder / ("rollout-" + stamp.substr(0, 19) + "-" + id + ".jsonl");
}

}  // namespace codexfixtures
