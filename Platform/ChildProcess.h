#pragma once
// Running one outside program and collecting what it prints, with a time limit.
// The program gets an argument list (never a shell), exactly the environment given,
// standard input from the null device and two pipes for its output. Both pipes are
// read while the child runs, so a chatty child can never stall; a child that outlives
// the limit or floods standard output is stopped (SIGTERM, then SIGKILL) and reaped.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

namespace ChildProcess {

struct Request {
    std::filesystem::path executable;
    std::vector<std::string> arguments;              // without the program name
    std::map<std::string, std::string> environment;  // the child's whole environment
    std::optional<std::filesystem::path> directory;  // the child's working folder; absent: ours
    double timeoutSeconds = 30;
    std::size_t outputLimit = 2'097'152;  // bytes of standard output accepted; one more fails the run
    std::size_t errorKeep = 16'384;       // standard error is kept while fewer bytes than this are held
};

struct Result {
    // The exit status, or minus the signal number when a signal ended the child.
    int status = 0;
    std::string output;
    std::string error;  // the first chunks of standard error only
    bool operator==(const Result&) const = default;
};

enum class Failure {
    launchFailed,   // pipes or the start of the program failed; nothing ran
    timedOut,       // the child still ran at the deadline; it was stopped
    outputTooLarge  // standard output passed the limit; the child was stopped
};

struct Outcome {
    std::optional<Result> result;
    Failure failure = Failure::launchFailed;  // meaningful when `result` is absent
};

// Blocks the calling thread until the child ended (or was stopped) and was reaped.
Outcome run(const Request& request);

// The environment of this process as a map.
std::map<std::string, std::string> currentEnvironment();

// Sends SIGTERM, waits up to `graceSeconds` (polling every 0.01 s) for the child to
// end, then SIGKILL; always reaps it. For children started with fork/posix_spawn.
void stop(int pid, double graceSeconds = 0.1);

}  // namespace ChildProcess

}  // namespace veviva
