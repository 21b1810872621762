#pragma once
// Usage meters (rate-limit windows) read from Claude Code's status-line input and Codex's
// rollout files, and the bridge that puts our capture script in front of Claude Code's
// status-line command.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veviva {

struct UsageWindow {
    std::string label;       // "5h", "7d", "90m", or "—" when the length is unknown
    double usedPercent = 0;  // as reported, not clamped
    std::optional<Date> resetsAt;
    bool operator==(const UsageWindow&) const = default;

    bool isLong() const;  // a label ending in "d"
};

struct AgentUsage {
    CodingProvider provider = CodingProvider::claude;
    std::vector<UsageWindow> windows;
    Date observedAt{};
    bool operator==(const AgentUsage&) const = default;

    // Windows that have not reset yet and hold a percentage within 0…100, in stored order.
    std::vector<UsageWindow> current(Date now) const;

    struct Rings {
        std::optional<UsageWindow> shortWindow;
        std::optional<UsageWindow> longWindow;
        bool operator==(const Rings&) const = default;
    };
    // The first current short window and the first current long one.
    Rings rings(Date now) const;
};

struct ClaudeStatusLineSnapshot {
    std::optional<std::string> sessionID;  // lower-cased
    std::optional<AgentUsage> usage;
    std::optional<double> contextRemainingPercent;
    bool operator==(const ClaudeStatusLineSnapshot&) const = default;
};

namespace AgentUsageReader {

// Nothing when the bytes are not a JSON object.
std::optional<ClaudeStatusLineSnapshot> claudeStatusLine(std::string_view bytes, Date observedAt);
// The newest usage in the rollout files of the last `daysBack` days (local calendar days).
std::optional<AgentUsage> codex(const std::filesystem::path& home, Date now, int daysBack);
// The most recent rate-limit record in the end of one rollout file.
std::optional<AgentUsage> codexRollout(std::string_view bytes, Date observedAt);
std::string windowLabel(long long minutes);

// Lenient readers of the sources' numbers and times (exposed for tests).
std::optional<double> number(const Json& value);
std::optional<Date> date(const Json& value);
// The last `bytes` bytes of a file; empty when it cannot be read.
std::string tail(const std::filesystem::path& file, std::size_t bytes);

inline constexpr std::size_t rolloutTailBytes = 262144;
inline constexpr std::size_t longestRolloutLine = 65536;
inline constexpr std::size_t rolloutFilesRead = 4;

}  // namespace AgentUsageReader

namespace ClaudeStatusLineBridge {

inline constexpr std::string_view marker = "# veviva-statusline";
inline constexpr std::string_view snapshotFolder = "claude-statusline";
// The capture script, written by the caller into claude-statusline-bridge.sh.
extern const std::string_view script;

std::string command(std::string_view script, const std::optional<std::string>& original);
bool isInstalled(const Json& settings);

struct Installation {
    Json root;
    std::optional<Json> original;  // the user's own status line, to keep
    bool operator==(const Installation&) const = default;
};
Installation installing(const Json& settings, std::string_view script, const std::optional<Json>& saved);
Json removing(const Json& settings, const std::optional<Json>& saved);

}  // namespace ClaudeStatusLineBridge

namespace ClaudeContextEstimate {
double remainingPercent(long long tokens, const std::optional<std::string>& defaultModel);
}

}  // namespace veviva
