/*
 * Gives channel kinds their stored names, keeps each platform's secret in a small JSON file, and
 * adds a deadline to WebSocket pings. Reading a secret turns every problem into an empty string,
 * while writing reports a failure the user can be shown. Both ping functions go through
 * `pingOnce`, where the pong and a timer race and only the first one reports.
 */
#include "VevivaCore/Remote/RemoteChannel.h"

#include "Platform/JsonText.h"
#include "Platform/Log.h"
#include "Platform/RegularFiles.h"
#include "VevivaCore/Support/RawValues.h"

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
    return "dingtalk";
}

std::optional<RemoteChannelKind> RemoteChannelKinds::fromRawValue(std::string_view raw) {
    return rawvalues::find(allCases, raw);
}

std::string SecretFile::read(const ConfigStore& store) const {
    // One byte over the limit is asked for so that a file of exactly 65,536 bytes can be told from
    // a larger one.
    auto bytes = regularfile::read(store.rootURL() / file, secretFileLimit + 1);
    if (!bytes || bytes->size() > secretFileLimit) return "";
    auto value = jsontext::parse(*bytes);
    if (!value || !value->is_object()) return "";
    std::string secret;
    for (const auto& [name, entry] : value->items()) {
        if (!entry.is_string()) return "";  // an object of texts, or nothing
        if (name == key) secret = entry.get<std::string>();
    }
    // Still empty when the object has no entry under `key`.
    return secret;
}

std::optional<Mate::Failure> SecretFile::write(const ConfigStore& store, std::string_view secret) const {
    try {
        // The file is written as an object with this one entry; other entries it held are not
        // carried over.
        store.writeJSON(Json{{key, std::string(secret)}}, store.rootURL() / file);
        return std::nullopt;
    } catch (const std::exception& error) {
        // The log gets the technical reason, while the caller gets a fixed sentence fit for the
        // user.
        Log::error("remote", std::string("secret: ") + error.what());
    } catch (...) {
        Log::error("remote", "secret: unknown error");
    }
    return Mate::Failure{"密钥没能保存到配置文件夹。"};
}

namespace {

void pingOnce(const std::function<void(net::WebSocket::PongHandler)>& ping, const std::shared_ptr<MainQueue>& queue,
              std::function<void(std::optional<net::WebSocketError>)> done) {
    // Shared by the timer and the pong handler, which may outlive this call; whoever claims it
    // first settles the ping.
    auto once = std::make_shared<Once>();
    auto completion = std::make_shared<std::function<void(std::optional<net::WebSocketError>)>>(std::move(done));
    // The timer goes first: a ping that fails at once still wins, and the timer then finds it settled.
    queue->postAfter(webSocketPingSeconds, [once, completion] {
        if (once->claim()) (*completion)(net::WebSocketError{.kind = net::WebSocketError::Kind::timedOut});
    });
    // Held weakly so that a pong still awaited doesn't keep the queue alive. If the queue is gone
    // by then, `done` is not called.
    std::weak_ptr<MainQueue> weakQueue = queue;
    ping([once, completion, weakQueue](std::optional<net::WebSocketError> error) {
        if (!once->claim()) return;
        // Posted rather than called, so `done` runs from the queue whichever thread the pong
        // arrives on.
        if (auto target = weakQueue.lock()) target->post([completion, error] { (*completion)(error); });
    });
}

}  // namespace

void webSocketPing(net::WebSocket& socket, const std::shared_ptr<MainQueue>& queue,
                   std::function<void(std::optional<net::WebSocketError>)> done) {
    // Capturing by reference is enough because `pingOnce` calls this before it returns and doesn't
    // keep it.
    pingOnce([&socket](net::WebSocket::PongHandler onPong) { socket.ping(std::move(onPong)); }, queue, std::move(done));
}

void webSocketPing(net::WebSocketConnection& connection, const std::shared_ptr<MainQueue>& queue,
                   std::function<void(std::optional<net::WebSocketError>)> done) {
    pingOnce([&connection](net::WebSocket::PongHandler onPong) { connection.ping(std::move(onPong)); }, queue,
             std::move(done));
}

}  // namespace veviva
