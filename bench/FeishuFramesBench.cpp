// What the long connection's codec and joiner cost beside copying the same bytes once: a
// frame of the most headers taken decoded and encoded again, and 64 pieces of 128 KiB decoded
// and joined into an 8 MiB event. The ratio to memcpy of the encoded bytes stays flat when the
// sizes double (no step may be worse than linear). And what hostile input costs: a 4 MiB
// frame of 2,097,152 empty headers (refused) and a 781 KiB message holding its mention key
// 100,000 times, and DingTalk's gateway text of 4 MiB with 300,000 headers or a message of
// 200,000 members, each of which must take well under 100 ms.
//
//   feishu-frames-bench [--rounds N]
#include "VevivaCore/Remote/DingTalk/DingTalk.h"
#include "VevivaCore/Remote/Feishu/FeishuFrames.h"
#include "bench/BenchSupport.h"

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
        frame.headers = {{"type", "event"}, {"message_id", "m"}, {"sum", std::to_string(count)}, {"seq", std::to_string(i)}};
        frame.payload.assign(bytes, static_cast<char>('a' + i % 26));
        encoded.push_back(frame.encoded());
    }
    return encoded;
}

std::string headers(std::size_t count, std::size_t valueBytes) {
    Feishu::Frame frame;
    for (std::size_t i = 0; i < count; ++i) frame.headers.push_back({"k" + std::to_string(i), std::string(valueBytes, 'v')});
    return frame.encoded();
}

// A message event whose text is the mention key `repeats` times.
std::string mentioned(std::size_t repeats) {
    std::string text;
    for (std::size_t i = 0; i < repeats; ++i) text += "@_user_1";
    const Json content{{"text", text}};
    const Json event{{"schema", "2.0"},
                     {"header", {{"event_id", "e1"}, {"event_type", "im.message.receive_v1"}}},
                     {"event",
                      {{"sender", {{"sender_id", {{"open_id", "ou_1"}}}, {"sender_type", "user"}}},
                       {"message",
                        {{"message_id", "om_1"},
                         {"chat_id", "oc_1"},
                         {"chat_type", "group"},
                         {"message_type", "text"},
                         {"content", content.dump()},
                         {"mentions", Json::array({{{"key", "@_user_1"}, {"name", "bot"}}})}}}}}};
    return event.dump();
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
        // Headers: the most a frame may carry, each value 32 KiB or 64 KiB, decoded and encoded again.
        const std::string many = headers(Feishu::Frame::maximumHeaders, 32 * 1024 * scale);
        const double headerWork = benchsupport::bestOf(rounds, [&] {
            auto frame = Feishu::Frame::decoding(many);
            sink = sink + frame->encoded().size();
        });
        const double headerFloor = floorOf(rounds, {many});
        std::printf("%-10s %6zuM %12.3f %12.3f %8.1f\n", "headers", 2 * scale, headerWork * 1e3, headerFloor * 1e3,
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

    // Hostile: 4 MiB of empty headers, refused; the mention key 100,000 times in one message.
    std::string empty;
    for (std::size_t i = 0; i < 2'097'152; ++i) empty += std::string("\x2a\x00", 2);
    const double refused = benchsupport::bestOf(rounds, [&] { sink = sink + Feishu::Frame::decoding(empty).has_value(); });
    std::printf("%-10s %6zuM %12.3f %12.3f %8.1f  (refused: %s)\n", "empty-hdr", empty.size() >> 20, refused * 1e3,
                floorOf(rounds, {empty}) * 1e3, refused / floorOf(rounds, {empty}),
                Feishu::Frame::decoding(empty) ? "no" : "yes");
    const std::string keys = mentioned(100'000);
    const double mentions = benchsupport::bestOf(rounds, [&] {
        auto event = Feishu::event(keys);
        sink = sink + (event && event->inbound);
    });
    std::printf("%-10s %6zuk %12.3f %12.3f %8.1f\n", "mentions", keys.size() >> 10, mentions * 1e3,
                floorOf(rounds, {keys}) * 1e3, mentions / floorOf(rounds, {keys}));

    // DingTalk: a frame whose headers hold 300,000 keys; a message of 200,000 members.
    std::string many = "{\"type\":\"CALLBACK\",\"headers\":{";
    for (int i = 0; i < 300'000; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"\"";
    many += "},\"data\":\"{}\"}";
    const double headerFrame = benchsupport::bestOf(rounds, [&] { sink = sink + DingTalk::frame(many).has_value(); });
    std::printf("%-10s %6zuk %12.3f %12.3f %8.1f\n", "dt-headers", many.size() >> 10, headerFrame * 1e3,
                floorOf(rounds, {many}) * 1e3, headerFrame / floorOf(rounds, {many}));
    std::string members = "{";
    for (int i = 0; i < 200'000; ++i) members += "\"k" + std::to_string(i) + "\":1,";
    members += "\"senderStaffId\":\"u\",\"msgtype\":\"text\",\"text\":{\"content\":\"1234\"}}";
    const DingTalk::Frame carried{"CALLBACK", std::string(DingTalk::robotTopic), "m", members};
    const double message = benchsupport::bestOf(rounds, [&] { sink = sink + DingTalk::incoming(carried).has_value(); });
    std::printf("%-10s %6zuk %12.3f %12.3f %8.1f\n", "dt-message", members.size() >> 10, message * 1e3,
                floorOf(rounds, {members}) * 1e3, message / floorOf(rounds, {members}));
    return 0;
}
