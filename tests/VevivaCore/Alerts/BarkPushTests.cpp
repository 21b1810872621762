#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Alerts/PushNotifier.h"

#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::HttpsTestServer;

namespace {

std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const BarkPush::Failure& failure) {
        return failure.message();
    }
    return "";
}

}  // namespace

TEST(BarkPushExcerpt, OneTrimmedLineCutByCharacters) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👨‍👩‍👧
    for (const auto& c : std::vector<Case>{
             {"  one\n\ntwo\tthree  ", 80, "one two three"},
             {"abcde", 5, "abcde"},
             {"abcdef", 5, "abcd…"},
             {family + family + "x", 2, family + "…"},
             {family, 1, family},
             {std::string("a\0b", 3) + "c\xE2\x80\x8B"
                                       "d\re",
              80, "a bc d e"},
             {"", 10, ""},
             {" \t\xE3\x80\x80\n", 10, ""},
         }) {
        EXPECT_EQ(BarkPush::excerpt(c.text, c.limit), c.expected) << c.text;
    }
}

TEST(BarkPushMessage, PreviewsChooseTheBody) {
    std::string longTitle(100, 'x');
    auto off = BarkPush::message(PushKind::approval, longTitle, "rm -rf build", std::string("Fix login"), false);
    EXPECT_EQ(off.title, std::string(79, 'x') + "…");
    EXPECT_EQ(off.body, "请回到电脑批准或拒绝。");

    EXPECT_EQ(BarkPush::message(PushKind::completed, "t", "  ", std::nullopt, true).body, "任务已完成，回到电脑查看。");
    EXPECT_EQ(BarkPush::message(PushKind::completed, "t", "", std::string("Fix login"), true).body, "Fix login");
    EXPECT_EQ(BarkPush::message(PushKind::question, "t", "Which\nbranch?", std::string("Fix login"), true).body,
              "Fix login\nWhich branch?");
}

TEST(BarkPushRequest, AddressKeyAndBody) {
    EXPECT_EQ(BarkPush::pushURL(""), "https://api.day.app/push");
    EXPECT_EQ(BarkPush::pushURL("  \n"), "https://api.day.app/push");
    EXPECT_EQ(BarkPush::pushURL("bark.example.org"), "https://bark.example.org/push");
    EXPECT_EQ(BarkPush::pushURL("https://bark.example.org/base///"), "https://bark.example.org/base/push");
    EXPECT_EQ(BarkPush::pushURL("HTTPS://bark.example.org"), "HTTPS://bark.example.org/push");
    const std::string address = "服务器地址无效，需要 https:// 开头的地址。";
    EXPECT_EQ(failureOf([] { BarkPush::pushURL("http://bark.example.org"); }), address);
    EXPECT_EQ(failureOf([] { BarkPush::pushURL("https://"); }), address);
    EXPECT_EQ(failureOf([] { BarkPush::request("http://x", "   ", "t", "b", false); }), "请先填写 Bark 设备密钥。");

    auto approval = BarkPush::request("bark.example.org", " key1 ", "标题", "a\nb", true);
    EXPECT_EQ(approval.method, "POST");
    EXPECT_EQ(approval.timeoutSeconds, 10);
    EXPECT_EQ(approval.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json; charset=utf-8"}}));
    EXPECT_EQ(approval.body,
              R"({"body":"a\nb","device_key":"key1","group":"Zadadizu","level":"timeSensitive","title":"标题"})");
    EXPECT_NE(BarkPush::request("x.org", "k", "t", "b", false).body.find(R"("level":"active")"), std::string::npos);
}

TEST(BarkPushCheck, StatusAndCode) {
    struct Case {
        long status;
        std::string body;
        std::string failure;
    };
    for (const auto& c : std::vector<Case>{
             {200, R"({"code":200,"message":"success"})", ""},
             {200, R"({"code":400})", "服务器的回应不像 Bark，请检查服务器地址。"},
             {200, R"({"code":"200"})", "服务器的回应不像 Bark，请检查服务器地址。"},
             {200, "<html>", "服务器的回应不像 Bark，请检查服务器地址。"},
             {400, R"({"code":200})", "Bark 拒绝了这个设备密钥。"},
             {401, "", "服务器拒绝了访问，请检查凭据。"},
             {403, "", "服务器拒绝了访问，请检查凭据。"},
             {404, "", "这个地址上没有 Bark 的 /push 接口。"},
             {500, "", "Bark 服务器返回错误（HTTP 500）。"},
             {0, "", "Bark 服务器返回错误（HTTP 0）。"},
         }) {
        EXPECT_EQ(failureOf([&] { BarkPush::check(c.status, c.body); }), c.failure) << c.status << " " << c.body;
    }
}

namespace {

struct NotifierFixture {
    testsupport::TempDir folder;
    std::vector<HttpsTestServer::Reply> replies;
    HttpsTestServer server;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(dateFromSeconds(1'800'000'000));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<SimulatedUserPresence> presence = std::make_shared<SimulatedUserPresence>();
    std::unique_ptr<PushNotifier> notifier;

    NotifierFixture()
        : server(folder.path(), [this](const HttpsTestServer::Request&) {
              std::lock_guard lock(mutex);
              if (replies.empty()) return HttpsTestServer::Reply{200, R"({"code":200})"};
              auto reply = replies.front();
              replies.erase(replies.begin());
              return reply;
          }) {
        defaults->set("push.enabled", true);
        defaults->set("push.deviceKey", "device-1");
        defaults->set("push.server", server.url("/bark/"));
    }
    PushNotifier& make() {
        PushNotifier::Services services{defaults, clock, queue, executor, presence, {}};
        services.http.certificateAuthorities = server.certificate();
        notifier = std::make_unique<PushNotifier>(services);
        return *notifier;
    }
    void settle() {
        executor->runAll();
        queue->drain();
    }
    std::mutex mutex;
};

}  // namespace

TEST(PushNotifier, SettingsLoadWithTheirDefaultsAndStoreOnEveryAssignment) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    PushNotifier fresh(
        {defaults, nullptr, std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>()), nullptr, nullptr, {}});
    EXPECT_FALSE(fresh.enabled());
    EXPECT_EQ(fresh.server(), "https://api.day.app");
    EXPECT_EQ(fresh.kinds().size(), 6u);
    EXPECT_TRUE(fresh.awayOnly());
    EXPECT_FALSE(fresh.previews());
    EXPECT_FALSE(defaults->value("push.enabled"));  // nothing written at start

    fresh.setKinds({PushKind::usage, PushKind::approval, PushKind::plan});
    EXPECT_EQ(defaults->value("push.kinds"), nlohmann::json({"approval", "plan", "usage"}));
    fresh.setServer(" https://x.org ");
    EXPECT_EQ(defaults->stringValue("push.server"), " https://x.org ");

    struct Case {
        nlohmann::json stored;
        std::set<PushKind> kinds;
    };
    for (const auto& c : std::vector<Case>{{nlohmann::json::array(), {}},
                                           {{"approval", "later"}, {PushKind::approval}},
                                           {"approval", {PushKinds::allCases.begin(), PushKinds::allCases.end()}}}) {
        auto d = std::make_shared<MemoryUserDefaults>();
        d->set("push.kinds", c.stored);
        d->set("push.awayOnly", "no");
        PushNotifier loaded(
            {d, nullptr, std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>()), nullptr, nullptr, {}});
        EXPECT_EQ(loaded.kinds(), c.kinds) << c.stored;
        EXPECT_TRUE(loaded.awayOnly());
    }
}

TEST(PushNotifier, SendsTheExactBodyOnceWithin30Seconds) {
    NotifierFixture t;
    ASSERT_TRUE(t.server.ok()) << t.server.failure();
    t.defaults->set("push.awayOnly", false);
    t.defaults->set("push.previews", true);
    auto& notifier = t.make();
    notifier.notify(PushKind::approval, "Claude Code 请求权限", "curl -H 'Authorization: Bearer abcdefghij1234567890'",
                    std::string("Deploy"));
    t.settle();
    auto requests = t.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/bark/push");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].body, R"({"body":"Deploy\ncurl -H 'Authorization: Bearer [REDACTED]'","device_key":"device-1",)"
                                R"("group":"Zadadizu","level":"timeSensitive","title":"Claude Code 请求权限"})");
    EXPECT_EQ(notifier.lastError().current(), std::nullopt);

    t.clock->advance(29);
    notifier.notify(PushKind::approval, "Claude Code 请求权限", "curl -H 'Authorization: Bearer abcdefghij1234567890'",
                    std::string("Deploy"));
    t.settle();
    EXPECT_EQ(t.server.requests().size(), 1u);
    t.clock->advance(1);
    notifier.notify(PushKind::approval, "Claude Code 请求权限", "curl -H 'Authorization: Bearer abcdefghij1234567890'",
                    std::string("Deploy"));
    t.settle();
    EXPECT_EQ(t.server.requests().size(), 2u);
}

TEST(PushNotifier, WithoutPreviewsTwoSessionsShareOneIdentity) {
    NotifierFixture t;
    ASSERT_TRUE(t.server.ok());
    t.defaults->set("push.awayOnly", false);
    auto& notifier = t.make();
    notifier.notify(PushKind::completed, "Codex 完成了", "one", std::string("A"));
    notifier.notify(PushKind::completed, "Codex 完成了", "two", std::string("B"));
    t.settle();
    ASSERT_EQ(t.server.requests().size(), 1u);
    EXPECT_NE(t.server.requests()[0].body.find(R"("level":"active")"), std::string::npos);
}

TEST(PushNotifier, AwayMeansLockedAsleepOrIdleFor120Seconds) {
    NotifierFixture t;
    ASSERT_TRUE(t.server.ok());
    auto& notifier = t.make();
    t.presence->setIdle(119);
    notifier.notify(PushKind::failed, "a", "", std::nullopt);
    t.settle();
    EXPECT_EQ(t.server.requests().size(), 0u);
    t.presence->setIdle(120);
    notifier.notify(PushKind::failed, "b", "", std::nullopt);
    t.presence->setIdle(0);
    t.presence->setLocked(true);
    notifier.notify(PushKind::failed, "c", "", std::nullopt);
    t.presence->setLocked(false);
    t.presence->setAsleep(true);
    notifier.notify(PushKind::failed, "d", "", std::nullopt);
    t.settle();
    EXPECT_EQ(t.server.requests().size(), 3u);
}

TEST(PushNotifier, GatesAndLastError) {
    NotifierFixture t;
    ASSERT_TRUE(t.server.ok());
    t.defaults->set("push.awayOnly", false);
    t.defaults->set("push.kinds", nlohmann::json({"usage"}));
    auto& notifier = t.make();
    notifier.notify(PushKind::approval, "not chosen", "", std::nullopt);
    t.settle();
    EXPECT_EQ(t.server.requests().size(), 0u);

    {
        std::lock_guard lock(t.mutex);
        t.replies = {{400, R"({"code":400})"}};
    }
    notifier.notify(PushKind::usage, "额度", "", std::nullopt);
    t.settle();
    EXPECT_EQ(notifier.lastError().current(), "Bark 拒绝了这个设备密钥。");

    // A key of spaces passes the notifier's own check and fails quietly in the builder.
    notifier.setDeviceKey("   ");
    notifier.notify(PushKind::usage, "other", "", std::nullopt);
    t.settle();
    EXPECT_EQ(t.server.requests().size(), 1u);
    EXPECT_EQ(notifier.lastError().current(), "Bark 拒绝了这个设备密钥。");

    // The test ignores every gate; a success clears the error, a failure leaves it.
    notifier.setDeviceKey("device-1");
    notifier.setEnabled(false);
    notifier.setKinds({});
    std::optional<std::optional<std::string>> result;
    notifier.sendTest([&](std::optional<std::string> failure) { result = failure; });
    t.settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(notifier.lastError().current(), std::nullopt);
    EXPECT_NE(t.server.requests().back().body.find(R"("level":"active")"), std::string::npos);
    EXPECT_NE(t.server.requests().back().body.find("Zadadizu 测试推送"), std::string::npos);

    {
        std::lock_guard lock(t.mutex);
        t.replies = {{500, ""}};
    }
    notifier.setKinds({PushKind::usage});
    notifier.notify(PushKind::usage, "again", "", std::nullopt);  // still switched off
    notifier.setEnabled(true);
    notifier.notify(PushKind::usage, "again", "", std::nullopt);
    t.settle();
    EXPECT_EQ(notifier.lastError().current(), "Bark 服务器返回错误（HTTP 500）。");
    result.reset();
    notifier.setServer("http://plain.example.org");
    notifier.sendTest([&](std::optional<std::string> failure) { result = failure; });
    t.settle();
    EXPECT_EQ(*result, "服务器地址无效，需要 https:// 开头的地址。");
    EXPECT_EQ(notifier.lastError().current(), "Bark 服务器返回错误（HTTP 500）。");
}

TEST(PushNotifier, AnUnreachableServerSaysSo) {
    testsupport::TempDir folder;
    auto failure = PushNotifier::send(BarkPush::request("https://127.0.0.1:9", "k", "t", "b", false), {});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->rfind("无法连接到服务器：", 0), 0u) << *failure;
}
