// The sounds, pushes and spoken lines the monitor raises.
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace monitortest;
using Event = AlertSound::Event;

namespace {

struct MonitorAlerts : ::testing::Test {
    Harness h;
    CodexMonitorModel* model = nullptr;
    void SetUp() override {
        model = &h.make();
        model->sound.enabled.set(true);
        model->sound.events.set({Event::sessionStart, Event::promptSubmitted, Event::spam, Event::attention});
        h.sounds->plays.clear();
    }
    void hookEvent(CodingProvider provider, const Json& payload) {
        model->receive(message(provider, payload), nullptr);
        h.finishReads();
    }
    // Lists one Claude Code session so the intake finds it.
    void listClaude(const std::string& id, const std::string& title) {
        h.fake.claudeLive = [id, title](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            auto s = session(CodingProvider::claude, id, CodingSessionStatus::running, base());
            s.title = title;
            return CodexSessionSnapshot{{s}, {}};
        };
        h.pass();
    }
};

}  // namespace

TEST_F(MonitorAlerts, ChimeFollowsTheSettingsAndGivesWayToTheVoice) {
    model->chime(Event::attention, false);
    model->chime(Event::completed, false);  // not among the chosen events
    h.voice->on = true;
    model->chime(Event::attention, true);  // spoken instead
    model->chime(Event::attention, false);
    model->sound.enabled.set(false);
    model->chime(Event::attention, false);
    ASSERT_EQ(h.sounds->plays.size(), 2u);
    EXPECT_EQ(h.sounds->events(), (std::vector<Event>{Event::attention, Event::attention}));
    EXPECT_EQ(h.sounds->plays[0].theme, model->sound.theme());
    EXPECT_EQ(h.sounds->plays[0].volume, model->sound.volume());
}

TEST_F(MonitorAlerts, SessionStartSoundsOnlyForAFreshStartOfCodexOrClaude) {
    hookEvent(CodingProvider::claude, event("a", "SessionStart", {{"source", "startup"}}));
    hookEvent(CodingProvider::codex, event("b", "SessionStart"));
    hookEvent(CodingProvider::claude, event("c", "SessionStart", {{"source", "resume"}}));
    hookEvent(CodingProvider::gemini, event("d", "SessionStart"));
    EXPECT_EQ(h.sounds->events(), (std::vector<Event>{Event::sessionStart, Event::sessionStart}));
}

TEST_F(MonitorAlerts, APromptFollowingTwoOthersWithinTenSecondsIsSpam) {
    auto prompt = [&](CodingProvider provider) { hookEvent(provider, event("p", "UserPromptSubmit", {{"prompt", "go"}})); };
    prompt(CodingProvider::claude);
    h.clock->advance(3);
    prompt(CodingProvider::codex);  // counted together with Claude Code's
    h.clock->advance(3);
    prompt(CodingProvider::claude);
    h.clock->advance(11);
    prompt(CodingProvider::claude);
    h.clock->advance(9.5);
    prompt(CodingProvider::claude);
    h.clock->advance(0.5);  // the first of these two is now exactly 10 s old: it no longer counts
    prompt(CodingProvider::claude);
    prompt(CodingProvider::claude);
    prompt(CodingProvider::gemini);  // never a lifecycle sound
    EXPECT_EQ(h.sounds->events(),
              (std::vector<Event>{Event::promptSubmitted, Event::promptSubmitted, Event::spam, Event::promptSubmitted,
                                  Event::promptSubmitted, Event::promptSubmitted, Event::spam}));
}

TEST_F(MonitorAlerts, ANewRequestSoundsPushesAndSpeaksByWhatItAsks) {
    listClaude("s1", "");
    h.sounds->plays.clear();
    WaitingHook permission, question, plan, unknownRow;
    model->receive(message(CodingProvider::claude, bash("s1", "make test")), permission.responder);
    model->receive(message(CodingProvider::claude, questions("s1", Json::array({oneQuestion("Which one?", {"A"})}))),
                   question.responder);
    model->receive(message(CodingProvider::claude, ::monitortest::plan("s1", "# Do it")), plan.responder);
    model->receive(message(CodingProvider::claude, bash("unlisted", "ls")), unknownRow.responder);
    h.finishReads();

    ASSERT_EQ(h.pushes->sent.size(), 4u);
    const auto& request = model->pendingApprovals().at("claude:s1");
    EXPECT_EQ(h.pushes->sent[0].kind, PushKind::approval);
    EXPECT_EQ(h.pushes->sent[0].title, "Claude Code 需要审批");
    EXPECT_EQ(h.pushes->sent[0].detail, request.tool + " make test");
    EXPECT_EQ(h.pushes->sent[0].sessionTitle, std::optional<std::string>("未命名任务"));
    EXPECT_EQ(h.pushes->sent[1].kind, PushKind::question);  // queued requests are pushed too
    EXPECT_EQ(h.pushes->sent[1].title, "Claude Code 有问题等你回答");
    EXPECT_EQ(h.pushes->sent[1].detail, "Which one?");
    EXPECT_EQ(h.pushes->sent[2].kind, PushKind::plan);
    EXPECT_EQ(h.pushes->sent[2].title, "Claude Code 写好了计划");
    EXPECT_EQ(h.pushes->sent[2].detail, model->queuedApprovals().at("claude:s1")[1].tool + " # Do it");
    EXPECT_EQ(h.pushes->sent[3].sessionTitle, std::nullopt);

    // Spoken only for a listed session; a plan is announced as a permission.
    ASSERT_EQ(h.voice->said.size(), 3u);
    EXPECT_EQ(h.voice->said[0].kind, Announcement::Kind::permission);
    EXPECT_EQ(h.voice->said[1].kind, Announcement::Kind::question);
    EXPECT_EQ(h.voice->said[1].detail, "Which one?");
    EXPECT_EQ(h.voice->said[2].kind, Announcement::Kind::permission);
    EXPECT_EQ(h.voice->said[0].session.id(), "claude:s1");
    EXPECT_EQ(h.voice->said[0].at, base());
    EXPECT_EQ(h.sounds->events(), std::vector<Event>(4, Event::attention));
}

TEST_F(MonitorAlerts, WithTheVoiceOnAKnownSessionSpeaksInsteadOfSounding) {
    listClaude("s1", "Fix the build");
    h.summariesPublish({{"claude:s1", "building"}}, {});
    h.voice->on = true;
    h.sounds->plays.clear();
    WaitingHook known, unknown;
    model->receive(message(CodingProvider::claude, bash("s1", "make")), known.responder);
    EXPECT_TRUE(h.sounds->plays.empty());
    ASSERT_EQ(h.voice->said.size(), 1u);
    EXPECT_EQ(h.voice->said[0].summary, std::optional<std::string>("building"));
    EXPECT_EQ(h.pushes->sent[0].sessionTitle, std::optional<std::string>("Fix the build"));
    model->receive(message(CodingProvider::claude, bash("nobody", "make")), unknown.responder);
    EXPECT_EQ(h.sounds->events(), std::vector<Event>{Event::attention});
    EXPECT_EQ(h.voice->said.size(), 1u);
    h.finishReads();
}

TEST_F(MonitorAlerts, APushByThreadFindsItsCodexSession) {
    h.fake.codex = [](const fs::path&) {
        auto s = session(CodingProvider::codex, "thread-9", CodingSessionStatus::running, base());
        s.title = "";
        return CodexSessionSnapshot{{s}, {}};
    };
    h.pass();
    model->push(PushKind::approval, CodingProvider::codex, std::nullopt, std::string("thread-9"), "rm -rf build");
    model->push(PushKind::usage, CodingProvider::codex, std::nullopt, std::string("thread-0"), "90%");
    ASSERT_EQ(h.pushes->sent.size(), 2u);
    EXPECT_EQ(h.pushes->sent[0].sessionTitle, std::optional<std::string>("未命名任务"));
    EXPECT_EQ(h.pushes->sent[1].title, "Codex 用量提醒");
    EXPECT_EQ(h.pushes->sent[1].sessionTitle, std::nullopt);
}

TEST_F(MonitorAlerts, TheReminderPlaysOnlyWhenAttentionSoundsAreOn) {
    model->remindAttention();
    model->sound.events.set({Event::completed});
    model->remindAttention();
    model->sound.events.set({Event::attention});
    model->sound.enabled.set(false);
    model->remindAttention();
    EXPECT_EQ(h.sounds->events(), std::vector<Event>{Event::attention});
}
