// Our WebSocket client over TLS: what a wss connection trusts and refuses (a real TLS server
// with certificates of a test-only authority), and messages, fragments and the going-away
// close against Python `websockets`. The framing's limits are checked over the Codex control
// socket (CodexDaemonConnectionTests), which runs the same client plain.
#include "VevivaCore/Net/WebSocket.h"

#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Net/WssPeer.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::HttpsTestServer;
using testsupport::TempDir;
using testsupport::TestAuthority;
using Kind = net::WebSocketError::Kind;

namespace {

// An open connection gives nullopt, so comparing the result with a Kind also fails when a
// connection that should be refused succeeds.
std::optional<Kind> failureOf(const net::WebSocketOpening& opened) {
    if (auto* failed = std::get_if<net::WebSocketError>(&opened)) return failed->kind;
    return std::nullopt;
}

}  // namespace

TEST(WebSocketTls, OnlyWssToATrustedCertificateForTheNameGetsAsFarAsTheUpgrade) {
    TempDir folder;
    TestAuthority authority(folder.path());
    ASSERT_TRUE(authority.ok());
    // A plain 200 is no WebSocket upgrade, so even the trusted case ends in an error. Its kind,
    // handshakeRefused, tells that TLS held and the request went out.
    auto answer = [](const HttpsTestServer::Request&) { return HttpsTestServer::Reply{.status = 200, .body = "{}"}; };

    struct Case {
        const char* name;
        TestAuthority::Issued identity;
        std::string scheme;
        bool systemStore;
        Kind kind;
    };
    std::filesystem::create_directories(folder / "stranger");
    TestAuthority other(folder / "stranger", "Somebody Else's CA");
    ASSERT_TRUE(other.ok());
    const std::vector<Case> cases{
        // TLS held: the server, an HTTPS one, then answers the upgrade with 200.
        {"trusted", authority.issue({wsspeer::host}, "right"), "wss", false, Kind::handshakeRefused},
        {"ws", authority.issue({wsspeer::host}, "plain"), "ws", false, Kind::insecureURL},
        {"another name's certificate", authority.issue({"api.dingtalk.com"}, "dingtalk"), "wss", false,
         Kind::secureConnectionFailed},
        {"an unknown authority", other.issue({wsspeer::host}, "unknown"), "wss", false, Kind::secureConnectionFailed},
        {"expired", authority.issue({wsspeer::host}, "expired", true), "wss", false, Kind::secureConnectionFailed},
        {"the system's store", authority.issue({wsspeer::host}, "system"), "wss", true, Kind::secureConnectionFailed},
    };
    for (const auto& c : cases) {
        HttpsTestServer server(c.identity, answer);
        ASSERT_TRUE(server.ok()) << server.failure();
        net::WebSocketOptions options;
        options.certificateAuthorities = authority.bundle();
        // Same authority as the trusted case, but without its bundle in the options: the one thing
        // that differs is where trust comes from.
        if (c.systemStore) options.certificateAuthorities.reset();
        // The name goes to loopback while the URL keeps it, so the certificate is still checked
        // against wsspeer::host.
        options.resolve = {{.host = wsspeer::host, .port = server.port(), .address = "127.0.0.1"}};
        const std::string url = c.scheme + "://" + wsspeer::host + ":" + std::to_string(server.port()) + "/ws?ticket=t";
        EXPECT_EQ(failureOf(net::WebSocket::connect(url, 30, options)), c.kind) << c.name;
        // Nothing but the trusted connection ever sent its request.
        EXPECT_EQ(server.requests().size(), c.kind == Kind::handshakeRefused ? 1u : 0u) << c.name;
        // Plain ws is turned down before a TCP connection is made. The TLS failures need a
        // connection to see the certificate, so the zero is asked of this case alone.
        if (c.kind == Kind::insecureURL) {
            EXPECT_EQ(server.connections(), 0) << c.name;
        }
    }
}

TEST(WebSocketTls, MessagesBothWaysThenAGoingAwayClose) {
    wsspeer::Peer peer("echo");
    ASSERT_TRUE(peer.ok());
    auto socket = peer.connect("/ws/v2?ticket=abc");
    ASSERT_TRUE(socket);
    {
        // The block's end destroys the reader, which closes the socket and joins its thread, so
        // the checks below run with no receive in progress.
        wsspeer::Reader reader(*socket);
        // More than the 65535 bytes a 16-bit frame length can tell.
        const std::string large(200'000, 'x');
        EXPECT_FALSE(socket->send("你好").error);
        // The length is given because the text begins with a zero byte, where a plain C string
        // would end. 0xff is not valid UTF-8, so the message has to be binary.
        EXPECT_FALSE(socket->send(std::string("\x00\x01\xff", 3), true).error);
        EXPECT_FALSE(socket->send(large).error);
        // Three echoes and, ahead of them, the fragmented text the server sends by itself.
        auto messages = reader.messages(4);
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0], (net::WebSocketMessage{.binary = false, .payload = "分段的消息"}));  // two fragments
        EXPECT_EQ(messages[1], (net::WebSocketMessage{.binary = false, .payload = "你好"}));
        EXPECT_EQ(messages[2], (net::WebSocketMessage{.binary = true, .payload = std::string("\x00\x01\xff", 3)}));
        EXPECT_EQ(messages[3].payload, large);

        socket->close();
        // An end we asked for carries no close code here; the 1001 we sent is checked on the
        // server's side below.
        EXPECT_EQ(reader.ended(), net::WebSocketError{.kind = Kind::closed});
    }
    EXPECT_TRUE(socket->isFinished());
    EXPECT_EQ(socket->send("late").error, net::WebSocketError{.kind = Kind::closed});
    // Taken once and kept: seen() finishes the server process to get its output.
    auto seen = peer.seen();
    EXPECT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["path"], "/ws/v2?ticket=abc");
    EXPECT_EQ(seen["host"], std::string(wsspeer::host) + ":" + std::to_string(peer.port()));
    EXPECT_EQ(seen["closeCode"], 1001);
}

TEST(WebSocketTls, TheServersCloseEndsTheConnectionWithItsCode) {
    wsspeer::Peer peer("close");
    ASSERT_TRUE(peer.ok());
    auto socket = peer.connect();
    ASSERT_TRUE(socket);
    auto received = socket->receive();
    ASSERT_TRUE(std::holds_alternative<net::WebSocketError>(received));
    EXPECT_EQ(std::get<net::WebSocketError>(received), (net::WebSocketError{.kind = Kind::closed, .closeCode = 1000}));
    EXPECT_TRUE(socket->isFinished());
    // Answered with the same code.
    EXPECT_EQ(peer.seen()["closeCode"], 1000);
}

// The server's close is answered only with a code an endpoint may send: 1000, or 1002 when the
// server's own close breaks the protocol, never a copy of a forbidden code.
TEST(WebSocketTls, AServersCloseIsAnsweredOnlyWithASendableCode) {
    struct Case {
        std::string body;  // the close frame's body, in hex
        std::optional<int> received;
        int answered;
    };
    // The body's first two bytes are the code, high byte first: 03e8 is 3 * 256 + 232 = 1000. An
    // empty body is a proper close without a code and gets 1000, while the single byte 03 cannot
    // hold one and gets 1002. The received code is reported as it came, even a forbidden one such
    // as 1005.
    const std::vector<Case> cases = {
        {"03e8", 1000, 1000}, {"0fa0", 4000, 1000}, {"03f3", 1011, 1000},  {"", std::nullopt, 1000},
        {"0000", 0, 1002},    {"03ed", 1005, 1002}, {"03ee", 1006, 1002},  {"03f7", 1015, 1002},
        {"0bb7", 2999, 1002}, {"1388", 5000, 1002}, {"ffff", 65535, 1002}, {"03", std::nullopt, 1002},
    };
    for (const auto& c : cases) {
        // The mode is an argument of the server process, so each body needs a server of its own.
        wsspeer::Peer peer("rawclose:" + c.body);
        ASSERT_TRUE(peer.ok());
        auto socket = peer.connect();
        ASSERT_TRUE(socket);
        auto received = socket->receive();
        ASSERT_TRUE(std::holds_alternative<net::WebSocketError>(received)) << c.body;
        EXPECT_EQ(std::get<net::WebSocketError>(received),
                  (net::WebSocketError{.kind = Kind::closed, .closeCode = c.received}))
            << c.body;
        EXPECT_EQ(peer.seen()["closeCode"], c.answered) << c.body;
    }
    EXPECT_FALSE(net::WebSocket::sendableCloseCode(1005));
    // 4999 is the last code of the range left to applications; 5000 in the table above is already
    // refused.
    EXPECT_TRUE(net::WebSocket::sendableCloseCode(4999));
}
