/*
 * Works out the short texts and yes/no answers that the phone bot builds its messages from. The
 * functions keep no state beyond one constant rule table, so they may be called in any order. The
 * risk check is the largest part: it matches the command in two spellings against that table, then
 * tests the paths, then the tool name, and this sequence gives the labels their order. The other
 * functions are independent of it and of each other.
 */
#include "VevivaCore/Remote/Chat/RemoteSummary.h"

#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"

#include <unicode/uchar.h>

#include <charconv>
#include <chrono>
#include <cmath>

namespace veviva::RemoteSummary {
namespace {

namespace fs = std::filesystem;

// Patterns are plain substrings, compared with lower-case text, so one holding a capital letter
// would never match. The views do not own their text and need string literals behind them.
struct RiskRule {
    std::vector<std::string_view> patterns;
    std::string_view label;
};

const std::vector<RiskRule>& commandRules() {
    // The order of the rows is the order of the labels. A blank in a pattern marks a word's edge:
    // " rm " does not match in "farm x", while "kill " also matches inside "pkill 1".
    static const std::vector<RiskRule> rules{
        {{" rm ", " rm -", "rmdir ", " unlink ", "git clean", "find . -delete", " -delete"}, "删文件"},
        {{"git push", "git reset --hard", "git rebase", "--force", "git checkout -- ", "git branch -d"}, "改 git 历史/远端"},
        {{"sudo ", "chmod ", "chown "}, "权限"},
        {{"curl ", "wget ", "ssh ", "scp ", "npm publish", "pip install", "npm install", "brew install"}, "联网/安装"},
        {{"drop table", "drop database", "truncate ", "delete from"}, "删数据"},
        {{"kill ", "pkill ", "killall ", "launchctl "}, "结束进程"},
    };
    return rules;
}

bool isSeparator(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '$' || c == '`'; }

// The command as a shell would split it, near enough for patterns: separators stand
// apart, quotes and backslashes are gone, each word that is a path is its base name.
std::string reshaped(const std::string& lowered) {
    std::string spaced;
    spaced.reserve(lowered.size() * 2);
    for (char c : lowered) {
        // Dropped without leaving a blank, so a word split by quotes closes up again: r"m" becomes
        // rm.
        if (c == '\'' || c == '"' || c == '\\') continue;
        // The blanks turn "ls;rm x" into "ls ; rm x", where " rm " can be found.
        if (isSeparator(c)) {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::string out;
    for (const std::string& word : text::splitWhitespace(spaced)) {
        if (!out.empty()) out += ' ';
        const std::size_t slash = word.rfind('/');
        // "/bin/rm" becomes "rm". A word that ends in a slash, such as "build/", stays whole,
        // because nothing would be left of it.
        out += slash != std::string::npos && slash + 1 < word.size() ? word.substr(slash + 1) : word;
    }
    return out;
}

// The number written right before the first `marker` (blanks between allowed); 0 when
// there is none or it is not a decimal integer in ASCII digits.
long long numberBefore(std::u32string_view text, std::u32string_view marker) {
    const std::size_t at = text.find(marker);
    if (at == std::u32string_view::npos) return 0;
    std::size_t end = at;
    while (end > 0 && text[end - 1] == U' ') --end;
    std::size_t start = end;
    // The run takes in numeric characters of other scripts as well, so that the loop below rejects
    // a mixed number. Stopping at ASCII digits would read "٣5 file" as 5.
    while (start > 0 && u_getIntPropertyValue(static_cast<UChar32>(text[start - 1]), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
        --start;
    if (start == end) return 0;
    std::string digits;
    for (std::size_t i = start; i < end; ++i) {
        if (text[i] < U'0' || text[i] > U'9') return 0;
        digits += static_cast<char>(text[i]);
    }
    long long value = 0;
    // A number too large for long long sets the error and counts as 0.
    auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || last != digits.data() + digits.size()) return 0;
    return value;
}

}  // namespace

std::vector<std::string> risks(std::string_view tool, const std::optional<std::string>& command,
                               const std::vector<std::string>& paths, std::string_view cwd, const fs::path& home) {
    std::vector<std::string> labels;
    const std::string lowered = text::lowercased(command.value_or(""));
    // The added blanks let patterns with a blank at either end match at the edges of the command:
    // a bare "rm" becomes " rm ".
    const std::string asWritten = " " + lowered + " ";
    // For "cd a&&/bin/rm x" this gives " cd a & & rm x ", which contains " rm " although the
    // written form does not.
    const std::string asRun = " " + reshaped(lowered) + " ";
    for (const RiskRule& rule : commandRules()) {
        for (std::string_view pattern : rule.patterns) {
            if (asWritten.find(pattern) != std::string::npos || asRun.find(pattern) != std::string::npos) {
                labels.emplace_back(rule.label);
                // Ends this rule only, so a label comes once but several rules can match: "sudo rm
                // x" gets 删文件, then 权限.
                break;
            }
        }
    }

    if (!cwd.empty()) {
        const fs::path folder = paths::standardized(fs::path(cwd));
        std::string root = folder.string();
        // The closing slash keeps a sibling apart: "/a/proj2/x" starts with "/a/proj" but not with
        // "/a/proj/".
        if (!root.ends_with('/')) root += '/';
        for (const std::string& path : paths) {
            if (path.empty()) continue;
            fs::path resolved;
            if (path == "~" || path.starts_with("~/")) {
                // The slash goes too, since joining an absolute path would replace `home`. The min
                // keeps substr in range for a bare "~", whose length is 1.
                resolved = home / path.substr(std::min<std::size_t>(path.size(), 2));
            } else if (path.starts_with('/')) {
                resolved = path;
            } else {
                resolved = fs::path(cwd) / path;
            }
            const fs::path normal = paths::standardized(resolved);
            // The project folder itself has no closing slash and would fail the prefix test, hence
            // the first comparison.
            if (normal != folder && !normal.string().starts_with(root)) {
                labels.emplace_back("项目外的文件");
                break;
            }
        }
    }

    if (tool == "WebFetch" || tool == "WebSearch") labels.emplace_back("联网");
    return labels;
}

std::vector<std::string> risks(std::string_view tool, const std::optional<std::string>& command,
                               const std::vector<std::string>& paths, std::string_view cwd) {
    return risks(tool, command, paths, cwd, paths::userHome());
}

bool isQuiet(int hour, int from, int to) {
    if (from == to) return false;
    if (from < to) return from <= hour && hour < to;
    // With 22 to 7, hour 23 passes the first test and 6 the second, while 7 passes neither.
    return hour >= from || hour < to;
}

DiffStat diffStat(const std::vector<ToolPreview::DiffLine>& lines) {
    DiffStat stat;
    for (const auto& line : lines) {
        if (line.kind == ToolPreview::DiffLine::Kind::added) ++stat.added;
        if (line.kind == ToolPreview::DiffLine::Kind::removed) ++stat.removed;
    }
    return stat;
}

bool needsDigest(std::string_view reply) {
    if (text::characterCount(reply) > 280) return true;
    if (reply.find("```") != std::string_view::npos) return true;
    int tableLines = 0;
    for (const auto& piece : text::splitLines(reply)) {
        const std::string line = text::trimBlanksAndTabs(piece);
        if (line.starts_with('#')) return true;
        // The two lines need not be adjacent; a single line starting with a bar is not taken for a
        // table.
        if (line.starts_with('|') && ++tableLines >= 2) return true;
    }
    return false;
}

std::string age(Date moment, Date now) {
    const double seconds = std::chrono::duration<double>(now - moment).count();
    // A moment later than `now` gives a negative difference and lands here too.
    if (!(seconds >= 60)) return "刚刚";
    const auto whole = [](double value) { return std::to_string(static_cast<long long>(value)); };
    if (seconds < 3600) return whole(seconds / 60) + "m";
    if (seconds < 86400) return whole(seconds / 3600) + "h";
    // The cast cuts the fraction off, so 7199 seconds read "1h" and 90000 read "1d".
    return whole(seconds / 86400) + "d";
}

std::optional<std::string> shortStat(std::string_view line) {
    const std::u32string points = text::codePoints(line);
    const long long files = numberBefore(points, U" file");
    if (files < 1) return std::nullopt;
    // A missing part counts as 0: "1 file changed, 2 deletions(-)" becomes "1 file +0 −2".
    return std::to_string(files) + " file" + (files == 1 ? "" : "s") + " +" +
           std::to_string(numberBefore(points, U" insertion")) + " −" + std::to_string(numberBefore(points, U" deletion"));
}

}  // namespace veviva::RemoteSummary
