#pragma once
// The small rules behind the phone bot's texts: risk labels of an approval request, change
// counts, whether a reply needs a digest, short ages and change statistics, quiet hours. Pure, never failing; lengths in
// user-perceived characters.
#include "Platform/Date.h"
#include "VevivaCore/Cards/ToolPreview.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::RemoteSummary {

// Risk labels, in a fixed order, each once. The command is read as written and again with
// its white space made single blanks, blanks put around ; & | ( ) $ and the backquote,
// quotes and backslashes dropped and program paths cut to their base names, so spacing,
// quoting or a full path cannot hide a pattern. Paths are resolved against the working
// folder (relative ones) and `home` ("~") and normalised before the project test. An
// empty list only means no pattern matched, never that the call is safe.
std::vector<std::string> risks(std::string_view tool, const std::optional<std::string>& command,
                               const std::vector<std::string>& paths, std::string_view cwd,
                               const std::filesystem::path& home);
// The same with the user's home.
std::vector<std::string> risks(std::string_view tool, const std::optional<std::string>& command,
                               const std::vector<std::string>& paths, std::string_view cwd);

// From `from` up to (not including) `to`, across midnight when `from` > `to`; never when equal.
bool isQuiet(int hour, int from, int to);

struct DiffStat {
    int added = 0;
    int removed = 0;
    bool operator==(const DiffStat&) const = default;
};
DiffStat diffStat(const std::vector<ToolPreview::DiffLine>& lines);

// Long, fenced, headed or tabled replies are summarised before they go to the phone.
bool needsDigest(std::string_view reply);

// "刚刚", "5m", "3h", "2d".
std::string age(Date moment, Date now);

// "3 files +10 −2" from a `git diff --shortstat` line; nothing when it names no file.
std::optional<std::string> shortStat(std::string_view line);

}  // namespace veviva::RemoteSummary
