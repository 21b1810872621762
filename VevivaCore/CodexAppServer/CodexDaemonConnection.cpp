// The control-socket client: checks, WebSocket handshake and framing, sequential JSON-RPC.
#include "VevivaCore/CodexAppServer/CodexDaemonConnection.h"

#include "Platform/JsonText.h"
#include "VevivaCore/CodexAppServer/CodexAsyncQuestions.h"
#include "VevivaCore/Sessions/CodexSessions.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <poll.h>
#include <sys/socket.h>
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

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw Error::endpointUnavailable();  // no randomness: never send a predictable key or mask
    return bytes;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string trimmedSpaces(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// Invalid UTF-8 becomes U+FFFD, as the head is decoded before it is read.
std::string decodedLossily(std::string_view bytes) {
    return text::fromCodePoints(text::codePoints(bytes));
}

// A path with the links in it resolved; the path itself when that fails.
fs::path resolvingLinks(const fs::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return fs::path(resolved);
    return paths::standardized(path);
}

std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (unsigned char c : bytes) value = (value << 8) | c;
    return value;
}

}  // namespace

// MARK: opening

CodexDaemonConnection::CodexDaemonConnection(const fs::path& socketURL, double timeoutSeconds, Options options)
    : options_(std::move(options)) {
    deadline_ = now() + timeoutSeconds;
    const fs::path socketPath = paths::standardized(socketURL);
    struct stat link {};
    if (::lstat(socketPath.c_str(), &link) != 0) throw Error::endpointUnavailable();
    if (S_ISLNK(link.st_mode)) {
        // A link may point anywhere: it and the folder it sits in must be ours and closed to others.
        const uid_t uid = ::getuid();
        struct stat folder {};
        if (link.st_uid != uid || ::lstat(socketPath.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            folder.st_uid != uid || (folder.st_mode & 077) != 0)
            throw Error::insecureEndpoint();
    }
    CodexDesktopIPCSession::Options connectOptions;
    connectOptions.uptime = options_.uptime;
    connectOptions.beforeConnect = options_.beforeConnect;
    fd_ = CodexDesktopIPCSession::connect(resolvingLinks(socketPath), deadline_, false, connectOptions);
    try {
        upgrade();
    } catch (...) {
        close();
        throw;
    }
}

CodexDaemonConnection::~CodexDaemonConnection() { close(); }

void CodexDaemonConnection::close() noexcept {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

double CodexDaemonConnection::now() const {
    return options_.uptime ? options_.uptime() : CodexDesktopIPCSession::systemUptime();
}

// MARK: handshake

std::string CodexDaemonConnection::base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string CodexDaemonConnection::acceptValue(std::string_view key) {
    std::string input(key);
    input += websocketGUID;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    return base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

void CodexDaemonConnection::upgrade() {
    const std::string key = base64(randomBytes(16));
    const std::string requestHead = "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    bool started = false;
    write(requestHead, started);

    // One byte at a time, so the first frame stays in the socket.
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        if (head.size() >= maximumHeadBytes) throw Error::invalidFrame();
        head += read(1);
    }

    std::vector<std::string> lines;
    const std::string decoded = decodedLossily(head);
    for (std::size_t start = 0;;) {
        auto at = decoded.find("\r\n", start);
        if (at == std::string::npos) {
            lines.push_back(decoded.substr(start));
            break;
        }
        lines.push_back(decoded.substr(start, at - start));
        start = at + 2;
    }
    std::map<std::string, std::string> headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == lines[i].size()) continue;
        headers[text::lowercasedASCII(lines[i].substr(0, colon))] = trimmedSpaces(lines[i].substr(colon + 1));
    }

    auto header = [&](const char* name) -> std::optional<std::string> {
        auto found = headers.find(name);
        if (found == headers.end()) return std::nullopt;
        return found->second;
    };
    if (lines.empty() || !lines.front().starts_with("HTTP/1.1 101 ")) throw Error::incompatibleProtocol();
    if (headers.empty()) throw Error::incompatibleProtocol();
    if (header("sec-websocket-accept") != acceptValue(key)) throw Error::incompatibleProtocol();
    auto upgradeValue = header("upgrade");
    if (!upgradeValue || text::lowercasedASCII(*upgradeValue) != "websocket") throw Error::incompatibleProtocol();
    auto connection = header("connection");
    bool upgrades = false;
    if (connection) {
        const std::string lowered = text::lowercasedASCII(*connection);
        for (std::size_t start = 0; start <= lowered.size();) {
            auto comma = lowered.find(',', start);
            if (comma == std::string::npos) comma = lowered.size();
            if (comma > start && trimmedSpaces(std::string_view(lowered).substr(start, comma - start)) == "upgrade")
                upgrades = true;
            start = comma + 1;
        }
    }
    if (!upgrades) throw Error::incompatibleProtocol();
}

// MARK: bytes

void CodexDaemonConnection::write(std::string_view bytes, bool& started) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        if (fd_ < 0) throw Error::endpointUnavailable();
        CodexDesktopIPCSession::wait(fd_, POLLOUT, deadline_, options_.uptime);
        ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            started = true;
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        throw Error::endpointUnavailable();
    }
}

std::string CodexDaemonConnection::read(std::size_t count) {
    if (count > maximumTotalBytes || bytesRead_ + count > maximumTotalBytes) throw Error::invalidFrame();
    std::string buffer(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        if (fd_ < 0) throw Error::endpointUnavailable();
        CodexDesktopIPCSession::wait(fd_, POLLIN, deadline_, options_.uptime);
        ssize_t n = ::recv(fd_, buffer.data() + filled, count - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        throw Error::endpointUnavailable();
    }
    bytesRead_ += count;
    return buffer;
}

// MARK: frames

std::string CodexDaemonConnection::frame(std::string_view payload, std::uint8_t opcode,
                                         const std::array<std::uint8_t, 4>& mask) {
    std::string out;
    out.reserve(payload.size() + 14);
    out += static_cast<char>(0x80 | opcode);
    const std::uint64_t length = payload.size();
    if (length < 126) {
        out += static_cast<char>(0x80 | length);
    } else if (length <= 65'535) {
        out += static_cast<char>(0xFE);
        out += static_cast<char>((length >> 8) & 0xFF);
        out += static_cast<char>(length & 0xFF);
    } else {
        out += static_cast<char>(0xFF);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    }
    for (auto byte : mask) out += static_cast<char>(byte);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
    return out;
}

void CodexDaemonConnection::sendFrame(std::string_view payload, std::uint8_t opcode, bool& started) {
    if (payload.size() > maximumMessageBytes) throw Error::invalidFrame();
    const std::string key = randomBytes(4);
    std::array<std::uint8_t, 4> mask{};
    for (std::size_t i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(key[i]);
    write(frame(payload, opcode, mask), started);
}

Json CodexDaemonConnection::receiveJSON() {
    std::string message;
    bool fragmented = false;
    for (;;) {
        if (++framesRead_ > maximumFrames) throw Error::invalidFrame();
        const std::string head = read(2);
        const auto first = static_cast<std::uint8_t>(head[0]);
        const auto second = static_cast<std::uint8_t>(head[1]);
        if ((first & 0x70) != 0 || (second & 0x80) != 0) throw Error::invalidFrame();
        std::uint64_t length = second & 0x7F;
        if (length == 126) {
            length = bigEndian(read(2));
        } else if (length == 127) {
            length = bigEndian(read(8));
        }
        if (length > maximumMessageBytes) throw Error::invalidFrame();
        if (message.size() + length > maximumMessageBytes) throw Error::invalidFrame();
        const bool final = (first & 0x80) != 0;
        const std::uint8_t opcode = first & 0x0F;
        if (opcode >= 8 && (!final || length > maximumControlPayload)) throw Error::invalidFrame();
        const std::string payload = read(static_cast<std::size_t>(length));

        switch (opcode) {
        case continuationFrame:
        case textFrame:
            if ((opcode == continuationFrame) != fragmented) throw Error::invalidFrame();
            message += payload;
            if (!final) {
                fragmented = true;
                continue;
            }
            {
                // Checked for depth before anything recursive (a copy, a comparison) touches it.
                auto value = jsontext::parse(message);
                if (!value || !value->is_object()) throw Error::invalidFrame();
                return std::move(*value);
            }
        case closeFrame:
            throw Error::endpointUnavailable();
        case pingFrame: {
            bool started = false;
            sendFrame(payload, pongFrame, started);
            continue;
        }
        case pongFrame:
            continue;
        default:
            throw Error::invalidFrame();
        }
    }
}

// MARK: JSON-RPC

Json CodexDaemonConnection::request(const std::string& method, const Json& params, bool mutation) {
    const std::string id = text::lowercasedASCII(uuid::make());
    bool started = false;
    try {
        const std::string body = Json{{"id", id}, {"method", method}, {"params", params}}.dump();
        sendFrame(body, textFrame, started);
        for (;;) {
            Json message = receiveJSON();
            const Json* messageID = json::member(message, "id");
            if (messageID && messageID->is_string() && messageID->get<std::string>() == id) {
                if (const Json* error = json::object(message, "error"))
                    throw Error::rejected(json::string(*error, "message").value_or("请求未被接受"));
                const Json* result = json::object(message, "result");
                if (!result) throw Error::incompatibleProtocol();
                return *result;
            }
            if (json::member(message, "method") && messageID) {
                bool answerStarted = false;
                const Json refusal{{"id", *messageID},
                                   {"error", {{"code", -32601}, {"message", "Zadadizu is an observer"}}}};
                sendFrame(refusal.dump(), textFrame, answerStarted);
            }
        }
    } catch (const Error& error) {
        if (error.kind() == Error::Kind::rejected) throw;
        if (mutation && started) throw Error::submissionUnconfirmed();
        throw;
    } catch (...) {
        if (mutation && started) throw Error::submissionUnconfirmed();
        throw;
    }
}

void CodexDaemonConnection::initialize(const fs::path& home) {
    Json result = request("initialize",
                          {{"clientInfo", {{"name", "veviva"}, {"version", "0.1.1"}}},
                           {"capabilities", {{"experimentalApi", true}}}},
                          false);
    auto served = json::string(result, "codexHome");
    if (!served || served->empty() || resolvingLinks(*served).string() != resolvingLinks(home).string())
        throw Error::insecureEndpoint();
    bool started = false;
    sendFrame(Json{{"method", "initialized"}}.dump(), textFrame, started);
}

// MARK: asynchronous question replies

std::vector<Json> CodexDaemonConnection::items(const std::string& threadID, const std::string& turnID) {
    std::vector<Json> list;
    std::optional<std::string> cursor;
    std::set<std::string> seen;
    for (int page = 0; page < 16; ++page) {
        Json params{{"threadId", threadID}, {"turnId", turnID}, {"limit", 100}, {"sortDirection", "asc"}};
        if (cursor) params["cursor"] = *cursor;
        Json result = request("thread/items/list", params, false);
        const Json* data = json::array(result, "data");
        if (!data || !json::isArrayOfObjects(*data)) throw Error::incompatibleProtocol();
        for (const Json& entry : *data) {
            const Json* item = json::object(entry, "item");
            if (json::string(entry, "turnId") != turnID || !item) throw Error::incompatibleProtocol();
            list.push_back(*item);
        }
        auto next = json::string(result, "nextCursor");
        if (!next) return list;
        if (next->empty() || !seen.insert(*next).second) throw Error::incompatibleProtocol();
        cursor = *next;
    }
    throw Error::invalidFrame();
}

std::string CodexDaemonConnection::validateQuestions(const std::string& threadID, const CodexAnswerDraft& draft) {
    Json read = request("thread/read", {{"threadId", threadID}}, false);
    const Json* thread = json::object(read, "thread");
    if (!thread || json::string(*thread, "id") != threadID) throw Error::incompatibleProtocol();

    Json turns = request("thread/turns/list",
                         {{"threadId", threadID}, {"limit", 1}, {"sortDirection", "desc"}, {"itemsView", "notLoaded"}},
                         false);
    const Json* data = json::array(turns, "data");
    if (!data || !json::isArrayOfObjects(*data) || data->size() != 1) throw Error::staleApproval();
    const Json& newest = data->front();
    auto turnID = json::string(newest, "id");
    if (json::string(newest, "status") != "inProgress" || !turnID || turnID->empty()) throw Error::staleApproval();

    const std::vector<Json> turnItems = items(threadID, *turnID);

    if (!draft.isComplete() || !asyncQuestionsOpen(draft, turnItems)) throw Error::staleApproval();
    return *turnID;
}

bool CodexDaemonConnection::confirmsReply(const std::string& threadID, const std::string& turnID,
                                          const CodexAnswerDraft& draft) {
    for (int attempt = 1;; ++attempt) {
        try {
            if (draft.isAccepted(items(threadID, turnID))) return true;
        } catch (...) {
            // A listing that failed counts as not seen yet.
        }
        if (attempt >= 5) return false;
        if (deadline_ <= now() + 0.3) return false;
        if (options_.pause) {
            options_.pause(0.3);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
}

}  // namespace veviva
