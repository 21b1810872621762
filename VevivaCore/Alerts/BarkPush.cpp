/*
 * Builds the push notification for Bark and judges the server's reply, without sending anything
 * itself. The title and body come from message, request turns such texts into an HTTPS POST with a
 * JSON payload, and check reads the status and data that come back. Problems with the key, the
 * address or the reply leave as Failure exceptions with a Chinese text.
 */
#include "VevivaCore/Alerts/BarkPush.h"

#include "VevivaCore/Net/Url.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/RawValues.h"
#include "VevivaCore/Support/Text.h"

#include <unicode/uchar.h>

namespace veviva {

std::string_view rawValue(PushKind kind) {
    switch (kind) {
    case PushKind::approval: return "approval";
    case PushKind::question: return "question";
    case PushKind::plan: return "plan";
    case PushKind::completed: return "completed";
    case PushKind::failed: return "failed";
    case PushKind::usage: return "usage";
    }
    return "";
}

std::optional<PushKind> PushKinds::fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }

std::string_view PushKinds::title(PushKind kind) {
    switch (kind) {
    case PushKind::approval: return "审批请求";
    case PushKind::question: return "提问";
    case PushKind::plan: return "计划确认";
    case PushKind::completed: return "任务完成";
    case PushKind::failed: return "任务失败";
    case PushKind::usage: return "额度提醒";
    }
    return "";
}

// These texts are sent when previews are off or there is nothing to preview, so they must not
// reveal session contents.
std::string_view PushKinds::genericBody(PushKind kind) {
    switch (kind) {
    case PushKind::approval: return "请回到电脑批准或拒绝。";
    case PushKind::question: return "请回到电脑回答。";
    case PushKind::plan: return "请回到电脑确认计划。";
    case PushKind::completed: return "任务已完成，回到电脑查看。";
    case PushKind::failed: return "任务出错或中断，回到电脑查看。";
    case PushKind::usage: return "回到电脑查看用量。";
    }
    return "";
}

bool PushKinds::timeSensitive(PushKind kind) {
    return kind == PushKind::approval || kind == PushKind::question || kind == PushKind::plan;
}

namespace BarkPush {

namespace {

const char* const addressMessage = "服务器地址无效，需要 https:// 开头的地址。";

bool isBreaking(char32_t c) {
    // U+200D is itself a format character, so it has to be let through before the category test,
    // or joined emoji would fall apart.
    if (c == 0x200D) return false;  // joins emoji sequences
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

std::string trimmedServer(std::string_view server) { return text::trim(server); }

}  // namespace

// For a limit of 1 or more, makes one line within it, the ellipsis included: with limit 5,
// "abcdefg" becomes "abcd…". Breaking characters turn into spaces first, so that collapsing also
// removes the runs they leave.
std::string excerpt(std::string_view input, std::size_t limit) {
    auto points = text::codePoints(input);
    for (auto& c : points)
        if (isBreaking(c)) c = U' ';
    auto line = text::collapseWhitespace(text::fromCodePoints(points));
    if (text::characterCount(line) <= limit) return line;
    return text::prefix(line, limit == 0 ? 0 : limit - 1) + "…";
}

// The title is sent even with previews off; only the session title and the detail are held back.
// With previews on, those two go on separate lines, an empty one is left out, and if both are
// empty the generic body remains.
Message message(PushKind kind, std::string_view title, std::string_view detail,
                const std::optional<std::string>& sessionTitle, bool previews) {
    Message out{excerpt(title, 80), std::string(PushKinds::genericBody(kind))};
    if (!previews) return out;
    std::string body;
    auto session = excerpt(sessionTitle.value_or(""), 80);
    auto cut = excerpt(detail, previewLimit);
    for (const auto& part : {session, cut}) {
        if (part.empty()) continue;
        if (!body.empty()) body += "\n";
        body += part;
    }
    if (!body.empty()) out.body = body;
    return out;
}

std::string pushURL(std::string_view server) {
    std::string address = trimmedServer(server);
    if (address.empty()) address = std::string(defaultServer);
    if (address.find("://") == std::string::npos) address = "https://" + address;
    while (!address.empty() && address.back() == '/') address.pop_back();
    address += "/push";
    auto parsed = net::Url::parse(address);
    if (!parsed || text::lowercasedASCII(parsed->scheme) != "https" || parsed->host.empty()) throw Failure(addressMessage);
    return address;
}

net::HttpRequest request(std::string_view server, std::string_view deviceKey, const std::string& title,
                         const std::string& body, bool timeSensitive) {
    auto key = text::trim(deviceKey);
    if (key.empty()) throw Failure("请先填写 Bark 设备密钥。");
    net::HttpRequest out;
    out.method = "POST";
    out.url = pushURL(server);
    out.timeoutSeconds = 10;
    out.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    // nlohmann's object keeps its keys sorted: body, device_key, group, level, title.
    Json payload = {{"device_key", key},
                    {"title", title},
                    {"body", body},
                    {"group", "Zadadizu"},
                    {"level", timeSensitive ? "timeSensitive" : "active"}};
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw.
    out.body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    return out;
}

// Returns normally only on success. A 2xx status isn't enough: the JSON must also hold a numeric
// code of 200, so a web page answering 200 at a wrong address is refused.
void check(long status, std::string_view data) {
    if (status < 200 || status > 299) {
        if (status == 400) throw Failure("Bark 拒绝了这个设备密钥。");
        if (status == 401 || status == 403) throw Failure("服务器拒绝了访问，请检查凭据。");
        if (status == 404) throw Failure("这个地址上没有 Bark 的 /push 接口。");
        throw Failure("Bark 服务器返回错误（HTTP " + std::to_string(status) + "）。");
    }
    auto reply = json::parseObject(data);
    if (reply) {
        auto code = reply->find("code");
        if (code != reply->end() && code->is_number() && code->get<double>() == 200) return;
    }
    throw Failure("服务器的回应不像 Bark，请检查服务器地址。");
}

}  // namespace BarkPush

}  // namespace veviva
