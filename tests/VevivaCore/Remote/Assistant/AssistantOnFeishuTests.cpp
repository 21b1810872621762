// The phone assistant on a real Feishu channel, against the channel's TLS fakes on 127.0.0.1:
// what the owner's phone and a stranger get, the bot's cards and files.
#include "VevivaCore/Remote/Feishu/FeishuChannel.h"

#include "VevivaCore/Support/Json.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/RemoteChannelFakes.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/AssistantFakes.h"
#include "tests/VevivaCore/Remote/Feishu/FeishuFakes.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace veviva;
using Feishu::Frame;
using testsupport::HttpsTestServer;
using testsupport::Outcome;
using testsupport::TempDir;
using feishutest::envelope;
using feishutest::eventFrame;
using feishutest::FeishuFakes;
using feishutest::messagesPath;
namespace fs = std::filesystem;

TEST(AssistantOnFeishu, AOneToOneBindGetsTheWelcomeAndAStrangersGroupMessageCostsNothing) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    fakes.route(
        messagesPath,
        [](const auto&) {
            return FeishuFakes::data(Json{{"message_id", "om_w"}});
        },
        "POST");
    TempDir folder;
    fs::create_directories(folder / "config");
    testsupport::writeText(folder / "config" / "feishu.json", R"({"appSecret":"secret"})");
    fakes.defaults->set("remote.enabled", true);
    fakes.defaults->set("remote.channel", "feishu");
    fakes.defaults->set("remote.feishu.appID", "cli_a");
    RazuvuVuzi::Services s =
        remotetest::assistantServices(fakes.defaults, fakes.queue->queue.clock(), fakes.queue, folder.path());
    s.makeChannel = [&](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        return std::make_unique<FeishuChannel>(settings.feishuDomain, settings.feishuAppID, settings.feishuSecret,
                                               fakes.services());
    };
    RazuvuVuzi model(std::move(s));
    model.attach(std::make_shared<remotetest::FakeMonitor>());
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));
    const std::string code = model.bindCode().current();
    const std::size_t before = fakes.requestCount();
    auto message = [](const std::string& id, const std::string& sender, const std::string& text, bool direct) {
        return envelope(id, "im.message.receive_v1",
                        {{"sender", {{"sender_id", {{"open_id", sender}}}, {"sender_type", "user"}}},
                         {"message",
                          {{"message_id", "om_" + id},
                           {"chat_id", direct ? "oc_p" : "oc_g"},
                           {"chat_type", direct ? "p2p" : "group"},
                           {"message_type", "text"},
                           {"content", json::compact(Json{{"text", text}})}}}});
    };
    fakes.sendFrame(eventFrame(1, message("g1", "ou_stranger", code, false)));
    fakes.sendFrame(eventFrame(2, message("d1", "ou_ming", code, true)));
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests(messagesPath, "POST").size() == 1; }));
    EXPECT_EQ(model.ownerID(), "ou_ming");
    const auto sent = fakes.requests(messagesPath, "POST")[0];
    EXPECT_NE(sent.target.find("receive_id_type=open_id"), std::string::npos);
    const auto body = json::parseObject(sent.body).value();
    EXPECT_EQ(body["receive_id"], "ou_ming");
    EXPECT_NE(body["content"].get<std::string>().find("已绑定"), std::string::npos) << body.dump();
    // Nothing else reached the platform for either message: no reaction, no answer.
    std::vector<std::string> asked;
    for (const auto& path : fakes.pathsFrom(before))
        if (!path.starts_with("/open-apis/auth/")) asked.push_back(path);
    EXPECT_EQ(asked, std::vector<std::string>{messagesPath});
}

TEST(AssistantOnFeishu, TheBotsRequestCardGoesIntoANewTaskGroupItsTapComesBackAndAReadMarksTheSession) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    std::atomic<int> posted{0};
    fakes.route(
        messagesPath,
        [&](const auto&) {
            return FeishuFakes::data({{"message_id", "om_" + std::to_string(++posted)}});
        },
        "POST");
    fakes.route("/open-apis/im/v1/chats", [](const auto&) { return FeishuFakes::data({{"chat_id", "oc_new"}}); });
    TempDir folder;
    fs::create_directories(folder / "config");
    testsupport::writeText(folder / "config" / "feishu.json", R"({"appSecret":"secret"})");
    fakes.defaults->set("remote.enabled", true);
    fakes.defaults->set("remote.channel", "feishu");
    fakes.defaults->set("remote.feishu.appID", "cli_a");
    fakes.defaults->set("remote.feishu.ownerID", "ou_owner");
    fakes.defaults->set("remote.awayOnly", false);
    RazuvuVuzi::Services s =
        remotetest::assistantServices(fakes.defaults, fakes.queue->queue.clock(), fakes.queue, folder.path());
    s.makeChannel = [&](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        return std::make_unique<FeishuChannel>(settings.feishuDomain, settings.feishuAppID, settings.feishuSecret,
                                               fakes.services());
    };
    remotetest::TapsKept* ops = nullptr;
    remotetest::keepTaps(s, ops);
    RazuvuVuzi model(std::move(s));
    auto monitor = std::make_shared<remotetest::FakeMonitor>();
    const CodingSession session = remotetest::shopSession(CodingProvider::codex, "t1", "发版");
    monitor->list = {session};
    RemoteRequest request;
    request.key = "app:7";
    request.session = session;
    request.actionable = true;
    request.kind = PushKind::question;
    request.tool = "回答问题";
    request.questions = {AgentQuestion{.text = "Which?", .options = {{"main", ""}, {"beta", ""}}}};
    monitor->waiting = {request};
    model.attach(monitor);
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));
    EXPECT_TRUE(model.settings().perTaskGroups().current());  // Feishu's default

    model.scan();
    ASSERT_TRUE(fakes.queue->until([&] { return model.shownRequests.contains("app:7"); }));
    const std::string track = model.requestCards.at("app:7").track;
    const std::string code = ops->code("app:7");
    const auto sent = fakes.requests(messagesPath, "POST");
    ASSERT_EQ(sent.size(), 2u);  // the greeting, then the card, both into the new group
    for (const auto& message : sent) {
        EXPECT_NE(message.target.find("receive_id_type=chat_id"), std::string::npos);
        EXPECT_EQ(json::parseObject(message.body).value()["receive_id"], "oc_new");
    }
    const std::string card = json::parseObject(sent[1].body).value()["content"].get<std::string>();
    EXPECT_NE(card.find(track), std::string::npos) << card;
    EXPECT_NE(card.find("a:" + code + ":2"), std::string::npos) << card;

    const Json press = envelope(
        "e1", "card.action.trigger",
        {{"operator", {{"open_id", "ou_owner"}}}, {"action", {{"value", {{"id", "a:" + code + ":2"}, {"track", track}}}}}});
    fakes.sendFrame(eventFrame(1, press));
    ASSERT_TRUE(fakes.queue->until([&] { return ops->taps.size() == 1; }));
    EXPECT_EQ(ops->taps[0], (Mate::Tap{track, "ou_owner", "a:" + code + ":2"}));

    // A reply about the session, read by the owner on the phone: the session is read here too.
    monitor->unread = {session.id()};
    ops->delivery().say("reply", "发好了", std::nullopt, session);
    ASSERT_TRUE(fakes.queue->until([&] { return ops->reads().watches().size() == 1; }));
    const RemoteSent reply = ops->reads().watches().begin()->second.sent;
    fakes.sendFrame(
        eventFrame(2, envelope("r2", "im.message.message_read_v1",
                               {{"reader", {{"reader_id", {{"open_id", "ou_owner"}}}}}, {"message_id_list", {reply.key}}})));
    ASSERT_TRUE(fakes.queue->until([&] {
        Outcome<bool> seen;
        model.channel().hasRead(reply, "ou_owner", seen.completion());
        return fakes.queue->until([&] { return seen.done(); }) && std::get<bool>(*seen.result);
    }));
    fakes.queue->queue.advance(15);
    ops->checkReads(*monitor, model.now(), true);
    ASSERT_TRUE(fakes.queue->until([&] { return !monitor->markedRead.empty(); }));
    EXPECT_EQ(monitor->markedRead, std::vector<std::string>{session.id()});
    model.stop();
}

// Files from and to the phone through the bot on the real channel: a failed download leaves
// nothing in the download folder, a saved one is parked, a produced file is uploaded.
TEST(AssistantOnFeishu, FilesBetweenThePhoneAndTheBot) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    const std::string resources = "/open-apis/im/v1/messages/om_1/resources/";
    fakes.route(resources + "file_ok", [](const auto&) {
        return HttpsTestServer::Reply{.status = 200, .body = "hello", .headers = {{"Content-Type", "text/plain"}}};
    });
    fakes.route(resources + "file_gone", [](const auto&) { return HttpsTestServer::Reply{.status = 404, .body = ""}; });
    fakes.route(
        messagesPath,
        [](const auto&) {
            return FeishuFakes::data(Json{{"message_id", "om_s"}});
        },
        "POST");
    fakes.route("/open-apis/im/v1/files", [](const auto&) { return FeishuFakes::data({{"file_key", "file_1"}}); });
    TempDir folder;
    fs::create_directories(folder / "config");
    testsupport::writeText(folder / "config" / "feishu.json", R"({"appSecret":"secret"})");
    fakes.defaults->set("remote.enabled", true);
    fakes.defaults->set("remote.channel", "feishu");
    fakes.defaults->set("remote.feishu.appID", "cli_a");
    fakes.defaults->set("remote.feishu.ownerID", "ou_owner");
    RazuvuVuzi::Services s =
        remotetest::assistantServices(fakes.defaults, fakes.queue->queue.clock(), fakes.queue, folder.path());
    s.executor = fakes.executor;
    s.makeChannel = [&](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        return std::make_unique<FeishuChannel>(settings.feishuDomain, settings.feishuAppID, settings.feishuSecret,
                                               fakes.services());
    };
    RazuvuVuzi model(std::move(s));
    auto monitor = std::make_shared<remotetest::FakeMonitor>();
    CodingSession session = remotetest::shopSession(CodingProvider::claude, "s1", "出报告");
    session.cwd = (folder.path() / "shop").string();
    testsupport::writeText(folder.path() / "shop" / "report.pdf", "%PDF-1.4 report");
    monitor->list = {session};
    monitor->produced[session.id()] = {folder.path() / "shop" / "report.pdf"};
    model.attach(monitor);
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));
    auto& handlers = static_cast<AssistantOperations&>(model.operations()).handlers();

    bool received = false;
    handlers.receive({{"om_1/file_gone/file", "lost.txt", "file"},
                      {"om_1/file_ok/file", "a.txt", "file"},
                      {"om_1/file_ok/file", "voice.opus", "audio"}},
                     [&] { received = true; });
    ASSERT_TRUE(fakes.queue->until([&] { return received; }));
    ASSERT_EQ(model.attachments.size(), 2u);
    EXPECT_EQ(fs::path(model.attachments[0]).filename(), "a.txt");
    EXPECT_FALSE(fs::exists(model.inbox() / "lost.txt"));
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests(messagesPath, "POST").size() == 1; }));
    const std::string said = fakes.requests(messagesPath, "POST")[0].body;
    EXPECT_NE(said.find("✗ 1 个没收到：飞书返回错误：HTTP 404"), std::string::npos) << said;
    EXPECT_NE(said.find("语音存成了文件"), std::string::npos) << said;

    handlers.fetch(session, std::nullopt, std::nullopt, *monitor);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests("/open-apis/im/v1/files").size() == 1; }));
    EXPECT_NE(fakes.requests("/open-apis/im/v1/files")[0].body.find("%PDF-1.4 report"), std::string::npos);
    model.stop();
}
