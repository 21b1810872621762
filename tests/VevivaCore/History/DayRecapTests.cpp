// The day recap through the real chat client to a local HTTPS server with a certificate made
// for the test: the exact request, what each kind of reply does to the recap, and when
// nothing is sent at all.
#include "VevivaCore/History/DayRecap.h"

#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Support/VisibleText.h"
#include "tests/Support/HttpsTestServer.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sys/stat.h>

using namespace veviva;
using namespace std::chrono_literals;
using testsupport::HttpsTestServer;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The number is 20,800.5 days of 86,400 seconds, which is midday when counted from a midnight. A
// fixed instant lets the tests compare recapAt exactly.
const Date noon = dateFromSeconds(1'797'163'200);

// The content goes in as a string, so a recap given as JSON is escaped inside the outer JSON and
// has to be parsed a second time by the recap.
HttpsTestServer::Reply answer(const std::string& content, int status = 200) {
    return {
        .status = status,
        .body =
            Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}}.dump(),
        .headers = {{"Content-Type", "application/json"}}};
}

// A transcript holds one JSON object per line. dump() without an indent writes no raw line breaks,
// so the one added at the end is the only one.
std::string claudeLine(const std::string& type, const std::string& text) {
    return Json{{"type", type},
                {"message", Json{{"role", type}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}}}
               .dump() +
           "\n";
}

// Without a rollout path there is no transcript to read, and the task goes into the request as a
// bare heading.
CodingSession task(std::string id, std::string title, Date updatedAt, std::optional<std::string> rollout = std::nullopt) {
    return CodingSession{.sessionID = std::move(id),
                         .title = std::move(title),
                         .cwd = "/home/dev/app",
                         .updatedAt = updatedAt,
                         .lastActivityAt = updatedAt,
                         .status = CodingSessionStatus::completed,
                         .rolloutPath = std::move(rollout)};
}

// The order of the members matters. The server's handler uses the mutex and the reply, so both are
// declared before it and outlive it. The recap comes last and is destroyed first, while everything
// it was given still exists.
struct Fixture {
    TempDir folder;
    std::mutex mutex;
    HttpsTestServer::Reply next = answer(R"({"overview":"ok","projects":[]})");
    // The handler copies the reply under the lock, so reply() can swap it while the server is
    // running. Every request gets the same reply until then.
    HttpsTestServer server{folder.path(), [this](const HttpsTestServer::Request&) {
                               std::lock_guard lock(mutex);
                               return next;
                           }};
    // A proxy named in the developer's environment would otherwise be asked to reach the loopback
    // server. Both spellings are set because HTTP libraries differ in which one they read.
    testsupport::ScopedEnv noProxy{"no_proxy", std::string("127.0.0.1,localhost")};
    testsupport::ScopedEnv noProxyUpper{"NO_PROXY", std::string("127.0.0.1,localhost")};
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    // Time moves only when a test advances it, so the moment stamped on a recap is known in
    // advance.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(noon);
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    // The settings live in the temporary folder, so configure() never writes over the user's own.
    ConfigStore store{folder / "Veviva"};
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::vector<AlertSound::Interface> played;
    std::unique_ptr<DayRecap> recap;

    explicit Fixture(double timeout = 90) {
        // The sound is switched on, or an empty list of played sounds would prove nothing.
        defaults->set(InterfaceSound::soundEnabledKey, true);
        ChatClient::Options options;
        options.longTimeout = timeout;
        // The client has to be given the test certificate, since no system store knows it and the
        // handshake would fail.
        options.http.certificateAuthorities = server.certificate();
        recap = std::make_unique<DayRecap>(
            DayRecap::Dependencies{.store = store,
                                   .chat = std::make_shared<ChatClient>(executor, queue, options),
                                   .executor = executor,
                                   .mainQueue = queue,
                                   .clock = clock,
                                   .sounds = std::make_shared<InterfaceSound>(
                                       defaults, [this](AlertSound::Interface sound, double) { played.push_back(sound); })});
        // The model is saved after the recap is built, so a test that looks at hasModel or
        // actionTitle before any press calls reloadModel first.
        configure(server.url("/v1/chat/completions"));
    }

    // An empty key is allowed here and makes a configuration that counts as no model.
    void configure(const std::string& endpoint, const std::string& key = "sk-test-123") {
        // The status summaries' switch is off: the recap does not care.
        AISummaryConfig{.enabled = false, .endpoint = endpoint, .apiKey = key, .model = "test-model"}.save(store);
    }
    void reply(HttpsTestServer::Reply reply) {
        std::lock_guard lock(mutex);
        next = std::move(reply);
    }
    // Digests on the executor, then the request on it, then the answer on the main queue.
    void settle() {
        // Each side can queue work for the other, so one pass is not enough: the loop ends only
        // when both are empty.
        while (executor->pendingCount() > 0 || queue->pendingCount() > 0) {
            executor->runAll();
            queue->drain();
        }
    }
    std::vector<ProjectGroup> oneTask() { return {{"/home/dev/app", "app", {task("a", "修登录", noon - 1h)}}}; }
};

}  // namespace

TEST(DayRecap, SendsTheDayByteForByteAndShowsTheRecap) {
    Fixture f;
    ASSERT_TRUE(f.server.ok()) << f.server.failure();
    const auto transcript = f.folder / "a.jsonl";
    // The user's line carries a key, to show that it is blanked out before the text is sent.
    testsupport::writeText(transcript, claudeLine("user", "修一下登录，密钥是 OPENAI_API_KEY=sk-live-abc") +
                                           claudeLine("assistant", "好了，测试通过。"));
    const auto pipe = f.folder / "pipe.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // no regular file: an empty digest, never a hang
    // The times are interleaved on purpose: a, c, b, d are 1, 2, 3 and 4 hours old, so the request
    // must mix the two projects. Task b has neither title nor transcript, and the path of d is a
    // folder, which gives an empty digest like the pipe.
    std::vector<ProjectGroup> groups = {
        {"/home/dev/app", "app", {task("a", "修登录", noon - 1h, transcript.string()), task("b", "", noon - 3h)}},
        {"/home/dev/docs",
         "docs",
         {task("c", "写文档", noon - 2h, pipe.string()), task("d", "目录", noon - 4h, f.folder.path().string())}},
    };
    // The JSON sits between prose and a code fence, and the recap has to find it there. Of two
    // entries for one project the first counts, and a project that is not in the groups is
    // ignored.
    f.reply(answer("今天的总结如下：\n```json\n" +
                   Json{{"overview", "主线是登录。"},
                        {"projects", Json::array({Json{{"name", "app"}, {"summary", "登录修好了"}},
                                                  Json{{"name", "app"}, {"summary", "第二条不算"}},
                                                  Json{{"name", "gone"}, {"summary", "没有这个项目"}}})}}
                       .dump() +
                   "\n```"));
    // The panel is closed and an old error set, so the checks after the press can tell that
    // summarize() opened the one and cleared the other.
    f.recap->summaryOpen.set(false);
    f.recap->recapError.set("old error");
    f.recap->reloadModel();
    EXPECT_EQ(f.recap->actionTitle(), "用 AI 总结今天");

    // True means that a request was started. The flags below change within this call, before any
    // queued work has run.
    ASSERT_TRUE(f.recap->summarize(groups));
    EXPECT_TRUE(f.recap->recapping());
    EXPECT_TRUE(f.recap->summaryOpen());
    EXPECT_EQ(f.recap->recapError(), std::nullopt);
    EXPECT_EQ(f.recap->actionTitle(), "正在阅读今天的会话…");
    EXPECT_FALSE(f.recap->summarize(groups));   // one request at a time
    EXPECT_EQ(f.executor->pendingCount(), 1u);  // the transcripts are read off this thread
    // The digests come first, so the server has seen nothing while they are still waiting on the
    // executor.
    EXPECT_TRUE(f.server.requests().empty());
    f.settle();

    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-test-123");
    // size() counts UTF-8 bytes, not characters. A change to the prompt that alters its length has
    // to be made here as well.
    EXPECT_EQ(DayRecap::systemText().size(), 593u);
    // Each block ends with a line break and two more join it to the next, so a task without a
    // digest still leaves its heading and the spacing. The untitled task gets a placeholder name.
    const std::string user =
        "## 项目：app · 任务：修登录\n用户：修一下登录，密钥是 OPENAI_API_KEY=[REDACTED]\n助手：好了，测试通过。\n\n\n"
        "## 项目：docs · 任务：写文档\n\n\n"
        "## 项目：app · 任务：未命名任务\n\n\n"
        "## 项目：docs · 任务：目录\n";
    const Json expected = {{"model", "test-model"},
                           {"messages", Json::array({Json{{"role", "system"}, {"content", DayRecap::systemText()}},
                                                     Json{{"role", "user"}, {"content", user}}})},
                           {"max_tokens", 1000},
                           {"temperature", 0.3}};
    // Both sides are compared as parsed JSON, so spacing does not matter, but one extra or missing
    // field fails.
    EXPECT_EQ(Json::parse(requests[0].body), expected);
    EXPECT_EQ(requests[0].body.find("sk-live-abc"), std::string::npos);

    EXPECT_FALSE(f.recap->recapping());
    ASSERT_TRUE(f.recap->recap());
    EXPECT_EQ(f.recap->recapText(), "主线是登录。");
    EXPECT_EQ(f.recap->recapAt(), noon);
    EXPECT_EQ(f.recap->recapError(), std::nullopt);
    // The lines are keyed by the project's path, although the model answers with its name. "docs"
    // got no summary and so has no line.
    EXPECT_EQ(f.recap->projectLines(), (std::map<std::string, std::string>{{"/home/dev/app", "登录修好了"}}));
    // One finished recap plays the card sound exactly once.
    EXPECT_EQ(f.played, std::vector<AlertSound::Interface>{AlertSound::Interface::card});
    EXPECT_EQ(f.recap->actionTitle(), "重新总结");
}

TEST(DayRecap, RepliesThatAreNoRecapShowAsTheyCameWithoutTheSound) {
    // The first case is no JSON at all and hides a right-to-left override. The second is
    // well-formed JSON, but its empty overview means it is no recap either.
    const std::pair<const char*, std::string> cases[] = {
        {"prose", "今天主要在修登录，\u202E还有一些杂事。"},
        {"empty overview", R"({"overview":"","projects":[{"name":"app","summary":"x"}]})"},
    };
    for (const auto& [name, reply] : cases) {
        Fixture f;
        ASSERT_TRUE(f.server.ok()) << f.server.failure();
        // A good recap comes first, so there is something for the unreadable reply to replace.
        f.reply(answer(R"({"overview":"上一次","projects":[{"name":"app","summary":"旧的"}]})"));
        ASSERT_TRUE(f.recap->summarize(f.oneTask()));
        f.settle();
        f.played.clear();
        // The minute between the two presses shows which reply recapAt belongs to.
        f.clock->advance(60);

        f.reply(answer(reply));
        ASSERT_TRUE(f.recap->summarize(f.oneTask()));
        f.settle();
        // Unlike a failed request, a reply that arrived but cannot be read takes the earlier
        // recap's place: its text, its time and its project lines all go.
        EXPECT_EQ(f.recap->recap(), std::nullopt) << name;
        EXPECT_EQ(f.recap->recapText(), visibletext::escaped(reply)) << name;
        EXPECT_EQ(f.recap->recapAt(), noon + 60s) << name;
        EXPECT_EQ(f.recap->recapError(), "AI 返回的格式不对，上面是原文。") << name;
        EXPECT_TRUE(f.recap->projectLines().empty()) << name;
        EXPECT_TRUE(f.played.empty()) << name;
        EXPECT_EQ(f.recap->actionTitle(), "重新总结") << name;
    }
    // Invisible characters of the model's text become visible escapes.
    EXPECT_NE(visibletext::escaped(cases[0].second), cases[0].second);
}

TEST(DayRecap, FailuresKeepTheEarlierRecap) {
    Fixture f(1);  // the reply limit's time-out, shortened
    ASSERT_TRUE(f.server.ok()) << f.server.failure();
    f.reply(answer(R"({"overview":"上午修了登录","projects":[{"name":"app","summary":"登录"}]})"));
    ASSERT_TRUE(f.recap->summarize(f.oneTask()));
    f.settle();
    ASSERT_TRUE(f.recap->recap());
    f.played.clear();

    // The server's own message is shown when the body has one, otherwise the status. Content of
    // nothing but white space counts as no answer, even with a 200. The last case waits out the
    // one-second limit in real time.
    const std::pair<HttpsTestServer::Reply, std::string> cases[] = {
        {{.status = 500, .body = R"({"error":{"message":"upstream exploded"}})"}, "AI 总结失败：upstream exploded"},
        {{.status = 500, .body = "<html>oops</html>"}, "AI 总结失败：HTTP 500"},
        {answer("  \n "), "AI 总结失败：HTTP 200"},
        {{.neverAnswer = true}, "AI 总结失败：" + ChatError::transport(net::HttpError::Kind::timedOut).description()},
    };
    // All the cases share one fixture, so each press after the first also shows that a failure
    // leaves the recap ready to try again.
    for (const auto& [reply, error] : cases) {
        f.reply(reply);
        ASSERT_TRUE(f.recap->summarize(f.oneTask()));
        f.settle();
        EXPECT_EQ(f.recap->recapError(), error);
        EXPECT_FALSE(f.recap->recapping());
        EXPECT_EQ(f.recap->recapText(), "上午修了登录");
        EXPECT_EQ(f.recap->recapAt(), noon);
        EXPECT_EQ(f.recap->projectLines(), (std::map<std::string, std::string>{{"/home/dev/app", "登录"}}));
        EXPECT_EQ(f.recap->actionTitle(), "重新总结");
    }
    EXPECT_TRUE(f.played.empty());

    // A recap that is gone when its answer comes drops it.
    ASSERT_TRUE(f.recap->summarize(f.oneTask()));
    // The reset has to come before settle(), while the digests are still queued. The executor and
    // the queue belong to the fixture and outlive the recap, so the work left on them still runs.
    f.recap.reset();
    f.settle();
}

TEST(DayRecap, NothingIsSentWithoutAModelAtThePress) {
    Fixture f;
    ASSERT_TRUE(f.server.ok()) << f.server.failure();
    f.recap->reloadModel();
    EXPECT_TRUE(f.recap->hasModel());

    // Changed after the map grew in: the press reads ai.json again.
    f.configure(f.server.url("/v1/chat/completions"), "");
    EXPECT_FALSE(f.recap->summarize(f.oneTask()));
    // The refused press updates this by itself, with no reloadModel in between.
    EXPECT_FALSE(f.recap->hasModel());
    EXPECT_FALSE(f.recap->recapping());
    EXPECT_EQ(f.recap->actionTitle(), DayRecap::settingsLinkTitle);

    // A plain http endpoint is no model: the key never leaves.
    f.configure("http://127.0.0.1:" + std::to_string(f.server.port()) + "/v1/chat/completions");
    EXPECT_FALSE(f.recap->summarize(f.oneTask()));
    f.settle();
    // Connections are counted, not requests: plain http sent to a TLS port would fail before it
    // ever became a request.
    EXPECT_EQ(f.server.connections(), 0);
    EXPECT_EQ(f.executor->pendingCount(), 0u);
}

TEST(DayRecap, TheNewestFortySessionsGoInTheMapsOrderOnTies) {
    std::vector<ProjectGroup> groups = {{"/a", "a", {}}, {"/b", "b", {}}};
    // These lie at even minutes back, 0 to 38, and the next loop fills the odd ones, 1 to 41.
    // Together they make 41 sessions, one more than the limit.
    for (int i = 0; i < 20; ++i) {
        const std::string id = "a" + std::to_string(i);
        groups[0].sessions.push_back(task(id, id, noon - std::chrono::minutes(2 * i)));
    }
    for (int i = 0; i < 21; ++i) {
        const std::string id = "b" + std::to_string(i);
        groups[1].sessions.push_back(task(id, id, noon - std::chrono::minutes(2 * i + 1)));
    }
    // b0 moves from one minute back to noon, which makes it tie with a0. Only the order of the
    // groups can then decide between them.
    groups[1].sessions[0].updatedAt = noon;  // as new as a0, after it in the map
    auto entries = DayRecap::entries(groups);
    ASSERT_EQ(entries.size(), 40u);
    EXPECT_EQ(entries[0].project, "a");
    EXPECT_EQ(entries[1].project, "b");
    EXPECT_EQ(entries[1].updatedAt, noon);
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_GE(entries[i - 1].updatedAt, entries[i].updatedAt);
    // b19 lies 2 * 19 + 1 = 39 minutes back and is the last one in.
    EXPECT_EQ(entries.back().updatedAt, noon - 39min);  // b20 (41 minutes back) is left out
    // The key is the project's path, while project holds the name it is shown by.
    EXPECT_EQ(entries.back().key, "/b");

    EXPECT_TRUE(DayRecap::userText({}).empty());

    // What goes over the wire: 40 tasks, the oldest one left out.
    Fixture f;
    ASSERT_TRUE(f.server.ok()) << f.server.failure();
    ASSERT_TRUE(f.recap->summarize(groups));
    f.settle();
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string user = Json::parse(requests[0].body).at("messages").at(1).at("content").get<std::string>();
    // No task here has a transcript, so entries without digests give exactly the text that was
    // sent.
    EXPECT_EQ(user, DayRecap::userText(entries));
    std::size_t headers = 0;
    for (auto at = user.find("## 项目："); at != std::string::npos; at = user.find("## 项目：", at + 1)) ++headers;
    EXPECT_EQ(headers, 40u);
    EXPECT_EQ(user.find("## 项目：a · 任务：a0\n"), 0u);
    // The line break at the end makes the match cover the whole title and not just its beginning.
    EXPECT_NE(user.find("任务：b19\n"), std::string::npos);
    EXPECT_EQ(user.find("任务：b20\n"), std::string::npos);
}
