#pragma once
// Strictly read-only access to Codex's SQLite databases. Codex writes these files
// while we read them, so we never take a write lock and wait at most 250 ms for its.
#include <filesystem>
#include <map>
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
};

}  // namespace veviva
