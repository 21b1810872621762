// The channel protocol's own pieces: kinds by raw value, the secrets files, and the ping
// with its time limit over a real wss connection (Python `websockets`, a test-only CA).
#include "VevivaCore/Remote/Chat/RemoteChannel.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Net/WssPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>

using namespace veviva;
using testsupport::TempDir;
using Kind = net::WebSocketError::Kind;
namespace fs = std::filesystem;

namespace {

// A manual queue whose posts from other threads can be waited for.
class SignallingQueue final : public MainQueue {
public:
    void post(std::function<void()> work) override {
        queue.post(std::move(work));
        std::lock_guard lock(mutex_);
        ++posts_;
        posted_.notify_all();
    }
    void postAfter(double seconds, std::function<void()> work) override { queue.postAfter(seconds, std::move(work)); }
    // Waits (30 s at most) until `count` posts came in all, then runs what is there.
    void drainAfterPosts(int count) {
        {
            std::unique_lock lock(mutex_);
            posted_.wait_for(lock, std::chrono::seconds(30), [&] { return posts_ >= count; });
        }
        queue.drain();
    }
    ManualMainQueue queue;

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    int posts_ = 0;
};

// A wss connection to a Python peer in one of its modes, read on its own thread, and the
// queue and record of webSocketPing over it.
struct Pinged {
    wsspeer::Peer peer;
    std::unique_ptr<net::WebSocket> socket;
    std::optional<wsspeer::Reader> reader;
    std::shared_ptr<SignallingQueue> queue = std::make_shared<SignallingQueue>();
    std::vector<std::optional<net::WebSocketError>> calls;

    explicit Pinged(const std::string& mode) : peer(mode) {
        if (peer.ok()) socket = peer.connect();
        if (socket) reader.emplace(*socket);
    }
    bool ok() const { return socket != nullptr; }
    void ping() {
        webSocketPing(*socket, queue, [this](std::optional<net::WebSocketError> error) { calls.push_back(error); });
    }
};

}  // namespace

TEST(RemoteChannelKind, RawValues) {
    EXPECT_EQ(RemoteChannelKinds::fromRawValue("dingtalk"), RemoteChannelKind::dingtalk);
    EXPECT_EQ(RemoteChannelKinds::fromRawValue("feishu"), RemoteChannelKind::feishu);
    EXPECT_EQ(RemoteChannelKinds::fromRawValue("lark"), std::nullopt);
    EXPECT_EQ(RemoteChannelKinds::fromRawValue("Feishu"), std::nullopt);
    for (auto kind : RemoteChannelKinds::allCases) EXPECT_EQ(RemoteChannelKinds::fromRawValue(rawValue(kind)), kind);
}

TEST(SecretFile, ReadsOnlyATextUnderItsKeyInAnObjectOfTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        std::string secret;
    };
    const std::vector<Case> cases{
        {"no file", std::nullopt, ""},
        {"the key", R"({"clientSecret":"s3cr3t","other":"x"})", "s3cr3t"},
        {"null", "null", ""},
        {"empty object", "{}", ""},
        {"only other keys", R"({"appSecret":"x"})", ""},
        {"a value that is no text", R"({"clientSecret":"s","n":1})", ""},
        {"not JSON", "{nope", ""},
        {"nested beyond the limit", std::string(10'000, '[') + std::string(10'000, ']'), ""},
        {"too large", R"({"clientSecret":")" + std::string(70'000, 'x') + "\"}", ""},
    };
    for (const auto& c : cases) {
        TempDir root;
        ConfigStore store(root.path());
        if (c.content) testsupport::writeText(root / "dingtalk.json", *c.content);
        EXPECT_EQ(SecretFile::dingtalk().read(store), c.secret) << c.name;
    }
}

TEST(SecretFile, WritingKeepsOneKeyPrivatelyAndAFailureIsReturnedNotLogged) {
    TempDir root;
    ConfigStore store(root / "config");
    fs::create_directories(root / "config");
    testsupport::writeText(root / "config" / "feishu.json", R"({"appSecret":"old","appID":"cli_1"})");
    EXPECT_EQ(SecretFile::feishu().write(store, "新的 secret"), std::nullopt);
    EXPECT_EQ(testsupport::readText(root / "config" / "feishu.json"), "{\n  \"appSecret\": \"新的 secret\"\n}");
    EXPECT_EQ(testsupport::fileMode(root / "config" / "feishu.json"), 0600u);
    EXPECT_EQ(SecretFile::feishu().read(store), "新的 secret");

    // A folder where the file should be: the write fails, says so, and the log keeps the secret out.
    std::vector<std::string> lines;
    Log::setSink([&](Log::Level, std::string_view category, std::string_view message) {
        lines.push_back(std::string(category) + ": " + std::string(message));
    });
    fs::create_directories(root / "config" / "dingtalk.json");
    auto failure = SecretFile::dingtalk().write(store, "hunter2-secret");
    Log::setSink(nullptr);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), "密钥没能保存到配置文件夹。");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("remote: secret: ")) << lines[0];
    EXPECT_EQ(lines[0].find("hunter2"), std::string::npos);
}

// MARK: the ping

TEST(WebSocketPing, AnsweredOverTlsItReturnsOnTheQueue) {
    Pinged c("echo");
    ASSERT_TRUE(c.ok());
    c.ping();
    EXPECT_TRUE(c.calls.empty());  // never on the caller's stack
    c.queue->drainAfterPosts(1);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0], std::nullopt);
    // The timer that lost finds the ping settled.
    c.queue->queue.advance(webSocketPingSeconds + 1);
    EXPECT_EQ(c.calls.size(), 1u);
}

TEST(WebSocketPing, WithheldPongsFailAtTenSecondsAndALatePongIsIgnored) {
    Pinged c("withhold");
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c.reader->messages(1).at(0).payload, "paused");  // the server reads no more frames
    c.ping();
    c.queue->queue.advance(webSocketPingSeconds - 0.01);
    EXPECT_TRUE(c.calls.empty());
    c.queue->queue.advance(0.01);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0], net::WebSocketError{.kind = Kind::timedOut});

    // The server reads again: the first pong comes late, before the pong of a second ping.
    ASSERT_TRUE(c.peer.process().writeLine("resume"));
    std::mutex mutex;
    std::condition_variable answered;
    bool second = false;
    c.socket->ping([&](std::optional<net::WebSocketError> error) {
        EXPECT_EQ(error, std::nullopt);
        std::lock_guard lock(mutex);
        second = true;
        answered.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30), [&] { return second; }));
    }
    c.queue->queue.drain();
    EXPECT_EQ(c.calls.size(), 1u);
    c.socket->close();
    EXPECT_EQ(c.peer.seen()["closeCode"], 1001);
}

TEST(WebSocketPing, ADeadConnectionFailsOnce) {
    // Ended by the server before the ping, or by us while it waits: one failure, no timer after it.
    for (bool serverEnds : {true, false}) {
        Pinged c(serverEnds ? "close" : "withhold");
        ASSERT_TRUE(c.ok());
        if (serverEnds) {
            ASSERT_EQ(c.reader->ended(), (net::WebSocketError{.kind = Kind::closed, .closeCode = 1000}));
            c.ping();
        } else {
            ASSERT_EQ(c.reader->messages(1).size(), 1u);
            c.ping();
            c.socket->close();
        }
        c.queue->drainAfterPosts(1);
        c.queue->queue.advance(webSocketPingSeconds * 2);
        ASSERT_EQ(c.calls.size(), 1u) << serverEnds;
        EXPECT_EQ(c.calls[0], (net::WebSocketError{.kind = Kind::closed,
                                                   .closeCode = serverEnds ? std::optional<int>(1000) : std::nullopt}))
            << serverEnds;
    }
}
