// The phone assistant of the running program: switched on and configured for DingTalk in its
// private home, it connects at start to DingTalk's open API and stream gateway (TLS fakes on
// 127.0.0.1 under DingTalk's own names), the phone pane says so, the phone binds with the
// code the pane shows and gets the welcome, and quitting closes the gateway connection with
// 1001 (going away). A real Claude Code asking to run a command gets its request card posted
// to the phone; the fake reports a press on that card by the track id it was made with.
#include "tests/EndToEnd/EndToEndSupport.h"
#include "VevivaCore/Support/Json.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"

#include <ctime>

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

// DingTalk's open API and stream gateway (tests/EndToEnd/dingtalk_peers.py) with a test-only
// CA, and what the program needs to reach them at DingTalk's own names.
struct DingTalkPeers {
    explicit DingTalkPeers(const fs::path& folder)
        : authority(folder),
          identity(authority.issue({"api.dingtalk.com", "oapi.dingtalk.com", "wss-open-connection.dingtalk.com"}, "dingtalk")),
          // The open API must answer on 443: the program reaches DingTalk at its real addresses.
          peers("/usr/bin/python3", {std::string(ZADADIZU_SOURCE_DIR) + "/tests/EndToEnd/dingtalk_peers.py",
                                     identity.certificate.string(), identity.key.string()}) {
        // Port 443 may still be another test's: its fakes go when that test ends.
        if (auto listening = lineStarting(peers, "listening ", 300)) gateway = listening->substr(10);
    }
    // The program's environment: the CA, and DingTalk's names straight to the fakes, past the offline proxies.
    std::map<std::string, std::string> environment() const {
        const std::string direct = "127.0.0.1,localhost,api.dingtalk.com,oapi.dingtalk.com,wss-open-connection.dingtalk.com";
        return {{"SSL_CERT_FILE", authority.bundle().string()},
                {"NO_PROXY", direct},
                {"no_proxy", direct},
                {"ZADADIZU_RESOLVE", "api.dingtalk.com:443:127.0.0.1,oapi.dingtalk.com:443:127.0.0.1,"
                                     "wss-open-connection.dingtalk.com:" + gateway + ":127.0.0.1"}};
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

}  // namespace

TEST(EndToEnd, TheDingTalkBotConnectsAtStartBindsThePhoneAndGoesAwayAtQuit) {
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    DingTalkPeers fakes(dir.path());
    ASSERT_FALSE(fakes.gateway.empty()) << fakes.peers.finish(5);
    PeerProcess& peers = fakes.peers;

    // A bind code drawn just now, so the test knows it.
    testsupport::writeText(homes.veviva / "defaults.json",
                           Json{{"remote.enabled", true},
                                {"remote.clientID", "dingapp"},
                                {"remote.bindCode", "4821"},
                                {"remote.bindCodeAt", static_cast<double>(std::time(nullptr))}}
                               .dump());
    testsupport::writeText(homes.veviva / "dingtalk.json", Json{{"clientSecret", "secret-1"}}.dump());
    Program program(desktop, homes, fakes.environment());
    ASSERT_TRUE(lineStarting(peers, "request /v1.0/gateway/connections/open", startLimit)) << program.describe();
    ASSERT_TRUE(lineStarting(peers, "open /connect", stepLimit)) << program.describe();

    // The phone pane shows the connection and the bind command.
    ASSERT_TRUE(waitFor([&] { return desktop.trayHolds(program.pid()); }, startLimit)) << program.describe();
    ASSERT_TRUE(chooseFromTrayMenu(desktop, program, "statusMenu.设置…")) << program.describe();
    ASSERT_TRUE(program.clickUntil("settings.sidebar.phone", [&] { return textOf(program, "settings.header.title") == "手机"; }))
        << program.describe();
    EXPECT_TRUE(waitFor([&] { return textOf(program, "phone.connection") == "✓ 已连接"; })) << program.describe();
    EXPECT_EQ(textOf(program, "phone.binding"), "在钉钉里给机器人发 /bind 4821") << program.describe();
    desktop.screenshot("phone-connected");

    // A stranger's code in a group binds nobody and costs no call; the same code in a
    // one-to-one chat binds its sender, who gets the welcome.
    auto frame = [](const std::string& id, const std::string& sender, const std::string& type) {
        const Json data{{"senderStaffId", sender}, {"senderNick", "小明"},    {"msgtype", "text"},
                        {"text", {{"content", "/bind 4821"}}}, {"robotCode", "robot-9"}, {"conversationId", "cid-" + type},
                        {"conversationType", type},      {"msgId", "m-" + id}};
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

// A bound phone in group mode: Claude Code asking to run a command makes the program post the
// request card showing that command, with buttons for exactly that request; a press on it
// reaches the program by the card's id.
TEST(EndToEnd, AClaudeCommandReachesThePhoneAsARequestCard) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    E2E_REQUIRE_TMUX();
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    DingTalkPeers fakes(dir.path());
    ASSERT_FALSE(fakes.gateway.empty()) << fakes.peers.finish(5);
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"remote.enabled", true},
                                                                {"remote.clientID", "dingapp"},
                                                                {"remote.robotCode", "robot-9"},
                                                                {"remote.coolAppCode", "cool-9"},
                                                                {"remote.cardTemplateID", "tpl.schema"},
                                                                {"remote.groups.on", true},
                                                                {"remote.awayOnly", false},
                                                                {"remote.ownerID", "ming"},
                                                                {"remote.ownerName", "小明"}}
                                                               .dump());
    testsupport::writeText(homes.veviva / "dingtalk.json", Json{{"clientSecret", "secret-1"}}.dump());
    ClaudeInTmux::prepare(homes);
    Program program(desktop, homes, fakes.environment());
    ASSERT_TRUE(lineStarting(fakes.peers, "open /connect", startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("claude"); }, startLimit)) << program.describe();
    ClaudeInTmux agent(claudePath, homes, "bash", "Write the greeting");
    ASSERT_EQ(agent.startError, "");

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
    if (!groups.empty()) EXPECT_NE(groups[0].find("这是 **"), std::string::npos) << groups[0];
    const std::string track = (*card)["outTrackId"].get<std::string>();
    EXPECT_TRUE(track.starts_with("zv-req-")) << track;
    const Json data = (*card)["cardData"]["cardParamMap"];
    const std::string markdown = data.value("markdown", "");
    EXPECT_NE(markdown.find("echo hello-from-bash > " + (homes.project / "agent_target.txt").string()), std::string::npos)
        << markdown;
    EXPECT_TRUE(data.value("title", "").starts_with("要你同意 · ")) << data.dump();
    const auto buttons = veviva::json::parseObject(data.value("sys_full_json_obj", "{}")).value_or(Json::object())["msgButtons"];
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

// An owner's (or anyone's) text message as the stream gateway delivers it.
std::string phoneText(const std::string& id, const std::string& sender, const std::string& text) {
    const Json data{{"senderStaffId", sender}, {"senderNick", "小明"},          {"msgtype", "text"},
                    {"text", {{"content", text}}}, {"robotCode", "robot-9"}, {"conversationId", "cid-ming"},
                    {"conversationType", "1"},     {"msgId", "m-" + id}};
    return Json{{"type", "CALLBACK"}, {"headers", {{"topic", "/v1.0/im/bot/messages/get"}, {"messageId", id}}}, {"data", data.dump()}}
        .dump();
}

// The next request card, with its track, title, text and buttons.
struct PhoneCard {
    std::string track, title, markdown;
    Json buttons;
};

std::optional<PhoneCard> nextCard(PeerProcess& peers, double seconds) {
    auto line = lineStarting(peers, "card ", seconds);
    if (!line) return std::nullopt;
    const auto card = veviva::json::parseObject(line->substr(5));
    if (!card) return std::nullopt;
    const Json data = (*card)["cardData"]["cardParamMap"];
    return PhoneCard{(*card).value("outTrackId", ""), data.value("title", ""), data.value("markdown", ""),
                     veviva::json::parseObject(data.value("sys_full_json_obj", "{}")).value_or(Json::object())["msgButtons"]};
}

}  // namespace

// The phone's main road: Claude Code asks, the card reaches the phone, the owner's tap on
// "同意" lets the command run and the card says so; a stranger's tap does nothing; "/n" typed
// with the card's code denies the next one and the agent hears the denial.
TEST(EndToEnd, ARequestCardDecidedFromThePhone) {
    ZADADIZU_REQUIRE_AGENT(claudePath, "claude");
    E2E_REQUIRE_TMUX();
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    DingTalkPeers fakes(dir.path());
    ASSERT_FALSE(fakes.gateway.empty()) << fakes.peers.finish(5);
    PeerProcess& peers = fakes.peers;
    testsupport::writeText(homes.veviva / "defaults.json", Json{{"remote.enabled", true},
                                                                {"remote.clientID", "dingapp"},
                                                                {"remote.robotCode", "robot-9"},
                                                                {"remote.awayOnly", false},
                                                                {"remote.ownerID", "ming"},
                                                                {"remote.ownerName", "小明"}}
                                                               .dump());
    testsupport::writeText(homes.veviva / "dingtalk.json", Json{{"clientSecret", "secret-1"}}.dump());
    ClaudeInTmux::prepare(homes);
    Program program(desktop, homes, fakes.environment());
    ASSERT_TRUE(lineStarting(peers, "open /connect", startLimit)) << program.describe();
    ASSERT_TRUE(waitFor([&] { return homes.holdsHooks("claude"); }, startLimit)) << program.describe();
    ClaudeInTmux agent(claudePath, homes, "bash4", "Write the four words");
    ASSERT_EQ(agent.startError, "");
    const fs::path target = homes.project / "agent_target.txt";

    auto first = nextCard(peers, startLimit);
    ASSERT_TRUE(first) << agent.screen() << program.describe();
    EXPECT_NE(first->markdown.find("echo one"), std::string::npos) << first->markdown;
    ASSERT_EQ(first->buttons.size(), 2u);
    EXPECT_EQ(first->buttons[0].value("text", ""), "同意") << first->buttons.dump();
    const std::string approve = first->buttons[0].value("id", "");
    ASSERT_TRUE(approve.starts_with("y:")) << approve;

    // A stranger's press: taken in (acknowledged), nothing else. A message of the owner's
    // handled after it shows the press is long done.
    ASSERT_TRUE(fakes.tapCard(first->track, approve, "stranger"));
    ASSERT_TRUE(lineStarting(peers, "got ", stepLimit)) << program.describe();
    ASSERT_TRUE(peers.writeLine("push " + phoneText("h1", "ming", "/help")));
    std::vector<std::string> seen;
    for (;;) {
        auto line = peers.readLine(stepLimit);
        ASSERT_TRUE(line) << program.describe();
        seen.push_back(*line);
        if (line->starts_with("send ") && line->find("进出 session") != std::string::npos) break;
    }
    for (const auto& line : seen) EXPECT_FALSE(line.starts_with("update ")) << line;
    EXPECT_EQ(fileText(target), "");

    // The owner's press on "同意": the command runs and the card says it was allowed.
    ASSERT_TRUE(fakes.tapCard(first->track, approve, "ming"));
    auto update = lineStarting(peers, "update ", stepLimit);
    ASSERT_TRUE(update) << program.describe();
    EXPECT_NE(update->find(first->track), std::string::npos) << *update;
    EXPECT_NE(update->find("✓ 已同意"), std::string::npos) << *update;
    ASSERT_TRUE(waitFor([&] { return fileText(target) == "one\n"; })) << agent.screen();

    // The next request, denied by its code typed in the lobby: nothing runs, the agent hears why.
    auto second = nextCard(peers, startLimit);
    ASSERT_TRUE(second) << agent.screen() << program.describe();
    EXPECT_NE(second->markdown.find("echo two"), std::string::npos) << second->markdown;
    const std::string code = second->title.substr(second->title.rfind(' ') + 1);
    ASSERT_TRUE(peers.writeLine("push " + phoneText("n1", "ming", "/n " + code + " 不要这个")));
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
