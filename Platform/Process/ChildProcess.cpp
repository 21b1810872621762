/*
 * Starts outside programs through posix_spawn, collects their output and sees to it that they are
 * reaped. Both run() and spawn() go through startChild(), which turns the options into spawn
 * attributes and file actions. run() then alternates between emptying the pipes, checking whether
 * the child has ended and checking the deadline, while spawn() leaves waiting, polling or stopping
 * to the caller. Both stop functions share stopChild(). A child can be reaped only once, so one
 * party at a time should wait for a given pid.
 */
#include "Platform/Process/ChildProcess.h"

#include "Platform/ThreadPriority.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace veviva::ChildProcess {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Set by endAll() and not cleared again. run() reads it before starting a child and on each turn
// of its loop, so a run in progress notices it without being signalled.
std::atomic<bool> ending{false};

constexpr std::size_t bufferSize = 16'384;
constexpr int readsPerPass = 16;

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool setNonBlocking(int fd) {
    // The flags are read first because F_SETFL replaces the whole set.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Folds both endings into one number: an exit with code 3 gives 3, an end by signal 9 gives -9.
int encodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return status;
}

// Reaps the child when it has ended. True when it is gone.
bool reapIfEnded(pid_t pid, int& status) {
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ECHILD: nothing left to wait for
    }
}

Status decode(int status) {
    if (WIFEXITED(status)) return Status{.exited = true, .code = WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return Status{.exited = false, .code = WTERMSIG(status)};
    return Status{};
}

// SIGTERM to `target` (the child, or minus it for its whole group), up to `graceSeconds`
// for the child to end, then SIGKILL; the child is always reaped.
Status stopChild(pid_t pid, pid_t target, double graceSeconds) {
    int status = 0;
    // A child that has already ended is reaped here and gets no signal. Until it is reaped its pid
    // cannot be reused, so the signals below cannot reach an unrelated process.
    if (reapIfEnded(pid, status)) return decode(status);
    ::kill(target, SIGTERM);
    auto deadline = SteadyClock::now() + std::chrono::duration<double>(graceSeconds);
    while (SteadyClock::now() < deadline) {
        if (reapIfEnded(pid, status)) return decode(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the grace period, as the child may have ended during the final 10 ms
    // sleep.
    if (reapIfEnded(pid, status)) return decode(status);
    ::kill(target, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this waits without a time limit, resuming when a
    // signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return decode(status);
}

// The one place a child is started. The child gets default signal handling and an empty
// signal mask, whatever this process ignores or blocks. With `closeOthers` nothing but the
// three standard streams reaches it, also not a descriptor some library opened without
// close-on-exec. Returns 0 or the error number of the failed step.
int startChild(const SpawnOptions& options, bool closeOthers, pid_t& pid) {
    // argv holds pointers into this copy, so args must stay unchanged from the loop below until
    // the spawn. An empty list gets the executable's path as element 0.
    std::vector<std::string> args = options.arguments;
    if (args.empty()) args.push_back(options.executable.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& [name, value] : *options.environment) envStrings.push_back(name + "=" + value);
        // Pointers are taken only once envStrings is complete; growing the vector later could move
        // the strings and leave them dangling.
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) return error;
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawnattr_init(&attributes); error != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
    }

    int error = 0;
    // Keeps the first error. Later steps still run, but the program is started only if none
    // failed.
    auto step = [&](int result) {
        if (error == 0) error = result;
    };
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    step(::posix_spawnattr_setsigdefault(&attributes, &all));
    step(::posix_spawnattr_setsigmask(&attributes, &none));
    // A new session takes precedence over a new group, since a session leader already leads a
    // group of its own. In both cases the group number equals the child's pid, which is what lets
    // stopGroup() signal -pid.
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    else if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        step(::posix_spawnattr_setpgroup(&attributes, 0));
    }
    step(::posix_spawnattr_setflags(&attributes, flags));

    if (options.nullInput) step(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    else if (options.standardInput >= 0) step(::posix_spawn_file_actions_adddup2(&actions, options.standardInput, 0));
    if (options.standardOutput >= 0) step(::posix_spawn_file_actions_adddup2(&actions, options.standardOutput, 1));
    if (options.standardError >= 0) step(::posix_spawn_file_actions_adddup2(&actions, options.standardError, 2));
    // File actions run in the order they were added. Closing from 3 upwards has to follow the dup2
    // steps, or it would close the descriptors they copy from.
    if (closeOthers) step(::posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    if (options.workingDirectory) step(::posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str()));

    if (error == 0) {
        // Terminals, agents and tools run at the program's priority, also when lowered work starts them.
        threadpriority::atOwnPriority([&] {
            error = ::posix_spawn(&pid, options.executable.c_str(), &actions, &attributes, argv.data(),
                                  options.environment ? envp.data() : environ);
        });
        // A pid of zero or less must not get out: kill() and waitpid() would take it to mean a
        // group or several children.
        if (error == 0 && pid <= 0) error = ECHILD;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    return error;
}

// Owns the four pipe ends, so that each early return of run() closes them. Ends already closed are
// -1 and are skipped.
struct Pipes {
    int outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
    ~Pipes() { closeAll(); }
    void closeAll() {
        closeQuietly(outRead);
        closeQuietly(outWrite);
        closeQuietly(errRead);
        closeQuietly(errWrite);
    }
};

struct Collector {
    const Request& request;
    std::string output;
    std::string error;
    char buffer[bufferSize];
    bool overflow = false;

    explicit Collector(const Request& r) : request(r) {}

    // One read of at most bufferSize bytes; returns what read() returned.
    ssize_t readOnce(int fd) {
        // A closed stream reads as 0, the same as end of file, so pass() needs no separate case
        // for it.
        if (fd < 0) return 0;
        ssize_t n;
        do {
            n = ::read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    // False once standard output passed its limit.
    bool takeOutput(ssize_t n) {
        // Checked before appending, so a chunk that would cross the limit is dropped whole. With a
        // limit of 100 and 90 bytes held, 10 more are accepted and 11 fail the run.
        if (output.size() + static_cast<std::size_t>(n) > request.outputLimit) {
            overflow = true;
            return false;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    void takeError(ssize_t n) {
        // The size is tested before the append, so the last chunk may go past errorKeep: 16,383
        // bytes held plus a full read of 16,384 gives 32,767. Later chunks are still read but
        // dropped, which keeps the child from blocking on a full pipe.
        if (error.size() < request.errorKeep) error.append(buffer, static_cast<std::size_t>(n));
    }

    // One pass: up to 16 reads of each stream, stopping a stream at its first empty read.
    // A stream at its end is closed here, so that waiting does not spin on it.
    bool pass(int& outFd, int& errFd) {
        // The bound of 16 reads of 16,384 bytes, 262,144 per stream, returns control to run() so
        // that a child that never stops printing cannot put off the deadline check.
        for (int i = 0; i < readsPerPass; ++i) {
            ssize_t n = readOnce(outFd);
            if (n == 0) closeQuietly(outFd);
            if (n <= 0) break;
            if (!takeOutput(n)) return false;
        }
        for (int i = 0; i < readsPerPass; ++i) {
            ssize_t n = readOnce(errFd);
            if (n == 0) closeQuietly(errFd);
            if (n <= 0) break;
            takeError(n);
        }
        return true;
    }
};

}  // namespace

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        // Entries without a name are skipped. The split is at the first '=', so "A=b=c" gives A
        // the value "b=c"; of duplicate names the first is kept.
        if (eq == std::string::npos || eq == 0) continue;
        env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return env;
}

void stop(int pid, double graceSeconds) {
    // kill() takes zero or a negative number as a process group, so such a pid is turned away.
    if (pid <= 0) return;
    stopChild(pid, pid, graceSeconds);
}

Status stopGroup(int pid, double graceSeconds) {
    if (pid <= 0) return Status{};
    return stopChild(pid, -pid, graceSeconds);
}

void endAll() { ending.store(true); }

Outcome run(const Request& request) {
    auto failed = [](int error) { return Outcome{std::nullopt, Failure::launchFailed, error}; };
    if (ending.load()) return failed(ECANCELED);
    Pipes pipes;
    const bool toFile = request.outputDescriptor >= 0;
    if (!toFile) {
        int out[2], err[2];
        // Close-on-exec keeps these ends out of programs started meanwhile by other threads, which
        // could hold a write end open. The copies dup2 makes in the child do not carry the flag.
        if (::pipe2(out, O_CLOEXEC) != 0) return failed(errno);
        pipes.outRead = out[0];
        pipes.outWrite = out[1];
        if (::pipe2(err, O_CLOEXEC) != 0) return failed(errno);
        pipes.errRead = err[0];
        pipes.errWrite = err[1];
        // Only our read ends become non-blocking; the child writes to ordinary blocking pipes.
        if (!setNonBlocking(pipes.outRead) || !setNonBlocking(pipes.errRead)) return failed(errno);
    }

    std::vector<std::string> arguments{request.executable.string()};
    arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
    pid_t pid = -1;
    if (int error = startChild({.executable = request.executable,
                                .arguments = std::move(arguments),
                                .environment = request.environment,
                                .workingDirectory = request.directory,
                                .standardOutput = toFile ? request.outputDescriptor : pipes.outWrite,
                                .standardError = toFile ? request.outputDescriptor : pipes.errWrite,
                                .nullInput = true,
                                .newProcessGroup = request.ownProcessGroup},
                               true, pid);
        error != 0)
        return failed(error);

    // Our copies of the write ends must go, or the reads would never report end of file. With an
    // output file they are already -1.
    closeQuietly(pipes.outWrite);
    closeQuietly(pipes.errWrite);
    auto stopIt = [&] { stopChild(pid, request.ownProcessGroup ? -pid : pid, request.stopGraceSeconds); };

    auto deadline = SteadyClock::now() + std::chrono::duration<double>(request.timeoutSeconds);
    Collector collector(request);
    int status = 0;
    // Ending is checked before the deadline, so a child found to have ended at the last moment
    // still yields a result. Streams that are closed or were never opened are -1, which poll()
    // ignores, leaving a plain 10 ms pause.
    for (;;) {
        if (!collector.pass(pipes.outRead, pipes.errRead)) {
            stopIt();
            return Outcome{std::nullopt, Failure::outputTooLarge};
        }
        if (reapIfEnded(pid, status)) break;
        if (SteadyClock::now() >= deadline || ending.load()) {
            stopIt();
            return Outcome{std::nullopt, Failure::timedOut};
        }
        // Wait for output or 10 ms, whichever comes first.
        pollfd fds[2] = {{pipes.outRead, POLLIN, 0}, {pipes.errRead, POLLIN, 0}};
        ::poll(fds, 2, 10);
    }

    // The child is gone: take what is left in the pipes. A descendant that kept the
    // pipe open cannot hold us here, as the reads do not block.
    for (;;) {
        // The output limit still holds for these leftovers. The loop ends at end of file or when
        // the pipe is empty for now.
        ssize_t n = collector.readOnce(pipes.outRead);
        if (n <= 0) break;
        if (!collector.takeOutput(n)) return Outcome{std::nullopt, Failure::outputTooLarge};
    }
    // A single read is enough here, as only the beginning of standard error is kept.
    if (ssize_t n = collector.readOnce(pipes.errRead); n > 0) collector.takeError(n);

    return Outcome{Result{encodeStatus(status), std::move(collector.output), std::move(collector.error)},
                   Failure::launchFailed};
}

int spawn(const SpawnOptions& options) {
    pid_t pid = 0;
    // closeOthers is false, so descriptors from 3 upwards that are not close-on-exec reach the
    // child.
    if (int error = startChild(options, false, pid); error != 0)
        throw std::system_error(error, std::generic_category(), "start " + options.executable.string());
    return pid;
}

Status wait(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // Other errors, such as ECHILD when the child was already reaped elsewhere, give a default
        // Status: exited false, code 0.
        if (errno != EINTR) return Status{};
    }
    return decode(status);
}

std::optional<Status> poll(int pid) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return std::nullopt;
    // A failed wait returns a default Status instead of nothing, so a caller polling until it gets
    // a value does not loop forever.
    if (result < 0) return Status{};
    return decode(status);
}

void reapInBackground(int pid) {
    // Returns at once while the thread blocks in wait(). The exit status is discarded, and nobody
    // else should wait for this pid.
    std::thread([pid] {
        ::pthread_setname_np(::pthread_self(), "child reaper");
        wait(pid);
    }).detach();
}

}  // namespace veviva::ChildProcess
