/*
 * Opens a Codex SQLite file read-only, returns query results as rows of text and keeps idle
 * connections for reuse. CodexDatabasePool::acquire describes the file by an identity, then hands
 * out an idle connection with the same key or opens a new one; the Lease's destructor puts it
 * back. Whether a "-wal" file exists decides both how a connection is opened and what its identity
 * contains. Failures to open, prepare, bind or step are thrown as CodexSessionReaderError.
 * databaseURL chooses the file by name, taking the highest number.
 */
#include "VevivaCore/Codex/CodexDatabase.h"

#include "Platform/Files/RegularFiles.h"

#include "VevivaCore/Sessions/CodexSessionReader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace veviva {

namespace {

constexpr const char* openFailed = "无法只读打开 Codex 数据库。";
constexpr const char* incompatible = "Codex 数据库结构不兼容。";
constexpr const char* bindFailed = "无法读取 Codex 任务索引。";
constexpr const char* busyOrUnreadable = "Codex 数据库正忙或不可读，请稍后重试。";

bool isBusy(int code) {
    // Extended SQLite codes carry the primary code in their low byte: 517 (busy snapshot) & 0xff
    // is 5, SQLITE_BUSY.
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Leaves a cached statement ready for its next use, however the query ends.
struct Rewind {
    sqlite3_stmt* statement;
    ~Rewind() {
        // sqlite3_reset leaves bound values in place, so they are cleared separately; otherwise a
        // later query could inherit them.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

std::string ReadOnlyCodexDatabase::immutableURI(const std::filesystem::path& url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string path = std::filesystem::absolute(url).lexically_normal().string();
    std::string uri = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                     c == '_' || c == '~' || c == '/';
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
    static std::atomic<std::uint64_t> serials{0};
    // Numbers start at 1 and are not reused within a run, so two connections to one path can be
    // told apart.
    serial_ = ++serials;
    std::error_code error;
    // symlink_status looks at the name itself, so even a dangling link counts as a log.
    bool hasLog = std::filesystem::exists(std::filesystem::symlink_status(url.string() + "-wal", error));
    // SQLite opens these names itself, blocking: a named pipe in their place would hang the reader.
    auto absentOrRegular = [&](const std::string& name) {
        return !std::filesystem::exists(std::filesystem::symlink_status(name, error)) || regularfile::isRegular(name);
    };
    if (!regularfile::isRegular(url) ||
        (hasLog && !(regularfile::isRegular(url.string() + "-wal") && absentOrRegular(url.string() + "-shm"))))
        throw CodexSessionReaderError::unavailable(openFailed);
    int result;
    // With a log, SQLite must open normally to read the changes held there. Without one, the
    // immutable view does no locking and does not notice later changes, which is why the pool's
    // identity has to.
    if (hasLog) {
        result = sqlite3_open_v2(url.c_str(), &handle_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    } else {
        std::string uri = immutableURI(url);
        result =
            sqlite3_open_v2(uri.c_str(), &handle_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    }
    if (result != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and the destructor does not run
        // for a constructor that throws, so it is closed here.
        if (handle_) sqlite3_close(handle_);
        handle_ = nullptr;
        throw CodexSessionReaderError::unavailable(openFailed);
    }
    // A locked database is retried for up to 250 ms before a call reports busy.
    sqlite3_busy_timeout(handle_, 250);
}

ReadOnlyCodexDatabase::~ReadOnlyCodexDatabase() {
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // some.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    if (handle_) sqlite3_close(handle_);
}

sqlite3_stmt* ReadOnlyCodexDatabase::prepared(const std::string& sql) {
    // The cache key is the exact SQL text, so queries that differ only in bound values share a
    // statement. The map keeps ownership; callers must not finalize the pointer.
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    // SQL that is empty or only a comment prepares with SQLITE_OK but no statement, hence the
    // second test.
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
    Rewind rewind{statement};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, and SQLITE_TRANSIENT makes it take its own copy of the
        // text.
        if (sqlite3_bind_text(statement, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            throw CodexSessionReaderError::unavailable(bindFailed);
    }
    std::vector<std::vector<std::string>> rows;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        int count = sqlite3_column_count(statement);
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(count));
        for (int column = 0; column < count; ++column) {
            const unsigned char* value = sqlite3_column_text(statement, column);
            // The length is asked for after the text, since sqlite3_column_text may convert the
            // value and the length must be that of the converted form. A NULL becomes an empty
            // string, so callers cannot tell the two apart.
            int length = sqlite3_column_bytes(statement, column);
            row.emplace_back(value ? std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length))
                                   : std::string());
        }
        rows.push_back(std::move(row));
    }
    // If stepping ends in anything but SQLITE_DONE, the rows collected so far are discarded, so a
    // cut-off result is never returned as complete.
    if (step != SQLITE_DONE) throw CodexSessionReaderError::unavailable(busyOrUnreadable);
    return rows;
}

long long ReadOnlyCodexDatabase::dataVersion() {
    // This number moves when another connection commits a change; it is only comparable with
    // earlier values from the same connection.
    const auto rows = query("PRAGMA data_version", {});
    if (rows.empty() || rows.front().empty()) throw CodexSessionReaderError::unavailable(busyOrUnreadable);
    return std::stoll(rows.front().front());
}

std::set<std::string> ReadOnlyCodexDatabase::columns(std::string_view table) {
    std::set<std::string> names;
    // table_info puts the column's name at index 1. A table that does not exist gives no rows, and
    // so an empty set.
    for (const auto& row : query("PRAGMA table_info(" + std::string(table) + ")", {}))
        if (row.size() >= 2) names.insert(row[1]);
    return names;
}

// Orders names with digit runs taken as numbers: at "9" against "10" the shorter run is smaller,
// so "x_9" comes before "x_10". Leading zeros are dropped, and runs are compared as text, so a
// long one cannot overflow.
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
            if (ra.size() != rb.size()) return ra.size() < rb.size();
            if (ra != rb) return ra < rb;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // All compared parts were equal, so the name with less left over comes first; "a1" and "a01"
    // both have nothing left and tie.
    return (a.size() - i) < (b.size() - j);
}

std::optional<std::filesystem::path> CodexSessionReader::databaseURL(std::string_view prefix) const {
    std::vector<std::filesystem::path> kept;
    std::error_code error;
    // A directory that cannot be opened sets error, which skips the loop and ends in no result.
    std::filesystem::directory_iterator it(home, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        if (it->path().extension() != ".sqlite") continue;
        kept.push_back(it->path());
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        // The swapped arguments sort in descending order, which puts the highest number at the
        // front.
        return ReadOnlyCodexDatabase::numericLess(b.filename().string(), a.filename().string());
    });
    if (kept.empty()) return std::nullopt;
    return kept.front();
}

CodexDatabasePool::Lease::Lease(CodexDatabasePool* pool, std::string key, std::unique_ptr<ReadOnlyCodexDatabase> database)
    : pool_(pool), key_(std::move(key)), database_(std::move(database)) {}

CodexDatabasePool::Lease::~Lease() {
    // An empty key means acquire could not identify the file; that connection closes with the
    // lease instead of being pooled.
    if (!database_ || !pool_ || key_.empty()) return;
    std::lock_guard lock(pool_->mutex_);
    // A connection for an older identity of the same path is let go.
    const std::string_view path = std::string_view(key_).substr(0, key_.find('\n'));
    std::erase_if(pool_->idle_, [&](const auto& entry) {
        return std::string_view(entry.first).substr(0, entry.first.find('\n')) == path;
    });
    pool_->idle_.emplace_back(key_, std::move(database_));
    // Returned connections are added at the back, so the one at the front has been idle longest.
    if (pool_->idle_.size() > idleLimit) pool_->idle_.erase(pool_->idle_.begin());
}

// Describes the file's present state as text, or gives an empty string when it cannot. With a log
// it is device and inode of both files, such as "66:12 wal 66:15"; without one it also has size,
// times and change counter.
std::string CodexDatabasePool::identity(const std::filesystem::path& url) {
    auto described = [](const std::string& path, bool contents) -> std::string {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return "-";
        std::string text = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        if (contents)
            text += " " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                    std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_ctim.tv_sec) + "." +
                    std::to_string(info.st_ctim.tv_nsec);
        return text;
    };
    // Only a regular file is opened here; anything else is left to the connection to refuse.
    if (struct stat file{}; ::stat(url.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return {};
    const std::string log = url.string() + "-wal";
    struct stat info {};
    // lstat, like the constructor's symlink_status, does not follow links, so both judge the
    // presence of a log alike.
    const bool hasLog = ::lstat(log.c_str(), &info) == 0;
    // With a write-ahead log SQLite sees every change itself; the immutable view does not,
    // and a file time may not move between two quick writes: the header's change counter
    // (bytes 24-27, raised by every transaction without a log) settles it.
    const std::string file = described(url.string(), !hasLog);
    if (file == "-") return {};
    if (hasLog) return file + " wal " + described(log, false);
    std::string counter = " immutable ";
    // O_NONBLOCK keeps the open from waiting if a named pipe has taken the path since the check
    // above.
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    unsigned char bytes[4] = {};
    const bool read = ::pread(fd, bytes, sizeof bytes, 24) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
    // The counter is big-endian: bytes 0, 0, 1, 2 give 258. A file too short to hold it leaves the
    // number out, and size and times alone tell states apart.
    if (read)
        counter += std::to_string((std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                                  (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]));
    return file + counter;
}

CodexDatabasePool::Lease CodexDatabasePool::acquire(const std::filesystem::path& url) {
    // The identity is taken before opening. If the file changes in between, the connection carries
    // the older key and the next acquire does not match it; the other order could label an old
    // view as current.
    const std::string identified = identity(url);
    const std::string key = identified.empty() ? std::string() : url.string() + "\n" + identified;
    if (!key.empty()) {
        std::lock_guard lock(mutex_);
        for (auto found = idle_.begin(); found != idle_.end(); ++found) {
            if (found->first != key) continue;
            // Taking the entry out of idle_ gives a connection to one lease at a time.
            auto database = std::move(found->second);
            idle_.erase(found);
            return Lease(this, key, std::move(database));
        }
    }
    // Opening happens after the lock is released, so a slow open does not hold up other threads
    // using the pool.
    return Lease(this, key, std::make_unique<ReadOnlyCodexDatabase>(url));
}

CodexDatabasePool& CodexDatabasePool::shared() {
    static CodexDatabasePool pool;
    return pool;
}

}  // namespace veviva
