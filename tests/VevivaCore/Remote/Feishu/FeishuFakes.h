/*
 * Stands in for Feishu while a channel is tested: canned HTTP replies and a WebSocket gateway take
 * the place of its hosts, and helpers build the frames and events that travel over them. The
 * endpoint route hands out an address naming the frontier host and the fake gateway's port, so a
 * channel made here can connect there. A test then pushes frames with sendFrame and reads the
 * channel's own with sentFrame; both cross to the gateway process as hex text. eventFrame wraps
 * the JSON that textEvent or envelope builds.
 */
#pragma once
// Feishu's open API and long connection as TLS fakes on 127.0.0.1, under Feishu's own names,
// and the binary frames and events the long connection carries.
#include "VevivaCore/Remote/Feishu/FeishuChannel.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/RemoteChannelFakes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feishutest {

using namespace veviva;
using Feishu::Frame;

inline constexpr const char* frontierHost = "msg-frontier.feishu.cn";
inline constexpr const char* endpointPath = "/callback/ws/endpoint";
inline constexpr const char* messagesPath = "/open-apis/im/v1/messages";

// The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes where char is
// signed: 0xFF gives ff.
inline std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

// Expects pairs without spaces, as hexOf writes them; an odd last digit is ignored, and a pair
// that does not start with a hex digit makes std::stoi throw.
inline std::string bytesOf(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The open API and the long connection, and channels pointed at both.
class FeishuFakes : public testsupport::ChannelPeers {
public:
    explicit FeishuFakes(Json clientConfig = Json::object())
        : ChannelPeers("feishu", {"open.feishu.cn", "open.larksuite.com", frontierHost}, {},
                       Json{{"code", 404}, {"msg", "no route"}}) {
        // The port is read when a request arrives, not while the fakes are built, so the handler
        // captures this and must not outlive the object.
        route(endpointPath, [this, clientConfig](const auto&) {
            return json(Json{{"code", 0},
                             {"data",
                              {{"URL", "wss://" + std::string(frontierHost) + ":" + std::to_string(gatewayPort()) +
                                           "/ws/v2?device_id=1&service_id=42&ticket=tk"},
                               {"ClientConfig", clientConfig}}}});
        });
        route("/open-apis/auth/v3/tenant_access_token/internal", [](const auto&) {
            return json(Json{{"code", 0}, {"tenant_access_token", "T1"}, {"expire", 7200}});
        });
    }
    ~FeishuFakes() { tellGateway("quit"); }

    static Reply data(const Json& members) { return json(Json{{"code", 0}, {"data", members}}); }

    RemoteChannelServices services() {
        RemoteChannelServices made;
        fill(made, {"open.feishu.cn"}, frontierHost);
        return made;
    }
    std::unique_ptr<FeishuChannel> channel(const std::string& appID = "cli_a") {
        auto made = std::make_unique<FeishuChannel>(Feishu::Domain::feishu, appID, "secret", services());
        made->setHost(host);
        return made;
    }

    // The next binary frame the channel sent.
    std::optional<Frame> sentFrame() {
        auto hex = gatewaySaid("hex ");
        // Nullopt here means the gateway reported no frame; a frame that came but was refused by
        // the decoder gives nullopt too.
        if (!hex) return std::nullopt;
        return Frame::decoding(bytesOf(*hex));
    }
    void sendFrame(const Frame& frame) { tellGateway("hex " + hexOf(frame.encoded())); }
};

inline Frame eventFrame(std::uint64_t seqID, const Json& payload, std::vector<Feishu::Header> extra = {}) {
    // The type header comes first and extra follows it, so a test can add message_id, sum and seq
    // to send one piece of a split event.
    Frame frame{.seqID = seqID, .logID = 9, .service = 42, .method = Frame::data, .headers = {{"type", "event"}}};
    frame.headers.insert(frame.headers.end(), extra.begin(), extra.end());
    frame.payload = json::compact(payload);
    return frame;
}

inline Json envelope(const std::string& id, const std::string& type, const Json& body) {
    return Json{{"schema", "2.0"}, {"header", {{"event_id", id}, {"event_type", type}}}, {"event", body}};
}

inline Json textEvent(const std::string& id, const std::string& text) {
    return envelope(id, "im.message.receive_v1",
                    {{"sender", {{"sender_id", {{"open_id", "ou_owner"}}}, {"sender_type", "user"}}},
                     {"message",
                      {{"message_id", "om_" + id},
                       {"chat_id", "oc_p"},
                       {"chat_type", "p2p"},
                       {"message_type", "text"},
                       {"content", json::compact(Json{{"text", text}})}}}});
}

}  // namespace feishutest
