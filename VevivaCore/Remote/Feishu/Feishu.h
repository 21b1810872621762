#pragma once
// Feishu's and Lark's open platforms as plain values: which of the two the bot talks to,
// every REST request the Feishu channel sends, built whole, every reply read, the events
// that arrive over the long connection, and the interactive card form. No input or output,
// no state; nothing throws: a builder or reader that cannot do its job gives a
// Mate::Failure with our sentence. The long connection's binary frames are FeishuFrames.h.
//
// Bodies are compact JSON with sorted keys. Values a request needs are trimmed and refused
// when empty ("请先填写 …。"); every identifier that goes into a request path must have the
// platform's id form (1 to 128 of A–Z, a–z, 0–9, "_" and "-") or nothing is built.
#include "VevivaCore/Net/HttpClient.h"
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva::Feishu {

enum class Domain { feishu, lark };

inline constexpr std::array<Domain, 2> allDomains{Domain::feishu, Domain::lark};
std::string_view rawValue(Domain domain);
// Exactly "feishu" or "lark".
std::optional<Domain> domainFromRawValue(std::string_view raw);
// What the settings pane shows: "飞书" or "Lark".
std::string_view label(Domain domain);
// The open-API server and the server of links into the app; https origins without a slash.
std::string_view api(Domain domain);
std::string_view applink(Domain domain);

inline constexpr double requestSeconds = 15;
inline constexpr double transferSeconds = 120;  // uploads and downloads

// Largest picture sent as an image, and largest file. The channel checks sizes; the
// builders do not.
inline constexpr std::uint64_t imageLimit = 10'485'760;
inline constexpr std::uint64_t fileLimit = 31'457'280;
const std::set<std::string, std::less<>>& imageTypes();

template <class T>
using Result = RemoteResult<T>;
using Request = Result<net::HttpRequest>;

// "请先填写 " + name + "。" when nothing is left once white space and line breaks are trimmed.
Result<std::string> required(std::string_view value, std::string_view name);
// An identifier for a request path: required as `name`, then of the platform's id form
// ("飞书的标识无效。" otherwise), percent-encoded.
Result<std::string> pathID(std::string_view value, std::string_view name);
inline constexpr std::size_t idLimit = 128;

// MARK: requests

Request tokenRequest(Domain domain, std::string_view appID, std::string_view secret);
// `type` is the platform's message type, `content` its content as JSON text.
Request sendRequest(Domain domain, std::string_view token, std::string_view to, bool group, std::string_view type,
                    std::string_view content);
Request updateRequest(Domain domain, std::string_view token, std::string_view messageID, std::string_view card);
Request chatCreateRequest(Domain domain, std::string_view token, std::string_view name, std::string_view owner);
Request chatRenameRequest(Domain domain, std::string_view token, std::string_view chatID, std::string_view name);
Request chatDisbandRequest(Domain domain, std::string_view token, std::string_view chatID);
Request topNoticeRequest(Domain domain, std::string_view token, std::string_view chatID, std::string_view messageID);
Request reactionRequest(Domain domain, std::string_view token, std::string_view messageID, std::string_view emoji);
Request reactionDeleteRequest(Domain domain, std::string_view token, std::string_view messageID,
                              std::string_view reactionID);
// A multipart form: the text fields, then the file. `boundary` is made fresh when not given.
net::HttpRequest uploadRequest(Domain domain, std::string_view token, std::string_view name, std::string_view data,
                               bool asImage, std::optional<std::string> boundary = std::nullopt);
// `downloadCode` is "message id/file key/type" as the events compose it.
Request resourceRequest(Domain domain, std::string_view token, std::string_view downloadCode);

// MARK: replies

struct Token {
    std::string value;
    double expiresIn = 7200;  // seconds
    bool operator==(const Token&) const = default;
};

Result<Token> token(std::string_view body);
// A non-empty text member of the reply's "data" object.
Result<std::string> value(std::string_view key, std::string_view body);
// Every reply: a status outside 2xx or a non-zero "code" fails; 401, 403 and code 99991672
// are refusals. A body that is no JSON object counts as code 0.
std::optional<Mate::Failure> check(long status, std::string_view body);
// Whether a failure `check` gave is a refusal of the credentials.
bool isRefusal(const Mate::Failure& failure);

// Opens the group in the app; nothing when the chat id is empty.
std::optional<std::string> groupLink(Domain domain, std::string_view chatID);
// The platform's file type for a lower-case extension ("stream" for anything unknown).
std::string fileType(std::string_view extension);

// MARK: events

struct Read {
    std::string reader;
    std::vector<std::string> messageIDs;
    bool operator==(const Read&) const = default;
};
struct Disbanded {
    std::string chatID;
    bool operator==(const Disbanded&) const = default;
};
using Inbound = std::variant<Mate::Incoming, Mate::Tap, Read, Disbanded>;

struct Event {
    std::string id;
    std::string type;
    std::optional<Inbound> inbound;
    bool operator==(const Event&) const = default;
};

inline constexpr std::string_view cardActionEvent = "card.action.trigger";

// A complete payload of the long connection; nothing when it is no event at all. An event
// without an id gets a fresh UUID.
std::optional<Event> event(std::string_view payload);
// The "event" object of a received message; nothing for applications' messages (ours
// included) and for a sender without an open id.
std::optional<Mate::Incoming> message(const Json& event);

// MARK: cards

enum class Tone { plain, info, waiting, done, pinned };
// The header's colour template ("plain" draws no header).
std::string_view rawValue(Tone tone);
std::optional<Tone> toneFromRawValue(std::string_view raw);

inline constexpr std::size_t buttonLimit = 12;

// The interactive card (schema 2.0) as JSON text. Our command links become callback buttons
// after the card's own buttons, at most 12, one per command.
std::string card(std::string_view title, const std::vector<Mate::CardPart>& parts, const std::vector<Mate::Button>& buttons,
                 const std::optional<std::string>& track, Tone tone);
std::string muted(std::string_view text);

}  // namespace veviva::Feishu
