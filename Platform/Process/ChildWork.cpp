#include "Platform/Process/ChildWork.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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
    // The name (field 2) may hold spaces and parentheses: the fields after it start past the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    Ticks ticks;
    // The state is field 3; utime (14), stime, cutime and cstime (17) come after it.
    for (int index = 3; index <= 17 && fields >> field; ++index) {
        if (index == 3) ticks.running = field == "R";
        if (index < 14) continue;
        try {
            ticks.cpu += std::stoll(field);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return ticks;
}

void addTree(int pid, Ticks& total, std::set<int>& seen, bool& found) {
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
    return ChildWork{static_cast<double>(total.cpu) / static_cast<double>(perSecond > 0 ? perSecond : 100),
                     total.running};
}

}  // namespace veviva
