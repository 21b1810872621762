// The phone assistant of the running program: switched on and configured for DingTalk in its
// private home, it connects at start to DingTalk's open API and stream gateway (TLS fakes on
// 127.0.0.1 under DingTalk's own names), the phone pane says so, the phone binds with the
// code the pane shows and gets the welcome, and quitting closes the gateway connection with
// 1001 (going away).
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"

#include <ctime>

using namespace e2e;
using testsupport::PeerProcess;
using testsupport::TempDir;
using testsupport::TestAuthority;

namespace {

// Reads the peers' lines until one starts with `prefix`; the line, or nothing.
std::optional<std::string> lineStarting(PeerProcess& peers, const std::string& prefix, double seconds) {
    for (;;) {
        auto line = peers.readLine(seconds);
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line;
    }
}

}  // namespace

TEST(EndToEnd, TheDingTalkBotConnectsAtStartBindsThePhoneAndGoesAwayAtQuit) {
    Desktop desktop;
    E2E_REQUIRE_DESKTOP(desktop);
    TempDir dir;
    Homes homes(dir.path());
    TestAuthority authority(dir.path());
    auto identity = authority.issue({"api.dingtalk.com", "oapi.dingtalk.com", "wss-open-connection.dingtalk.com"}, "dingtalk");
    // The open API must answer on 443: the program reaches DingTalk at its real addresses.
    PeerProcess peers("/usr/bin/python3", {std::string(ZADADIZU_SOURCE_DIR) + "/tests/EndToEnd/dingtalk_peers.py",
                                           identity.certificate.string(), identity.key.string()});
    auto listening = lineStarting(peers, "listening ", 60);
    ASSERT_TRUE(listening) << peers.finish(5);
    const std::string gateway = listening->substr(10);

    // A bind code drawn just now, so the test knows it.
    testsupport::writeText(homes.veviva / "defaults.json",
                           Json{{"remote.enabled", true},
                                {"remote.clientID", "dingapp"},
                                {"remote.bindCode", "4821"},
                                {"remote.bindCodeAt", static_cast<double>(std::time(nullptr))}}
                               .dump());
    testsupport::writeText(homes.veviva / "dingtalk.json", Json{{"clientSecret", "secret-1"}}.dump());
    // DingTalk's names go straight to the fakes, past the offline proxies.
    const std::string direct = "127.0.0.1,localhost,api.dingtalk.com,oapi.dingtalk.com,wss-open-connection.dingtalk.com";
    Program program(desktop, homes,
                    {{"SSL_CERT_FILE", authority.bundle().string()},
                     {"NO_PROXY", direct},
                     {"no_proxy", direct},
                     {"ZADADIZU_RESOLVE", "api.dingtalk.com:443:127.0.0.1,oapi.dingtalk.com:443:127.0.0.1,"
                                          "wss-open-connection.dingtalk.com:" + gateway + ":127.0.0.1"}});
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
