/*
 * Talks to a child program over two pipes, with a deadline on each read. Bytes from the child
 * collect in one buffer, from which lines are cut one by one and whose remainder is handed over at
 * the end. Reading and writing belong before the finishing call, which closes the child's input,
 * drains its output and stops it.
 */
#include "tests/Support/PeerProcess.h"

#include "Platform/Process/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace testsupport {

namespace {

// A steady clock, so that a change of the system time can't move a deadline.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

PeerProcess::PeerProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment) {
    int out[2], in[2];
    // Close-on-exec keeps these descriptors out of other children; a stray copy of a write end
    // would hold back the end of file.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    std::vector<std::string> argv{executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // A failed spawn isn't passed on to the caller: the id stays at -1, which the started check
    // reports as false.
    try {
        pid_ = veviva::ChildProcess::spawn({.executable = executable,
                                            .arguments = argv,
                                            .environment = environment,
                                            .standardInput = in[0],
                                            .standardOutput = out[1]});
    } catch (...) {
        pid_ = -1;
    }
    ::close(out[1]);
    ::close(in[0]);
    // The child's ends are closed by now, so once the peer and any heirs of its output are gone, a
    // read here reports the end.
    output_ = out[0];
    input_ = in[1];
    // A peer that died must not take the test with it through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

// Closing the input first lets a peer that reads to end of file leave by itself before it is
// stopped.
PeerProcess::~PeerProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) veviva::ChildProcess::stop(pid_, 2);
    if (output_ >= 0) ::close(output_);
}

// Lines already buffered are returned even with a timeout of 0. One read may bring several lines
// or part of one: after "a\nb" and the end of output, this gives "a", then nothing, and "b" stays
// for the finishing call.
std::optional<std::string> PeerProcess::readLine(double timeoutSeconds) {
    const double deadline = seconds() + timeoutSeconds;
    for (;;) {
        if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const double remaining = deadline - seconds();
        if (output_ < 0 || remaining <= 0) return std::nullopt;
        pollfd entry{.fd = output_, .events = POLLIN, .revents = 0};
        // Adding 1 rounds up: 0.4 ms left would truncate to 0 and make the loop spin.
        int ready = ::poll(&entry, 1, static_cast<int>(remaining * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// A partial write counts as failure, and so does any call after the input was closed.
bool PeerProcess::writeLine(const std::string& line) {
    if (input_ < 0) return false;
    const std::string bytes = line + "\n";
    return ::write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The deadline covers the whole drain, so a peer that keeps trickling output can't extend it.
// Whatever came before the timeout is still returned.
std::string PeerProcess::finish(double timeoutSeconds) {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    const double deadline = seconds() + timeoutSeconds;
    std::string rest;
    while (output_ >= 0) {
        const double remaining = deadline - seconds();
        if (remaining <= 0) break;
        pollfd entry{.fd = output_, .events = POLLIN, .revents = 0};
        int ready = ::poll(&entry, 1, static_cast<int>(remaining * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // Takes over unread lines too and leaves the buffer empty, so nothing is returned twice.
    rest.swap(buffer_);
    if (pid_ > 0) {
        veviva::ChildProcess::stop(pid_, 2);
        // Keeps the destructor from stopping the same process id again.
        pid_ = -1;
    }
    return rest;
}

}  // namespace testsupport
