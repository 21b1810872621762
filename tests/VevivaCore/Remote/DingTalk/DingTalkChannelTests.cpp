// The DingTalk channel against real TLS fakes on 127.0.0.1: an HTTPS server for the open
// API under DingTalk's own names (a test-only CA, the names sent here by resolve entries)
// and a Python `websockets` stream gateway. Time moves on a manual clock.
#include "VevivaCore/Remote/DingTalk/DingTalkChannel.h"

#include "Platform/Files/PrivateTemporaryFiles.h"
#include "Platform/Log.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/RemoteChannelFakes.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/DingTalk/DingTalkFakes.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace veviva;
using testsupport::HttpsTestServer;
using testsupport::Outcome;
using testsupport::PumpedQueue;
using testsupport::RecordingHost;
using testsupport::TempDir;
using dingtalktest::DingTalkFakes;
using dingtalktest::robotFrame;
namespace fs = std::filesystem;

namespace {

// Builds the full text of the answer the channel must send for one frame, so checks compare whole
// strings instead of picking out fields. The data argument goes in as a JSON string, not as an
// object: for {"response":null} the quotes inside it come out escaped in the result.
std::string ackOf(const std::string& messageID, const std::string& data) {
    return json::compact(Json{{"code", 200},
                              {"data", data},
                              {"headers", {{"contentType", "application/json"}, {"messageId", messageID}}},
                              {"message", "OK"}});
}

// Counts the entries of /proc/self/fd, which exists on Linux only. Listing the folder opens a
// descriptor of its own and that one is counted too, so the number is useful only for comparing
// two calls, where the extra one cancels out.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Reads each thread's name from its comm file. Linux keeps at most 15 characters of a thread name,
// so a longer name passed in would never match; "wss connection" has 14. A thread that ends
// between the listing and the read leaves the line empty and is not counted.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    return count;
}

}  // namespace

TEST(DingTalkChannel, ConnectsAcknowledgesBeforeHandingOnAndClosesAtOnce) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // Both baselines are taken once the fakes are up and before the channel exists, so the
    // comparisons at the end of the test see only what the channel itself added and gave back.
    const int threadsBefore = threadsNamed("wss connection");
    const std::size_t descriptorsBefore = openDescriptors();
    auto channel = fakes.channel();
    channel->run();
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 1; }));
    // The ticket holds a slash, which must reach the gateway as %2F: the channel has to escape the
    // ticket as a query value, not paste it into the address.
    EXPECT_EQ(fakes.gatewaySaid("open "), "/connect?ticket=tk%2F1");
    EXPECT_EQ(fakes.host->statuses.front(), RemoteStatus::connecting());
    EXPECT_EQ(fakes.host->counts, 1);  // the connection request alone
    EXPECT_EQ(fakes.host->syncs, 1);
    EXPECT_EQ(threadsNamed("wss connection"), threadsBefore + 1);
    auto opened = fakes.requests("/v1.0/gateway/connections/open");
    ASSERT_EQ(opened.size(), 1u);
    // Opening a connection does without an access token. That is also why the count above is 1:
    // fetching a token would have been a second counted request.
    EXPECT_EQ(opened[0].headers.count("x-acs-dingtalk-access-token"), 0u);

    // A robot message: acknowledged, then handed on once; its robot code remembered.
    fakes.tellGateway("text " + robotFrame("f1", "robot-9"));
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->messages.size() == 1; }));
    // The data of an answer depends on the kind of frame: {"response":null} for a robot message,
    // {"response":{}} for a card tap, and the frame's own data sent back for a ping.
    EXPECT_EQ(fakes.gatewaySaid("text "), ackOf("f1", R"({"response":null})"));
    EXPECT_EQ(fakes.host->messages[0].text, "/list");
    EXPECT_TRUE(fakes.host->messages[0].isDirect);
    // The channel learns its robot code from the incoming frame and also stores it with the corp
    // id in the defaults. A channel built later without a robot code reads the stored one.
    EXPECT_EQ(channel->robot(), "robot-9");
    EXPECT_EQ(fakes.defaults->stringValue("remote.seenRobotCode"), "robot-9");
    EXPECT_EQ(fakes.defaults->stringValue("remote.corpId"), "corp");

    // A tap sent as bytes: acknowledged with the card answer and handed on once, no message.
    const std::string tap =
        json::compact(Json{{"type", "CALLBACK"},
                           {"headers", {{"topic", "/v1.0/card/instances/callback"}, {"messageId", "f2"}}},
                           {"data", json::compact(Json{{"outTrackId", "zv-req-1"},
                                                       {"userId", "owner"},
                                                       {"content", R"({"cardPrivateData":{"params":{"id":"y:ab"}}})"}})}});
    // The tap is JSON in three layers: the frame, its data as text, and inside that the content as
    // text again. The action "y:ab" comes from cardPrivateData.params.id in the innermost layer,
    // so each layer has to be parsed on its own.
    fakes.tellGateway("bytes " + tap);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->taps.size() == 1; }));
    EXPECT_EQ(fakes.gatewaySaid("text "), ackOf("f2", R"({"response":{}})"));
    EXPECT_EQ(fakes.host->taps[0], (Mate::Tap{"zv-req-1", "owner", "y:ab"}));
    EXPECT_EQ(fakes.host->messages.size(), 1u);
    EXPECT_EQ(fakes.host->counts, 1);  // frames cost no call

    // The gateway's own ping: answered with its data.
    fakes.tellGateway(R"(text {"type":"SYSTEM","headers":{"topic":"ping","messageId":"p1"},"data":"{\"opaque\":\"x\"}"})");
    EXPECT_EQ(fakes.gatewaySaid("text "), ackOf("p1", R"({"opaque":"x"})"));

    // A disconnect notice: no answer, no failure, the socket closed (1001), back 2 s later.
    fakes.tellGateway(R"(text {"type":"SYSTEM","headers":{"topic":"disconnect","messageId":"d1"},"data":"{}"})");
    EXPECT_EQ(fakes.gatewaySaid("closed "), "1001");
    ASSERT_TRUE(fakes.queue->until([&] { return !channel->isConnected(); }));
    // 1.9 s and then 0.1 s close in on the two-second delay from both sides: no new connection
    // request may be counted before it is over, and one must follow once it is.
    fakes.queue->queue.advance(1.9);
    EXPECT_EQ(fakes.host->counts, 1);
    fakes.queue->queue.advance(0.1);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 2; }));
    EXPECT_EQ(fakes.host->counts, 2);
    // The whole history is searched, not just the last status, so a failure shown for a moment
    // during the planned reconnect would be caught too.
    for (const auto& status : fakes.host->statuses) EXPECT_NE(status.kind, RemoteStatus::Kind::failed);

    // With the host gone, frames are still acknowledged.
    channel->setHost({});
    fakes.tellGateway("text " + robotFrame("f4", "robot-9"));
    EXPECT_EQ(fakes.gatewaySaid("text "), ackOf("f4", R"({"response":null})"));
    channel->setHost(fakes.host);

    // Cancelled: closed at once with 1001; a frame already on its way reaches nobody.
    fakes.tellGateway("text " + robotFrame("f3", "robot-9"));
    channel->stop();
    EXPECT_EQ(fakes.gatewaySaid("closed "), "1001");
    // Two minutes is longer than the delay before a normal reconnect and longer than a keep-alive
    // period, so a timer that survived the stop would fire here and show up in the counts below.
    fakes.queue->queue.advance(120);
    // Still only f1: f4 came while there was no host and f3 just before the stop, and neither may
    // turn up later, even though the host is set again in between.
    EXPECT_EQ(fakes.host->messages.size(), 1u);
    EXPECT_EQ(fakes.host->connectedCount(), 2);
    // Nothing waits for these two checks, so by now the connection's thread must have ended and
    // its socket must be closed. A descriptor or thread kept after the stop makes the numbers
    // differ from the baselines.
    EXPECT_EQ(threadsNamed("wss connection"), threadsBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, FailedAttemptsBackOffAndRefusedCredentialsWaitTenMinutes) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // The route's handler reads this at each request, so setting it later turns the replies from
    // 500 into 403 without replacing the route.
    std::atomic<int> status{500};
    fakes.route("/v1.0/gateway/connections/open", [&](const auto&) {
        return DingTalkFakes::json(Json{{"message", "忙"}}, status.load());
    });
    auto channel = fakes.channel();
    channel->run();
    auto attempts = [&] { return static_cast<int>(fakes.requests("/v1.0/gateway/connections/open").size()); };
    // The delay doubles after each failure and is capped at a minute: 2, 4, 8, 16, 32, then 60
    // where doubling would give 64. The second 60 shows that it stays there.
    for (double wait : {2.0, 4.0, 8.0, 16.0, 32.0, 60.0, 60.0}) {
        const int before = fakes.host->counts;
        // One timer on the clock means the failure has been handled and the retry is scheduled.
        // Advancing earlier would spend the time before the retry timer exists, and the wait
        // measured below would be wrong.
        ASSERT_TRUE(fakes.queue->until([&] { return fakes.queue->queue.timedCount() == 1; }));
        EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("钉钉返回错误：忙"));
        // Stops a hundredth of a second short of the delay, then goes the rest of the way, so a
        // retry that comes too early fails the first check and one that comes too late fails the
        // second.
        fakes.queue->queue.advance(wait - 0.01);
        EXPECT_EQ(fakes.host->counts, before) << wait;
        fakes.queue->queue.advance(0.01);
        EXPECT_EQ(fakes.host->counts, before + 1) << wait;
    }
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.queue->queue.timedCount() == 1; }));
    status = 403;
    const int beforeRefusal = attempts();
    fakes.queue->queue.advance(60);
    // Both conditions are needed: the attempt count shows that the request answered with 403 has
    // arrived, the timer count that its refusal has been handled and the next try is on the clock.
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.queue->queue.timedCount() == 1 && attempts() == beforeRefusal + 1; }));
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("钉钉拒绝了访问：忙"));
    // 599 s and 1 s make the ten minutes. A refusal leaves the doubling delays altogether: with
    // the cap of 60 s there would have been several more attempts by now.
    fakes.queue->queue.advance(599);
    EXPECT_EQ(attempts(), beforeRefusal + 1);
    fakes.queue->queue.advance(1);
    ASSERT_TRUE(fakes.queue->until([&] { return attempts() == beforeRefusal + 2; }));
    channel->stop();

    // Without a client id nothing is sent or counted.
    auto empty = fakes.channel(" ");
    // Taken before the run, because the same host has already counted the requests of the first
    // channel.
    const int counted = fakes.host->counts;
    empty->run();
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->statuses.back().kind == RemoteStatus::Kind::failed; }));
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("请先填写 Client ID。"));
    EXPECT_EQ(fakes.host->counts, counted);
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, UnansweredFirstPingFailsAfterTenSeconds) {
    DingTalkFakes fakes("withhold");
    ASSERT_TRUE(fakes.ok());
    auto channel = fakes.channel();
    channel->run();
    // The gateway has accepted the socket, yet the channel must go on reporting that it is
    // connecting. Connected is reported only after the first ping has been answered, and this
    // gateway withholds that answer.
    EXPECT_TRUE(fakes.gatewaySaid("open ").has_value());
    // Opened: only the ping's own time limit waits on the clock.
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.queue->queue.timedCount() == 1; }));
    fakes.queue->queue.advance(9.9);
    EXPECT_EQ(fakes.host->connectedCount(), 0);
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::connecting());
    fakes.queue->queue.advance(0.1);
    // Checked straight after the clock moves, with no wait: the time limit itself reports the
    // failure and does not depend on the socket closing first.
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("连接超时。"));
    // The next attempt, 2 s later, meets a gateway that answers.
    fakes.queue->queue.advance(2);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 1; }));
    channel->stop();
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, TrustIsCheckedForTheGatewayToo) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    struct Case {
        const char* name;
        // Works on a fresh set of services taken for each case, so what one case changes does not
        // carry over to the next.
        std::function<void(DingTalkServices&)> change;
    };
    TempDir other;
    // An authority that did not sign the certificate the gateway shows. Only the socket's list of
    // authorities is replaced with its bundle, so the request to the open API keeps its own
    // settings.
    testsupport::TestAuthority stranger(other.path(), "Stranger CA");
    const std::vector<Case> cases = {
        {"an untrusted authority", [&](auto& services) { services.socket.certificateAuthorities = stranger.bundle(); }},
        {"another name's certificate",
         [&](auto& services) {
             services.socket.resolve = {{.host = "wss.example.com", .port = 1, .address = "127.0.0.1"}};
         }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto services = fakes.services();
        entry.change(services);
        // Each case gets its own host, so the wait for two statuses starts from zero: the first is
        // connecting, the second must be the failure.
        auto host = std::make_shared<RecordingHost>();
        DingTalkChannel channel("id", "secret", "", "", services);
        channel.setHost(host);
        channel.run();
        ASSERT_TRUE(fakes.queue->until([&] { return host->statuses.size() == 2; }));
        EXPECT_EQ(host->statuses[1].kind, RemoteStatus::Kind::failed);
        channel.stop();
    }
    // A plain ws:// endpoint is refused before anything connects.
    fakes.route("/v1.0/gateway/connections/open", [](const auto&) {
        return DingTalkFakes::json(Json{{"endpoint", "ws://x/"}, {"ticket", "t"}});
    });
    auto channel = fakes.channel();
    channel->run();
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->statuses.size() == 2; }));
    // An endpoint that is not wss is treated as if none had been returned, so the error speaks of
    // a missing address and not of a failed connection.
    EXPECT_EQ(fakes.host->statuses[1], RemoteStatus::failed("钉钉没有返回 Stream 连接地址。"));
    channel->stop();
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, TokenIsKeptUntilFiveMinutesBeforeItsEndAndEveryRequestIsCounted) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    fakes.route("/v1.0/im/group/update", [](const auto&) { return DingTalkFakes::json(Json::object()); });
    auto channel = fakes.channel();
    // Renames once and waits for the end of it, so no request is under way when the clock is moved
    // between calls. Each call costs one counted request, and one more when a token has to be
    // fetched.
    auto rename = [&] {
        Outcome<RemoteDone> outcome;
        channel->rename({"cid", "chat", "旧"}, "新", outcome.completion());
        EXPECT_TRUE(fakes.queue->until([&] { return outcome.done(); }));
        EXPECT_EQ(outcome.failure(), "");
    };
    rename();
    EXPECT_EQ(fakes.requests("/v1.0/oauth2/accessToken").size(), 1u);
    EXPECT_EQ(fakes.host->counts, 2);
    // 6899 s is one second short of 6900, which is 7200 minus the five minutes of margin. The kept
    // token still serves here; one second later a new one must be fetched although the old has not
    // run out yet.
    fakes.queue->queue.advance(6899);
    rename();
    EXPECT_EQ(fakes.requests("/v1.0/oauth2/accessToken").size(), 1u);
    fakes.queue->queue.advance(1);
    rename();
    EXPECT_EQ(fakes.requests("/v1.0/oauth2/accessToken").size(), 2u);
    // Two token requests and three renames: token fetches count like any other request.
    EXPECT_EQ(fakes.host->counts, 5);
    auto updates = fakes.requests("/v1.0/im/group/update");
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].headers.at("x-acs-dingtalk-access-token"), "T1");
    // A rename names the group by its chat id, the second field of the group, and not by the
    // conversation id "cid" that messages and read checks use.
    EXPECT_EQ(updates[0].body, R"({"chatid":"chat","name":"新"})");

    // A refused token is no token: the error reaches the caller, nothing is kept.
    fakes.route("/v1.0/oauth2/accessToken", [](const auto&) { return DingTalkFakes::json(Json{{"message", "bad"}}, 401); });
    // Puts the kept token well past its end, so the next rename has to ask for a new one and meets
    // the refusal.
    fakes.queue->queue.advance(7200);
    Outcome<RemoteDone> refused;
    channel->rename({"cid", "chat", "旧"}, "新", refused.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return refused.done(); }));
    EXPECT_EQ(refused.failure(), "钉钉拒绝了访问：bad");
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, MessagesFilesGroupsAndCards) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    std::vector<std::string> logged;
    // The sink writes into a local list by reference, which is why it is taken out again before
    // the list goes away at the end of the test.
    Log::setSink([&](Log::Level, std::string_view, std::string_view line) { logged.emplace_back(line); });
    for (const char* path : {"/v1.0/robot/oToMessages/batchSend", "/v1.0/robot/groupMessages/send"})
        fakes.route(path, [](const auto&) { return DingTalkFakes::json(Json{{"processQueryKey", "q1"}}); });
    fakes.route("/media/upload", [](const auto&) { return DingTalkFakes::json(Json{{"errcode", 0}, {"media_id", "@m"}}); });
    for (const char* path : {"/v1.0/card/instances", "/v1.0/card/instances/deliver"})
        fakes.route(path, [](const auto&) { return DingTalkFakes::json(Json::object()); });
    auto channel = fakes.channel("id", "robot");
    const Mate::Group group{"cid", "chat", "群"};

    // Markdown: send links in private, plain commands in a group; the group's key comes back.
    Outcome<std::optional<RemoteSent>> toGroup;
    channel->send("标题", Mate::Markdown("回 ") + Mate::link("批准", "/y ab"), group, toGroup.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return toGroup.done(); }));
    // A sent message is known by its query key together with the group's conversation id. The id
    // decides later which query a read check uses; a private message has none.
    EXPECT_EQ(std::get<std::optional<RemoteSent>>(*toGroup.result), (RemoteSent{"q1", "cid"}));
    auto groupSent = json::parseObject(fakes.requests("/v1.0/robot/groupMessages/send").at(0).body).value();
    // msgParam is itself JSON in a string, so it is compared as text. In a group a link turns into
    // its label and the command in backticks, while in private it becomes a link that sends the
    // command.
    EXPECT_EQ(groupSent["msgParam"], R"({"text":"回 批准 `/y ab`","title":"标题"})");
    EXPECT_EQ(groupSent["coolAppCode"], "cool");

    // Files: a PDF as it is, a script zipped under "run.sh.zip", too large refused before packing.
    Outcome<RemoteDone> pdf, script, huge;
    channel->sendFile("%PDF-1.4", "Report.PDF", RemotePerson{"owner"}, pdf.completion());
    // Waits for the first file before sending the second, so the order of the uploads is certain
    // and they can be told apart by index below.
    ASSERT_TRUE(fakes.queue->until([&] { return pdf.done(); }));
    channel->sendFile("echo hi\n", "run.sh", RemotePerson{"owner"}, script.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return script.done(); }));
    EXPECT_EQ(pdf.failure() + script.failure(), "");
    auto uploads = fakes.requests("/media/upload");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_NE(uploads[0].body.find("filename=\"Report.PDF\""), std::string::npos);
    // The content has to begin with PK, the signature of a zip file, right after the blank line
    // that ends the part's headers. So the script was really packed and not just given a new name.
    EXPECT_NE(uploads[1].body.find("filename=\"run.sh.zip\"\r\nContent-Type: application/octet-stream\r\n\r\nPK"),
              std::string::npos);
    // The log line holds the lower-cased extension and whether the file was packed. Whole lines
    // are compared, so one that also carried the file's name would not match.
    EXPECT_NE(std::find(logged.begin(), logged.end(), "uploaded sh zipped"), logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "uploaded pdf"), logged.end());
    auto sent = fakes.requests("/v1.0/robot/oToMessages/batchSend");
    EXPECT_EQ(json::parseObject(sent.back().body).value()["msgParam"],
              R"({"fileName":"run.sh.zip","fileType":"zip","mediaId":"@m"})");
    // 20 × 1024 × 1024 is 20,971,520, so this is one byte over. A run of one letter would shrink
    // to almost nothing in a zip; that it is still refused shows the limit applies to the size
    // before packing.
    channel->sendFile(std::string(20'971'521, 'x'), "big.log", RemotePerson{"owner"}, huge.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return huge.done(); }));
    EXPECT_EQ(huge.failure(), "20 MB，超过钉钉单个文件 20 MB");
    EXPECT_EQ(fakes.requests("/media/upload").size(), 2u);

    // Cards without a template (none, or one that is no template's identifier): a plain
    // message whose links send what the buttons do; a button with no typed form is left out.
    // Nothing can be pinned.
    for (const char* stored : {"", "tpl.schema", "4f0e8d1a-3b2c-4d5e-8f90-a1b2c3d4e5f6"}) {
        SCOPED_TRACE(stored);
        // The channel was built before this is set, so the template must be read from the defaults
        // at each use and not kept from construction.
        fakes.defaults->set("remote.cardTemplateID", std::string(stored));
        EXPECT_FALSE(channel->canPin());
        Outcome<RemoteDone> plainCard;
        channel->postCard("zv-req-1", "权限", Mate::Markdown("要运行 ls"),
                          {{"批准", "y:ab", "blue", "/y ab"}, {"4", "a:ab:4", "blue", "/ans ab 4"}, {"看", "v:ab", "blue"}},
                          RemotePerson{"owner"}, plainCard.completion());
        ASSERT_TRUE(fakes.queue->until([&] { return plainCard.done(); }));
        // The links follow the text after a blank line, two spaces apart. Commands are escaped
        // inside them: "/y ab" becomes %2Fy%20ab, since a bare space would break the Markdown
        // link.
        EXPECT_EQ(
            json::parseObject(fakes.requests("/v1.0/robot/oToMessages/batchSend").back().body).value()["msgParam"],
            R"j({"text":"要运行 ls\n\n[批准](dtmd://dingtalkclient/sendMessage?content=%2Fy%20ab)  [4](dtmd://dingtalkclient/sendMessage?content=%2Fans%20ab%204)","title":"权限"})j");
    }
    EXPECT_TRUE(fakes.requests("/v1.0/card/instances").empty());

    // With one: made, then delivered into the group; its update keeps the group's form.
    fakes.defaults->set("remote.cardTemplateID", std::string(" 4F0E8D1A-3b2c-4d5e-8f90-a1b2c3d4e5f6.schema "));
    // An identifier counts only with its .schema ending: the same one without it was refused
    // above, and so was "tpl.schema". Blanks around it and capital letters do no harm.
    EXPECT_TRUE(channel->canPin());
    Outcome<RemoteDone> card, update;
    channel->postCard("zv-req-2", "权限", Mate::link("批准", "/y ab"), {{"批准", "y:ab", "blue"}}, group, card.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return card.done(); }));
    EXPECT_EQ(card.failure(), "");
    // The blanks are trimmed, but the capitals are sent just as they were stored.
    EXPECT_EQ(json::parseObject(fakes.requests("/v1.0/card/instances").at(0).body).value()["cardTemplateId"],
              "4F0E8D1A-3b2c-4d5e-8f90-a1b2c3d4e5f6.schema");
    auto delivered = json::parseObject(fakes.requests("/v1.0/card/instances/deliver").at(0).body).value();
    EXPECT_EQ(delivered["openSpaceId"], "dtv1.card//IM_GROUP.cid");
    fakes.route("/v1.0/card/instances", [](const auto&) { return DingTalkFakes::json(Json::object()); });
    channel->updateCard("zv-req-2", "权限", Mate::link("批准", "/y ab") + Mate::Markdown("\n\n**✓ 已处理**"), {},
                        update.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return update.done(); }));
    auto updates = fakes.requests("/v1.0/card/instances");
    // Making a card and updating it use the same path, so both requests are recorded here and only
    // the method tells them apart: the second is the PUT.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].method, "PUT");
    // The update call is not told where the card went. The channel has to remember from the
    // posting that "zv-req-2" is in a group; otherwise the link would come out in its private
    // form.
    EXPECT_EQ(json::parseObject(updates[1].body).value()["cardData"]["cardParamMap"]["markdown"],
              "批准 `/y ab`\n\n**✓ 已处理**");

    // A group whose cool app cannot be installed is taken down again; the install error stands.
    fakes.route("/v1.0/im/group/create", [](const auto&) {
        return DingTalkFakes::json(Json{{"openConversationId", "new"}, {"chatid", "c2"}});
    });
    fakes.route("/v1.0/coolApp/shortcuts/plugins/install", [](const auto&) {
        return DingTalkFakes::json(Json{{"message", "未安装"}}, 400);
    });
    // The clean-up fails as well, with 500, so that the check below can tell which of the two
    // errors reaches the caller.
    fakes.route("/v1.0/im/chat/scenegroup/disband", [](const auto&) { return DingTalkFakes::json(Json{}, 500); });
    Outcome<Mate::Group> created;
    channel->createGroup("[C] 任务", "owner", created.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return created.done(); }));
    EXPECT_EQ(created.failure(), "钉钉返回错误：未安装");
    // The group to take down is the one just made, named by the conversation id from the creation
    // reply.
    EXPECT_EQ(json::parseObject(fakes.requests("/v1.0/im/chat/scenegroup/disband").at(0).body).value(),
              (Json{{"openConversationId", "new"}}));
    Log::setSink(nullptr);
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, ReceiptsReadChecksAndEntries) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    std::vector<std::string> logged;
    Log::setSink([&](Log::Level, std::string_view, std::string_view line) { logged.emplace_back(line); });
    auto channel = fakes.channel("id", "robot");

    // No ids: no request, nothing logged; a refused receipt is only logged.
    int receipts = 0;
    // Adds 1 when the callback gets no undo and 10 when it gets one, so a single number shows both
    // how often it was called and with what.
    channel->receipt(Mate::Incoming{}, [&](std::function<void()> undo) { receipts += undo ? 10 : 1; });
    // Not called yet: even with nothing to do, the callback comes through the queue and not from
    // inside the call, so callers can rely on one order.
    EXPECT_EQ(receipts, 0);
    fakes.queue->queue.drain();
    EXPECT_EQ(receipts, 1);
    EXPECT_EQ(fakes.host->counts, 0);
    Mate::Incoming message;
    message.messageID = "m";
    message.conversationID = "cid";
    channel->receipt(message, [&](std::function<void()> undo) { receipts += undo ? 10 : 1; });
    // The total goes from 1 to 2, so the refused receipt also ended without an undo: there is
    // nothing to take back.
    ASSERT_TRUE(fakes.queue->until([&] { return receipts == 2; }));
    EXPECT_NE(std::find(logged.begin(), logged.end(), "receipt: 钉钉返回错误：no route"), logged.end());
    EXPECT_EQ(json::parseObject(fakes.requests("/v1.0/robot/emotion/reply").at(0).body).value()["openMsgId"], "m");

    // Read checks: the group query for a group, the one-to-one one otherwise; only the reader counts.
    fakes.route("/v1.0/robot/groupMessages/query", [](const auto&) {
        return DingTalkFakes::json(Json{{"readUserIds", {"owner"}}});
    });
    fakes.route("/v1.0/robot/oToMessages/readStatus", [](const auto&) {
        return DingTalkFakes::json(Json{{"messageReadInfoList", {{{"userId", "other"}, {"readStatus", "READ"}}}}});
    });
    Outcome<bool> inGroup, inPrivate;
    // The conversation id chooses the query: set, it asks for the group; empty, as in the next
    // call, for the one-to-one message.
    channel->hasRead({"k", "cid"}, "owner", inGroup.completion());
    channel->hasRead({"k/1", std::nullopt}, "owner", inPrivate.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return inGroup.done() && inPrivate.done(); }));
    EXPECT_TRUE(std::get<bool>(*inGroup.result));
    // The reply does hold a read entry, but for "other". Taking any reader at all as the answer
    // would wrongly give true here.
    EXPECT_FALSE(std::get<bool>(*inPrivate.result));
    EXPECT_EQ(fakes.requests("/v1.0/robot/oToMessages/readStatus").at(0).target,
              "/v1.0/robot/oToMessages/readStatus?robotCode=robot&processQueryKey=k%2F1");

    // Entries already installed in order: one query, nothing else.
    std::vector<DingTalk::Shortcut> wanted;
    // Built from the channel's own list, so the comparison keeps matching when a command in it is
    // changed.
    for (const auto& [command, icon] : DingTalkChannel::entries()) wanted.push_back({command, command, command, ""});
    Json installed = Json::array();
    for (const auto& entry : wanted)
        installed.push_back(
            {{"name", json::compact(Json{{"zh_CN", entry.name}})}, {"mobileUrl", DingTalk::sendURL(entry.command)}});
    fakes.route("/v1.0/robot/plugins/query", [installed](const auto&) {
        return DingTalkFakes::json(Json{{"pluginInfoList", installed}});
    });
    Outcome<RemoteDone> same;
    channel->syncEntries(same.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return same.done(); }));
    EXPECT_EQ(same.failure(), "");
    EXPECT_EQ(fakes.requests("/v1.0/robot/plugins/clear").size() + fakes.requests("/v1.0/robot/plugins/set").size(), 0u);

    // Otherwise cleared, four icons uploaded once, the set sent; a second run uploads nothing.
    Json reversed = Json::array();
    // The same entries in reverse order: order is part of the comparison, so this has to count as
    // a difference and not as already installed.
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) reversed.push_back(*it);
    fakes.route("/v1.0/robot/plugins/query", [reversed](const auto&) {
        return DingTalkFakes::json(Json{{"pluginInfoList", reversed}});
    });
    for (const char* path : {"/v1.0/robot/plugins/clear", "/v1.0/robot/plugins/set"})
        fakes.route(path, [](const auto&) { return DingTalkFakes::json(Json::object()); });
    fakes.route("/media/upload", [](const auto&) { return DingTalkFakes::json(Json{{"errcode", 0}, {"media_id", "@i"}}); });
    // The query goes on answering with the reversed set, so the second round clears and sets
    // again. The uploads stay at four because the media ids from the first round are used again.
    for (int round = 1; round <= 2; ++round) {
        Outcome<RemoteDone> changed;
        channel->syncEntries(changed.completion());
        ASSERT_TRUE(fakes.queue->until([&] { return changed.done(); }));
        EXPECT_EQ(changed.failure(), "");
        EXPECT_EQ(fakes.requests("/v1.0/robot/plugins/clear").size(), static_cast<std::size_t>(round));
        EXPECT_EQ(fakes.requests("/media/upload").size(), 4u);
    }
    auto set = json::parseObject(fakes.requests("/v1.0/robot/plugins/set").at(0).body).value();
    EXPECT_EQ(set["pluginInfoList"].size(), 4u);
    EXPECT_EQ(set["pluginInfoList"][0]["icon"], "@i");
    EXPECT_NE(std::find(logged.begin(), logged.end(), "entries set: 4"), logged.end());
    Log::setSink(nullptr);
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, DownloadsOnlyWhole2xxFilesOverHttps) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // The download route reads this at each request, so every step below picks its file by
    // changing it.
    std::string address;
    fakes.route("/v1.0/robot/messageFiles/download", [&](const auto&) {
        return DingTalkFakes::json(Json{{"downloadUrl", address}});
    });
    fakes.route("/files/ok", [](const auto&) {
        return HttpsTestServer::Reply{
            .status = 200, .body = "hello", .headers = {{"Content-Type", "text/plain; charset=utf-8"}}};
    });
    fakes.route("/files/missing", [](const auto&) { return HttpsTestServer::Reply{.status = 404, .body = "gone"}; });
    auto channel = fakes.channel("id", "robot");
    const fs::path folder = fileio::privateTemporaryFolder();
    // Counts the channel's temporary files by their prefix. The folder may already hold some, so
    // results are compared with the number taken before the first download.
    auto leftovers = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("dingtalk-")) ++count;
        return count;
    };
    const int before = leftovers();

    address = "HTTP" + fakes.fileURL("/files/ok").substr(5);  // "http" is taken as "https"
    Outcome<RemoteDownload> ok;
    channel->download({"code", "a.txt", "file"}, ok.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return ok.done(); }));
    ASSERT_EQ(ok.failure(), "");
    const auto& file = std::get<RemoteDownload>(*ok.result);
    EXPECT_EQ(testsupport::readText(file.url), "hello");
    EXPECT_EQ(testsupport::fileMode(file.url), 0600u);
    // The charset after the semicolon is dropped; only the type itself is handed on.
    EXPECT_EQ(file.mimeType, "text/plain");
    // A finished download belongs to the caller, and the channel does not delete it. Left here, it
    // would make the later counts one higher than the baseline.
    fs::remove(file.url);

    address = fakes.fileURL("/files/missing");
    Outcome<RemoteDownload> missing;
    channel->download({"code", std::nullopt, "file"}, missing.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return missing.done(); }));
    EXPECT_EQ(missing.failure(), "钉钉返回错误：HTTP 404");
    EXPECT_EQ(leftovers(), before);

    // Too large, or stalled: given up, nothing left behind.
    fakes.route("/files/stalled", [](const auto&) { return HttpsTestServer::Reply{.neverAnswer = true}; });
    auto services = fakes.services();
    // Four bytes, so the five of "hello" are already too many. The message then speaks of 0 MB, as
    // the limit is shown in whole megabytes.
    services.downloadLimit = 4;
    services.downloadSeconds = 1;
    DingTalkChannel limited("id", "secret", "robot", "", services);
    for (const char* path : {"/files/ok", "/files/stalled"}) {
        SCOPED_TRACE(path);
        address = fakes.fileURL(path);
        Outcome<RemoteDownload> refused;
        limited.download({"code", std::nullopt, "file"}, refused.completion());
        ASSERT_TRUE(fakes.queue->until([&] { return refused.done(); }));
        // Compared as a std::string so that the characters are compared and not the two pointers.
        EXPECT_EQ(refused.failure(), path == std::string("/files/ok") ? "文件超过 0 MB，没有下载。" : "请求超时。");
        EXPECT_EQ(leftovers(), before);
    }

    // Only http is turned into https. Any other scheme is treated as if there were no address at
    // all.
    address = "ftp://files.dingtalk.com/x";
    Outcome<RemoteDownload> otherScheme;
    channel->download({"code", std::nullopt, "file"}, otherScheme.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return otherScheme.done(); }));
    EXPECT_EQ(otherScheme.failure(), "钉钉没有给出文件的下载地址。");
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, ConstructionTrimsAndSmallProperties) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->set("remote.seenRobotCode", "seen");
    defaults->set("remote.corpId", "corp");
    DingTalkServices services;
    services.queue = std::make_shared<ManualMainQueue>();
    services.executor = std::make_shared<ManualExecutor>();
    services.clock = std::make_shared<ManualClock>();
    services.defaults = defaults;
    DingTalkChannel channel(" id\n", "secret", "", "  ", services);
    EXPECT_EQ(channel.clientID(), "id");
    // The last text argument is only blanks, which are trimmed away, so it counts as not given and
    // groups are not ready.
    EXPECT_FALSE(channel.groupsReady());
    // The robot argument is empty, so the remembered code stands in. With that removed as well,
    // the check at the end gets the client id.
    EXPECT_EQ(channel.robot(), "seen");
    EXPECT_EQ(channel.at(), "@我 ");
    EXPECT_EQ(channel.groupLink({"cid", "chat", "n"}),
              "https://applink.dingtalk.com/page/conversation?corpId=corp&chatId=chat");
    // The link needs the chat id; without one there is no link, and not one with an empty value.
    EXPECT_EQ(channel.groupLink({"cid", "", "n"}), std::nullopt);
    EXPECT_EQ(channel.muted(Mate::Markdown("x")).text(), "<font size=12 color=common_level3_base_color>x</font>");
    channel.disconnect();  // never connected: nothing happens
    DingTalkChannel unset("id", "secret", "", "", services);
    defaults->remove("remote.seenRobotCode");
    EXPECT_EQ(DingTalkChannel("id", "secret", "", "", services).robot(), "id");
}

namespace {

// Reads "picture" bytes as pictures of any size; each edge tried gives a JPEG of that many KiB.
struct SimulatedPictures final : ImageCoding {
    std::vector<int> edges;
    std::optional<std::string> jpeg(std::string_view bytes, int longestEdge, double, std::size_t) override {
        // Noted before the bytes are looked at, so a file that cannot be read as a picture still
        // leaves the one edge that was tried.
        edges.push_back(longestEdge);
        if (!bytes.starts_with("picture")) return std::nullopt;
        // The size follows from the edge alone: 2048 gives 2,097,152 bytes, 1200 gives 1,228,800
        // and 900 gives 921,600. That lets the cases below see how far the shrinking goes.
        return std::string(static_cast<std::size_t>(longestEdge) * 1024, 'j');
    }
    std::string icon(std::string_view, std::string_view, int) override { return "png"; }
};

}  // namespace

TEST(DingTalkChannel, PicturesGoAsTheyAreShrunkOrAsFiles) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    fakes.route("/media/upload", [](const auto&) { return DingTalkFakes::json(Json{{"errcode", 0}, {"media_id", "@m"}}); });
    fakes.route("/v1.0/robot/oToMessages/batchSend", [](const auto&) { return DingTalkFakes::json(Json::object()); });
    auto pictures = std::make_shared<SimulatedPictures>();
    auto services = fakes.services();
    services.images = pictures;
    DingTalkChannel channel("id", "secret", "robot", "", services);
    channel.setHost(fakes.host);
    struct Case {
        const char* name;
        std::string bytes;
        const char* uploaded;  // the file name in the form
        const char* kind;      // "image" or "file"
        // The edges the channel must try, in order. None means the bytes went up as they were;
        // only 2048 means the first try already showed that it is no picture, and the file is
        // packed and sent instead.
        std::vector<int> edges;
    };
    const std::vector<Case> cases = {
        {"photo.PNG", "picture small", "photo.PNG", "image", {}},
        {"photo.png", "picture" + std::string(3'000'000, 'x'), "photo.jpg", "image", {2048, 1600, 1200, 900}},
        {"small.webp", "picture", "small.jpg", "image", {2048, 1600, 1200, 900}},
        {"x.heic", "not one", "x.heic.zip", "file", {2048}},
    };
    // Between them the cases show that a small PNG is left alone, a PNG of 3,000,007 bytes is
    // shrunk, a WebP is converted to JPEG even when tiny, and bytes that cannot be read go out as
    // a zip.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        pictures->edges.clear();
        const std::size_t before = fakes.requests("/media/upload").size();
        Outcome<RemoteDone> sent;
        channel.sendFile(entry.bytes, entry.name, RemotePerson{"owner"}, sent.completion());
        ASSERT_TRUE(fakes.queue->until([&] { return sent.done(); }));
        EXPECT_EQ(sent.failure(), "");
        auto uploads = fakes.requests("/media/upload");
        ASSERT_EQ(uploads.size(), before + 1);
        EXPECT_NE(uploads.back().body.find("filename=\"" + std::string(entry.uploaded) + "\""), std::string::npos);
        // Checks the type field of the upload form up to its line end, so "image" or "file" must
        // be the whole value.
        EXPECT_NE(uploads.back().body.find("name=\"type\"\r\n\r\n" + std::string(entry.kind) + "\r\n"), std::string::npos);
        EXPECT_EQ(pictures->edges, entry.edges);
    }
    fakes.tellGateway("quit");
}

TEST(DingTalkChannel, KeepAlivePingsEveryThirtySecondsAndAnUnansweredOneEndsTheConnection) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    auto channel = fakes.channel();
    channel->run();
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 1; }));
    EXPECT_TRUE(fakes.gatewaySaid("open ").has_value());
    // On the clock: the first ping's settled time limit and the keep-alive. Answered pings
    // keep the connection: each answer schedules the next ping 30 s on.
    for (int round = 0; round < 2; ++round) {
        fakes.queue->queue.advance(30);
        ASSERT_TRUE(fakes.queue->until([&] { return fakes.queue->queue.timedCount() == 2; })) << round;
    }
    EXPECT_TRUE(channel->isConnected());
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::connected());
    // Unanswered: failed 10 s after the ping, closed, tried again 2 s later.
    fakes.tellGateway("withhold");
    // Waits until the gateway confirms, so the ping sent by the next step is sure to go
    // unanswered.
    EXPECT_TRUE(fakes.gatewaySaid("withheld").has_value());
    // The ping goes out at 30 s and its own limit of 10 s starts there. At 39.9 s the channel must
    // still count as connected, at 40 s no longer.
    fakes.queue->queue.advance(30);
    fakes.queue->queue.advance(9.9);
    EXPECT_TRUE(channel->isConnected());
    fakes.queue->queue.advance(0.1);
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("连接超时。"));
    EXPECT_FALSE(channel->isConnected());
    const int counted = fakes.host->counts;
    // The delay is the shortest one again, 2 s, as after a first failure. The new connection gets
    // its ping answered, so the withholding ended with the old one.
    fakes.queue->queue.advance(2);
    EXPECT_EQ(fakes.host->counts, counted + 1);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 2; }));
    channel->stop();
    fakes.tellGateway("quit");
}
