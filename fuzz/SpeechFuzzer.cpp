// The speech service's reply as a line is spoken: the bytes split into event lines (in pieces
// whose sizes the input's first byte chooses, as the wire splits them), each "data:" line
// read for its audio and the audio queued on a player. No line handed on is longer than the
// splitter's limit, no event gives more audio than its line could carry, and the player
// never queues past its limit. No seeds.
#include "Platform/Media/AudioOutput.h"
#include "VevivaCore/Alerts/StreamedSpeech.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace veviva;

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

// Small enough for the fuzzer to reach; the program's limit is the same rule at 1 MiB.
constexpr std::size_t maximumLine = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    audio::RecordingAudioOutput output;
    output.setInstantPlayback(true);
    std::unique_ptr<PCMStreamPlayer> player;
    LineSplitter splitter(maximumLine);
    bool done = false, refused = false;
    std::size_t lines = 0;
    auto onLine = [&](std::string_view line) {
        check(line.size() <= maximumLine);
        ++lines;
        auto payload = StreamedSpeech::dataOf(line);
        if (!payload) return true;
        if (*payload == "[DONE]") {
            done = true;
            return false;
        }
        auto audio = StreamedSpeech::audioOf(*payload);
        if (!audio) return true;
        check(audio->size() <= payload->size() * 3 / 4);
        if (!player) player = std::make_unique<PCMStreamPlayer>(output);
        if (!player->append(*audio)) {
            refused = true;
            return false;
        }
        return true;
    };
    for (std::size_t at = 0; at < stream.size() && !done && !refused && !splitter.overlong(); at += piece)
        splitter.feed(stream.substr(at, piece), onLine);
    if (!done && !refused && !splitter.overlong()) splitter.finish(onLine);
    check(lines <= stream.size() + 1);
    if (player) {
        check(player->frames() <= PCMStreamPlayer::maximumFrames);
        check(player->frames() <= stream.size() / 2);
        player->stop();
    }
    return 0;
}
