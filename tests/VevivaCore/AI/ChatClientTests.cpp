// The chat-completions client against a local HTTPS fake with a certificate made for the
// test: what it sends, how it reads replies and failures, its two time limits, and that a key
// never goes anywhere but an https endpoint.
#include "VevivaCore/AI/ChatClient.h"

#include "VevivaCore/Net/HttpClient.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/LoopbackServers.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace veviva;
using testsupport::HttpsTestServer;
using testsupport::TempDir;

namespace {

// Requests go through the real client to an HTTPS server on loopback, whose handler decides the
// reply and which records what arrived. Most tests build this fixture, check that the server
// started, send one request and compare the outcome or the recorded request. Rules that need no
// network, such as time limits, reply parsing and scrubbing, are checked by calling the client's
// static functions directly. The asynchronous form runs on a manual executor and queue, so a test
// decides when the work and the answer happen. The last test uses the HTTP client underneath on
// its own.
struct ChatFixture {
    TempDir folder;
    // Declared after folder because its constructor takes the folder's path; members are destroyed
    // in reverse, so the server goes before the folder it was given.
    HttpsTestServer server;
    ChatClient::Options options;
    // Loopback only, whatever proxy the environment names.
    testsupport::ScopedEnv noProxy{"no_proxy", std::string("127.0.0.1,localhost")};
    // Both spellings are set, since HTTP libraries differ in which one they read.
    testsupport::ScopedEnv noProxyUpper{"NO_PROXY", std::string("127.0.0.1,localhost")};

    explicit ChatFixture(HttpsTestServer::Handler handler) : server(folder.path(), std::move(handler)) {
        // Without the test's own certificate as an authority the handshake fails, as
        // TransportFailuresKeepTheirKind shows.
        options.http.certificateAuthorities = server.certificate();
    }

    AISummaryConfig config(const std::string& path = "/v1/chat/completions") const {
        // enabled is false on purpose: send() does not look at the switch, so callers have to
        // check isUsable() themselves.
        return {.enabled = false, .endpoint = server.url(path), .apiKey = "sk-test-123", .model = "test-model"};
    }

    ChatOutcome send(int maxTokens, const AISummaryConfig& config) const {
        return ChatClient::send({.system = "S", .user = "U", .maxTokens = maxTokens, .temperature = 0.3}, config, options);
    }
};

HttpsTestServer::Reply reply(int status, std::string body) {
    return {.status = status, .body = std::move(body), .headers = {{"Content-Type", "application/json"}}};
}

// The smallest successful reply: the client takes its text from choices[0].message.content.
std::string answer(const std::string& content) {
    return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}}.dump();
}

}  // namespace

TEST(ChatClient, SendsOnePostWithTheKeyTheModelAndBothMessages) {
    ChatFixture fixture([](const auto&) { return reply(200, answer("build 正在编译")); });
    ASSERT_TRUE(fixture.server.ok()) << fixture.server.failure();
    auto outcome = ChatClient::send({.system = "你是副驾", .user = "当前状态：进行中", .maxTokens = 120, .temperature = 0.3},
                                    fixture.config(), fixture.options);
    ASSERT_TRUE(outcome.ok()) << outcome.error->description();
    EXPECT_EQ(outcome.text, "build 正在编译");

    auto requests = fixture.server.requests();
    // One call makes one request, so nothing is retried or probed first.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");  // posted to unchanged, nothing appended
    EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-test-123");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    auto body = Json::parse(request.body);
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["max_tokens"], 120);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.3);
    EXPECT_EQ(body["messages"],
              Json::parse(R"([{"role":"system","content":"你是副驾"},{"role":"user","content":"当前状态：进行中"}])"));
    EXPECT_FALSE(body.contains("thinking"));
    EXPECT_EQ(request.body.find('\n'), std::string::npos);  // compact
}

TEST(ChatClient, TextsPassTheRedactionStepBeforeTheyLeave) {
    ChatFixture fixture([](const auto&) { return reply(200, answer("ok")); });
    ASSERT_TRUE(fixture.server.ok()) << fixture.server.failure();
    auto outcome = ChatClient::send({.system = "s",
                                     .user = "工具：Bash {\"command\":\"export OPENAI_API_KEY=sk-abc\"}",
                                     .maxTokens = 60,
                                     .temperature = 0.2},
                                    fixture.config(), fixture.options);
    ASSERT_TRUE(outcome.ok());
    auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The raw body is searched, so the value may not appear in any field. The variable's name
    // stays and only its value is replaced.
    EXPECT_EQ(requests[0].body.find("sk-abc"), std::string::npos);
    EXPECT_NE(requests[0].body.find("OPENAI_API_KEY=[REDACTED]"), std::string::npos);
}

TEST(ChatClient, ThinkingIsSwitchedOffOnlyForHostsOfTheProvider) {
    EXPECT_TRUE(ChatClient::sendsThinking("api.deepseek.com"));
    EXPECT_TRUE(ChatClient::sendsThinking("notdeepseek.com"));  // a plain suffix test
    // The name must end the host, so a host that merely contains it gets no "thinking" field.
    EXPECT_FALSE(ChatClient::sendsThinking("deepseek.com.proxy.example"));
    EXPECT_FALSE(ChatClient::sendsThinking("api.example.com"));
    // The comparison is case-sensitive, and sendsThinking() does not lower the host itself.
    EXPECT_FALSE(ChatClient::sendsThinking("API.DEEPSEEK.COM"));

    AISummaryConfig config{.endpoint = "https://api.deepseek.com/chat/completions", .apiKey = "k", .model = "m"};
    auto with = Json::parse(ChatClient::body({.system = "s", .user = "u"}, config, "api.deepseek.com"));
    EXPECT_EQ(with["thinking"], Json::parse(R"({"type":"disabled"})"));
    // The host argument decides, not the config: the endpoint here still names the provider, yet
    // the field is left out.
    auto without = Json::parse(ChatClient::body({.system = "s", .user = "u"}, config, "gateway.example.com"));
    EXPECT_FALSE(without.contains("thinking"));
}

TEST(ChatClient, TheTokenLimitChoosesTheTimeLimitAndTheReplyForm) {
    ChatClient::Options options;
    // 120 tokens is the last value in the one-line class, with 20 seconds; from 121 on a request
    // is long and gets 90. The same boundary decides below whether one line or the whole text is
    // returned.
    EXPECT_EQ(ChatClient::timeoutFor(120, options), 20);
    EXPECT_EQ(ChatClient::timeoutFor(121, options), 90);

    // Leading line breaks are skipped in both forms. The one-line form then stops at the next
    // break, while the long form keeps the inner break and drops the final one.
    const std::string content = "\n\n第一行  \n第二行\n";
    ChatFixture fixture([&](const auto&) { return reply(200, answer(content)); });
    ASSERT_TRUE(fixture.server.ok()) << fixture.server.failure();
    auto oneLine = fixture.send(60, fixture.config());
    ASSERT_TRUE(oneLine.ok());
    EXPECT_EQ(oneLine.text, "第一行  ");  // its trailing spaces stay
    auto atLimit = fixture.send(120, fixture.config());
    EXPECT_EQ(atLimit.text, "第一行  ");
    auto whole = fixture.send(121, fixture.config());
    EXPECT_EQ(whole.text, "第一行  \n第二行");

    // Any line break ends the first line, not only the line feed.
    EXPECT_EQ(ChatClient::interpret(200, answer("一\u2028二"), 120, "k").text, "一");
    // The cut falls before the carriage return, so none is left at the end of the line.
    EXPECT_EQ(ChatClient::interpret(200, answer("一\r\n二"), 120, "k").text, "一");
}

TEST(ChatClient, RepliesThatAreNoAnswerBecomeTheUsersError) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        std::string message;
    };
    // An error.message that is text is shown as it came, even when it is empty or padded with
    // spaces. Otherwise the message is "HTTP" and the status. Status 200 is no success by itself:
    // blank, null, absent or non-text content is an error too.
    const Case cases[] = {
        {"401 with a message", 401, R"({"error":{"message":"Invalid token","type":"auth"}})", "Invalid token"},
        {"429 with a message", 429, R"({"error":{"message":"  slow down "}})", "  slow down "},
        {"500 not JSON", 500, "<html>oops</html>", "HTTP 500"},
        {"blank content", 200, answer(" \n\t\n "), "HTTP 200"},
        {"blank content with an error", 200, R"({"choices":[{"message":{"content":"  "}}],"error":{"message":"empty"}})",
         "empty"},
        {"empty choices", 200, R"({"choices":[]})", "HTTP 200"},
        {"null content", 200, R"({"choices":[{"message":{"content":null}}]})", "HTTP 200"},
        {"content parts", 200, R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})", "HTTP 200"},
        {"error message not text", 400, R"({"error":{"message":42}})", "HTTP 400"},
        {"empty error message", 400, R"({"error":{"message":""}})", ""},
        {"the key echoed back", 401, R"({"error":{"message":"Incorrect API key provided: sk-test-123."}})",
         "Incorrect API key provided: [REDACTED]."},
    };
    // Each case is served under its index in the array, so "/0" gets the first reply, and the loop
    // below builds the same paths. The array is declared before the fixture, so it outlives the
    // server that reads it.
    ChatFixture fixture([&](const HttpsTestServer::Request& request) {
        for (const auto& c : cases)
            if (request.target == std::string("/") + std::to_string(&c - cases))
                return reply(static_cast<int>(c.status), c.body);
        return reply(404, "");
    });
    ASSERT_TRUE(fixture.server.ok()) << fixture.server.failure();
    for (const auto& c : cases) {
        auto outcome = fixture.send(120, fixture.config("/" + std::to_string(&c - cases)));
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error->kind(), ChatError::Kind::reply) << c.name;
        EXPECT_EQ(outcome.error->description(), c.message) << c.name;
        EXPECT_EQ(outcome.error->httpStatus(), c.status) << c.name;
    }
}

// A service's error text as the user sees it: the key scrubbed however it sits, and a few
// hundred characters at most, however long the service made it.
TEST(ChatClient, ServiceErrorsAreScrubbedAndCut) {
    // Calls interpret() directly with status 400. If a message were taken for an answer, the
    // placeholder would show up as a mismatch instead of a null access.
    auto shown = [](const std::string& message, const std::string& key) {
        const auto outcome = ChatClient::interpret(400, json::compact(Json{{"error", {{"message", message}}}}), 120, key);
        return outcome.error ? outcome.error->description() : std::string("<answer>");
    };
    // The key is part of the marker that replaces it: scrubbing once went round for ever.
    EXPECT_EQ(shown("bad key RED", "RED"), "bad key [REDACTED]");
    // Inserted markers are not searched again. The key matches only the word inside the brackets,
    // so the old brackets stay around the new marker and each one is doubled.
    EXPECT_EQ(shown("[REDACTED] [REDACTED]", "REDACTED"), "[[REDACTED]] [[REDACTED]]");
    EXPECT_EQ(shown("keyRkeyR", "R"), "key[REDACTED]key[REDACTED]");

    // 15 MiB of text is cut to exactly 500 characters, with no ellipsis added.
    const std::string longest = shown(std::string(15 * 1024 * 1024, 'x'), "k");
    EXPECT_EQ(longest, std::string(500, 'x'));
    // One letter under a million combining marks is one character: bytes count too.
    const std::string piled = shown(
        "a" +
            [] {
                std::string marks;
                // U+0301 takes two bytes in UTF-8, so the text is 1,000,001 bytes long but a
                // single visible character. A limit of 500 characters alone would let it all
                // through; the byte limit of 4096 stops it.
                for (int i = 0; i < 500'000; ++i) marks += "\u0301";
                return marks;
            }(),
        "k");
    EXPECT_LE(piled.size(), 4096u);
    // The cut takes the end, so the base letter stays in front of its marks.
    EXPECT_EQ(piled.rfind("a", 0), 0u);
}

TEST(ChatClient, BothTimeLimitsEndAPeerThatNeverAnswers) {
    ChatFixture fixture([](const auto&) { return HttpsTestServer::Reply{.neverAnswer = true}; });
    ASSERT_TRUE(fixture.server.ok()) << fixture.server.failure();
    // The classes keep their rule; their lengths are shortened so the test stays quick.
    fixture.options.oneLineTimeout = 0.5;
    // Different from the one-line limit, though both stay short; the two token counts in the loop
    // lie on either side of the boundary, so each limit is used once.
    fixture.options.longTimeout = 1.0;
    for (int maxTokens : {120, 121}) {
        auto outcome = fixture.send(maxTokens, fixture.config());
        ASSERT_FALSE(outcome.ok()) << maxTokens;
        EXPECT_EQ(outcome.error->kind(), ChatError::Kind::transport);
        EXPECT_EQ(outcome.error->transportKind(), net::HttpError::Kind::timedOut);
        EXPECT_EQ(outcome.error->description(), "请求超时。");
    }
}

TEST(ChatClient, TransportFailuresKeepTheirKind) {
    TempDir folder;
    testsupport::ScopedEnv noProxy("no_proxy", std::string("127.0.0.1,localhost"));
    ChatClient::Options options;
    AISummaryConfig config{.endpoint = "https://127.0.0.1:" + std::to_string(testsupport::closedLoopbackPort()) + "/c",
                           .apiKey = "k",
                           .model = "m"};
    // An empty request is enough, because the connection fails before its content matters.
    auto refused = ChatClient::send({}, config, options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->transportKind(), net::HttpError::Kind::cannotConnect);

    // A certificate nobody vouched for: the system's authorities do not know the test's own.
    HttpsTestServer server(folder.path(), [](const auto&) { return reply(200, answer("x")); });
    ASSERT_TRUE(server.ok()) << server.failure();
    // The server is running this time, but options still names no extra authority, so the only
    // obstacle is its certificate.
    config.endpoint = server.url("/c");
    auto untrusted = ChatClient::send({}, config, options);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error->transportKind(), net::HttpError::Kind::secureConnectionFailed);
    // The handshake fails before any HTTP is sent, so the handler has nothing to record.
    EXPECT_TRUE(server.requests().empty());  // no request, so no key, went out
}

TEST(ChatClient, ABadOrPlainEndpointFailsBeforeAnyConnection) {
    int port = 0;
    // A real listener on the port means that a wrongly attempted connection would succeed and
    // leave a trace, rather than fail unnoticed.
    int listener = testsupport::listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    ChatClient::Options options;
    struct Case {
        std::string endpoint;
        ChatError::Kind kind;
    };
    // Text that is no URL gives badURL; a URL with any scheme other than lower-case "https" gives
    // insecureEndpoint, the same rule as in hasModel().
    const Case cases[] = {
        {"", ChatError::Kind::badURL},
        {"not a url", ChatError::Kind::badURL},
        {"http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions", ChatError::Kind::insecureEndpoint},
        {"HTTPS://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions", ChatError::Kind::insecureEndpoint},
        {"ftp://127.0.0.1:" + std::to_string(port) + "/", ChatError::Kind::insecureEndpoint},
    };
    for (const auto& c : cases) {
        auto outcome = ChatClient::send({}, {.endpoint = c.endpoint, .apiKey = "secret", .model = "m"}, options);
        ASSERT_FALSE(outcome.ok()) << c.endpoint;
        EXPECT_EQ(outcome.error->kind(), c.kind) << c.endpoint;
        EXPECT_EQ(outcome.error->description().find("secret"), std::string::npos);
    }
    // Nothing ever knocked.
    pollfd knock{listener, POLLIN, 0};
    // A waiting connection makes a listening socket readable, even before accept(). send() has
    // returned by now, so a zero timeout is enough, and 0 means no event.
    EXPECT_EQ(::poll(&knock, 1, 0), 0);
    ::close(listener);
}

TEST(ChatClient, AnswersOnTheMainQueueAndDropsAnswersAfterItIsGone) {
    ChatFixture fixture([](const auto&) { return reply(200, answer("done 完成")); });
    ASSERT_TRUE(fixture.server.ok()) << fixture.server.failure();
    auto executor = std::make_shared<ManualExecutor>();
    auto queue = std::make_shared<ManualMainQueue>();
    std::vector<std::string> answers;
    {
        // The inner scope ends the client's life before the last drain, while answers, which the
        // callbacks write to, lives on.
        ChatClient client(executor, queue, fixture.options);
        client.chat({.system = "s", .user = "u"}, fixture.config(),
                    [&](ChatOutcome outcome) { answers.push_back(outcome.text); });
        EXPECT_TRUE(answers.empty());  // never inside the call
        executor->runAll();
        EXPECT_TRUE(answers.empty());  // only on the main queue
        queue->drain();
        EXPECT_EQ(answers, std::vector<std::string>{"done 完成"});

        client.chat({.system = "s", .user = "u"}, fixture.config(),
                    [&](ChatOutcome outcome) { answers.push_back(outcome.text); });
        // The second exchange is finished here and its answer waits on the queue. The client is
        // destroyed next, so the drain must not call the callback and the count stays at one.
        executor->runAll();
    }
    queue->drain();
    EXPECT_EQ(answers.size(), 1u);
}

TEST(HttpClient, StreamsTheBodyAndStopsWhenTheReaderSaysSo) {
    TempDir folder;
    testsupport::ScopedEnv noProxy("no_proxy", std::string("127.0.0.1,localhost"));
    HttpsTestServer server(folder.path(), [](const auto&) {
        return HttpsTestServer::Reply{.status = 200,
                                      .headers = {{"Content-Type", "text/event-stream"}},
                                      .chunks = {"data: one\n\n", "data: two\n\n", "data: three\n\n"}};
    });
    ASSERT_TRUE(server.ok()) << server.failure();
    net::HttpClient client({.certificateAuthorities = server.certificate()});
    net::HttpRequest request{.method = "GET", .url = server.url("/events"), .timeoutSeconds = 10};

    std::string streamed;
    // The reader receives the body in pieces and returns true to go on. The pieces need not match
    // the server's chunks, so only the joined text is compared.
    auto response = client.send(request, [&](std::string_view chunk) {
        streamed += chunk;
        return true;
    });
    EXPECT_EQ(response.status, 200);
    // The lookup ignores case: the server sent "Content-Type".
    EXPECT_EQ(response.header("content-type"), "text/event-stream");
    // With a reader given, the body is not collected a second time in the response.
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(streamed, "data: one\n\ndata: two\n\ndata: three\n\n");

    try {
        // Returning false ends the exchange with an exception of kind cancelled, not with a
        // partial response.
        client.send(request, [](std::string_view) { return false; });
        FAIL() << "the reader stopped the exchange";
    } catch (const net::HttpError& error) {
        EXPECT_EQ(error.kind(), net::HttpError::Kind::cancelled);
    }

    std::atomic<bool> cancel{true};
    try {
        // The flag is already set, so send() throws the same kind as a stopped reader. The empty
        // braces mean no reader.
        client.send(request, {}, &cancel);
        FAIL() << "a cancelled exchange does not start";
    } catch (const net::HttpError& error) {
        EXPECT_EQ(error.kind(), net::HttpError::Kind::cancelled);
    }

    // A line break inside a value would end the header and start a second one, "Injected: b".
    // send() throws instead of passing it on.
    net::HttpRequest injected = request;
    injected.headers = {{"X-Test", "a\r\nInjected: b"}};
    EXPECT_THROW(client.send(injected), net::HttpError);
}
