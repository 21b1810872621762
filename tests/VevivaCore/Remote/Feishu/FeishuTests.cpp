// Feishu's and Lark's requests byte for byte, the identifiers refused before a request is
// built, replies and refusals, events as the platform sends them, and cards.
#include "VevivaCore/Remote/Feishu/Feishu.h"

#include "VevivaCore/Support/Json.h"
#include "tests/VevivaCore/Remote/UploadNames.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// A refusal is reported without stopping the test: ASSERT cannot be used in a function that
// returns a value, and the empty request makes the comparisons after it fail while the other cases
// still run.
net::HttpRequest feishuBuilt(const Feishu::Request& request) {
    if (const auto* failed = std::get_if<Mate::Failure>(&request)) {
        ADD_FAILURE() << "refused: " << failed->message;
        return {};
    }
    return std::get<net::HttpRequest>(request);
}

// The text (built) stands for a request that was not refused, so one comparison covers both
// outcomes and a request built by mistake shows up in the failure output.
std::string feishuRefusal(const Feishu::Request& request) {
    const auto* failed = std::get_if<Mate::Failure>(&request);
    return failed ? failed->message : "(built)";
}

template <class T>
std::string feishuFailure(const Feishu::Result<T>& result) {
    const auto* failed = std::get_if<Mate::Failure>(&result);
    return failed ? failed->message : "(no failure)";
}

// Authorization comes before Content-Type because the tests compare headers as a list, order
// included. Requests without a body leave contentType out.
std::vector<std::pair<std::string, std::string>> bearer(const char* contentType = nullptr) {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer T"}};
    if (contentType) headers.emplace_back("Content-Type", contentType);
    return headers;
}

constexpr const char* jsonType = "application/json; charset=utf-8";

// Passing std::nullopt as id leaves event_id out, for the case where the parser must make one up;
// the default gives the other events e1.
Json eventOf(const std::string& type, const Json& body, std::optional<std::string> id = "e1") {
    Json header{{"event_type", type}};
    if (id) header["event_id"] = *id;
    return Json{{"header", header}, {"event", body}};
}

// The content field is JSON text inside a JSON string, so it is compacted before it is stored. The
// listed mention key, @_user_1, is what the parser cuts from the text when it appears there.
Json textMessage(const std::string& text, const std::string& chatType = "p2p") {
    return Json{{"sender", {{"sender_id", {{"open_id", "ou_owner"}}}, {"sender_type", "user"}}},
                {"message",
                 {{"message_id", "om_1"},
                  {"chat_id", "oc_1"},
                  {"chat_type", chatType},
                  {"message_type", "text"},
                  {"content", json::compact(Json{{"text", text}})},
                  {"mentions", Json::array({Json{{"key", "@_user_1"}}})}}}};
}

// The checks go from outer to inner: an event was parsed, it holds something inbound, and that is
// a message. Otherwise an empty message lets the caller's expectations run on without an exception
// from std::get.
Mate::Incoming messageOf(const std::optional<Feishu::Event>& event) {
    if (!event || !event->inbound || !std::holds_alternative<Mate::Incoming>(*event->inbound)) {
        ADD_FAILURE() << "no message";
        return {};
    }
    return std::get<Mate::Incoming>(*event->inbound);
}

}  // namespace

TEST(FeishuRequests, EveryBuilderSendsItsMethodPathHeadersAndSortedCompactBody) {
    using Feishu::Domain;
    struct Case {
        const char* name;
        Feishu::Request request;
        const char* method;
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    // Values are trimmed, so the secret with a blank and a line break around it arrives bare. The
    // bool in sendRequest chooses the receiver's kind: true gives receive_id_type=chat_id, false
    // gives open_id. The content is itself a string of JSON, which is why the quotes around
    // file_key are escaped in the body. The resource id /om_1//file_v2_k/image/ is split at
    // slashes with empty pieces dropped, leaving message om_1, key file_v2_k and type image, which
    // moves to the query.
    const std::vector<Case> cases = {
        {"token",
         Feishu::tokenRequest(Domain::feishu, "app", " secret\n"),
         "POST",
         "https://open.feishu.cn/open-apis/auth/v3/tenant_access_token/internal",
         {{"Content-Type", jsonType}},
         R"({"app_id":"app","app_secret":"secret"})"},
        {"to a group, trimmed", Feishu::sendRequest(Domain::lark, "T", " oc_1 ", true, "interactive", "{}"), "POST",
         "https://open.larksuite.com/open-apis/im/v1/messages?receive_id_type=chat_id", bearer(jsonType),
         R"({"content":"{}","msg_type":"interactive","receive_id":"oc_1"})"},
        {"to a person", Feishu::sendRequest(Domain::feishu, "T", "ou_1", false, "file", R"({"file_key":"k"})"), "POST",
         "https://open.feishu.cn/open-apis/im/v1/messages?receive_id_type=open_id", bearer(jsonType),
         R"({"content":"{\"file_key\":\"k\"}","msg_type":"file","receive_id":"ou_1"})"},
        {"update", Feishu::updateRequest(Domain::feishu, "T", "om_1", "{}"), "PATCH",
         "https://open.feishu.cn/open-apis/im/v1/messages/om_1", bearer(jsonType), R"({"content":"{}"})"},
        {"chat", Feishu::chatCreateRequest(Domain::feishu, "T", "[C] 任务", "ou_1"), "POST",
         "https://open.feishu.cn/open-apis/im/v1/chats?user_id_type=open_id", bearer(jsonType),
         R"({"chat_mode":"group","chat_type":"private","name":"[C] 任务","user_id_list":["ou_1"]})"},
        {"rename", Feishu::chatRenameRequest(Domain::feishu, "T", "oc_1", "新"), "PUT",
         "https://open.feishu.cn/open-apis/im/v1/chats/oc_1", bearer(jsonType), R"({"name":"新"})"},
        {"disband, no body", Feishu::chatDisbandRequest(Domain::feishu, "T", "oc_1"), "DELETE",
         "https://open.feishu.cn/open-apis/im/v1/chats/oc_1", bearer(), ""},
        {"top notice", Feishu::topNoticeRequest(Domain::feishu, "T", "oc_1", "om_1"), "POST",
         "https://open.feishu.cn/open-apis/im/v1/chats/oc_1/top_notice/put_top_notice", bearer(jsonType),
         R"({"chat_top_notice":[{"action_type":"1","message_id":"om_1"}]})"},
        {"reaction", Feishu::reactionRequest(Domain::feishu, "T", "om_1", "Typing"), "POST",
         "https://open.feishu.cn/open-apis/im/v1/messages/om_1/reactions", bearer(jsonType),
         R"({"reaction_type":{"emoji_type":"Typing"}})"},
        {"reaction taken back", Feishu::reactionDeleteRequest(Domain::feishu, "T", "om_1", "r-1_x"), "DELETE",
         "https://open.feishu.cn/open-apis/im/v1/messages/om_1/reactions/r-1_x", bearer(), ""},
        {"download, doubled separators", Feishu::resourceRequest(Domain::lark, "T", "/om_1//file_v2_k/image/"), "GET",
         "https://open.larksuite.com/open-apis/im/v1/messages/om_1/resources/file_v2_k?type=image", bearer(), ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto request = feishuBuilt(entry.request);
        EXPECT_EQ(request.method, entry.method);
        EXPECT_EQ(request.url, entry.url);
        EXPECT_EQ(request.headers, entry.headers);
        EXPECT_EQ(request.body, entry.body);
        // The case's name decides the expected limit: names that start with download get 120
        // seconds and the others 15, so a new download case must keep that prefix.
        EXPECT_EQ(request.timeoutSeconds, std::string(entry.name).starts_with("download") ? 120 : 15);
    }
}

TEST(FeishuRequests, MissingValuesAndIdentifiersThatAreNotThePlatformsAreRefusedUnsent) {
    using Feishu::Domain;
    struct Case {
        const char* name;
        Feishu::Request request;
        const char* refusal;
    };
    // One character over the longest identifier allowed; the same builder is tried below with 128,
    // which passes.
    const std::string long129(129, 'a');
    // Identifiers go into the URL path, so a slash, a question mark or .. in one could change
    // which resource is addressed. Empty values get a message naming the field, and a lone blank
    // counts as empty. When chat and message id are both missing, the chat is named. For a
    // resource, a wrong number of pieces has a message of its own: om_1/k/file/x gets the one for
    // files, om_1/k/media the one for identifiers.
    const std::vector<Case> cases = {
        {"app id of blanks", Feishu::tokenRequest(Domain::feishu, " \n\t", "s"), "请先填写 App ID。"},
        {"no secret", Feishu::tokenRequest(Domain::feishu, "a", ""), "请先填写 App Secret。"},
        {"no owner", Feishu::sendRequest(Domain::feishu, "T", "", false, "text", "{}"), "请先填写 绑定的用户。"},
        {"no group", Feishu::sendRequest(Domain::feishu, "T", " ", true, "text", "{}"), "请先填写 群 ID。"},
        {"no message id", Feishu::updateRequest(Domain::feishu, "T", "", "{}"), "请先填写 消息 ID。"},
        {"message id with ?", Feishu::updateRequest(Domain::feishu, "T", "om_1?x=1", "{}"), "飞书的标识无效。"},
        {"chat id with /", Feishu::chatRenameRequest(Domain::feishu, "T", "oc_1/../x", "n"), "飞书的标识无效。"},
        {"chat id ..", Feishu::chatDisbandRequest(Domain::feishu, "T", ".."), "飞书的标识无效。"},
        {"chat id of 129", Feishu::chatDisbandRequest(Domain::feishu, "T", long129), "飞书的标识无效。"},
        {"top notice chat first", Feishu::topNoticeRequest(Domain::feishu, "T", "", ""), "请先填写 群 ID。"},
        {"reaction id", Feishu::reactionDeleteRequest(Domain::feishu, "T", "om_1", "a%2F"), "飞书的标识无效。"},
        {"two pieces", Feishu::resourceRequest(Domain::feishu, "T", "om_1/k"), "飞书文件的标识无效。"},
        {"four pieces", Feishu::resourceRequest(Domain::feishu, "T", "om_1/k/file/x"), "飞书文件的标识无效。"},
        {"another type", Feishu::resourceRequest(Domain::feishu, "T", "om_1/k/media"), "飞书的标识无效。"},
        {"a key with ..", Feishu::resourceRequest(Domain::feishu, "T", "om_1/a..b/file"), "飞书的标识无效。"},
        {"a key with non-ASCII", Feishu::resourceRequest(Domain::feishu, "T", "om_1/é/file"), "飞书的标识无效。"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(feishuRefusal(entry.request), entry.refusal);
    }
    EXPECT_EQ(feishuRefusal(Feishu::chatDisbandRequest(Domain::feishu, "T", std::string(128, 'a'))), "(built)");
    // The name goes in the body and is not checked.
    EXPECT_EQ(feishuRefusal(Feishu::chatCreateRequest(Domain::feishu, "T", "", "ou_1")), "(built)");
}

TEST(FeishuRequests, UploadsAreMultipartFormsWithTheTextFieldsFirst) {
    // The quote in the name becomes an apostrophe, and the carriage return and line feed become
    // one blank each, hence two blanks after b. Left as they were, they would end the quoted
    // filename or the header line early. DOCX in capitals still gives the type doc, and the fixed
    // boundary B makes the body predictable to the byte.
    auto file = Feishu::uploadRequest(Feishu::Domain::feishu, "T", "a\"b\r\nc.DOCX", "BYTES", false, "B");
    EXPECT_EQ(file.url, "https://open.feishu.cn/open-apis/im/v1/files");
    EXPECT_EQ(file.timeoutSeconds, 120);
    EXPECT_EQ(file.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Authorization", "Bearer T"}, {"Content-Type", "multipart/form-data; boundary=B"}}));
    EXPECT_EQ(file.body,
              "--B\r\nContent-Disposition: form-data; name=\"file_type\"\r\n\r\ndoc\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"file_name\"\r\n\r\na'b  c.DOCX\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a'b  c.DOCX\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\nBYTES\r\n--B--\r\n");
    // An image form names its kind as image_type and has no separate file_name field, so the name
    // appears once, in the file part.
    auto image = Feishu::uploadRequest(Feishu::Domain::feishu, "T", "p.png", "PNG", true, "B");
    EXPECT_EQ(image.url, "https://open.feishu.cn/open-apis/im/v1/images");
    EXPECT_EQ(image.body,
              "--B\r\nContent-Disposition: form-data; name=\"image_type\"\r\n\r\nmessage\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"image\"; filename=\"p.png\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\nPNG\r\n--B--\r\n");
    // With no boundary given, one is generated after the prefix veviva-, so the test checks its
    // start and not the whole body. A name without an extension falls back to stream.
    auto plain = Feishu::uploadRequest(Feishu::Domain::feishu, "T", "Makefile", "x", false);
    EXPECT_NE(plain.body.find("name=\"file_type\"\r\n\r\nstream\r\n"), std::string::npos);
    EXPECT_TRUE(plain.headers[1].second.starts_with("multipart/form-data; boundary=veviva-"));

    for (const auto& [ext, type] : std::vector<std::pair<std::string, std::string>>{{"pdf", "pdf"},
                                                                                    {"mp4", "mp4"},
                                                                                    {"opus", "opus"},
                                                                                    {"docx", "doc"},
                                                                                    {"csv", "xls"},
                                                                                    {"pptx", "ppt"},
                                                                                    {"", "stream"},
                                                                                    {"zip", "stream"}})
        EXPECT_EQ(Feishu::fileType(ext), type) << ext;
}

TEST(FeishuRequests, UploadNamesChangeOnlyQuotesAndLineBreaks) {
    for (const auto& [given, sent] : uploadnames::cases()) {
        SCOPED_TRACE(given);
        for (auto domain : Feishu::allDomains) {
            auto file = Feishu::uploadRequest(domain, "T", given, "x", false, "B");
            EXPECT_EQ(uploadnames::filenameIn(file.body), sent);
            // An ordinary file carries its name twice, in the file_name field and in the filename
            // of the file part, and both must show the same changed form.
            EXPECT_NE(file.body.find("name=\"file_name\"\r\n\r\n" + sent + "\r\n"), std::string::npos) << file.body;
            EXPECT_EQ(uploadnames::filenameIn(Feishu::uploadRequest(domain, "T", given, "x", true, "B").body), sent);
        }
    }
}

TEST(FeishuReplies, CheckTokenAndValue) {
    struct Case {
        long status;
        const char* body;
        const char* failure;  // empty: success
    };
    // The status and the integer code decide, not whether the body can be read: with status 200,
    // text that is no JSON passes. Status 401 or 403 leads to the refusal wording, and so does
    // code 99991672 even with status 200. The text after the colon is msg followed by the code, or
    // by 0 when code is absent, as in who（0）; without msg it is HTTP and the status.
    const std::vector<Case> cases = {
        {200, R"({"code":0})", ""},
        {200, "not json", ""},
        {200, R"({"code":"7"})", ""},  // not an integer: 0
        {200, R"({"code":230001,"msg":"bad"})", "飞书返回错误：bad（230001）"},
        {200, R"({"code":99991672,"msg":"no scope"})", "飞书拒绝了访问：no scope（99991672）"},
        {403, "", "飞书拒绝了访问：HTTP 403"},
        {401, R"({"msg":"who"})", "飞书拒绝了访问：who（0）"},
        {500, R"({"code":0})", "飞书返回错误：HTTP 500"},
        {502, R"({"msg":"down"})", "飞书返回错误：down（0）"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.body);
        auto failure = Feishu::check(entry.status, entry.body);
        EXPECT_EQ(failure ? failure->message : "", entry.failure) << entry.status;
        if (failure) {
            // The expected value of isRefusal is read from the message itself, which ties the two
            // together: a text that contains 拒绝 is a refusal, another is not.
            EXPECT_EQ(Feishu::isRefusal(*failure), std::string(entry.failure).find("拒绝") != std::string::npos);
        }
    }

    // A reply without expire gets a lifetime of 7200; a given one, like 60, is taken as it is.
    EXPECT_EQ(std::get<Feishu::Token>(Feishu::token(R"({"tenant_access_token":"t"})")), (Feishu::Token{"t", 7200}));
    EXPECT_EQ(std::get<Feishu::Token>(Feishu::token(R"({"tenant_access_token":"t","expire":60})")).expiresIn, 60);
    EXPECT_EQ(feishuFailure(Feishu::token(R"({"code":10003,"msg":"invalid"})")), "飞书没有返回访问令牌：invalid");
    EXPECT_EQ(feishuFailure(Feishu::token("{}")), "飞书没有返回访问令牌：未知原因");
    // An array is valid JSON but no object, so it counts as unreadable, whereas an empty object is
    // read and merely lacks the token.
    EXPECT_EQ(feishuFailure(Feishu::token("[]")), "飞书的回应无法解析。");
    EXPECT_EQ(std::get<std::string>(Feishu::value("chat_id", R"({"data":{"chat_id":"oc_1"}})")), "oc_1");
    EXPECT_EQ(feishuFailure(Feishu::value("chat_id", R"({"data":{}})")), "飞书的回应里没有 chat_id。");

    EXPECT_EQ(Feishu::groupLink(Feishu::Domain::feishu, ""), std::nullopt);
    // The ampersand becomes %26, since a bare one would end openChatId and begin another query
    // parameter.
    EXPECT_EQ(Feishu::groupLink(Feishu::Domain::lark, "oc_1&x"),
              "https://applink.larksuite.com/client/chat/open?openChatId=oc_1%26x");
    EXPECT_EQ(Feishu::domainFromRawValue("lark"), Feishu::Domain::lark);
    EXPECT_EQ(Feishu::domainFromRawValue("Lark"), std::nullopt);
    EXPECT_EQ(Feishu::label(Feishu::Domain::feishu), "飞书");
}

TEST(FeishuEvents, EnvelopesAndReceivedMessages) {
    EXPECT_EQ(Feishu::event("no json"), std::nullopt);
    EXPECT_EQ(Feishu::event(R"({"event":{}})"), std::nullopt);
    // An unknown type still gives an event with its id but no inbound, unlike text that is no JSON
    // or has no header, which gives no event at all.
    auto unknown = Feishu::event(json::compact(eventOf("im.chat.member.bot.added_v1", Json::object())));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->id, "e1");
    EXPECT_EQ(unknown->inbound, std::nullopt);
    // Without an event_id the parser makes up one of 36 characters, the length of a written UUID.
    // Two identical events must get different ids, so the id cannot be derived from the content.
    auto first = Feishu::event(json::compact(eventOf("x", Json::object(), std::nullopt)));
    auto second = Feishu::event(json::compact(eventOf("x", Json::object(), std::nullopt)));
    EXPECT_EQ(first->id.size(), 36u);
    EXPECT_NE(first->id, second->id);

    // A mention cut before the text is trimmed; a one-to-one chat is direct.
    auto text = messageOf(Feishu::event(json::compact(eventOf("im.message.receive_v1", textMessage("@_user_1  /list ")))));
    // Cutting @_user_1 leaves two blanks, /list and one more blank; trimming before the cut would
    // keep the two in front.
    EXPECT_EQ(text.text, "/list");
    EXPECT_EQ(text.senderID, "ou_owner");
    EXPECT_EQ(text.messageID, "om_1");
    EXPECT_EQ(text.conversationID, "oc_1");
    EXPECT_EQ(text.conversationType, "1");
    EXPECT_TRUE(text.isDirect);
    auto inGroup = messageOf(Feishu::event(json::compact(eventOf("im.message.receive_v1", textMessage("hi", "group")))));
    EXPECT_EQ(inGroup.conversationType, "2");
    EXPECT_FALSE(inGroup.isDirect);

    // A message sent by an app gives nothing, and neither does one whose sender has no open_id,
    // since senderID could not be filled.
    Json fromApp = textMessage("x");
    fromApp["sender"]["sender_type"] = "app";
    EXPECT_EQ(Feishu::message(fromApp), std::nullopt);
    Json anonymous = textMessage("x");
    anonymous["sender"]["sender_id"] = Json::object();
    EXPECT_EQ(Feishu::message(anonymous), std::nullopt);

    struct FileCase {
        const char* type;
        Json content;
        Mate::Incoming::File file;
    };
    // The file id joins message id, key and type with slashes, the form that resourceRequest
    // splits again for the download. A picture's id ends in image, while file, media and audio all
    // end in file. Content without a file_name leaves the name at std::nullopt.
    const std::vector<FileCase> files = {
        {"image", {{"image_key", "img_1"}}, {"om_1/img_1/image", std::nullopt, "picture"}},
        {"file", {{"file_key", "f_1"}, {"file_name", "a.pdf"}}, {"om_1/f_1/file", "a.pdf", "file"}},
        {"media", {{"file_key", "f_2"}, {"file_name", "v.mp4"}}, {"om_1/f_2/file", "v.mp4", "video"}},
        {"audio", {{"file_key", "f_3"}}, {"om_1/f_3/file", std::nullopt, "audio"}},
    };
    for (const auto& entry : files) {
        SCOPED_TRACE(entry.type);
        Json body = textMessage("");
        body["message"]["message_type"] = entry.type;
        body["message"]["content"] = json::compact(entry.content);
        auto message = Feishu::message(body);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text, "");
        EXPECT_EQ(message->files, std::vector<Mate::Incoming::File>{entry.file});
    }

    // A post: the title, two texts run together, a code block on its own line, an empty paragraph.
    Json post{{"zh_cn",
               {{"title", "标题"},
                {"content", Json::array({Json::array({Json{{"tag", "text"}, {"text", "a"}},
                                                      Json{{"tag", "a"}, {"text", "b"}, {"href", "https://x"}},
                                                      Json{{"tag", "img"}, {"image_key", "img_9"}}}),
                                         Json::array({Json{{"tag", "code_block"}, {"text", "ls"}}}), Json::array()})}}}};
    Json body = textMessage("");
    body["message"]["message_type"] = "post";
    body["message"]["content"] = json::compact(post);
    auto rich = Feishu::message(body);
    ASSERT_TRUE(rich);
    // The title stands on the first line; a and b follow, joined without a blank and without the
    // link's address; the code block brings an empty line before ls. The empty last paragraph adds
    // no break at the end.
    EXPECT_EQ(rich->text, "标题\nab\n\nls");
    EXPECT_EQ(rich->files, (std::vector<Mate::Incoming::File>{{"om_1/img_9/image", std::nullopt, "picture"}}));
}

TEST(FeishuEvents, CardActionsMenusReadsAndDisbandedChats) {
    struct Case {
        const char* name;
        Json event;
        // No value means that the event is parsed but asks for nothing; the loop below still
        // demands the event itself.
        std::optional<Feishu::Inbound> inbound;
    };
    // A button that carries cmd acts as if its user had typed the command in the group: the text
    // is the command and the chat comes from open_chat_id.
    Mate::Incoming command;
    command.senderID = "ou_owner";
    command.text = "/y ab";
    command.conversationID = "oc_9";
    command.conversationType = "2";
    Mate::Incoming menu;
    menu.senderID = "ou_owner";
    menu.text = "/help";
    menu.conversationType = "1";
    // Card values come in two shapes: cmd becomes a message, while id with track becomes a tap
    // holding track, person and id in that order. Incomplete events differ by kind: a read without
    // a reader is passed on with empty fields, whereas a disbanded chat without its id, an empty
    // card value or an empty menu key gives nothing.
    const std::vector<Case> cases = {
        {"command button",
         eventOf("card.action.trigger", {{"operator", {{"open_id", "ou_owner"}}},
                                         {"action", {{"value", {{"cmd", "/y ab"}}}}},
                                         {"context", {{"open_chat_id", "oc_9"}}}}),
         Feishu::Inbound(command)},
        {"tap",
         eventOf("card.action.trigger", {{"operator", {{"open_id", "ou_owner"}}},
                                         {"action", {{"value", {{"id", "y:ab"}, {"track", "zv-req-1"}}}}}}),
         Feishu::Inbound(Mate::Tap{"zv-req-1", "ou_owner", "y:ab"})},
        {"empty value", eventOf("card.action.trigger", {{"action", {{"value", Json::object()}}}}), std::nullopt},
        {"menu",
         eventOf("application.bot.menu_v6",
                 {{"operator", {{"operator_id", {{"open_id", "ou_owner"}}}}}, {"event_key", "/help"}}),
         Feishu::Inbound(menu)},
        {"empty menu key", eventOf("application.bot.menu_v6", {{"event_key", ""}}), std::nullopt},
        {"read",
         eventOf("im.message.message_read_v1",
                 {{"reader", {{"reader_id", {{"open_id", "ou_owner"}}}}}, {"message_id_list", {"om_1", "om_2"}}}),
         Feishu::Inbound(Feishu::Read{"ou_owner", {"om_1", "om_2"}})},
        {"read without reader", eventOf("im.message.message_read_v1", Json::object()),
         Feishu::Inbound(Feishu::Read{"", {}})},
        {"disbanded", eventOf("im.chat.disbanded_v1", {{"chat_id", "oc_1"}}), Feishu::Inbound(Feishu::Disbanded{"oc_1"})},
        {"disbanded without chat", eventOf("im.chat.disbanded_v1", Json::object()), std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto event = Feishu::event(json::compact(entry.event));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->inbound, entry.inbound);
    }
}

TEST(FeishuCards, PartsButtonsAndCommandLinks) {
    // Plain: no header, the title in the summary, no buttons and no column set.
    auto plain = json::parseObject(Feishu::card("标题", {Mate::Markdown("**hi**"), Mate::Divider{}}, {}, std::nullopt,
                                                Feishu::Tone::plain))
                     .value();
    // The card is compared whole, so a header, a column set or any extra key would fail the test.
    EXPECT_EQ(
        plain,
        (Json{{"schema", "2.0"},
              {"config", {{"update_multi", true}, {"width_mode", "fill"}, {"summary", {{"content", "标题"}}}}},
              {"body",
               {{"elements", Json::array({Json{{"tag", "markdown"}, {"content", "**hi**"}}, Json{{"tag", "hr"}}})}}}}));

    // Own buttons first, then one button per command; repeated commands and the 13th link stay text.
    Mate::Markdown links = Mate::link("批准", "/y ab") + Mate::Markdown(" ") + Mate::link("好", "/y ab") +
                           Mate::Markdown(" ") + Mate::link("列表", "/list");
    auto card = json::parseObject(Feishu::card("权限", {links}, {{"拒绝", "n:ab", "red"}, {"批准", "y:ab", "green"}},
                                               std::nullopt, Feishu::Tone::waiting))
                    .value();
    EXPECT_EQ(card["header"], (Json{{"title", {{"tag", "plain_text"}, {"content", "权限"}}}, {"template", "orange"}}));
    const auto& elements = card["body"]["elements"];
    EXPECT_EQ(elements[0]["content"], "批准 好 列表");
    const auto& columns = elements[1]["columns"];
    // Two own buttons and two commands make four: the second link to /y ab adds none, and the
    // label of the first, 批准, is the one shown. The own button with the same label does not
    // replace it, since that one sends the id y:ab and not a command.
    ASSERT_EQ(columns.size(), 4u);
    auto button = [&](int i) { return columns[i]["elements"][0]; };
    // A button's color word chooses its type: red gives danger, green gives primary, and command
    // buttons, which are given none, get default.
    EXPECT_EQ(button(0)["type"], "danger");
    EXPECT_EQ(button(0)["behaviors"][0]["value"], (Json{{"id", "n:ab"}, {"track", ""}}));
    EXPECT_EQ(button(1)["type"], "primary");
    EXPECT_EQ(button(2)["type"], "default");
    EXPECT_EQ(button(2)["text"]["content"], "批准");
    EXPECT_EQ(button(2)["behaviors"][0]["value"], (Json{{"cmd", "/y ab"}}));
    EXPECT_EQ(button(3)["text"]["content"], "列表");
    EXPECT_EQ(button(0)["size"], "small");
    EXPECT_EQ(elements[1]["flex_mode"], "flow");

    // The labels are joined without blanks, so the text ends in l11l12. The first 12 links hand
    // their commands to buttons; the last, l12, gets no button and shows /c12 in backquotes, so
    // its command can still be read.
    Mate::Markdown thirteen;
    for (int i = 0; i < 13; ++i) thirteen += Mate::link("l" + std::to_string(i), "/c" + std::to_string(i));
    auto many = json::parseObject(Feishu::card("t", {thirteen}, {}, "track", Feishu::Tone::info)).value();
    EXPECT_EQ(many["body"]["elements"][1]["columns"].size(), 12u);
    EXPECT_TRUE(many["body"]["elements"][0]["content"].get<std::string>().ends_with("l11l12 `/c12`"));

    // The same label for two commands: each button shows its command.
    auto twins = json::parseObject(Feishu::card("t", {Mate::link("看", "/a") + Mate::link("看", "/b")}, {}, std::nullopt,
                                                Feishu::Tone::done))
                     .value();
    // Two buttons reading 看 could not be told apart, so the commands take the label's place.
    EXPECT_EQ(twins["body"]["elements"][1]["columns"][0]["elements"][0]["text"]["content"], "/a");
    EXPECT_EQ(twins["body"]["elements"][1]["columns"][1]["elements"][0]["text"]["content"], "/b");
    EXPECT_EQ(Feishu::muted("x"), "<font color='grey'>x</font>");
    EXPECT_EQ(Feishu::toneFromRawValue("wathet"), Feishu::Tone::pinned);
    EXPECT_EQ(Feishu::toneFromRawValue("red"), std::nullopt);
}
