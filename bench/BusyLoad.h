#pragma once
// A load of the bench's own beside what it measures, as a user's build or agents would make
// it: N processes that each spin on a core for as long as the bench runs, and the machine's
// load average, printed beside every figure so a reader knows what the run shared the
// machine with.
//
// The spinners start a session of their own, as a build started in a terminal lives in the
// terminal's session while the program runs in the desktop's (the kernel then shares the
// cores between the two sessions before it shares them between processes).
// BENCH_BUSY_SAME_SESSION=1 keeps them in the bench's session, the harsher case of a build
// started beside the program from the same session.
//
//   benchload::Spinners load(benchload::takeBusy(argc, argv));   // "--busy N" taken out of argv
//   std::printf("%s\n", benchload::describe(load).c_str());
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace benchload {

inline bool sameSession() {
    const char* value = std::getenv("BENCH_BUSY_SAME_SESSION");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// `count` processes that spin until this goes (or the bench dies: they never outlive it).
class Spinners {
public:
    explicit Spinners(int count) : count_(std::max(0, count)) {
        if (count_ == 0) return;
        if (!sameSession()) {
            // One leader starts the session and forks the rest into it.
            const pid_t leader = ::fork();
            if (leader == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::setsid();
                for (int i = 1; i < count_; ++i)
                    if (::fork() == 0) spin();
                spin();
            }
            if (leader > 0) group_ = leader;
            return;
        }
        for (int i = 0; i < count_; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) spin();
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Spinners() {
        if (group_ > 0) {
            ::kill(-group_, SIGKILL);
            ::waitpid(group_, nullptr, 0);
        }
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;
    int count() const { return count_; }

private:
    [[noreturn]] static void spin() {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long long turns = 0;
        for (;;) turns = turns + 1;
    }
    int count_ = 0;
    pid_t group_ = -1;
    std::vector<pid_t> pids_;
};

// The load average over 1, 5 and 15 minutes, as /proc/loadavg says it.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// "load average 1 5 15 on N cores, M spinning processes of the bench's own" (or "no load of its own").
inline std::string describe(const Spinners& load) {
    std::string text =
        "load average " + loadAverage() + " on " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, ";
    text += load.count() > 0 ? std::to_string(load.count()) + " spinning processes of the bench's own" +
                                   (sameSession() ? " in the bench's session" : " in a session of their own")
                             : std::string("no load of the bench's own");
    return text;
}

// Takes "--busy N" out of the arguments (the rest keep their order); 0 when it is not there.
inline int takeBusy(int& argc, char** argv) {
    int busy = 0;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
            busy = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return busy;
}

}  // namespace benchload
