// The phone assistant of the running program: switched on and configured for DingTalk in its
// private home, it connects at start to DingTalk's open API and stream gateway (TLS fakes on
// 127.0.0.1 under DingTalk's own names), the phone pane says so, the phone binds with the
// code the pane shows and gets the welcome, and quitting closes the gateway connection with
// 1001 (going away). A real Claude Code asking to run a command gets its request card posted
// to the phone; the fake reports a press on that card by the track id it was made with. On
// DingTalk and on Feishu the owner decides such requests from the phone: a tap on the card,
// or its code typed in the one-to-one chat.
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Remote/Assistant/AssistantTurn.h"
#include "VevivaCore/Remote/Feishu/FeishuFrames.h"
#include "VevivaCore/Support/Json.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Feishu/HostileTexts.h"

#include <atomic>
#include <ctime>
#include <thread>

using namespace e2e;
using testsupport::PeerProcess;
using testsupport::TempDir;
using testsupport::TestAuthority;
namespace fs = std::filesystem;

namespace {

// Reads the peers' lines until one starts with `prefix`; the line, or nothing.
std::optional<std::string> lineStarting(PeerProcess& peers, const std::string& prefix, double seconds) {
    for (;;) {
        auto line = peers.readLine(seconds);
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line;
    }
}

// DingTalk's open API and stream gateway (tests/Peers/Phone/dingtalk_peers.py) with a test-only
// CA, and what the program needs to reach them at DingTalk's own names.
struct DingTalkPeers {
    explicit DingTalkPeers(const fs::path& folder)
        : authority(folder),
          identity(
              authority.issue({"api.dingtalk.com", "oapi.dingtalk.com", "wss-open-connection.dingtalk.com"}, "dingtalk")),
          // The open API must answer on 443: the program reaches DingTalk at its real addresses.
          peers("/usr/bin/python3", {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Phone/dingtalk_peers.py",
                                     identity.certificate.string(), identity.key.string()}) {
        // Port 443 may still be another test's: its fakes go when that test ends.
        if (auto listening = lineStarting(peers, "listening ", 300)) gateway = listening->substr(10);
    }
    // The program's environment: the CA, and DingTalk's names straight to the fakes, past the offline proxies.
    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> out{{"SSL_CERT_FILE", authority.bundle().string()}};
        routeToFakes(
            out, {{"api.dingtalk.com", "443"}, {"oapi.dingtalk.com", "443"}, {"wss-open-connection.dingtalk.com", gateway}});
        return out;
    }
    // Presses the button `buttonID` of the card made under `track`, as `user` on the phone.
    bool tapCard(const std::string& track, const std::string& buttonID, const std::string& user) {
        return peers.writeLine("tap " + track + " " + buttonID + " " + user);
    }

    TestAuthority authority;
    TestAuthority::Issued identity;
    PeerProcess peers;
    std::string gateway;
};

// The bot on for DingTalk, nobody bound, and a bind code "4821" drawn just now, so the test knows it.
void freshCode(Homes& homes) {
    testsupport::writeText(homes.veviva / "defaults.json",
                           Json{{"remote.enabled", true},
                                {"remote.clientID", "dingapp"},
                                {"remote.bindCode", "4821"},
                                {"remote.bindCodeAt", static_cast<double>(std::time(nullptr))}}
                               .dump());
    testsupport::writeText(homes.veviva / "dingtalk.json", Json{{"clientSecret", "secret-1"}}.dump());
}

// The owner "ming" bound on DingTalk, with `extra` settings on top (a card template, groups).
void boundOnDingTalk(Homes& homes, const Json& extra) {
    Json defaults{{"remote.enabled", true},   {"remote.clientID", "dingapp"}, {"remote.robotCode", "robot-9"},
                  {"remote.awayOnly", false}, {"remote.ownerID", "ming"},     {"remote.ownerName", "小明"}};
    defaults.update(extra);
    testsupport::writeText(homes.veviva / "defaults.json", defaults.dump());
    testsupport::writeText(homes.veviva / "dingtalk.json", Json{{"clientSecret", "secret-1"}}.dump());
}

const Json withTemplate{{"remote.cardTemplateID", "4f0e8d1a-3b2c-4d5e-8f90-a1b2c3d4e5f6.schema"}};

}  // namespace

TEST(EndToEnd, TheDingTalkBotConnectsAtStartBindsThePhoneAndGoesAwayAtQuit) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    DingTalkPeers fakes(on.dir.path());
    ASSERT_FALSE(fakes.gateway.empty()) << fakes.peers.finish(5);
    PeerProcess& peers = fakes.peers;

    freshCode(homes);
    Program& program = on.start(fakes.environment());
    ASSERT_TRUE(lineStarting(peers, "request /v1.0/gateway/connections/open", startLimit)) << program.describe();
    ASSERT_TRUE(lineStarting(peers, "open /connect", stepLimit)) << program.describe();

    // The phone pane shows the connection and the bind command.
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
    ASSERT_TRUE(program.clickUntil("settings.sidebar.phone", [&] {
        return textOf(program, "settings.header.title") == "手机";
    })) << program.describe();
    EXPECT_TRUE(waitFor([&] { return textOf(program, "phone.connection") == "✓ 已连接"; })) << program.describe();
    EXPECT_EQ(textOf(program, "phone.binding"), "在钉钉里给机器人发 /bind 4821") << program.describe();
    desktop.screenshot("phone-connected");

    // A stranger's code in a group binds nobody and costs no call; the same code in a
    // one-to-one chat binds its sender, who gets the welcome.
    auto frame = [](const std::string& id, const std::string& sender, const std::string& type) {
        const Json data{{"senderStaffId", sender},  {"senderNick", "小明"},
                        {"msgtype", "text"},        {"text", {{"content", "/bind 4821"}}},
                        {"robotCode", "robot-9"},   {"conversationId", "cid-" + type},
                        {"conversationType", type}, {"msgId", "m-" + id}};
        return Json{{"type", "CALLBACK"},
                    {"headers", {{"topic", "/v1.0/im/bot/messages/get"}, {"messageId", id}}},
                    {"data", data.dump()}}
            .dump();
    };
    ASSERT_TRUE(peers.writeLine("push " + frame("g1", "stranger", "2")));
    ASSERT_TRUE(peers.writeLine("push " + frame("d1", "ming", "1")));
    std::optional<std::string> welcome;
    std::vector<std::string> calls;  // robot calls before the welcome: none for the stranger
    while (!welcome) {
        auto line = peers.readLine(stepLimit);
        ASSERT_TRUE(line) << program.describe();
        if (line->starts_with("send ")) welcome = line;
        else if (line->starts_with("request /v1.0/robot/") && !line->starts_with("request /v1.0/robot/plugins/") &&
                 *line != "request /v1.0/robot/oToMessages/batchSend")
            calls.push_back(*line);
    }
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_NE(welcome->find(R"("userIds": ["ming"])"), std::string::npos) << *welcome;
    EXPECT_NE(welcome->find("✓ 已绑定"), std::string::npos) << *welcome;
    EXPECT_TRUE(waitFor([&] { return textOf(program, "phone.binding") == "已绑定 小明"; })) << program.describe();

    ASSERT_TRUE(program.quit()) << program.describe();
    EXPECT_EQ(lineStarting(peers, "closed ", stepLimit), "closed 1001");
}

namespace {

// A text a DingTalk user wrote to the bot, as the stream gateway delivers it: "1" one-to-one,
// "2" in a group.
std::string dingTalkText(const std::string& id, const std::string& sender, const std::string& text, const std::string& type,
                         const std::string& conversation) {
    const Json data{{"senderStaffId", sender},     {"senderNick", "路人"},   {"msgtype", "text"},
                    {"text", {{"content", text}}}, {"robotCode", "robot-9"}, {"conversationId", conversation},
                    {"conversationType", type},    {"msgId", "m-" + id}};
    return Json{{"type", "CALLBACK"},
                {"headers", {{"topic", "/v1.0/im/bot/messages/get"}, {"messageId", id}}},
                {"data", data.dump()}}
        .dump();
}

// Waits for the bot's one-to-one message to `user`; its body, or nothing.
std::optional<std::string> sentTo(PeerProcess& peers, const std::string& user) {
    for (;;) {
        auto line = lineStarting(peers, "send ", stepLimit);
        if (!line) return std::nullopt;
        if (line->find(R"("userIds": [")" + user + R"("])") != std::string::npos) return line;
    }
}

}  // namespace

// Strangers guess at the bind code in every form and chat: plain digits and "/bind" in the
// one-to-one chat, "/bind" and full-width digits in groups. The program quits after four; once
// started again it counts on, the fifth closes binding, and then even the right code from
// the one-to-one chat binds nobody.
TEST(EndToEnd, StrangersGuessesCloseBindingAndARestartKeepsTheCount) {
    PrivateDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Homes& homes = on.homes;
    DingTalkPeers fakes(on.dir.path());
    ASSERT_FALSE(fakes.gateway.empty()) << fakes.peers.finish(5);
    PeerProcess& peers = fakes.peers;
    freshCode(homes);
    {
        Program& program = on.start(fakes.environment());
        ASSERT_TRUE(lineStarting(peers, "open /connect", startLimit)) << program.describe();
        ASSERT_TRUE(peers.writeLine("push " + dingTalkText("g1", "s1", "1111", "1", "cid-s1")));
        ASSERT_TRUE(peers.writeLine("push " + dingTalkText("g2", "s2", "/bind 2222", "2", "cid-lobby")));
        ASSERT_TRUE(peers.writeLine("push " + dingTalkText("g3", "s3", "３３３３", "2", "cid-task")));
        ASSERT_TRUE(peers.writeLine("push " + dingTalkText("g4", "s4", "/bind 5555", "1", "cid-s4")));
        // Only the one-to-one chats hear back, in the order the guesses came.
        auto first = sentTo(peers, "s1");
        ASSERT_TRUE(first) << program.describe();
        EXPECT_NE(first->find("✗ wrong bind code"), std::string::npos) << *first;
        ASSERT_TRUE(sentTo(peers, "s4")) << program.describe();
        ASSERT_TRUE(program.quit()) << program.describe();
    }
    const auto stored = veviva::json::parseObject(fileText(homes.veviva / "defaults.json")).value_or(Json::object());
    EXPECT_EQ(stored.value("remote.bindGuesses", 0), 4) << stored.dump();

    Program& program = on.start(fakes.environment());
    ASSERT_TRUE(lineStarting(peers, "open /connect", startLimit)) << program.describe();
    ASSERT_TRUE(peers.writeLine("push " + dingTalkText("h1", "s5", "6666", "1", "cid-s5")));
    ASSERT_TRUE(sentTo(peers, "s5")) << program.describe();
    ASSERT_TRUE(peers.writeLine("push " + dingTalkText("h2", "ming", "4821", "1", "cid-ming")));
    auto refused = sentTo(peers, "ming");
    ASSERT_TRUE(refused) << program.describe();
    EXPECT_NE(refused->find("✗ wrong bind code"), std::string::npos) << *refused;
    EXPECT_EQ(refused->find("已绑定"), std::string::npos) << *refused;
    ASSERT_TRUE(program.quit()) << program.describe();
    const auto after = veviva::json::parseObject(fileText(homes.veviva / "defaults.json")).value_or(Json::object());
    EXPECT_EQ(after.value("remote.bindClosed", false), true) << after.dump();
    EXPECT_FALSE(after.contains("remote.ownerID")) << after.dump();
}

// A bound phone in group mode: Claude Code asking to run a command makes the program post the
// request card showing that command, with buttons for exactly that request; a press on it
// reaches the program by the card's id.
TEST(EndToEnd, AClaudeCommandReachesThePhoneAsARequestCard) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    Homes& homes = on.homes;
    DingTalkPeers fakes(on.dir.path());
    ASSERT_FALSE(fakes.gateway.empty()) << fakes.peers.finish(5);
    Json settings{{"remote.coolAppCode", "cool-9"}, {"remote.groups.on", true}};
    settings.update(withTemplate);
    boundOnDingTalk(homes, settings);
    ASSERT_EQ(on.startProgram(fakes.environment()), "");
    Program& program = *on.program;
    ASSERT_TRUE(lineStarting(fakes.peers, "open /connect", startLimit)) << program.describe();
    ASSERT_EQ(on.startClaude(claudePath, "bash", "Write the greeting"), "");
    ClaudeInTmux& agent = *on.agent;

    // The card with the command itself and its two buttons: in the session's task group (made
    // and greeted first) once the monitor lists the session, in the lobby before that.
    std::vector<std::string> groups;
    std::optional<Json> card;
    while (!card) {
        auto line = fakes.peers.readLine(startLimit);
        ASSERT_TRUE(line) << agent.screen() << program.describe();
        if (line->starts_with("group ")) groups.push_back(*line);
        if (line->starts_with("card ")) card = veviva::json::parseObject(line->substr(5));
    }
    ASSERT_TRUE(card);
    if (!groups.empty()) {
        EXPECT_NE(groups[0].find("这是 **"), std::string::npos) << groups[0];
    }
    const std::string track = (*card)["outTrackId"].get<std::string>();
    EXPECT_TRUE(track.starts_with("zv-req-")) << track;
    const Json data = (*card)["cardData"]["cardParamMap"];
    const std::string markdown = data.value("markdown", "");
    EXPECT_NE(markdown.find("echo hello-from-bash > " + (homes.project / "agent_target.txt").string()), std::string::npos)
        << markdown;
    EXPECT_TRUE(data.value("title", "").starts_with("要你同意 · ")) << data.dump();
    const auto buttons =
        veviva::json::parseObject(data.value("sys_full_json_obj", "{}")).value_or(Json::object())["msgButtons"];
    ASSERT_EQ(buttons.size(), 2u) << data.dump();
    const std::string approve = buttons[0].value("id", "");
    EXPECT_TRUE(approve.starts_with("y:")) << approve;
    EXPECT_EQ(buttons[1].value("id", ""), "n:" + approve.substr(2));
    ASSERT_TRUE(lineStarting(fakes.peers, "request /v1.0/card/instances/deliver", stepLimit)) << program.describe();

    // The press comes back through the gateway and the program takes it (its acknowledgement).
    ASSERT_TRUE(fakes.tapCard(track, approve, "ming"));
    auto ack = lineStarting(fakes.peers, "got ", stepLimit);
    ASSERT_TRUE(ack) << program.describe();
    EXPECT_NE(ack->find("tap-" + track), std::string::npos) << *ack;
    ASSERT_TRUE(program.quit()) << program.describe();
}

namespace {

// A request card as the fake phone platform saw it made.
struct PhoneCard {
    std::string track;  // what its buttons' presses name
    std::string title;
    std::string markdown;                                      // its body as sent
    std::vector<std::pair<std::string, std::string>> buttons;  // label, id
};

// One phone platform's fakes, as the phone road below drives them.
class PhoneFakes {
public:
    virtual ~PhoneFakes() = default;
    virtual PeerProcess& peers() = 0;
    virtual std::map<std::string, std::string> environment() const = 0;
    // The next request card made, or nothing within `seconds`.
    virtual std::optional<PhoneCard> nextCard(double seconds) = 0;
    virtual bool tap(const PhoneCard& card, const std::string& buttonID, const std::string& user) = 0;
    // A text in the user's one-to-one chat with the bot.
    virtual bool write(const std::string& user, const std::string& text) = 0;
};

class DingTalkPhone final : public PhoneFakes {
public:
    explicit DingTalkPhone(const fs::path& folder) : fakes(folder) {}
    PeerProcess& peers() override { return fakes.peers; }
    std::map<std::string, std::string> environment() const override { return fakes.environment(); }
    std::optional<PhoneCard> nextCard(double seconds) override {
        auto line = lineStarting(fakes.peers, "card ", seconds);
        if (!line) return std::nullopt;
        const Json card = veviva::json::parseObject(line->substr(5)).value_or(Json::object());
        const Json data = card.value("cardData", Json::object()).value("cardParamMap", Json::object());
        PhoneCard out{card.value("outTrackId", ""), data.value("title", ""), data.value("markdown", ""), {}};
        const Json buttons = veviva::json::parseObject(data.value("sys_full_json_obj", "{}"))
                                 .value_or(Json::object())
                                 .value("msgButtons", Json::array());
        for (const auto& button : buttons) out.buttons.emplace_back(button.value("text", ""), button.value("id", ""));
        return out;
    }
    bool tap(const PhoneCard& card, const std::string& buttonID, const std::string& user) override {
        return fakes.tapCard(card.track, buttonID, user);
    }
    bool write(const std::string& user, const std::string& text) override {
        const Json data{{"senderStaffId", user},   {"senderNick", "小明"},
                        {"msgtype", "text"},       {"text", {{"content", text}}},
                        {"robotCode", "robot-9"},  {"conversationId", "cid-" + user},
                        {"conversationType", "1"}, {"msgId", "m-" + std::to_string(++sent_)}};
        const Json frame{{"type", "CALLBACK"},
                         {"headers", {{"topic", "/v1.0/im/bot/messages/get"}, {"messageId", "t" + std::to_string(sent_)}}},
                         {"data", data.dump()}};
        return fakes.peers.writeLine("push " + frame.dump());
    }

    DingTalkPeers fakes;

private:
    int sent_ = 0;
};

// Feishu's open API and long connection (tests/Peers/Phone/feishu_peers.py) with a test-only CA;
// events go to the program as the long connection's binary frames.
class FeishuPhone final : public PhoneFakes {
public:
    explicit FeishuPhone(const fs::path& folder)
        : authority_(folder),
          identity_(authority_.issue({"open.feishu.cn", "msg-frontier.feishu.cn"}, "feishu")),
          peers_("/usr/bin/python3", {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Phone/feishu_peers.py",
                                      identity_.certificate.string(), identity_.key.string()}) {
        if (auto listening = lineStarting(peers_, "listening ", 300)) gateway = listening->substr(10);
    }
    PeerProcess& peers() override { return peers_; }
    std::map<std::string, std::string> environment() const override {
        std::map<std::string, std::string> out{{"SSL_CERT_FILE", authority_.bundle().string()}};
        routeToFakes(out, {{"open.feishu.cn", "443"}, {"msg-frontier.feishu.cn", gateway}});
        return out;
    }
    std::optional<PhoneCard> nextCard(double seconds) override {
        auto line = lineStarting(peers_, "card ", seconds);
        if (!line) return std::nullopt;
        const std::string rest = line->substr(5);
        const Json body = veviva::json::parseObject(rest.substr(rest.find(' ') + 1)).value_or(Json::object());
        const Json card = veviva::json::parseObject(body.value("content", "{}")).value_or(Json::object());
        PhoneCard out;
        out.title = card.value("config", Json::object()).value("summary", Json::object()).value("content", "");
        collect(card, out);
        return out;
    }
    bool tap(const PhoneCard& card, const std::string& buttonID, const std::string& user) override {
        return send(envelope("card.action.trigger", {{"operator", {{"open_id", user}}},
                                                     {"action", {{"value", {{"id", buttonID}, {"track", card.track}}}}},
                                                     {"context", {{"open_chat_id", "oc_" + user}}}}));
    }
    bool write(const std::string& user, const std::string& text) override {
        return send(
            envelope("im.message.receive_v1", {{"sender", {{"sender_id", {{"open_id", user}}}, {"sender_type", "user"}}},
                                               {"message",
                                                {{"message_id", "om_in" + std::to_string(events_)},
                                                 {"chat_id", "oc_" + user},
                                                 {"chat_type", "p2p"},
                                                 {"message_type", "text"},
                                                 {"content", veviva::json::compact(Json{{"text", text}})}}}}));
    }

    std::string gateway;

private:
    // Every markdown text and button of the card, in order.
    static void collect(const Json& node, PhoneCard& out) {
        if (node.is_array())
            for (const auto& item : node) collect(item, out);
        if (!node.is_object()) return;
        if (node.value("tag", "") == "markdown") out.markdown += node.value("content", "") + "\n";
        if (node.value("tag", "") == "button") {
            const Json value = node.value("behaviors", Json::array()).empty()
                                   ? Json::object()
                                   : node["behaviors"][0].value("value", Json::object());
            if (value.contains("id")) {
                out.track = value.value("track", "");
                out.buttons.emplace_back(node.value("text", Json::object()).value("content", ""), value.value("id", ""));
            }
            return;
        }
        for (const auto& [name, child] : node.items()) collect(child, out);
    }
    Json envelope(const std::string& type, const Json& body) {
        ++events_;
        return Json{{"schema", "2.0"},
                    {"header", {{"event_id", "ev" + std::to_string(events_)}, {"event_type", type}}},
                    {"event", body}};
    }
    bool send(const Json& payload) {
        veviva::Feishu::Frame frame{.seqID = static_cast<std::uint64_t>(events_),
                                    .logID = 9,
                                    .service = 42,
                                    .method = veviva::Feishu::Frame::data,
                                    .headers = {{"type", "event"}}};
        frame.payload = veviva::json::compact(payload);
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (char c : frame.encoded()) {
            hex += digits[static_cast<unsigned char>(c) >> 4];
            hex += digits[static_cast<unsigned char>(c) & 0x0F];
        }
        return peers_.writeLine("hex " + hex);
    }

    TestAuthority authority_;
    TestAuthority::Issued identity_;
    PeerProcess peers_;
    int events_ = 0;
};

// The owner bound on Feishu, which makes a group per task unless told not to: here the
// road runs in the one-to-one chat.
void boundOnFeishu(Homes& homes) {
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"remote.enabled", true},
                                                                {"remote.channel", "feishu"},
                                                                {"remote.feishu.appID", "cli_a"},
                                                                {"remote.feishu.groups.on", false},
                                                                {"remote.awayOnly", false},
                                                                {"remote.feishu.ownerID", "ou_ming"},
                                                                {"remote.feishu.ownerName", "小明"}}
                                                               .dump());
    testsupport::writeText(homes.veviva / "feishu.json", Json{{"appSecret", "secret-1"}}.dump());
}

// The phone's main road on one platform: Claude Code asks, the card reaches the phone, the
// owner's tap on "同意" lets the command run and the card says so; a stranger's tap does
// nothing; "/n" typed with the next card's code denies that one and the agent hears why.
void decideFromThePhone(PhoneFakes& phone, ClaudeDesktop& on, const fs::path& claudePath, const std::string& owner) {
    PeerProcess& peers = phone.peers();
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    ASSERT_EQ(on.startProgram(phone.environment()), "");
    Program& program = *on.program;
    ASSERT_TRUE(lineStarting(peers, "open /", startLimit)) << program.describe();
    ASSERT_EQ(on.startClaude(claudePath, "bash4", "Write the four words"), "");
    ClaudeInTmux& agent = *on.agent;
    const fs::path target = homes.project / "agent_target.txt";

    auto first = phone.nextCard(startLimit);
    ASSERT_TRUE(first) << agent.screen() << program.describe();
    EXPECT_NE(first->markdown.find("echo one"), std::string::npos) << first->markdown;
    ASSERT_EQ(first->buttons.size(), 2u);
    EXPECT_EQ(first->buttons[0].first, "同意");
    const std::string approve = first->buttons[0].second;
    ASSERT_TRUE(approve.starts_with("y:")) << approve;

    // The owner's "/help", answered in the lobby. The bot sends one thing at a time in the
    // order queued, so everything it took in or queued before has been dealt with by then;
    // `updated` tells whether a card changed meanwhile; `heard` keeps what the fakes said.
    std::string heard;
    auto helpAnswered = [&](bool& updated) {
        heard.clear();
        if (!phone.write(owner, "/help")) return false;
        for (;;) {
            auto line = peers.readLine(stepLimit);
            if (!line) return false;
            heard += line->substr(0, 300) + "\n";
            updated = updated || line->starts_with("update ");
            if (line->starts_with("send ") && line->find("进出 session") != std::string::npos) return true;
        }
    };

    // A stranger's press is taken in (acknowledged) and does nothing.
    ASSERT_TRUE(phone.tap(*first, approve, "stranger"));
    ASSERT_TRUE(lineStarting(peers, "got ", stepLimit)) << program.describe();
    bool updated = false;
    ASSERT_TRUE(helpAnswered(updated)) << heard << program.describe();
    EXPECT_FALSE(updated) << heard;
    EXPECT_EQ(fileText(target), "");

    // The owner's press on "同意": the command runs and the card says it was allowed.
    ASSERT_TRUE(phone.tap(*first, approve, owner));
    auto update = lineStarting(peers, "update ", stepLimit);
    ASSERT_TRUE(update) << program.describe();
    EXPECT_NE(update->find("✓ 已同意"), std::string::npos) << *update;
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\n"; })) << agent.screen();
    desktop.screenshot("phone-approved");

    // The next request, denied by its code typed in the lobby: nothing runs, the agent hears why.
    auto second = phone.nextCard(startLimit);
    ASSERT_TRUE(second) << agent.screen() << program.describe();
    EXPECT_NE(second->markdown.find("echo two"), std::string::npos) << second->markdown;
    const std::string code = second->title.substr(second->title.rfind(' ') + 1);
    // Its code names it once the bot knows the card reached the phone: after the card's send.
    ASSERT_TRUE(helpAnswered(updated)) << heard << program.describe();
    ASSERT_TRUE(phone.write(owner, "/n " + code + " 不要这个"));
    update = lineStarting(peers, "update ", stepLimit);
    ASSERT_TRUE(update) << program.describe();
    EXPECT_NE(update->find("✗ 已拒绝"), std::string::npos) << *update;
    auto confirmed = lineStarting(peers, "send ", stepLimit);
    ASSERT_TRUE(confirmed) << program.describe();
    EXPECT_NE(confirmed->find("✓ denied · " + code), std::string::npos) << *confirmed;
    ASSERT_TRUE(waitFor([&] { return agent.modelWasTold("用户在 Zadadizu 中拒绝了这个操作。"); })) << agent.screen();
    EXPECT_EQ(fileText(target), "one\n");
    ASSERT_TRUE(program.quit()) << program.describe();
}

// Claude Code asks to run a command full of addresses, links, an anchor and a right-to-left
// override: the card the phone platform gets shows them as text, with nothing to open but its
// own buttons and the override as an escape.
void hostileCommandOnThePhone(PhoneFakes& phone, ClaudeDesktop& on, const fs::path& claudePath,
                              const std::vector<std::string>& ownTargets) {
    ASSERT_EQ(on.startProgram(phone.environment()), "");
    Program& program = *on.program;
    ASSERT_TRUE(lineStarting(phone.peers(), "open /", startLimit)) << program.describe();
    ASSERT_EQ(on.startClaude(claudePath, "hostile", "Say the words"), "");
    ClaudeInTmux& agent = *on.agent;
    auto card = phone.nextCard(startLimit);
    ASSERT_TRUE(card) << agent.screen() << program.describe();
    EXPECT_EQ(hostiletext::problems(card->markdown, ownTargets), std::vector<std::string>{}) << card->markdown;
    EXPECT_EQ(hostiletext::problems(card->title, {}, false), std::vector<std::string>{}) << card->title;
    EXPECT_NE(card->markdown.find("evil.example/EVIL"), std::string::npos) << card->markdown;
    EXPECT_NE(card->markdown.find("\\u{202E}exe.txt"), std::string::npos) << card->markdown;
    EXPECT_EQ(card->buttons.size(), 2u);
    ASSERT_TRUE(program.quit()) << program.describe();
}

}  // namespace

TEST(EndToEnd, ARequestCardDecidedFromThePhoneOnDingTalk) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    DingTalkPhone phone(on.dir.path());
    ASSERT_FALSE(phone.fakes.gateway.empty()) << phone.fakes.peers.finish(5);
    // Buttons need a card template: without one DingTalk gets the request as text with links.
    boundOnDingTalk(on.homes, withTemplate);
    decideFromThePhone(phone, on, claudePath, "ming");
}

TEST(EndToEnd, ARequestCardDecidedFromThePhoneOnFeishu) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    FeishuPhone phone(on.dir.path());
    ASSERT_FALSE(phone.gateway.empty()) << phone.peers().finish(5);
    boundOnFeishu(on.homes);
    decideFromThePhone(phone, on, claudePath, "ou_ming");
}

TEST(EndToEnd, AHostileCommandOpensNothingOnEitherPhone) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    ZADADIZU_REQUIRE_TMUX();
    {
        ClaudeDesktop on;
        E2E_REQUIRE_DESKTOP(on.desktop);
        DingTalkPhone phone(on.dir.path());
        ASSERT_FALSE(phone.fakes.gateway.empty()) << phone.fakes.peers.finish(5);
        boundOnDingTalk(on.homes, withTemplate);
        hostileCommandOnThePhone(phone, on, claudePath, {"dtmd://dingtalkclient/sendMessage?content="});
    }
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    FeishuPhone phone(on.dir.path());
    ASSERT_FALSE(phone.gateway.empty()) << phone.peers().finish(5);
    boundOnFeishu(on.homes);
    hostileCommandOnThePhone(phone, on, claudePath, {});
}

namespace {

// A permission request relayed by hand through `Zadadizu --hook <provider>`, as the agent
// would; it prints the program's decision when one comes.
struct HandRelay : HookPermissionRequest {
    HandRelay(const Homes& homes, const std::string& provider, const Json& payload)
        : HookPermissionRequest(homes, payload.dump(),
                                Relay{{ZADADIZU_EXECUTABLE, "--hook", provider}, {{"VEVIVA_HOME", homes.veviva.string()}}}) {
    }
    // What it printed, once it ended.
    std::string printed() { return answer().out; }
};

// The model behind the phone assistant: its answer to the owner's words is one command, "/y";
// anything else the program asks (titles, summaries) gets a plain line.
struct AssistantModel {
    explicit AssistantModel(TestAuthority& authority)
        : server(authority.issue({"api.openai.com"}, "model"), [](const testsupport::HttpsTestServer::Request& request) {
              const auto body = veviva::json::parseObject(request.body);
              const bool assistant = body && (*body)["messages"].is_array() && !(*body)["messages"].empty() &&
                                     (*body)["messages"][0].value("content", "") == veviva::AssistantTurn::systemPrompt();
              const std::string reply =
                  assistant ? Json{{"reply", "发了确认卡片，点确认就批准"}, {"commands", {"/y"}}}.dump() : std::string("好");
              return testsupport::HttpsTestServer::Reply{
                  .status = 200,
                  .body = Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply}}}}}}}.dump(),
                  .headers = {{"Content-Type", "application/json"}}};
          }) {}
    testsupport::HttpsTestServer server;
};

}  // namespace

// DingTalk without a card template: requests and the assistant's confirmations go out as
// messages with links, nothing is pinned. The owner asks the assistant to approve; its card's
// "确认" link, sent back as the message it carries, decides the waiting request and the relay
// prints the approval; a stranger's identical message and the same link again change nothing.
// Then the owner types a card template into the phone pane: the next request is a card
// instance, and the task group gets its pinned top card.
TEST(EndToEnd, WithoutACardTemplateEveryPhoneControlWorksAndATypedTemplateBringsCards) {
    ClaudeDesktop on;
    E2E_REQUIRE_DESKTOP(on.desktop);
    ASSERT_EQ(on.listProject(), "");
    Desktop& desktop = on.desktop;
    Homes& homes = on.homes;
    DingTalkPhone phone(on.dir.path());
    ASSERT_FALSE(phone.fakes.gateway.empty()) << phone.fakes.peers.finish(5);
    PeerProcess& peers = phone.fakes.peers;
    AssistantModel model(phone.fakes.authority);
    ASSERT_TRUE(model.server.ok()) << model.server.failure();
    veviva::AISummaryConfig{.enabled = true,
                            .endpoint = model.server.url("api.openai.com", "/v1/chat/completions"),
                            .apiKey = "sk-test-model-key",
                            .model = "test-model"}
        .save(veviva::ConfigStore(homes.veviva));
    boundOnDingTalk(homes, {{"remote.coolAppCode", "cool-9"}, {"remote.groups.on", true}});
    // One finished Codex thread the monitor lists.
    auto seeded = testsupport::runProcess(
        {"/usr/bin/python3", std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Codex/seed_codex_threads.py",
         homes.codex.string(), std::string(ZADADIZU_SOURCE_DIR) + "/tests/fixtures/codex", "1", homes.project.string()});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err;
    const std::string codexThread = "01a26ecd-1475-79c0-860a-000000000000";
    fs::path codexRollout;
    for (const auto& entry : fs::recursive_directory_iterator(homes.codex / "sessions"))
        if (entry.path().filename().string().find(codexThread) != std::string::npos) codexRollout = entry.path();
    ASSERT_FALSE(codexRollout.empty());
    auto environment = phone.environment();
    routeToFakes(environment, {{"api.openai.com", std::to_string(model.server.port())}});
    Program program(desktop, homes, environment);
    ASSERT_TRUE(lineStarting(peers, "open /", startLimit)) << program.describe();

    // Everything the fakes said, for the checks at the end of each part.
    std::string heard;
    auto next = [&](const std::function<bool(const std::string&)>& wanted) -> std::optional<std::string> {
        for (;;) {
            auto line = peers.readLine(stepLimit);
            if (!line) return std::nullopt;
            heard += *line + "\n";
            if (wanted(*line)) return line;
        }
    };
    // The owner's "/help", answered: everything taken in before it has been dealt with.
    auto settled = [&] {
        return phone.write("ming", "/help") && next([](const std::string& line) {
                                                   return line.starts_with("send ") &&
                                                          line.find("`/list` — ") != std::string::npos;
                                               }).has_value();
    };

    // Claude Code asks (a session the monitor does not list: its request goes to the lobby).
    HandRelay first(homes, "claude",
                    Json{{"hook_event_name", "PermissionRequest"},
                         {"session_id", "5d2f1c0e-8a41-4c2b-9f6e-1a2b3c4d5e01"},
                         {"transcript_path", (homes.claude / "projects" / "first.jsonl").string()},
                         {"cwd", homes.project.string()},
                         {"permission_mode", "default"},
                         {"tool_name", "Bash"},
                         {"tool_input", {{"command", "echo first-request"}, {"description", "Run it"}}}});
    ASSERT_TRUE(next([](const std::string& line) { return line.find("first-request") != std::string::npos; }))
        << heard << program.describe();
    ASSERT_TRUE(settled()) << heard;
    ASSERT_TRUE(phone.write("ming", "帮我批准它"));
    const auto card = next(
        [](const std::string& line) { return line.starts_with("send ") && line.find("助理提议") != std::string::npos; });
    ASSERT_TRUE(card) << heard << program.describe();
    const std::string marker = "content=%2Fok%20";
    const auto at = card->find(marker);
    ASSERT_NE(at, std::string::npos) << *card;
    const std::string confirm = "/ok " + card->substr(at + marker.size(), 32);
    EXPECT_NE(card->find("content=%2Fno%20" + confirm.substr(4)), std::string::npos) << *card;

    // A stranger's identical message: the request still waits.
    ASSERT_TRUE(phone.write("stranger", confirm));
    ASSERT_TRUE(settled()) << heard;
    EXPECT_FALSE(first.done());
    // The owner's tap on the link: the request is approved, and the relay prints it.
    ASSERT_TRUE(phone.write("ming", confirm));
    ASSERT_TRUE(waitFor([&] { return first.done(); })) << heard << program.describe();
    EXPECT_NE(first.printed().find("\"allow\""), std::string::npos) << first.printed();
    ASSERT_TRUE(next([](const std::string& line) { return line.find("✓ 已确认") != std::string::npos; })) << heard;
    // The same link again: nothing more is decided or said.
    const auto before = heard.size();
    ASSERT_TRUE(phone.write("ming", confirm));
    ASSERT_TRUE(settled()) << heard;
    const std::string after = heard.substr(before);
    EXPECT_EQ(after.find("✓ 已确认"), std::string::npos) << after;
    EXPECT_EQ(after.find("不认识的命令"), std::string::npos) << after;
    // Without a template no card instance is made and nothing is pinned.
    EXPECT_EQ(heard.find("request /v1.0/card/instances"), std::string::npos) << heard;
    desktop.screenshot("phone-1-links");

    // The template, typed into the phone pane.
    const std::string templateID = "4f0e8d1a-3b2c-4d5e-8f90-a1b2c3d4e5f6.schema";
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
    ASSERT_TRUE(program.clickUntil("settings.sidebar.phone", [&] {
        return textOf(program, "settings.header.title") == "手机";
    })) << program.describe();
    ASSERT_TRUE(program.waitForWidget("phone.cardTemplate")) << program.describe();
    EXPECT_FALSE(textOf(program, "phone.cardTemplate.note").empty());
    ASSERT_TRUE(program.clickWidget("phone.cardTemplate")) << program.describe();
    desktop.run({"xdotool", "type", "--delay", "20", templateID});
    ASSERT_TRUE(waitFor([&] {
        return veviva::json::parse(fileText(homes.veviva / "defaults.json"))
                   .value_or(Json::object())
                   .value("remote.cardTemplateID", "") == templateID;
    })) << fileText(homes.veviva / "defaults.json")
        << program.describe();
    desktop.screenshot("phone-2-template");

    // A listed Codex thread asks: its task group gets the request's card and its pinned top card.
    HandRelay second(homes, "codex",
                     Json{{"hook_event_name", "PermissionRequest"},
                          {"session_id", codexThread},
                          {"turn_id", "01a26e74-8ace-7d83-8c28-c73b679ebd1c"},
                          {"transcript_path", codexRollout.string()},
                          {"cwd", homes.project.string()},
                          {"model", "gpt-5.5"},
                          {"permission_mode", "default"},
                          {"tool_name", "Bash"},
                          {"tool_input", {{"command", "echo second-request"}, {"description", "Run it"}}}});
    const auto made = next([](const std::string& line) {
        return line.starts_with("card ") && line.find("second-request") != std::string::npos;
    });
    ASSERT_TRUE(made) << heard << program.describe();
    const Json instance = veviva::json::parseObject(made->substr(5)).value_or(Json::object());
    EXPECT_EQ(instance.value("cardTemplateId", ""), templateID);
    // The task group's card pinned on top (it may have come before the request's card).
    ASSERT_TRUE(heard.find("\ntop ") != std::string::npos || heard.starts_with("top ") ||
                next([](const std::string& line) { return line.starts_with("top "); }))
        << heard << program.describe();
    const Json buttons = veviva::json::parseObject(instance["cardData"]["cardParamMap"].value("sys_full_json_obj", "{}"))
                             .value_or(Json::object())
                             .value("msgButtons", Json::array());
    ASSERT_EQ(buttons.size(), 2u) << instance.dump();
    ASSERT_TRUE(phone.fakes.tapCard(instance.value("outTrackId", ""), buttons[1].value("id", ""), "ming"));
    ASSERT_TRUE(waitFor([&] { return second.done(); })) << heard << program.describe();
    EXPECT_NE(second.printed().find("\"deny\""), std::string::npos) << second.printed();
    ASSERT_TRUE(program.quit()) << program.describe();
}
