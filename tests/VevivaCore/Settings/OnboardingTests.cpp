// The onboarding window's small operations: whether a phone channel is ready, what its
// buttons do (the tap cue first where it should), and its cues played through the sound
// library.
#include "Platform/Media/AudioOutput.h"
#include "VevivaCore/Alerts/HomeSoundPlayer.h"
#include "VevivaCore/Settings/OnboardingActions.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <gtest/gtest.h>

using namespace veviva;
using monitortest::Harness;

namespace {

// Holds the two answers as separate flags, so a bot that is on but not filled in can be built.
struct Remote final : RemoteAssistantState {
    bool on = false, filled = false;
    bool enabled() const override { return on; }
    bool configured() const override { return filled; }
};

}  // namespace

TEST(Onboarding, PhoneReady) {
    struct Case {
        const char* name;
        bool remote, on, filled, push, ready;
    };
    // Push alone is enough, whatever the assistant says. Without push the assistant must be both
    // on and filled in, which is why the third case is not ready and the last one is.
    for (const Case& c : {Case{"no assistant, push off", false, false, false, false, false},
                          Case{"no assistant, push on", false, false, false, true, true},
                          Case{"bot on but not filled in, push off", true, true, false, false, false},
                          Case{"bot off, push on", true, false, true, true, true},
                          Case{"bot on and filled in", true, true, true, false, true}}) {
        Remote remote;
        remote.on = c.on;
        remote.filled = c.filled;
        // A null pointer means there is no assistant at all, and phoneReady has to accept it.
        EXPECT_EQ(phoneReady(c.remote ? &remote : nullptr, c.push), c.ready) << c.name;
    }
}

TEST(Onboarding, ActionsSoundTheTapFirstAndOpenTheRightPane) {
    Harness h;
    auto& monitor = h.make();
    monitor.hooksEnabled.initialize(false);
    auto system = std::make_shared<SimulatedSystemPermissions>();
    PermissionCenter::Dependencies d;
    d.system = system;
    d.defaults = std::make_shared<MemoryUserDefaults>();
    d.queue = h.queue;
    d.executor = h.executor;
    // These probes answer false so that the outcome does not depend on what is installed or
    // running on the machine.
    d.isInstalled = [](const std::string&) { return false; };
    d.isRunning = [](const std::string&) { return false; };
    d.usesITerm = [] { return false; };
    // The dependencies are moved away here; the local shared pointer to the system stays valid and
    // is how the registration count is read later.
    PermissionCenter permissions(std::move(d));
    std::vector<std::string> log;
    OnboardingActions actions(
        {&monitor, &permissions,
         [&](std::optional<MainPane> pane) { log.push_back("open " + std::string(pane ? rawValue(*pane) : "none")); },
         [&] {
             // The state is sampled at the moment of the tap, so the log proves the order.
             // enableHooks must log hooks=0 although the hooks are on once it returns. A tap
             // sounded after the action would log hooks=1.
             log.push_back("tap hooks=" + std::to_string(monitor.hooksEnabled()) +
                           " registrations=" + std::to_string(system->loginItem().registrationCount()));
         }});
    actions.enableHooks();
    EXPECT_TRUE(monitor.hooksEnabled());
    actions.showAgents();
    actions.enableLoginItem();
    EXPECT_EQ(system->loginItem().registrationCount(), 1);
    actions.trustCodexHooks();
    EXPECT_TRUE(monitor.codexTrusting());
    actions.openPhone();
    actions.openModel();
    // Each tap comes before its action took effect; "查看" and the setup rows make no sound.
    EXPECT_EQ(log, (std::vector<std::string>{"tap hooks=0 registrations=0", "open agents", "tap hooks=1 registrations=0",
                                             "tap hooks=1 registrations=1", "open phone", "open model"}));
}

TEST(Onboarding, CuesPlayThroughTheSoundLibrary) {
    auto output = std::make_shared<audio::RecordingAudioOutput>();
    auto queue = std::make_shared<ManualExecutor>();
    auto library = std::make_shared<AlertSoundLibrary>(
        output, std::filesystem::path(ZADADIZU_SOURCE_DIR) / "resources" / "sounds", queue);
    HomeSoundPlayer player(library);
    MemoryUserDefaults defaults;
    // The volume is set in the defaults only, so finding 0.4 at the output shows that play reads
    // it from there.
    defaults.set("alertSoundVolume", 0.4);
    HomeSound::play(HomeSound::Cue::tap, defaults, player);
    HomeSound::play(HomeSound::Cue::finished, defaults, player);
    player.playInterface("whistle", 1);  // no such sound: nothing
    // Work given to the manual queue runs here, so the restarts are read only after this call.
    queue->runAll();
    auto restarts = output->restarts();
    // Three sounds were asked for but the unknown one leaves no restart. The assertion is fatal
    // because the next lines index both entries.
    ASSERT_EQ(restarts.size(), 2u);
    EXPECT_FLOAT_EQ(restarts[0].volume, 0.4f);
    EXPECT_FLOAT_EQ(restarts[1].volume, 0.4f);
    // The clips are compared by content through their index, so two cues sharing one sound would
    // fail.
    EXPECT_NE(output->clips()[restarts[0].clip], output->clips()[restarts[1].clip]);
    for (auto name : {"expand", "collapse", "card", "approve", "deny", "drop"})
        EXPECT_TRUE(HomeSoundPlayer::interfaceSound(name)) << name;
}
