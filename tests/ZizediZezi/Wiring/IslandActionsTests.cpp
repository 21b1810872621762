// The island's row details and actions over a monitor model built on fakes: what the rows
// and header show comes from the model and the voice, and what they do reaches the model,
// the clipboard, the voice and the shell.
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "VevivaCore/Island/SessionColor.h"
#include "VevivaCore/Monitor/MonitorNavigation.h"
#include "ZizediZezi/Wiring/IslandActions.h"

#include "tests/VevivaCore/Island/IslandHarness.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <gtest/gtest.h>

using namespace monitortest;

namespace {

class CopyingNavigation final : public NavigationServices {
public:
    std::vector<std::string> copied;
    std::vector<std::string> taskErrors;
    void copyText(const std::string& text) override { copied.push_back(text); }
    void showTaskError(const std::string& text, std::function<void()> closed) override {
        taskErrors.push_back(text);
        if (closed) closed();
    }
};

// A monitor whose voice is the real assistant (speaking through a recorded speaker) and whose
// navigation records the copies.
struct Rig {
    Harness h;
    std::shared_ptr<CopyingNavigation> navigation = std::make_shared<CopyingNavigation>();
    VoiceAssistant* voice = nullptr;
    std::vector<bool> cancelledWhenSpoken;
    std::vector<CodingSession> asked;
    bool answer = false;
    int prompts = 0;
    int newTasks = 0;
    std::vector<std::string> notices;
    std::unique_ptr<MonitorIslandDetails> details;
    std::unique_ptr<MonitorIslandActions> actions;

    Rig() {
        h.customize = [this](MonitorDependencies& d) {
            d.services.navigation = navigation;
            d.services.makeVoice = [this]() -> std::unique_ptr<VoiceService> {
                VoiceAssistant::Services s;
                s.store = ConfigStore(h.dir / "config");
                s.defaults = h.defaults;
                s.clock = h.clock;
                s.mainQueue = h.queue;
                s.executor = h.executor;
                s.speaker = [this](const std::string&, const std::string&, const VoiceConfig&,
                                   SpeechCancellation& cancellation) {
                    cancelledWhenSpoken.push_back(cancellation.isCancelled());
                };
                auto made = std::make_unique<VoiceAssistant>(std::move(s));
                voice = made.get();
                return made;
            };
        };
        auto& model = h.make();
        model.onWillPrompt = [this] { ++prompts; };
        model.onNewTask = [this] { ++newTasks; };
        model.onNotice = [this](const std::string& text, const std::optional<CodingSession>&) { notices.push_back(text); };
        std::shared_ptr<CodexMonitorModel> shared(h.model.get(), [](CodexMonitorModel*) {});
        details = std::make_unique<MonitorIslandDetails>(shared);
        actions = std::make_unique<MonitorIslandActions>(
            MonitorIslandActions::Dependencies{shared, h.queue, [this](const CodingSession& s) {
                                                   // The question comes after the monitor was told a prompt is coming.
                                                   EXPECT_EQ(prompts, static_cast<int>(asked.size()) + 1);
                                                   asked.push_back(s);
                                                   return answer;
                                               }});
    }
    CodexMonitorModel& model() { return *h.model; }
};

CodingSession claudeSession(const std::string& id, CodingSessionStatus status, const std::string& cwd) {
    auto s = session(CodingProvider::claude, id, status, base() - 60s, cwd);
    return s;
}

}  // namespace

TEST(IslandActions, DetailsFollowTheModelAndTheVoice) {
    Rig rig;
    ASSERT_NE(rig.voice, nullptr);
    EXPECT_EQ(&rig.model().voice(), static_cast<VoiceService*>(rig.voice));
    auto done = session(CodingProvider::codex, "019a-done", CodingSessionStatus::completed, base());
    done.preview = "写好了发布说明。";
    auto running = session(CodingProvider::codex, "019a-run", CodingSessionStatus::running, base());
    running.preview = "还在写。";
    auto bare = session(CodingProvider::codex, "019a-bare", CodingSessionStatus::completed, base());

    // Produced files count only for a session that no longer runs and has some.
    rig.model().artifacts.set(
        {{done.id(), {"/work/project/NOTES.md"}}, {running.id(), {"/work/project/old.txt"}}, {bare.id(), {}}});
    EXPECT_TRUE(rig.details->hasArtifacts(done));
    EXPECT_FALSE(rig.details->hasArtifacts(running));
    EXPECT_FALSE(rig.details->hasArtifacts(bare));

    EXPECT_TRUE(rig.details->hasResult(done));
    EXPECT_FALSE(rig.details->hasResult(running));

    // The settings the header and the result bubble follow.
    rig.model().island.completionCardHeight.set(320);
    rig.model().workMapEnabled.set(true);
    rig.model().sound.enabled.set(true);
    EXPECT_EQ(rig.details->completionCardHeight(), 320);
    EXPECT_TRUE(rig.details->showsWorkMap());
    EXPECT_TRUE(rig.details->soundEnabled());
    rig.model().workMapEnabled.set(false);
    rig.model().sound.enabled.set(false);
    EXPECT_FALSE(rig.details->showsWorkMap());
    EXPECT_FALSE(rig.details->soundEnabled());

    // The session the voice speaks about, while it speaks.
    EXPECT_EQ(rig.details->speakingSessionID(), std::nullopt);
    rig.voice->preview("任务完成", done, nullptr);
    EXPECT_EQ(rig.details->speakingSessionID(), std::optional<std::string>(done.id()));
    rig.h.executor->runAll();
    rig.h.queue->drain();
    EXPECT_EQ(rig.details->speakingSessionID(), std::nullopt);
}

// The monitor as the island controller sees it, and a started controller.
struct Island {
    explicit Island(Rig& rig) : model(&rig.model(), [](CodexMonitorModel*) {}), face(model), controller(harness.start()) {}
    std::shared_ptr<CodexMonitorModel> model;
    MonitorModelIslandMonitor face;
    islandtest::Rig harness;
    CodexIslandController& controller;
};

// The row's place line: the project, where the session lives when that adds something, and the
// short title unless the headline already shows it, as the monitor decides.
TEST(IslandActions, TheRowsPlaceFollowsTheMonitorsLabelsAndHeadlineRule) {
    Rig rig;
    Island island(rig);
    auto& controller = island.controller;
    auto& face = island.face;
    struct Case {
        const char* name;
        std::function<void(CodingSession&)> adjust;
        bool showPreviews;
        std::optional<std::string> summary;
        std::string place, suffix;
    };
    const Case cases[] = {
        {"the title is the headline", {}, false, std::nullopt, "project", ""},
        {"the preview is the headline", {}, true, std::nullopt, "project", "  整理发布说明"},
        {"the preview only repeats the prompt", [](CodingSession& s) { s.lastPrompt = s.preview; }, true, std::nullopt,
         "project", ""},
        {"the summary is the headline", {}, false, std::string("写好了"), "project", "  整理发布说明"},
        {"waiting, the detail is the headline", [](CodingSession& s) { s.status = CodingSessionStatus::waiting; }, false,
         std::nullopt, "project", "  整理发布说明"},
        {"a client that cannot be told apart", [](CodingSession& s) { s.source = "vscode"; }, false, std::nullopt,
         "project · 来源未确认", ""},
        {"no project folder", [](CodingSession& s) { s.cwd = "relative/path"; }, false, std::nullopt, "未指定项目", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session(CodingProvider::codex, "019a-place", CodingSessionStatus::completed, base());
        s.title = "整理发布说明";
        s.preview = "写好了发布说明。";
        s.lastPrompt = "整理发布说明";
        if (c.adjust) c.adjust(s);
        rig.model().island.showPreviews.set(c.showPreviews);
        std::map<std::string, std::string> summaries;
        if (c.summary) summaries[s.id()] = *c.summary;
        rig.model().summaries.set(summaries);
        const auto row = islandRowModel(s, controller, face, *rig.details, base());
        EXPECT_EQ(row.in.headlineIsTitle, rig.model().rowHeadlineIsTitle(s));
        const auto place =
            IslandRowRules::placeLine(row.projectName, row.locationNote, row.in.headlineIsTitle, row.shortTitle);
        EXPECT_EQ(place.place, c.place);
        EXPECT_EQ(place.suffix, c.suffix);
    }
    controller.stop();
}

// Each session keeps one colour: new sessions take the palette's colours in turn, the rows
// draw it, and the rotation is stored under "sessionColors", so the next start gives every
// session the colour it had, whichever is asked first.
TEST(IslandActions, SessionsTakeColoursInTurnAndKeepThemAcrossAStart) {
    Rig rig;
    std::shared_ptr<CodexMonitorModel> model(&rig.model(), [](CodexMonitorModel*) {});
    MonitorModelIslandMonitor face(model);
    islandtest::Rig island;
    auto& controller = island.start();
    const auto first = session(CodingProvider::codex, "019a-first", CodingSessionStatus::completed, base());
    const auto second = claudeSession("c-second", CodingSessionStatus::running, "/work/project");
    MonitorIslandDetails details(model, nullptr, {}, std::make_shared<SessionColorSlots>(rig.h.defaults));
    EXPECT_EQ(islandRowModel(first, controller, face, details, base()).placeColour, SessionColor::palette[0]);
    EXPECT_EQ(islandRowModel(second, controller, face, details, base()).placeColour, SessionColor::palette[1]);
    EXPECT_EQ(details.sessionColour(first.id()), SessionColor::palette[0]) << "asked again: the same colour";
    const auto stored = rig.h.defaults->value("sessionColors");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["slots"], (Json{{first.id(), 0}, {second.id(), 1}}));

    MonitorIslandDetails again(model, nullptr, {}, std::make_shared<SessionColorSlots>(rig.h.defaults));
    EXPECT_EQ(again.sessionColour(second.id()), SessionColor::palette[1]);
    EXPECT_EQ(again.sessionColour(first.id()), SessionColor::palette[0]);
    EXPECT_EQ(again.sessionColour("codex:third"), SessionColor::palette[2]);
    controller.stop();
}

TEST(IslandActions, CopiesArchiveSoundAndNewTaskReachTheModel) {
    Rig rig;
    auto claude = claudeSession("6f1c2b7e-0d3a-4c55-9e61-2b8f0a9d1e44", CodingSessionStatus::completed,
                                (rig.h.dir / "project").string());
    std::filesystem::create_directories(claude.cwd);
    auto codex = session(CodingProvider::codex, "019a-done", CodingSessionStatus::completed, base());
    auto running = session(CodingProvider::codex, "019a-run", CodingSessionStatus::running, base());

    rig.actions->copyResumeCommand(claude);
    ASSERT_EQ(rig.navigation->copied.size(), 1u);
    EXPECT_NE(rig.navigation->copied[0].find("--resume"), std::string::npos) << rig.navigation->copied[0];
    EXPECT_NE(rig.navigation->copied[0].find(claude.sessionID), std::string::npos) << rig.navigation->copied[0];
    // A Claude row's fallback is the same command; any other agent's is its bare id.
    rig.actions->copyFallback(claude);
    rig.actions->copyFallback(codex);
    ASSERT_EQ(rig.navigation->copied.size(), 3u);
    EXPECT_EQ(rig.navigation->copied[1], rig.navigation->copied[0]);
    EXPECT_EQ(rig.navigation->copied[2], "019a-done");
    // No command can be made without a project folder: the user is told, nothing is copied.
    auto nowhere = claude;
    nowhere.cwd.clear();
    rig.actions->copyResumeCommand(nowhere);
    EXPECT_EQ(rig.navigation->copied.size(), 3u);
    EXPECT_EQ(rig.notices.size(), 1u);

    // Archive keeps what still runs out.
    rig.actions->archive({codex, running});
    EXPECT_EQ(rig.model().archived().count(codex.id()), 1u);
    EXPECT_EQ(rig.model().archived().count(running.id()), 0u);

    // The sound button stores the setting and plays the preview when it turns on.
    rig.actions->setSoundEnabled(true);
    EXPECT_TRUE(rig.model().sound.enabled());
    EXPECT_EQ(rig.h.defaults->value("codexSoundEnabled"), nlohmann::json(true));
    EXPECT_EQ(rig.h.sounds->plays.size(), 1u);
    rig.actions->setSoundEnabled(false);
    EXPECT_FALSE(rig.model().sound.enabled());
    EXPECT_EQ(rig.h.sounds->plays.size(), 1u);

    rig.actions->newTask();
    EXPECT_EQ(rig.newTasks, 1);
}

TEST(IslandActions, StopSilencesTheVoiceAtOnce) {
    Rig rig;
    auto done = session(CodingProvider::codex, "019a-done", CodingSessionStatus::completed, base());
    std::optional<std::string> failure;
    bool finished = false;
    rig.voice->preview("任务完成", done, [&](std::optional<std::string> f) {
        finished = true;
        failure = f;
    });
    rig.actions->stopVoice();
    rig.h.executor->runAll();
    rig.h.queue->drain();
    EXPECT_EQ(rig.cancelledWhenSpoken, (std::vector<bool>{true}));
    EXPECT_TRUE(finished);
    EXPECT_EQ(rig.details->speakingSessionID(), std::nullopt);
}

TEST(IslandActions, TheMuteChipAndTheSpeakingCardFollowTheVoice) {
    Rig rig;
    auto done = session(CodingProvider::codex, "019a-done", CodingSessionStatus::completed, base());
    int changes = 0;
    auto observed = rig.details->observeVoice([&] { ++changes; });

    rig.voice->preview("任务完成", done, nullptr);
    ASSERT_TRUE(rig.details->spokenLine().has_value());
    EXPECT_EQ(rig.details->spokenLine()->session.id(), done.id());
    EXPECT_EQ(changes, 1);

    const Date until = base() + std::chrono::hours(1);
    rig.actions->setVoiceMutedUntil(until);
    EXPECT_EQ(rig.details->voiceMutedUntil(), std::optional<Date>(until));
    EXPECT_EQ(changes, 2);
    rig.actions->setVoiceMutedUntil(std::nullopt);
    EXPECT_EQ(rig.details->voiceMutedUntil(), std::nullopt);
    EXPECT_EQ(changes, 3);

    // Once the island lets go, neither the line nor the mute reaches it.
    observed.reset();
    rig.actions->setVoiceMutedUntil(until);
    rig.actions->stopVoice();
    rig.h.executor->runAll();
    rig.h.queue->drain();
    EXPECT_EQ(changes, 3);
}

TEST(IslandActions, RemovalAsksOnTheNextTurnAndRemovesOnlyWhenConfirmed) {
    Rig rig;
    auto job = claudeSession("6f1c2b7e-0d3a-4c55-9e61-2b8f0a9d1e44", CodingSessionStatus::running, "/work/project");
    job.claudeJobID = "a1b2c3d4";
    job.source = "background";

    // Declined: asked once, after the menu's turn; nothing is removed.
    const auto before = rig.h.executor->pendingCount();
    EXPECT_FALSE(rig.actions->confirmRemove(job));
    EXPECT_TRUE(rig.asked.empty());
    // A second request while the first waits asks nothing more.
    EXPECT_FALSE(rig.actions->confirmRemove(job));
    rig.h.queue->drain();
    ASSERT_EQ(rig.asked.size(), 1u);
    EXPECT_EQ(rig.asked[0].id(), job.id());
    EXPECT_EQ(rig.prompts, 1);
    EXPECT_EQ(rig.h.executor->pendingCount(), before);

    // Confirmed: the removal runs off the main thread.
    rig.answer = true;
    EXPECT_FALSE(rig.actions->confirmRemove(job));
    rig.h.queue->drain();
    ASSERT_EQ(rig.asked.size(), 2u);
    EXPECT_EQ(rig.h.executor->pendingCount(), before + 1);
}

TEST(IslandActions, ARemovalAskedForByAGoneIslandDoesNothing) {
    Rig rig;
    auto job = claudeSession("6f1c2b7e-0d3a-4c55-9e61-2b8f0a9d1e44", CodingSessionStatus::completed, "/work/project");
    rig.answer = true;
    EXPECT_FALSE(rig.actions->confirmRemove(job));
    rig.actions.reset();
    const auto before = rig.h.executor->pendingCount();
    rig.h.queue->drain();
    EXPECT_TRUE(rig.asked.empty());
    EXPECT_EQ(rig.h.executor->pendingCount(), before);
}

// The expanded header counts what waits as the monitor does: a session whose hook request waits
// counts, though its status still says it runs, and it is the one that has waited longest.
TEST(IslandActions, TheHeaderCountsARequestThatWaitsOnARunningSession) {
    Rig rig;
    Island island(rig);
    auto& controller = island.controller;
    auto& face = island.face;
    auto asking = claudeSession("c-ask", CodingSessionStatus::running, "/work/project");
    asking.lastActivityAt = base() - 600s;
    auto busy = claudeSession("c-busy", CodingSessionStatus::running, "/work/project");
    rig.model().sessions.set({asking, busy});
    rig.model().pendingApprovals.set({{asking.id(), openRequest(asking.id(), "r1")}});

    const auto header = islandExpandedModel(controller, face, *rig.details, base(), 1000);
    EXPECT_EQ(header.attentionCount, 1) << "the waiting request is not counted";
    EXPECT_EQ(header.attentionCount, rig.model().attentionCount());
    EXPECT_EQ(header.runningCount, rig.model().runningCount());
    ASSERT_TRUE(header.longestWaiting);
    EXPECT_EQ(header.longestWaiting->id(), asking.id());
    EXPECT_EQ(header.longestWaitAge, "10m");
    // Without the monitor's counts only a waiting status would count.
    IslandRowDetails bare;
    EXPECT_EQ(islandExpandedModel(controller, face, bare, base(), 1000).attentionCount, 0);
    controller.stop();
}
