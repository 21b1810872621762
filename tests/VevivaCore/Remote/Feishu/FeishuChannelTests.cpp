// The Feishu channel against real TLS fakes on 127.0.0.1: an HTTPS server for the open API
// under Feishu's own names (a test-only CA, the names sent here by resolve entries) and a
// Python `websockets` long connection that speaks binary frames. Time moves on a manual clock.
#include "VevivaCore/Remote/Feishu/FeishuChannel.h"

#include "Platform/Files/PrivateTemporaryFiles.h"
#include "Platform/Log.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/RemoteChannelFakes.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Feishu/FeishuFakes.h"

#include <gtest/gtest.h>

using namespace veviva;
using Feishu::Frame;
using testsupport::HttpsTestServer;
using testsupport::Outcome;
using testsupport::PumpedQueue;
using testsupport::RecordingHost;
using testsupport::TempDir;
using feishutest::endpointPath;
using feishutest::envelope;
using feishutest::eventFrame;
using feishutest::FeishuFakes;
using feishutest::frontierHost;
using feishutest::messagesPath;
using feishutest::textEvent;
namespace fs = std::filesystem;

namespace {

// Opening the directory takes a descriptor itself, so each result includes that one. It cancels
// out when two counts are compared, so use this only for before-and-after checks. It relies on
// Linux's /proc.
std::size_t descriptorCount() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

// Follows one connection from the endpoint request to stop(). The steps build on each other: later
// checks rely on the message count, the event ids already seen and the call count left by earlier
// ones.
TEST(FeishuChannel, ConnectsAcknowledgesEachEventOnceAndHandsItOn) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // Taken with the fakes already running and before the channel exists, so the comparison at the
    // end covers what the channel opened and not the pipes and sockets of the fakes.
    const std::size_t descriptorsBefore = descriptorCount();
    // The blanks around the id are trimmed on construction. The request body checked below has to
    // carry the trimmed form too.
    auto channel = fakes.channel(" cli_a\t");
    EXPECT_EQ(channel->appID(), "cli_a");
    channel->run();
    // The service_id in this address is the number that the pings have to carry, hence ping(42)
    // throughout.
    EXPECT_EQ(fakes.gatewaySaid("open "), "/ws/v2?device_id=1&service_id=42&ticket=tk");
    // Connected once the first ping, for the endpoint's service, has gone out.
    EXPECT_EQ(fakes.sentFrame(), Feishu::ping(42));
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 1; }));
    // Connecting has to be reported before any other status, which is why the first entry is
    // checked and not the last.
    EXPECT_EQ(fakes.host->statuses.front(), RemoteStatus::connecting());
    EXPECT_EQ(fakes.host->syncs, 1);
    EXPECT_EQ(fakes.host->counts, 1);  // the endpoint request alone
    auto asked = fakes.requests(endpointPath);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, R"({"AppID":"cli_a","AppSecret":"secret"})");
    // The credentials travel in the body. No token is fetched for this request, which fits the
    // single counted call above.
    EXPECT_EQ(asked[0].headers.count("authorization"), 0u);

    // A message: acknowledged, then handed on; the same event again: acknowledged only.
    for (std::uint64_t seq : {1, 2}) {
        // The two frames differ in their sequence number but hold the same event e1. Duplicates
        // must therefore be recognised by what the event says, while the acknowledgement still
        // answers the frame at hand with its own number.
        fakes.sendFrame(eventFrame(seq, textEvent("e1", "/list")));
        auto ack = fakes.sentFrame();
        ASSERT_TRUE(ack);
        EXPECT_EQ(*ack, Feishu::ack(eventFrame(seq, textEvent("e1", "/list"))));
    }
    ASSERT_TRUE(fakes.queue->until([&] { return !fakes.host->messages.empty(); }));
    // Both acknowledgements have been read by now. A duplicate that reached the host late would
    // still show up further down, where messages[1] has to be "/help" and not a second "/list".
    EXPECT_EQ(fakes.host->messages.size(), 1u);
    EXPECT_EQ(fakes.host->messages[0].text, "/list");
    EXPECT_TRUE(fakes.host->messages[0].isDirect);

    // A button press: acknowledged with the toast, handed on as a tap.
    const Json press = envelope(
        "e2", "card.action.trigger",
        {{"operator", {{"open_id", "ou_owner"}}}, {"action", {{"value", {{"id", "y:ab"}, {"track", "zv-req-1"}}}}}});
    fakes.sendFrame(eventFrame(3, press));
    auto toast = fakes.sentFrame();
    ASSERT_TRUE(toast);
    // The reply for the button travels inside the acknowledgement's payload, so only the payloads
    // are compared here.
    EXPECT_EQ(toast->payload,
              Feishu::ack(eventFrame(3, press), Json{{"toast", {{"type", "info"}, {"content", "收到"}}}}).payload);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->taps.size() == 1; }));
    // The tap is put together from three places in the event: track gives "zv-req-1", the
    // operator's open_id gives "ou_owner" and the button's id gives "y:ab".
    EXPECT_EQ(fakes.host->taps[0], (Mate::Tap{"zv-req-1", "ou_owner", "y:ab"}));

    // Nothing of these is acknowledged: text, garbage, another data type, a bad piece, the
    // first piece of a split event. The split event's last piece is acknowledged once.
    const std::string split = json::compact(textEvent("e3", "/help"));
    // Cut after ten characters, neither half is valid JSON. "/help" can reach the host only if the
    // two payloads are put back together in the right order.
    const std::string head = split.substr(0, 10), tail = split.substr(10);
    fakes.tellGateway("text hello");
    fakes.tellGateway("hex ff");
    // The event inside is a proper one. Replacing the headers with the type "card" is what makes
    // the channel pass over it.
    Frame other = eventFrame(4, textEvent("e4", "x"));
    other.headers = {{"type", "card"}};
    fakes.sendFrame(other);
    // Pieces are numbered from 0, so with a sum of 2 the valid numbers are 0 and 1. A seq of 2
    // lies just outside.
    Frame bad = eventFrame(5, Json::object(), {{"message_id", "s1"}, {"sum", "2"}, {"seq", "2"}});
    fakes.sendFrame(bad);
    // Piece 1 is sent before piece 0 on purpose: the payloads have to be joined by their seq and
    // not by arrival.
    Frame second = eventFrame(6, Json::object(), {{"message_id", "s2"}, {"sum", "2"}, {"seq", "1"}});
    second.payload = tail;
    Frame first = eventFrame(7, Json::object(), {{"message_id", "s2"}, {"sum", "2"}, {"seq", "0"}});
    first.payload = head;
    fakes.sendFrame(second);
    fakes.sendFrame(first);
    // This is the next frame the channel sends after the button's toast. Had one of the frames 4,
    // 5 or 6 been acknowledged, its number would turn up here instead of 7, which belongs to the
    // piece that completed the event.
    auto joined = fakes.sentFrame();
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->seqID, 7u);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->messages.size() == 2; }));
    EXPECT_EQ(fakes.host->messages[1].text, "/help");

    // Read reports count for their reader; a disbanded chat reaches the host; a pong changes
    // the rhythm within its bounds.
    fakes.sendFrame(
        eventFrame(8, envelope("e5", "im.message.message_read_v1",
                               {{"reader", {{"reader_id", {{"open_id", "ou_owner"}}}}}, {"message_id_list", {"om_sent"}}})));
    fakes.sendFrame(eventFrame(9, envelope("e6", "im.chat.disbanded_v1", {{"chat_id", "oc_gone"}})));
    // A read report that names no reader. It must not make the message count as read for an empty
    // id, which the third hasRead below asks about.
    fakes.sendFrame(eventFrame(10, envelope("e7", "im.message.message_read_v1", {{"message_id_list", {"om_anon"}}})));
    // A pong is built from a ping by changing its type. The payload asks for an interval of 86400
    // s, far above what the channel accepts, so the value is held at 3600.
    Frame pong = Feishu::ping(42);
    pong.headers = {{"type", "pong"}};
    pong.payload = R"({"PingInterval":86400})";
    fakes.sendFrame(pong);
    // Events reach the host in order: once this one is there, so are the ones before.
    fakes.sendFrame(eventFrame(11, textEvent("e8", "/done")));
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->messages.size() == 3; }));
    EXPECT_EQ(channel->timing().ping, 3600);
    EXPECT_EQ(fakes.host->gone, std::vector<std::string>{"oc_gone"});
    Outcome<bool> owner, stranger, nobody;
    // One message with two askers: the reader named in the report gets true, someone else gets
    // false. The answers come from the reports received, without a request, as the unchanged call
    // count shows.
    channel->hasRead({"om_sent", std::nullopt}, "ou_owner", owner.completion());
    channel->hasRead({"om_sent", std::nullopt}, "ou_other", stranger.completion());
    channel->hasRead({"om_anon", std::nullopt}, "", nobody.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return owner.done() && stranger.done() && nobody.done(); }));
    EXPECT_TRUE(std::get<bool>(*owner.result));
    EXPECT_FALSE(std::get<bool>(*stranger.result));
    EXPECT_FALSE(std::get<bool>(*nobody.result));
    EXPECT_EQ(fakes.host->counts, 1);  // frames cost no call

    // Stopped: closed at once with 1001, nothing left open.
    channel->stop();
    EXPECT_EQ(fakes.gatewaySaid("closed "), "1001");
    // Ten minutes are more than enough for a reconnect that was still scheduled to fire.
    // connectedCount() adds up over the whole test, so staying at 1 means that stop() left no new
    // attempt behind.
    fakes.queue->queue.advance(600);
    EXPECT_EQ(fakes.host->connectedCount(), 1);
    EXPECT_EQ(descriptorCount(), descriptorsBefore);
}

// The fake clock moves only through advance(), while frames and replies cross real sockets. So
// each step first advances the time and then waits for what it caused with sentFrame(),
// gatewaySaid() or until().
TEST(FeishuChannel, PingsOnTheServersRhythmAndReconnectsAfterSilenceOrADrop) {
    // The interval is part of the endpoint's answer, so it holds from the first connection on
    // without a pong.
    FeishuFakes fakes(Json{{"PingInterval", 30}});
    ASSERT_TRUE(fakes.ok());
    auto channel = fakes.channel();
    channel->run();
    EXPECT_EQ(fakes.sentFrame(), Feishu::ping(42));
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 1; }));
    // Pings 30 s apart while nothing is heard; more than 70 s of silence ends the connection.
    for (int round = 0; round < 2; ++round) {
        fakes.queue->queue.advance(29.9);
        fakes.queue->queue.advance(0.1);
        EXPECT_EQ(fakes.sentFrame(), Feishu::ping(42)) << round;
    }
    // 60 s have passed since the connection was made and nothing was heard, which is still within
    // the 70 s allowed.
    EXPECT_TRUE(channel->isConnected());
    // This brings the silence to 90 s. It is past the limit, so the channel closes the connection
    // itself instead of waiting for the server.
    fakes.queue->queue.advance(30);
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("连接超时。"));
    EXPECT_EQ(fakes.gatewaySaid("closed "), "1001");
    // Back 2 s later.
    const int counted = fakes.host->counts;
    // A reconnect starts with a new endpoint request, and that is counted the moment it starts.
    // The counter can therefore be checked straight after advance(), without waiting for an
    // answer: nothing at 1.9 s, one more at 2.0 s.
    fakes.queue->queue.advance(1.9);
    EXPECT_EQ(fakes.host->counts, counted);
    fakes.queue->queue.advance(0.1);
    EXPECT_EQ(fakes.host->counts, counted + 1);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 2; }));
    EXPECT_EQ(fakes.sentFrame(), Feishu::ping(42));

    // Frames heard keep the connection: the wake-ups after them only ping.
    const Frame added = eventFrame(1, envelope("x1", "im.chat.member.bot.added_v1", Json::object()));
    fakes.queue->queue.advance(30);
    EXPECT_EQ(fakes.sentFrame(), Feishu::ping(42));
    // The frame arrives 59 s after the connection was made. The last check below is at 120 s,
    // which is only 61 s after the frame and so under the 70 s. Without the frame, the silence
    // would have passed the limit by then.
    fakes.queue->queue.advance(29);
    fakes.sendFrame(added);
    // Events that bring nothing to the host's messages are acknowledged as well.
    EXPECT_EQ(fakes.sentFrame(), Feishu::ack(added));
    fakes.queue->queue.advance(31);
    EXPECT_EQ(fakes.sentFrame(), Feishu::ping(42));
    fakes.queue->queue.advance(30);
    EXPECT_EQ(fakes.sentFrame(), Feishu::ping(42));
    EXPECT_TRUE(channel->isConnected());

    // A dropped connection: failed, and back 2 s later.
    fakes.tellGateway("drop");
    EXPECT_EQ(fakes.gatewaySaid("closed "), "1006");  // no close frame
    ASSERT_TRUE(fakes.queue->until([&] { return !channel->isConnected(); }));
    EXPECT_EQ(fakes.host->statuses.back().kind, RemoteStatus::Kind::failed);
    // Again 2 s and not 4, although this is the second failure in the test: the successful
    // connection in between has set the wait back to its start.
    fakes.queue->queue.advance(2);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 3; }));

    // Disconnected while running: closed at once (1001), failed, and back 2 s later.
    channel->disconnect();
    // Checked without until(), so disconnect() has to report the failure before it returns. Unlike
    // stop(), it leaves the channel running, and the reconnect below follows from that.
    EXPECT_EQ(fakes.host->statuses.back().kind, RemoteStatus::Kind::failed);
    EXPECT_EQ(fakes.gatewaySaid("closed "), "1001");
    fakes.queue->queue.advance(2);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->connectedCount() == 4; }));
    channel->stop();
}

TEST(FeishuChannel, FailedAttemptsBackOffAndRefusedCredentialsWaitTenMinutes) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // The route's handler reads this whenever a request comes in, while the test body changes it
    // later on, hence the atomic.
    std::atomic<int> status{500};
    fakes.route(endpointPath, [&](const auto&) {
        return FeishuFakes::json(Json{{"code", 1}, {"msg", "忙"}}, status.load());
    });
    auto channel = fakes.channel();
    channel->run();
    // The wait doubles from 2 s up to 32 s. The next step would be 64 s, but it is capped at 60 s
    // and stays there.
    for (double wait : {2.0, 4.0, 8.0, 16.0, 32.0, 60.0, 60.0}) {
        const int before = fakes.host->counts;
        // The one timed entry is the scheduled retry. Moving the clock before it exists would use
        // up the time too early, and the retry would then come later than expected.
        ASSERT_TRUE(fakes.queue->until([&] { return fakes.queue->queue.timedCount() == 1; }));
        EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("飞书返回错误：忙（1）"));
        // Stopping 0.01 s short of the wait and then adding the rest pins the retry to its moment:
        // no new call before it, exactly one at it.
        fakes.queue->queue.advance(wait - 0.01);
        EXPECT_EQ(fakes.host->counts, before) << wait;
        fakes.queue->queue.advance(0.01);
        EXPECT_EQ(fakes.host->counts, before + 1) << wait;
    }
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.queue->queue.timedCount() == 1; }));
    // Changed only after the last 500 has been answered and its retry scheduled. The next attempt,
    // 60 s later, is then the first one to see the refusal.
    status = 403;
    const std::size_t before = fakes.requests(endpointPath).size();
    fakes.queue->queue.advance(60);
    // Both conditions are needed: the request has reached the server, and its answer has been
    // handled so far that the next attempt is scheduled.
    ASSERT_TRUE(fakes.queue->until(
        [&] { return fakes.requests(endpointPath).size() == before + 1 && fakes.queue->queue.timedCount() == 1; }));
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("飞书拒绝了访问：忙（1）"));
    // 599 s and then 1 s make up the ten minutes. An ordinary failure would have been retried
    // after 60 s at the latest.
    fakes.queue->queue.advance(599);
    EXPECT_EQ(fakes.requests(endpointPath).size(), before + 1);
    fakes.queue->queue.advance(1);
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.requests(endpointPath).size() == before + 2; }));
    // The next channels report to the same host and use the same queue, so this one has to be
    // silent before their statuses are looked at.
    channel->stop();

    // A plain ws:// address is refused before anything connects.
    fakes.route(endpointPath, [](const auto&) {
        return FeishuFakes::data(Json{{"URL", std::string("ws://") + frontierHost + "/ws"}});
    });
    auto plain = fakes.channel();
    plain->run();
    ASSERT_TRUE(fakes.queue->until([&] { return fakes.host->statuses.back().kind == RemoteStatus::Kind::failed; }));
    EXPECT_EQ(fakes.host->statuses.back(), RemoteStatus::failed("飞书返回的长连接地址不是 wss。"));
    plain->stop();

    // Without an app id nothing is sent or counted.
    auto empty = fakes.channel(" ");
    // The app id of the new channel is a single space and is empty once trimmed. The counter is
    // read before run(), so that even the endpoint request would be noticed.
    const int counted = fakes.host->counts;
    empty->run();
    ASSERT_TRUE(
        fakes.queue->until([&] { return fakes.host->statuses.back() == RemoteStatus::failed("请先填写 App ID。"); }));
    EXPECT_EQ(fakes.host->counts, counted);
}

TEST(FeishuChannel, MessagesFilesGroupsAndTheToken) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    fakes.route(messagesPath, [](const auto&) { return FeishuFakes::data({{"message_id", "om_new"}}); });
    fakes.route("/open-apis/im/v1/images", [](const auto&) { return FeishuFakes::data({{"image_key", "img_1"}}); });
    fakes.route("/open-apis/im/v1/files", [](const auto&) { return FeishuFakes::data({{"file_key", "file_1"}}); });
    fakes.route("/open-apis/im/v1/chats", [](const auto&) { return FeishuFakes::data({{"chat_id", "oc_new"}}); });
    // run() is not called in this test: the open API calls work without the long connection. The
    // counted calls are therefore just those made by the operations below.
    auto channel = fakes.channel();
    const Mate::Group group{"oc_g", "oc_g", "群"};

    Outcome<std::optional<RemoteSent>> toGroup, toOwner;
    channel->send("标题", Mate::Markdown("**好**"), group, toGroup.completion());
    // Waiting here before the second send fixes the order of the recorded requests. It also means
    // the token is already there for the second message, so one token request has to serve both.
    ASSERT_TRUE(fakes.queue->until([&] { return toGroup.done(); }));
    channel->send("标题", Mate::Markdown("**好**"), RemotePerson{"ou_owner"}, toOwner.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return toOwner.done(); }));
    // The server's answer holds only the message id. The chat id comes from the group that was
    // addressed, and for a person there is none to give back.
    EXPECT_EQ(std::get<std::optional<RemoteSent>>(*toGroup.result), (RemoteSent{"om_new", "oc_g"}));
    EXPECT_EQ(std::get<std::optional<RemoteSent>>(*toOwner.result), (RemoteSent{"om_new", std::nullopt}));
    auto sent = fakes.requests(messagesPath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/open-apis/im/v1/messages?receive_id_type=chat_id");
    EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer T1");
    auto body = json::parseObject(sent[0].body).value();
    EXPECT_EQ(body["msg_type"], "interactive");
    // The card travels as a string inside the JSON body and not as a nested object, so it is
    // compared with the text that Feishu::card returns.
    EXPECT_EQ(body["content"], Feishu::card("标题", {Mate::Markdown("**好**")}, {}, std::nullopt, Feishu::Tone::plain));
    EXPECT_EQ(fakes.requests("/open-apis/auth/v3/tenant_access_token/internal").size(), 1u);

    // Pictures up to 10 MiB as images, larger ones and other files as files, up to 30 MiB.
    struct Case {
        const char* name;
        std::size_t size;
        const char* uploadedTo;  // empty: refused
        const char* content;
        const char* failure;
    };
    // The sizes sit just above the limits: 10,485,761 is 10 MiB plus one byte, and 31,457,281 is
    // 30 MiB plus one byte. The upper-case ending of photo.JPG has to count as a picture, and a
    // name without an ending goes up as a file.
    const std::vector<Case> cases = {
        {"photo.JPG", 5'000'000, "/open-apis/im/v1/images", R"({"image_key":"img_1"})", ""},
        {"big.jpg", 10'485'761, "/open-apis/im/v1/files", R"({"file_key":"file_1"})", ""},
        {"notes", 10, "/open-apis/im/v1/files", R"({"file_key":"file_1"})", ""},
        {"huge.log", 31'457'281, "", "", "30 MB，超过飞书单个文件 30 MB"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::size_t requestsBefore = fakes.requestCount();
        Outcome<RemoteDone> file;
        // The content is nothing but the letter x, so the choice between image and file can rest
        // only on the name and the size.
        channel->sendFile(std::string(entry.size, 'x'), entry.name, RemotePerson{"ou_owner"}, file.completion());
        ASSERT_TRUE(fakes.queue->until([&] { return file.done(); }));
        EXPECT_EQ(file.failure(), entry.failure);
        if (std::string(entry.uploadedTo).empty()) {
            // Too large a file is refused before the upload, so the server sees no request for it.
            EXPECT_EQ(fakes.requestCount(), requestsBefore);
            continue;
        }
        // The recorded body is larger than the file because the content is sent with the upload's
        // other parts around it.
        EXPECT_EQ(fakes.requests(entry.uploadedTo).back().body.size() > entry.size, true);
        auto posted = json::parseObject(fakes.requests(messagesPath).back().body).value();
        EXPECT_EQ(posted["content"], entry.content);
        EXPECT_EQ(posted["msg_type"], std::string(entry.uploadedTo).ends_with("images") ? "image" : "file");
    }

    Outcome<Mate::Group> created;
    channel->createGroup("[C] 任务", "ou_owner", created.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return created.done(); }));
    // The answer supplies just the chat id, which fills both id fields. The name is the one that
    // was asked for.
    EXPECT_EQ(std::get<Mate::Group>(*created.result), (Mate::Group{"oc_new", "oc_new", "[C] 任务"}));

    // Identifiers that could reach another path are refused before anything is sent.
    for (const char* chatID : {"oc?x=1", "oc/../x", ".."}) {
        SCOPED_TRACE(chatID);
        const std::size_t requestsBefore = fakes.requestCount();
        const int countedBefore = fakes.host->counts;
        Outcome<RemoteDone> renamed;
        // The id becomes part of the request path. There "oc?x=1" would end the path early and
        // start a query, while "oc/../x" and ".." would climb to another place.
        channel->rename({chatID, chatID, "n"}, "新", renamed.completion());
        ASSERT_TRUE(fakes.queue->until([&] { return renamed.done(); }));
        EXPECT_EQ(renamed.failure(), "飞书的标识无效。");
        EXPECT_EQ(fakes.requestCount(), requestsBefore);
        EXPECT_EQ(fakes.host->counts, countedBefore);
    }

    // The token serves 6900 of its 7200 s; every request is counted, the token's too.
    fakes.route("/open-apis/im/v1/chats/oc_g", [](const auto&) { return FeishuFakes::data(Json::object()); });
    auto rename = [&] {
        Outcome<RemoteDone> renamed;
        channel->rename(group, "新", renamed.completion());
        EXPECT_TRUE(fakes.queue->until([&] { return renamed.done(); }));
        EXPECT_EQ(renamed.failure(), "");
    };
    const int counted = fakes.host->counts;
    // The clock has stood still since the token was fetched, so its age is now 6899 s and it is
    // still used. One more second makes 6900, and the next call has to fetch a new one.
    fakes.queue->queue.advance(6899);
    rename();
    EXPECT_EQ(fakes.requests("/open-apis/auth/v3/tenant_access_token/internal").size(), 1u);
    fakes.queue->queue.advance(1);
    rename();
    EXPECT_EQ(fakes.requests("/open-apis/auth/v3/tenant_access_token/internal").size(), 2u);
    // Three calls: the first rename with the old token, then the new token and the second rename.
    EXPECT_EQ(fakes.host->counts, counted + 3);
    EXPECT_EQ(fakes.requests("/open-apis/im/v1/chats/oc_g", "PUT").back().body, R"({"name":"新"})");
}

TEST(FeishuChannel, CardsPinnedCardsAndTheBoard) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    // Numbers the messages in the order they are posted. In this test om_1 is the request card,
    // om_2 the card whose pinning fails, om_3 the pinned card and om_4 the board.
    int posted = 0;
    fakes.route(messagesPath, [&](const auto&) {
        return FeishuFakes::data({{"message_id", "om_" + std::to_string(++posted)}});
    });
    std::atomic<bool> pinFails{false};
    fakes.route("/open-apis/im/v1/chats/oc_g/top_notice/put_top_notice", [&](const auto&) {
        return pinFails ? FeishuFakes::json(Json{{"code", 232001}, {"msg", "no"}}) : FeishuFakes::data(Json::object());
    });
    // The fake matches whole paths, so each message that may be updated needs its own route.
    for (int i = 1; i <= 9; ++i)
        fakes.route(std::string(messagesPath) + "/om_" + std::to_string(i),
                    [](const auto&) { return FeishuFakes::data(Json::object()); });
    const Mate::Group group{"oc_g", "oc_g", "群"};
    auto channel = fakes.channel();
    // Runs one operation to its end and returns its error text, empty on success. Since the
    // operations follow each other strictly, the message numbers can be foretold.
    auto run = [&](const std::function<void(RemoteCompletion<RemoteDone>)>& operation) {
        Outcome<RemoteDone> outcome;
        operation(outcome.completion());
        EXPECT_TRUE(fakes.queue->until([&] { return outcome.done(); }));
        return outcome.failure();
    };

    // A request card, then its update without buttons.
    EXPECT_EQ(run([&](auto done) {
                  channel->postCard("zv-req-1", "权限", Mate::Markdown("ls"), {{"批准", "y:ab", "blue"}},
                                    RemotePerson{"ou_owner"}, done);
              }),
              "");
    // The caller names the card by its own id. The channel has to remember that "zv-req-1" was
    // posted as om_1 in order to send the update there.
    EXPECT_EQ(run([&](auto done) { channel->updateCard("zv-req-1", "权限", Mate::Markdown("✓"), {}, done); }), "");
    auto updated = fakes.requests(std::string(messagesPath) + "/om_1", "PATCH");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(json::parseObject(updated[0].body).value()["content"],
              Feishu::card("权限", {Mate::Markdown("✓")}, {}, "zv-req-1", Feishu::Tone::done));
    // An unknown card is reported, not pretended updated.
    const std::size_t before = fakes.requestCount();
    EXPECT_EQ(run([&](auto done) { channel->updateCard("zv-req-9", "t", Mate::Markdown("x"), {}, done); }),
              "这张卡片已经无法更新。");
    EXPECT_EQ(run([&](auto done) { channel->updateBoard("board-9", {"看板", {}}, done); }), "这个看板已经无法更新。");
    EXPECT_EQ(fakes.requestCount(), before);

    // A pinned card is remembered only once it is on top.
    pinFails = true;
    // Pinning takes two requests: the card is posted, here as om_2, and then set as the chat's top
    // notice. Only the second one fails, and the id must not be stored after that.
    EXPECT_EQ(run([&](auto done) { channel->pinCard("zv-top-a", "置顶", Mate::Markdown("1"), group, false, done); }),
              "飞书返回错误：no（232001）");
    EXPECT_EQ(fakes.defaults->objectValue("remote.feishu.pinned"), std::nullopt);
    pinFails = false;
    // The flag is now true, but no message is stored for this card, so there is nothing to update.
    // It is posted afresh as om_3 and then pinned.
    EXPECT_EQ(run([&](auto done) { channel->pinCard("zv-top-a", "置顶", Mate::Markdown("2"), group, true, done); }), "");
    EXPECT_EQ(fakes.requests("/open-apis/im/v1/chats/oc_g/top_notice/put_top_notice").size(), 2u);
    auto notice = json::parseObject(fakes.requests("/open-apis/im/v1/chats/oc_g/top_notice/put_top_notice").back().body);
    EXPECT_EQ((*notice)["chat_top_notice"][0]["message_id"], "om_3");
    EXPECT_EQ(fakes.defaults->objectValue("remote.feishu.pinned"), (Json{{"zv-top-a", "om_3"}}));
    // Known and existing: only updated.
    EXPECT_EQ(run([&](auto done) { channel->pinCard("zv-top-a", "置顶", Mate::Markdown("3"), group, true, done); }), "");
    EXPECT_EQ(fakes.requests(std::string(messagesPath) + "/om_3", "PATCH").size(), 1u);
    // Still 3: the last call changed om_3 in place and posted nothing.
    EXPECT_EQ(posted, 3);

    // The board goes to a person and can be updated.
    EXPECT_EQ(run([&](auto done) {
                  channel->sendBoard("board-1", {"看板", {Mate::Markdown("a"), Mate::Divider{}}}, "ou_owner", done);
              }),
              "");
    EXPECT_EQ(run([&](auto done) { channel->updateBoard("board-1", {"看板", {Mate::Markdown("b")}}, done); }), "");
    EXPECT_EQ(fakes.requests(std::string(messagesPath) + "/om_4", "PATCH").size(), 1u);

    // Rebuilt: the top card can still be updated, the request card cannot.
    auto rebuilt = fakes.channel();
    // The new channel knows om_3 only through the stored "remote.feishu.pinned" entry. Request
    // cards are not kept there, which is why the update of zv-req-1 fails below.
    EXPECT_EQ(run([&](auto done) { rebuilt->pinCard("zv-top-a", "置顶", Mate::Markdown("4"), group, true, done); }), "");
    EXPECT_EQ(fakes.requests(std::string(messagesPath) + "/om_3", "PATCH").size(), 2u);
    EXPECT_EQ(run([&](auto done) { rebuilt->updateCard("zv-req-1", "t", Mate::Markdown("x"), {}, done); }),
              "这张卡片已经无法更新。");
    EXPECT_EQ(rebuilt->groupLink(group), "https://applink.feishu.cn/client/chat/open?openChatId=oc_g");
    EXPECT_EQ(rebuilt->muted(Mate::Markdown("x")).text(), "<font color='grey'>x</font>");
    EXPECT_EQ(run([&](auto done) { rebuilt->syncEntries(done); }), "");
}

TEST(FeishuChannel, ReceiptsAndDownloads) {
    FeishuFakes fakes;
    ASSERT_TRUE(fakes.ok());
    std::vector<std::string> logged;
    Log::setSink([&](Log::Level, std::string_view, std::string_view line) { logged.emplace_back(line); });
    auto channel = fakes.channel();

    // No message id: no request. Marked, then unmarked by the step it gives back.
    std::function<void()> undo;
    // Counts the callbacks. An empty undo alone could not tell a receipt that ended without a step
    // from one that has not ended yet.
    int receipts = 0;
    channel->receipt(Mate::Incoming{}, [&](std::function<void()> step) { ++receipts, undo = std::move(step); });
    ASSERT_TRUE(fakes.queue->until([&] { return receipts == 1; }));
    EXPECT_FALSE(undo);
    EXPECT_EQ(fakes.requestCount(), 0u);
    fakes.route("/open-apis/im/v1/messages/om_1/reactions", [](const auto&) {
        return FeishuFakes::data({{"reaction_id", "r_1"}});
    });
    fakes.route("/open-apis/im/v1/messages/om_1/reactions/r_1",
                [](const auto&) { return FeishuFakes::data(Json::object()); });
    Mate::Incoming message;
    message.messageID = "om_1";
    channel->receipt(message, [&](std::function<void()> step) { ++receipts, undo = std::move(step); });
    ASSERT_TRUE(fakes.queue->until([&] { return receipts == 2; }));
    ASSERT_TRUE(undo);
    EXPECT_EQ(fakes.requests("/open-apis/im/v1/messages/om_1/reactions").at(0).body,
              R"({"reaction_type":{"emoji_type":"Typing"}})");
    // The step has kept the reaction id r_1 from the server's answer, so undoing needs nothing
    // from the caller.
    undo();
    ASSERT_TRUE(fakes.queue->until(
        [&] { return fakes.requests("/open-apis/im/v1/messages/om_1/reactions/r_1", "DELETE").size() == 1; }));
    // There is no route for this message, so the fake answers 404. The callback still has to come,
    // with an empty step, and the error goes to the log only.
    message.messageID = "om_2";
    channel->receipt(message, [&](std::function<void()> step) { ++receipts, undo = std::move(step); });
    ASSERT_TRUE(fakes.queue->until([&] { return receipts == 3; }));
    EXPECT_FALSE(undo);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "feishu receipt: 飞书返回错误：no route（404）"), logged.end());
    // The sink writes into the local vector, so it has to be removed while that still exists.
    Log::setSink(nullptr);

    // Downloads: a 2xx whole into a 0600 file; refusals and errors leave nothing behind.
    const std::string resources = "/open-apis/im/v1/messages/om_1/resources/";
    fakes.route(resources + "file_ok", [](const auto&) {
        return HttpsTestServer::Reply{
            .status = 200, .body = "hello", .headers = {{"Content-Type", "text/plain; charset=utf-8"}}};
    });
    fakes.route(resources + "file_gone", [](const auto&) { return HttpsTestServer::Reply{.status = 404, .body = ""}; });
    fakes.route(resources + "file_denied", [](const auto&) {
        return FeishuFakes::json(Json{{"code", 99991672}, {"msg", "no scope"}}, 403);
    });
    fakes.route(resources + "file_big", [](const auto&) { return HttpsTestServer::Reply{.status = 200, .body = "123456"}; });
    const fs::path folder = fileio::privateTemporaryFolder();
    // Other files may lie in the same folder, so only names with the channel's prefix are counted
    // and compared with the number found before the downloads.
    auto leftovers = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("feishu-")) ++count;
        return count;
    };
    const int left = leftovers();
    const int counted = fakes.host->counts;
    Outcome<RemoteDownload> ok;
    // The code holds three parts: the message id, the file key and the type. "om_1/file_ok/file"
    // becomes .../messages/om_1/resources/file_ok?type=file.
    channel->download({"om_1/file_ok/file", "a.txt", "file"}, ok.completion());
    ASSERT_TRUE(fakes.queue->until([&] { return ok.done(); }));
    // Has to hold before the next step, since std::get would throw if the outcome were an error.
    ASSERT_EQ(ok.failure(), "");
    const auto& file = std::get<RemoteDownload>(*ok.result);
    EXPECT_EQ(testsupport::readText(file.url), "hello");
    EXPECT_EQ(testsupport::fileMode(file.url), 0600u);
    // Parameters such as the charset are cut off the content type.
    EXPECT_EQ(file.mimeType, "text/plain");
    EXPECT_EQ(fakes.requests(resources + "file_ok").at(0).target, resources + "file_ok?type=file");
    EXPECT_EQ(fakes.host->counts, counted + 1);  // the download itself; the token was at hand
    // The finished file is left to the caller. It is removed here so that the count of leftovers
    // is back at its starting value for the cases below.
    fs::remove(file.url);

    auto services = fakes.services();
    // file_big has six bytes, one more than this limit. The message names the limit in whole
    // megabytes, so five bytes read as 0 MB.
    services.downloadLimit = 5;
    FeishuChannel limited(Feishu::Domain::feishu, "cli_a", "secret", services);
    struct Case {
        FeishuChannel* channel;
        const char* code;
        const char* failure;
    };
    // A 404 with an empty body falls back to the HTTP status, while the 403 shows the server's own
    // text and code. The last two differ in kind: ".." is a part with a forbidden value, whereas
    // "om_1/file_ok" lacks its third part.
    const std::vector<Case> cases = {
        {channel.get(), "om_1/file_gone/file", "飞书返回错误：HTTP 404"},
        {channel.get(), "om_1/file_denied/file", "飞书拒绝了访问：no scope（99991672）"},
        {&limited, "om_1/file_big/file", "文件超过 0 MB，没有下载。"},
        {channel.get(), "om_1/../file", "飞书的标识无效。"},
        {channel.get(), "om_1/file_ok", "飞书文件的标识无效。"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.code);
        Outcome<RemoteDownload> failed;
        entry.channel->download({entry.code, std::nullopt, "file"}, failed.completion());
        ASSERT_TRUE(fakes.queue->until([&] { return failed.done(); }));
        EXPECT_EQ(failed.failure(), entry.failure);
        // Checked after each case, so a download broken off by the limit has to take its partial
        // file with it.
        EXPECT_EQ(leftovers(), left);
    }
}
