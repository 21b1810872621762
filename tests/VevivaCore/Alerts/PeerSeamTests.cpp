// The one seam that sends TLS clients to local fakes: SSL_CERT_FILE and ZADADIZU_RESOLVE.
// A real TLS server on 127.0.0.1 serves a certificate a test-only authority issued for a
// real host name; the client still checks chain, name and dates.
#include "VevivaCore/Net/PeerSeam.h"

#include "Platform/Log.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Alerts/PushNotifier.h"
#include "VevivaCore/Net/HttpClient.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/TestAuthority.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::HttpsTestServer;
using testsupport::TempDir;
using testsupport::TestAuthority;

namespace {

struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        Log::setSink([this](Log::Level, std::string_view category, std::string_view message) {
            lines.push_back(std::string(category) + ": " + std::string(message));
        });
    }
    ~LogLines() { Log::setSink(nullptr); }
};

HttpsTestServer::Reply ok(std::string body = "{}") {
    return {.status = 200, .body = std::move(body), .headers = {{"Content-Type", "application/json"}}};
}

net::HttpClient::Options trusting(const TestAuthority& authority, const std::string& host, int port) {
    net::HttpClient::Options options;
    options.certificateAuthorities = authority.bundle();
    options.resolve = {{.host = host, .port = port, .address = "127.0.0.1"}};
    return options;
}

std::optional<net::HttpError::Kind> failureOf(const net::HttpClient& client, const std::string& url) {
    try {
        client.send({.method = "GET", .url = url, .timeoutSeconds = 20});
        return std::nullopt;
    } catch (const net::HttpError& error) {
        return error.kind();
    }
}

}  // namespace

TEST(PeerSeam, ReadsResolveEntriesAndSkipsMalformedOnesWithOneLineEach) {
    struct Case {
        const char* resolve;
        std::vector<net::ResolveOverride> entries;
        std::size_t logLines;
    };
    const std::vector<Case> cases = {
        {nullptr, {}, 0},
        {"", {}, 0},
        {"api.day.app:443:127.0.0.1", {{"api.day.app", 443, "127.0.0.1"}}, 0},
        {"API.DingTalk.com:443:127.0.0.1, open.feishu.cn:8443:[::1]",
         {{"api.dingtalk.com", 443, "127.0.0.1"}, {"open.feishu.cn", 8443, "[::1]"}},
         0},
        {"a.b:443:127.0.0.1,,", {{"a.b", 443, "127.0.0.1"}}, 0},
        {"nohost", {}, 1},
        {"a.b:443", {}, 1},
        {"a.b:0:127.0.0.1", {}, 1},
        {"a.b:70000:127.0.0.1", {}, 1},
        {"a.b:44x:127.0.0.1", {}, 1},
        {":443:127.0.0.1", {}, 1},
        {"a b:443:127.0.0.1", {}, 1},
        {"a.b:443:localhost", {}, 1},
        {"a.b:443:::1", {}, 1},
        {"a.b:443:127.0.0.1:80", {}, 1},
        {"-a.b:443", {}, 1},
        {"bad,a.b:443:10.0.0.1,also bad", {{"a.b", 443, "10.0.0.1"}}, 2},
    };
    for (const Case& c : cases) {
        LogLines log;
        auto seam = net::PeerSeam::parse(nullptr, c.resolve);
        EXPECT_EQ(seam.resolve, c.entries) << (c.resolve ? c.resolve : "(unset)");
        EXPECT_EQ(log.lines.size(), c.logLines) << (c.resolve ? c.resolve : "(unset)");
        for (const auto& line : log.lines) EXPECT_EQ(line.find("10.0.0.1"), std::string::npos) << line;
    }

    auto seam = net::PeerSeam::parse("/x/ca.pem", "Open.Feishu.cn:443:[::1],a.b:443:127.0.0.2");
    EXPECT_EQ(seam.certificateBundle, std::filesystem::path("/x/ca.pem"));
    EXPECT_EQ(seam.addressFor("open.feishu.CN", 443), "::1");
    EXPECT_EQ(seam.addressFor("a.b", 443), "127.0.0.2");
    EXPECT_EQ(seam.addressFor("a.b", 444), std::nullopt);
    EXPECT_EQ(net::PeerSeam::parse("", nullptr), net::PeerSeam{});
}

TEST(PeerSeam, ARealHostNameReachesTheLocalFakeOnlyWithItsAuthorityItsNameAndValidDates) {
    TempDir folder;
    TestAuthority authority(folder.path());
    ASSERT_TRUE(authority.ok());
    HttpsTestServer server(authority.issue({"api.day.app"}, "bark"), [](const auto&) { return ok("{\"code\":200}"); });
    ASSERT_TRUE(server.ok()) << server.failure();
    const std::string url = server.url("api.day.app", "/push");

    net::HttpClient trusted(trusting(authority, "api.day.app", server.port()));
    auto response = trusted.send({.method = "GET", .url = url, .timeoutSeconds = 20});
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("host"), "api.day.app:" + std::to_string(server.port()));

    // The system's store does not know the test authority.
    auto systemStore = trusting(authority, "api.day.app", server.port());
    systemStore.certificateAuthorities.reset();
    EXPECT_EQ(failureOf(net::HttpClient(systemStore), url), net::HttpError::Kind::secureConnectionFailed);

    // Another name sent to the same server: its certificate does not name it.
    net::HttpClient otherName(trusting(authority, "open.feishu.cn", server.port()));
    EXPECT_EQ(failureOf(otherName, server.url("open.feishu.cn", "/push")), net::HttpError::Kind::secureConnectionFailed);

    // An expired certificate from the same authority.
    HttpsTestServer expired(authority.issue({"api.day.app"}, "expired", true), [](const auto&) { return ok(); });
    ASSERT_TRUE(expired.ok()) << expired.failure();
    net::HttpClient toExpired(trusting(authority, "api.day.app", expired.port()));
    EXPECT_EQ(failureOf(toExpired, expired.url("api.day.app", "/push")), net::HttpError::Kind::secureConnectionFailed);
    EXPECT_EQ(expired.requests().size(), 0u);
}

TEST(PeerSeam, TheChatClientAndTheBarkPushSpeakThroughIt) {
    TempDir folder;
    TestAuthority authority(folder.path());
    ASSERT_TRUE(authority.ok());
    HttpsTestServer server(authority.issue({"api.openai.com", "api.day.app"}, "peers"), [](const auto& request) {
        if (request.target.starts_with("/v1/"))
            return ok(R"({"choices":[{"message":{"role":"assistant","content":"好的"}}]})");
        return ok(R"({"code":200,"message":"success"})");
    });
    ASSERT_TRUE(server.ok()) << server.failure();

    ChatClient::Options chatOptions;
    chatOptions.http = trusting(authority, "api.openai.com", server.port());
    auto chat = ChatClient::send({.system = "s", .user = "u", .maxTokens = 20, .temperature = 0.3},
                                 {.enabled = true,
                                  .endpoint = server.url("api.openai.com", "/v1/chat/completions"),
                                  .apiKey = "sk-test",
                                  .model = "m"},
                                 chatOptions);
    ASSERT_TRUE(chat.ok()) << chat.error->description();
    EXPECT_EQ(chat.text, "好的");

    auto request =
        BarkPush::request("https://api.day.app:" + std::to_string(server.port()), "device-1", "标题", "正文", false);
    auto push = PushNotifier::send(request, trusting(authority, "api.day.app", server.port()));
    EXPECT_EQ(push, std::nullopt) << *push;
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/push");
}
