/*
 * Checks which clip each alert or interface sound ends up playing, and when stored settings let an
 * interface sound through. The library tests queue plays against a recording output, run the queue
 * by hand, and compare the restarted clips with the shipped files or with freshly synthesized
 * bytes. Nothing reaches the output before `runAll`, so expectations on it belong after that call.
 * The gate tests need no audio at all: they write defaults, and a lambda in place of the player
 * notes what `InterfaceSound` passes on.
 */
#include "VevivaCore/Alerts/AlertSoundLibrary.h"
#include "VevivaCore/Alerts/InterfaceSound.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using AlertSound::Event;
using AlertSound::Interface;
using AlertSound::Theme;

namespace {

// The path starts from the source directory given at build time, so the tests do not depend on the
// working directory.
std::filesystem::path shippedResources() { return std::filesystem::path(ZADADIZU_SOURCE_DIR) / "resources" / "sounds"; }

struct Library {
    std::shared_ptr<audio::RecordingAudioOutput> output = std::make_shared<audio::RecordingAudioOutput>();
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
    // `library` must stay the last member: it is built from `output` and `queue`, and members are
    // initialized in the order of their declaration.
    AlertSoundLibrary library;
    explicit Library(std::filesystem::path resources = shippedResources()) : library(output, std::move(resources), queue) {}

    // The clip each restart played, as the bytes it was made from.
    std::vector<std::string> played() const {
        std::vector<std::string> out;
        auto clips = output->clips();
        // A restart names its clip by index, so a clip loaded once appears here as often as it was
        // played.
        for (auto& r : output->restarts()) out.push_back(clips[r.clip]);
        return out;
    }
};

// `name` has no extension. The bytes come from the shipped directory even when the library under
// test reads from another one.
std::string fileBytes(const std::string& name) { return testsupport::readText(shippedResources() / (name + ".wav")); }

}  // namespace

TEST(AlertSoundLibrary, EachKeyLoadsOnceAndRestartsOnTheSoundQueue) {
    Library t;
    t.library.play(Event::completed, Theme::crystal, 0.5);
    t.library.play(Event::completed, Theme::crystal, 0.5);
    t.library.play(Event::attention, Theme::crystal, 0.5);
    EXPECT_TRUE(t.output->restarts().empty());  // nothing happens on the caller's thread
    t.queue->runAll();
    ASSERT_EQ(t.output->clips().size(), 2u);  // one per key, the second play restarted the first
    EXPECT_EQ(t.output->clips()[0], AlertSound::wav(AlertSound::render(Event::completed, Theme::crystal)));
    auto restarts = t.output->restarts();
    ASSERT_EQ(restarts.size(), 3u);
    EXPECT_EQ(restarts[0].clip, 0u);
    EXPECT_EQ(restarts[1].clip, 0u);
    EXPECT_EQ(restarts[2].clip, 1u);
}

TEST(AlertSoundLibrary, VolumeIsClamped) {
    struct Case {
        double asked;
        float played;
    };
    // Values are held to the range 0 to 1. A volume of 0 still restarts the clip, so silence by
    // volume is not the same as not playing. A fresh `Library` per case keeps it to one restart
    // each.
    for (auto c : {Case{-0.2, 0.0f}, Case{1.5, 1.0f}, Case{0.35, 0.35f}, Case{0.0, 0.0f}}) {
        Library t;
        t.library.play(Event::failed, Theme::wood, c.asked);
        t.queue->runAll();
        ASSERT_EQ(t.output->restarts().size(), 1u);
        EXPECT_FLOAT_EQ(t.output->restarts()[0].volume, c.played) << c.asked;
    }
}

TEST(AlertSoundLibrary, RecordedSamplesAndTheirFallback) {
    Library shipped;
    shipped.library.play(Event::failed, Theme::zezurizu, 1);
    // For this event the wood theme uses a recording that lies outside any theme's directory.
    shipped.library.play(Event::promptSubmitted, Theme::wood, 1);
    shipped.queue->runAll();
    EXPECT_EQ(shipped.played(), (std::vector<std::string>{fileBytes("zezurizu/failed"), fileBytes("prompt-submitted")}));

    // Without the sample, or with a broken one, the synthesizer speaks with the theme's own parameters.
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "zezurizu");
    // Three ways to the synthesizer are covered: `failed` has no file, `completed` has one that
    // cannot be decoded, and the shared prompt sound is missing from this directory.
    testsupport::writeText(dir / "zezurizu" / "completed.wav", "not a sound");
    Library missing(dir.path());
    missing.library.play(Event::failed, Theme::zezurizu, 1);
    missing.library.play(Event::completed, Theme::zezurizu, 1);
    missing.library.play(Event::promptSubmitted, Theme::wood, 1);
    missing.queue->runAll();
    EXPECT_EQ(missing.played(),
              (std::vector<std::string>{AlertSound::wav(AlertSound::render(Event::failed, Theme::zezurizu)),
                                        AlertSound::wav(AlertSound::render(Event::completed, Theme::zezurizu)),
                                        AlertSound::wav(AlertSound::render(Event::promptSubmitted, Theme::wood))}));
}

TEST(AlertSoundLibrary, InterfaceSoundsRotateTheirTakesEachOnItsOwn) {
    Library t;
    // Each sound has three takes and its own counter. The `deny` in the middle starts at its take
    // 1 and leaves `card` to go on with 3, then back to 1.
    t.library.play(Interface::card, 1);
    t.library.play(Interface::card, 1);
    t.library.play(Interface::deny, 1);
    t.library.play(Interface::card, 1);
    t.library.play(Interface::card, 1);
    t.queue->runAll();
    EXPECT_EQ(t.played(), (std::vector<std::string>{fileBytes("zezurizu/ui-card-1"), fileBytes("zezurizu/ui-card-2"),
                                                    fileBytes("zezurizu/ui-deny-1"), fileBytes("zezurizu/ui-card-3"),
                                                    fileBytes("zezurizu/ui-card-1")}));
    // Five plays but four clips: the last one restarts take 1 of `card`, which was already loaded.
    EXPECT_EQ(t.output->clips().size(), 4u);
}

TEST(AlertSoundLibrary, AMissingTakeIsSilentUncachedAndTheRotationMovesOn) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "zezurizu");
    // Takes 1 and 3 are copied and 2 is left out, so the gap falls in the middle of the rotation.
    std::filesystem::copy_file(shippedResources() / "zezurizu" / "ui-drop-1.wav", dir / "zezurizu" / "ui-drop-1.wav");
    std::filesystem::copy_file(shippedResources() / "zezurizu" / "ui-drop-3.wav", dir / "zezurizu" / "ui-drop-3.wav");
    Library t(dir.path());
    t.library.play(Interface::drop, 1);
    t.library.play(Interface::drop, 1);  // take 2 is missing: silent
    t.library.play(Interface::drop, 1);
    t.queue->runAll();
    // The silent turn still used up take 2, otherwise the third play would have tried it again.
    EXPECT_EQ(t.played(), (std::vector<std::string>{fileBytes("zezurizu/ui-drop-1"), fileBytes("zezurizu/ui-drop-3")}));

    // Nothing was cached for take 2: once the file is there, its turn plays it.
    std::filesystem::copy_file(shippedResources() / "zezurizu" / "ui-drop-2.wav", dir / "zezurizu" / "ui-drop-2.wav");
    // Turns four and five are takes 1 and 2 of the next round, so the last clip played is the one
    // just added.
    t.library.play(Interface::drop, 1);
    t.library.play(Interface::drop, 1);
    t.queue->runAll();
    EXPECT_EQ(t.played().back(), fileBytes("zezurizu/ui-drop-2"));
}

TEST(InterfaceSoundGate, SettingsDecideAndTheVolumeIsPassedOn) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> master, interface, volume;
        // An empty optional leaves the setting unwritten, and in `played` it means that no call is
        // expected.
        std::optional<double> played;
    };
    // The two switches have opposite defaults. The master must be stored as a true boolean, so
    // absent or text means silence, while the interface switch is on unless a false boolean is
    // stored. A volume that is absent or not a number becomes 0.7. One of 2.0 passes unchanged,
    // since holding it to the range is the work of `AlertSoundLibrary`.
    std::vector<Case> cases{
        {"master absent", std::nullopt, true, std::nullopt, std::nullopt},
        {"master on, interface never written", true, std::nullopt, std::nullopt, 0.7},
        {"master stored as text", "true", true, std::nullopt, std::nullopt},
        {"interface off", true, false, std::nullopt, std::nullopt},
        {"interface as text counts as unset", true, "false", 0.3, 0.3},
        {"volume above one passed on", true, true, 2.0, 2.0},
        {"volume of the wrong type", true, true, "loud", 0.7},
    };
    for (const auto& c : cases) {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        if (c.master) defaults->set("codexSoundEnabled", *c.master);
        if (c.interface) defaults->set("interfaceSounds", *c.interface);
        if (c.volume) defaults->set("alertSoundVolume", *c.volume);
        std::vector<std::pair<Interface, double>> calls;
        // The gate gets the defaults and a callback, so a setting is judged by whether and how the
        // callback is reached.
        InterfaceSound gate(defaults, [&](Interface s, double v) { calls.emplace_back(s, v); });
        gate.play(Interface::approve);
        if (c.played) {
            ASSERT_EQ(calls.size(), 1u) << c.name;
            EXPECT_EQ(calls[0].first, Interface::approve);
            EXPECT_DOUBLE_EQ(calls[0].second, *c.played) << c.name;
        } else {
            EXPECT_TRUE(calls.empty()) << c.name;
        }
    }
}

TEST(InterfaceSoundGate, MutedSoundsAreDroppedNotDelayed) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // With the master off nothing would sound anyway, and the test would say nothing about muting.
    defaults->set("codexSoundEnabled", true);
    std::vector<Interface> calls;
    InterfaceSound gate(defaults, [&](Interface s, double) { calls.push_back(s); });
    gate.setMuted(true);
    gate.play(Interface::approve);
    gate.setMuted(false);
    // A muted sound that had merely been held back would have come out on the `setMuted(false)`
    // above.
    EXPECT_TRUE(calls.empty());
    gate.play(Interface::deny);
    EXPECT_EQ(calls, std::vector<Interface>{Interface::deny});
}
