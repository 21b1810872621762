/*
 * Starts programs through posix_spawn and collects their end through waitpid. spawn() turns the
 * options into attributes and file actions and returns a pid, which the caller then has to reap
 * with wait(), poll() or reapInBackground(). run() does the whole round itself: it pipes both
 * outputs, reads them against a deadline and reaps the child before returning. A failed start is
 * thrown, while a failed waitpid gives a default Status.
 */
#include "Platform/ChildProcess.h"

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

namespace veviva::childprocess {

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // Splits at the first equals sign, so "A=b=c" gives A the value "b=c". For a repeated name
        // the first entry stays.
        out.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return out;
}

int spawn(const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A new session already puts the child in a group of its own, so newProcessGroup counts only
    // without it.
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    else if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    // The child carries these actions out in the order added. dup2 leaves the copy without
    // close-on-exec, so run()'s pipes stay open as 1 and 2.
    if (options.nullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else if (options.standardInput >= 0) posix_spawn_file_actions_adddup2(&actions, options.standardInput, 0);
    if (options.standardOutput >= 0) posix_spawn_file_actions_adddup2(&actions, options.standardOutput, 1);
    if (options.standardError >= 0) posix_spawn_file_actions_adddup2(&actions, options.standardError, 2);
    if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    std::vector<std::string> args = options.arguments;
    if (args.empty()) args.push_back(options.executable.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (options.environment) {
        // All strings are built before any pointer is taken, since a growing vector may move them.
        // An empty map gives the child an empty environment, unlike no map at all.
        for (const auto& [name, value] : *options.environment) envStrings.push_back(name + "=" + value);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno.
    int error = ::posix_spawn(&pid, options.executable.c_str(), &actions, &attributes, argv.data(),
                              options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category(), "start " + options.executable.string());
    return pid;
}

// Exit code 3 becomes {true, 3}; a child ended by SIGKILL becomes {false, 9}.
static Status decode(int status) {
    if (WIFEXITED(status)) return Status{.exited = true, .code = WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return Status{.exited = false, .code = WTERMSIG(status)};
    return Status{};
}

Status wait(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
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
    // A pid that cannot be waited for counts as ended, so a caller polling in a loop does not go
    // on forever.
    if (result < 0) return Status{};
    return decode(status);
}

void reapInBackground(int pid) {
    std::thread([pid] {
        ::pthread_setname_np(::pthread_self(), "child reaper");
        wait(pid);
    }).detach();
}

Captured run(SpawnOptions options, double timeoutSeconds) {
    int out[2], err[2];
    // Close-on-exec keeps these ends out of children started meanwhile by other threads; a stray
    // write end would hold back end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        // Saved first because close may overwrite errno.
        int saved = errno;
        ::close(out[0]);
        ::close(out[1]);
        throw std::system_error(saved, std::generic_category(), "pipe");
    }
    options.nullInput = true;
    options.standardOutput = out[1];
    options.standardError = err[1];
    int pid = -1;
    try {
        pid = spawn(options);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        throw;
    }
    ::close(out[1]);
    ::close(err[1]);

    Captured result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeoutSeconds));
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // Worked out anew each round, so steady output cannot stretch the limit. Less than a
        // millisecond left rounds down to zero and counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // An interrupted poll also gets here; revents is still zero from the setup above, so
            // nothing is read.
            if (!fds[i].revents) continue;
            char buffer[65536];
            ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            // Compared by descriptor, not index: once standard output has closed, standard error
            // sits at index 0.
            bool isOut = fds[i].fd == out[0];
            if (r < 0 && errno == EINTR) continue;
            // Zero is end of file. The loop ends when both pipes have reached it.
            if (r <= 0) (isOut ? outOpen : errOpen) = false;
            else (isOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    result.status = wait(pid);
    return result;
}

}  // namespace veviva::childprocess
