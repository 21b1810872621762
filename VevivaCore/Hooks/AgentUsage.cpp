/*
 * Collects how much of their usage windows the coding agents have consumed, and manages the status
 * line through which Claude Code reports it. Claude's figures come from the JSON it hands its
 * status line; Codex's come from the ends of its newest session files, searched backwards. Both
 * readers produce the same window type, holding a label, a percentage and a reset time, and they
 * pass on odd percentages that AgentUsage::current later filters out. The bridge installs a shell
 * script that stores each status-line input and then runs the user's own command. What its
 * installing returns as the user's line must be kept by the caller, since a later install or
 * removal needs it.
 */
#include "VevivaCore/Hooks/AgentUsage.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Files/RegularFiles.h"
#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Support/Iso8601.h"
#include "VevivaCore/Support/ShellQuoting.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva {

namespace fs = std::filesystem;
using namespace std::chrono;

// MARK: - Windows

bool UsageWindow::isLong() const { return !label.empty() && label.back() == 'd'; }

// Keeps the windows that still mean something at `now`. One without a reset time stays; one that
// resets exactly at `now` is dropped, since its percentage belongs to the period that has ended.
std::vector<UsageWindow> AgentUsage::current(Date now) const {
    std::vector<UsageWindow> out;
    for (const UsageWindow& window : windows) {
        bool notReset = !window.resetsAt || *window.resetsAt > now;
        bool inRange = window.usedPercent >= 0 && window.usedPercent <= 100;  // false for NaN
        if (notReset && inRange) out.push_back(window);
    }
    return out;
}

// Takes the first current window of each kind, in stored order. A label ending in "d" is long, so
// "7d" fills one ring and "5h" the other; a ring without a window stays empty.
AgentUsage::Rings AgentUsage::rings(Date now) const {
    Rings rings;
    for (const UsageWindow& window : current(now)) {
        if (window.isLong()) {
            if (!rings.longWindow) rings.longWindow = window;
        } else if (!rings.shortWindow) {
            rings.shortWindow = window;
        }
    }
    return rings;
}

// MARK: - Readers

namespace AgentUsageReader {

// Accepts a JSON number or a string that is a number from first to last character: "42.5" passes,
// "42%" does not. Strings such as "nan" or "inf" also pass strtod, so callers that need a finite
// value check for it themselves.
std::optional<double> number(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // strtod skips leading white space without a word, so a string like " 42" has to be refused
    // here.
    if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) return std::nullopt;
    // With the process locale, strtod could expect a decimal comma. The "C" locale is created once
    // and kept for the life of the process.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    double parsed = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return parsed;
}

namespace {

// An internet date-time, with or without a fraction of a second.
std::optional<Date> internetDate(std::string_view text) {
    // Nineteen characters are the length of "YYYY-MM-DDThh:mm:ss", so a fraction can begin only at
    // this index.
    if (text.size() > 19 && text[19] == '.') {
        std::size_t end = 20;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == 20) return std::nullopt;
        // The fraction is cut out and the zone behind it kept, so iso8601::parse sees a plain
        // date-time. The fraction is added back as nanoseconds below.
        std::string whole(text.substr(0, 19));
        whole.append(text.substr(end));
        auto base = iso8601::parse(whole);
        if (!base) return std::nullopt;
        long long nanos = 0;
        std::size_t digits = 0;
        // Reads at most nine digits and pads shorter fractions: ".25" gives 25, then seven zeros
        // make 250000000. Digits after the ninth are dropped.
        for (std::size_t i = 20; i < end && digits < 9; ++i, ++digits) nanos = nanos * 10 + (text[i] - '0');
        for (; digits < 9; ++digits) nanos *= 10;
        return checkedDate(duration_cast<seconds>(base->time_since_epoch()).count(), nanos);
    }
    return iso8601::parse(text);
}

}  // namespace

std::optional<Date> date(const Json& value) {
    if (auto count = number(value)) {
        // Counts above 10^12 are taken as milliseconds: 2,000,000,000,000 becomes 2,000,000,000
        // seconds. Numeric strings come this way too, because number is tried before the text
        // form.
        double seconds = *count > 1'000'000'000'000.0 ? *count / 1000.0 : *count;
        return checkedDate(seconds);
    }
    if (value.is_string()) return internetDate(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Uses the largest unit that divides evenly: 10080 gives "7d", 300 gives "5h" and 90 gives "90m".
// UsageWindow::isLong reads the final letter, so a change of format here also changes which ring a
// window fills.
std::string windowLabel(long long minutes) {
    if (minutes < 1) return "\u2014";
    if (minutes % 1440 == 0) return std::to_string(minutes / 1440) + "d";
    if (minutes % 60 == 0) return std::to_string(minutes / 60) + "h";
    return std::to_string(minutes) + "m";
}

// Returns nothing only when the bytes are no JSON object. Otherwise each part is filled
// independently, so a snapshot may carry a session and context but no usage.
std::optional<ClaudeStatusLineSnapshot> claudeStatusLine(std::string_view bytes, Date observedAt) {
    auto root = json::parseObject(bytes);
    if (!root) return std::nullopt;
    static const Json empty = Json::object();
    const Json* limits = json::object(*root, "rate_limits");
    if (!limits) limits = &empty;

    std::vector<UsageWindow> windows;
    for (auto [key, label] : {std::pair{"five_hour", "5h"}, std::pair{"seven_day", "7d"}}) {
        const Json* window = json::object(*limits, key);
        if (!window) continue;
        const Json* used = json::member(*window, "used_percentage");
        auto percent = used ? number(*used) : std::nullopt;
        // A window needs a readable percentage; a missing or unreadable reset time just leaves
        // that field empty.
        if (!percent) continue;
        const Json* resets = json::member(*window, "resets_at");
        windows.push_back(UsageWindow{label, *percent, resets ? date(*resets) : std::nullopt});
    }

    ClaudeStatusLineSnapshot snapshot;
    if (const Json* context = json::object(*root, "context_window"))
        if (const Json* remaining = json::member(*context, "remaining_percentage"))
            snapshot.contextRemainingPercent = number(*remaining);
    if (auto id = json::string(*root, "session_id")) snapshot.sessionID = text::lowercased(*id);
    if (!windows.empty()) snapshot.usage = AgentUsage{CodingProvider::claude, std::move(windows), observedAt};
    return snapshot;
}

// The file is appended to, so the search runs from the last line back and stops at the first
// record with a usable window. When the bytes are the tail of a file, the first line may be cut in
// half; it then fails to parse and is passed over.
std::optional<AgentUsage> codexRollout(std::string_view bytes, Date observedAt) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        auto at = bytes.find('\n', start);
        if (at == std::string_view::npos) at = bytes.size();
        if (at > start) lines.push_back(bytes.substr(start, at - start));
        start = at + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        if (line.size() >= longestRolloutLine) continue;
        // Cheap tests first: most lines are not rate-limit records.
        if (line.find("\"rate_limits\"") == std::string_view::npos || !text::isValidUTF8(line)) continue;
        auto record = json::parseObject(line);
        if (!record) continue;
        const Json* payload = json::object(*record, "payload");
        const Json* limits = payload ? json::object(*payload, "rate_limits") : nullptr;
        if (!limits) continue;
        std::vector<UsageWindow> windows;
        for (const char* key : {"primary", "secondary"}) {
            const Json* window = json::object(*limits, key);
            if (!window) continue;
            const Json* used = json::member(*window, "used_percent");
            auto percent = used ? number(*used) : std::nullopt;
            if (!percent) continue;
            // Stays 0 when the length is missing, not finite or too large for the cast, and
            // windowLabel then shows a dash.
            long long minutes = 0;
            if (const Json* length = json::member(*window, "window_minutes"))
                if (auto value = number(*length); value && std::isfinite(*value) && std::fabs(*value) < 9.2e18)
                    minutes = static_cast<long long>(*value);
            const Json* resets = json::member(*window, "resets_at");
            windows.push_back(UsageWindow{windowLabel(minutes), *percent, resets ? date(*resets) : std::nullopt});
        }
        // A record whose limits hold no usable percentage does not end the search; an older line
        // may still have one.
        if (!windows.empty()) return AgentUsage{CodingProvider::codex, std::move(windows), observedAt};
    }
    return std::nullopt;
}

std::string tail(const fs::path& file, std::size_t bytes) {
    int fd = regularfile::open(file);
    if (fd < 0) return {};
    off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0) length = 0;
    // A file of 10,000 bytes with a window of 4,000 is read from 6,000, usually in the middle of a
    // line; a shorter file is read from its start. Halving the maximum before doubling keeps the
    // size below from wrapping around.
    off_t from = static_cast<std::size_t>(length) > bytes ? length - static_cast<off_t>(bytes) : 0;
    // To the end as it is now (lines written meanwhile count too), within twice the window.
    auto out = fileio::readAt(fd, static_cast<std::uint64_t>(from),
                              std::min(bytes, std::numeric_limits<std::size_t>::max() / 2) * 2);
    ::close(fd);
    return out.value_or("");
}

// Looks through the day folders for today and the daysBack - 1 days before it, then reads the
// newest files until one yields usage. The file's modification time becomes the time of
// observation, so old figures keep their age.
std::optional<AgentUsage> codex(const fs::path& home, Date now, int daysBack) {
    struct Candidate {
        fs::path path;
        Date modified;
    };
    std::vector<Candidate> files;
    const fs::path sessions = home / "sessions";
    std::time_t nowSeconds = system_clock::to_time_t(now);
    std::tm local{};
    if (::localtime_r(&nowSeconds, &local) == nullptr) return std::nullopt;
    // Holds the local calendar date as a day count, so subtracting days crosses month and year
    // ends correctly. tm_year counts from 1900 and tm_mon from 0.
    const sys_days today = sys_days(year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                                    day{static_cast<unsigned>(local.tm_mday)});
    for (int k = 0; k < daysBack; ++k) {
        year_month_day ymd{today - days{k}};
        if (!ymd.ok()) continue;
        char folder[32];
        std::snprintf(folder, sizeof folder, "%04d/%02u/%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        std::error_code error;
        fs::directory_iterator listing(sessions / folder, error);
        // A day without sessions has no folder, which is no reason to stop.
        if (error) continue;
        for (auto end = fs::directory_iterator(); listing != end; listing.increment(error)) {
            if (error) break;
            const fs::path& path = listing->path();
            std::string name = path.filename().string();
            if (name.rfind("rollout-", 0) != 0 || path.extension() != ".jsonl") continue;
            struct stat st {};
            // A file whose stat fails keeps the earliest possible time and sorts behind the
            // others.
            Date modified = Date::min();
            if (::stat(path.c_str(), &st) == 0)
                modified = Date(duration_cast<Date::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
            files.push_back({path, modified});
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    // The cut comes after sorting, so it is the oldest files that go unread.
    if (files.size() > rolloutFilesRead) files.resize(rolloutFilesRead);
    for (const Candidate& file : files)
        if (auto usage = codexRollout(tail(file.path, rolloutTailBytes), file.modified)) return usage;
    return std::nullopt;
}

}  // namespace AgentUsageReader

// MARK: - Claude status-line bridge

namespace ClaudeStatusLineBridge {

// The text is the script itself, byte for byte. It reads its input once into a variable because
// both the file and the user's command need it. The session id is limited to 64 letters, digits
// and hyphens since it becomes a file name; without one, "unknown" is used. Writing to a name with
// the process id and then moving it means a reader finds a whole file, and umask 077 keeps the
// files to their owner.
const std::string_view script = R"SH(#!/bin/sh
# Zadadizu: keeps Claude Code's status line input (usage, context) for the
# island, one file per session, then runs your own status line with the
# same input.
umask 077
dir="$(dirname "$0")/claude-statusline"
input=$(cat)
id=$(printf '%s' "$input" | sed -n 's/.*"session_id"[[:space:]]*:[[:space:]]*"\([A-Za-z0-9-]\{1,64\}\)".*/\1/p' | head -n 1)
id=${id:-unknown}
mkdir -p "$dir" && printf '%s' "$input" > "$dir/.$id.$$" && mv -f "$dir/.$id.$$" "$dir/$id.json"
[ -n "$VEVIVA_STATUSLINE" ] || exit 0
printf '%s' "$input" | /bin/sh -c "$VEVIVA_STATUSLINE"
)SH";

// The user's own command travels in VEVIVA_STATUSLINE, which the script runs at its end; without
// one the script stops after saving. The marker must stay last because isInstalled looks for it
// there.
std::string command(std::string_view scriptPath, const std::optional<std::string>& original) {
    std::string out;
    if (original && !original->empty()) out = "VEVIVA_STATUSLINE=" + shell::quoteWithBackslashedQuotes(*original) + " ";
    out += "/bin/sh " + shell::quoteWithBackslashedQuotes(scriptPath) + " ";
    out += marker;
    return out;
}

bool isInstalled(const Json& settings) {
    const Json* line = json::object(settings, "statusLine");
    if (!line) return false;
    auto command = json::string(*line, "command");
    // The size is tested first because the subtraction below is unsigned and would wrap for a
    // shorter command.
    return command && command->size() >= marker.size() &&
           std::string_view(*command).substr(command->size() - marker.size()) == marker;
}

Installation installing(const Json& settings, std::string_view scriptPath, const std::optional<Json>& saved) {
    std::optional<Json> existing;
    if (const Json* line = json::object(settings, "statusLine")) existing = *line;
    // When our line is already in place, the settings no longer show the user's own, so the saved
    // copy is used. Taking the existing line then would make the script run itself as the original
    // command.
    std::optional<Json> kept = isInstalled(settings) ? saved : existing;
    if (kept && !kept->is_object()) kept.reset();

    // Starts from the user's line so that its other keys survive; only type and command are
    // replaced.
    Json line = kept ? *kept : Json::object();
    line["type"] = "command";
    line["command"] = command(scriptPath, kept ? json::string(*kept, "command") : std::nullopt);
    Json root = settings.is_object() ? settings : Json::object();
    root["statusLine"] = std::move(line);
    return Installation{std::move(root), std::move(kept)};
}

// Acts only while the status line is still ours, so one the user has set since then stays. Without
// a saved object the key is removed.
Json removing(const Json& settings, const std::optional<Json>& saved) {
    if (!isInstalled(settings)) return settings;
    Json root = settings;
    if (saved && saved->is_object()) root["statusLine"] = *saved;
    else root.erase("statusLine");
    return root;
}

}  // namespace ClaudeStatusLineBridge

namespace ClaudeContextEstimate {

double remainingPercent(long long tokens, const std::optional<std::string>& defaultModel) {
    double window = 200'000;
    // More than 200,000 tokens cannot fit the smaller window, so the larger one is assumed even
    // when the model name does not say so.
    if (tokens > 200'000 || (defaultModel && defaultModel->find("[1m]") != std::string::npos)) window = 1'000'000;
    double used = std::round(static_cast<double>(tokens) * 100.0 / window);
    // 50,000 tokens of 200,000 are 25 percent used and leave 75; 1,200,000 of 1,000,000 would
    // leave -20 and are held at 0.
    return std::max(0.0, 100.0 - used);
}

}  // namespace ClaudeContextEstimate

}  // namespace veviva
