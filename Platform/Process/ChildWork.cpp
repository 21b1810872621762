/*
 * Adds up the CPU ticks of a process and its descendants from /proc and turns the sum into
 * seconds. ChildWork::of starts addTree with an empty total; addTree takes the ticks of one
 * process from processTicks, then calls itself for the children that process's tasks list. The
 * total, the set of ids seen and the found flag are shared by reference through the whole walk.
 */
#include "Platform/Process/ChildWork.h"

#include "Platform/Process/ProcStat.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace veviva {

namespace {

struct Ticks {
    long long cpu = 0;  // utime + stime + cutime + cstime, in clock ticks
    bool running = false;
};

std::optional<Ticks> processTicks(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!file || !std::getline(file, text)) return std::nullopt;
    const auto fields = procstat::fieldsAfterName(text);
    // fields[0] is the state (field 3); utime (14), stime, cutime and cstime (17) come after it.
    if (!fields || fields->size() < 15) return std::nullopt;
    Ticks ticks;
    ticks.running = (*fields)[0] == "R";
    // Field 14 sits at index 14 - 3 = 11. Values of 120, 30, 50 and 0 add up to 200 ticks, or 2.0
    // seconds at 100 ticks per second.
    for (std::size_t index = 11; index <= 14; ++index) {
        long long value = 0;
        const auto field = (*fields)[index];
        if (std::from_chars(field.data(), field.data() + field.size(), value).ec != std::errc()) return std::nullopt;
        ticks.cpu += value;
    }
    return ticks;
}

void addTree(int pid, Ticks& total, std::set<int>& seen, bool& found) {
    // An id met before stops here, so its time is not added twice and the recursion ends.
    if (!seen.insert(pid).second) return;
    const auto own = processTicks(pid);
    if (!own) return;
    found = true;
    total.cpu += own->cpu;
    total.running = total.running || own->running;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (int child; children >> child;) addTree(child, total, seen, found);
    }
}

}  // namespace

std::optional<ChildWork> ChildWork::of(int pid) {
    if (pid <= 0) return std::nullopt;
    Ticks total;
    std::set<int> seen;
    bool found = false;
    addTree(pid, total, seen, found);
    if (!found) return std::nullopt;
    static const long perSecond = ::sysconf(_SC_CLK_TCK);
    return ChildWork{static_cast<double>(total.cpu) / static_cast<double>(perSecond > 0 ? perSecond : 100), total.running};
}

}  // namespace veviva
