#pragma once
// Every sound the program makes: the themes, the session events and the interface sounds
// with their texts, the synthesizer of the alert sounds and its WAV writer, the decoder of
// recorded samples and the outline the alerts pane draws.
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

namespace AlertSound {

inline constexpr int sampleRate = 44100;

// One note of an event's phrase.
struct Note {
    double at;    // seconds after the start of the sound
    double step;  // semitones above the theme's base pitch
    double gain;
    double pan;  // -1 left … +1 right
};

enum class Voice { bell, wood, drop };

struct ThemeSound {
    double basePitch;
    double whooshPitch;
    double tail;
    Voice voice;
    double roomFeedback;
    double roomMix;
};

std::string_view title(Theme theme);
std::string_view detail(Theme theme);
bool synthesized(Theme theme);
ThemeSound sound(Theme theme);

std::string_view title(Event event);
std::string_view detail(Event event);
std::string_view section(Event event);
std::string_view symbol(Event event);
std::vector<Note> phrase(Event event);
double loudness(Event event);
double maxTail(Event event);  // infinity when the theme's tail alone counts

// The resource name of the recorded sample of the pair (without extension), or nothing.
std::optional<std::string> recordedName(Event event, Theme theme);
// That sample in `resources`, when the name exists and the file is there.
std::optional<std::filesystem::path> recorded(Event event, Theme theme, const std::filesystem::path& resources);
// The resource name of one take (1…3) of an interface sound: "zezurizu/ui-card-2".
std::string interfaceResourceName(Interface sound, int take);
// The player cache keys: "wood.completed", "ui-card-2".
std::string cacheKey(Event event, Theme theme);
std::string cacheKey(Interface sound, int take);
// The file extension of every recorded sample.
inline constexpr std::string_view resourceExtension = ".wav";

// The interleaved stereo samples at 44,100 Hz of the event's sound in the theme.
std::vector<float> render(Event event, Theme theme);
// A complete 16-bit stereo PCM WAV file of the samples.
std::string wav(const std::vector<float>& samples);
// A PCM WAV file (8, 16, 24 or 32-bit integer or 32-bit float, any channel count, a rate
// from 8 to 192 kHz) as interleaved stereo floats at 44,100 Hz, at most
// `maximumDecodedFrames` of them; nothing for anything else. A cue lasts a second or two: a
// rate no recorder uses, or minutes of sound, would only turn a few bytes into gigabytes.
inline constexpr std::uint32_t lowestSampleRate = 8000;
inline constexpr std::uint32_t highestSampleRate = 192000;
inline constexpr std::size_t maximumDecodedFrames = 44100 * 60;
inline constexpr std::size_t maximumFileBytes = 32 * 1024 * 1024;
std::optional<std::vector<float>> decoded(const std::filesystem::path& file);
std::optional<std::vector<float>> decodedWAV(std::string_view bytes);
// `bars` (at least 1) heights in [0, 1] of the first 1.2 s of the sound.
std::vector<float> outline(Event event, Theme theme, int bars, const std::filesystem::path& resources);
std::vector<float> outline(const std::vector<float>& samples, int bars);

}  // namespace AlertSound

std::string_view rawValue(AlertSound::Interface sound);

namespace AlertSoundInterfaces {
inline constexpr std::array<AlertSound::Interface, 6> allCases{
    AlertSound::Interface::expand,  AlertSound::Interface::collapse, AlertSound::Interface::card,
    AlertSound::Interface::approve, AlertSound::Interface::deny,     AlertSound::Interface::drop};
std::optional<AlertSound::Interface> fromRawValue(std::string_view raw);
}  // namespace AlertSoundInterfaces

}  // namespace veviva
