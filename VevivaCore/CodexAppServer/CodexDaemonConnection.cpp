// The control-socket client: checks, the WebSocket over the socket, sequential JSON-RPC.
#include "VevivaCore/CodexAppServer/CodexDaemonConnection.h"

#include "Platform/JsonText.h"
#include "VevivaCore/Codex/CodexAsyncQuestions.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <thread>

namespace veviva {

namespace fs = std::filesystem;

namespace {

using Error = CodexDesktopIPCError;

// A path with the links in it resolved; the path itself when that fails.
fs::path resolvingLinks(const fs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return fs::path(resolved);
    return paths::standardized(path);
}

// The desktop IPC's kinds for the WebSocket's failures.
Error ipcError(const net::WebSocketError& error) {
    switch (error.kind) {
    case net::WebSocketError::Kind::invalidFrame: return Error::invalidFrame();
    case net::WebSocketError::Kind::handshakeRefused: return Error::incompatibleProtocol();
    default: return Error::endpointUnavailable();
    }
}

}  // namespace

// MARK: opening

CodexDaemonConnection::CodexDaemonConnection(const fs::path& socketURL, double timeoutSeconds, Options options)
    : options_(std::move(options)) {
    // Taken before any other work, so the checks, handshake and later requests share one budget.
    // Made at 100 with 15 s, everything must end by 115, however many requests follow.
    deadline_ = now() + timeoutSeconds;
    const fs::path socketPath = paths::standardized(socketURL);
    struct stat link {};
    // lstat looks at the entry itself; stat would follow a link and the branch below would never
    // see one.
    if (::lstat(socketPath.c_str(), &link) != 0) throw Error::endpointUnavailable();
    if (S_ISLNK(link.st_mode)) {
        // A link may point anywhere: it and the folder it sits in must be ours and closed to others.
        const uid_t uid = ::getuid();
        struct stat folder {};
        // The mask 077 covers the group and other bits: a folder with mode 0700 passes, while 0750
        // leaves 050 and is refused.
        if (link.st_uid != uid || ::lstat(socketPath.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            folder.st_uid != uid || (folder.st_mode & 077) != 0)
            throw Error::insecureEndpoint();
    }
    CodexDesktopIPCSession::Options connectOptions;
    connectOptions.uptime = options_.uptime;
    connectOptions.beforeConnect = options_.beforeConnect;
    // Connects to the resolved target, not to the link.
    const int fd = CodexDesktopIPCSession::connect(resolvingLinks(socketPath), deadline_, false, connectOptions);

    // Limits for one short job; a local socket needs no trust or addresses.
    net::WebSocketOptions socketOptions{.certificateAuthorities = std::nullopt, .resolve = {}};
    socketOptions.maximumHeadBytes = maximumHeadBytes;
    socketOptions.maximumMessageBytes = maximumMessageBytes;
    socketOptions.maximumFrames = maximumFrames;
    socketOptions.maximumTotalBytes = maximumTotalBytes;
    // The socket measures deadline_ on the same clock that produced it. The callback holds this,
    // so the object must stay at its address while socket_ lives; the deleted copy operations
    // ensure that.
    socketOptions.uptime = [this] { return now(); };
    // The descriptor is handed over here, and nothing in this class closes it directly. A throw
    // below leaves the constructor, so the destructor would not run either.
    auto opened = net::WebSocket::upgrade(fd, "localhost", "/", deadline_, std::move(socketOptions));
    if (auto* failed = std::get_if<net::WebSocketError>(&opened)) throw ipcError(*failed);
    socket_ = std::move(std::get<std::unique_ptr<net::WebSocket>>(opened));
}

CodexDaemonConnection::~CodexDaemonConnection() { close(); }

// An empty socket_ is the closed state: later sends and receives throw endpointUnavailable, and a
// repeated close has no effect.
void CodexDaemonConnection::close() noexcept { socket_.reset(); }

double CodexDaemonConnection::now() const {
    return options_.uptime ? options_.uptime() : CodexDesktopIPCSession::systemUptime();
}

// MARK: frames

void CodexDaemonConnection::sendFrame(std::string_view payload, std::uint8_t opcode, bool& started) {
    if (!socket_) throw Error::endpointUnavailable();
    net::WebSocketSent sent = socket_->sendFrame(payload, opcode, deadline_);
    // Recorded before the error is thrown, so a frame that broke off halfway still counts as
    // started. The flag never returns to false.
    started = started || sent.started;
    if (sent.error) throw ipcError(*sent.error);
}

Json CodexDaemonConnection::receiveJSON() {
    if (!socket_) throw Error::endpointUnavailable();
    auto received = socket_->receive(deadline_);
    if (auto* failed = std::get_if<net::WebSocketError>(&received)) throw ipcError(*failed);
    const net::WebSocketMessage& frame = std::get<net::WebSocketMessage>(received);
    if (frame.binary) throw Error::invalidFrame();
    // Checked for depth and NUL bytes before anything recursive (a copy, a comparison) touches it.
    const std::string& text = frame.payload;
    if (text.find('\0') != std::string::npos || jsontext::nestsDeeperThan(text)) throw Error::invalidFrame();
    Json value = Json::parse(text);  // text that is no JSON throws the reader's own error
    // Valid JSON of another shape, such as a JSON-RPC batch array, is refused too, since the
    // callers look up members.
    if (!value.is_object()) throw Error::invalidFrame();
    return value;
}

// MARK: JSON-RPC

Json CodexDaemonConnection::request(const std::string& method, const Json& params, bool mutation) {
    const std::string id = text::lowercasedASCII(uuid::make());
    bool started = false;
    try {
        const std::string body = Json{{"id", id}, {"method", method}, {"params", params}}.dump();
        sendFrame(body, textFrame, started);
        // Only one request is outstanding at a time, so messages with other ids can be dropped.
        // The loop ends with the matching response or an exception, such as the one for a passed
        // deadline.
        for (;;) {
            Json message = receiveJSON();
            const Json* messageID = json::member(message, "id");
            if (messageID && messageID->is_string() && messageID->get<std::string>() == id) {
                if (const Json* error = json::object(message, "error"))
                    throw Error::rejected(json::string(*error, "message").value_or("请求未被接受"));
                const Json* result = json::object(message, "result");
                // For a mutation this does not reach the caller as it is: the request has gone
                // out, so the handler below turns it into submissionUnconfirmed.
                if (!result) throw Error::incompatibleProtocol();
                return *result;
            }
            // A method together with an id is a request from the server; a notification has no id
            // and is skipped. The id is echoed with its own JSON type, and -32601 is JSON-RPC's
            // "method not found". The separate flag keeps this answer apart from the state of our
            // own request.
            if (json::member(message, "method") && messageID) {
                bool answerStarted = false;
                const Json refusal{{"id", *messageID},
                                   {"error", {{"code", -32601}, {"message", "Zadadizu is an observer"}}}};
                sendFrame(refusal.dump(), textFrame, answerStarted);
            }
        }
    } catch (const Error& error) {
        // A rejection is a definite answer, so it stays as it is even for a mutation that was
        // sent.
        if (error.kind() == Error::Kind::rejected) throw;
        if (mutation && started) throw Error::submissionUnconfirmed();
        throw;
    } catch (...) {
        // Takes the JSON library's errors. A failing dump() happens before anything is sent and
        // passes unchanged, while an unreadable answer to a sent mutation becomes
        // submissionUnconfirmed.
        if (mutation && started) throw Error::submissionUnconfirmed();
        throw;
    }
}

void CodexDaemonConnection::initialize(const fs::path& home) {
    Json result = request(
        "initialize",
        {{"clientInfo", {{"name", "veviva"}, {"version", "0.1.1"}}}, {"capabilities", {{"experimentalApi", true}}}}, false);
    auto served = json::string(result, "codexHome");
    // Resolving both sides lets a home reached through a link match its real path. A mismatch
    // stops here, before any thread is read or steered.
    if (!served || served->empty() || resolvingLinks(*served).string() != resolvingLinks(home).string())
        throw Error::insecureEndpoint();
    // The notification has no id and gets no answer to wait for; the flag only satisfies
    // sendFrame's signature.
    bool started = false;
    sendFrame(Json{{"method", "initialized"}}.dump(), textFrame, started);
}

// MARK: asynchronous question replies

std::vector<Json> CodexDaemonConnection::items(const std::string& threadID, const std::string& turnID) {
    std::vector<Json> list;
    std::optional<std::string> cursor;
    std::set<std::string> seen;
    // Asks for up to 16 pages of 100, or 1,600 items if the server keeps to the limit. If page 16
    // still names a next cursor, the call throws below instead of returning a partial list that
    // looks whole.
    for (int page = 0; page < 16; ++page) {
        Json params{{"threadId", threadID}, {"turnId", turnID}, {"limit", 100}, {"sortDirection", "asc"}};
        if (cursor) params["cursor"] = *cursor;
        Json result = request("thread/items/list", params, false);
        const Json* data = json::array(result, "data");
        if (!data || !json::isArrayOfObjects(*data)) throw Error::incompatibleProtocol();
        for (const Json& entry : *data) {
            const Json* item = json::object(entry, "item");
            // One entry from another turn, or without a turn id, fails the whole listing, because
            // answers are judged against these items.
            if (json::string(entry, "turnId") != turnID || !item) throw Error::incompatibleProtocol();
            list.push_back(*item);
        }
        auto next = json::string(result, "nextCursor");
        if (!next) return list;
        // A cursor seen before would fetch the same pages again, so a repeat ends the listing at
        // once.
        if (next->empty() || !seen.insert(*next).second) throw Error::incompatibleProtocol();
        cursor = *next;
    }
    throw Error::invalidFrame();
}

std::string CodexDaemonConnection::validateQuestions(const std::string& threadID, const CodexAnswerDraft& draft) {
    Json read = request("thread/read", {{"threadId", threadID}}, false);
    const Json* thread = json::object(read, "thread");
    if (!thread || json::string(*thread, "id") != threadID) throw Error::incompatibleProtocol();

    // Descending order with a limit of 1 yields the newest turn alone. Its items are left out here
    // and fetched page by page below.
    Json turns =
        request("thread/turns/list",
                {{"threadId", threadID}, {"limit", 1}, {"sortDirection", "desc"}, {"itemsView", "notLoaded"}}, false);
    const Json* data = json::array(turns, "data");
    // A thread without turns gives an empty array and counts as stale, not as a protocol error.
    if (!data || !json::isArrayOfObjects(*data) || data->size() != 1) throw Error::staleApproval();
    const Json& newest = data->front();
    auto turnID = json::string(newest, "id");
    if (json::string(newest, "status") != "inProgress" || !turnID || turnID->empty()) throw Error::staleApproval();

    const std::vector<Json> turnItems = items(threadID, *turnID);

    // Comes last so that the draft is compared with the freshest items before the caller steers.
    if (!draft.isComplete() || !asyncQuestionsOpen(draft, turnItems)) throw Error::staleApproval();
    return *turnID;
}

bool CodexDaemonConnection::confirmsReply(const std::string& threadID, const std::string& turnID,
                                          const CodexAnswerDraft& draft) {
    for (int attempt = 1;; ++attempt) {
        try {
            // By this point the steer has been accepted, so a failed listing must not surface as a
            // failed answer.
            if (draft.isAccepted(items(threadID, turnID))) return true;
        } catch (...) {
            // A listing that failed counts as not seen yet.
        }
        // Checked before pausing, so five listings have at most four pauses, 1.2 s in all.
        if (attempt >= 5) return false;
        // Stops when the pause alone would use up the budget: with a deadline of 115 and the clock
        // at 114.8, waiting would end at 115.1.
        if (deadline_ <= now() + 0.3) return false;
        if (options_.pause) {
            options_.pause(0.3);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
}

}  // namespace veviva
