// The phone assistant on a real DingTalk channel, against the channel's TLS fakes on 127.0.0.1:
// what the owner's phone and a stranger get, the bot's cards and files, a platform switch.
#include "VevivaCore/Remote/DingTalk/DingTalkChannel.h"

#include "VevivaCore/Support/Json.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Assistant/AssistantFakes.h"
#include "tests/VevivaCore/Remote/DingTalk/DingTalkFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::HttpsTestServer;
using testsupport::TempDir;
using dingtalktest::DingTalkFakes;
using dingtalktest::robotFrame;
namespace fs = std::filesystem;

// The phone assistant running a DingTalk channel on the fakes: switching to another platform
// closes the gateway connection at once, and a frame already on its way reaches nobody.
TEST(AssistantOnDingTalk, TheAssistantSwitchingPlatformClosesTheGatewayAtOnce) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    TempDir folder;
    fs::create_directories(folder / "config");
    // The secret is read from this file, while the client id and the owner come from the defaults.
    // All of it is in place before the model is made.
    testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"secret"})");
    fakes.defaults->set("remote.enabled", true);
    fakes.defaults->set("remote.clientID", "id");
    fakes.defaults->set("remote.ownerID", "owner");
    // Shared by every scripted channel the factory makes, so it can be read after a channel is
    // gone.
    auto log = std::make_shared<remotetest::ScriptedChannel::Log>();
    int heard = 0;
    RazuvuVuzi::Services s =
        remotetest::assistantServices(fakes.defaults, fakes.queue->queue.clock(), fakes.queue, folder.path());
    // The factory runs again for each channel the model builds, and the kind in the settings
    // decides between the scripted channel and the real one on the fakes. It captures the test's
    // locals by reference, so they are declared before the model and outlive it.
    s.makeChannel = [&](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        if (settings.kind == RemoteChannelKind::feishu)
            return std::make_unique<remotetest::ScriptedChannel>(settings.kind, log);
        return std::make_unique<DingTalkChannel>(settings.clientID, settings.secret, settings.robotCode,
                                                 settings.coolAppCode, fakes.services());
    };
    RazuvuVuzi model(std::move(s));
    auto monitor = std::make_shared<remotetest::FakeMonitor>();
    model.attach(monitor);
    // Counts every status change. The subscription is held to the end of the test so that a late
    // change from the old channel would still be counted.
    auto subscription = model.status().changes([&](const RemoteStatus&) { ++heard; });
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));
    // The ticket's slash has to arrive percent-encoded as %2F, or it would not be a proper query
    // value.
    EXPECT_EQ(fakes.gatewaySaid("open "), "/connect?ticket=tk%2F1");
    EXPECT_EQ(monitor->remoteEnabled.back(), true);

    // The test does not wait for this frame to be handled, so it is still on its way when the
    // platform changes on the next line.
    fakes.tellGateway("text " + robotFrame("f1", "robot-9"));
    model.settings().setChannelKind(RemoteChannelKind::feishu);
    // 1001 is the WebSocket close code for an endpoint that is going away, so the gateway sees an
    // orderly close and not a dropped connection.
    EXPECT_EQ(fakes.gatewaySaid("closed "), "1001");
    EXPECT_EQ(model.status().current(), RemoteStatus::off());
    // Taken after the switch has reported its own change, so that only later ones count against
    // the check below.
    const int heardAtSwitch = heard;
    // Half a second is still short of the restart, which leaves the old channel as the only
    // possible source of a change.
    fakes.queue->queue.advance(0.5);
    EXPECT_EQ(heard, heardAtSwitch);  // the old channel is no longer heard
    fakes.queue->queue.advance(1);
    // A second later the restart builds a fresh channel of the new platform, which has no
    // credentials yet: nothing runs.
    EXPECT_EQ(log->made, 2);
    // The whole list is compared, so any other event logged by either scripted channel would fail
    // the test as well.
    EXPECT_EQ(log->events, std::vector<std::string>{"1 disconnect"});
    EXPECT_EQ(model.status().current(), RemoteStatus::off());
}

namespace {

// An assistant enabled on a DingTalk channel of the fakes, whose one-to-one sends are answered.
struct ConnectedAssistant {
    // Declared before the model, so it is destroyed after it: the model's files stay in place for
    // as long as the model lives.
    TempDir folder;
    std::unique_ptr<RazuvuVuzi> model;

    // Keeps references to the fakes in its callbacks, so the fakes must outlive this object. It
    // returns without waiting for the connection; each test does that itself.
    explicit ConnectedAssistant(DingTalkFakes& fakes) {
        fakes.route("/v1.0/robot/oToMessages/batchSend", [](const auto&) {
            return DingTalkFakes::json(Json{{"processQueryKey", "q1"}});
        });
        fs::create_directories(folder / "config");
        testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"secret"})");
        fakes.defaults->set("remote.enabled", true);
        // No owner is set, so the assistant starts unbound and its bind code can be used.
        fakes.defaults->set("remote.clientID", "id");
        RazuvuVuzi::Services s =
            remotetest::assistantServices(fakes.defaults, fakes.queue->queue.clock(), fakes.queue, folder.path());
        // Captures only the fakes. The model keeps this callback after the constructor has
        // returned, when references to its locals would dangle.
        s.makeChannel = [&fakes](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
            return std::make_unique<DingTalkChannel>(settings.clientID, settings.secret, settings.robotCode,
                                                     settings.coolAppCode, fakes.services());
        };
        model = std::make_unique<RazuvuVuzi>(std::move(s));
        model->attach(std::make_shared<remotetest::FakeMonitor>());
    }
};

}  // namespace

TEST(AssistantOnDingTalk, AOneToOneBindGetsTheWelcomeAndAStrangersGroupMessageCostsNothing) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    ConnectedAssistant assistant(fakes);
    RazuvuVuzi& model = *assistant.model;
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));
    // Read from the running model because the code is not fixed; the frames below have to carry
    // the current one.
    const std::string code = model.bindCode().current();
    // In these frames type "2" stands for a group chat and "1" for a one-to-one chat, and the
    // conversation id is built from the type so that the two differ.
    auto frame = [](const std::string& id, const std::string& sender, const std::string& text, const std::string& type) {
        return robotFrame(id, sender, text, type, "robot-9", "", "cid-" + type);
    };
    // Counted before either frame is sent, so the requests made while connecting stay out of the
    // check below.
    const std::size_t before = fakes.requestCount();
    // The stranger sends the correct code, so what gets refused is the group chat and not a wrong
    // code. It also goes first: had it bound, the owner would be "stranger" and "ming" would have
    // come too late.
    fakes.tellGateway("text " + frame("g1", "stranger", code, "2"));
    fakes.tellGateway("text " + frame("d1", "ming", code, "1"));
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests("/v1.0/robot/oToMessages/batchSend").size() == 1; }));
    EXPECT_EQ(model.ownerID(), "ming");
    // The group message cost no call: besides the token and the entries the connection
    // publishes, the welcome is all that was asked.
    std::vector<std::string> asked;
    for (std::size_t i = before; i < fakes.requestCount(); ++i) {
        const std::string target = fakes.requests()[i].target;
        // Token and plugin requests can come at any moment from the connection itself, so they are
        // left out; anything else counts as caused by a message.
        if (!target.starts_with("/v1.0/oauth2/") && !target.starts_with("/v1.0/robot/plugins/")) asked.push_back(target);
    }
    // Exactly one entry: a reply to the stranger or a second welcome would make the list longer.
    EXPECT_EQ(asked, std::vector<std::string>{"/v1.0/robot/oToMessages/batchSend"});
    const auto body = json::parseObject(fakes.requests("/v1.0/robot/oToMessages/batchSend")[0].body).value();
    EXPECT_EQ(body["userIds"], Json::array({"ming"}));
    // msgParam is JSON held in a string inside the JSON body, so it takes a second parse.
    const auto param = json::parseObject(body["msgParam"].get<std::string>()).value();
    EXPECT_EQ(param["title"], "bound");
    // rfind with position 0 can match only at the start, which makes this a prefix check; whatever
    // follows the first command is left open.
    EXPECT_EQ(param["text"].get<std::string>().rfind("[Zadadizu] no session\n\n✓ 已绑定\n\n- `/list` 看全部任务", 0), 0u)
        << param.dump();
    fakes.tellGateway("quit");
}

// The robot code and the organisation a message names are taken only from messages the
// assistant takes: the bind in a one-to-one chat and the bound owner's own. A stranger's,
// before or after the binding, changes neither what later requests name nor what is kept.
TEST(AssistantOnDingTalk, TheRobotCodeAndOrganisationComeOnlyFromTheOwnersMessages) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    ConnectedAssistant assistant(fakes);
    RazuvuVuzi& model = *assistant.model;
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));
    // Every frame here is one-to-one, with a conversation id of its own for each sender, so the
    // tests below turn on who is writing and not on the kind of chat.
    auto frame = [](const std::string& id, const std::string& sender, const std::string& text, const std::string& robot,
                    const std::string& corp) { return robotFrame(id, sender, text, "1", robot, corp, "cid-" + sender); };
    // Asks the fakes afresh on each call, so the same helper serves both the waiting and the later
    // look at a single request.
    auto sent = [&] { return fakes.requests("/v1.0/robot/oToMessages/batchSend"); };
    auto robotOf = [](const HttpsTestServer::Request& request) {
        return json::parseObject(request.body).value()["robotCode"].get<std::string>();
    };

    // Nobody bound: a stranger's hello gets the hint, and what it named is not kept.
    fakes.tellGateway("text " + frame("s1", "stranger", "hello", "robot-evil", "corp-evil"));
    ASSERT_TRUE(fakes.queue->until([&] { return sent().size() == 1; }));
    // The stranger was answered, yet neither key exists afterwards: replying to someone does not
    // mean keeping what they named.
    EXPECT_EQ(fakes.defaults->stringValue("remote.seenRobotCode"), std::nullopt);
    EXPECT_EQ(fakes.defaults->stringValue("remote.corpId"), std::nullopt);
    // The bind names the robot of its welcome and of everything after.
    fakes.tellGateway("text " + frame("b1", "ming", model.bindCode().current(), "robot-9", "corp-9"));
    // The second send is the welcome. Waiting for the count first makes index 1 below valid.
    ASSERT_TRUE(fakes.queue->until([&] { return sent().size() == 2; }));
    EXPECT_EQ(model.ownerID(), "ming");
    EXPECT_EQ(robotOf(sent()[1]), "robot-9");
    // A stranger after the binding changes nothing: the owner's next message names no robot,
    // and its answer (already bound) still goes out under robot-9.
    fakes.tellGateway("text " + frame("s2", "stranger", "hi", "robot-evil", "corp-evil"));
    // Both the robot and the organisation are empty here, so the robot code of the answer can come
    // only from what was kept earlier. If the stranger's message had replaced it, the answer would
    // go out under robot-evil.
    fakes.tellGateway("text " + frame("o1", "ming", "/bind 123456", "", ""));
    // The three sends are the hint to the stranger, the welcome and the answer to this second
    // bind.
    ASSERT_TRUE(fakes.queue->until([&] { return sent().size() == 3; }));
    EXPECT_EQ(robotOf(sent()[2]), "robot-9");
    // The owner's last message named neither value, so this also shows that an empty one does not
    // erase what was kept.
    EXPECT_EQ(fakes.defaults->stringValue("remote.seenRobotCode"), "robot-9");
    EXPECT_EQ(fakes.defaults->stringValue("remote.corpId"), "corp-9");
    fakes.tellGateway("quit");
}

TEST(AssistantOnDingTalk, TheBotsRequestCardGoesIntoANewTaskGroupItsTapComesBackAndAReadMarksTheSession) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // The id "cg1" given here is what ties the steps together: the card must be delivered to that
    // group and the session's group must record it.
    fakes.route("/v1.0/im/group/create", [](const auto&) {
        return DingTalkFakes::json(Json{{"openConversationId", "cg1"}, {"chatid", "chat1"}});
    });
    // Calls whose answers the test does not use; an empty object is enough for them to succeed.
    for (const char* path : {"/v1.0/coolApp/shortcuts/plugins/install", "/v1.0/card/instances",
                             "/v1.0/card/instances/deliver", "/v1.0/robot/plugins/query", "/v1.0/robot/plugins/set"})
        fakes.route(path, [](const auto&) { return DingTalkFakes::json(Json::object()); });
    fakes.route("/v1.0/robot/groupMessages/send", [](const auto&) {
        return DingTalkFakes::json(Json{{"processQueryKey", "q1"}});
    });
    // Reports the message as read by the owner, which is what later lets the session be marked as
    // read.
    fakes.route("/v1.0/robot/groupMessages/query", [](const auto&) {
        return DingTalkFakes::json(Json{{"readUserIds", {"owner"}}});
    });
    TempDir folder;
    fs::create_directories(folder / "config");
    testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"secret"})");
    // Only the text settings go through this loop; the switches below are set as booleans. With
    // the owner given here the test needs no bind.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"remote.clientID", "id"},
             {"remote.robotCode", "robot"},
             {"remote.coolAppCode", "cool"},
             {"remote.ownerID", "owner"},
             {"remote.cardTemplateID", "4f0e8d1a-3b2c-4d5e-8f90-a1b2c3d4e5f6.schema"}})
        fakes.defaults->set(key, value);
    fakes.defaults->set("remote.enabled", true);
    // With groups on, the request goes to a group made for its session instead of the one-to-one
    // chat.
    fakes.defaults->set("remote.groups.on", true);
    fakes.defaults->set("remote.awayOnly", false);
    RazuvuVuzi::Services s =
        remotetest::assistantServices(fakes.defaults, fakes.queue->queue.clock(), fakes.queue, folder.path());
    s.makeChannel = [&](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        return std::make_unique<DingTalkChannel>(settings.clientID, settings.secret, settings.robotCode,
                                                 settings.coolAppCode, fakes.services());
    };
    // Filled in when the model makes its operations, so it is null until then. It is declared
    // before the model because the factory holds a reference to it.
    remotetest::TapsKept* ops = nullptr;
    // Has to come after assistantServices, whose operations factory it replaces, and before the
    // services are moved into the model.
    remotetest::keepTaps(s, ops);
    RazuvuVuzi model(std::move(s));
    auto monitor = std::make_shared<remotetest::FakeMonitor>();
    const CodingSession session = remotetest::shopSession(CodingProvider::claude, "s1", "修登录");
    // The session and its waiting request are in the monitor before the model is attached, so the
    // scan below finds them.
    monitor->list = {session};
    RemoteRequest request;
    request.key = "hook:A1";
    request.session = session;
    request.actionable = true;
    request.tool = "Bash";
    request.command = request.detail = "npm test";
    request.provider = CodingProvider::claude;
    monitor->waiting = {request};
    model.attach(monitor);
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));

    model.scan();
    // A card is created first and delivered afterwards, so once the delivery is seen the group,
    // its opening message and the card have all been requested and can be examined.
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests("/v1.0/card/instances/deliver").size() == 1; }));
    // The model makes up the track id and the code itself, so both are read back here. The tap
    // must carry exactly these to belong to this card.
    const std::string track = model.requestCards.at("hook:A1").track;
    const std::string code = ops->code("hook:A1");
    EXPECT_EQ(json::parseObject(fakes.requests("/v1.0/im/group/create").at(0).body).value()["name"], "[C•shop] 修登录");
    EXPECT_NE(fakes.requests("/v1.0/robot/groupMessages/send").at(0).body.find("这是 **"), std::string::npos);
    const auto made = json::parseObject(fakes.requests("/v1.0/card/instances").at(0).body).value();
    // The card sent out carries the track id the model remembers, which is how a later tap finds
    // its request.
    EXPECT_EQ(made["outTrackId"], track);
    EXPECT_NE(made.dump().find("npm test"), std::string::npos) << made.dump();
    EXPECT_EQ(json::parseObject(fakes.requests("/v1.0/card/instances/deliver").at(0).body).value()["openSpaceId"],
              "dtv1.card//IM_GROUP.cg1");
    EXPECT_EQ(model.groups().at("s1").conversationID, "cg1");
    EXPECT_TRUE(model.shownRequests.contains("hook:A1"));

    // A tap as the gateway delivers it, with JSON packed in strings twice: the data is a string,
    // and the content inside it is another. The pressed button's id sits innermost, as "y:"
    // followed by the request's code.
    fakes.tellGateway(
        "bytes " +
        json::compact(Json{
            {"type", "CALLBACK"},
            {"headers", {{"topic", "/v1.0/card/instances/callback"}, {"messageId", "t1"}}},
            {"data", json::compact(Json{
                         {"outTrackId", track},
                         {"userId", "owner"},
                         {"content", json::compact(Json{{"cardPrivateData", {{"params", {{"id", "y:" + code}}}}}})}})}}));
    ASSERT_TRUE(fakes.queue->until([&] { return ops->taps.size() == 1; }));
    // TapsKept only records the tap and does not pass it on, so the request stays unanswered and
    // the values are seen just as the channel decoded them.
    EXPECT_EQ(ops->taps[0], (Mate::Tap{track, "owner", "y:" + code}));

    // A reply about the session, read by the owner on the phone: the session is read here too.
    monitor->unread = {session.id()};
    ops->delivery().say("reply", "做完了", std::nullopt, session);
    // The watch exists only once the send has been answered with a key to ask about, so the test
    // waits for it before moving the clock.
    ASSERT_TRUE(fakes.queue->until([&] { return ops->reads().watches().size() == 1; }));
    // Moves the fake clock on so that the watch is due when the check runs.
    fakes.queue->queue.advance(15);
    ops->checkReads(*monitor, model.now(), true);
    ASSERT_TRUE(fakes.queue->until([&] { return !monitor->markedRead.empty(); }));
    EXPECT_EQ(monitor->markedRead, std::vector<std::string>{session.id()});
    // "q1" is the key the fake returned for the group message, so the question is about that very
    // reply.
    EXPECT_EQ(json::parseObject(fakes.requests("/v1.0/robot/groupMessages/query").at(0).body).value()["processQueryKey"],
              "q1");
    model.stop();
    fakes.tellGateway("quit");
}

// Files from and to the phone through the bot on the real channel: a failed download leaves
// nothing in the download folder, a saved one is parked, a produced file is uploaded.
TEST(AssistantOnDingTalk, FilesBetweenThePhoneAndTheBot) {
    DingTalkFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // The download route reads this by reference on each request, so assigning a new address
    // decides what the next download gets.
    std::string address;
    fakes.route("/v1.0/robot/messageFiles/download", [&](const auto&) {
        return DingTalkFakes::json(Json{{"downloadUrl", address}});
    });
    fakes.route("/files/ok", [](const auto&) {
        return HttpsTestServer::Reply{.status = 200, .body = "%PDF-1.4", .headers = {{"Content-Type", "application/pdf"}}};
    });
    // An error with a body: the text "gone" must not be saved as though it were the file.
    fakes.route("/files/missing", [](const auto&) { return HttpsTestServer::Reply{.status = 404, .body = "gone"}; });
    fakes.route("/v1.0/robot/oToMessages/batchSend", [](const auto&) {
        return DingTalkFakes::json(Json{{"processQueryKey", "q1"}});
    });
    // The upload reports success through errcode 0 in the body, along with the id of the stored
    // file.
    fakes.route("/media/upload", [](const auto&) { return DingTalkFakes::json(Json{{"errcode", 0}, {"media_id", "@m"}}); });
    TempDir folder;
    fs::create_directories(folder / "config");
    testsupport::writeText(folder / "config" / "dingtalk.json", R"({"clientSecret":"secret"})");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"remote.clientID", "id"}, {"remote.robotCode", "robot"}, {"remote.ownerID", "owner"}})
        fakes.defaults->set(key, value);
    fakes.defaults->set("remote.enabled", true);
    RazuvuVuzi::Services s =
        remotetest::assistantServices(fakes.defaults, fakes.queue->queue.clock(), fakes.queue, folder.path());
    s.executor = fakes.executor;
    s.makeChannel = [&](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        return std::make_unique<DingTalkChannel>(settings.clientID, settings.secret, settings.robotCode,
                                                 settings.coolAppCode, fakes.services());
    };
    RazuvuVuzi model(std::move(s));
    auto monitor = std::make_shared<remotetest::FakeMonitor>();
    CodingSession session = remotetest::shopSession(CodingProvider::claude, "s1", "出报告");
    // The produced file lies inside the session's working folder, and the monitor lists it as that
    // session's only product.
    session.cwd = (folder.path() / "shop").string();
    testsupport::writeText(folder.path() / "shop" / "report.pdf", "%PDF-1.4 report");
    monitor->list = {session};
    monitor->produced[session.id()] = {folder.path() / "shop" / "report.pdf"};
    model.attach(monitor);
    ASSERT_TRUE(fakes.queue->until([&] { return model.status().current() == RemoteStatus::connected(); }));
    // The cast holds because assistantServices sets the assistant's own operations factory and
    // this test leaves it in place.
    auto& handlers = static_cast<AssistantOperations&>(model.operations()).handlers();

    address = fakes.fileURL("/files/missing");
    bool received = false;
    // The callback runs for a failed download too, so the wait below ends either way and the
    // checks after it tell failure from success.
    handlers.receive({{"code", "lost.pdf", "file"}}, [&] { received = true; });
    ASSERT_TRUE(fakes.queue->until([&] { return received; }));
    EXPECT_TRUE(model.attachments.empty());
    EXPECT_FALSE(fs::exists(model.inbox() / "lost.pdf"));
    address = fakes.fileURL("/files/ok");
    // Reset, or the next wait would end at once on the flag left by the first download.
    received = false;
    // No name is given and the address /files/ok has no extension, so the .pdf ending checked
    // below has to be worked out from what the download returned.
    handlers.receive({{"code", std::nullopt, "file"}}, [&] { received = true; });
    ASSERT_TRUE(fakes.queue->until([&] { return received; }));
    ASSERT_EQ(model.attachments.size(), 1u);
    EXPECT_TRUE(model.attachments[0].ends_with(".pdf")) << model.attachments[0];
    EXPECT_EQ(testsupport::readText(model.attachments[0]), "%PDF-1.4");
    // One message for each of the two receives; the first must tell the phone that one file did
    // not arrive.
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests("/v1.0/robot/oToMessages/batchSend").size() == 2; }));
    EXPECT_NE(fakes.requests("/v1.0/robot/oToMessages/batchSend")[0].body.find("1 个没收到"), std::string::npos);

    handlers.fetch(session, std::nullopt, std::nullopt, *monitor);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests("/media/upload").size() == 1; }));
    // The text differs from the downloaded "%PDF-1.4" by its last word, so a match shows that the
    // session's file was uploaded and not the parked one.
    EXPECT_NE(fakes.requests("/media/upload")[0].body.find("%PDF-1.4 report"), std::string::npos);
    model.stop();
    fakes.tellGateway("quit");
}
