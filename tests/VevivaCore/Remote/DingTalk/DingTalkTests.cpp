// DingTalk's requests byte for byte, its replies and refusals, links, cards, gateway frames,
// and the one-entry archive as standard tools read it.
#include "VevivaCore/Remote/DingTalk/DingTalk.h"

#include "VevivaCore/Support/Json.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/UploadNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace veviva;
using testsupport::TempDir;

namespace {

// Unwraps a builder's result for the tests that expect success. A refusal is recorded with its
// message and an empty request is returned, so the caller's later checks fail one by one where
// std::get would throw and end the test.
net::HttpRequest built(const DingTalk::Request& request) {
    if (const auto* failed = std::get_if<Mate::Failure>(&request)) {
        ADD_FAILURE() << "refused: " << failed->message;
        return {};
    }
    return std::get<net::HttpRequest>(request);
}

// The counterpart of built for tests that expect a refusal. A request that was built after all
// comes back as "(built)", which matches no expected message, so the comparison fails and says
// why.
std::string refusal(const DingTalk::Request& request) {
    const auto* failed = std::get_if<Mate::Failure>(&request);
    return failed ? failed->message : "(built)";
}

// Does for the reply readers what refusal does for the builders. T is deduced from the argument,
// so one helper serves tokens, groups, plain strings and lists alike.
template <class T>
std::string failureOf(const DingTalk::Result<T>& result) {
    const auto* failed = std::get_if<Mate::Failure>(&result);
    return failed ? failed->message : "(no failure)";
}

// Returns the first header whose name matches exactly, letter case included. An absent header
// gives nullopt rather than an empty string, so the tests can require that a header was not sent
// at all.
std::optional<std::string> header(const net::HttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
        if (key == name) return value;
    return std::nullopt;
}

// Builds a moment from a wall-clock reading in the machine's own time zone. The archive tests
// expect these same digits back from dosTime, so they hold in whatever zone they run. std::tm
// counts years from 1900 and months from 0, hence the two subtractions; 2024 and 3 become 124 and
// 2.
Date localDate(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date. The zero
    // left by the initialiser would claim standard time and could shift a summer date by an hour.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

// Compares whole bodies as text, so key order, spacing and escaping are all part of what is
// checked. Keys are expected in alphabetical order with no blanks between them. A new field in a
// builder needs its row here changed too.
TEST(DingTalkRequests, EveryBuilderSendsItsMethodPathAndSortedCompactBody) {
    using DingTalk::Outgoing;
    struct Case {
        const char* name;
        DingTalk::Request request;
        const char* method;
        const char* path;
        const char* body;
        // Rows that leave this out expect the access token header with the value "T". The token
        // and connection requests set it to false because they identify themselves with the id and
        // secret in the body.
        bool token = true;
    };
    // Some rows carry more than a path. msgParam and singleChatReceiver are JSON text inside JSON,
    // hence the escaped quotes. Ids such as " robot " must arrive trimmed. A file type is the
    // lower-cased extension, "pdf" for "Report.PDF", and is empty for "dir.d/Makefile", whose dot
    // belongs to the folder. The top card expires 30 days after the given time: 1,700,000,000 s
    // plus 2,592,000 s is 1702592000000 ms.
    const std::vector<Case> cases = {
        {"token", DingTalk::tokenRequest(" id\n", "secret"), "POST", "/v1.0/oauth2/accessToken",
         R"({"appKey":"id","appSecret":"secret"})", false},
        {"send markdown", DingTalk::sendRequest("T", " robot ", "user", Outgoing::markdown("标题", "**正文**")), "POST",
         "/v1.0/robot/oToMessages/batchSend",
         R"({"msgKey":"sampleMarkdown","msgParam":"{\"text\":\"**正文**\",\"title\":\"标题\"}","robotCode":"robot","userIds":["user"]})"},
        {"send image", DingTalk::sendRequest("T", "robot", "user", Outgoing::image("@media")), "POST",
         "/v1.0/robot/oToMessages/batchSend",
         R"({"msgKey":"sampleImageMsg","msgParam":"{\"photoURL\":\"@media\"}","robotCode":"robot","userIds":["user"]})"},
        {"send file, upper-case extension", DingTalk::sendRequest("T", "robot", "user", Outgoing::file("@m", "Report.PDF")),
         "POST", "/v1.0/robot/oToMessages/batchSend",
         R"({"msgKey":"sampleFile","msgParam":"{\"fileName\":\"Report.PDF\",\"fileType\":\"pdf\",\"mediaId\":\"@m\"}","robotCode":"robot","userIds":["user"]})"},
        {"send file without a dot", DingTalk::sendRequest("T", "robot", "user", Outgoing::file("@m", "dir.d/Makefile")),
         "POST", "/v1.0/robot/oToMessages/batchSend",
         R"({"msgKey":"sampleFile","msgParam":"{\"fileName\":\"dir.d/Makefile\",\"fileType\":\"\",\"mediaId\":\"@m\"}","robotCode":"robot","userIds":["user"]})"},
        {"group send", DingTalk::groupSendRequest("T", "robot", "cid", " cool ", Outgoing::image("@i")), "POST",
         "/v1.0/robot/groupMessages/send",
         R"({"coolAppCode":"cool","msgKey":"sampleImageMsg","msgParam":"{\"photoURL\":\"@i\"}","openConversationId":"cid","robotCode":"robot"})"},
        {"group create", DingTalk::groupCreateRequest("T", "[C] 任务", "owner"), "POST", "/v1.0/im/group/create",
         R"({"name":"[C] 任务","owner":"owner","useridlist":["owner"]})"},
        {"group rename", DingTalk::groupRenameRequest("T", "chat", "新名"), "POST", "/v1.0/im/group/update",
         R"({"chatid":"chat","name":"新名"})"},
        {"group disband", DingTalk::groupDisbandRequest("T", "cid"), "POST", "/v1.0/im/chat/scenegroup/disband",
         R"({"openConversationId":"cid"})"},
        {"cool app", DingTalk::coolAppInstallRequest("T", "cid", "cool", "owner"), "POST",
         "/v1.0/coolApp/shortcuts/plugins/install",
         R"({"conversationId":"cid","operateCoolAppCode":"cool","operatorId":"owner"})"},
        {"group read", DingTalk::groupReadRequest("T", "robot", "cid", "key"), "POST", "/v1.0/robot/groupMessages/query",
         R"({"maxResults":50,"openConversationId":"cid","processQueryKey":"key","robotCode":"robot"})"},
        {"download", DingTalk::downloadRequest("T", "robot", "code"), "POST", "/v1.0/robot/messageFiles/download",
         R"({"downloadCode":"code","robotCode":"robot"})"},
        {"receipt", DingTalk::receiptRequest("T", "robot", "msg", "cid", "thinking"), "POST", "/v1.0/robot/emotion/reply",
         R"({"emotionName":"thinking","emotionType":2,"openConversationId":"cid","openMsgId":"msg","robotCode":"robot","textEmotion":{"backgroundId":"im_bg_1","emotionId":"2659900","emotionName":"thinking","text":"thinking"}})"},
        {"connection", DingTalk::connectionRequest("id", "secret"), "POST", "/v1.0/gateway/connections/open",
         R"({"clientId":"id","clientSecret":"secret","subscriptions":[{"topic":"/v1.0/im/bot/messages/get","type":"CALLBACK"},{"topic":"/v1.0/card/instances/callback","type":"CALLBACK"}],"ua":"veviva/1.0"})",
         false},
        {"card create", DingTalk::cardCreateRequest("T", "tpl.schema", "track", {{"title", "t"}}), "POST",
         "/v1.0/card/instances",
         R"({"callbackType":"STREAM","cardData":{"cardParamMap":{"title":"t"}},"cardTemplateId":"tpl.schema","imGroupOpenSpaceModel":{"supportForward":false},"imRobotOpenSpaceModel":{"supportForward":false},"outTrackId":"track"})"},
        {"deliver to group", DingTalk::cardDeliverToGroupRequest("T", "track", "cid", "robot"), "POST",
         "/v1.0/card/instances/deliver",
         R"({"imGroupOpenDeliverModel":{"robotCode":"robot"},"openSpaceId":"dtv1.card//IM_GROUP.cid","outTrackId":"track","userIdType":1})"},
        {"deliver to user", DingTalk::cardDeliverToUserRequest("T", "track", "user", "robot"), "POST",
         "/v1.0/card/instances/deliver",
         R"({"imRobotOpenDeliverModel":{"robotCode":"robot","spaceType":"IM_ROBOT"},"openSpaceId":"dtv1.card//IM_ROBOT.user","outTrackId":"track","userIdType":1})"},
        {"top card", DingTalk::topCardRequest("T", "tpl", "track", "cid", {}, dateFromSeconds(1'700'000'000)), "POST",
         "/v1.0/card/instances/createAndDeliver",
         R"({"callbackType":"STREAM","cardData":{"cardParamMap":{}},"cardTemplateId":"tpl","openSpaceId":"dtv1.card//ONE_BOX.cid","outTrackId":"track","topOpenDeliverModel":{"expiredTimeMillis":1702592000000,"platforms":["ios","android","mac","win"]},"topOpenSpaceModel":{"spaceType":"ONE_BOX"},"userIdType":1})"},
        {"card data update", DingTalk::cardDataUpdateRequest("T", "track", {{"tips", ""}}), "PUT", "/v1.0/card/instances",
         R"({"cardData":{"cardParamMap":{"tips":""}},"cardUpdateOptions":{"updateCardDataByKey":true},"outTrackId":"track"})"},
        {"board send", DingTalk::cardSendRequest("T", "robot", "user", "biz", "{}"), "POST",
         "/v1.0/im/v1.0/robot/interactiveCards/send",
         R"({"cardBizId":"biz","cardData":"{}","cardTemplateId":"StandardCard","pullStrategy":false,"robotCode":"robot","singleChatReceiver":"{\"userId\":\"user\"}"})"},
        {"board update", DingTalk::cardUpdateRequest("T", "biz", "{}"), "PUT", "/v1.0/im/robots/interactiveCards",
         R"({"cardBizId":"biz","cardData":"{}"})"},
        {"shortcuts query", DingTalk::shortcutsRequest("query", "T", "robot"), "POST", "/v1.0/robot/plugins/query",
         R"({"robotCode":"robot"})"},
        {"shortcuts set", DingTalk::shortcutsSetRequest("T", "robot", {{"/list", "/list", "/list", "@icon"}}), "POST",
         "/v1.0/robot/plugins/set",
         R"({"pluginInfoList":[{"icon":"@icon","mobileUrl":"dtmd://dingtalkclient/sendMessage?content=%2Flist","name":"{\"en_US\":\"/list\",\"zh_CN\":\"/list\"}","pcUrl":"dtmd://dingtalkclient/sendMessage?content=%2Flist"}],"robotCode":"robot"})"},
    };
    for (const auto& entry : cases) {
        // Adds the row's name to every failure reported inside this pass; without it a mismatch in
        // the shared checks below would not tell which builder it came from.
        SCOPED_TRACE(entry.name);
        auto request = built(entry.request);
        EXPECT_EQ(request.method, entry.method);
        EXPECT_EQ(request.url, std::string(DingTalk::api) + entry.path);
        EXPECT_EQ(request.body, entry.body);
        EXPECT_EQ(request.timeoutSeconds, 15);
        EXPECT_EQ(header(request, "Content-Type"), "application/json");
        // For rows without a token the header has to be missing altogether; one sent with an empty
        // value would fail here.
        EXPECT_EQ(header(request, "x-acs-dingtalk-access-token"),
                  entry.token ? std::optional<std::string>("T") : std::nullopt);
    }
}

// Several rows leave more than one value blank, so the message shows which is checked first. The
// order differs between builders: sendRequest names the robot code before the user, while
// cardSendRequest and cardDeliverToUserRequest name the user first. Blank means empty after
// trimming, and trimming covers tabs, line breaks and the ideographic space U+3000 as well as
// plain spaces.
TEST(DingTalkRequests, RequiredValuesAreTrimmedAndCheckedInOrder) {
    using DingTalk::Outgoing;
    struct Case {
        const char* name;
        DingTalk::Request request;
        const char* failure;
    };
    // A valid message shared by the send rows, so that a refusal there can come only from the ids.
    const auto message = Outgoing::markdown("t", "x");
    const std::vector<Case> cases = {
        {"client id first", DingTalk::tokenRequest("", ""), "请先填写 Client ID。"},
        {"then the secret", DingTalk::tokenRequest("id", " \n\t"), "请先填写 Client Secret。"},
        {"robot code before user", DingTalk::sendRequest("T", "", "", message), "请先填写 RobotCode。"},
        {"blanks only", DingTalk::sendRequest("T", "\u3000 \r\n", "u", message), "请先填写 RobotCode。"},
        {"user", DingTalk::sendRequest("T", "r", "\n", message), "请先填写 绑定的用户。"},
        {"cool-app code", DingTalk::groupSendRequest("T", "r", "cid", " ", message), "请先填写 群聊酷应用编码。"},
        {"owner", DingTalk::groupCreateRequest("T", "n", ""), "请先填写 绑定的用户。"},
        {"chat id", DingTalk::groupRenameRequest("T", " ", "n"), "请先填写 群 chatid。"},
        {"install code first", DingTalk::coolAppInstallRequest("T", "cid", "", ""), "请先填写 群聊酷应用编码。"},
        {"message id", DingTalk::receiptRequest("T", "r", " ", "cid", "x"), "请先填写 消息 ID。"},
        {"conversation id", DingTalk::receiptRequest("T", "r", "m", "", "x"), "请先填写 会话 ID。"},
        {"card user before robot", DingTalk::cardDeliverToUserRequest("T", "t", "", ""), "请先填写 绑定的用户。"},
        {"board user before robot", DingTalk::cardSendRequest("T", "", "", "b", "{}"), "请先填写 绑定的用户。"},
        {"gateway", DingTalk::connectionRequest("id", ""), "请先填写 Client Secret。"},
    };
    for (const auto& entry : cases) EXPECT_EQ(refusal(entry.request), entry.failure) << entry.name;
}

TEST(DingTalkRequests, ReadStatusIsAGetWithAnEncodedQueryAndNoBody) {
    auto request = built(DingTalk::readStatusRequest("T", " robot/1 ", "k+y=ü"));
    EXPECT_EQ(request.method, "GET");
    // The robot code is trimmed first and encoded afterwards, so its outer blanks leave no %20
    // behind. The key's plus sign must become %2B, since many query parsers read a bare plus as a
    // space, and ü is encoded as its two UTF-8 bytes, C3 and BC.
    EXPECT_EQ(
        request.url,
        "https://api.dingtalk.com/v1.0/robot/oToMessages/readStatus?robotCode=robot%2F1&processQueryKey=k%2By%3D%C3%BC");
    EXPECT_EQ(request.body, "");
    // With no body there is nothing to describe, so the JSON content type that the other builders
    // set must be absent here.
    EXPECT_EQ(header(request, "Content-Type"), std::nullopt);
    EXPECT_EQ(header(request, "x-acs-dingtalk-access-token"), "T");
}

TEST(DingTalkRequests, UploadIsAMultipartFormThatPythonReadsBack) {
    // The explicit length of 12 is needed because the literal starts with a zero byte, at which
    // the usual constructor would stop. The bytes also hold a line break followed by two dashes,
    // which looks like the start of a multipart delimiter, and end in 0xFF, which is not valid
    // UTF-8; all of them must pass through unchanged.
    const std::string data = std::string("\x00\x01\r\n--binary", 12) + "\xFF";
    // A fixed boundary makes the body predictable enough to compare in full. The builder returns a
    // plain request rather than a result that may be a refusal, so no unwrapping is needed.
    auto request = DingTalk::uploadRequest("to ken", "a\"b\r\nc.png", data, true, "veviva-FIXED");
    // Unlike the JSON calls, the upload goes to the oapi host and carries its token in the query,
    // where the space has to be encoded.
    EXPECT_EQ(request.url, "https://oapi.dingtalk.com/media/upload?access_token=to%20ken");
    EXPECT_EQ(request.timeoutSeconds, 120);
    EXPECT_EQ(header(request, "Content-Type"), "multipart/form-data; boundary=veviva-FIXED");
    // In the file name the double quote becomes an apostrophe and the carriage return and line
    // feed become one space each, hence the two spaces before "c.png". Left as they were, the
    // quote would end the quoted name early and the line break would start a new header line.
    EXPECT_EQ(request.body,
              "--veviva-FIXED\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\nimage\r\n"
              "--veviva-FIXED\r\nContent-Disposition: form-data; name=\"media\"; filename=\"a'b  c.png\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
                  data + "\r\n--veviva-FIXED--\r\n");

    // A fresh boundary each time, and a body the standard library's parser takes apart.
    auto fresh = DingTalk::uploadRequest("T", "报告.txt", data, false);
    auto type = header(fresh, "Content-Type").value_or("");
    EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=veviva-")) << type;
    // Only the boundary can differ between the two content types, so this inequality shows that a
    // new one is drawn for each call.
    EXPECT_NE(type, header(DingTalk::uploadRequest("T", "x", "", false), "Content-Type"));
    TempDir folder;
    // The parser expects a complete MIME message, so the header is put in front of the body with a
    // blank line between. The header also carries the boundary, without which the parts could not
    // be split.
    testsupport::writeText(folder.path() / "body", "Content-Type: " + type + "\r\n\r\n" + fresh.body);
    auto read = testsupport::runProcess(
        {"/usr/bin/python3", "-c",
         "import email, email.policy, sys\n"
         "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.HTTP)\n"
         "parts = list(m.iter_parts())\n"
         "print(len(parts), parts[0].get_param('name', header='content-disposition'), parts[0].get_content())\n"
         "print(parts[1].get_param('name', header='content-disposition'), parts[1].get_filename(),\n"
         "      parts[1].get_content_type(), parts[1].get_payload(decode=True).hex())\n",
         (folder.path() / "body").string()});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    // The payload is compared as hex so that the zero byte, the line break and the final 0xFF stay
    // visible. The first part reads "file" because the image flag was false; the fixed-boundary
    // request above has "image" there.
    EXPECT_EQ(read.out, "2 type file\nmedia 报告.txt application/octet-stream 00010d0a2d2d62696e617279ff\n");
}

TEST(DingTalkRequests, UploadNamesChangeOnlyQuotesAndLineBreaks) {
    // The name pairs come from a shared table. Each is tried with both values of the image flag,
    // since the flag may change the type field but must leave the file name alone.
    for (const auto& [given, sent] : uploadnames::cases()) {
        SCOPED_TRACE(given);
        for (bool image : {true, false})
            EXPECT_EQ(uploadnames::filenameIn(DingTalk::uploadRequest("T", given, "x", image, "B").body), sent);
    }
}

TEST(DingTalkReplies, ReadersTakeWhatTheyNeedOrSayWhatIsMissing) {
    auto token = DingTalk::token(R"({"accessToken":"abc"})");
    ASSERT_TRUE(std::holds_alternative<DingTalk::Token>(token));
    // A reply without expireIn is given a lifetime of 7200 seconds; the next check shows that a
    // stated lifetime wins.
    EXPECT_EQ(std::get<DingTalk::Token>(token), (DingTalk::Token{"abc", 7200}));
    EXPECT_EQ(std::get<DingTalk::Token>(DingTalk::token(R"({"accessToken":"a","expireIn":60})")).expiresIn, 60);
    // An empty token counts as a missing one. The two checks after it show that valid JSON whose
    // root is not an object gets the same message as text that is not JSON at all.
    EXPECT_EQ(failureOf(DingTalk::token(R"({"accessToken":""})")), "钉钉没有返回访问令牌。");
    EXPECT_EQ(failureOf(DingTalk::token("[1]")), "钉钉的回应无法解析。");
    EXPECT_EQ(failureOf(DingTalk::token("<html>")), "钉钉的回应无法解析。");

    auto group = DingTalk::group(R"({"openConversationId":"cid"})", "名");
    // The reply supplies the ids, and the name is the one the caller passed in. A missing chatid
    // leaves an empty string and is no failure, whereas a missing openConversationId is, even if
    // chatid is there.
    EXPECT_EQ(std::get<Mate::Group>(group), (Mate::Group{"cid", "", "名"}));
    EXPECT_EQ(std::get<Mate::Group>(DingTalk::group(R"({"openConversationId":"c","chatid":"x"})", "n")).chatID, "x");
    EXPECT_EQ(failureOf(DingTalk::group(R"({"chatid":"x"})", "n")), "钉钉没有返回群 ID。");

    // This reader returns an optional instead of a failure with a message: a missing, empty or
    // unreadable key all give nullopt, and the caller gets no reason.
    EXPECT_EQ(DingTalk::processQueryKey(R"({"processQueryKey":"k"})"), "k");
    EXPECT_EQ(DingTalk::processQueryKey(R"({"processQueryKey":""})"), std::nullopt);
    EXPECT_EQ(DingTalk::processQueryKey("nonsense"), std::nullopt);

    EXPECT_EQ(std::get<std::string>(DingTalk::mediaID(R"({"errcode":0,"media_id":"@m"})")), "@m");
    // A refusal without errmsg falls back to a fixed "unknown reason" text.
    EXPECT_EQ(failureOf(DingTalk::mediaID(R"({"errcode":40004})")), "钉钉没有接收这个文件：未知原因");
    // The code must be the number 0. The string "0" is treated as a refusal even though a media id
    // is present, and errmsg then supplies the reason.
    EXPECT_EQ(failureOf(DingTalk::mediaID(R"({"errcode":"0","media_id":"@m","errmsg":"坏"})")), "钉钉没有接收这个文件：坏");

    // A plain http address is raised to https, whatever the letter case of its scheme, with host,
    // path and query kept. Other schemes are handed back unchanged, so the caller must not assume
    // that every result is https.
    EXPECT_EQ(std::get<std::string>(DingTalk::downloadURL(R"({"downloadUrl":"HTTP://files.example/a?b=1"})")),
              "https://files.example/a?b=1");
    EXPECT_EQ(std::get<std::string>(DingTalk::downloadURL(R"({"downloadUrl":"ftp://files.example/a"})")),
              "ftp://files.example/a");
    EXPECT_EQ(failureOf(DingTalk::downloadURL(R"({"downloadUrl":"not a url"})")), "钉钉没有给出文件的下载地址。");
    EXPECT_EQ(failureOf(DingTalk::downloadURL(R"({"downloadUrl":7})")), "钉钉没有给出文件的下载地址。");
}

TEST(DingTalkReplies, ReadReportsCountOnlyTheNamedReader) {
    struct Case {
        const char* body;
        bool read;
    };
    // A readUserIds array settles the answer by itself: the second row is false although the info
    // list says READ. Only when that field is missing or not an array, as in the third row, is
    // messageReadInfoList consulted, and there one entry must hold both the right user and the
    // status READ. Wrong shapes and unreadable text count as unread.
    const std::vector<Case> cases = {
        {R"({"readUserIds":["a","owner"]})", true},
        {R"({"readUserIds":["a"],"messageReadInfoList":[{"userId":"owner","readStatus":"READ"}]})", false},
        {R"({"readUserIds":"owner","messageReadInfoList":[{"userId":"owner","readStatus":"READ"}]})", true},
        {R"({"messageReadInfoList":[{"userId":"owner","readStatus":"UNREAD"}]})", false},
        {R"({"messageReadInfoList":[{"userId":"other","readStatus":"READ"}]})", false},
        {R"({"messageReadInfoList":{"userId":"owner"}})", false},
        {"[]", false},
        {"nope", false},
    };
    for (const auto& entry : cases) EXPECT_EQ(DingTalk::hasRead("owner", entry.body), entry.read) << entry.body;
}

TEST(DingTalkReplies, CheckTellsRefusalsErrorsAndUserListsApart) {
    struct Case {
        long status;
        const char* body;
        std::optional<std::string> failure;
    };
    // A success status is not enough, because a 2xx reply can still name users who were not
    // reached. An empty list is harmless, and a list holding only the number 1 names nobody, so
    // the flow-control message is given in that row. An errcode in a 200 reply is ignored here.
    // 401 and 403 are worded as denied access and other statuses as errors, with "HTTP" and the
    // number standing in when there is no message.
    const std::vector<Case> cases = {
        {200, "", std::nullopt},
        {200, R"({"invalidStaffIdList":[]})", std::nullopt},
        {200, R"({"errcode":40014,"errmsg":"ignored"})", std::nullopt},
        {204, R"({"invalidStaffIdList":["u"]})", "钉钉找不到绑定的用户，请重新绑定。"},
        {200, R"({"flowControlledStaffIdList":["u"]})", "发送太频繁，钉钉暂时限流。"},
        {200, R"({"invalidStaffIdList":[1],"flowControlledStaffIdList":["u"]})", "发送太频繁，钉钉暂时限流。"},
        {403, R"({"message":"无权限"})", "钉钉拒绝了访问：无权限"},
        {401, "", "钉钉拒绝了访问：HTTP 401"},
        {500, "", "钉钉返回错误：HTTP 500"},
        {400, R"({"code":"x","message":"参数\n错误"})", "钉钉返回错误：参数 错误"},
        {0, "", "钉钉返回错误：HTTP 0"},
    };
    for (const auto& entry : cases) {
        auto failure = DingTalk::check(entry.status, entry.body);
        // Turns the optional failure into an optional message, so success and each wording can be
        // compared in one step.
        EXPECT_EQ(failure ? std::optional(failure->message) : std::nullopt, entry.failure)
            << entry.status << " " << entry.body;
    }
}

TEST(DingTalkLinks, CommandLinksBecomeSendLinksOrPlainCommands) {
    // The slash and the space are encoded, while the Chinese letters in the next check stay
    // readable.
    EXPECT_EQ(DingTalk::sendURL("/y ab"), "dtmd://dingtalkclient/sendMessage?content=%2Fy%20ab");
    EXPECT_EQ(DingTalk::sendURL("批准"), "dtmd://dingtalkclient/sendMessage?content=批准");
    EXPECT_EQ(DingTalk::replyLink("好", "/y"), "[好](dtmd://dingtalkclient/sendMessage?content=%2Fy)");
    // Without an organisation id no link can be made, so the result is nullopt rather than an
    // address with an empty corpId.
    EXPECT_EQ(DingTalk::groupLink("", "chat"), std::nullopt);
    EXPECT_EQ(DingTalk::groupLink("ding 1", "c/2"),
              "https://applink.dingtalk.com/page/conversation?corpId=ding%201&chatId=c%2F2");

    struct Case {
        const char* text;
        const char* group;
    };
    // Each complete send link becomes its label followed by the decoded command in backticks, and
    // a label equal to the command is not repeated. No space is added between neighbouring links.
    // A link cut off before its closing bracket stays as it was, even after a complete one. In the
    // %ZZ row the command cannot be decoded and comes out empty, while the label keeps its own
    // blanks, which explains the double spaces.
    const std::vector<Case> cases = {
        {"[Approve](dtmd://dingtalkclient/sendMessage?content=%2Fy) x", "Approve `/y` x"},
        {"a [/n](dtmd://dingtalkclient/sendMessage?content=%2Fn) b", "a `/n` b"},
        {"[1](dtmd://dingtalkclient/sendMessage?content=%2F1)[2](dtmd://dingtalkclient/sendMessage?content=%2F2)",
         "1 `/1`2 `/2`"},
        {"[ok](dtmd://dingtalkclient/sendMessage?content=%2Fy) [open](dtmd://dingtalkclient/sendMessage?content=%2F",
         "ok `/y` [open](dtmd://dingtalkclient/sendMessage?content=%2F"},
        {"no [ label ](dtmd://dingtalkclient/sendMessage?content=%ZZ)", "no  label  ``"},
        {"plain (text)", "plain (text)"},
    };
    for (const auto& entry : cases) EXPECT_EQ(DingTalk::groupText(entry.text), entry.group) << entry.text;

    // One text, built once, is rendered both ways below: with false the links stay tappable, with
    // true they take the plain form that groupText gives. The last link has the same label and
    // command, so the plain form shows "/n" once.
    const auto text = Mate::Markdown("回 ") + Mate::link("批准", "/y ab") + Mate::Markdown(" 或 ") + Mate::link("/n", "/n");
    EXPECT_EQ(DingTalk::markdown(text, false),
              "回 [批准](dtmd://dingtalkclient/sendMessage?content=%2Fy%20ab) 或 "
              "[/n](dtmd://dingtalkclient/sendMessage?content=%2Fn)");
    EXPECT_EQ(DingTalk::markdown(text, true), "回 批准 `/y ab` 或 `/n`");
    EXPECT_EQ(DingTalk::muted("灰"), "<font size=12 color=common_level3_base_color>灰</font>");
}

TEST(DingTalkCards, ParametersBoardsAndShortcutKeys) {
    auto none = DingTalk::buttonCard("T", "M", {});
    // All four parameters are present even without buttons. The button list is itself JSON text
    // inside a string parameter, and with nothing to show it holds an empty array instead of being
    // left out.
    EXPECT_EQ(none, (std::map<std::string, std::string>{
                        {"markdown", "M"}, {"sys_full_json_obj", R"({"msgButtons":[]})"}, {"tips", ""}, {"title", "T"}}));
    // The three values of a button are its label, its id and its colour. The id is what a tap
    // later reports back, as the tap test below shows with the same "y:ab".
    auto two = DingTalk::buttonCard("T", "M", {{"批准", "y:ab", "blue"}, {"拒绝", "n:ab", "red"}});
    EXPECT_EQ(
        two["sys_full_json_obj"],
        R"({"msgButtons":[{"color":"blue","id":"y:ab","request":true,"text":"批准"},{"color":"red","id":"n:ab","request":true,"text":"拒绝"}]})");

    Mate::Card board{.title = "看板",
                     .parts = {Mate::Markdown("a ") + Mate::link("x", "/1") + Mate::link("y", "/2"), Mate::Divider{},
                               Mate::Markdown("b")}};
    // Part ids join the kind and the position among all parts, so the text after the divider is
    // md2 and not md1. That keeps the ids unique within a card.
    EXPECT_EQ(
        DingTalk::card(board),
        R"j({"config":{"autoLayout":true,"enableForward":false},"contents":[{"id":"md0","text":"a [x](dtmd://dingtalkclient/sendMessage?content=%2F1)[y](dtmd://dingtalkclient/sendMessage?content=%2F2)","type":"markdown"},{"id":"divider1","type":"divider"},{"id":"md2","text":"b","type":"markdown"}],"header":{"title":{"text":"看板","type":"text"}}})j");

    std::vector<DingTalk::Shortcut> many;
    // Fourteen entries, two more than the limit of twelve checked below. The keys and the request
    // must cut the list at the same length, or a key list made from the entries could never equal
    // the one read back from the installed set.
    for (int i = 0; i < 14; ++i) many.push_back({"n" + std::to_string(i), "e", "/c " + std::to_string(i), ""});
    EXPECT_EQ(DingTalk::shortcutKeys(many).size(), 12u);
    auto set = built(DingTalk::shortcutsSetRequest("T", "r", many));
    EXPECT_EQ(json::parseObject(set.body).value()["pluginInfoList"].size(), 12u);

    // Installed shortcuts compare equal to the entries they were made from.
    auto installed = DingTalk::installedShortcuts(
        R"({"pluginInfoList":[{"name":"{\"en_US\":\"e\",\"zh_CN\":\"n0\"}","mobileUrl":"dtmd://dingtalkclient/sendMessage?content=%2Fc%200"},{"name":"Help"},{"mobileUrl":7}]})");
    EXPECT_EQ(std::get<std::vector<std::string>>(installed),
              (std::vector<std::string>{DingTalk::shortcutKeys(many)[0], "Help ", " "}));
    // A list of the wrong type reads as no shortcuts installed, whereas a root that is not an
    // object is a failure.
    EXPECT_EQ(std::get<std::vector<std::string>>(DingTalk::installedShortcuts(R"({"pluginInfoList":"x"})")).size(), 0u);
    EXPECT_EQ(failureOf(DingTalk::installedShortcuts("[]")), "钉钉的回应无法解析。");
}

// Entry shortcuts keep only letters, marks and digits: the four unreserved characters are
// encoded too (message links keep them), and the keys read the same as the links.
TEST(DingTalkCards, ShortcutLinksEncodeTheUnreservedCharacters) {
    const std::string prefix = "dtmd://dingtalkclient/sendMessage?content=";
    // Each row gives a command and its two encodings, for an entry shortcut and for a message
    // link. "/get a.txt" has a%2Etxt in the first and a.txt in the second. The last two rows hold
    // none of the four characters, so both encodings agree.
    struct Case {
        const char* command;
        const char* shortcut;
        const char* message;
    } cases[] = {
        {"/close-all", "%2Fclose%2Dall", "%2Fclose-all"},
        {"/get a.txt", "%2Fget%20a%2Etxt", "%2Fget%20a.txt"},
        {"/new my_project", "%2Fnew%20my%5Fproject", "%2Fnew%20my_project"},
        {"~/x", "%7E%2Fx", "~%2Fx"},
        {"/新 项目é", "%2F新%20项目é", "%2F新%20项目é"},
        {"/list", "%2Flist", "%2Flist"},
    };
    for (const auto& c : cases) {
        const std::vector<DingTalk::Shortcut> entries{{"名", "name", c.command, "@icon"}};
        auto set = json::parseObject(built(DingTalk::shortcutsSetRequest("T", "r", entries)).body).value();
        EXPECT_EQ(set["pluginInfoList"][0]["mobileUrl"], prefix + c.shortcut) << c.command;
        EXPECT_EQ(set["pluginInfoList"][0]["pcUrl"], prefix + c.shortcut) << c.command;
        EXPECT_EQ(DingTalk::shortcutKeys(entries), std::vector<std::string>{"名 " + prefix + c.shortcut}) << c.command;
        EXPECT_EQ(DingTalk::sendURL(c.command), prefix + c.message) << c.command;
        // Feeds the name and link just built back as though they were the installed list. The keys
        // must match exactly, since any difference in encoding between the two sides would make an
        // unchanged shortcut look changed.
        const Json installed{
            {"pluginInfoList",
             {{{"name", set["pluginInfoList"][0]["name"]}, {"mobileUrl", set["pluginInfoList"][0]["mobileUrl"]}}}}};
        EXPECT_EQ(std::get<std::vector<std::string>>(DingTalk::installedShortcuts(installed.dump())),
                  DingTalk::shortcutKeys(entries))
            << c.command;
    }
}

TEST(DingTalkGateway, SocketAddressCarriesOnlyTheTicket) {
    // The endpoint's own query, old=1, is dropped and replaced, while host, port and path are
    // kept. The ticket is encoded because a raw slash or plus could be read differently in a
    // query.
    EXPECT_EQ(std::get<std::string>(DingTalk::socketURL(
                  R"({"endpoint":"wss://wss-open-connection.dingtalk.com:443/connect?old=1","ticket":"t k/+"})")),
              "wss://wss-open-connection.dingtalk.com:443/connect?ticket=t%20k%2F%2B");
    // The scheme is matched in lower case, so "WSS" is refused just like "ws" and a missing
    // ticket, all with the same message. This is stricter than downloadURL, which accepts "HTTP".
    EXPECT_EQ(failureOf(DingTalk::socketURL(R"({"endpoint":"WSS://x/","ticket":"t"})")), "钉钉没有返回 Stream 连接地址。");
    EXPECT_EQ(failureOf(DingTalk::socketURL(R"({"endpoint":"ws://x/","ticket":"t"})")), "钉钉没有返回 Stream 连接地址。");
    EXPECT_EQ(failureOf(DingTalk::socketURL(R"({"endpoint":"wss://x/"})")), "钉钉没有返回 Stream 连接地址。");
    EXPECT_EQ(failureOf(DingTalk::socketURL("[]")), "钉钉的回应无法解析。");
}

TEST(DingTalkGateway, FramesAndTheirAcknowledgements) {
    // Headers are required: without them there is no frame, even when type and data are fine.
    EXPECT_EQ(DingTalk::frame(R"({"type":"CALLBACK","data":"{}"})"), std::nullopt);
    EXPECT_EQ(DingTalk::frame("not json"), std::nullopt);
    // Once the headers are there, a missing field or one of the wrong type becomes an empty string
    // and the frame is kept. The members are, in order, type, topic, message id and data.
    EXPECT_EQ(DingTalk::frame(R"({"headers":{"topic":7},"type":"SYSTEM"})"), (DingTalk::Frame{"SYSTEM", "", "", ""}));

    struct Case {
        DingTalk::Frame frame;
        std::optional<std::string> ack;
    };
    // A ping gets its own data back, and a disconnect gets no answer at all. Card callbacks are
    // answered with an empty response object and the rest with a null response. The data member of
    // the answer is always JSON text in a string, and the message id is copied as it is, even when
    // empty.
    const std::vector<Case> cases = {
        {{"SYSTEM", "ping", "m1", R"({"opaque":"x"})"},
         R"({"code":200,"data":"{\"opaque\":\"x\"}","headers":{"contentType":"application/json","messageId":"m1"},"message":"OK"})"},
        {{"SYSTEM", "disconnect", "m2", "{}"}, std::nullopt},
        {{"CALLBACK", std::string(DingTalk::cardTopic), "m3", "{}"},
         R"({"code":200,"data":"{\"response\":{}}","headers":{"contentType":"application/json","messageId":"m3"},"message":"OK"})"},
        {{"CALLBACK", std::string(DingTalk::robotTopic), "m4", "{}"},
         R"({"code":200,"data":"{\"response\":null}","headers":{"contentType":"application/json","messageId":"m4"},"message":"OK"})"},
        {{"EVENT", "other", "", ""},
         R"({"code":200,"data":"{\"response\":null}","headers":{"contentType":"application/json","messageId":""},"message":"OK"})"},
    };
    for (const auto& entry : cases) EXPECT_EQ(DingTalk::ack(entry.frame), entry.ack) << entry.frame.topic;
}

TEST(DingTalkGateway, RobotMessagesByType) {
    // Wraps the data in a frame of the right type and topic, so the rows below vary nothing but
    // the message itself.
    auto message = [](const std::string& data) {
        return DingTalk::incoming({"CALLBACK", std::string(DingTalk::robotTopic), "m", data});
    };
    using File = Mate::Incoming::File;
    struct Case {
        const char* name;
        std::string data;
        std::string text;
        std::vector<File> files;
    };
    // Text is trimmed, and a message without a msgtype is read as text. Audio gives its recognised
    // words. A picture falls back to pictureDownloadCode, and with neither code the message is
    // kept with no files. Rich text joins its text pieces with line breaks and collects the files
    // in order; a piece with a code but no type counts as a picture. A file holds its code, an
    // optional name and its kind.
    const std::vector<Case> cases = {
        {"text", R"({"senderStaffId":"u","msgtype":"text","text":{"content":"  /list \n"}})", "/list", {}},
        {"no type", R"({"senderStaffId":"u","text":{"content":"hi"}})", "hi", {}},
        {"text without content", R"({"senderStaffId":"u","text":{}})", "", {}},
        {"audio", R"({"senderStaffId":"u","msgtype":"audio","content":{"recognition":"批准"}})", "批准", {}},
        {"picture code only",
         R"({"senderStaffId":"u","msgtype":"picture","content":{"pictureDownloadCode":"p"}})",
         "",
         {File{"p", std::nullopt, "picture"}}},
        {"picture without codes", R"({"senderStaffId":"u","msgtype":"picture","content":{}})", "", {}},
        {"file",
         R"({"senderStaffId":"u","msgtype":"file","content":{"downloadCode":"d","fileName":"a.pdf"}})",
         "",
         {File{"d", "a.pdf", "file"}}},
        {"rich text",
         R"({"senderStaffId":"u","msgtype":"richText","content":{"richText":[{"text":"一"},{"downloadCode":"x"},{"type":"video","pictureDownloadCode":"v"},{"text":"二"}]}})",
         "一\n二",
         {File{"x", std::nullopt, "picture"}, File{"v", std::nullopt, "video"}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto got = message(entry.data);
        // Has to stop the test, because the checks after it read through the optional.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->text, entry.text);
        EXPECT_EQ(got->files, entry.files);
    }

    auto full = message(
        R"({"senderStaffId":"u1","senderNick":"小明","robotCode":"r","msgId":"m","conversationId":"c","conversationType":"1","chatbotCorpId":"corp","text":{"content":"x"}})");
    // Pins the order of the members, from sender, nickname and text to the organisation and the
    // direct flag. The flag is derived from the conversation type "1".
    EXPECT_EQ(full, (Mate::Incoming{"u1", "小明", "x", {}, "r", "m", "c", "1", "corp", true}));
    EXPECT_FALSE(message(R"({"senderStaffId":"u","conversationType":"2"})")->isDirect);
    // The number 1 is not the string "1", so such a message is not taken as one-to-one.
    EXPECT_FALSE(message(R"({"senderStaffId":"u","conversationType":1})")->isDirect);
    // A message needs a sender: an empty or missing senderStaffId drops it, whatever else it
    // holds.
    EXPECT_EQ(message(R"({"senderStaffId":""})"), std::nullopt);
    EXPECT_EQ(message(R"({"text":{"content":"x"}})"), std::nullopt);
    // The topic alone is not enough; the frame's type has to be CALLBACK as well.
    EXPECT_EQ(DingTalk::incoming({"SYSTEM", std::string(DingTalk::robotTopic), "", R"({"senderStaffId":"u"})"}),
              std::nullopt);
}

TEST(DingTalkGateway, TapsNeedTheButtonIdInsideTheContentText) {
    auto tap = [](const std::string& data) {
        return DingTalk::tap({"CALLBACK", std::string(DingTalk::cardTopic), "m", data});
    };
    // The content member is a string that holds JSON of its own, so it has to be parsed a second
    // time to reach the button id.
    EXPECT_EQ(
        tap(R"({"outTrackId":"zv-req-1","userId":"u","content":"{\"cardPrivateData\":{\"params\":{\"id\":\"y:ab\"}}}"})"),
        (Mate::Tap{"zv-req-1", "u", "y:ab"}));
    // The card id and the user are optional here and come back empty, so a caller that depends on
    // them must check for that.
    EXPECT_EQ(tap(R"({"content":"{\"cardPrivateData\":{\"params\":{\"id\":\"n\"}}}"})"), (Mate::Tap{"", "", "n"}));
    // Content sent as an object instead of text is refused even though the same id sits inside it;
    // the next check does the same for an id that is a number.
    EXPECT_EQ(tap(R"({"content":{"cardPrivateData":{"params":{"id":"y"}}}})"), std::nullopt);
    EXPECT_EQ(tap(R"({"content":"{\"cardPrivateData\":{\"params\":{\"id\":1}}}"})"), std::nullopt);
    // The data would make a valid tap, but the frame carries the robot topic, so it is not read as
    // one.
    EXPECT_EQ(DingTalk::tap({"CALLBACK", std::string(DingTalk::robotTopic), "m",
                             R"({"content":"{\"cardPrivateData\":{\"params\":{\"id\":\"y\"}}}"})"}),
              std::nullopt);
}

// Gateway text holding more members than any frame, message or tap has is refused unread,
// so a 4 MiB frame costs one pass: 300,000 headers, a message of 200,000 members, a tap whose
// content is as large. Commas and colons inside strings do not count.
TEST(DingTalkGateway, TextWithMoreMembersThanAnyFrameHasIsRefused) {
    std::string headers = R"({"type":"CALLBACK","headers":{"topic":"/v1.0/im/bot/messages/get")";
    // The headers object is left open here and closed in the next line, which also adds the data.
    // Apart from its number of members the frame is well formed, so the count is the only ground
    // for refusing it.
    for (int i = 0; i < 300'000; ++i) headers += ",\"k" + std::to_string(i) + "\":\"\"";
    EXPECT_EQ(DingTalk::frame(headers + R"(},"data":"{}"})"), std::nullopt);
    std::string members = "{";
    for (int i = 0; i < 200'000; ++i) members += "\"k" + std::to_string(i) + "\":1,";
    // The real message follows the 200,000 extra members and would be accepted without them.
    members += R"("senderStaffId":"u","msgtype":"text","text":{"content":"1234"}})";
    EXPECT_EQ(DingTalk::incoming({"CALLBACK", std::string(DingTalk::robotTopic), "m", members}), std::nullopt);
    EXPECT_EQ(DingTalk::tap({"CALLBACK", std::string(DingTalk::cardTopic), "m", members}), std::nullopt);
    // A limit that merely counted commas in the raw text would refuse this message. It has only a
    // few members, so it must be read and its text kept in full.
    const std::string punctuated(1'000'000, ',');
    auto message =
        DingTalk::incoming({"CALLBACK", std::string(DingTalk::robotTopic), "m",
                            R"({"senderStaffId":"u","msgtype":"text","text":{"content":")" + punctuated + R"("}})"});
    ASSERT_TRUE(message);
    // Compares lengths rather than contents, so a failure does not print a million commas.
    EXPECT_EQ(message->text.size(), punctuated.size());
}

TEST(DingTalkGateway, ShapeNamesKeysButNoContent) {
    // The message type and conversation type are shown as values; from the rest only key names
    // appear, sorted, and the message text does not. The content part is printed when there is a
    // content object and left out otherwise, as the check on garbage input shows.
    EXPECT_EQ(
        DingTalk::shape(R"({"msgtype":"text","text":{"content":"秘密"},"conversationType":"1","content":{"b":1,"a":2}})"),
        "text conversationType 1 content{a,b} keys{content,conversationType,msgtype,text}");
    EXPECT_EQ(DingTalk::shape("garbage"), "? conversationType ? keys{}");
}

TEST(DingTalkArchive, CrcMatchesTheStandardCheckValueAndZlib) {
    // 0xCBF43926 is the published check value of the common CRC-32 for these nine digits. A wrong
    // polynomial, bit order or final inversion would change it.
    EXPECT_EQ(DingTalk::crc32("123456789"), 0xCBF43926U);
    EXPECT_EQ(DingTalk::crc32(""), 0U);
    // The fixed seed gives the same bytes in each run, so a mismatch can be reproduced.
    std::mt19937 random(46);
    std::string data(100'000, '\0');
    // The cast keeps the low eight bits of each number, so zero bytes and bytes above 127 occur
    // too; the latter would expose a table lookup that used a signed char as its index.
    for (auto& c : data) c = static_cast<char>(random());
    TempDir folder;
    testsupport::writeText(folder.path() / "data", data);
    auto zlib = testsupport::runProcess({"/usr/bin/python3", "-c",
                                         "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))",
                                         (folder.path() / "data").string()});
    EXPECT_EQ(zlib.out, std::to_string(DingTalk::crc32(data)) + "\n");
}

TEST(DingTalkArchive, DosTimeAndDate) {
    // The time packs hours, minutes and half seconds: 13 * 2048 + 45 * 32 + 29 = 28093, so the odd
    // second 59 is lost. The date packs years since 1980, month and day: 44 * 512 + 3 * 32 + 5 =
    // 22629.
    EXPECT_EQ(DingTalk::dosTime(localDate(2024, 3, 5, 13, 45, 59)), (std::pair<std::uint16_t, std::uint16_t>(28093, 22629)));
    // The format cannot express a year before 1980, so 1975 is raised to 1980, whose year field is
    // 0. Month and day are kept, which leaves 1 * 32 + 2 = 34.
    EXPECT_EQ(DingTalk::dosTime(localDate(1975, 1, 2, 0, 0, 1)).second, 1 * 32 + 2);
}

TEST(DingTalkArchive, OneStoredEntryThatStandardToolsOpen) {
    struct Case {
        std::string name;
        std::string data;
    };
    // A plain name, a name beyond ASCII with 70,000 bytes of data, which is more than a 16-bit
    // length can hold, and an entry with no data at all.
    const std::vector<Case> cases = {
        {"run.sh", "#!/bin/sh\necho hi\n"}, {"报告 v2.log", std::string(70'000, 'x')}, {"empty", ""}};
    const Date modified = localDate(2024, 3, 5, 13, 45, 59);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::string archive = DingTalk::zipped(entry.name, entry.data, modified);
        // n counts the bytes of the UTF-8 name, not its characters, because the offsets below are
        // byte positions.
        const std::size_t n = entry.name.size(), length = entry.data.size();
        // The size is known before the archive is built: a local header of 30 + n bytes, the data,
        // a directory entry of 46 + n and an end record of 22. For "run.sh" with 18 bytes of data
        // that is 36 + 18 + 52 + 22 = 128. A mismatch stops the test, since the reads below rely
        // on these positions.
        ASSERT_EQ(archive.size(), DingTalk::zippedSize(n, length));
        auto little = [&](std::size_t at, int bytes) {
            std::uint32_t value = 0;
            // Starts at the highest byte, as ZIP fields are little-endian. The cast to an unsigned
            // byte keeps values from 0x80 up from being sign-extended over the bytes already
            // gathered.
            for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(archive[at + i]);
            return value;
        };
        // Bit 11 of the flags declares the name to be UTF-8; without it, readers may decode the
        // Chinese name with an old code page.
        EXPECT_EQ(little(6, 2), 0x0800u);
        EXPECT_EQ(little(14, 4), DingTalk::crc32(entry.data));
        // The end record is 22 bytes long when it has no comment, so it starts that far from the
        // end.
        const std::size_t end = archive.size() - 22;
        EXPECT_EQ(little(end, 4), 0x06054B50u);
        // The directory's size and starting position, which readers use to find the entry. Any
        // change to the header lengths has to be carried into both.
        EXPECT_EQ(little(end + 12, 4), 46 + n);
        EXPECT_EQ(little(end + 16, 4), 30 + n + length);

        TempDir folder;
        const auto file = folder.path() / "a.zip";
        testsupport::writeText(file, archive);
        auto tested = testsupport::runProcess({testsupport::toolOnPath("unzip"), "-t", file.string()});
        EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
        auto listed = testsupport::runProcess({testsupport::toolOnPath("zipinfo"), "-T", file.string()});
        // The entry was dated 13:45:59, but the time is stored in steps of two seconds, so the
        // tools show 58.
        EXPECT_NE(listed.out.find("20240305.134558"), std::string::npos) << listed.out;
        // testzip returns None when no entry fails its checksum, and unpacking into [i] fails
        // unless there is exactly one entry. Name and data are written as raw bytes so that no
        // text encoding or newline conversion alters them.
        auto python = testsupport::runProcess(
            {"/usr/bin/python3", "-c",
             "import sys, zipfile\n"
             "z = zipfile.ZipFile(sys.argv[1])\n"
             "assert z.testzip() is None\n"
             "[i] = z.infolist()\n"
             "sys.stdout.buffer.write(('%s|%s|%d|' % (i.filename, i.date_time, i.compress_type)).encode())\n"
             "sys.stdout.buffer.write(z.read(i))\n",
             file.string()});
        EXPECT_EQ(python.exitCode, 0) << python.err;
        // The 0 after the date is the compression type for stored data, so the content must come
        // back exactly as given, including the empty entry.
        EXPECT_EQ(python.out, entry.name + "|(2024, 3, 5, 13, 45, 58)|0|" + entry.data);
    }
    EXPECT_TRUE(DingTalk::fileTypes().contains("pptx"));
    EXPECT_FALSE(DingTalk::fileTypes().contains("sh"));
    // The exact count makes a type added to or dropped from the set show up here, even if it is
    // neither of the two tested by name.
    EXPECT_EQ(DingTalk::fileTypes().size(), 9u);
}
