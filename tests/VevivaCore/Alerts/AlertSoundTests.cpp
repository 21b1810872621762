/*
 * Follows alert sounds from synthesis to files and back: rendering an event in a theme, packing it
 * as 16-bit WAV, decoding WAV data to stereo at 44,100 Hz, finding recordings, and reducing a
 * sound to outline bars. Samples are floats with left and right interleaved, so frame i sits at 2i
 * and 2i + 1 and a list is twice as long as its frame count. Loudness is compared through
 * `loudestRMS` with a window of 17,640 frames, which is 0.4 s. Two tests leave the process, one
 * with a fork and one by running `soxi`.
 */
#include "VevivaCore/Alerts/AlertSound.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace veviva;
using AlertSound::Event;
using AlertSound::Theme;

namespace {

using testsupport::toolOnPath;

std::filesystem::path resources() { return std::filesystem::path(ZADADIZU_SOURCE_DIR) / "resources" / "sounds"; }

// The root-mean-square level of the loudest window of `window` frames, both channels together.
double loudestRMS(const std::vector<float>& samples, std::size_t window) {
    std::size_t n = samples.size() / 2;
    // A sound shorter than the window is measured over its own length. With 17,640 as divisor, the
    // 8,820 frames of the prompt sound would come out too quiet.
    window = std::min(window, n);
    double energy = 0, peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The sum slides along: each step adds the newest frame and takes off the one that left
        // the window, so the cost does not grow with the window. Doubles keep the error of the
        // repeated adding and subtracting small.
        energy += double(samples[2 * i]) * samples[2 * i] + double(samples[2 * i + 1]) * samples[2 * i + 1];
        if (i >= window)
            energy -= double(samples[2 * (i - window)]) * samples[2 * (i - window)] +
                      double(samples[2 * (i - window) + 1]) * samples[2 * (i - window) + 1];
        // While the window is still filling the sum can only grow, so these partial sums never
        // beat the first full window.
        peak = std::max(peak, energy);
    }
    // Each frame adds one square per channel, hence the factor 2. A constant 0.1 on both channels
    // sums to 0.02 per frame and gives back 0.1.
    return std::sqrt(peak / (2.0 * double(window)));
}

std::vector<std::int16_t> wavSamples(const std::string& bytes) {
    // `bytes` must hold at least the 44-byte header, since the subtraction is unsigned and would
    // wrap around.
    std::vector<std::int16_t> out((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}

std::uint32_t field32(const std::string& bytes, std::size_t at) {
    std::uint32_t v;
    // Copying avoids an unaligned read. The value is taken in the machine's byte order, which
    // matches WAV's on little-endian machines.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

}  // namespace

TEST(AlertSoundSynthesis, LengthsFollowTheLastNoteAndTheTail) {
    struct Case {
        Event event;
        Theme theme;
        std::size_t frames;
    };
    // At 44,100 frames a second, 72,765 frames are 1.65 s and 39,690 are 0.9 s. The prompt sound
    // lasts 0.2 s in all three themes listed, so its length does not hang on the theme. 30,869 is
    // one frame short of 0.7 s, which pins the rounding as well.
    for (auto c : std::vector<Case>{{Event::completed, Theme::crystal, 72765},
                                    {Event::completed, Theme::wood, 39690},
                                    {Event::sessionStart, Theme::zezurizu, 44541},
                                    {Event::promptSubmitted, Theme::crystal, 8820},
                                    {Event::promptSubmitted, Theme::wood, 8820},
                                    {Event::promptSubmitted, Theme::droplet, 8820},
                                    {Event::usageReset, Theme::droplet, 30869},
                                    {Event::contextLimit, Theme::crystal, 78057}}) {
        EXPECT_EQ(AlertSound::render(c.event, c.theme).size(), 2 * c.frames)
            << rawValue(c.event) << " in " << rawValue(c.theme);
    }
}

TEST(AlertSoundSynthesis, EverySoundReachesItsLoudnessAndFadesToSilence) {
    for (auto theme : AlertSoundThemes::allCases) {
        for (auto event : AlertSoundEvents::allCases) {
            auto samples = AlertSound::render(event, theme);
            // The prompt sound is aimed at half the level of the others, about 6 dB lower.
            double target = event == Event::promptSubmitted ? 0.04 : 0.08;
            EXPECT_NEAR(loudestRMS(samples, 17640), target, 1e-5) << rawValue(event) << " in " << rawValue(theme);
            // The squared raised cosine ends at zero.
            EXPECT_NEAR(samples[samples.size() - 1], 0.0f, 1e-6);
            EXPECT_NEAR(samples[samples.size() - 2], 0.0f, 1e-6);
        }
    }
}

TEST(AlertSoundSynthesis, PanningAndRoomShapeTheChannels) {
    // The first note of `completed` is on the left; only it sounds in the first 0.07 s.
    auto completed = AlertSound::render(Event::completed, Theme::wood);
    double left = 0, right = 0;
    // 3,000 frames are 0.068 s, just inside the stretch where the first note is alone.
    for (std::size_t i = 0; i < 3000; ++i) {
        left += std::fabs(completed[2 * i]);
        right += std::fabs(completed[2 * i + 1]);
    }
    // Panning favours a side without emptying the other, so the test asks for a clear lead and not
    // for silence on the right.
    EXPECT_GT(left, right * 1.5);

    // Centred notes in a dry room: both channels agree; a room with two delays parts them.
    auto dry = AlertSound::render(Event::attention, Theme::zezurizu);
    double largest = 0;
    for (std::size_t i = 0; i < dry.size(); i += 2) largest = std::max(largest, double(std::fabs(dry[i] - dry[i + 1])));
    EXPECT_LT(largest, 1e-6);
    auto roomy = AlertSound::render(Event::attention, Theme::droplet);
    largest = 0;
    for (std::size_t i = 0; i < roomy.size(); i += 2)
        largest = std::max(largest, double(std::fabs(roomy[i] - roomy[i + 1])));
    // The same event is compared in both themes, so the difference between the channels comes from
    // the theme and not from the notes.
    EXPECT_GT(largest, 1e-3);
}

TEST(AlertSoundSynthesis, TheWhooshEndsAndOnlyItsEchoFollows) {
    auto samples = AlertSound::render(Event::promptSubmitted, Theme::crystal);
    double early = 0, late = 0;
    // Frame 5,733 is 0.13 s in, where the whoosh stops. Only the left channel is read, here and in
    // the next loop.
    for (std::size_t i = 0; i < 5733; ++i) early = std::max(early, double(std::fabs(samples[2 * i])));
    // Another 1,636 frames, about 37 ms, are skipped before the tail is measured, up to the end at
    // 8,820.
    for (std::size_t i = 5733 + 1636; i < 8820; ++i) late = std::max(late, double(std::fabs(samples[2 * i])));
    EXPECT_GT(early, 0.05);
    EXPECT_GT(late, 0.0);        // the room still rings
    EXPECT_LT(late, early / 4);  // but far quieter than the whoosh
}

TEST(AlertSoundSynthesis, TwoProcessesRenderTheSameBytes) {
    testsupport::TempDir dir;
    auto childFile = dir / "child.wav";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto bytes = AlertSound::wav(AlertSound::render(Event::promptSubmitted, Theme::wood));
        // The stream is a temporary and closes at the end of this statement. That matters because
        // `_exit` would not flush it.
        std::ofstream(childFile, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        // `_exit` skips exit handlers and static destructors, so the child does not go on as a
        // second copy of the test runner.
        _exit(0);
    }
    int status = 0;
    // The file may be read only after the child has ended, which also proves below that it got
    // through without a crash.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto mine = AlertSound::wav(AlertSound::render(Event::promptSubmitted, Theme::wood));
    EXPECT_EQ(testsupport::readText(childFile), mine);
    // The same holds within one process: a render leaves nothing behind that changes the next one.
    EXPECT_EQ(AlertSound::render(Event::spam, Theme::crystal), AlertSound::render(Event::spam, Theme::crystal));
}

TEST(AlertSoundWAV, HeaderAndSamples) {
    auto empty = AlertSound::wav({});
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty.substr(0, 4), "RIFF");
    // The RIFF size counts what follows its own first 8 bytes, so a bare header of 44 gives 36.
    // Four samples of two bytes each raise it to 44 below.
    EXPECT_EQ(field32(empty, 4), 36u);
    EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(empty.substr(36, 4), "data");
    EXPECT_EQ(field32(empty, 40), 0u);

    auto four = AlertSound::wav({1.5f, -1.5f, 0.5f, 0.0f});
    EXPECT_EQ(field32(four, 4), 44u);
    EXPECT_EQ(field32(four, 40), 8u);
    // Values are first held to the range -1 to 1, then scaled by 32,767 on both sides, so -32,768
    // does not occur. 0.5 becomes 16,383.5 and is rounded to 16,384.
    EXPECT_EQ(wavSamples(four), (std::vector<std::int16_t>{32767, -32767, 16384, 0}));
}

TEST(AlertSoundWAV, SoxReadsWhatWeWrite) {
    testsupport::TempDir dir;
    auto file = dir / "completed.wav";
    auto samples = AlertSound::render(Event::completed, Theme::crystal);
    auto bytes = AlertSound::wav(samples);
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    // Asks `soxi` for one property of the file and returns its raw output, which is why the
    // expected texts end in a newline.
    auto soxi = [&](const char* option) {
        auto result = testsupport::runProcess({toolOnPath("soxi"), option, file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    };
    EXPECT_EQ(soxi("-r"), "44100\n");
    EXPECT_EQ(soxi("-c"), "2\n");
    EXPECT_EQ(soxi("-b"), "16\n");
    EXPECT_EQ(soxi("-e"), "Signed Integer PCM\n");
    // The count is per channel, hence half the number of floats.
    EXPECT_EQ(soxi("-s"), std::to_string(samples.size() / 2) + "\n");
}

TEST(AlertSoundWAV, DecodingGivesStereoAt44100) {
    // Our own writer: values come back within one step of 16 bits.
    std::vector<float> values{0.25f, -0.5f, 0.75f, -1.0f};
    auto back = AlertSound::decodedWAV(AlertSound::wav(values));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 4u);
    // The writer scales by 32,767 and the reader divides by 32,768, so -1.0 returns as about
    // -0.99997. The tolerance is slightly wider than that one step.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR((*back)[i], values[i], 1.0 / 32000);

    // Mono at 22,050 Hz: twice the frames, both channels the same.
    std::string mono = AlertSound::wav({});
    mono.resize(44);
    auto set16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(mono.data() + at, &v, 2); };
    auto set32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(mono.data() + at, &v, 4); };
    // The header is patched in place: one channel at 22, the rate at 24, the bytes per second at
    // 28 (22,050 × 2), and the bytes per frame at 32.
    set16(22, 1);
    set32(24, 22050);
    set32(28, 44100);
    set16(32, 2);
    std::vector<std::int16_t> pcm(100, 16384);
    // 100 samples of two bytes make 200 bytes of data, and the RIFF size is 36 more. Both sizes
    // have to agree with what is appended.
    set32(40, 200);
    set32(4, 236);
    mono.append(reinterpret_cast<const char*>(pcm.data()), 200);
    auto up = AlertSound::decodedWAV(mono);
    ASSERT_TRUE(up);
    // 100 mono frames become 200 at twice the rate, and each is written to two channels: 400
    // values.
    EXPECT_EQ(up->size(), 400u);
    EXPECT_FLOAT_EQ((*up)[0], 0.5f);
    EXPECT_FLOAT_EQ((*up)[1], 0.5f);

    EXPECT_FALSE(AlertSound::decodedWAV("not a sound"));
    // A file that does not exist gives an empty result, just like bytes that are no sound.
    EXPECT_FALSE(AlertSound::decoded(std::filesystem::path(ZADADIZU_SOURCE_DIR) / "missing.wav"));
}

// The rate and the length a file claims decide how many samples are made: a rate of 1 Hz
// once turned 4 KB into 1.4 GB.
TEST(AlertSoundWAV, RatesAndLengthsAreBounded) {
    // Builds a mono file with one byte per sample, so bytes per second equal the rate and bytes
    // per frame are 1. Eight-bit WAV samples are unsigned around 128, so 0xC0, which is 192, reads
    // as (192 - 128) / 128 = 0.5.
    auto monoEightBit = [](std::uint32_t rate, std::size_t frames) {
        std::string file = AlertSound::wav({});
        file.resize(44);
        auto set16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
        auto set32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
        set16(22, 1);
        set32(24, rate);
        set32(28, rate);
        set16(32, 1);
        set16(34, 8);
        set32(40, static_cast<std::uint32_t>(frames));
        set32(4, static_cast<std::uint32_t>(36 + frames));
        file.append(frames, '\xC0');
        return file;
    };
    // The accepted rates run from 8,000 to 192,000 Hz, both included: the nearest values outside
    // are refused and the ends are decoded.
    EXPECT_FALSE(AlertSound::decodedWAV(monoEightBit(1, 4000)));
    EXPECT_FALSE(AlertSound::decodedWAV(monoEightBit(7999, 4000)));
    EXPECT_FALSE(AlertSound::decodedWAV(monoEightBit(192001, 4000)));
    const auto lowest = AlertSound::decodedWAV(monoEightBit(8000, 4000));
    ASSERT_TRUE(lowest);
    // 4,000 samples at 8,000 Hz last half a second, which is 22,050 frames.
    EXPECT_EQ(lowest->size(), 2u * 22050);
    EXPECT_FLOAT_EQ(lowest->front(), 0.5f);
    // 4,000 × 44,100 / 192,000 = 918.75, and the fraction is dropped.
    EXPECT_EQ(AlertSound::decodedWAV(monoEightBit(192000, 4000))->size(), 2u * 918);
    // Eighty seconds at 8 kHz, and at 44.1 kHz: a minute of it is made.
    EXPECT_EQ(AlertSound::decodedWAV(monoEightBit(8000, 8000 * 80))->size(), 2 * AlertSound::maximumDecodedFrames);
    // No change of rate is needed here, yet the cap still applies. It counts frames, so the list
    // is twice as long.
    EXPECT_EQ(AlertSound::decodedWAV(monoEightBit(44100, 44100 * 80))->size(), 2 * AlertSound::maximumDecodedFrames);
}

TEST(AlertSoundCatalogue, NamesAndRecordedSamples) {
    EXPECT_EQ(AlertSound::recordedName(Event::completed, Theme::crystal), std::nullopt);
    // Wood has a recording for the prompt sound alone of the two events asked here, and its name
    // carries no theme directory.
    EXPECT_EQ(AlertSound::recordedName(Event::promptSubmitted, Theme::wood), "prompt-submitted");
    EXPECT_EQ(AlertSound::recordedName(Event::completed, Theme::wood), std::nullopt);
    EXPECT_EQ(AlertSound::recordedName(Event::spam, Theme::zezurizu), "zezurizu/spam");
    // Raw names are matched with their case, so "Wood" is not "wood".
    EXPECT_EQ(AlertSoundThemes::fromRawValue("Wood"), std::nullopt);
    EXPECT_EQ(AlertSoundEvents::fromRawValue("usageReset"), Event::usageReset);
    EXPECT_EQ(AlertSoundInterfaces::fromRawValue("drop"), AlertSound::Interface::drop);
    EXPECT_EQ(AlertSound::cacheKey(Event::completed, Theme::wood), "wood.completed");
    EXPECT_EQ(AlertSound::cacheKey(AlertSound::Interface::card, 2), "ui-card-2");
    EXPECT_EQ(AlertSound::interfaceResourceName(AlertSound::Interface::expand, 1), "zezurizu/ui-expand-1");
    // This theme is meant to be played from recordings, though `render` accepts it too and
    // supplies the fallback when a file is missing.
    EXPECT_FALSE(AlertSound::synthesized(Theme::zezurizu));
    EXPECT_TRUE(AlertSound::synthesized(Theme::wood));
}

TEST(AlertSoundCatalogue, EveryRecordedSampleShipsAndInterfaceSoundsAreQuieter) {
    double alerts = 0;
    for (auto event : AlertSoundEvents::allCases) {
        auto file = AlertSound::recorded(event, Theme::zezurizu, resources());
        ASSERT_TRUE(file) << rawValue(event);
        auto samples = AlertSound::decoded(*file);
        ASSERT_TRUE(samples && !samples->empty()) << file->string();
        // The level of `completed` is kept as the reference for the second loop, so the events
        // have to be gone through first.
        if (event == Event::completed) alerts = loudestRMS(*samples, 17640);
    }
    ASSERT_TRUE(AlertSound::recorded(Event::promptSubmitted, Theme::wood, resources()));
    for (auto sound : AlertSoundInterfaces::allCases) {
        for (int take = 1; take <= 3; ++take) {
            auto file = resources() / (AlertSound::interfaceResourceName(sound, take) + ".wav");
            auto samples = AlertSound::decoded(file);
            ASSERT_TRUE(samples && !samples->empty()) << file.string();
            // The ratio of the two levels in decibels: -14 dB is about a fifth of the alert's
            // amplitude, and a take may lie between -15 and -13.
            double level = 20 * std::log10(loudestRMS(*samples, 17640) / alerts);
            EXPECT_NEAR(level, -14, 1.0) << file.string();
        }
    }
}

TEST(AlertSoundOutline, BarsSpanTheFirstSecondsAndPeakAtOne) {
    for (auto theme : AlertSoundThemes::allCases) {
        auto bars = AlertSound::outline(Event::completed, theme, 22, resources());
        ASSERT_EQ(bars.size(), 22u);
        float top = 0;
        for (float v : bars) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
            top = std::max(top, v);
        }
        // The bars are scaled by the tallest one, so each theme reaches exactly 1 however loud it
        // is.
        EXPECT_FLOAT_EQ(top, 1.0f) << rawValue(theme);
    }
    // Silence and a short list: zero bars, never a division by zero; beyond the list counts 0.
    EXPECT_EQ(AlertSound::outline(std::vector<float>(10, 0.0f), 3), (std::vector<float>{0, 0, 0}));
    auto shortOne = AlertSound::outline(std::vector<float>{0.5f, -1.0f}, 2);
    // The two values are one stereo frame. It falls in the first bar, which as the tallest becomes
    // 1, and the second bar finds nothing.
    EXPECT_EQ(shortOne, (std::vector<float>{1.0f, 0.0f}));
}
