#pragma once
// Starting programs with an argument list (never through a shell), and reaping them.
// Children start with default signal dispositions and an empty signal mask, so a
// signal the helper ignores (SIGPIPE) is not ignored in the program it starts.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva::childprocess {

struct SpawnOptions {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // element 0 included
    std::optional<std::map<std::string, std::string>> environment;  // nothing: inherit ours
    std::optional<std::filesystem::path> workingDirectory;
    // Descriptors for the child's standard streams; -1 keeps ours.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    bool nullInput = false;  // standard input from /dev/null
    bool newSession = false;       // setsid: detached from our terminal and our group
    bool newProcessGroup = false;  // a group of its own, led by the child
};

// The process identifier; throws std::system_error when the program cannot be started.
int spawn(const SpawnOptions& options);

struct Status {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit code, or the signal number
    // The exit code, or the number of the signal that ended it.
    int terminationStatus() const { return code; }
};

// Blocks until the child ends (interrupted waits are resumed).
Status wait(int pid);
// Nothing while the child still runs.
std::optional<Status> poll(int pid);
// A detached thread waits for the child, so it never lingers as a zombie.
void reapInBackground(int pid);

struct Captured {
    Status status;
    bool timedOut = false;  // the child was killed at the time limit
    std::string out;
    std::string err;
};

// Runs to the end with standard input from /dev/null, both outputs drained while waiting,
// and a time limit after which the child is killed. Throws when it cannot be started.
Captured run(SpawnOptions options, double timeoutSeconds);

// The current environment as a map.
std::map<std::string, std::string> currentEnvironment();

}  // namespace veviva::childprocess
