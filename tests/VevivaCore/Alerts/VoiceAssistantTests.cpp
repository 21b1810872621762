/*
 * Drives the voice assistant through whole lines without real time, threads, network or sound. A
 * test announces events, the assistant composes a line from the fixed sentence or the fake chat,
 * and its speech function writes the line to a list instead of speaking it. VoiceFixture holds the
 * shared clock, main queue and executor, all moved by hand, so nothing happens until a test runs
 * them. Moving the clock alone starts nothing: the queue has to be advanced or drained after it.
 */
#include "VevivaCore/Alerts/VoiceAssistant.h"

#include "Platform/Log.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using Kind = Announcement::Kind;

namespace {

// Keeps each request for inspection and answers through the main queue, so the completion never
// runs inside chat() but when the test drains the queue. Answers are numbered by request: the
// first is "第1句", the second "第2句".
class FakeChat final : public ChatService {
public:
    explicit FakeChat(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
    void chat(const ChatRequest& request, const AISummaryConfig&, Completion completion) override {
        requests.push_back(request);
        // The outcome is fixed now, not when the queue runs. Later requests or a change of the
        // failing flag cannot alter an answer already on its way.
        auto outcome = failing ? ChatOutcome::failure(ChatError::reply("HTTP 500", 500))
                               : ChatOutcome::answer("第" + std::to_string(requests.size()) + "句");
        queue_->post([completion, outcome] { completion(outcome); });
    }
    std::vector<ChatRequest> requests;
    bool failing = false;

private:
    std::shared_ptr<MainQueue> queue_;
};

struct Spoken {
    std::string line;
    std::string style;
    VoiceConfig config;
};

// The member order matters: the queue is built from the clock and the chat from the queue, so each
// must come after what it uses. The assistant is declared last and is therefore destroyed first,
// while the store, lists and services it refers to still exist.
struct VoiceFixture {
    testsupport::TempDir dir;
    ConfigStore store{dir.path()};
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(dateFromSeconds(1'800'000'000));
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeChat> chat = std::make_shared<FakeChat>(queue);
    std::vector<Spoken> spoken;
    std::optional<std::string> speechFailure;
    std::set<std::string> watched;  // session ids the user looks at
    std::vector<std::string> logLines;
    std::unique_ptr<VoiceAssistant> voice;

    // Looks into the fixture's set on each call, so a test can change what the user is watching at
    // any point, without building a new assistant.
    struct Watching final : SessionWatching {
        VoiceFixture& t;
        explicit Watching(VoiceFixture& f) : t(f) {}
        bool isWatching(const CodingSession& s) override { return t.watched.contains(s.id()); }
    };

    VoiceFixture() {
        VoiceConfig{true, "key", "冰糖"}.save(store);
        // The sink is shared by the whole program and captures this fixture, which is why the
        // destructor has to take it out before the log list goes away.
        Log::setSink([this](Log::Level, std::string_view category, std::string_view message) {
            if (category == "voice") logLines.emplace_back(message);
        });
        make();
    }
    ~VoiceFixture() { Log::setSink(nullptr); }

    // Builds a new assistant on the same store, defaults and clock, as after a restart of the
    // program: what was saved survives, what was only in memory is gone. The old one is destroyed
    // first, so that two never share the queue and executor.
    void make() {
        voice.reset();
        voice = std::make_unique<VoiceAssistant>(
            VoiceAssistant::Services{store, defaults, clock, queue, executor, chat,
                                     [this](const std::string& line, const std::string& style, const VoiceConfig& config,
                                            SpeechCancellation& cancellation) {
                                         // The check comes before the line is recorded, so a line
                                         // stopped before its speech ran leaves no trace in the
                                         // list. A speech failure is thrown after recording, so a
                                         // failed line does appear there.
                                         if (cancellation.isCancelled()) throw SpeechCancelled();
                                         spoken.push_back({line, style, config});
                                         if (speechFailure) throw SpeechError(401, *speechFailure);
                                     },
                                     std::make_shared<Watching>(*this)});
    }
    // Stores a model configuration, after which lines are worded by the fake chat. Tests that
    // leave this out get the fixed sentences and send no request.
    void useModel() { AISummaryConfig{false, "https://model.example.org/v1/chat/completions", "k", "m"}.save(store); }
    // Runs every step that is due now, off and on the main thread, until nothing moves.
    void settle() {
        // Work on one side can create work on the other, so both are tried again until a pass
        // finds neither with anything to do. The queue is drained only when the executor had
        // nothing left.
        while (executor->runAll() > 0 || queue->drain() > 0) {}
    }
    // The activity time is the same for all events, so two events with equal id and kind have
    // equal keys and count as a repeat. Tests that want separate lines use different ids.
    Announcement event(Kind kind, std::string id, std::string title = "任务") {
        CodingSession s;
        s.sessionID = std::move(id);
        s.provider = CodingProvider::codex;
        s.title = std::move(title);
        s.cwd = "/home/u/app";
        s.lastActivityAt = dateFromSeconds(1'799'999'000);
        return {kind, s, "", std::nullopt, clock->now()};
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& s : spoken) out.push_back(s.line);
        return out;
    }
    // Speaks, holds and ends the current line.
    void finishLine() {
        settle();
        clock->advance(2);
        queue->advance(0);
        settle();
    }
};

}  // namespace

TEST(VoiceAssistant, SpeaksOnceWithin600SecondsAndOnlyWhenOn) {
    VoiceFixture t;
    t.voice->announce(t.event(Kind::completed, "a", "修登录页"));
    t.finishLine();
    EXPECT_EQ(t.lines(), std::vector<std::string>{"「修登录页」这一轮做完了。"});
    EXPECT_EQ(t.spoken[0].style, VoiceAssistant::style(Kind::completed));
    EXPECT_TRUE(t.chat->requests.empty());  // no model: the fixed sentence, no request

    // finishLine() already moved the clock by 2 s, so the repeat comes 592 s after the first
    // announcement and is dropped. With another 2 s and the 10 s below, the next comes at 604 s
    // and speaks. The dropped attempt does not restart the 600 s, or this one would still be
    // silent.
    t.clock->advance(590);
    t.voice->announce(t.event(Kind::completed, "a", "修登录页"));
    t.finishLine();
    EXPECT_EQ(t.spoken.size(), 1u);
    t.clock->advance(10);
    t.voice->announce(t.event(Kind::completed, "a", "修登录页"));
    t.finishLine();
    EXPECT_EQ(t.spoken.size(), 2u);

    // A permission request and then a question of one session: one line.
    t.voice->announce(t.event(Kind::permission, "b"));
    t.voice->announce(t.event(Kind::question, "b"));
    t.finishLine();
    EXPECT_EQ(t.spoken.size(), 3u);
    EXPECT_EQ(t.spoken.back().style, VoiceAssistant::style(Kind::permission));

    // Offered while off: not recorded, so it speaks once the voice is on.
    VoiceConfig{false, "key", "冰糖"}.save(t.store);
    EXPECT_FALSE(t.voice->isOn());
    t.voice->announce(t.event(Kind::failed, "c"));
    t.finishLine();
    EXPECT_EQ(t.spoken.size(), 3u);
    // The new voice is used without building the assistant again, so the configuration is read
    // from the store when it is needed.
    VoiceConfig{true, "key", "苏打"}.save(t.store);
    t.voice->announce(t.event(Kind::failed, "c"));
    t.finishLine();
    ASSERT_EQ(t.spoken.size(), 4u);
    EXPECT_EQ(t.spoken.back().config.voice, "苏打");
}

TEST(VoiceAssistant, QueueKeepsTheNewestThreeOnePerSessionAndDropsStaleOnes) {
    VoiceFixture t;
    // The first event starts at once and does not count as queued. Of the four that follow, s4
    // pushes out s1, the oldest. The newer s3 event then leaves the order s2, s4, s3, and s3
    // speaks only its newer text.
    t.voice->announce(t.event(Kind::completed, "first", "一"));
    for (const char* id : {"s1", "s2", "s3", "s4"}) t.voice->announce(t.event(Kind::failed, id, id));
    EXPECT_EQ(t.voice->queued(), 3u);
    // A newer event of a queued session takes its place at the end.
    t.voice->announce(t.event(Kind::waiting, "s3", "s3"));
    for (int i = 0; i < 4; ++i) t.finishLine();
    EXPECT_EQ(t.lines(), (std::vector<std::string>{"「一」这一轮做完了。", "「s2」出错了，你看一下吧。",
                                                   "「s4」出错了，你看一下吧。", "「s3」在等你，需要你处理一下。"}));

    // One that waited 60 s is dropped when its turn comes, and the next goes at once.
    t.voice->announce(t.event(Kind::completed, "long", "长"));
    t.settle();  // speaking now
    t.voice->announce(t.event(Kind::failed, "stale", "旧"));
    // The old event has waited 59 s here and reaches 60 s with the next second, while the fresh
    // one has waited only 1 s. The queue moves on at that moment, because the hold of the line
    // being spoken has long run out.
    t.clock->advance(59);
    t.voice->announce(t.event(Kind::failed, "fresh", "新"));
    t.clock->advance(1);
    t.queue->advance(0);
    for (int i = 0; i < 3; ++i) t.finishLine();
    auto said = t.lines();
    EXPECT_EQ(said.back(), "「新」出错了，你看一下吧。");
    EXPECT_EQ(std::count(said.begin(), said.end(), std::string("「旧」出错了，你看一下吧。")), 0);
}

TEST(VoiceAssistant, TheModelWordsTheLineWithRecentLines) {
    VoiceFixture t;
    t.useModel();
    // Each round uses a new session id; a repeated one would be dropped within its 600 s and send
    // no request.
    for (int i = 0; i < 6; ++i) {
        t.voice->announce(t.event(Kind::completed, "s" + std::to_string(i)));
        t.finishLine();
    }
    ASSERT_EQ(t.chat->requests.size(), 6u);
    EXPECT_EQ(t.chat->requests[0].system, VoiceAssistant::systemText());
    EXPECT_EQ(t.chat->requests[0].maxTokens, 120);
    EXPECT_DOUBLE_EQ(t.chat->requests[0].temperature, 0.9);
    EXPECT_EQ(t.chat->requests[0].user.find("你最近说过"), std::string::npos);
    EXPECT_EQ(t.lines().back(), "第6句");
    const auto& sixth = t.chat->requests[5].user;
    // Five lines were spoken before the sixth request, but only the last four are listed, oldest
    // first, so "第1句" has already dropped out.
    auto tail = std::string("\n\n你最近说过（这次换个说法，开头结尾都别重复）：\n第2句\n第3句\n第4句\n第5句");
    ASSERT_GE(sixth.size(), tail.size());
    EXPECT_EQ(sixth.substr(sixth.size() - tail.size()), tail);

    // A failing model: the fixed sentence is spoken and the failure logged.
    t.chat->failing = true;
    t.voice->announce(t.event(Kind::failed, "x", "部署"));
    t.finishLine();
    EXPECT_EQ(t.lines().back(), "「部署」出错了，你看一下吧。");
    EXPECT_NE(std::find(t.logLines.begin(), t.logLines.end(), "line: HTTP 500"), t.logLines.end());
}

TEST(VoiceAssistant, SkipsWatchedSessions) {
    VoiceFixture t;
    t.watched.insert("w");
    t.voice->announce(t.event(Kind::completed, "w"));
    t.voice->announce(t.event(Kind::completed, "other", "别的"));
    for (int i = 0; i < 2; ++i) t.finishLine();
    EXPECT_EQ(t.lines(), std::vector<std::string>{"「别的」这一轮做完了。"});
    ASSERT_FALSE(t.logLines.empty());
    // The match is at the start of the entry only, since the activity time follows. The skipped
    // event does not hold up the next session, whose line is spoken as usual.
    EXPECT_EQ(t.logLines[0].rfind("skip w|completed|", 0), 0u);
}

TEST(VoiceAssistant, StopHoldAndPreview) {
    VoiceFixture t;
    t.voice->announce(t.event(Kind::completed, "a", "甲"));
    t.voice->announce(t.event(Kind::completed, "b", "乙"));
    // One run of the executor and one drain, not settle(), which would go on to speak the line.
    // This stops the assistant between showing a line and speaking it.
    t.executor->runAll();
    t.queue->drain();
    // Composed and published; its speech has not run yet when the user stops.
    ASSERT_TRUE(t.voice->speaking().current());
    EXPECT_EQ(t.voice->speaking().current()->line, "「甲」这一轮做完了。");
    t.voice->stop();
    EXPECT_FALSE(t.voice->speaking().current());
    EXPECT_EQ(t.voice->queued(), 0u);
    // The pending speech runs now, finds its cancellation set and throws before recording
    // anything, so the list stays empty.
    t.settle();
    EXPECT_TRUE(t.spoken.empty());
    EXPECT_FALSE(t.voice->busy());
    EXPECT_NE(std::find(t.logLines.begin(), t.logLines.end(), "stopped a|completed|1799999000.0"), t.logLines.end());
    // The stopped event is not said again within its 600 s.
    t.voice->announce(t.event(Kind::completed, "a", "甲"));
    t.settle();
    EXPECT_TRUE(t.spoken.empty());

    // A line stays 2 s after its speech, unless a preview put its own line up meanwhile.
    t.voice->announce(t.event(Kind::failed, "c", "丙"));
    t.settle();
    ASSERT_EQ(t.spoken.size(), 1u);
    t.clock->advance(1.9);
    t.queue->advance(0);
    EXPECT_TRUE(t.voice->speaking().current());
    t.clock->advance(0.1);
    t.queue->advance(0);
    EXPECT_FALSE(t.voice->speaking().current());

    // The outer optional tells whether the callback ran at all, the inner one holds the failure
    // text or nothing on success. A single optional could not tell a success from a callback that
    // never came.
    std::optional<std::optional<std::string>> result;
    CodingSession sample;
    sample.sessionID = "preview";
    t.voice->preview("你好", sample, [&](std::optional<std::string> failure) { result = failure; });
    // A preview shows its line before any queued work has run, so no settle() is needed first.
    EXPECT_EQ(t.voice->speaking().current()->line, "你好");
    t.settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_FALSE(t.voice->speaking().current());  // no hold after a preview
    EXPECT_EQ(t.spoken.back().style, VoiceAssistant::style(Kind::completed));

    // A preview whose speech fails reports it and clears its line at once.
    t.speechFailure = "MiMo API Key 无效";
    // Cleared so that the result of the first preview cannot be mistaken for that of the second.
    result.reset();
    t.voice->preview("你好", sample, [&](std::optional<std::string> failure) { result = failure; });
    t.settle();
    EXPECT_EQ(*result, "MiMo API Key 无效");
    EXPECT_FALSE(t.voice->speaking().current());
}

TEST(VoiceAssistant, MuteForAnHourSurvivesARestartWithinIt) {
    VoiceFixture t;
    auto until = t.clock->now() + std::chrono::seconds(3600);
    // The end of the mute is stored as seconds since the epoch, which is what a new assistant
    // reads after a restart.
    t.voice->setMutedUntil(until);
    t.voice->stop();
    EXPECT_FALSE(t.voice->isOn());
    EXPECT_DOUBLE_EQ(*t.defaults->doubleValue("voiceMutedUntil"), secondsSinceEpoch(until));
    t.voice->announce(t.event(Kind::completed, "m"));
    t.settle();
    EXPECT_TRUE(t.spoken.empty());

    t.clock->advance(1800);
    t.make();
    EXPECT_TRUE(t.voice->isMuted());
    // 1800 and 1801 s add up to 3601 s, one past the hour. The assistant built after that is no
    // longer muted, and the stored value is gone as well.
    t.clock->advance(1801);
    t.make();
    EXPECT_FALSE(t.voice->isMuted());
    EXPECT_FALSE(t.defaults->value("voiceMutedUntil"));
    EXPECT_TRUE(t.voice->isOn());
    // Nothing dropped during the mute comes back; new events speak.
    t.voice->announce(t.event(Kind::completed, "n", "新"));
    t.finishLine();
    EXPECT_EQ(t.lines(), std::vector<std::string>{"「新」这一轮做完了。"});
}
