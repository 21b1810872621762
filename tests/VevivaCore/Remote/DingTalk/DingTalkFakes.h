#pragma once
// DingTalk's open API and stream gateway as TLS fakes on 127.0.0.1, under DingTalk's own names,
// and the robot messages the gateway pushes.
#include "VevivaCore/Remote/DingTalk/DingTalkChannel.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/RemoteChannelFakes.h"

#include <memory>
#include <string>

namespace dingtalktest {

using namespace veviva;

inline constexpr const char* gatewayHost = "wss-open-connection.dingtalk.com";
inline constexpr const char* filesHost = "files.dingtalk.com";

// The open API and the gateway, and a channel pointed at both.
class DingTalkFakes : public testsupport::ChannelPeers {
public:
    explicit DingTalkFakes(const std::string& gatewayMode = "")
        : ChannelPeers("dingtalk", {"api.dingtalk.com", "oapi.dingtalk.com", gatewayHost, filesHost}, {gatewayMode},
                       Json{{"message", "no route"}}) {
        route("/v1.0/gateway/connections/open", [this](const auto&) {
            return json(Json{
                {"endpoint", "wss://" + std::string(gatewayHost) + ":" + std::to_string(gatewayPort()) + "/connect?old=1"},
                {"ticket", "tk/1"}});
        });
        route("/v1.0/oauth2/accessToken", [](const auto&) { return json(Json{{"accessToken", "T1"}, {"expireIn", 7200}}); });
    }

    DingTalkServices services() {
        DingTalkServices made;
        fill(made, {"api.dingtalk.com", "oapi.dingtalk.com", filesHost}, gatewayHost);
        return made;
    }
    std::unique_ptr<DingTalkChannel> channel(const std::string& clientID = "id", const std::string& robotCode = "") {
        auto made = std::make_unique<DingTalkChannel>(clientID, "secret", robotCode, " cool ", services());
        made->setHost(host);
        return made;
    }
    std::string fileURL(const std::string& path) const { return url(filesHost, path); }
};

// A robot's text message as the gateway pushes it; `type` "1" for a one-to-one chat, "2" for a
// group; no organisation field when `corp` is empty.
inline std::string robotFrame(const std::string& messageID, const std::string& sender, const std::string& text,
                              const std::string& type, const std::string& robotCode, const std::string& corp,
                              const std::string& conversation) {
    Json data{{"senderStaffId", sender},     {"senderNick", "小明"},     {"msgtype", "text"},
              {"text", {{"content", text}}}, {"robotCode", robotCode},   {"conversationId", conversation},
              {"conversationType", type},    {"msgId", "m-" + messageID}};
    if (!corp.empty()) data["chatbotCorpId"] = corp;
    return json::compact(Json{{"type", "CALLBACK"},
                              {"headers", {{"topic", "/v1.0/im/bot/messages/get"}, {"messageId", messageID}}},
                              {"data", json::compact(data)}});
}

inline std::string robotFrame(const std::string& messageID, const std::string& robotCode) {
    return robotFrame(messageID, "owner", "/list", "1", robotCode, "corp", "cid");
}

}  // namespace dingtalktest
