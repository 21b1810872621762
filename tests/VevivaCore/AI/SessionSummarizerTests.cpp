// Status summaries with a fake chat, a manual executor and queue, and times given by hand:
// when a session is asked, that it is asked once at a time, and what reaches the monitor.
#include "VevivaCore/AI/SessionSummarizer.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/AI/FakeChat.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::FakeChat;
using testsupport::TempDir;

namespace {

using Map = std::map<std::string, std::string>;

// Nothing here runs by itself. update() leaves the transcript read with the executor, the result
// waits in the queue, and a request stays open until the test answers it, so a test can stop
// between any two of these steps. The harness shares ownership of chat, executor and queue, which
// therefore outlive the summarizer when a test destroys it early.
struct Harness {
    TempDir root;
    std::shared_ptr<FakeChat> chat = std::make_shared<FakeChat>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    // One pair for each call of the publish callback, summaries first and icons second. The number
    // of pairs shows whether anything was published at all.
    std::vector<std::pair<Map, Map>> published;
    // Declared after `published`, so it is destroyed first and its callback cannot reach a list
    // that is already gone.
    std::unique_ptr<SessionSummarizer> summarizer;
    // A fixed point in time; tests give seconds counted from it, so no result depends on the
    // clock.
    Date start = dateFromSeconds(1'800'000'000);

    Harness() {
        // The configuration has to be on disk before the first pass, or there would be no enabled
        // model to ask.
        setModel(true);
        // The callback holds `this`, so a harness must stay where it was made.
        summarizer = std::make_unique<SessionSummarizer>(
            SessionSummarizer::Dependencies{
                .store = ConfigStore(root.path()), .chat = chat, .executor = executor, .mainQueue = queue},
            [this](const Map& summaries, const Map& icons) { published.emplace_back(summaries, icons); });
    }

    // The summarizer has its own store on the same folder. A change saved here reaches it with the
    // next pass, without building it anew.
    void setModel(bool enabled) {
        AISummaryConfig{
            .enabled = enabled, .endpoint = "https://api.example.com/v1/chat/completions", .apiKey = "k", .model = "m"}
            .save(ConfigStore(root.path()));
    }

    // `activity` is in seconds after `start`, and a changed value is what marks a session as
    // having something new.
    CodingSession session(const std::string& id, CodingSessionStatus status, double activity, bool withTranscript = true) {
        auto transcript = root / (id + ".jsonl");
        // An existing transcript is left alone, so calling this again for the same id changes just
        // the status and the activity.
        if (withTranscript && !std::filesystem::exists(transcript))
            testsupport::writeText(transcript, R"({"type":"user","message":{"content":"fix the parser"}})"
                                               "\n"
                                               R"({"type":"assistant","message":{"content":"Working on it."}})"
                                               "\n");
        // The provider is Codex while the records have the form of Claude Code; a digest goes by
        // the shape of each record.
        CodingSession made{.sessionID = id, .provider = CodingProvider::codex, .status = status};
        made.lastActivityAt = start + std::chrono::duration_cast<Date::duration>(Seconds(activity));
        // Without a transcript the path stays unset, which is a different case from a path whose
        // file is missing.
        if (withTranscript) made.rolloutPath = transcript.string();
        return made;
    }

    // One full round. The order matters: the read puts its result into the queue, so draining
    // before runAll() would find nothing and no request would go out.
    void pass(const std::vector<CodingSession>& sessions, double at) {
        summarizer->update(sessions, start + std::chrono::duration_cast<Date::duration>(Seconds(at)));
        // The transcript read, then its hand-back to the main thread.
        executor->runAll();
        queue->drain();
    }
};

}  // namespace

TEST(SessionSummarizer, AsksWithTheStatusPromptAndPublishesTheParsedLine) {
    Harness h;
    h.pass({h.session("a", CodingSessionStatus::running, 0)}, 0);
    // The size is asserted because the next line takes the first call.
    ASSERT_EQ(h.chat->calls.size(), 1u);
    const auto& request = h.chat->calls[0].request;
    EXPECT_EQ(request.maxTokens, 120);
    EXPECT_DOUBLE_EQ(request.temperature, 0.3);
    // The prompt is the status label followed by the digest, which ends with its own line feed.
    EXPECT_EQ(request.user, "当前状态：进行中\n\n会话片段：\n用户：fix the parser\n助手：Working on it.\n");
    // Only the sentence with the tags is checked, so the rest of the prompt can be reworded
    // freely. A change to the list of tags has to be repeated here.
    EXPECT_NE(
        request.system.find("关键词只能从这些里选一个：api audio build chat config data database debug deploy design docs "
                            "done error git image performance plan refactor research review security test ui video wait。"),
        std::string::npos);
    // A session counts as in flight from the pass that asks until its answer, and is freed inside
    // answer().
    EXPECT_EQ(h.summarizer->inFlight(), std::set<std::string>{"a"});

    // The first word is a known tag and turns into the icon, the rest is the line. The result is
    // published within this call, with no draining of the queue.
    h.chat->answer("debug 正在修解析器");
    ASSERT_EQ(h.published.size(), 1u);
    EXPECT_EQ(h.published[0].first, (Map{{"a", "正在修解析器"}}));
    EXPECT_EQ(h.published[0].second, (Map{{"a", "ladybug"}}));
    EXPECT_TRUE(h.summarizer->inFlight().empty());

    // A line without a known tag has no icon, and takes away the one before.
    h.pass({h.session("a", CodingSessionStatus::waiting, 1)}, 1);
    h.chat->answer("等用户选方案");
    EXPECT_EQ(h.published.back().first, (Map{{"a", "等用户选方案"}}));
    // The icon map is empty while the summary is there: a missing tag costs the icon and not the
    // line.
    EXPECT_EQ(h.published.back().second, Map{});
}

// The labels are part of the prompt, so they are compared word for word.
TEST(SessionSummarizer, StatusLabels) {
    EXPECT_EQ(SessionSummarizer::statusLabel(CodingSessionStatus::waiting), "等待用户");
    EXPECT_EQ(SessionSummarizer::statusLabel(CodingSessionStatus::interrupted), "已中断");
    // An unknown status is given to the model as idle.
    EXPECT_EQ(SessionSummarizer::statusLabel(CodingSessionStatus::unknown), "空闲");
    // request() puts the digest in as it is; the missing line feed at the end is not added.
    EXPECT_EQ(SessionSummarizer::request("用户：把按钮改成蓝色\n助手：已修改并通过构建", "已完成").user,
              "当前状态：已完成\n\n会话片段：\n用户：把按钮改成蓝色\n助手：已修改并通过构建");
}

TEST(SessionSummarizer, OneRequestPerSessionAndFifteenSecondsBetweenThem) {
    Harness h;
    h.pass({h.session("a", CodingSessionStatus::running, 0)}, 0);
    EXPECT_EQ(h.chat->calls.size(), 1u);
    // Still running: the activity moves on every pass, but one request at a time.
    h.pass({h.session("a", CodingSessionStatus::running, 3)}, 3);
    // 16 s is past the spacing, so the open request alone holds this one back.
    h.pass({h.session("a", CodingSessionStatus::running, 6)}, 16);
    EXPECT_EQ(h.chat->calls.size(), 1u);
    h.chat->answer("build 编译中");

    // The times are given by hand and may go back: 14.9 is compared with the first request at 0
    // and not with the pass at 16.
    h.pass({h.session("a", CodingSessionStatus::running, 7)}, 14.9);
    EXPECT_EQ(h.chat->calls.size(), 1u);
    // The bound is inclusive, so exactly 15 s is enough. The activity has moved from 0 to 7 since
    // the last request, which gives a reason to ask.
    h.pass({h.session("a", CodingSessionStatus::running, 7)}, 15);
    EXPECT_EQ(h.chat->calls.size(), 2u);  // 15 s after the start of the previous request
    h.chat->answer("build 编译中");

    // Nothing changed since: no request, however long.
    h.pass({h.session("a", CodingSessionStatus::running, 7)}, 100);
    EXPECT_EQ(h.chat->calls.size(), 2u);
    // A new status goes at once after a successful summary, 1 s after the last request.
    h.pass({h.session("a", CodingSessionStatus::waiting, 8)}, 101);
    h.chat->answer("wait 等确认");
    h.pass({h.session("a", CodingSessionStatus::completed, 9)}, 102);
    // The requests went out at 0, 15, 101 and 102 s. The last two follow a change of status and do
    // not wait for the spacing.
    EXPECT_EQ(h.chat->calls.size(), 4u);
}

TEST(SessionSummarizer, WithoutASuccessfulSummaryTheSpacingHoldsEvenForANewStatus) {
    Harness h;
    h.pass({h.session("a", CodingSessionStatus::running, 0)}, 0);
    h.chat->fail("boom");
    // The status has changed, but a new status skips the wait only when an earlier summary
    // succeeded. Otherwise a failing service would be asked again at each change.
    h.pass({h.session("a", CodingSessionStatus::waiting, 1)}, 1);
    EXPECT_EQ(h.chat->calls.size(), 1u);
    h.pass({h.session("a", CodingSessionStatus::waiting, 1)}, 15);
    EXPECT_EQ(h.chat->calls.size(), 2u);
}

TEST(SessionSummarizer, SessionsWithoutTranscriptOrDigestAreNotAsked) {
    Harness h;
    // The two sessions differ: one has no path at all, the other a path to a file that does not
    // exist.
    auto noPath = h.session("nopath", CodingSessionStatus::running, 0, false);
    auto missing = h.session("missing", CodingSessionStatus::running, 0, false);
    missing.rolloutPath = (h.root / "gone.jsonl").string();
    h.pass({noPath, missing}, 0);
    EXPECT_TRUE(h.chat->calls.empty());
    // An empty digest must free the session again, or it would count as asked for good and never
    // get a request.
    EXPECT_TRUE(h.summarizer->inFlight().empty());
    // The empty digest is tried again under the spacing rule, and asked once it has content.
    testsupport::writeText(h.root / "gone.jsonl", R"({"type":"user","message":{"content":"hi"}})"
                                                  "\n");
    // The file has content now, but the attempt at 0 counts for the spacing even though no request
    // came of it.
    h.pass({noPath, missing}, 10);
    EXPECT_TRUE(h.chat->calls.empty());
    h.pass({noPath, missing}, 15);
    // The one request is for the session whose file now exists; the one without a path is still
    // passed over.
    EXPECT_EQ(h.chat->calls.size(), 1u);
}

TEST(SessionSummarizer, SwitchingOffClearsOnceAndFailuresKeepTheLastLine) {
    Harness h;
    std::vector<std::string> errors;
    // The sink gathers the errors of this category, so that the logged text can be compared
    // exactly.
    Log::setSink([&](Log::Level level, std::string_view category, std::string_view message) {
        if (level == Log::Level::error && category == "summary") errors.emplace_back(message);
    });

    // Off with nothing summarized: nothing at all.
    h.setModel(false);
    h.pass({h.session("a", CodingSessionStatus::running, 0)}, 0);
    EXPECT_TRUE(h.chat->calls.empty());
    // Publishing empty maps would be pointless here, as there was no line to clear.
    EXPECT_TRUE(h.published.empty());

    h.setModel(true);
    // Just 1 s after the pass with the model off, and the session is asked: that pass did not
    // count as an attempt.
    h.pass({h.session("a", CodingSessionStatus::running, 0)}, 1);
    h.chat->answer("test 跑测试");
    h.pass({h.session("a", CodingSessionStatus::failed, 1)}, 2);
    h.chat->fail("HTTP 503");
    // The log line is the session's id and the message of the failure.
    EXPECT_EQ(errors, std::vector<std::string>{"a: HTTP 503"});
    EXPECT_EQ(h.summarizer->summaries(), (Map{{"a", "跑测试"}}));
    // A failure publishes nothing, so whoever listens keeps the line it already has.
    EXPECT_EQ(h.published.size(), 1u);

    h.setModel(false);
    h.pass({h.session("a", CodingSessionStatus::failed, 1)}, 3);
    ASSERT_EQ(h.published.size(), 2u);
    // Switching off publishes two empty maps, which take away lines and icons together. The pass
    // at 40 s finds nothing left to clear and stays silent.
    EXPECT_EQ(h.published.back(), (std::pair<Map, Map>{}));
    h.pass({h.session("a", CodingSessionStatus::failed, 1)}, 40);
    EXPECT_EQ(h.published.size(), 2u);
    // The sink refers to the local list of errors, so it must not stay in place after the test.
    Log::setSink(nullptr);
}

TEST(SessionSummarizer, LinesOfSessionsThatLeftTheListGoWithThem) {
    Harness h;
    h.pass({h.session("a", CodingSessionStatus::completed, 0), h.session("b", CodingSessionStatus::completed, 0)}, 0);
    // The fake chat answers the oldest open call first, and the sessions were asked in the order
    // of the list: a, then b.
    h.chat->answer("done 完成 A");
    h.chat->answer("done 完成 B");
    // Nothing about b has changed, so no request goes out. The maps are published just because a
    // is no longer in the list.
    h.pass({h.session("b", CodingSessionStatus::completed, 0)}, 1);
    EXPECT_EQ(h.published.back().first, (Map{{"b", "完成 B"}}));
    EXPECT_EQ(h.published.back().second, (Map{{"b", "checkmark.seal"}}));
    // An empty list clears nothing.
    auto count = h.published.size();
    // An empty list is not taken as "all sessions have left", so the line of b is still there
    // afterwards.
    h.pass({}, 2);
    EXPECT_EQ(h.published.size(), count);
    EXPECT_EQ(h.summarizer->summaries().size(), 1u);
}

TEST(SessionSummarizer, AnswersAfterItIsGoneAreDropped) {
    Harness h;
    h.pass({h.session("a", CodingSessionStatus::running, 0)}, 0);
    // The request is still open, and the fake chat keeps its completion. Answering it must not
    // reach the destroyed summarizer or its callback.
    h.summarizer.reset();
    h.chat->answer("build x");
    EXPECT_TRUE(h.published.empty());

    // A transcript read still running when it goes.
    Harness later;
    // update() is called directly, because pass() would run the read at once. The read stays with
    // the executor while the summarizer goes.
    later.summarizer->update({later.session("a", CodingSessionStatus::running, 0)}, later.start);
    later.summarizer.reset();
    later.executor->runAll();
    later.queue->drain();
    // The read and its hand-back still run, but find no summarizer, so no request is made.
    EXPECT_TRUE(later.chat->calls.empty());
}
