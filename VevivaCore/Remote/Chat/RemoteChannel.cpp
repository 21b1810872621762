/*
 * Carries out the parts that chat channels share: their stored names, their secrets on disk, file
 * downloads and the timed WebSocket ping. Failures come back as values: an unreadable secret is an
 * empty string, while a failed save or download is a `Mate::Failure` holding the user's sentence.
 * A download streams each chunk straight into a new private file, and one local helper, `discard`,
 * closes and removes that file on the failure paths after its creation. The ping races a timer
 * against the pong through a shared `Once`, and the outcome is delivered on the main queue.
 */
#include "VevivaCore/Remote/Chat/RemoteChannel.h"

#include "Platform/Files/PrivateTemporaryFiles.h"
#include "Platform/Files/RegularFiles.h"
#include "Platform/JsonText.h"
#include "Platform/Log.h"
#include "VevivaCore/Support/RawValues.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace veviva {
namespace {

// Far more than any secret; a larger file is not ours to read.
constexpr std::size_t secretFileLimit = 65'536;

}  // namespace

std::string_view rawValue(RemoteChannelKind kind) {
    switch (kind) {
    case RemoteChannelKind::dingtalk: return "dingtalk";
    case RemoteChannelKind::feishu: return "feishu";
    }
    // Reached with a value outside the enumerators, such as one made by a cast.
    return "dingtalk";
}

// Searches `allCases`, so a new kind has to be added there too or its stored name is not found.
std::optional<RemoteChannelKind> RemoteChannelKinds::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

std::string RemoteChannelServices::reached(std::string url, std::initializer_list<std::string_view> servers) const {
    if (!port) return url;
    for (std::string_view server : servers)
        if (url.starts_with(std::string(server) + "/")) return url.insert(server.size(), ":" + std::to_string(*port));
    return url;
}

std::string SecretFile::read(const ConfigStore& store) const {
    auto bytes = regularfile::read(store.rootURL() / file, secretFileLimit + 1);
    // Exactly 65,536 bytes still pass; the read leaves room for one more so that a larger file can
    // be told apart.
    if (!bytes || bytes->size() > secretFileLimit) return "";
    auto value = jsontext::parse(*bytes);
    if (!value || !value->is_object()) return "";
    std::string secret;
    // The loop goes on after finding the key, because one value that is not a text voids the whole
    // file, wherever it stands.
    for (const auto& [name, entry] : value->items()) {
        if (!entry.is_string()) return "";  // an object of texts, or nothing
        if (name == key) secret = entry.get<std::string>();
    }
    return secret;
}

std::optional<Mate::Failure> SecretFile::write(const ConfigStore& store, std::string_view secret) const {
    try {
        store.writeJSON(Json{{key, std::string(secret)}}, store.rootURL() / file);
        return std::nullopt;
    } catch (const std::exception& error) {
        Log::error("remote", std::string("secret: ") + error.what());
    } catch (...) {
        Log::error("remote", "secret: unknown error");
    }
    return Mate::Failure{"密钥没能保存到配置文件夹。"};
}

namespace {

// `write` may take fewer bytes than offered, so the rest is offered again until none is left. A
// call interrupted by a signal is repeated; a result of 0 counts as failure, which keeps the loop
// from spinning.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Opens the file a second time by path, so reading starts at its beginning and does not depend on
// the writer's position. A file that can't be opened gives an empty text, and a read error gives
// what came before it.
std::string headOf(const std::filesystem::path& file) {
    std::string head(downloadErrorBytes, '\0');
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    std::size_t filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    head.resize(filled);
    return head;
}

}  // namespace

RemoteResult<RemoteDownload> downloadToPrivateFile(
    const net::HttpRequest& request, const net::HttpClient::Options& options, std::uint64_t limit, std::string_view prefix,
    const std::function<Mate::Failure(long status, std::string_view body)>& refused) {
    const Mate::Failure unsaved{"无法在临时文件夹里保存下载的文件。"};
    std::filesystem::path file;
    int fd = -1;
    try {
        file = fileio::privateTemporaryFolder() / (std::string(prefix) + uuid::make());
        fd = fileio::createExclusiveFile(file, 0600);
    } catch (const std::exception&) {
        return unsaved;
    }
    std::uint64_t received = 0;
    bool overLimit = false;
    bool unwritten = false;
    // Needs `fd` to be -1 once the descriptor is closed: closing the number again could hit a file
    // another thread has just opened under it. The removal reports into `ignored` instead of
    // throwing, so the caller's failure is what comes back.
    auto discard = [&](Mate::Failure failure) -> RemoteResult<RemoteDownload> {
        if (fd >= 0) ::close(fd);
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return failure;
    };
    try {
        auto response = net::HttpClient(options).send(request, [&](std::string_view chunk) {
            // Checked before writing, so the file never grows past `limit`. With a limit of 100
            // and 90 received, a chunk of 10 fits and one of 11 stops the transfer. The flag tells
            // the handler below which sentence to give.
            if (received + chunk.size() > limit) {
                overLimit = true;
                return false;
            }
            received += chunk.size();
            if (!writeAll(fd, chunk)) {
                unwritten = true;
                return false;
            }
            return true;
        });
        // The body of a refusal has gone into the file like any other, so its head is read back
        // from there. `discard` removes the file after its argument is built, which keeps that
        // order right.
        if (response.status < 200 || response.status > 299) return discard(refused(response.status, headOf(file)));
        // A delayed write error may surface at close, so success is not reported before it. After
        // a failed close the descriptor is still treated as gone.
        if (::close(fd) != 0) {
            fd = -1;
            return discard(unsaved);
        }
        fd = -1;
        std::optional<std::string> type;
        if (auto header = response.header("content-type")) {
            // Parameters are cut off: "text/plain; charset=utf-8" gives "text/plain". Without a
            // semicolon the whole header is kept.
            std::string plain = text::trim(header->substr(0, header->find(';')));
            if (!plain.empty()) type = plain;
        }
        return RemoteDownload{.url = file, .mimeType = type};
    } catch (const std::exception& error) {
        if (overLimit) return discard(Mate::Failure{"文件超过 " + std::to_string(limit / 1'048'576) + " MB，没有下载。"});
        if (unwritten) return discard(unsaved);
        return discard(Mate::Failure{error.what()});
    }
}

namespace {

void pingOnce(const std::function<void(net::WebSocket::PongHandler)>& ping, const std::shared_ptr<MainQueue>& queue,
              std::function<void(std::optional<net::WebSocketError>)> done) {
    auto once = std::make_shared<Once>();
    // Shared because both the timer and the pong handler hold it, though at most one of them calls
    // it.
    auto completion = std::make_shared<std::function<void(std::optional<net::WebSocketError>)>>(std::move(done));
    // The timer goes first: a ping that fails at once still wins, and the timer then finds it settled.
    queue->postAfter(webSocketPingSeconds, [once, completion] {
        if (once->claim()) (*completion)(net::WebSocketError{.kind = net::WebSocketError::Kind::timedOut});
    });
    std::weak_ptr<MainQueue> weakQueue = queue;
    // The claim is made when the pong arrives, not when the queue runs the result, so a timer
    // firing in between finds it taken. The handler holds the queue weakly; if the queue is gone
    // by then, `done` is not called.
    ping([once, completion, weakQueue](std::optional<net::WebSocketError> error) {
        if (!once->claim()) return;
        if (auto target = weakQueue.lock()) target->post([completion, error] { (*completion)(error); });
    });
}

}  // namespace

void webSocketPing(net::WebSocket& socket, const std::shared_ptr<MainQueue>& queue,
                   std::function<void(std::optional<net::WebSocketError>)> done) {
    pingOnce([&socket](net::WebSocket::PongHandler onPong) { socket.ping(std::move(onPong)); }, queue, std::move(done));
}

void webSocketPing(net::WebSocketConnection& connection, const std::shared_ptr<MainQueue>& queue,
                   std::function<void(std::optional<net::WebSocketError>)> done) {
    pingOnce([&connection](net::WebSocket::PongHandler onPong) { connection.ping(std::move(onPong)); }, queue,
             std::move(done));
}

}  // namespace veviva
