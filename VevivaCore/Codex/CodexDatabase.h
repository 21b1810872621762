#pragma once
// Strictly read-only access to Codex's SQLite databases. Codex writes these files
// while we read them, so we never take a write lock and wait at most 250 ms for its.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace veviva {

class ReadOnlyCodexDatabase final {
public:
    // Opens the plain path when a write-ahead log lies beside the file (so its pages are
    // seen), else an immutable view that takes no locks. Throws CodexSessionReaderError.
    explicit ReadOnlyCodexDatabase(const std::filesystem::path& url);
    ~ReadOnlyCodexDatabase();
    ReadOnlyCodexDatabase(const ReadOnlyCodexDatabase&) = delete;
    ReadOnlyCodexDatabase& operator=(const ReadOnlyCodexDatabase&) = delete;

    // Differs between two calls on this connection when another connection committed in
    // between (PRAGMA data_version). With serial(), it names one state of the file.
    long long dataVersion();
    // Unique to this connection within the process.
    std::uint64_t serial() const { return serial_; }

    // Column names of one of the fixed tables this program reads.
    std::set<std::string> columns(std::string_view table);
    // Every result row, every value as text (NULL as ""); values bind to the "?" in order.
    // Each statement text is prepared once per connection and reused.
    std::vector<std::vector<std::string>> query(std::string_view sql, const std::vector<std::string>& values);

    // The URI of the immutable open: file://<percent-encoded absolute path>?immutable=1.
    static std::string immutableURI(const std::filesystem::path& url);
    // Natural order of file names: runs of digits compare by value ("state_10" after "state_9").
    static bool numericLess(std::string_view a, std::string_view b);

private:
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* handle_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    std::uint64_t serial_ = 0;
};

// Connections kept between reads, at most one idle per file: opening again costs a schema
// parse and fresh statements at every refresh. A connection serves one reader at a time, and
// only while the path names the same file in the same mode (an immutable view also only
// while the file is unchanged, since it never looks for changes itself).
class CodexDatabasePool final {
public:
    class Lease {
    public:
        Lease(CodexDatabasePool* pool, std::string key, std::unique_ptr<ReadOnlyCodexDatabase> database);
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        ReadOnlyCodexDatabase& operator*() const { return *database_; }
        ReadOnlyCodexDatabase* operator->() const { return database_.get(); }
        // A connection that failed a query is not kept.
        void discard() { database_.reset(); }

    private:
        CodexDatabasePool* pool_;
        std::string key_;
        std::unique_ptr<ReadOnlyCodexDatabase> database_;
    };

    // Throws as the connection's constructor does.
    Lease acquire(const std::filesystem::path& url);
    static CodexDatabasePool& shared();
    // What decides whether a kept connection still serves `url`; empty when it cannot be told.
    static std::string identity(const std::filesystem::path& url);

private:
    // A program reads one Codex home (a state and a history database) at a time.
    static constexpr std::size_t idleLimit = 4;
    std::mutex mutex_;
    // By path and identity, oldest first.
    std::vector<std::pair<std::string, std::unique_ptr<ReadOnlyCodexDatabase>>> idle_;
};

}  // namespace veviva
