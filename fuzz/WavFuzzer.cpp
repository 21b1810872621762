// The sound files' reader: any bytes give nothing or interleaved stereo samples at 44.1 kHz,
// never more than its limit of frames, whatever rate, length or channel count the file
// claims. Seeds: the program's own sounds.
#include "VevivaCore/Alerts/AlertSound.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto samples = AlertSound::decodedWAV(bytes);
    if (!samples) return 0;
    if (samples->size() % 2 != 0 || samples->size() > 2 * AlertSound::maximumDecodedFrames) __builtin_trap();
    // At the lowest rate a byte of eight-bit mono becomes at most six frames (rounded up).
    if (samples->size() > 2 * (6 * size + 1)) __builtin_trap();
    (void)AlertSound::outline(*samples, 40);
    return 0;
}
