// The sound output on the desktop: Qt Multimedia without a sound device, as on a build machine.
#include "PlatformQt/Media/QtAudioOutput.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace veviva;

TEST(QtAudioOutput, LoadsOurWAVFilesAndRefusesOthers) {
    auto* app = x11test::application();
    ASSERT_TRUE(app) << x11test::failure();
    QtAudioOutput output;
    std::string wav = "RIFF";
    auto put32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    put32(36 + 4);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(176400);
    put16(4);
    put16(16);
    wav += "data";
    put32(4);
    put32(0);
    EXPECT_TRUE(output.clip(wav));
    EXPECT_FALSE(output.clip("not a sound"));
    std::string floats = wav;
    floats[20] = 3;  // IEEE float: not ours
    EXPECT_FALSE(output.clip(floats));
    if (!output.isAvailable()) {
        EXPECT_THROW(output.openStream(24000), audio::AudioError);
    }
}
