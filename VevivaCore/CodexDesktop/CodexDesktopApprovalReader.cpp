// Tailing the desktop app's log files within fixed budgets.
#include "VevivaCore/CodexDesktop/CodexDesktopApprovals.h"

#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

namespace veviva {

namespace fs = std::filesystem;

namespace {

// "codex-desktop-<uuid>-<pid>-t<n>-i<n>-<n>-<n>.log": the session and the process id.
std::optional<std::pair<std::string, std::int32_t>> matchFileName(std::string_view name) {
    constexpr std::string_view prefix = "codex-desktop-";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::size_t at = prefix.size();
    // The 37 covers the 36 characters of the session and the dash after it. With the 14 of the
    // prefix a name needs at least 51, which keeps the name[at++] below in range.
    if (name.size() < at + 37) return std::nullopt;
    std::string_view session = name.substr(at, 36);
    for (char c : session)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    at += 36;
    if (name[at++] != '-') return std::nullopt;

    // Moves the position past a run of digits and fails if there is none, so each numeric part of
    // the name must have at least one digit.
    auto number = [&](std::size_t& position) {
        std::size_t start = position;
        while (position < name.size() && name[position] >= '0' && name[position] <= '9') ++position;
        return position > start;
    };
    std::size_t pidStart = at;
    // The first digit must be 1 to 9, so "0" and "042" are refused and a pid has just one accepted
    // spelling.
    if (at >= name.size() || name[at] < '1' || name[at] > '9' || !number(at)) return std::nullopt;
    std::string_view pidText = name.substr(pidStart, at - pidStart);
    auto literal = [&](std::string_view text) {
        if (name.substr(at, text.size()) != text) return false;
        at += text.size();
        return true;
    };
    // After the pid a name must go on like "-t0-i1-120000-3.log" and end there; the check of at
    // against the size turns away a name such as "....log.1".
    if (!literal("-t") || !number(at) || !literal("-i") || !number(at) || !literal("-") || !number(at) || !literal("-") ||
        !number(at) || !literal(".log") || at != name.size())
        return std::nullopt;

    if (!uuid::isCanonical(session)) return std::nullopt;
    std::int32_t pid = 0;
    // from_chars reports a value that does not fit, so a pid of 2147483648 is refused instead of
    // wrapping to a negative number.
    auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
    if (error != std::errc() || end != pidText.data() + pidText.size()) return std::nullopt;
    return std::make_pair(text::lowercasedASCII(session), pid);
}

Date fromTimespec(const timespec& time) {
    // A modification time set far outside what a Date holds reads as the oldest one.
    return checkedDate(time.tv_sec, time.tv_nsec).value_or(Date::min());
}

// Newer: date, then a response above a received event, then file name, then ordinal.
bool isNewer(const CodexDesktopApprovalReader::Event& candidate, const CodexDesktopApprovalReader::Event& current) {
    // On equal dates a response beats a request, so an approval answered within the same timestamp
    // does not stay pending. File name and ordinal only settle what is left, which keeps the
    // outcome independent of the order of reading.
    if (candidate.date != current.date) return candidate.date > current.date;
    bool candidateResponse = !candidate.request, currentResponse = !current.request;
    if (candidateResponse != currentResponse) return candidateResponse;
    if (candidate.fileName != current.fileName) return candidate.fileName > current.fileName;
    return candidate.ordinal > current.ordinal;
}

// Keeps one event per id. An event that is not newer leaves the stored one alone, so inserting the
// same event twice does no harm.
void insertNewest(std::map<std::string, CodexDesktopApprovalReader::Event>& table,
                  const CodexDesktopApprovalReader::Event& event) {
    auto found = table.find(event.id);
    if (found == table.end()) table.emplace(event.id, event);
    else if (isNewer(event, found->second)) found->second = event;
}

// Reads up to `count` bytes at `offset`; nothing on an error.
std::optional<std::string> readAt(int fd, std::uint64_t offset, std::uint64_t count) {
    std::string buffer(count, '\0');
    std::uint64_t done = 0;
    while (done < count) {
        // pread may deliver less than asked, hence the loop. Reaching the end of the file is no
        // error: the result is then shorter than count, and callers go by its size.
        ssize_t n = ::pread(fd, buffer.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    buffer.resize(done);
    return buffer;
}

}  // namespace

// A null locator is replaced by the system one, so locator_ can be used without a check.
CodexDesktopApprovalReader::CodexDesktopApprovalReader(fs::path logsDirectory,
                                                       std::shared_ptr<CodexDesktopAppLocator> locator)
    : logsDirectory_(std::move(logsDirectory)), locator_(locator ? std::move(locator) : CodexDesktopAppLocator::system()) {}

fs::path CodexDesktopApprovalReader::defaultLogsDirectory() {
    return paths::userHome() / "Library/Logs" / std::string(CodexDesktopAppLocator::bundleIdentifier);
}

CodexDesktopApprovalReader::ReadStatistics CodexDesktopApprovalReader::statistics() const {
    std::lock_guard lock(lock_);
    return statistics_;
}

std::vector<CodexDesktopApproval> CodexDesktopApprovalReader::readPendingRequests(
    Date now, const std::optional<std::set<std::int32_t>>& activeProcessIDs) {
    // An empty set of ids is not the same as no set: it leaves the map empty and so clears the
    // caches, while no set asks the locator.
    std::map<std::int32_t, Date> launchDates;
    if (activeProcessIDs) {
        for (auto pid : *activeProcessIDs) launchDates[pid] = Date::min();
    } else {
        for (const auto& process : locator_->running()) {
            if (process.terminated) continue;
            std::optional<Date> launched = locator_->processStartDate(process.pid);
            if (!launched) launched = process.launchDate;
            // A process with neither a start time nor a launch date is left out, as there would be
            // no date to measure its events against.
            if (launched) launchDates[process.pid] = *launched;
        }
    }
    return readPendingRequests(now, launchDates);
}

std::vector<CodexDesktopApproval> CodexDesktopApprovalReader::readPendingRequests(
    Date now, const std::map<std::int32_t, Date>& activeProcessLaunchDates) {
    // Held for the whole pass, file reads included, so statistics() waits too and sees the figures
    // of a finished pass.
    std::lock_guard lock(lock_);
    statistics_ = {};

    // A pid counts as the same process only if its launch date is the same as in the previous
    // pass. A reused pid therefore loses the cached files and responses of the process that had it
    // before.
    std::set<std::int32_t> unchanged;
    for (const auto& [pid, launched] : activeProcessLaunchDates) {
        auto previous = processLaunchDates_.find(pid);
        if (previous != processLaunchDates_.end() && previous->second == launched) unchanged.insert(pid);
    }
    std::erase_if(cachedFiles_, [&](const auto& entry) { return !unchanged.count(entry.second.processID); });
    std::erase_if(responses_, [&](const auto& entry) { return !unchanged.count(entry.second.processID); });
    processLaunchDates_ = activeProcessLaunchDates;
    // Returning only after the clean-up above means that a pass without processes also empties the
    // caches.
    if (activeProcessLaunchDates.empty()) return {};

    std::vector<LogFile> files = recentFiles(now, activeProcessLaunchDates);
    // The list is sorted newest first, so the cut drops the logs modified longest ago.
    if (files.size() > maximumFiles) files.resize(maximumFiles);
    std::set<fs::path> listed;
    for (const auto& file : files) listed.insert(file.url);
    // A file that leaves the list takes its cached events with it, but the responses copied to
    // responses_ stay as long as the process does.
    std::erase_if(cachedFiles_, [&](const auto& entry) { return !listed.count(entry.first); });

    std::uint64_t budget = passBudget;
    for (const auto& file : files) {
        auto cached = cachedFiles_.find(file.url);
        // A file is skipped only if it is unchanged and was read to its end. One cut short by the
        // budget has an offset below its observed size and is read on in the next pass even if
        // nothing was added.
        if (cached != cachedFiles_.end() && cached->second.identity == file.identity &&
            cached->second.observedSize == file.size && cached->second.modifiedAt == file.modifiedAt &&
            cached->second.offset == cached->second.observedSize)
            continue;
        // The pass budget covers four files at the full file budget (4 x 4,194,304 = 16,777,216
        // bytes). Files beyond it wait for a later pass, though events cached from them earlier
        // still count below.
        if (budget == 0) break;
        ReadResult result = read(file, std::min(fileBudget, budget));
        budget -= std::min(budget, result.bytesRead);
        statistics_.bytesRead += static_cast<long long>(result.bytesRead);
        statistics_.parsedLines += result.parsedLines;
        if (result.bytesRead > 0) ++statistics_.filesRead;
    }

    const Date latest = now + std::chrono::duration_cast<Date::duration>(Seconds(futureAllowanceSeconds));
    // Events from before the launch belong to an earlier process with the same pid. The upper
    // bound lets a log clock run up to 60 seconds ahead of now.
    auto counts = [&](const Event& event) {
        auto launched = activeProcessLaunchDates.find(event.processID);
        return launched != activeProcessLaunchDates.end() && event.date >= launched->second && event.date <= latest;
    };

    std::map<std::string, Event> table;
    for (const auto& [url, cache] : cachedFiles_) {
        for (const auto& event : cache.events) {
            if (!counts(event)) continue;
            insertNewest(table, event);
            // Responses are also kept apart from their file, so a request found in another log
            // remains answered after the file with the response has dropped out of the list.
            if (!event.request) insertNewest(responses_, event);
        }
    }
    for (const auto& [key, event] : responses_)
        if (counts(event)) insertNewest(table, event);

    std::vector<CodexDesktopApproval> pending;
    // The table holds the newest event of each id, so an id is pending exactly when that event is
    // a request and not a response.
    for (const auto& [key, event] : table)
        if (event.request) pending.push_back(*event.request);
    // Oldest first, with the id deciding between equal times, so that the order is the same from
    // pass to pass.
    std::sort(pending.begin(), pending.end(), [](const CodexDesktopApproval& a, const CodexDesktopApproval& b) {
        if (a.receivedAt != b.receivedAt) return a.receivedAt < b.receivedAt;
        return a.id < b.id;
    });
    return pending;
}

std::vector<CodexDesktopApprovalReader::LogFile> CodexDesktopApprovalReader::recentFiles(
    Date now, const std::map<std::int32_t, Date>& active) const {
    std::vector<LogFile> files;
    const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    // Covers the folder of the current UTC day and the six before it. The step is a fixed 86400
    // seconds, as UTC days have no daylight saving shifts.
    for (int back = 0; back < dayFolders; ++back) {
        std::time_t day = nowSeconds - static_cast<std::time_t>(back) * 86400;
        std::tm utc{};
        if (!::gmtime_r(&day, &utc)) continue;
        char folderName[32];
        // tm_year counts from 1900 and tm_mon from 0, hence the additions: tm_mon 0 with tm_mday 5
        // ends the path in "01/05".
        std::snprintf(folderName, sizeof folderName, "%04d/%02d/%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
        fs::path folder = logsDirectory_ / folderName;
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        // A day without a folder is ordinary and is passed over.
        if (error) continue;
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) break;
            const fs::path& url = entries->path();
            auto matched = matchFileName(url.filename().string());
            if (!matched || !active.count(matched->second)) continue;
            struct stat info {};
            // lstat describes a link itself and not its target, so a symbolic link fails the
            // regular-file test and is skipped.
            if (::lstat(url.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            files.push_back(LogFile{
                .url = url,
                .processID = matched->second,
                .processSession = matched->first + ":" + std::to_string(matched->second),
                .identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino),
                .size = static_cast<std::uint64_t>(info.st_size),
                .modifiedAt = fromTimespec(info.st_mtim),
            });
        }
    }
    // Newest first, because both the file limit and the byte budget are spent from the front; the
    // path breaks ties.
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
        if (a.modifiedAt != b.modifiedAt) return a.modifiedAt > b.modifiedAt;
        return a.url.string() > b.url.string();
    });
    return files;
}

CodexDesktopApprovalReader::ReadResult CodexDesktopApprovalReader::read(const LogFile& file, std::uint64_t maximumBytes) {
    // Never through a link, and never blocking on something that is no longer a plain file.
    int fd = ::open(file.url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Checks what was really opened, since the path may have been replaced after it was listed.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return {};

    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return {};
    const auto size = static_cast<std::uint64_t>(end);

    auto found = cachedFiles_.find(file.url);
    // Work is done on a copy that is stored only after the bytes were read, so a failed read
    // leaves the cached state as it was.
    std::optional<CachedFile> entry;
    if (found != cachedFiles_.end()) entry = found->second;
    // Starts over when the path holds another file, when the file is now shorter than what was
    // read (offset 1000, size 400), or when it was modified without growing. Plain appending
    // passes all three tests.
    if (entry && (entry->identity != file.identity || size < entry->offset ||
                  (size <= entry->observedSize && file.modifiedAt != entry->modifiedAt)))
        entry.reset();

    std::uint64_t probeBytes = 0;
    if (entry && !entry->checkpoint.empty()) {
        // The checkpoint is the last stretch read before the offset. Reading it again reveals a
        // file that was rewritten and has since grown, which size and inode do not show. The probe
        // is paid from the budget, and if nothing would be left for new bytes the file waits.
        if (entry->checkpoint.size() >= maximumBytes) return {};
        // The checkpoint ends at the offset: with offset 1000 and 128 bytes it is read from 872.
        auto probe = readAt(fd, entry->offset - entry->checkpoint.size(), entry->checkpoint.size());
        if (!probe) return {};
        probeBytes = entry->checkpoint.size();
        if (*probe != entry->checkpoint) entry.reset();
    }
    const std::uint64_t budget = maximumBytes - probeBytes;

    if (!entry) {
        // A file read for the first time, or anew, starts near its end: with 10 MiB and a budget
        // of 4 MiB at 6 MiB. That point may lie inside a line, so everything up to the next line
        // feed is discarded.
        entry = CachedFile{.processID = file.processID,
                           .identity = file.identity,
                           .observedSize = size,
                           .modifiedAt = file.modifiedAt,
                           .offset = size > budget ? size - budget : 0};
        entry->discardingFragment = entry->offset != 0;
    }

    const std::uint64_t start = entry->offset;
    // The subtraction cannot wrap: an entry whose offset lies beyond size was reset above, and a
    // new one starts within it.
    auto bytes = readAt(fd, start, std::min(size - start, budget));
    if (!bytes) return {};

    // Advances by the bytes received, not by those asked for, so a short read is continued from
    // the right place.
    entry->offset += bytes->size();
    entry->observedSize = size;
    entry->modifiedAt = file.modifiedAt;
    std::string checkpoint = entry->checkpoint + *bytes;
    if (checkpoint.size() > checkpointBytes) checkpoint.erase(0, checkpoint.size() - checkpointBytes);
    entry->checkpoint = std::move(checkpoint);

    long long lines = consume(*bytes, file, start, *entry);
    cachedFiles_[file.url] = std::move(*entry);
    return {.bytesRead = probeBytes + bytes->size(), .parsedLines = lines};
}

// Joins the tail left by the previous read to the new bytes, turns each finished line into at most
// one event and keeps the unfinished rest for the next call.
long long CodexDesktopApprovalReader::consume(std::string_view bytes, const LogFile& file, std::uint64_t start,
                                              CachedFile& cache) {
    std::string buffer = cache.fragment;
    buffer.append(bytes);
    // The kept fragment lies just before start, so with start 1000 and 30 kept bytes the buffer
    // begins at 970. Ordinals thus stay positions in the file however it was split into reads.
    const std::uint64_t bufferStart = start - cache.fragment.size();
    cache.fragment.clear();

    std::size_t at = 0;
    if (cache.discardingFragment) {
        std::size_t lineFeed = buffer.find('\n');
        // Still inside the line being discarded: these bytes are dropped and the flag stays set
        // for the next read.
        if (lineFeed == std::string::npos) return 0;
        at = lineFeed + 1;
        cache.discardingFragment = false;
    }

    const LineSource source{
        .processSession = file.processSession, .processID = file.processID, .fileName = file.url.filename().string()};
    long long parsed = 0;
    for (;;) {
        std::size_t lineFeed = buffer.find('\n', at);
        if (lineFeed == std::string::npos) break;
        std::string_view line(buffer.data() + at, lineFeed - at);
        std::uint64_t ordinal = bufferStart + at;
        at = lineFeed + 1;
        // Such lines are skipped without being counted; the counter below includes lines that
        // yield no event.
        if (line.empty() || line.size() > longestLine || !text::isValidUTF8(line)) continue;
        ++parsed;
        if (auto found = event(line, source, ordinal)) cache.events.push_back(std::move(*found));
    }

    std::string_view rest(buffer.data() + at, buffer.size() - at);
    // Limits what is held between passes: an unfinished line over 65,536 bytes is dropped, and the
    // flag makes the next read skip its remainder.
    if (rest.size() > longestLine) cache.discardingFragment = true;
    else cache.fragment = std::string(rest);
    return parsed;
}

}  // namespace veviva
