#pragma once
// One provider's read for the monitor's refresh, off the main thread: the readers it calls
// (replaceable, so tests and benchmarks can watch or script them) and the rule that turns
// their results and failures into a CodingProviderRead.
#include "Platform/Clock.h"
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Codex/CodexTerminals.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

struct MonitorReaders {
    using SnapshotRead = std::function<CodexSessionSnapshot(const std::filesystem::path& home, int limit, Date now)>;
    using LiveRead = std::function<CodexSessionSnapshot(
        const std::filesystem::path& home, const std::optional<CodexSessionSnapshot>& history, int limit, Date now)>;

    // Each may throw; a failure becomes part of the provider's read.
    SnapshotRead codex;
    std::function<std::vector<CodexTerminals::TUI>()> codexTerminals;
    SnapshotRead claudeHistory;
    // Claude Code's own agent listing merged with the transcripts. The real one runs the
    // listing tool only when the state files it reads changed, else reuses its last output.
    LiveRead claudeLive;
    // Which of the given Codex threads Codex's state database marks archived; throws when
    // it cannot tell. Unset: never known.
    std::function<std::set<std::string>(const std::filesystem::path& home, const std::set<std::string>& threadIDs)>
        codexArchived;

    // The last failure of the transcripts read that was logged (empty after a good read), so
    // one that repeats at every refresh is logged once; shared by the copies of these readers.
    struct LoggedFailure {
        std::mutex mutex;
        std::string last;
    };
    std::shared_ptr<LoggedFailure> claudeHistoryLogged = std::make_shared<LoggedFailure>();

    // The real readers: Codex's state files, the process table, Claude Code's transcripts
    // and its listing tool (searched for when no executable is given; `claudeListingTimeout`
    // replaces the listing's time limit when given).
    static MonitorReaders system(std::optional<std::filesystem::path> claudeExecutable = std::nullopt,
                                 std::shared_ptr<const ProcessTable> processes = ProcessTable::system(),
                                 std::optional<double> claudeListingTimeout = std::nullopt);
};

namespace MonitorRead {

// Every reader call reads at most this many sessions.
inline constexpr int sessionLimit = 40;

inline constexpr const char* claudeLiveUnavailableNote =
    "Claude Code 实时状态暂不可用，已隐藏无法确认的活跃会话；保留有明确结束记录的近期会话。";

// "<display name>：未找到数据目录。"
std::string missingFolderMessage(CodingProvider provider);

// Reads one provider from its data folder. `configured` says the user chose the folder.
// Never throws.
CodingProviderRead read(const MonitorReaders& readers, CodingProvider provider, const std::filesystem::path& home,
                        bool configured, const Clock& clock);

}  // namespace MonitorRead

}  // namespace veviva
