/*
 * Runs one child process and exchanges one JSON object per line with it. open() makes the pipes,
 * the log file and the child, then starts a reader thread; readLoop() cuts the output into lines
 * and handle() passes each to the request reports, a blocked request() or the turn reports.
 * Callers and reader meet in pending_: whoever removes a waiter under mutex_ completes it. stop()
 * takes effect once and leaves the slow part, reaping and joining, to finish() on the executor.
 */
#include "VevivaCore/CodexAppServer/CodexAppServerConnection.h"

#include "Platform/Files/PrivateTemporaryFiles.h"
#include "Platform/Log.h"
#include "Platform/ThreadPriority.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace veviva {

namespace {

constexpr std::size_t readArea = 4096;
constexpr std::size_t longestErrorMessage = 500;  // characters
// A wait beyond a year is taken as a year, so the deadline cannot overflow.
constexpr double longestWait = 365.0 * 24 * 3600;

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes everything or throws. SIGPIPE is held back for this thread while it writes, so
// a child that has gone gives EPIPE instead of ending the program; a SIGPIPE raised here
// is taken off again.
void writeAll(int fd, std::string_view bytes) {
    sigset_t pipeOnly, previous, pendingNow;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    // A SIGPIPE already pending before the first write belongs to someone else, so it is noted
    // here and left in place below.
    sigpending(&pendingNow);
    const bool alreadyPending = sigismember(&pendingNow, SIGPIPE) == 1;

    int failure = 0;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Has to happen before the old mask returns, or the pending SIGPIPE would be delivered at that
    // moment. The zero time-out makes this a poll, not a wait.
    if (failure == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {}
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure != 0) throw std::system_error(failure, std::generic_category(), "write to Codex app-server");
}

std::string describe(CodexAppServerRPCError::Kind kind, const std::string& message) {
    using Kind = CodexAppServerRPCError::Kind;
    switch (kind) {
    case Kind::server: return "Codex 后台返回错误：" + message;
    case Kind::timeout: return "Codex 后台没有及时响应。";
    case Kind::processExited: return "Codex 后台已退出。";
    case Kind::invalidJSON: return "Codex 后台返回了无法识别的内容。";
    }
    return {};
}

// Turns an exception into a log entry. Without it one would leave the reader thread's function and
// end the program, or cut stop() short before the child is dealt with.
template <class Work>
void guarded(std::string_view what, Work&& work) {
    try {
        work();
    } catch (const std::exception& error) {
        Log::error("codex-app-server", std::string(what) + " failed: " + error.what());
    } catch (...) {
        Log::error("codex-app-server", std::string(what) + " failed");
    }
}

}  // namespace

// The base class is initialised first, so describe() still reads the full message before it is
// moved into message_.
CodexAppServerRPCError::CodexAppServerRPCError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

CodexAppServerConnection::CodexAppServerConnection(Links links, std::filesystem::path stderrURL)
    : links_(std::move(links)), stderrURL_(std::move(stderrURL)) {
    if (!links_.executor) links_.executor = BackgroundExecutor::system();
}

std::shared_ptr<CodexAppServerConnection> CodexAppServerConnection::open(
    const std::filesystem::path& executable, const std::map<std::string, std::string>& environment, Links links) {
    // Standard error goes to a file only we can read, in our own private folder.
    const auto logURL = fileio::privateTemporaryFolder() / ("veviva-app-server-" + uuid::make() + ".log");
    int logFD = fileio::createExclusiveFile(logURL, 0600);

    std::shared_ptr<CodexAppServerConnection> connection(new CodexAppServerConnection(std::move(links), logURL));
    int input[2] = {-1, -1}, output[2] = {-1, -1};
    auto cleanUp = [&] {
        closeQuietly(input[0]);
        closeQuietly(input[1]);
        closeQuietly(output[0]);
        closeQuietly(output[1]);
        closeQuietly(logFD);
        closeQuietly(connection->wake_);
        ::unlink(logURL.c_str());
    };
    try {
        // Close-on-exec keeps these ends out of other children the program starts; a stray copy of
        // the output's write end would hold back the end of file that tells the reader its child
        // is gone.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        // Nobody reads this counter back, so after one write it stays readable and the reader
        // notices a stop even when the write came before its poll.
        connection->wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (connection->wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        connection->pid_ = ChildProcess::spawn({.executable = executable,
                                                .arguments = {executable.string(), "app-server", "--listen", "stdio://"},
                                                .environment = environment,
                                                .standardInput = input[0],
                                                .standardOutput = output[1],
                                                .standardError = logFD,
                                                .newProcessGroup = true});
    } catch (...) {
        cleanUp();
        throw;
    }
    // Only the child keeps its ends, so its exit ends our reads.
    closeQuietly(input[0]);
    closeQuietly(output[1]);
    closeQuietly(logFD);
    connection->stdin_ = input[1];
    connection->stdout_ = output[0];

    // The thread holds a shared reference, so the connection lives as long as the reader runs,
    // even when its users have let go; it takes stop() or the end of the output to finish it.
    try {
        // Opened by background work, read for requests a card shows: the reader keeps the program's priority.
        connection->reader_ = threadpriority::startThread([connection] {
            ::pthread_setname_np(::pthread_self(), "codex appserver");
            connection->readLoop();
        });
    } catch (...) {
        ::kill(-connection->pid_, SIGKILL);
        ChildProcess::wait(connection->pid_);
        // Tells the destructor not to signal this process id again, which the system may have
        // given to another process by then.
        connection->reaped_ = true;
        closeQuietly(connection->stdin_);
        closeQuietly(connection->stdout_);
        closeQuietly(connection->wake_);
        ::unlink(logURL.c_str());
        connection->closed_ = true;
        throw;
    }
    return connection;
}

CodexAppServerConnection::~CodexAppServerConnection() {
    // Normally finish() did all of this; here only when its work never ran.
    if (reader_.joinable()) {
        // The last reference can be dropped on the reader thread itself, and a thread cannot join
        // itself.
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else {
            if (wake_ >= 0) {
                const std::uint64_t one = 1;
                [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
            }
            reader_.join();
        }
    }
    if (!reaped_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ChildProcess::wait(pid_);
    }
    closeQuietly(stdin_);
    closeQuietly(stdout_);
    closeQuietly(wake_);
    ::unlink(stderrURL_.c_str());
}

// JSON escapes line feeds inside strings, so the one added here marks the end of the message.
// Holding mutex_ keeps lines of different threads from mixing.
void CodexAppServerConnection::writeLine(const Json& message) {
    std::string line = json::compact(message);
    line.push_back('\n');
    writeAll(stdin_, line);
}

std::string CodexAppServerConnection::request(const std::string& method, const Json& params, double timeoutSeconds,
                                              const std::function<double()>& moreTime) {
    auto waiter = std::make_shared<Waiter>();
    auto answer = waiter->promise.get_future();
    std::int64_t id;
    {
        // Checking closed_, registering the waiter and writing happen under one lock: stop()
        // either refuses the request here or finds its waiter in the table, and the reader cannot
        // look up the answer before the waiter is there.
        std::lock_guard lock(mutex_);
        if (closed_) throw CodexAppServerRPCError::processExited();
        id = nextID_++;
        pending_.emplace(id, waiter);
        try {
            writeLine(Json{{"id", id}, {"method", method}, {"params", params}});
        } catch (...) {
            pending_.erase(id);
            throw;
        }
    }

    auto waited = [&](double seconds) {
        // Negative and NaN waits become 0, a plain check; 1e12 seconds becomes 31,536,000.
        const double wait = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, longestWait);
        return answer.wait_for(std::chrono::duration<double>(wait)) == std::future_status::ready;
    };
    bool ready = waited(timeoutSeconds);
    // Each grant is a further wait from now: with a time-out of 30 and grants of 10, 10 and 0 the
    // caller waits about 50 s in all. moreTime runs without mutex_ held, so it may call
    // isClosed().
    for (double more; !ready && moreTime && (more = moreTime()) > 0;) ready = waited(more);
    if (!ready) {
        bool timedOut;
        {
            std::lock_guard lock(mutex_);
            // Removing the entry here makes the time-out final, and a late response then finds no
            // waiter and is ignored. If it is already gone, handle() or stop() owns it and get()
            // below waits for the outcome.
            timedOut = pending_.erase(id) > 0;
        }
        if (timedOut) throw CodexAppServerRPCError::timeout();
        // Whoever took it from the table is completing it now.
    }
    return answer.get();
}

void CodexAppServerConnection::notify(const std::string& method, const Json& params) {
    std::lock_guard lock(mutex_);
    if (closed_) throw CodexAppServerRPCError::processExited();
    writeLine(Json{{"method", method}, {"params", params}});
}

void CodexAppServerConnection::sendServerResult(const CodexAppServerWireID& id, const Json& result) {
    std::lock_guard lock(mutex_);
    if (closed_) throw CodexAppServerRPCError::processExited();
    writeLine(Json{{"id", id.json()}, {"result", result}});
}

void CodexAppServerConnection::sendServerError(const CodexAppServerWireID& id, long long code, const std::string& message) {
    std::lock_guard lock(mutex_);
    if (closed_) throw CodexAppServerRPCError::processExited();
    writeLine(Json{{"id", id.json()}, {"error", {{"code", code}, {"message", message}}}});
}

bool CodexAppServerConnection::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// A closed connection counts as finished for every turn, even one it has not heard of. Ids are
// stored lower-cased by handle(), so "AB1" finds a stored "ab1".
bool CodexAppServerConnection::hasFinished(std::string_view turnID) const {
    std::lock_guard lock(mutex_);
    return closed_ || completedTurnIDs_.count(text::lowercasedASCII(turnID)) > 0;
}

void CodexAppServerConnection::fail(Waiter& waiter, const CodexAppServerRPCError& error) {
    waiter.promise.set_exception(std::make_exception_ptr(error));
}

void CodexAppServerConnection::readLoop() {
    guarded("reading the Codex app-server", [this] {
        char area[readArea];
        std::string buffer;
        std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
        for (;;) {
            pollfd watched[2] = {{stdout_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (watched[1].revents != 0) break;  // stopped
            ssize_t count;
            do {
                count = ::read(stdout_, area, sizeof area);
            } while (count < 0 && errno == EINTR);
            if (count <= 0) break;
            buffer.append(area, static_cast<std::size_t>(count));

            std::size_t start = 0;
            for (;;) {
                // Skips bytes already searched: with 4096 bytes and no line feed kept from last
                // time, the search begins at 4096 instead of 0. Once a line is cut, start is the
                // larger of the two.
                const std::size_t end = buffer.find('\n', std::max(start, scanned));
                if (end == std::string::npos) break;
                if (isClosed()) return;
                const std::string_view line(buffer.data() + start, end - start);
                guarded("a line of the Codex app-server", [&] { handle(line); });
                start = end + 1;
            }
            buffer.erase(0, start);
            scanned = buffer.size();
            // Complete lines are gone by now, so the limit applies to the unfinished rest and
            // keeps a server that sends no line feed from filling the memory.
            if (buffer.size() > longestLine) break;
        }
    });
    stop();
}

void CodexAppServerConnection::handle(std::string_view line) {
    auto parsed = json::parseObject(line);
    if (!parsed) return;
    const Json& message = *parsed;
    const auto method = json::string(message, "method");
    const Json* params = json::object(message, "params");

    // A request of the server.
    if (method && params) {
        // The server numbers its requests by itself, so its id 3 may equal one of ours; the
        // method, which a response lacks, is what tells them apart and is therefore tested first.
        if (auto wireID = CodexAppServerWireID::from(json::member(message, "id"))) {
            if (auto requests = links_.requests.lock()) requests->receive(shared_from_this(), *wireID, *method, *params);
            return;
        }
    }

    // A response to one of ours.
    if (auto id = json::integer(message, "id")) {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (auto it = pending_.find(*id); it != pending_.end()) {
                waiter = std::move(it->second);
                pending_.erase(it);
            }
        }
        if (waiter) {
            if (const Json* error = json::object(message, "error")) {
                std::string text = json::string(*error, "message").value_or("未知错误");
                fail(*waiter, CodexAppServerRPCError::server(text::prefix(text, longestErrorMessage)));
            } else {
                waiter->promise.set_value(std::string(line));
            }
        }
    }

    if (!method || !params) return;
    if (*method == "serverRequest/resolved") {
        if (auto wireID = CodexAppServerWireID::from(json::member(*params, "requestId")))
            if (auto requests = links_.requests.lock()) requests->resolved(*this, *wireID);
        return;
    }
    if (*method != "turn/started" && *method != "turn/completed") return;
    const auto threadID = json::string(*params, "threadId");
    const Json* turn = json::object(*params, "turn");
    const auto turnID = turn ? json::string(*turn, "id") : std::nullopt;
    if (!threadID || !turnID) return;
    // Recorded before the report goes out: a retain() that comes too late for the report still
    // finds the turn through hasFinished(). mutex_ is released first, because the live-session
    // table takes its own lock before this one.
    if (*method == "turn/completed") {
        std::lock_guard lock(mutex_);
        completedTurnIDs_.insert(text::lowercasedASCII(*turnID));
    }
    if (auto turns = links_.turns.lock()) {
        if (*method == "turn/started") turns->started(*this, *threadID, *turnID);
        else turns->completed(*this, *threadID, *turnID);
    }
}

void CodexAppServerConnection::stop() {
    std::map<std::int64_t, std::shared_ptr<Waiter>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        waiting.swap(pending_);
    }
    if (auto turns = links_.turns.lock()) guarded("releasing a held connection", [&] { turns->release(*this); });
    if (auto requests = links_.requests.lock())
        guarded("dropping a connection's requests", [&] { requests->connectionClosed(*this); });

    // No writer touches stdin_ once closed_ is set.
    closeQuietly(stdin_);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
    ::unlink(stderrURL_.c_str());

    // The connection keeps no hold on the executor past this point: the last reference to
    // an executor must never be dropped on one of its own workers.
    auto executor = std::move(links_.executor);
    auto self = shared_from_this();
    // finish() waits for the child and joins the reader, and stop() may be running on that reader,
    // so it goes to the executor. self keeps the connection alive until then.
    executor->run([self] { self->finish(); });

    // Last, so a caller that learns of the end finds everything above done.
    for (auto& [id, waiter] : waiting) fail(*waiter, CodexAppServerRPCError::processExited());
}

void CodexAppServerConnection::finish() {
    const auto status = ChildProcess::stopGroup(pid_, stopGraceSeconds);
    // The reader must be gone before its descriptors are closed, as a freed number could be reused
    // while it still polls it.
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else reader_.join();
    }
    closeQuietly(stdout_);
    closeQuietly(wake_);
    {
        std::lock_guard lock(endMutex_);
        reaped_ = true;
        ended_ = status;
    }
    endChanged_.notify_all();
}

// Returns after finish(), which stop() schedules; with the child still running and nobody stopping
// it, this keeps waiting. ended_ stays set, so later calls return at once.
ChildProcess::Status CodexAppServerConnection::waitUntilEnded() {
    std::unique_lock lock(endMutex_);
    endChanged_.wait(lock, [this] { return ended_.has_value(); });
    return *ended_;
}

}  // namespace veviva
