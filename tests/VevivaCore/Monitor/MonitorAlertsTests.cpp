// The sounds, pushes and spoken lines the monitor raises.
#include "tests/VevivaCore/Monitor/WaitingHooks.h"

using namespace monitortest;
using Event = AlertSound::Event;

namespace {

// The monitor with sounds on for a session's start, prompts, spam and attention. Not a gtest
// fixture: the suite bears the name of the monitor's own MonitorAlerts.
struct AlertsFixture {
    Harness h;
    CodexMonitorModel* model = nullptr;
    AlertsFixture() {
        model = &h.make();
        model->sound.enabled.set(true);
        // Event::completed is left out on purpose: the chime test uses it as the event that nobody
        // chose.
        model->sound.events.set({Event::sessionStart, Event::promptSubmitted, Event::spam, Event::attention});
        // Tests compare the whole list of plays, so anything recorded while the model was being
        // set up must go first.
        h.sounds->plays.clear();
    }
    // Delivers an event that no hook waits on, hence the null responder, and finishes the reads
    // before returning so that a test can check the sounds straight away.
    void hookEvent(CodingProvider provider, const Json& payload) {
        model->receive(message(provider, payload), nullptr);
        h.finishReads();
    }
    // Lists one Claude Code session so the intake finds it.
    void listClaude(const std::string& id, const std::string& title) {
        // The id and title are captured by value because the fake keeps this function after
        // listClaude has returned and its arguments are gone.
        h.fake.claudeLive = [id, title](const fs::path&, const std::optional<CodexSessionSnapshot>&) {
            auto s = session(CodingProvider::claude, id, CodingSessionStatus::running, base());
            s.title = title;
            return CodexSessionSnapshot{{s}, {}};
        };
        // The pass makes the monitor take in the new list; requests received after it can be
        // matched to the session.
        h.pass();
    }
};

}  // namespace

// Five chimes leave two sounds, the first and the fourth. The flag says whether the alert is also
// spoken: with the voice on, true keeps the sound back and false still plays it. Switching the
// sounds off silences the last call, whatever the event.
TEST(MonitorAlerts, ChimeFollowsTheSettingsAndGivesWayToTheVoice) {
    AlertsFixture t;
    t.model->chime(Event::attention, false);
    t.model->chime(Event::completed, false);  // not among the chosen events
    t.h.voice->on = true;
    t.model->chime(Event::attention, true);  // spoken instead
    t.model->chime(Event::attention, false);
    t.model->sound.enabled.set(false);
    t.model->chime(Event::attention, false);
    // Stops the test here if the count is wrong, since plays[0] is read below.
    ASSERT_EQ(t.h.sounds->plays.size(), 2u);
    EXPECT_EQ(t.h.sounds->events(), (std::vector<Event>{Event::attention, Event::attention}));
    EXPECT_EQ(t.h.sounds->plays[0].theme, t.model->sound.theme());
    EXPECT_EQ(t.h.sounds->plays[0].volume, t.model->sound.volume());
}

// Four starts give two sounds. Claude Code must name "startup" as its source here while "resume"
// stays silent; the Codex event carries no source and still sounds; Gemini does not sound at all.
TEST(MonitorAlerts, SessionStartSoundsOnlyForAFreshStartOfCodexOrClaude) {
    AlertsFixture t;
    t.hookEvent(CodingProvider::claude, event("a", "SessionStart", {{"source", "startup"}}));
    t.hookEvent(CodingProvider::codex, event("b", "SessionStart"));
    t.hookEvent(CodingProvider::claude, event("c", "SessionStart", {{"source", "resume"}}));
    t.hookEvent(CodingProvider::gemini, event("d", "SessionStart"));
    EXPECT_EQ(t.h.sounds->events(), (std::vector<Event>{Event::sessionStart, Event::sessionStart}));
}

// The prompts arrive at 0, 3, 6, 17, 26.5, 27 and 27 seconds. The third has two others within ten
// seconds and is spam. At 26.5 only the one from 17 counts, and at the first 27 only the one from
// 26.5, so both sound as ordinary prompts. The second at 27 has two before it, 26.5 and 27, and is
// spam again.
TEST(MonitorAlerts, APromptFollowingTwoOthersWithinTenSecondsIsSpam) {
    AlertsFixture t;
    auto prompt = [&](CodingProvider provider) {
        t.hookEvent(provider, event("p", "UserPromptSubmit", {{"prompt", "go"}}));
    };
    prompt(CodingProvider::claude);
    t.h.clock->advance(3);
    prompt(CodingProvider::codex);  // counted together with Claude Code's
    t.h.clock->advance(3);
    prompt(CodingProvider::claude);
    t.h.clock->advance(11);
    prompt(CodingProvider::claude);
    t.h.clock->advance(9.5);
    prompt(CodingProvider::claude);
    t.h.clock->advance(0.5);  // the first of these two is now exactly 10 s old: it no longer counts
    prompt(CodingProvider::claude);
    prompt(CodingProvider::claude);
    prompt(CodingProvider::gemini);  // never a lifecycle sound
    EXPECT_EQ(t.h.sounds->events(),
              (std::vector<Event>{Event::promptSubmitted, Event::promptSubmitted, Event::spam, Event::promptSubmitted,
                                  Event::promptSubmitted, Event::promptSubmitted, Event::spam}));
}

TEST(MonitorAlerts, ANewRequestSoundsPushesAndSpeaksByWhatItAsks) {
    AlertsFixture t;
    // The empty title is what makes the push below fall back to the placeholder name.
    t.listClaude("s1", "");
    t.h.sounds->plays.clear();
    WaitingHook permission, question, plan, unknownRow;
    // The first request for s1 becomes the pending one. The question and the plan for the same
    // session queue behind it, yet each still raises its own alert.
    t.model->receive(message(CodingProvider::claude, bash("s1", "make test")), permission.responder);
    t.model->receive(message(CodingProvider::claude, questions("s1", Json::array({oneQuestion("Which one?", {"A"})}))),
                     question.responder);
    // The local variable plan hides the helper of the same name, so the helper needs its full
    // qualification.
    t.model->receive(message(CodingProvider::claude, ::monitortest::plan("s1", "# Do it")), plan.responder);
    t.model->receive(message(CodingProvider::claude, bash("unlisted", "ls")), unknownRow.responder);
    t.h.finishReads();

    ASSERT_EQ(t.h.pushes->sent.size(), 4u);
    // Only the head of the session's requests is held here; the queue starts with the question,
    // which puts the plan at index 1 further down.
    const auto& request = t.model->pendingApprovals().at("claude:s1");
    EXPECT_EQ(t.h.pushes->sent[0].kind, PushKind::approval);
    EXPECT_EQ(t.h.pushes->sent[0].title, "Claude Code 需要审批");
    EXPECT_EQ(t.h.pushes->sent[0].detail, request.tool + " make test");
    EXPECT_EQ(t.h.pushes->sent[0].sessionTitle, std::optional<std::string>("未命名任务"));
    EXPECT_EQ(t.h.pushes->sent[1].kind, PushKind::question);  // queued requests are pushed too
    EXPECT_EQ(t.h.pushes->sent[1].title, "Claude Code 有问题等你回答");
    EXPECT_EQ(t.h.pushes->sent[1].detail, "Which one?");
    EXPECT_EQ(t.h.pushes->sent[2].kind, PushKind::plan);
    EXPECT_EQ(t.h.pushes->sent[2].title, "Claude Code 写好了计划");
    EXPECT_EQ(t.h.pushes->sent[2].detail, t.model->queuedApprovals().at("claude:s1")[1].tool + " # Do it");
    // No listed session matches "unlisted", so the push has no title at all, unlike the
    // placeholder given to a listed session with an empty one.
    EXPECT_EQ(t.h.pushes->sent[3].sessionTitle, std::nullopt);

    // Spoken only for a listed session; a plan is announced as a permission.
    ASSERT_EQ(t.h.voice->said.size(), 3u);
    EXPECT_EQ(t.h.voice->said[0].kind, Announcement::Kind::permission);
    EXPECT_EQ(t.h.voice->said[1].kind, Announcement::Kind::question);
    EXPECT_EQ(t.h.voice->said[1].detail, "Which one?");
    EXPECT_EQ(t.h.voice->said[2].kind, Announcement::Kind::permission);
    EXPECT_EQ(t.h.voice->said[0].session.id(), "claude:s1");
    // The clock is not advanced in this test, so the announcement carries the starting time.
    EXPECT_EQ(t.h.voice->said[0].at, base());
    // The voice was not switched on, so all four requests sound, including the three that were
    // also handed to the voice.
    EXPECT_EQ(t.h.sounds->events(), std::vector<Event>(4, Event::attention));
}

// The voice replaces the sound only if there is something to say. A request from a listed session
// is announced with its summary and stays silent otherwise; one from an unknown session cannot be
// announced, so it falls back to the attention sound even with the voice on.
TEST(MonitorAlerts, WithTheVoiceOnAKnownSessionSpeaksInsteadOfSounding) {
    AlertsFixture t;
    t.listClaude("s1", "Fix the build");
    // Publishes a summary under the row id, provider and session id joined by a colon, which is
    // how the announcement finds it.
    t.h.summariesPublish({{"claude:s1", "building"}}, {});
    t.h.voice->on = true;
    // Drops what listing the session may have played, so that the emptiness check below speaks for
    // the request alone.
    t.h.sounds->plays.clear();
    WaitingHook known, unknown;
    t.model->receive(message(CodingProvider::claude, bash("s1", "make")), known.responder);
    EXPECT_TRUE(t.h.sounds->plays.empty());
    ASSERT_EQ(t.h.voice->said.size(), 1u);
    EXPECT_EQ(t.h.voice->said[0].summary, std::optional<std::string>("building"));
    EXPECT_EQ(t.h.pushes->sent[0].sessionTitle, std::optional<std::string>("Fix the build"));
    t.model->receive(message(CodingProvider::claude, bash("nobody", "make")), unknown.responder);
    EXPECT_EQ(t.h.sounds->events(), std::vector<Event>{Event::attention});
    EXPECT_EQ(t.h.voice->said.size(), 1u);
    t.h.finishReads();
}

// The caller knows the thread but no session, so the title is looked up by thread id among the
// Codex sessions. "thread-9" is listed with an empty title and gets the placeholder; "thread-0"
// matches nothing, and its push is still sent, without a title.
TEST(MonitorAlerts, APushByThreadFindsItsCodexSession) {
    AlertsFixture t;
    t.h.fake.codex = [](const fs::path&) {
        auto s = session(CodingProvider::codex, "thread-9", CodingSessionStatus::running, base());
        s.title = "";
        return CodexSessionSnapshot{{s}, {}};
    };
    t.h.pass();
    t.model->push(PushKind::approval, CodingProvider::codex, std::nullopt, std::string("thread-9"), "rm -rf build");
    t.model->push(PushKind::usage, CodingProvider::codex, std::nullopt, std::string("thread-0"), "90%");
    ASSERT_EQ(t.h.pushes->sent.size(), 2u);
    EXPECT_EQ(t.h.pushes->sent[0].sessionTitle, std::optional<std::string>("未命名任务"));
    EXPECT_EQ(t.h.pushes->sent[1].title, "Codex 用量提醒");
    EXPECT_EQ(t.h.pushes->sent[1].sessionTitle, std::nullopt);
}

// Three reminders give one sound. The second fails because attention is not among the chosen
// events, the third because sounds are off as a whole; either switch is enough to silence it.
TEST(MonitorAlerts, TheReminderPlaysOnlyWhenAttentionSoundsAreOn) {
    AlertsFixture t;
    t.model->remindAttention();
    t.model->sound.events.set({Event::completed});
    t.model->remindAttention();
    t.model->sound.events.set({Event::attention});
    t.model->sound.enabled.set(false);
    t.model->remindAttention();
    EXPECT_EQ(t.h.sounds->events(), std::vector<Event>{Event::attention});
}
