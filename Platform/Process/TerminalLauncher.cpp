/*
 * Starts a script in a terminal and reports how it ended. The Linux launcher picks an emulator,
 * finds its executable and spawns it, leaving a background waiter to reap it. The simulated
 * terminal forks the script onto a pseudo-terminal and gives each session a reader thread, which
 * collects the output, reaps the child, calls the callback and then marks the session finished
 * under the shared mutex.
 */
#include "Platform/Process/TerminalLauncher.h"

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/SearchPath.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace veviva {

namespace fs = std::filesystem;

std::shared_ptr<TerminalLauncher> TerminalLauncher::system() {
    static const auto launcher = std::make_shared<LinuxTerminalLauncher>();
    return launcher;
}

std::string LinuxTerminalLauncher::emulator(const char* terminalVariable) {
    // One program name, never shell text.
    if (terminalVariable && *terminalVariable) return terminalVariable;
    return "x-terminal-emulator";
}

// A name with a slash is taken as a path without any check, so a bad one shows up only when it is
// spawned. Other names are searched in PATH, or in three standard folders when PATH is unset or
// empty.
static std::optional<fs::path> lookUp(const std::string& program) {
    if (program.find('/') != std::string::npos) return fs::path(program);
    const char* path = std::getenv("PATH");
    return searchpath::firstExecutable(
        searchpath::inFolders(searchpath::entries(path && *path ? path : "/usr/local/bin:/usr/bin:/bin"), program));
}

// Answers 127 when no emulator is found and 126 when spawning throws, as shells do; ended is not
// called then. A 0 means only that the emulator was started.
int LinuxTerminalLauncher::openScript(const fs::path& script, Ended ended) {
    std::string program = emulator(std::getenv("TERMINAL"));
    auto executable = lookUp(program);
    if (!executable) return 127;
    try {
        int pid = ChildProcess::spawn({.executable = *executable,
                                       .arguments = {program, "-e", script.string()},
                                       .nullInput = true,
                                       .newSession = true});
        // Even with nobody to tell, the child must be waited for, or it would stay behind as a
        // zombie.
        if (!ended) {
            ChildProcess::reapInBackground(pid);
            return 0;
        }
        // Reaped by a waiter that passes the status on: a terminal that cannot run the script
        // often says so only by how it exits.
        std::thread([pid, ended = std::move(ended)] {
            ::pthread_setname_np(::pthread_self(), "terminal waiter");
            const auto status = ChildProcess::wait(pid);
            // An emulator killed by signal 15 is reported as 128 + 15 = 143.
            ended(status.exited ? status.code : 128 + status.code);
        }).detach();
        return 0;
    } catch (const std::exception&) {
        return 126;
    }
}

// Simulated

SimulatedTerminal::~SimulatedTerminal() {
    // The readers use this object's members, so each must be joined before those are destroyed.
    waitForAll(30);
    for (auto& reader : readers_)
        if (reader.joinable()) reader.join();
}

void SimulatedTerminal::failWith(int status) {
    std::lock_guard lock(mutex_);
    failure_ = status;
}

int SimulatedTerminal::openScript(const fs::path& script, Ended ended) {
    {
        std::lock_guard lock(mutex_);
        if (failure_) return *failure_;
    }
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Copied before the fork, because building a string may allocate memory, which the child must
    // not do before exec.
    std::string path = script.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // A slave that already is descriptor 0, 1 or 2 has to stay open as a standard stream.
        if (slave > 2) ::close(slave);
        // Ignored signals and the signal mask survive exec, so both are reset; otherwise the
        // script would inherit this program's settings.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < 32; ++sig) ::sigaction(sig, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    ::close(slave);
    if (pid < 0) {
        ::close(master);
        return 1;
    }
    std::lock_guard lock(mutex_);
    sessions_.push_back(Session{.script = script});
    // The thread gets an index, not a reference, because a later push_back may move the sessions.
    std::size_t index = sessions_.size() - 1;
    readers_.emplace_back([this, index, master, pid, ended = std::move(ended)] { runSession(index, master, pid, ended); });
    return 0;
}

// Reads before waiting: a script that fills the terminal's buffer would block for ever if nobody
// drained it. The read can end only because openScript() closed its own copy of the slave.
void SimulatedTerminal::runSession(std::size_t index, int master, int pid, Ended ended) {
    std::string transcript;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once every holder of the terminal is gone
        transcript.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    auto status = ChildProcess::wait(pid);
    const int code = status.exited ? status.code : 128 + status.code;
    // Called without the lock, so the callback may call sessions(). The session is marked finished
    // afterwards, so waitForAll() also waits for the callback to return.
    if (ended) ended(code);
    std::lock_guard lock(mutex_);
    sessions_[index].transcript = transcript;
    sessions_[index].status = code;
    sessions_[index].finished = true;
    changed_.notify_all();
}

bool SimulatedTerminal::waitForAll(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        for (const auto& session : sessions_)
            if (!session.finished) return false;
        return true;
    });
}

std::vector<SimulatedTerminal::Session> SimulatedTerminal::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

}  // namespace veviva
