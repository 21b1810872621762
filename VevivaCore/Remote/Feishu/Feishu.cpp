// Feishu's and Lark's requests, replies, events and cards.
#include "VevivaCore/Remote/Feishu/Feishu.h"

#include "Platform/Log.h"
#include "VevivaCore/Net/Multipart.h"
#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Paths.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <map>

namespace veviva::Feishu {
namespace {

const Mate::Failure unparsedReply{"飞书的回应无法解析。"};
const Mate::Failure badID{"飞书的标识无效。"};
constexpr std::string_view refusedPrefix = "飞书拒绝了访问：";
constexpr long refusedCode = 99991672;
// Mentions read from one message, and the longest key taken: "@_user_1" and the like.
constexpr std::size_t mentionsRead = 20;
constexpr std::size_t mentionKeyBytes = 32;

bool isIDCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

net::HttpRequest bare(std::string_view method, Domain domain, std::string_view path, std::string_view token) {
    net::HttpRequest request;
    request.method = std::string(method);
    request.url = std::string(api(domain)) + std::string(path);
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    request.timeoutSeconds = requestSeconds;
    return request;
}

net::HttpRequest withJSON(net::HttpRequest request, const Json& body) {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = json::compact(body);
    return request;
}

// Each value checked in order; the first refusal wins.
struct Checked {
    std::vector<std::string> values;
    std::optional<Mate::Failure> failure;
};
Checked checked(std::initializer_list<Result<std::string>> results) {
    Checked out;
    for (const auto& result : results) {
        if (const auto* failed = std::get_if<Mate::Failure>(&result)) {
            out.failure = *failed;
            return out;
        }
        out.values.push_back(std::get<std::string>(result));
    }
    return out;
}

std::string stringOr(const Json& object, std::string_view key, std::string fallback = {}) {
    return json::string(object, key).value_or(std::move(fallback));
}

const Json& objectOr(const Json& object, std::string_view key) {
    static const Json empty = Json::object();
    const Json* found = json::object(object, key);
    return found ? *found : empty;
}

Mate::Incoming incoming(std::string senderID, std::string text, std::string conversationID, std::string conversationType) {
    return Mate::Incoming{.senderID = std::move(senderID),
                          .senderName = {},
                          .text = std::move(text),
                          .files = {},
                          .robotCode = {},
                          .messageID = {},
                          .conversationID = std::move(conversationID),
                          .conversationType = std::move(conversationType),
                          .corpID = {},
                          .isDirect = false};
}

std::optional<Inbound> cardAction(const Json& body) {
    const std::string operatorID = stringOr(objectOr(body, "operator"), "open_id");
    const Json& value = objectOr(objectOr(body, "action"), "value");
    const Json& context = objectOr(body, "context");
    if (auto command = json::string(value, "cmd"))
        return incoming(operatorID, *command, stringOr(context, "open_chat_id"), "2");
    auto id = json::string(value, "id");
    if (!id) return std::nullopt;
    return Mate::Tap{.trackID = stringOr(value, "track"), .userID = operatorID, .buttonID = *id};
}

std::optional<Inbound> menu(const Json& body) {
    const std::string sender = stringOr(objectOr(objectOr(body, "operator"), "operator_id"), "open_id");
    auto key = json::string(body, "event_key");
    if (!key || key->empty()) return std::nullopt;
    return incoming(sender, *key, "", "1");
}

Read readReport(const Json& body) {
    Read read{.reader = stringOr(objectOr(objectOr(body, "reader"), "reader_id"), "open_id"), .messageIDs = {}};
    const Json* list = json::array(body, "message_id_list");
    if (list && std::all_of(list->begin(), list->end(), [](const Json& id) { return id.is_string(); }))
        for (const auto& id : *list) read.messageIDs.push_back(id.get<std::string>());
    return read;
}

Mate::Incoming::File file(const std::string& messageID, const std::string& key, std::string_view type,
                          std::optional<std::string> name, std::string kind) {
    return {
        .downloadCode = messageID + "/" + key + "/" + std::string(type), .name = std::move(name), .kind = std::move(kind)};
}

// The paragraphs of a rich-text post: lines and files.
void post(const Json& content, const std::string& messageID, std::vector<std::string>& lines,
          std::vector<Mate::Incoming::File>& files) {
    const Json* postObject = &content;
    if (!json::member(content, "content")) {
        static const Json empty = Json::object();
        postObject = &empty;
        if (content.is_object() && !content.empty() && content.begin()->is_object()) postObject = &*content.begin();
    }
    if (auto title = json::string(*postObject, "title"); title && !title->empty()) lines.push_back(*title);
    const Json* paragraphs = json::array(*postObject, "content");
    if (!paragraphs) return;
    const bool wellFormed = std::all_of(paragraphs->begin(), paragraphs->end(), [](const Json& paragraph) {
        return paragraph.is_array() && json::isArrayOfObjects(paragraph);
    });
    if (!wellFormed) return;
    for (const auto& paragraph : *paragraphs) {
        std::string line;
        for (const auto& element : paragraph) {
            const auto tag = json::string(element, "tag");
            if (!tag) continue;
            if (*tag == "text" || *tag == "a") {
                line += stringOr(element, "text");
            } else if (*tag == "code_block") {
                line += "\n" + stringOr(element, "text");
            } else if (*tag == "img") {
                if (auto key = json::string(element, "image_key"); key && !key->empty())
                    files.push_back(file(messageID, *key, "image", std::nullopt, "picture"));
            } else if (*tag == "media") {
                if (auto key = json::string(element, "file_key"); key && !key->empty())
                    files.push_back(file(messageID, *key, "file", std::nullopt, "video"));
            }
        }
        lines.push_back(std::move(line));
    }
}

// Every mention key taken out of the text in one pass, the longest key first where several
// start at one place ("@_user_10" before "@_user_1").
std::string withoutMentions(std::string_view text, std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t mark = text.find('@', at);
        out += text.substr(at, mark == std::string_view::npos ? std::string_view::npos : mark - at);
        if (mark == std::string_view::npos) break;
        const auto found = std::find_if(keys.begin(), keys.end(),
                                        [&](const std::string& key) { return text.substr(mark, key.size()) == key; });
        if (found != keys.end()) {
            at = mark + found->size();
        } else {
            out += '@';
            at = mark + 1;
        }
    }
    return out;
}

Json button(std::string_view label, std::string_view type, const Json& value) {
    return Json{{"tag", "button"},
                {"text", Json{{"tag", "plain_text"}, {"content", Mate::plain(label)}}},
                {"type", std::string(type)},
                {"size", "small"},
                {"behaviors", Json::array({Json{{"type", "callback"}, {"value", value}}})}};
}

}  // namespace

std::string_view rawValue(Domain domain) { return domain == Domain::lark ? "lark" : "feishu"; }

std::optional<Domain> domainFromRawValue(std::string_view raw) {
    if (raw == "feishu") return Domain::feishu;
    if (raw == "lark") return Domain::lark;
    return std::nullopt;
}

std::string_view label(Domain domain) { return domain == Domain::lark ? "Lark" : "飞书"; }

std::string_view api(Domain domain) {
    return domain == Domain::lark ? "https://open.larksuite.com" : "https://open.feishu.cn";
}

std::string_view applink(Domain domain) {
    return domain == Domain::lark ? "https://applink.larksuite.com" : "https://applink.feishu.cn";
}

const std::set<std::string, std::less<>>& imageTypes() {
    static const std::set<std::string, std::less<>> types{"png", "jpg", "jpeg", "gif", "bmp", "webp", "tiff", "tif", "ico"};
    return types;
}

Result<std::string> required(std::string_view value, std::string_view name) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return Mate::Failure{"请先填写 " + std::string(name) + "。"};
    return trimmed;
}

Result<std::string> pathID(std::string_view value, std::string_view name) {
    auto trimmed = required(value, name);
    if (std::holds_alternative<Mate::Failure>(trimmed)) return trimmed;
    const std::string& id = std::get<std::string>(trimmed);
    if (id.size() > idLimit || !std::all_of(id.begin(), id.end(), isIDCharacter)) return badID;
    return net::percentEncoded(id);
}

// MARK: requests

Request tokenRequest(Domain domain, std::string_view appID, std::string_view secret) {
    auto values = checked({required(appID, "App ID"), required(secret, "App Secret")});
    if (values.failure) return *values.failure;
    net::HttpRequest request;
    request.method = "POST";
    request.url = std::string(api(domain)) + "/open-apis/auth/v3/tenant_access_token/internal";
    request.timeoutSeconds = requestSeconds;
    return withJSON(std::move(request), Json{{"app_id", values.values[0]}, {"app_secret", values.values[1]}});
}

Request sendRequest(Domain domain, std::string_view token, std::string_view to, bool group, std::string_view type,
                    std::string_view content) {
    auto receiver = required(to, group ? "群 ID" : "绑定的用户");
    if (const auto* failed = std::get_if<Mate::Failure>(&receiver)) return *failed;
    const std::string path = std::string("/open-apis/im/v1/messages?receive_id_type=") + (group ? "chat_id" : "open_id");
    return withJSON(bare("POST", domain, path, token), Json{{"receive_id", std::get<std::string>(receiver)},
                                                            {"msg_type", std::string(type)},
                                                            {"content", std::string(content)}});
}

Request updateRequest(Domain domain, std::string_view token, std::string_view messageID, std::string_view card) {
    auto id = pathID(messageID, "消息 ID");
    if (const auto* failed = std::get_if<Mate::Failure>(&id)) return *failed;
    return withJSON(bare("PATCH", domain, "/open-apis/im/v1/messages/" + std::get<std::string>(id), token),
                    Json{{"content", std::string(card)}});
}

Request chatCreateRequest(Domain domain, std::string_view token, std::string_view name, std::string_view owner) {
    auto user = required(owner, "绑定的用户");
    if (const auto* failed = std::get_if<Mate::Failure>(&user)) return *failed;
    return withJSON(bare("POST", domain, "/open-apis/im/v1/chats?user_id_type=open_id", token),
                    Json{{"name", Mate::plain(name)},
                         {"user_id_list", Json::array({std::get<std::string>(user)})},
                         {"chat_mode", "group"},
                         {"chat_type", "private"}});
}

Request chatRenameRequest(Domain domain, std::string_view token, std::string_view chatID, std::string_view name) {
    auto id = pathID(chatID, "群 ID");
    if (const auto* failed = std::get_if<Mate::Failure>(&id)) return *failed;
    return withJSON(bare("PUT", domain, "/open-apis/im/v1/chats/" + std::get<std::string>(id), token),
                    Json{{"name", Mate::plain(name)}});
}

Request chatDisbandRequest(Domain domain, std::string_view token, std::string_view chatID) {
    auto id = pathID(chatID, "群 ID");
    if (const auto* failed = std::get_if<Mate::Failure>(&id)) return *failed;
    return bare("DELETE", domain, "/open-apis/im/v1/chats/" + std::get<std::string>(id), token);
}

Request topNoticeRequest(Domain domain, std::string_view token, std::string_view chatID, std::string_view messageID) {
    auto values = checked({pathID(chatID, "群 ID"), required(messageID, "消息 ID")});
    if (values.failure) return *values.failure;
    return withJSON(bare("POST", domain, "/open-apis/im/v1/chats/" + values.values[0] + "/top_notice/put_top_notice", token),
                    Json{{"chat_top_notice", Json::array({Json{{"action_type", "1"}, {"message_id", values.values[1]}}})}});
}

Request reactionRequest(Domain domain, std::string_view token, std::string_view messageID, std::string_view emoji) {
    auto id = pathID(messageID, "消息 ID");
    if (const auto* failed = std::get_if<Mate::Failure>(&id)) return *failed;
    return withJSON(bare("POST", domain, "/open-apis/im/v1/messages/" + std::get<std::string>(id) + "/reactions", token),
                    Json{{"reaction_type", Json{{"emoji_type", std::string(emoji)}}}});
}

Request reactionDeleteRequest(Domain domain, std::string_view token, std::string_view messageID,
                              std::string_view reactionID) {
    auto values = checked({pathID(messageID, "消息 ID"), pathID(reactionID, "表情回复 ID")});
    if (values.failure) return *values.failure;
    return bare("DELETE", domain, "/open-apis/im/v1/messages/" + values.values[0] + "/reactions/" + values.values[1], token);
}

net::HttpRequest uploadRequest(Domain domain, std::string_view token, std::string_view given, std::string_view data,
                               bool asImage, std::optional<std::string> boundary) {
    const std::string name = net::Multipart::quotedFileName(given);
    net::Multipart form(std::move(boundary), data.size() + 2 * name.size());
    if (asImage) {
        form.field("image_type", "message");
    } else {
        form.field("file_type", fileType(paths::extension(name)));
        form.field("file_name", name);
    }
    form.file(asImage ? "image" : "file", name, data);
    net::HttpRequest request = bare("POST", domain, asImage ? "/open-apis/im/v1/images" : "/open-apis/im/v1/files", token);
    request.headers.emplace_back("Content-Type", form.contentType());
    request.timeoutSeconds = transferSeconds;
    request.body = std::move(form).finish();
    return request;
}

Request resourceRequest(Domain domain, std::string_view token, std::string_view downloadCode) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= downloadCode.size();) {
        const std::size_t slash = std::min(downloadCode.find('/', start), downloadCode.size());
        if (slash > start) pieces.push_back(downloadCode.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.size() != 3) return Mate::Failure{"飞书文件的标识无效。"};
    if (pieces[2] != "image" && pieces[2] != "file") return badID;
    auto values = checked({pathID(pieces[0], "消息 ID"), pathID(pieces[1], "文件 ID")});
    if (values.failure) return *values.failure;
    net::HttpRequest request = bare("GET", domain,
                                    "/open-apis/im/v1/messages/" + values.values[0] + "/resources/" + values.values[1] +
                                        "?type=" + std::string(pieces[2]),
                                    token);
    request.timeoutSeconds = transferSeconds;
    return request;
}

// MARK: replies

Result<Token> token(std::string_view body) {
    auto object = json::parse(body);
    if (!object || !object->is_object()) return unparsedReply;
    if (auto value = json::string(*object, "tenant_access_token"); value && !value->empty())
        return Token{.value = *value, .expiresIn = json::number(*object, "expire").value_or(7200)};
    return Mate::Failure{"飞书没有返回访问令牌：" + stringOr(*object, "msg", "未知原因")};
}

Result<std::string> value(std::string_view key, std::string_view body) {
    auto object = json::parse(body);
    if (!object || !object->is_object()) return unparsedReply;
    if (auto found = json::string(objectOr(*object, "data"), key); found && !found->empty()) return *found;
    return Mate::Failure{"飞书的回应里没有 " + std::string(key) + "。"};
}

std::optional<Mate::Failure> check(long status, std::string_view body) {
    const Json object = json::parseObject(body).value_or(Json::object());
    const long long code = json::integer(object, "code").value_or(0);
    if (status >= 200 && status <= 299 && code == 0) return std::nullopt;
    std::string detail;
    if (auto message = json::string(object, "msg")) {
        detail = *message + "（" + std::to_string(code) + "）";
    } else {
        detail = "HTTP " + std::to_string(status);
    }
    if (status == 401 || status == 403 || code == refusedCode) return Mate::Failure{std::string(refusedPrefix) + detail};
    return Mate::Failure{"飞书返回错误：" + detail};
}

bool isRefusal(const Mate::Failure& failure) { return failure.message.starts_with(refusedPrefix); }

std::optional<std::string> groupLink(Domain domain, std::string_view chatID) {
    if (chatID.empty()) return std::nullopt;
    return std::string(applink(domain)) + "/client/chat/open?openChatId=" + net::percentEncoded(chatID);
}

std::string fileType(std::string_view extension) {
    static const std::map<std::string, std::string, std::less<>> types{
        {"pdf", "pdf"}, {"mp4", "mp4"},  {"opus", "opus"}, {"doc", "doc"}, {"docx", "doc"},
        {"xls", "xls"}, {"xlsx", "xls"}, {"csv", "xls"},   {"ppt", "ppt"}, {"pptx", "ppt"}};
    auto found = types.find(extension);
    return found == types.end() ? "stream" : found->second;
}

// MARK: events

std::optional<Event> event(std::string_view payload) {
    auto object = json::parse(payload);
    if (!object || !object->is_object()) return std::nullopt;
    const Json* header = json::object(*object, "header");
    if (!header) return std::nullopt;
    auto type = json::string(*header, "event_type");
    if (!type) return std::nullopt;
    Event out{.id = json::string(*header, "event_id").value_or(uuid::make()), .type = *type, .inbound = std::nullopt};
    const Json& body = objectOr(*object, "event");
    if (*type == "im.message.receive_v1") {
        if (auto received = message(body)) out.inbound = std::move(*received);
    } else if (*type == cardActionEvent) {
        out.inbound = cardAction(body);
    } else if (*type == "application.bot.menu_v6") {
        out.inbound = menu(body);
    } else if (*type == "im.message.message_read_v1") {
        out.inbound = readReport(body);
    } else if (*type == "im.chat.disbanded_v1") {
        if (auto chat = json::string(body, "chat_id")) out.inbound = Disbanded{*chat};
    }
    return out;
}

std::optional<Mate::Incoming> message(const Json& event) {
    const Json& sender = objectOr(event, "sender");
    if (json::string(sender, "sender_type") == "app") return std::nullopt;
    auto senderID = json::string(objectOr(sender, "sender_id"), "open_id");
    if (!senderID || senderID->empty()) return std::nullopt;
    const Json* msg = json::object(event, "message");
    if (!msg) return std::nullopt;
    const std::string messageID = stringOr(*msg, "message_id");
    Json content = Json::object();
    if (auto raw = json::string(*msg, "content")) content = json::parseObject(*raw).value_or(Json::object());
    // The platform's keys are short ("@_user_1"); a message naming more people or longer keys
    // than anyone writes has the rest of them left in its text.
    std::vector<std::string> mentions;
    if (const Json* list = json::array(*msg, "mentions"); list && json::isArrayOfObjects(*list)) {
        for (const auto& mention : *list) {
            auto key = json::string(mention, "key");
            if (!key || !key->starts_with('@') || key->size() > mentionKeyBytes) continue;
            if (std::find(mentions.begin(), mentions.end(), *key) != mentions.end()) continue;
            if (mentions.size() >= mentionsRead) {
                Log::notice("remote", "feishu: a message named more people than are read; the rest stay in its text");
                break;
            }
            mentions.push_back(std::move(*key));
        }
    }

    std::vector<std::string> lines;
    std::vector<Mate::Incoming::File> files;
    const std::string type = stringOr(*msg, "message_type", "text");
    auto keyed = [&](std::string_view member) -> std::optional<std::string> {
        auto key = json::string(content, member);
        if (!key || key->empty()) return std::nullopt;
        return key;
    };
    if (type == "text") {
        lines.push_back(stringOr(content, "text"));
    } else if (type == "image") {
        if (auto key = keyed("image_key")) files.push_back(file(messageID, *key, "image", std::nullopt, "picture"));
    } else if (type == "file" || type == "media") {
        if (auto key = keyed("file_key"))
            files.push_back(
                file(messageID, *key, "file", json::string(content, "file_name"), type == "file" ? "file" : "video"));
    } else if (type == "audio") {
        if (auto key = keyed("file_key")) files.push_back(file(messageID, *key, "file", std::nullopt, "audio"));
    } else if (type == "post") {
        post(content, messageID, lines, files);
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    // Mentions go before trimming, so "@_user_1 /list" reads as "/list".
    if (!mentions.empty()) text = withoutMentions(text, std::move(mentions));
    const bool direct = json::string(*msg, "chat_type") == "p2p";
    Mate::Incoming out = incoming(*senderID, text::trim(text), stringOr(*msg, "chat_id"), direct ? "1" : "2");
    out.files = std::move(files);
    out.messageID = messageID;
    out.isDirect = direct;
    return out;
}

// MARK: cards

std::string_view rawValue(Tone tone) {
    switch (tone) {
    case Tone::plain: return "plain";
    case Tone::info: return "blue";
    case Tone::waiting: return "orange";
    case Tone::done: return "grey";
    case Tone::pinned: return "wathet";
    }
    return "plain";
}

std::optional<Tone> toneFromRawValue(std::string_view raw) {
    for (Tone tone : {Tone::plain, Tone::info, Tone::waiting, Tone::done, Tone::pinned})
        if (rawValue(tone) == raw) return tone;
    return std::nullopt;
}

std::string card(std::string_view title, const std::vector<Mate::CardPart>& parts, const std::vector<Mate::Button>& buttons,
                 const std::optional<std::string>& track, Tone tone) {
    Json elements = Json::array();
    std::vector<Mate::Link> links;
    for (const auto& part : parts) {
        const auto* markdown = std::get_if<Mate::Markdown>(&part);
        if (!markdown) {
            elements.push_back(Json{{"tag", "hr"}});
            continue;
        }
        auto rewritten = Mate::links(markdown->text(), [&links](const std::string& label, const std::string& command) {
            const bool known =
                std::any_of(links.begin(), links.end(), [&](const Mate::Link& link) { return link.command == command; });
            if (known) return label;
            if (links.size() >= buttonLimit) return label + " `" + command + "`";
            links.push_back({label, command});
            return label;
        });
        elements.push_back(Json{{"tag", "markdown"}, {"content", rewritten.text}});
    }
    Json columns = Json::array();
    auto column = [&columns](Json element) {
        columns.push_back(Json{{"tag", "column"}, {"width", "auto"}, {"elements", Json::array({std::move(element)})}});
    };
    for (const auto& own : buttons)
        column(button(own.label, own.color == "red" ? "danger" : "primary",
                      Json{{"id", own.id}, {"track", track.value_or("")}}));
    for (const auto& link : links) {
        const auto sameLabel =
            std::count_if(links.begin(), links.end(), [&](const Mate::Link& other) { return other.label == link.label; });
        column(button(sameLabel > 1 ? link.command : link.label, "default", Json{{"cmd", link.command}}));
    }
    if (!columns.empty())
        elements.push_back(Json{
            {"tag", "column_set"}, {"flex_mode", "flow"}, {"horizontal_spacing", "8px"}, {"columns", std::move(columns)}});
    Json object{
        {"schema", "2.0"},
        {"config", Json{{"update_multi", true}, {"width_mode", "fill"}, {"summary", Json{{"content", Mate::plain(title)}}}}},
        {"body", Json{{"elements", std::move(elements)}}}};
    if (tone != Tone::plain)
        object["header"] = Json{{"title", Json{{"tag", "plain_text"}, {"content", Mate::plain(title)}}},
                                {"template", std::string(rawValue(tone))}};
    return json::compact(object);
}

std::string muted(std::string_view text) { return "<font color='grey'>" + std::string(text) + "</font>"; }

}  // namespace veviva::Feishu
