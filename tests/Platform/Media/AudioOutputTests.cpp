// The sound interfaces without a sound system: the unavailable output, and the recording one
// every alert and speech test hears through, which must tell exactly what would have played.
#include "Platform/Media/AudioOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veviva::audio;

namespace {

// The smallest header a WAV file has, then `extra` bytes of samples.
std::string wav(std::size_t extra = 0) {
    std::string bytes = "RIFF" + std::string(4, '\0') + "WAVE" + std::string(32, '\0');
    return bytes + std::string(extra, 'x');
}

}  // namespace

TEST(AudioOutput, WithoutASoundSystemNothingLoadsAndNoStreamOpens) {
    UnavailableAudioOutput output;
    EXPECT_FALSE(output.isAvailable());
    EXPECT_EQ(output.clip(wav()), nullptr);
    try {
        (void)output.openStream(24000);
        ADD_FAILURE() << "a stream opened";
    } catch (const AudioError& error) {
        EXPECT_STREQ(error.what(), UnavailableAudioOutput::message);
    }
}

TEST(AudioOutput, RecordingKeepsTheWavClipsAndEachRestartWithItsVolume) {
    RecordingAudioOutput output;
    struct Case {
        std::string bytes;
        bool loads;
    } cases[] = {
        {wav(), true},
        {wav(8), true},
        {wav().substr(0, 43), false},          // shorter than a header
        {"RIFX" + wav().substr(4), false},     // not RIFF
        {wav().replace(8, 4, "AVI "), false},  // RIFF, but not WAVE
    };
    std::vector<std::string> loaded;
    std::vector<std::shared_ptr<Clip>> clips;
    for (const auto& c : cases) {
        auto clip = output.clip(c.bytes);
        EXPECT_EQ(clip != nullptr, c.loads) << c.bytes.size();
        if (clip) {
            clips.push_back(clip);
            loaded.push_back(c.bytes);
        }
    }
    EXPECT_EQ(output.clips(), loaded);
    clips[1]->restart(0.5f);
    clips[0]->restart(1.0f);
    clips[1]->restart(0.25f);
    EXPECT_EQ(output.restarts(), (std::vector<RecordingAudioOutput::Restart>{{1, 0.5f}, {0, 1.0f}, {1, 0.25f}}));
}

// A stream plays back only when the test says, or when it is stopped; what comes after the
// stop is counted, never kept.
TEST(AudioOutput, RecordingStreamsPlayBackWhenToldOrWhenStopped) {
    RecordingAudioOutput output;
    auto first = output.openStream(24000);
    auto second = output.openStream(16000);
    first->schedule({0.1f, 0.2f});
    first->play();
    first->schedule({0.3f});
    int firstDone = 0, secondDone = 0;
    first->whenPlayedBack([&] { ++firstDone; });
    second->whenPlayedBack([&] { ++secondDone; });
    EXPECT_EQ(firstDone, 0);

    output.finishPlayback();  // the second has not begun to play: it still waits
    EXPECT_EQ(firstDone, 1);
    EXPECT_EQ(secondDone, 0);

    second->stop();
    EXPECT_EQ(secondDone, 1);
    second->schedule({0.5f, 0.5f});
    second->play();
    EXPECT_FALSE(second->isPlaying());
    second->whenPlayedBack([&] { ++secondDone; });  // a stopped stream is done at once
    EXPECT_EQ(secondDone, 2);

    const auto streams = output.streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].sampleRate, 24000);
    EXPECT_EQ(streams[0].samples, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(streams[0].samplesBeforePlay, 2u);
    EXPECT_TRUE(streams[0].playing);
    EXPECT_EQ(streams[1].sampleRate, 16000);
    EXPECT_TRUE(streams[1].samples.empty());
    EXPECT_TRUE(streams[1].stopped);
    EXPECT_EQ(streams[1].scheduledAfterStop, 2u);
    EXPECT_EQ(streams[1].playedBackWaits, 2u);

    output.failStreams(true);
    EXPECT_THROW((void)output.openStream(24000), AudioError);
    output.failStreams(false);
    output.setInstantPlayback(true);
    auto third = output.openStream(24000);
    third->play();
    int thirdDone = 0;
    third->whenPlayedBack([&] { ++thirdDone; });
    EXPECT_EQ(thirdDone, 1);
}
