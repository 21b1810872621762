#pragma once
// DingTalk's open platform as plain values: every REST request the DingTalk channel sends,
// built whole (method, address, headers, body, time limit), every reply read, the stream
// gateway's frames and acknowledgements, the card and shortcut forms, and the one-entry
// ZIP archive for file types DingTalk refuses. No input or output, no state; nothing throws:
// a builder or reader that cannot do its job gives a Mate::Failure with our sentence.
//
// Bodies are compact JSON with sorted keys. Values a request needs are trimmed of white
// space and line breaks and refused when empty ("请先填写 …。").
#include "Platform/Date.h"
#include "VevivaCore/Net/HttpClient.h"
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::DingTalk {

// The open-API server, and the legacy one that takes media uploads.
inline constexpr std::string_view api = "https://api.dingtalk.com";
inline constexpr std::string_view oapi = "https://oapi.dingtalk.com";
// Where links that open a chat in the DingTalk app point.
inline constexpr std::string_view appLink = "https://applink.dingtalk.com";

inline constexpr double requestSeconds = 15;
inline constexpr double uploadSeconds = 120;
inline constexpr std::string_view tokenHeader = "x-acs-dingtalk-access-token";
inline constexpr std::string_view sendMessagePrefix = "dtmd://dingtalkclient/sendMessage?content=";

// Largest image sent as it is, and largest file (an archive included). Callers check a
// file's size against these before reading it.
inline constexpr std::uint64_t imageLimit = 1'048'576;
inline constexpr std::uint64_t fileLimit = 20'971'520;

// The user default that names the card template behind every card instance; while it is
// empty, cards go out as plain messages whose command links answer with a tap.
inline constexpr std::string_view cardTemplateKey = "remote.cardTemplateID";
// A card template's identifier: a UUID (36 characters) and ".schema".
bool isCardTemplate(std::string_view text);

template <class T>
using Result = RemoteResult<T>;
using Request = Result<net::HttpRequest>;

// "请先填写 " + label + "。" when nothing is left once white space and line breaks are trimmed.
Result<std::string> required(std::string_view value, std::string_view label);

// One robot message.
struct Outgoing {
    enum class Kind { markdown, image, file };
    Kind kind = Kind::markdown;
    std::string title;    // markdown
    std::string text;     // markdown: DingTalk's Markdown, links already rewritten
    std::string mediaID;  // image, file
    std::string name;     // file

    static Outgoing markdown(std::string title, std::string text) {
        return {.kind = Kind::markdown, .title = std::move(title), .text = std::move(text), .mediaID = {}, .name = {}};
    }
    static Outgoing image(std::string mediaID) {
        return {.kind = Kind::image, .title = {}, .text = {}, .mediaID = std::move(mediaID), .name = {}};
    }
    static Outgoing file(std::string mediaID, std::string name) {
        return {.kind = Kind::file, .title = {}, .text = {}, .mediaID = std::move(mediaID), .name = std::move(name)};
    }

    std::string msgKey() const;
    std::map<std::string, std::string> param() const;
    bool operator==(const Outgoing&) const = default;
};

// MARK: requests

Request tokenRequest(std::string_view clientID, std::string_view secret);
// To one person: the robot code is checked before the user.
Request sendRequest(std::string_view token, std::string_view robotCode, std::string_view userID, const Outgoing& message);
Request groupSendRequest(std::string_view token, std::string_view robotCode, std::string_view conversationID,
                         std::string_view coolAppCode, const Outgoing& message);
Request groupCreateRequest(std::string_view token, std::string_view name, std::string_view owner);
Request groupRenameRequest(std::string_view token, std::string_view chatID, std::string_view name);
Request groupDisbandRequest(std::string_view token, std::string_view conversationID);
Request coolAppInstallRequest(std::string_view token, std::string_view conversationID, std::string_view coolAppCode,
                              std::string_view owner);
Request readStatusRequest(std::string_view token, std::string_view robotCode, std::string_view key);
Request groupReadRequest(std::string_view token, std::string_view robotCode, std::string_view conversationID,
                         std::string_view key);
Request downloadRequest(std::string_view token, std::string_view robotCode, std::string_view downloadCode);
Request receiptRequest(std::string_view token, std::string_view robotCode, std::string_view messageID,
                       std::string_view conversationID, std::string_view text);
// A multipart form with the kind ("image" or "file") and the bytes; the token travels in
// the address, so the request is never logged. `boundary` is made fresh when not given.
net::HttpRequest uploadRequest(std::string_view token, std::string_view name, std::string_view data, bool asImage,
                               std::optional<std::string> boundary = std::nullopt);

// MARK: replies

struct Token {
    std::string value;
    double expiresIn = 7200;  // seconds
    bool operator==(const Token&) const = default;
};

Result<Token> token(std::string_view body);
Result<Mate::Group> group(std::string_view body, std::string_view name);
std::optional<std::string> processQueryKey(std::string_view body);
bool hasRead(std::string_view userID, std::string_view body);
Result<std::string> mediaID(std::string_view body);
// "http" becomes "https"; any other scheme stays (the download then refuses it).
Result<std::string> downloadURL(std::string_view body);
// Every reply, before its reader: a refusal (401, 403), another status outside 2xx, or a
// success that names unknown or throttled users. The body's "errcode" is not looked at.
std::optional<Mate::Failure> check(long status, std::string_view body);

// MARK: links

// Opens the group in the DingTalk app; nothing when an id is empty.
std::optional<std::string> groupLink(std::string_view corpID, std::string_view chatID);
// A link that, tapped in the DingTalk app, sends `command` as a message.
std::string sendURL(std::string_view command);
std::string replyLink(std::string_view label, std::string_view command);
// Every send-message link turned into the command between backticks, after its label
// when that differs: group chats cannot send for the user.
std::string groupText(std::string_view text);

// MARK: cards and shortcuts

inline constexpr std::size_t shortcutLimit = 12;

struct Shortcut {
    std::string name;
    std::string english;
    std::string command;
    std::string icon;  // media id
    bool operator==(const Shortcut&) const = default;
};

// Our links rewritten for DingTalk: send-message links in a private chat, plain commands in a group.
std::string markdown(const Mate::Markdown& text, bool inGroup);
std::string muted(std::string_view text);
// The parameters of a card instance: title, Markdown, an empty tips line and the buttons.
std::map<std::string, std::string> buttonCard(std::string_view title, std::string_view markdown,
                                              const std::vector<Mate::Button>& buttons);
// The robot's interactive "StandardCard" content, links rewritten in its Markdown parts.
std::string card(const Mate::Card& card);

Request cardCreateRequest(std::string_view token, std::string_view templateID, std::string_view trackID,
                          const std::map<std::string, std::string>& data);
Request cardDeliverToGroupRequest(std::string_view token, std::string_view trackID, std::string_view conversationID,
                                  std::string_view robotCode);
// The user is checked before the robot code.
Request cardDeliverToUserRequest(std::string_view token, std::string_view trackID, std::string_view userID,
                                 std::string_view robotCode);
// Created and pinned on top of the group for 30 days from `now`.
Request topCardRequest(std::string_view token, std::string_view templateID, std::string_view trackID,
                       std::string_view conversationID, const std::map<std::string, std::string>& data, Date now);
Request cardDataUpdateRequest(std::string_view token, std::string_view trackID,
                              const std::map<std::string, std::string>& data);
Request cardSendRequest(std::string_view token, std::string_view robotCode, std::string_view userID, std::string_view bizID,
                        std::string_view cardJSON);
Request cardUpdateRequest(std::string_view token, std::string_view bizID, std::string_view cardJSON);
// The first 12 entries set as the robot's shortcuts.
Request shortcutsSetRequest(std::string_view token, std::string_view robotCode, const std::vector<Shortcut>& entries);
// "query" or "clear".
Request shortcutsRequest(std::string_view action, std::string_view token, std::string_view robotCode);
Result<std::vector<std::string>> installedShortcuts(std::string_view body);
std::vector<std::string> shortcutKeys(const std::vector<Shortcut>& entries);

// MARK: the stream gateway

inline constexpr std::string_view robotTopic = "/v1.0/im/bot/messages/get";
inline constexpr std::string_view cardTopic = "/v1.0/card/instances/callback";

struct Frame {
    std::string type;  // "SYSTEM" or "CALLBACK"
    std::string topic;
    std::string messageID;
    std::string data;
    bool operator==(const Frame&) const = default;
};

Request connectionRequest(std::string_view clientID, std::string_view secret);
// The endpoint with the ticket as its only query item; wss only.
Result<std::string> socketURL(std::string_view body);
// Nothing for text that is no object with headers, or that holds more than 8192 commas and
// colons outside its strings (no frame, message or tap does); the same for the data that
// `incoming` and `tap` read.
std::optional<Frame> frame(std::string_view text);
// What goes back for the frame; nothing for the gateway's disconnect notice.
std::optional<std::string> ack(const Frame& frame);
std::optional<Mate::Incoming> incoming(const Frame& frame);
std::optional<Mate::Tap> tap(const Frame& frame);
// A robot message's shape for the log, without its content.
std::string shape(std::string_view data);

// MARK: the one-entry archive

// The extensions DingTalk takes as file messages.
const std::set<std::string, std::less<>>& fileTypes();
std::uint32_t crc32(std::string_view data);
// One stored entry named `name` (UTF-8) holding `data`, dated `modified` in local time.
std::string zipped(std::string_view name, std::string_view data, Date modified);
// The archive's size for a name of `nameBytes` and data of `dataBytes`, known before zipping.
constexpr std::uint64_t zippedSize(std::uint64_t nameBytes, std::uint64_t dataBytes) {
    return 98 + 2 * nameBytes + dataBytes;
}
// The DOS time and date of `modified` in the local time zone.
std::pair<std::uint16_t, std::uint16_t> dosTime(Date modified);

}  // namespace veviva::DingTalk
