#include "tests/Support/RelayProcess.h"

#include "Platform/Process/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

RelayProcess::RelayProcess(const std::vector<std::string>& command, const std::string& input,
                           const std::map<std::string, std::string>& environment) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = veviva::ChildProcess::spawn({.executable = command.front(),
                                        .arguments = command,
                                        .environment = environment,
                                        .standardInput = in[0],
                                        .standardOutput = out[1],
                                        .standardError = err[1],
                                        .newProcessGroup = true});
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    output_ = out[0];
    error_ = err[0];
    // A relay that ends before it read everything must not take the test with it.
    std::signal(SIGPIPE, SIG_IGN);
    // The relay reads its whole input before it asks anything, so this cannot stall on it.
    for (std::size_t written = 0; written < input.size();) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
}

RelayProcess::~RelayProcess() {
    if (!ended_) kill();
    if (output_ >= 0) ::close(output_);
    if (error_ >= 0) ::close(error_);
}

bool RelayProcess::running() {
    if (ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    drain(0);
    return false;
}

std::optional<std::string> RelayProcess::printed(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        drain(50);
    }
    return text_;
}

void RelayProcess::kill() {
    if (ended_) return;
    // The whole group: a shell that runs the relay as its child goes with it.
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
    drain(0);
}

void RelayProcess::drain(int timeoutMilliseconds) {
    // Waits (up to the limit) for either stream to have something, then reads all there is.
    pollfd streams[] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    if (::poll(streams, 2, timeoutMilliseconds) <= 0) return;
    char chunk[4096];
    for (auto [fd, into] : {std::pair{output_, &text_}, std::pair{error_, &errors_}}) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1) break;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            into->append(chunk, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace testsupport
