// The stream gateway's text on any input: frames, acknowledgements, robot messages, taps
// and the log's shape never fail; every frame but the disconnect notice is answered with
// JSON that names its message; a message always has its sender.
#include "VevivaCore/Remote/DingTalk/DingTalk.h"
#include "VevivaCore/Support/Json.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)DingTalk::shape(input);
    (void)DingTalk::socketURL(input);
    (void)DingTalk::installedShortcuts(input);
    (void)DingTalk::check(200, input);
    (void)DingTalk::hasRead("owner", input);
    auto frame = DingTalk::frame(input);
    // The same text as a frame's data, on both topics.
    for (auto topic : {DingTalk::robotTopic, DingTalk::cardTopic}) {
        DingTalk::Frame carried{"CALLBACK", std::string(topic), "m", std::string(input)};
        if (auto message = DingTalk::incoming(carried); message && message->senderID.empty()) __builtin_trap();
        (void)DingTalk::tap(carried);
        auto ack = DingTalk::ack(carried);
        if (!ack || !json::parseObject(*ack)) __builtin_trap();
    }
    if (frame) {
        auto ack = DingTalk::ack(*frame);
        const bool notice = frame->type == "SYSTEM" && frame->topic == "disconnect";
        if (ack.has_value() == notice) __builtin_trap();
        if (ack) {
            auto parsed = json::parseObject(*ack);
            if (!parsed || (*parsed)["headers"]["messageId"] != frame->messageID) __builtin_trap();
        }
    }
    (void)DingTalk::groupText(input);
    return 0;
}
