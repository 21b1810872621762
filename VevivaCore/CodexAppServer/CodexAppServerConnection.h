#pragma once
// One Codex app-server child spoken to with newline-delimited JSON-RPC over its standard
// input and output: numbered requests with time-outs, notifications, answers to the
// requests the server sends, and the reports that keep the request registry and the
// held-connection table up to date.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Process/ChildProcess.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Support/Json.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace veviva {

class CodexAppServerConnection;

// The connection's own failures. Users turn them into their own texts.
class CodexAppServerRPCError : public std::runtime_error {
public:
    enum class Kind { server, timeout, processExited, invalidJSON };

    // The server answered with an error object; the text is its message (at most 500 characters).
    static CodexAppServerRPCError server(std::string message) { return {Kind::server, std::move(message)}; }
    static CodexAppServerRPCError timeout() { return {Kind::timeout, {}}; }
    static CodexAppServerRPCError processExited() { return {Kind::processExited, {}}; }
    static CodexAppServerRPCError invalidJSON() { return {Kind::invalidJSON, {}}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }  // server only
    bool operator==(const CodexAppServerRPCError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    CodexAppServerRPCError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
};

// Where the answers to a server request are written: the connection it came on.
// Both operations throw when the connection is closed or the write fails.
class CodexAppServerReplyChannel {
public:
    virtual ~CodexAppServerReplyChannel() = default;
    virtual void sendServerResult(const CodexAppServerWireID& id, const Json& result) = 0;
    virtual void sendServerError(const CodexAppServerWireID& id, long long code, const std::string& message) = 0;
    // True from the connection's stop() on.
    virtual bool isClosed() const = 0;
};

// What a connection reports of the requests its server sends (the request registry).
// `receive` and `resolved` come from the connection's reader, `connectionClosed` from
// whichever thread stops it.
class CodexAppServerRequestReports {
public:
    virtual ~CodexAppServerRequestReports() = default;
    virtual void receive(const std::shared_ptr<CodexAppServerReplyChannel>& connection, const CodexAppServerWireID& wireID,
                         const std::string& method, const Json& params) = 0;
    virtual void resolved(const CodexAppServerReplyChannel& connection, const CodexAppServerWireID& wireID) = 0;
    virtual void connectionClosed(const CodexAppServerReplyChannel& connection) = 0;
};

// What a connection reports of its turns (the held-connection table).
class CodexAppServerTurnReports {
public:
    virtual ~CodexAppServerTurnReports() = default;
    virtual void started(CodexAppServerConnection& connection, const std::string& threadID, const std::string& turnID) = 0;
    virtual void completed(CodexAppServerConnection& connection, const std::string& threadID, const std::string& turnID) = 0;
    // The connection stopped: nothing may hold it any more.
    virtual void release(CodexAppServerConnection& connection) = 0;
};

class CodexAppServerConnection final : public CodexAppServerReplyChannel,
                                       public std::enable_shared_from_this<CodexAppServerConnection> {
public:
    struct Links {
        // Both may be empty; they are held weakly, so a connection keeps neither alive.
        std::weak_ptr<CodexAppServerRequestReports> requests;
        std::weak_ptr<CodexAppServerTurnReports> turns;
        // Where a stopped child is waited for (and killed when it lingers); the shared pool when empty.
        std::shared_ptr<BackgroundExecutor> executor;
    };

    // The longest unfinished line accepted from the server; one byte more ends the connection.
    static constexpr std::size_t longestLine = 8'388'608;
    // How long a stopped child may take to end before it is killed.
    static constexpr double stopGraceSeconds = 2.0;

    // Makes the private log file for the child's standard error, starts
    // `<executable> app-server --listen stdio://` with exactly `environment`, in a process
    // group of its own, and starts reading its output. Throws std::system_error; a failure
    // leaves no child and no log file behind.
    static std::shared_ptr<CodexAppServerConnection> open(const std::filesystem::path& executable,
                                                          const std::map<std::string, std::string>& environment,
                                                          Links links = {});
    ~CodexAppServerConnection() override;
    CodexAppServerConnection(const CodexAppServerConnection&) = delete;
    CodexAppServerConnection& operator=(const CodexAppServerConnection&) = delete;

    // Sends one request and blocks until its response (the whole line without its line
    // feed), its time-out or the connection's end. Throws CodexAppServerRPCError, or
    // std::system_error when the line could not be written. Never call it on the main thread.
    // When the time-out runs out, `moreTime` (when given) may grant more: the seconds to wait
    // on, 0 or less to give up.
    std::string request(const std::string& method, const Json& params, double timeoutSeconds,
                        const std::function<double()>& moreTime = {});
    void notify(const std::string& method, const Json& params);
    void sendServerResult(const CodexAppServerWireID& id, const Json& result) override;
    void sendServerError(const CodexAppServerWireID& id, long long code, const std::string& message) override;

    // Ends the connection: waiting requests fail with processExited, the tables forget it,
    // the child's input is closed and the child is stopped (SIGTERM to its group, SIGKILL
    // 2 s later if it still runs) and reaped in the background. Any thread, any number of times.
    void stop();
    bool isClosed() const override;
    // Whether this connection read "turn/completed" for the turn (any letter case), or is closed.
    bool hasFinished(std::string_view turnID) const;

    int processID() const { return pid_; }
    const std::filesystem::path& stderrURL() const { return stderrURL_; }
    // Blocks until the child was reaped and the reader has ended (after stop(), about 2 s at
    // most); how the child ended.
    ChildProcess::Status waitUntilEnded();

private:
    struct Waiter {
        std::promise<std::string> promise;
    };

    CodexAppServerConnection(Links links, std::filesystem::path stderrURL);

    void writeLine(const Json& message);  // under mutex_
    void readLoop();
    void handle(std::string_view line);
    void finish();  // after stop(): reap, join the reader, close what is left
    static void fail(Waiter& waiter, const CodexAppServerRPCError& error);

    Links links_;
    std::filesystem::path stderrURL_;
    int pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int wake_ = -1;  // written at stop(), so the reader ends whatever the child does
    std::thread reader_;

    mutable std::mutex mutex_;  // nextID_, pending_, completedTurnIDs_, closed_ and every write to stdin_
    std::int64_t nextID_ = 1;
    std::map<std::int64_t, std::shared_ptr<Waiter>> pending_;
    std::set<std::string> completedTurnIDs_;
    bool closed_ = false;

    std::mutex endMutex_;
    std::condition_variable endChanged_;
    std::optional<ChildProcess::Status> ended_;
    bool reaped_ = false;
};

}  // namespace veviva
