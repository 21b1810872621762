/*
 * Answers questions about processes, either from Linux's /proc or from entries kept in memory. For
 * Linux, all() passes each id from listedProcessIDs to info, which reads the stat line, has
 * parseStat take it apart and then adds the owner. The base class builds ancestry on the virtual
 * info, so it serves both kinds of table. A process can end between two reads, so a failed read
 * gives an empty result, not an exception. The in-memory table guards its map with one mutex and
 * hands out copies.
 */
#include "Platform/Process/ProcessTable.h"

#include "Platform/Process/ProcStat.h"
#include "Platform/Process/ProcessList.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace veviva {

namespace {

double bootTimeSeconds() {
    // Read once, on the first call; later calls return the same value, so all start times of one
    // run count from the same base.
    static const double boot = [] {
        try {
            std::istringstream in(fileio::readFile("/proc/stat"));
            std::string line;
            while (std::getline(in, line)) {
                if (line.starts_with("btime ")) return std::strtod(line.c_str() + 6, nullptr);
            }
        } catch (const std::exception& error) {
            // Start times then count from 0: still comparable with each other, which is all
            // they are used for, but no longer with clock times.
            Log::error("processes", std::string("boot time unknown, /proc/stat: ") + error.what());
        }
        return 0.0;
    }();
    return boot;
}

std::string procPath(int pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// Splits at each NUL and keeps empty entries between two of them, so an empty argument keeps its
// place. A NUL at the very end adds no entry: "a\0b\0" gives "a" and "b". Text after the last NUL
// still counts as an entry.
std::vector<std::string> splitNul(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        out.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return out;
}

}  // namespace

// Follows parentPID through info, one lookup a step, until the id is 0, the process cannot be read
// or the limit is reached. With an in-memory table the entries may change between steps, as each
// lookup takes the lock anew.
std::vector<ProcessInfo> ProcessTable::ancestry(int pid, int limit) const {
    std::vector<ProcessInfo> chain;
    int current = pid;
    while (current > 0 && static_cast<int>(chain.size()) < limit) {
        auto process = info(current);
        if (!process) break;
        chain.push_back(*process);
        // A process that is its own parent would otherwise fill the chain up to the limit; longer
        // loops are ended by the limit alone.
        if (process->parentPID == current) break;
        current = process->parentPID;
    }
    return chain;
}

std::shared_ptr<ProcessTable> ProcessTable::system() {
    static const auto table = std::make_shared<LinuxProcessTable>();
    return table;
}

std::optional<std::string> LinuxProcessTable::ttyPathFromNumber(long long ttyNumber) {
    if (ttyNumber <= 0) return std::nullopt;
    // The major number is in bits 8 to 19; the minor has its low byte in bits 0 to 7 and the rest
    // from bit 20 up. So 34819 (0x8803) is major 136, minor 3, and gives /dev/pts/3.
    long long major = (ttyNumber >> 8) & 0xfff;
    long long minor = (ttyNumber & 0xff) | ((ttyNumber >> 12) & 0xfff00);
    if (major < 136 || major > 143) return std::nullopt;  // only Unix98 pseudo-terminals
    // Each major covers 256 terminals: major 137 with minor 4 is 1 * 256 + 4, so /dev/pts/260.
    return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
}

// Works on the text alone and leaves uid at 0, since the line does not hold the owner; info fills
// it in.
std::optional<ProcessInfo> LinuxProcessTable::parseStat(const std::string& text, double bootTime, long ticksPerSecond) {
    // "pid (comm) state ppid ..." — comm may hold spaces and parentheses, so cut at the last ')'.
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessInfo info;
    info.pid = std::atoi(text.substr(0, open).c_str());
    info.name = text.substr(open + 1, close - open - 1);
    // Split without a stream: the terminal scan parses every process's line on every monitor refresh.
    const auto split = procstat::fieldsAfterName(text);
    if (!split) return std::nullopt;
    const auto& fields = *split;  // fields[0] is field 3 (state)
    // Index 19 is the highest one read below, and the tick rate is a divisor.
    if (fields.size() < 20 || ticksPerSecond <= 0) return std::nullopt;
    info.parentPID = std::atoi(std::string(fields[1]).c_str());
    info.ttyPath = ttyPathFromNumber(std::atoll(std::string(fields[4]).c_str()));
    double ticks = std::strtod(std::string(fields[19]).c_str(), nullptr);  // field 22: start time in clock ticks
    // Ticks count from boot: 250 ticks at 100 per second are 2.5 seconds after bootTime. A time
    // checkedDate does not accept rejects the whole line.
    auto startedAt = checkedDate(bootTime + ticks / static_cast<double>(ticksPerSecond));
    if (!startedAt) return std::nullopt;
    info.startedAt = *startedAt;
    return info;
}

std::optional<ProcessInfo> LinuxProcessTable::info(int pid) const {
    if (pid <= 0) return std::nullopt;
    // One open for the line and the owner: every file of /proc/PID has the process's owner.
    const int fd = ::open(procPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const bool owned = ::fstat(fd, &st) == 0;
    std::string text;
    char buffer[1024];
    // Files in /proc report no useful size, so the line is read in pieces until read returns 0. An
    // interrupted read is tried again; any other error drops the process.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto parsed = parseStat(text, bootTimeSeconds(), ::sysconf(_SC_CLK_TCK));
    if (!parsed) return std::nullopt;
    if (owned) parsed->uid = st.st_uid;
    return parsed;
}

std::vector<ProcessInfo> LinuxProcessTable::all() const {
    std::vector<ProcessInfo> out;
    // A process that ended after the ids were listed gives nothing here and is left out.
    for (int pid : pids())
        if (auto process = info(pid)) out.push_back(*process);
    return out;
}

std::vector<int> LinuxProcessTable::pids() const { return listedProcessIDs(); }

std::vector<int> listedProcessIDs() {
    std::vector<int> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (auto* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" have no digits to convert, and a name with anything after its
        // digits is no process id. The upper bound keeps the cast to int from changing the value.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid > INT_MAX) continue;
        out.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    // readdir promises no order, and callers are promised ascending ids.
    std::sort(out.begin(), out.end());
    return out;
}

// A process that is gone and one with an empty command line, such as a kernel thread, look the
// same here: both give an empty vector.
std::vector<std::string> LinuxProcessTable::arguments(int pid) const {
    try {
        return splitNul(fileio::readFile(procPath(pid, "cmdline")));
    } catch (...) {
        return {};
    }
}

std::map<std::string, std::string> LinuxProcessTable::environment(int pid) const {
    try {
        return parseEnvironment(fileio::readFile(procPath(pid, "environ")));
    } catch (...) {
        return {};
    }
}

std::map<std::string, std::string> LinuxProcessTable::parseEnvironment(const std::string& block) {
    std::map<std::string, std::string> out;
    for (const auto& entry : splitNul(block)) {
        // Leading "=" are not part of the name; a later entry of one name wins.
        auto begin = entry.find_first_not_of('=');
        if (begin == std::string::npos) continue;
        // The search starts at the name, so only the first "=" after it divides the entry: "A=b=c"
        // gives the name "A" and the value "b=c", and "=A=1" gives "A" and "1".
        auto eq = entry.find('=', begin);
        if (eq == std::string::npos) continue;
        out.insert_or_assign(entry.substr(begin, eq - begin), entry.substr(eq + 1));
    }
    return out;
}

std::optional<std::string> LinuxProcessTable::workingDirectory(int pid) const {
    std::error_code error;
    // The link's text is returned as the kernel gives it; for a directory since deleted it ends in
    // " (deleted)".
    auto target = std::filesystem::read_symlink(procPath(pid, "cwd"), error);
    if (error) return std::nullopt;
    return target.string();
}

void SimulatedProcessTable::add(Entry entry) {
    std::lock_guard lock(mutex_);
    // An entry with the same pid is replaced. The pid is read before the move assignment empties
    // the entry, as std::move itself is only a cast.
    entries_[entry.info.pid] = std::move(entry);
}

void SimulatedProcessTable::remove(int pid) {
    std::lock_guard lock(mutex_);
    entries_.erase(pid);
}

// The fallback for tables without a cheaper way to list ids: it collects every process through
// all(). The sort is needed because all() promises no order.
std::vector<int> ProcessTable::pids() const {
    std::vector<int> out;
    for (const auto& process : all()) out.push_back(process.pid);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<ProcessInfo> SimulatedProcessTable::all() const {
    std::lock_guard lock(mutex_);
    std::vector<ProcessInfo> out;
    for (const auto& [pid, entry] : entries_) out.push_back(entry.info);
    return out;
}

// Returns a copy, so the result stays valid after another thread removes or replaces the entry.
std::optional<ProcessInfo> SimulatedProcessTable::info(int pid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    if (it == entries_.end()) return std::nullopt;
    return it->second.info;
}

std::vector<std::string> SimulatedProcessTable::arguments(int pid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    return it == entries_.end() ? std::vector<std::string>{} : it->second.arguments;
}

std::map<std::string, std::string> SimulatedProcessTable::environment(int pid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    return it == entries_.end() ? std::map<std::string, std::string>{} : it->second.environment;
}

std::optional<std::string> SimulatedProcessTable::workingDirectory(int pid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(pid);
    return it == entries_.end() ? std::nullopt : it->second.workingDirectory;
}

}  // namespace veviva
