// The long connection's frames and joiner on any input: decoding never fails loudly and
// keeps no more headers than allowed, a decoded frame reads back the same after encoding,
// acknowledgements decode, pieces never join past the limits, and events read from any
// payload (a slow one is libFuzzer's time-out).
#include "VevivaCore/Remote/Feishu/FeishuFrames.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto frame = Feishu::Frame::decoding(input);
    if (frame) {
        if (frame->headers.size() > Feishu::Frame::maximumHeaders) __builtin_trap();
        if (Feishu::Frame::decoding(frame->encoded()) != frame) __builtin_trap();
        auto ack = Feishu::Frame::decoding(Feishu::ack(*frame).encoded());
        if (!ack || ack->headers.size() != frame->headers.size() + 1) __builtin_trap();
        (void)Feishu::timing(*frame, {});
        (void)Feishu::event(frame->payload);
    }
    (void)Feishu::endpoint(input);
    (void)Feishu::event(input);

    // The input as a run of pieces: each byte picks a message, a sum and an index.
    Feishu::Parts parts;
    const Date start{};
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto a = static_cast<std::uint8_t>(input[i]), b = static_cast<std::uint8_t>(input[i + 1]);
        Feishu::Frame piece;
        piece.headers = {{"type", "event"},
                         {"message_id", std::to_string(a % 40)},
                         {"sum", std::to_string(b % 70)},
                         {"seq", std::to_string((a ^ b) % 70)}};
        piece.payload = input.substr(i, b % 16);
        auto joined = parts.add(piece, start + std::chrono::seconds(i / 64));
        if (joined && joined->size() > Feishu::Parts::maximumBytes) __builtin_trap();
        if (parts.pendingCount() > Feishu::Parts::maximumPending) __builtin_trap();
    }
    return 0;
}
