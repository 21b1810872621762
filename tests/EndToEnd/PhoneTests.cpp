// The phone assistant of the running program: switched on and configured for DingTalk in its
// private home, it connects at start to DingTalk's open API and stream gateway (TLS fakes on
// 127.0.0.1 under DingTalk's own names), the phone pane says so, and quitting closes the
// gateway connection with 1001 (going away).
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"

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

TEST(EndToEnd, TheDingTalkBotConnectsAtStartAndGoesAwayAtQuit) {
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

    testsupport::writeText(homes.veviva / "defaults.json",
                           Json{{"remote.enabled", true}, {"remote.clientID", "dingapp"}}.dump());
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
    EXPECT_EQ(textOf(program, "phone.binding").rfind("在钉钉里给机器人发 /bind ", 0), 0u) << program.describe();
    desktop.screenshot("phone-connected");

    ASSERT_TRUE(program.quit()) << program.describe();
    EXPECT_EQ(lineStarting(peers, "closed ", stepLimit), "closed 1001");
}
