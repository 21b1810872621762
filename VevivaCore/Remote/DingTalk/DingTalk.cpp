// DingTalk's requests, replies, links, cards, gateway frames and the one-entry archive.
#include "VevivaCore/Remote/DingTalk/DingTalk.h"

#include "Platform/JsonText.h"

#include "VevivaCore/Support/Uuid.h"

#include "VevivaCore/Net/Multipart.h"
#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace veviva::DingTalk {
namespace {

// The gateway's frames and the messages and taps they carry hold a few dozen members; text
// with more separators than this is refused before it is parsed, so whatever 4 MiB the
// gateway sends, reading it costs one pass.
constexpr std::size_t gatewaySeparators = 8192;

// Commas and colons inside strings are not counted, so a long chat message passes however much
// punctuation it holds. {"a":1,"b":2} counts as three separators. Text past the limit gives
// nullopt, the same answer as text that is not a JSON object, so callers need one check for both.
std::optional<Json> gatewayObject(std::string_view text) {
    std::size_t separators = 0;
    // The predicate turns false at separator 8193, and that false is what marks the text as over
    // the limit. The test comes before parsing because the parser would otherwise build a value
    // for each member first.
    const bool bounded = jsontext::eachOutsideStrings(
        text, [&](char c) { return (c != ',' && c != ':') || ++separators <= gatewaySeparators; });
    if (!bounded) return std::nullopt;
    return json::parseObject(text);
}

// Shared by the reply readers that return a Result, for a body that is not a JSON object. A body
// that parses but lacks the wanted field gets a message of its own instead.
const Mate::Failure unparsedReply{"钉钉的回应无法解析。"};
// Both markers begin with the "](" that ends a Markdown label, so plain text that merely contains
// "zv:" is left alone and swapping one marker for the other keeps the link's brackets intact.
constexpr std::string_view zvLinkPrefix = "](zv:";
constexpr std::string_view sendMarker = "](dtmd://dingtalkclient/sendMessage?content=";
// Far beyond any sentence DingTalk puts into a refusal.
constexpr std::size_t detailLimit = 300;

// The token is optional because the two requests that present the client's own credentials,
// tokenRequest and connectionRequest, are made without one. They pass nullopt and the token header
// is left out entirely rather than sent empty.
net::HttpRequest jsonRequest(std::string_view method, std::string_view path, const Json& body,
                             std::optional<std::string_view> token) {
    net::HttpRequest request;
    request.method = std::string(method);
    request.url = std::string(api) + std::string(path);
    request.headers.emplace_back("Content-Type", "application/json");
    if (token) request.headers.emplace_back(std::string(tokenHeader), std::string(*token));
    request.body = json::compact(body);
    request.timeoutSeconds = requestSeconds;
    return request;
}

net::HttpRequest postJSON(std::string_view path, const Json& body, std::string_view token) {
    return jsonRequest("POST", path, body, token);
}

// The values of `checks` trimmed, in order, or the first refusal.
struct Needed {
    // Position i belongs to check i, but only while `failure` is empty. After a refusal the list
    // stops short, so callers must test `failure` before they index into it.
    std::vector<std::string> values;
    std::optional<Mate::Failure> failure;
};
// Checks run in the order given and stop at the first refusal, so the user is told about one
// missing setting at a time. Reordering a caller's list also moves the indices it reads
// afterwards.
Needed need(std::initializer_list<std::pair<std::string_view, std::string_view>> checks) {
    Needed needed;
    for (const auto& [value, label] : checks) {
        auto checked = required(value, label);
        if (auto* failed = std::get_if<Mate::Failure>(&checked)) {
            needed.failure = *failed;
            return needed;
        }
        needed.values.push_back(std::get<std::string>(std::move(checked)));
    }
    return needed;
}

Json stringMap(const std::map<std::string, std::string>& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key] = value;
    return object;
}

// Accepts null, so the result of a member lookup can be passed straight in. An empty array counts
// as an array of strings: hasRead relies on that, while check needs the stricter test below.
bool isArrayOfStrings(const Json* value) {
    if (!value || !value->is_array()) return false;
    return std::all_of(value->begin(), value->end(), [](const Json& element) { return element.is_string(); });
}

bool isNonEmptyArrayOfStrings(const Json* value) { return isArrayOfStrings(value) && !value->empty(); }

std::optional<Json> readObject(std::string_view body) { return json::parseObject(body); }

std::string stringOrEmpty(const Json& object, std::string_view key) { return json::string(object, key).value_or(""); }

// Works left to right and does not look again at text it has just inserted, so a replacement that
// contains `from` cannot loop. `from` must not be empty: an empty one matches at `start` without
// moving it forward.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) {
            out += text.substr(start);
            return out;
        }
        out += text.substr(start, at - start);
        out += to;
        start = at + from.size();
    }
}

std::string dingTalkLinks(std::string_view text) { return replaceAll(text, zvLinkPrefix, sendMarker); }

// Passing true leaves "-", ".", "_" and "~" readable, unlike shortcutURL below. The two spellings
// are not interchangeable where links are compared as text.
std::string commandURL(std::string_view command) {
    return std::string(sendMessagePrefix) + Mate::percentEncoded(command, true);
}

// The entry shortcuts' links encode "-", ".", "_" and "~" too, as the installed ones read.
std::string shortcutURL(std::string_view command) {
    return std::string(sendMessagePrefix) + Mate::percentEncoded(command, false);
}

Json cardData(const std::map<std::string, std::string>& data) { return Json{{"cardParamMap", stringMap(data)}}; }

// Writes the lowest byte first, as ZIP fields require: 0x0800 in two bytes comes out as 00 08.
// `bytes` may be at most 4, since a shift by 32 or more is undefined for this type.
void appendLittle(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

bool isCardTemplate(std::string_view text) {
    // The length test, 36 characters of UUID plus 7 of suffix for 43 in all, runs first, so the
    // substr below covers exactly what stands before the suffix.
    constexpr std::string_view suffix = ".schema";
    return text.size() == 36 + suffix.size() && text.ends_with(suffix) && uuid::isCanonical(text.substr(0, 36));
}

// Text made only of white space counts as missing. The trimmed text is what comes back, so a blank
// picked up while pasting a setting does not travel into a request.
Result<std::string> required(std::string_view value, std::string_view label) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return Mate::Failure{"请先填写 " + std::string(label) + "。"};
    return trimmed;
}

// Must stay in step with param(): the key names the template and param() supplies the fields that
// template reads. A new kind needs a case in both.
std::string Outgoing::msgKey() const {
    switch (kind) {
    case Kind::markdown: return "sampleMarkdown";
    case Kind::image: return "sampleImageMsg";
    case Kind::file: return "sampleFile";
    }
    // Reached only when `kind` holds a value outside the three enumerators.
    return "sampleMarkdown";
}

// Titles and file names pass through Mate::plain, but the Markdown text goes out unchanged, so
// links in it must have been rewritten beforehand. The file type is taken from the raw name, not
// from the cleaned one.
std::map<std::string, std::string> Outgoing::param() const {
    switch (kind) {
    case Kind::markdown: return {{"title", Mate::plain(title)}, {"text", text}};
    case Kind::image: return {{"photoURL", mediaID}};
    case Kind::file: return {{"mediaId", mediaID}, {"fileName", Mate::plain(name)}, {"fileType", paths::extension(name)}};
    }
    return {};
}

// MARK: requests

Request tokenRequest(std::string_view clientID, std::string_view secret) {
    // The credentials travel in the body and no token header is sent, because this request is how
    // a token is obtained. The reply is read by token().
    auto needed = need({{clientID, "Client ID"}, {secret, "Client Secret"}});
    if (needed.failure) return *needed.failure;
    return jsonRequest("POST", "/v1.0/oauth2/accessToken",
                       Json{{"appKey", needed.values[0]}, {"appSecret", needed.values[1]}}, std::nullopt);
}

// msgParam is JSON text inside a JSON string, hence the inner compact(); a nested object would be
// a different type of field. The user list has one entry, which lets check() treat any listed user
// as this one.
Request sendRequest(std::string_view token, std::string_view robotCode, std::string_view userID, const Outgoing& message) {
    auto needed = need({{robotCode, "RobotCode"}, {userID, "绑定的用户"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/robot/oToMessages/batchSend",
                    Json{{"msgKey", message.msgKey()},
                         {"msgParam", json::compact(stringMap(message.param()))},
                         {"robotCode", needed.values[0]},
                         {"userIds", Json::array({needed.values[1]})}},
                    token);
}

// The two settings are checked, while the conversation ID is passed on as given. The message
// fields are built exactly as for a direct message, so one Outgoing serves both routes.
Request groupSendRequest(std::string_view token, std::string_view robotCode, std::string_view conversationID,
                         std::string_view coolAppCode, const Outgoing& message) {
    auto needed = need({{robotCode, "RobotCode"}, {coolAppCode, "群聊酷应用编码"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/robot/groupMessages/send",
                    Json{{"coolAppCode", needed.values[1]},
                         {"msgKey", message.msgKey()},
                         {"msgParam", json::compact(stringMap(message.param()))},
                         {"openConversationId", std::string(conversationID)},
                         {"robotCode", needed.values[0]}},
                    token);
}

// The bound user is sent both as the owner and as the sole listed member, so one value fills two
// fields. The reply is read by group().
Request groupCreateRequest(std::string_view token, std::string_view name, std::string_view owner) {
    auto needed = need({{owner, "绑定的用户"}});
    if (needed.failure) return *needed.failure;
    return postJSON(
        "/v1.0/im/group/create",
        Json{{"name", Mate::plain(name)}, {"owner", needed.values[0]}, {"useridlist", Json::array({needed.values[0]})}},
        token);
}

// Takes the chatid, not the conversation ID that the other group requests use. group() leaves
// chatID empty when the reply has none, and such a group is refused here before any request is
// built.
Request groupRenameRequest(std::string_view token, std::string_view chatID, std::string_view name) {
    auto needed = need({{chatID, "群 chatid"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/im/group/update", Json{{"chatid", needed.values[0]}, {"name", Mate::plain(name)}}, token);
}

// Nothing is checked here, so unlike its neighbours this has no refusal of its own; an empty
// conversation ID would go out as an empty field.
Request groupDisbandRequest(std::string_view token, std::string_view conversationID) {
    return postJSON("/v1.0/im/chat/scenegroup/disband", Json{{"openConversationId", std::string(conversationID)}}, token);
}

Request coolAppInstallRequest(std::string_view token, std::string_view conversationID, std::string_view coolAppCode,
                              std::string_view owner) {
    auto needed = need({{coolAppCode, "群聊酷应用编码"}, {owner, "绑定的用户"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/coolApp/shortcuts/plugins/install",
                    Json{{"conversationId", std::string(conversationID)},
                         {"operateCoolAppCode", needed.values[0]},
                         {"operatorId", needed.values[1]}},
                    token);
}

// Built by hand because jsonRequest always adds a body and a content type, while this GET carries
// its input in the query. Both values are percent-encoded so that "&" or "=" inside them cannot
// split the query. `key` is what processQueryKey() read from the send reply.
Request readStatusRequest(std::string_view token, std::string_view robotCode, std::string_view key) {
    auto needed = need({{robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    net::HttpRequest request;
    request.method = "GET";
    request.url = std::string(api) +
                  "/v1.0/robot/oToMessages/readStatus?robotCode=" + net::percentEncoded(needed.values[0]) +
                  "&processQueryKey=" + net::percentEncoded(key);
    request.headers.emplace_back(std::string(tokenHeader), std::string(token));
    request.timeoutSeconds = requestSeconds;
    return request;
}

// The group counterpart of readStatusRequest, sent as a POST with a body. It asks for up to 50
// results and carries no position to continue from, so one call covers one page.
Request groupReadRequest(std::string_view token, std::string_view robotCode, std::string_view conversationID,
                         std::string_view key) {
    auto needed = need({{robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/robot/groupMessages/query",
                    Json{{"maxResults", 50},
                         {"openConversationId", std::string(conversationID)},
                         {"processQueryKey", std::string(key)},
                         {"robotCode", needed.values[0]}},
                    token);
}

// The download code comes from a file in an incoming message. The reply holds an address rather
// than the bytes, so downloadURL() has to read it before the file can be fetched.
Request downloadRequest(std::string_view token, std::string_view robotCode, std::string_view downloadCode) {
    auto needed = need({{robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/robot/messageFiles/download",
                    Json{{"downloadCode", std::string(downloadCode)}, {"robotCode", needed.values[0]}}, token);
}

// The label is needed in three places, once at the top and twice inside textEmotion, so one string
// feeds them all and they cannot drift apart. The message and conversation IDs are checked too,
// unlike in most requests here that take a conversation.
Request receiptRequest(std::string_view token, std::string_view robotCode, std::string_view messageID,
                       std::string_view conversationID, std::string_view text) {
    auto needed = need({{robotCode, "RobotCode"}, {messageID, "消息 ID"}, {conversationID, "会话 ID"}});
    if (needed.failure) return *needed.failure;
    const std::string label(text);
    return postJSON(
        "/v1.0/robot/emotion/reply",
        Json{{"emotionName", label},
             {"emotionType", 2},
             {"openConversationId", needed.values[2]},
             {"openMsgId", needed.values[1]},
             {"robotCode", needed.values[0]},
             {"textEmotion",
              Json{{"backgroundId", "im_bg_1"}, {"emotionId", "2659900"}, {"emotionName", label}, {"text", label}}}},
        token);
}

// The token goes into the query, not into the header the JSON requests use, and the upload has its
// own timeout. A caller may fix the boundary to get a predictable body.
net::HttpRequest uploadRequest(std::string_view token, std::string_view name, std::string_view data, bool asImage,
                               std::optional<std::string> boundary) {
    net::Multipart form(std::move(boundary), data.size() + name.size());
    form.field("type", asImage ? "image" : "file");
    form.file("media", name, data);
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::string(oapi) + "/media/upload?access_token=" + net::percentEncoded(token);
    // Has to come before finish(), which consumes the form: the header must name the same boundary
    // that separates the parts of the body.
    request.headers.emplace_back("Content-Type", form.contentType());
    request.timeoutSeconds = uploadSeconds;
    request.body = std::move(form).finish();
    return request;
}

// MARK: replies

Result<Token> token(std::string_view body) {
    auto object = readObject(body);
    if (!object) return unparsedReply;
    auto value = json::string(*object, "accessToken");
    // A reply can be valid JSON and still hold no usable token, so an empty string is refused like
    // a missing one. Otherwise later requests would carry an empty token header.
    if (!value || value->empty()) return Mate::Failure{"钉钉没有返回访问令牌。"};
    // Without an expireIn the lifetime is taken as 7200 seconds, two hours, so a missing number
    // does not throw away a token that did arrive.
    return Token{.value = *value, .expiresIn = json::number(*object, "expireIn").value_or(7200)};
}

// The name is the caller's, since the reply is not read for one. The conversation ID is essential,
// while a missing chatid becomes "", which later rules out renaming and groupLink.
Result<Mate::Group> group(std::string_view body, std::string_view name) {
    auto object = readObject(body);
    if (!object) return unparsedReply;
    auto conversation = json::string(*object, "openConversationId");
    if (!conversation || conversation->empty()) return Mate::Failure{"钉钉没有返回群 ID。"};
    return Mate::Group{
        .conversationID = *conversation, .chatID = stringOrEmpty(*object, "chatid"), .name = std::string(name)};
}

// Returns nullopt instead of a failure text: without a key there is nothing to ask about reading
// later, but that says nothing about whether the message was accepted.
std::optional<std::string> processQueryKey(std::string_view body) {
    auto object = readObject(body);
    if (!object) return std::nullopt;
    auto key = json::string(*object, "processQueryKey");
    if (!key || key->empty()) return std::nullopt;
    return key;
}

// Understands two reply shapes, a plain list of reader IDs and a list of entries with a status. A
// body that fits neither gives false, so a caller cannot tell "not read yet" from "no usable
// answer".
bool hasRead(std::string_view userID, std::string_view body) {
    auto object = readObject(body);
    if (!object) return false;
    const Json* readers = json::member(*object, "readUserIds");
    // When this list is present it decides alone, even when empty: an empty list means nobody has
    // read the message, and the second shape is not consulted.
    if (isArrayOfStrings(readers))
        return std::any_of(readers->begin(), readers->end(),
                           [&](const Json& reader) { return reader.get<std::string>() == userID; });
    const Json* list = json::array(*object, "messageReadInfoList");
    if (!list) return false;
    return std::any_of(list->begin(), list->end(), [&](const Json& entry) {
        // Both sides are compared as optionals, so an entry that lacks userId or readStatus simply
        // does not match.
        return json::string(entry, "userId") == std::string(userID) && json::string(entry, "readStatus") == "READ";
    });
}

Result<std::string> mediaID(std::string_view body) {
    auto object = readObject(body);
    if (!object) return unparsedReply;
    auto media = json::string(*object, "media_id");
    const Json* code = json::member(*object, "errcode");
    // All conditions must hold: errcode present, a whole number and zero, and a media_id that is
    // not empty. An errcode sent as the string "0" is treated as a refusal.
    if (code && code->is_number_integer() && code->get<long long>() == 0 && media && !media->empty()) return *media;
    return Mate::Failure{"钉钉没有接收这个文件：" + json::string(*object, "errmsg").value_or("未知原因")};
}

Result<std::string> downloadURL(std::string_view body) {
    const Mate::Failure missing{"钉钉没有给出文件的下载地址。"};
    auto object = readObject(body);
    if (!object) return unparsedReply;
    auto address = json::string(*object, "downloadUrl");
    if (!address) return missing;
    auto parsed = net::Url::parse(*address);
    // Parsing here serves to insist on a host; the parsed parts are not used to rebuild the
    // address, so its query stays exactly as received.
    if (!parsed || parsed->host.empty()) return missing;
    if (text::lowercasedASCII(parsed->scheme) == "http") return "https" + address->substr(parsed->scheme.size());
    return *address;
}

// Returns nullopt when nothing speaks against the reply. An unreadable body becomes an empty
// object, so the status alone decides; with a 2xx status the reader for that reply then reports
// the unreadable body.
std::optional<Mate::Failure> check(long status, std::string_view body) {
    const Json object = readObject(body).value_or(Json::object());
    if (status < 200 || status > 299) {
        auto message = json::string(object, "message");
        // A blank message falls back to the status, so a 502 with an empty body reads "HTTP 502".
        // The service's own words are cleaned and cut to detailLimit before they reach the user.
        const std::string detail =
            message && !text::trim(*message).empty() ? text::clean(*message, detailLimit) : "HTTP " + std::to_string(status);
        if (status == 401 || status == 403) return Mate::Failure{"钉钉拒绝了访问：" + detail};
        return Mate::Failure{"钉钉返回错误：" + detail};
    }
    // A 2xx status can still come with recipients that were turned down. Since sendRequest names
    // one user, a single entry in either list means the message did not reach that user. Empty
    // lists are normal and must not count, hence the non-empty test.
    if (isNonEmptyArrayOfStrings(json::member(object, "invalidStaffIdList")))
        return Mate::Failure{"钉钉找不到绑定的用户，请重新绑定。"};
    if (isNonEmptyArrayOfStrings(json::member(object, "flowControlledStaffIdList")))
        return Mate::Failure{"发送太频繁，钉钉暂时限流。"};
    return std::nullopt;
}

// MARK: links

std::optional<std::string> groupLink(std::string_view corpID, std::string_view chatID) {
    // The link needs both halves, so without either ID there is no link at all rather than one
    // that opens nothing.
    if (corpID.empty() || chatID.empty()) return std::nullopt;
    return std::string(appLink) + "/page/conversation?corpId=" + net::percentEncoded(corpID) +
           "&chatId=" + net::percentEncoded(chatID);
}

std::string sendURL(std::string_view command) { return commandURL(command); }

// The command is percent-encoded by sendURL, but the label goes in as given, so the caller must
// keep "]" and similar characters out of it.
std::string replyLink(std::string_view label, std::string_view command) {
    return "[" + std::string(label) + "](" + sendURL(command) + ")";
}

// Replaces send-message links with text to be typed, because the command is shown as code instead
// of being tappable. With label "stop" and command "stop" the result is `stop`; with label "Halt"
// it is Halt `stop`, so the command is not printed twice.
std::string groupText(std::string_view text) {
    return Mate::links(text, sendMarker,
                       [](const std::string& label, const std::string& command) {
                           if (label == command) return "`" + command + "`";
                           return label + " `" + command + "`";
                       })
        .text;
}

// MARK: cards and shortcuts

std::string markdown(const Mate::Markdown& text, bool inGroup) {
    // This rewrite must come first. groupText looks for sendMarker, so a link still written with
    // "zv:" would pass through it untouched.
    std::string rewritten = dingTalkLinks(text.text());
    return inGroup ? groupText(rewritten) : rewritten;
}

std::string muted(std::string_view text) {
    return "<font size=12 color=common_level3_base_color>" + std::string(text) + "</font>";
}

// The map feeds cardData(), where each value is a string, so the button list has to travel as JSON
// text under sys_full_json_obj. Each button's id is what tap() later returns as buttonID, so ids
// must be distinct within a card.
std::map<std::string, std::string> buttonCard(std::string_view title, std::string_view markdown,
                                              const std::vector<Mate::Button>& buttons) {
    Json list = Json::array();
    for (const auto& button : buttons)
        list.push_back(
            Json{{"color", button.color}, {"id", button.id}, {"request", true}, {"text", Mate::plain(button.label)}});
    Json object = Json::object();
    object["msgButtons"] = std::move(list);
    return {{"markdown", std::string(markdown)},
            {"sys_full_json_obj", json::compact(object)},
            {"tips", ""},
            {"title", Mate::plain(title)}};
}

// Returns the JSON text that cardSendRequest and cardUpdateRequest take as cardJSON. It is a
// different format from buttonCard's map, and the two cannot be exchanged.
std::string card(const Mate::Card& card) {
    Json contents = Json::array();
    for (std::size_t i = 0; i < card.parts.size(); ++i) {
        // The index counts all parts, not parts of one type, which keeps the ids unique: text,
        // divider, text gives md0, divider1, md2. The same layout yields the same ids when the
        // card is built again for an update.
        const std::string index = std::to_string(i);
        if (const auto* part = std::get_if<Mate::Markdown>(&card.parts[i])) {
            contents.push_back(Json{{"id", "md" + index}, {"text", dingTalkLinks(part->text())}, {"type", "markdown"}});
        } else {
            // Whatever is not Markdown is drawn as a divider, so a new part type added to the card
            // would show up as a line until it gets a branch here.
            contents.push_back(Json{{"id", "divider" + index}, {"type", "divider"}});
        }
    }
    Json object = Json::object();
    object["config"] = Json{{"autoLayout", true}, {"enableForward", false}};
    object["contents"] = std::move(contents);
    object["header"] = Json{{"title", Json{{"text", Mate::plain(card.title)}, {"type", "text"}}}};
    return json::compact(object);
}

// Creates the card without showing it anywhere; one of the two deliver requests with the same
// trackID must follow. The STREAM callback type sends taps through the gateway, where tap() reads
// them.
Request cardCreateRequest(std::string_view token, std::string_view templateID, std::string_view trackID,
                          const std::map<std::string, std::string>& data) {
    return postJSON("/v1.0/card/instances",
                    Json{{"callbackType", "STREAM"},
                         {"cardData", cardData(data)},
                         {"cardTemplateId", std::string(templateID)},
                         {"imGroupOpenSpaceModel", Json{{"supportForward", false}}},
                         {"imRobotOpenSpaceModel", Json{{"supportForward", false}}},
                         {"outTrackId", std::string(trackID)}},
                    token);
}

// The card must already exist under this trackID. The conversation is addressed through a space ID
// made of a fixed prefix and the conversation ID.
Request cardDeliverToGroupRequest(std::string_view token, std::string_view trackID, std::string_view conversationID,
                                  std::string_view robotCode) {
    auto needed = need({{robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/card/instances/deliver",
                    Json{{"imGroupOpenDeliverModel", Json{{"robotCode", needed.values[0]}}},
                         {"openSpaceId", "dtv1.card//IM_GROUP." + std::string(conversationID)},
                         {"outTrackId", std::string(trackID)},
                         {"userIdType", 1}},
                    token);
}

// The checks are in another order than in the group version: index 0 is the user and index 1 the
// robot code. The space ID has to use the former and the deliver model the latter.
Request cardDeliverToUserRequest(std::string_view token, std::string_view trackID, std::string_view userID,
                                 std::string_view robotCode) {
    auto needed = need({{userID, "绑定的用户"}, {robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/card/instances/deliver",
                    Json{{"imRobotOpenDeliverModel", Json{{"robotCode", needed.values[1]}, {"spaceType", "IM_ROBOT"}}},
                         {"openSpaceId", "dtv1.card//IM_ROBOT." + needed.values[0]},
                         {"outTrackId", std::string(trackID)},
                         {"userIdType", 1}},
                    token);
}

// Creates and delivers in one call, so no separate deliver request follows. Later changes go
// through cardDataUpdateRequest with the same trackID.
Request topCardRequest(std::string_view token, std::string_view templateID, std::string_view trackID,
                       std::string_view conversationID, const std::map<std::string, std::string>& data, Date now) {
    // 30 days of 86,400,000 ms make 2,592,000,000 ms, more than a signed 32-bit number holds,
    // hence the LL and the 64-bit result. The clock is passed in, so the same input gives the same
    // request.
    const std::int64_t expires =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() + 2'592'000'000LL;
    return postJSON("/v1.0/card/instances/createAndDeliver",
                    Json{{"callbackType", "STREAM"},
                         {"cardData", cardData(data)},
                         {"cardTemplateId", std::string(templateID)},
                         {"openSpaceId", "dtv1.card//ONE_BOX." + std::string(conversationID)},
                         {"outTrackId", std::string(trackID)},
                         {"topOpenDeliverModel", Json{{"expiredTimeMillis", expires},
                                                      {"platforms", Json::array({"ios", "android", "mac", "win"})}}},
                         {"topOpenSpaceModel", Json{{"spaceType", "ONE_BOX"}}},
                         {"userIdType", 1}},
                    token);
}

// The update is asked for key by key, so `data` may carry just the values that changed. This
// serves cards made with a trackID; cards sent by cardSendRequest are changed through
// cardUpdateRequest.
Request cardDataUpdateRequest(std::string_view token, std::string_view trackID,
                              const std::map<std::string, std::string>& data) {
    return jsonRequest("PUT", "/v1.0/card/instances",
                       Json{{"cardData", cardData(data)},
                            {"cardUpdateOptions", Json{{"updateCardDataByKey", true}}},
                            {"outTrackId", std::string(trackID)}},
                       token);
}

// Here cardData is the finished JSON text from card(), not a parameter map, and the receiver is
// JSON text inside a string as well. The caller picks bizID and must keep it, since
// cardUpdateRequest finds the card by it.
Request cardSendRequest(std::string_view token, std::string_view robotCode, std::string_view userID, std::string_view bizID,
                        std::string_view cardJSON) {
    auto needed = need({{userID, "绑定的用户"}, {robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/im/v1.0/robot/interactiveCards/send",
                    Json{{"cardBizId", std::string(bizID)},
                         {"cardData", std::string(cardJSON)},
                         {"cardTemplateId", "StandardCard"},
                         {"pullStrategy", false},
                         {"robotCode", needed.values[1]},
                         {"singleChatReceiver", json::compact(Json{{"userId", needed.values[0]}})}},
                    token);
}

// Replaces the content of a card sent earlier under the same bizID. Neither user nor robot code is
// needed, so there is nothing to check.
Request cardUpdateRequest(std::string_view token, std::string_view bizID, std::string_view cardJSON) {
    return jsonRequest("PUT", "/v1.0/im/robots/interactiveCards",
                       Json{{"cardBizId", std::string(bizID)}, {"cardData", std::string(cardJSON)}}, token);
}

// Entries past shortcutLimit are dropped silently, and shortcutKeys stops at the same limit. If
// the two differed, the expected list would never equal the installed one.
Request shortcutsSetRequest(std::string_view token, std::string_view robotCode, const std::vector<Shortcut>& entries) {
    auto needed = need({{robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    Json list = Json::array();
    for (std::size_t i = 0; i < entries.size() && i < shortcutLimit; ++i) {
        const auto& entry = entries[i];
        const std::string target = shortcutURL(entry.command);
        list.push_back(Json{{"icon", entry.icon},
                            {"mobileUrl", target},
                            {"name", json::compact(Json{{"en_US", entry.english}, {"zh_CN", entry.name}})},
                            {"pcUrl", target}});
    }
    return postJSON("/v1.0/robot/plugins/set", Json{{"pluginInfoList", std::move(list)}, {"robotCode", needed.values[0]}},
                    token);
}

// The action becomes the last part of the path as it stands, so it must be a fixed word from the
// code, not user text.
Request shortcutsRequest(std::string_view action, std::string_view token, std::string_view robotCode) {
    auto needed = need({{robotCode, "RobotCode"}});
    if (needed.failure) return *needed.failure;
    return postJSON("/v1.0/robot/plugins/" + std::string(action), Json{{"robotCode", needed.values[0]}}, token);
}

// Gives one key per entry in the form "name address", the same form shortcutKeys builds, so the
// two lists can be compared directly. A reply without a usable list means nothing is installed and
// gives an empty result, not a failure.
Result<std::vector<std::string>> installedShortcuts(std::string_view body) {
    auto object = readObject(body);
    if (!object) return unparsedReply;
    std::vector<std::string> keys;
    const Json* list = json::array(*object, "pluginInfoList");
    if (!list || !json::isArrayOfObjects(*list)) return keys;
    for (const auto& entry : *list) {
        std::string name;
        if (auto raw = json::string(entry, "name")) {
            // The name may be JSON text or a plain word. {"en_US":"Stop","zh_CN":"停止"} gives 停止;
            // text that does not parse, or has no zh_CN, is used whole.
            auto names = json::parseObject(*raw);
            auto chinese = names ? json::string(*names, "zh_CN") : std::nullopt;
            name = chinese ? *chinese : *raw;
        }
        keys.push_back(name + " " + stringOrEmpty(entry, "mobileUrl"));
    }
    return keys;
}

// The keys that should be found once `entries` are installed. They must use shortcutURL, as
// shortcutsSetRequest does: commandURL would spell a command with "-" differently and the
// comparison would fail.
std::vector<std::string> shortcutKeys(const std::vector<Shortcut>& entries) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < entries.size() && i < shortcutLimit; ++i)
        keys.push_back(entries[i].name + " " + shortcutURL(entries[i].command));
    return keys;
}

// MARK: the stream gateway

Request connectionRequest(std::string_view clientID, std::string_view secret) {
    // Opening the stream uses the client's credentials directly, without an access token. The two
    // subscriptions match the two readers below: robotTopic frames go to incoming() and cardTopic
    // frames to tap().
    auto needed = need({{clientID, "Client ID"}, {secret, "Client Secret"}});
    if (needed.failure) return *needed.failure;
    return jsonRequest("POST", "/v1.0/gateway/connections/open",
                       Json{{"clientId", needed.values[0]},
                            {"clientSecret", needed.values[1]},
                            {"subscriptions", Json::array({Json{{"topic", robotTopic}, {"type", "CALLBACK"}},
                                                           Json{{"topic", cardTopic}, {"type", "CALLBACK"}}})},
                            {"ua", "veviva/1.0"}},
                       std::nullopt);
}

Result<std::string> socketURL(std::string_view body) {
    const Mate::Failure missing{"钉钉没有返回 Stream 连接地址。"};
    auto object = readObject(body);
    if (!object) return unparsedReply;
    auto endpoint = json::string(*object, "endpoint");
    auto ticket = json::string(*object, "ticket");
    if (!endpoint || !ticket) return missing;
    auto url = net::Url::parse(*endpoint);
    // The scheme must be exactly "wss", so an unencrypted "ws" endpoint is refused before the
    // ticket is put into an address.
    if (!url || url->scheme != "wss") return missing;
    if (url->host.empty()) return Mate::Failure{"钉钉返回的 Stream 连接地址无效。"};
    // The address is put together again from host, port and path, which drops any query the
    // endpoint had. That leaves "?ticket=" as the start of the query and not a second question
    // mark.
    std::string address = "wss://" + url->host;
    if (url->port) address += ":" + std::to_string(*url->port);
    address += url->path;
    address += "?ticket=" + net::percentEncoded(*ticket);
    return address;
}

// Headers are required; other missing fields become "" and are left to the readers. `data` arrives
// as JSON text in a string, so its separators are not counted here, and the readers must pass it
// through gatewayObject again.
std::optional<Frame> frame(std::string_view text) {
    auto object = gatewayObject(text);
    if (!object) return std::nullopt;
    const Json* headers = json::object(*object, "headers");
    if (!headers) return std::nullopt;
    return Frame{.type = stringOrEmpty(*object, "type"),
                 .topic = stringOrEmpty(*headers, "topic"),
                 .messageID = stringOrEmpty(*headers, "messageId"),
                 .data = stringOrEmpty(*object, "data")};
}

// Looks at type and topic alone, so a message that incoming() cannot use is still acknowledged.
// The message ID is echoed so that the gateway can pair the answer with its frame.
std::optional<std::string> ack(const Frame& frame) {
    const bool system = frame.type == "SYSTEM";
    // nullopt means there is nothing to send back. This test has to precede the general system
    // case, which would otherwise answer the disconnect.
    if (system && frame.topic == "disconnect") return std::nullopt;
    std::string data;
    if (system) {
        // Other system frames, such as a ping, get their own data back unchanged.
        data = frame.data;
    } else if (frame.topic == cardTopic) {
        data = "{\"response\":{}}";
    } else {
        data = "{\"response\":null}";
    }
    return json::compact(Json{{"code", 200},
                              {"data", data},
                              {"headers", Json{{"contentType", "application/json"}, {"messageId", frame.messageID}}},
                              {"message", "OK"}});
}

// Returns nullopt for frames of another kind, unreadable data or a missing sender ID; an unknown
// message type still gives a message, possibly with empty text. The pieces are gathered in `lines`
// and `files` first and put together at the end.
std::optional<Mate::Incoming> incoming(const Frame& frame) {
    if (frame.type != "CALLBACK" || frame.topic != robotTopic) return std::nullopt;
    auto object = gatewayObject(frame.data);
    if (!object) return std::nullopt;
    auto sender = json::string(*object, "senderStaffId");
    // Without a staff ID the sender could not be compared with the bound user, so the message is
    // dropped.
    if (!sender || sender->empty()) return std::nullopt;
    const Json* contentObject = json::object(*object, "content");
    // An empty object stands in for missing content, so the branches below can look up fields
    // without a null test.
    const Json content = contentObject ? *contentObject : Json::object();
    const std::string type = json::string(*object, "msgtype").value_or("text");

    std::vector<std::string> lines;
    std::vector<Mate::Incoming::File> files;
    auto addFile = [&files](const Json& from, const std::string& kind) {
        auto code = json::string(from, "downloadCode");
        // The picture code is tried only when downloadCode is absent. With no code there is
        // nothing to fetch, so no file is recorded.
        if (!code) code = json::string(from, "pictureDownloadCode");
        if (!code || code->empty()) return;
        files.push_back({.downloadCode = *code, .name = json::string(from, "fileName"), .kind = kind});
    };
    if (type == "audio") {
        // A voice message is represented by the transcript that comes with it; no file is added
        // for the recording.
        lines.push_back(stringOrEmpty(content, "recognition"));
    } else if (type == "picture" || type == "video" || type == "file") {
        addFile(content, type);
    } else if (type == "richText") {
        // One element that is not an object makes the whole list unusable, and the message then
        // ends up with neither text nor files.
        if (const Json* elements = json::array(content, "richText"); elements && json::isArrayOfObjects(*elements)) {
            for (const auto& element : *elements) {
                // An element with text becomes a line; one without is tried as a file and counts
                // as a picture unless it names its type. Order is kept within lines and within
                // files, but not between the two.
                if (auto line = json::string(element, "text")) {
                    lines.push_back(*line);
                } else {
                    addFile(element, json::string(element, "type").value_or("picture"));
                }
            }
        }
    } else {
        // Also takes types not named above. They usually have no text object, so the result is an
        // empty line rather than a lost message.
        const Json* textObject = json::object(*object, "text");
        lines.push_back(textObject ? stringOrEmpty(*textObject, "content") : "");
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    Mate::Incoming message{.senderID = *sender,
                           .senderName = stringOrEmpty(*object, "senderNick"),
                           .text = text::trim(joined),
                           .files = std::move(files),
                           .robotCode = stringOrEmpty(*object, "robotCode"),
                           .messageID = stringOrEmpty(*object, "msgId"),
                           .conversationID = stringOrEmpty(*object, "conversationId"),
                           .conversationType = stringOrEmpty(*object, "conversationType"),
                           .corpID = stringOrEmpty(*object, "chatbotCorpId"),
                           .isDirect = false};
    // "1" marks a one-to-one chat. Any other value, including a missing one, leaves the message
    // treated as a group message.
    message.isDirect = message.conversationType == "1";
    return message;
}

// The button ID sits under two layers of JSON text: the frame's data holds an object whose
// "content" is again a string. Each layer is bounded anew, because separators inside a string were
// not counted one level up.
std::optional<Mate::Tap> tap(const Frame& frame) {
    if (frame.type != "CALLBACK" || frame.topic != cardTopic) return std::nullopt;
    auto object = gatewayObject(frame.data);
    if (!object) return std::nullopt;
    auto contentText = json::string(*object, "content");
    if (!contentText) return std::nullopt;
    auto content = gatewayObject(*contentText);
    if (!content) return std::nullopt;
    const Json* privateData = json::object(*content, "cardPrivateData");
    const Json* params = privateData ? json::object(*privateData, "params") : nullptr;
    // This is the id that buttonCard gave the button. Without it the tap cannot be acted on and is
    // dropped, whereas a missing track or user ID becomes "" for the caller to judge.
    auto button = params ? json::string(*params, "id") : std::nullopt;
    if (!button) return std::nullopt;
    return Mate::Tap{
        .trackID = stringOrEmpty(*object, "outTrackId"), .userID = stringOrEmpty(*object, "userId"), .buttonID = *button};
}

// Describes a message without quoting it: two type fields appear with their values, the rest by
// key name alone, so chat text stays out. {"msgtype":"text"} gives "text conversationType ?
// keys{msgtype}", and unreadable data gives "? conversationType ? keys{}".
std::string shape(std::string_view data) {
    const Json object = json::parseObject(data).value_or(Json::object());
    auto plain = [&](std::string_view key) -> std::string {
        const Json* value = json::member(object, key);
        if (!value || value->is_null()) return "?";
        if (value->is_string()) return value->get<std::string>();
        // A value of an unexpected type, such as a number, is printed as JSON, so a change in the
        // field's type still shows.
        return json::compact(*value);
    };
    auto keys = [](const Json& from) {
        std::string out;
        for (const auto& [key, value] : from.items()) {
            if (!out.empty()) out += ',';
            out += key;
        }
        return out;
    };
    std::string out = plain("msgtype") + " conversationType " + plain("conversationType");
    if (const Json* content = json::object(object, "content")) out += " content{" + keys(*content) + "}";
    out += " keys{" + keys(object) + "}";
    return text::validUTF8(out);
}

// MARK: the one-entry archive

const std::set<std::string, std::less<>>& fileTypes() {
    // std::less<> lets a string_view be looked up without making a string. Lookup is
    // case-sensitive and the entries have no dot, so "PDF" or ".pdf" would not be found.
    static const std::set<std::string, std::less<>> types{"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "zip", "rar"};
    return types;
}

// The checksum ZIP prescribes, in its usual reflected form. The digits "123456789" give 0xCBF43926
// and empty data gives 0, which is a quick test after any change.
std::uint32_t crc32(std::string_view data) {
    // Built on the first call and kept. Each entry is the effect of eight single-bit steps on one
    // byte value, so the loop below needs one lookup per byte instead of eight steps.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> made{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int step = 0; step < 8; ++step) value = (value & 1) ? (value >> 1) ^ 0xEDB88320U : value >> 1;
            made[i] = value;
        }
        return made;
    }();
    std::uint32_t value = 0xFFFFFFFFU;
    // The low byte of the running value, mixed with the next data byte, picks the entry; the
    // remaining 24 bits move down. The start value of all ones makes leading zero bytes count, and
    // the final inversion belongs to the standard.
    for (char c : data) value = table[(value ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (value >> 8);
    return ~value;
}

// Returns the time first and the date second, in the 16-bit DOS form. The format has no time zone,
// so local time is stored.
std::pair<std::uint16_t, std::uint16_t> dosTime(Date modified) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(modified);
    std::tm local{};
    // If the conversion fails, the stamp is midnight on 1 January 1980: month 1 times 32 plus day
    // 1 is 33. An all-zero date would name month 0 and day 0.
    if (!::localtime_r(&seconds, &local)) return {0, static_cast<std::uint16_t>(1 * 32 + 1)};
    // DOS years count from 1980, and the clamp keeps earlier dates from turning negative and
    // spilling into other bits. Such dates keep their month and day but show 1980.
    const int year = std::max(0, local.tm_year + 1900 - 1980);
    // Hours start at bit 11, minutes at bit 5, and seconds are stored halved. 13:45:30 gives 26624
    // + 1440 + 15 = 28079, and an odd second is rounded down.
    const auto time = static_cast<std::uint32_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
    // tm_mon starts at 0, hence the + 1. 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639.
    const auto date = static_cast<std::uint32_t>(year * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
    return {static_cast<std::uint16_t>(time & 0xFFFF), static_cast<std::uint16_t>(date & 0xFFFF)};
}

// Lays out local header, name, data, directory entry, name and end record, with the data stored
// uncompressed. Sizes are 32-bit fields and the name length a 16-bit one, so the caller must keep
// the input within those. The fixed parts take 30 + 46 + 22 = 98 bytes; a 5-byte name with 10
// bytes of data makes 118.
std::string zipped(std::string_view name, std::string_view data, Date modified) {
    const auto stamp = dosTime(modified);
    const std::uint16_t time = stamp.first;
    const std::uint16_t date = stamp.second;
    const std::uint32_t crc = crc32(data);
    const auto n = static_cast<std::uint32_t>(name.size());
    const auto length = static_cast<std::uint32_t>(data.size());
    std::string out;
    out.reserve(zippedSize(name.size(), data.size()));
    // These 26 bytes are the same in the local header and in the directory entry, and readers may
    // compare the two. One lambda keeps them identical.
    auto common = [&] {
        appendLittle(out, 20, 2);      // version needed
        appendLittle(out, 0x0800, 2);  // the name is UTF-8
        appendLittle(out, 0, 2);       // stored
        appendLittle(out, time, 2);
        appendLittle(out, date, 2);
        appendLittle(out, crc, 4);
        // The compressed and the original size, equal because the data is stored as it is.
        appendLittle(out, length, 4);
        appendLittle(out, length, 4);
        appendLittle(out, n, 2);
        appendLittle(out, 0, 2);  // no extra field
    };
    // Written low byte first, the signature appears in the file as "PK" followed by 03 04. The
    // other two signatures work the same way.
    appendLittle(out, 0x04034B50, 4);
    common();
    out += name;
    out += data;
    // Must be taken before the directory's signature is written, because the end record points to
    // that place. With a 5-byte name and 10 bytes of data it is 30 + 5 + 10 = 45.
    const auto directory = static_cast<std::uint32_t>(out.size());
    appendLittle(out, 0x02014B50, 4);
    appendLittle(out, 20, 2);  // made by
    common();
    appendLittle(out, 0, 2);  // comment
    appendLittle(out, 0, 2);  // disk
    appendLittle(out, 0, 2);  // internal attributes
    appendLittle(out, 0, 4);  // external attributes
    // Zero because the only entry starts the archive; anything put before it would have to be
    // added here.
    appendLittle(out, 0, 4);  // the local header's offset
    out += name;
    // Measured after the second copy of the name and before the end record, which is not part of
    // the directory. A 5-byte name gives 46 + 5 = 51.
    const auto directorySize = static_cast<std::uint32_t>(out.size()) - directory;
    appendLittle(out, 0x06054B50, 4);
    // Two disk numbers, both zero for an archive in one piece, then the entry count for this disk
    // and in total, both 1.
    appendLittle(out, 0, 2);
    appendLittle(out, 0, 2);
    appendLittle(out, 1, 2);
    appendLittle(out, 1, 2);
    appendLittle(out, directorySize, 4);
    appendLittle(out, directory, 4);
    // Length of the archive comment. With none, the end record is exactly 22 bytes and closes the
    // file, which is where readers look for it.
    appendLittle(out, 0, 2);
    return out;
}

}  // namespace veviva::DingTalk
