#pragma once
// How the scheduler treats a thread or a process, read back from the system, for tests of
// what runs lowered and what keeps the program's priority.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct Standing {
    int nice = 0;
    int policy = -1;
    bool operator==(const Standing&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Standing& standing) {
    return out << "nice " << standing.nice << ", policy " << standing.policy;
}

inline Standing ofThisThread() {
    errno = 0;
    return {::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), ::sched_getscheduler(0)};
}

// Where the first of some calls ran, for fakes called from the program's pools: `note()` in each
// call, `first()` waits for one.
class FirstCallStanding {
public:
    void note() {
        std::call_once(once_, [&] { standing_.set_value(ofThisThread()); });
    }
    Standing first() const { return first_.get(); }

private:
    std::once_flag once_;
    std::promise<Standing> standing_;
    std::shared_future<Standing> first_ = standing_.get_future().share();
};

// Where a lowered thread stands: a few nice steps below `from`, as a batch thread.
inline Standing loweredFrom(const Standing& from) { return {std::min(from.nice + 5, 19), SCHED_BATCH}; }

// Whether this process runs under a policy the program lowers from at all.
inline bool ordinaryPolicy() {
    const int policy = ::sched_getscheduler(0);
    return policy == SCHED_OTHER || policy == SCHED_BATCH;
}

// From a /proc stat line (nice is field 19, the policy field 41).
inline std::optional<Standing> fromStatLine(const std::string& line) {
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> field;
    for (std::string word; fields >> word;) field.push_back(word);
    if (field.size() < 39) return std::nullopt;
    return Standing{std::stoi(field[16]), std::stoi(field[38])};
}

// The threads of this process named `name`, once at least one is.
inline std::vector<Standing> threadsNamed(const std::string& name) {
    for (;;) {
        std::vector<Standing> found;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::string comm, stat;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            std::getline(std::ifstream(task.path() / "stat"), stat);
            if (comm != name) continue;
            if (auto standing = fromStatLine(stat)) found.push_back(*standing);
        }
        if (!found.empty()) return found;
        std::this_thread::yield();
    }
}

}  // namespace testsupport
