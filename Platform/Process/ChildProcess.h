#pragma once
// Running one outside program and collecting what it prints, with a time limit.
// The program gets an argument list (never a shell), exactly the environment given,
// standard input from the null device and two pipes for its output (or one file of the
// caller's). Both pipes are read while the child runs, so a chatty child can never stall;
// a child that outlives the limit or floods standard output is stopped (SIGTERM, then
// SIGKILL) and reaped.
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
    // Where both standard output and standard error go instead of the pipes: a file of the
    // caller's, read by the caller (the result's output and error stay empty). -1: the pipes.
    int outputDescriptor = -1;
    // The child leads a process group of its own and stopping it signals the whole group,
    // so helpers it started end with it.
    bool ownProcessGroup = false;
    double stopGraceSeconds = 0.1;  // from SIGTERM to SIGKILL when the child is stopped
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
    int launchError = 0;                      // with launchFailed: the error number of the failed step
};

// Blocks the calling thread until the child ended (or was stopped) and was reaped.
Outcome run(const Request& request);

// The program is quitting: every run in progress stops its child now (its outcome is
// timedOut) and later runs start nothing (launchFailed, ECANCELED), so no background work
// holds the quit for the rest of its time limit. There is no way back.
void endAll();

// The environment of this process as a map.
std::map<std::string, std::string> currentEnvironment();

// Sends SIGTERM, waits up to `graceSeconds` (polling every 0.01 s) for the child to
// end, then SIGKILL; always reaps it. For children started with fork/posix_spawn.
void stop(int pid, double graceSeconds = 0.1);

// Lower-level pieces for programs that run on their own (a launched app, a terminal):
// start with an argument list, then wait, poll or leave the reaping to a thread.
struct SpawnOptions {
    std::filesystem::path executable;
    std::vector<std::string> arguments;                             // element 0 included
    std::optional<std::map<std::string, std::string>> environment;  // nothing: inherit ours
    std::optional<std::filesystem::path> workingDirectory;
    // Descriptors for the child's standard streams; -1 keeps ours.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    bool nullInput = false;        // standard input from /dev/null
    bool newSession = false;       // setsid: detached from our terminal and our group
    bool newProcessGroup = false;  // a group of its own, led by the child
};

// Children start with default signal dispositions and an empty signal mask, so a signal
// a helper mode ignores (SIGPIPE) is not ignored in the program it starts.
// Returns the process identifier; throws std::system_error when the program cannot be started.
int spawn(const SpawnOptions& options);

struct Status {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit code, or the signal number
    int terminationStatus() const { return code; }
};

// Blocks until the child ends (interrupted waits are resumed).
Status wait(int pid);
// Nothing while the child still runs.
std::optional<Status> poll(int pid);
// Like stop, for a child started with newProcessGroup or newSession: the signals go to its
// whole group, so helpers it started end with it. Returns how the child ended.
Status stopGroup(int pid, double graceSeconds);
// A detached thread waits for the child, so it never lingers as a zombie.
void reapInBackground(int pid);

}  // namespace ChildProcess

}  // namespace veviva
