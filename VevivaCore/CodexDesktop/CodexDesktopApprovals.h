#pragma once
// The approvals the Codex desktop app asks for in its own window, as its log files tell
// them: one value for a pending desktop approval, and the reader that tails the app's logs
// and answers which approvals were received and not answered yet.
#include "Platform/Date.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/CodexDesktop/CodexDesktopAppLocator.h"
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

// A pending approval of the desktop app: read from its logs (no detail, no native
// request; the id is "<session uuid>:<pid>:<request id>") or built from a request seen
// over its IPC socket.
struct CodexDesktopApproval {
    // Without a presentation identity: the native request's identity, else the id.
    CodexDesktopApproval(std::string id, std::string threadID, CodexAppServerPendingRequest::Kind kind, Date receivedAt,
                         std::optional<std::string> detail, std::optional<CodexDesktopIPCApproval> nativeRequest,
                         std::optional<std::string> presentationIdentity);

    std::string id;
    std::string threadID;
    CodexAppServerPendingRequest::Kind kind;
    Date receivedAt;
    std::optional<std::string> detail;
    std::optional<CodexDesktopIPCApproval> nativeRequest;
    std::string presentationIdentity;

    bool operator==(const CodexDesktopApproval&) const = default;
};

// Tails the log files of the running desktop-app processes. One long-lived object: it
// keeps what it read between passes, so an unchanged log costs a few file listings.
// Passes from several threads run one after another.
class CodexDesktopApprovalReader {
public:
    // One log line that tells of a received approval (with `request`) or of a response.
    struct Event {
        std::string id;  // "<process session>:<request id>"
        std::int32_t processID = 0;
        Date date{};
        std::optional<CodexDesktopApproval> request;
        std::string fileName;
        std::uint64_t ordinal = 0;  // the byte position of the line in its file
        bool operator==(const Event&) const = default;
    };

    struct ReadStatistics {
        long long bytesRead = 0;
        long long parsedLines = 0;
        long long filesRead = 0;
        bool operator==(const ReadStatistics&) const = default;
    };

    // What a line's parse needs of the file it came from.
    struct LineSource {
        std::string processSession;  // "<session uuid, lower case>:<pid>"
        std::int32_t processID = 0;
        std::string fileName;
    };

    static constexpr int dayFolders = 7;
    static constexpr std::size_t maximumFiles = 64;
    static constexpr std::uint64_t passBudget = 16'777'216;
    static constexpr std::uint64_t fileBudget = 4'194'304;
    static constexpr std::size_t checkpointBytes = 128;
    static constexpr std::size_t longestLine = 65'536;
    static constexpr double futureAllowanceSeconds = 60;

    explicit CodexDesktopApprovalReader(std::filesystem::path logsDirectory,
                                        std::shared_ptr<CodexDesktopAppLocator> locator = CodexDesktopAppLocator::system());

    // The home folder + "Library/Logs/ver.uzidir.idodi".
    static std::filesystem::path defaultLogsDirectory();

    const std::filesystem::path& logsDirectory() const { return logsDirectory_; }

    // With ids: each counts as launched in the distant past. Without: the app's running
    // processes, launched at their process start time (else the launch date the list gives).
    std::vector<CodexDesktopApproval> readPendingRequests(Date now,
                                                          const std::optional<std::set<std::int32_t>>& activeProcessIDs);
    // The pass itself, with each active process's launch date. Never fails.
    std::vector<CodexDesktopApproval> readPendingRequests(Date now,
                                                          const std::map<std::int32_t, Date>& activeProcessLaunchDates);

    ReadStatistics statistics() const;

    // Line parsing (exposed for tests).
    static std::optional<Event> event(std::string_view line, const LineSource& file, std::uint64_t ordinal);
    static std::optional<std::string> field(std::string_view name, std::string_view text);
    static bool validWireID(std::string_view text);
    static std::optional<CodexAppServerPendingRequest::Kind> kind(const std::optional<std::string>& value);
    // ISO 8601 internet date-time, with or without a fraction of a second.
    static std::optional<Date> parseTimestamp(std::string_view text);

private:
    struct LogFile {
        std::filesystem::path url;
        std::int32_t processID = 0;
        std::string processSession;
        std::string identity;  // "<device>:<inode>"
        std::uint64_t size = 0;
        Date modifiedAt{};
    };
    struct CachedFile {
        std::int32_t processID = 0;
        std::string identity;
        std::uint64_t observedSize = 0;
        Date modifiedAt{};
        std::uint64_t offset = 0;
        std::string checkpoint;
        std::string fragment;
        bool discardingFragment = false;
        std::vector<Event> events;
    };
    struct ReadResult {
        std::uint64_t bytesRead = 0;
        long long parsedLines = 0;
    };

    std::vector<LogFile> recentFiles(Date now, const std::map<std::int32_t, Date>& active) const;
    ReadResult read(const LogFile& file, std::uint64_t maximumBytes);
    static long long consume(std::string_view bytes, const LogFile& file, std::uint64_t start, CachedFile& cache);

    std::filesystem::path logsDirectory_;
    std::shared_ptr<CodexDesktopAppLocator> locator_;
    mutable std::mutex lock_;
    std::map<std::filesystem::path, CachedFile> cachedFiles_;
    std::map<std::int32_t, Date> processLaunchDates_;
    std::map<std::string, Event> responses_;
    ReadStatistics statistics_;
};

}  // namespace veviva
