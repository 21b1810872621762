// What the long connection's codec and joiner cost beside copying the same bytes once: a
// frame of 100,000 headers decoded and encoded again, and 64 pieces of 128 KiB decoded and
// joined into an 8 MiB event. The ratio to memcpy of the encoded bytes stays flat when the
// sizes double (no step may be worse than linear).
//
//   feishu-frames-bench [--rounds N]
#include "bench/BenchSupport.h"
#include "VevivaCore/Remote/FeishuFrames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace veviva;

namespace {


volatile std::size_t sink = 0;

std::vector<std::string> pieces(std::size_t count, std::size_t bytes) {
    std::vector<std::string> encoded;
    for (std::size_t i = 0; i < count; ++i) {
        Feishu::Frame frame;
        frame.method = Feishu::Frame::data;
        frame.headers = {{"type", "event"},
                         {"message_id", "m"},
                         {"sum", std::to_string(count)},
                         {"seq", std::to_string(i)}};
        frame.payload.assign(bytes, static_cast<char>('a' + i % 26));
        encoded.push_back(frame.encoded());
    }
    return encoded;
}

std::string headers(std::size_t count) {
    Feishu::Frame frame;
    for (std::size_t i = 0; i < count; ++i) frame.headers.push_back({"k" + std::to_string(i), "value"});
    return frame.encoded();
}

double floorOf(int rounds, const std::vector<std::string>& inputs) {
    std::size_t total = 0;
    for (const auto& input : inputs) total += input.size();
    std::string target(total, '\0');
    return benchsupport::bestOf(rounds, [&] {
        std::size_t at = 0;
        for (const auto& input : inputs) {
            std::memcpy(target.data() + at, input.data(), input.size());
            at += input.size();
        }
        sink = sink + static_cast<unsigned char>(target[total / 2]);
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

    std::printf("%-10s %8s %12s %12s %8s\n", "case", "size", "work (ms)", "memcpy (ms)", "ratio");
    for (std::size_t scale : {1, 2}) {
        // Headers: decoded, then encoded again.
        const std::string many = headers(50'000 * scale);
        const double headerWork = benchsupport::bestOf(rounds, [&] {
            auto frame = Feishu::Frame::decoding(many);
            sink = sink + frame->encoded().size();
        });
        const double headerFloor = floorOf(rounds, {many});
        std::printf("%-10s %7zuk %12.3f %12.3f %8.1f\n", "headers", 50 * scale, headerWork * 1e3, headerFloor * 1e3,
                    headerWork / headerFloor);

        // Pieces: 64 of them joined into 4 or 8 MiB.
        const auto split = pieces(64, 64 * 1024 * scale);
        const double joinWork = benchsupport::bestOf(rounds, [&] {
            Feishu::Parts parts;
            const Date now{};
            for (const auto& bytes : split) {
                auto frame = Feishu::Frame::decoding(bytes);
                if (auto joined = parts.add(*frame, now)) sink = sink + joined->size();
            }
        });
        const double joinFloor = floorOf(rounds, split);
        std::printf("%-10s %6zuM %12.3f %12.3f %8.1f\n", "pieces", 4 * scale, joinWork * 1e3, joinFloor * 1e3,
                    joinWork / joinFloor);
    }
    return 0;
}
