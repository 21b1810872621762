// What the phone bot's text rules cost on hostile text, beside the floor of counting its
// characters once: command links found in a text full of near-links, a file split into
// messages, a chat line read by the command grammar, DingTalk's group text of near-links and
// a gateway frame carrying such a message, each at 256 KiB and at 1 MiB. The
// ratio to the floor must not grow with the size (no rule may be worse than linear).
//
//   remote-text-bench [--rounds N]
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Remote/DingTalk/DingTalk.h"
#include "VevivaCore/Support/Text.h"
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

// `piece` repeated up to `bytes`.
std::string repeated(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

volatile std::size_t sink = 0;

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

    struct Input {
        const char* name;
        std::function<std::string(std::size_t)> make;
        std::function<void(const std::string&)> run;
    };
    const std::vector<Input> inputs{
        {"links",
         // Links with broken escapes, stray brackets before each marker, CJK and combining marks.
         [](std::size_t bytes) { return repeated("[[[段落é\u0301[标签](zv:%E4%B8%2F) ](x) [", bytes) + "](zv:end"; },
         [](const std::string& text) {
             auto rewritten = Mate::links(text, [](const std::string& l, const std::string& c) { return l + c; });
             sink = sink + rewritten.text.size();
         }},
        {"textMessages",
         // Short and long lines, blank lines, CJK, carriage returns and combining marks, never cut short.
         [](std::size_t bytes) {
             return repeated("第一行 [x](zv:y)\r\n\n" + std::string(5000, 'a') + "\ne\u0301\u0301 中文 # 标题\n", bytes);
         },
         [](const std::string& text) {
             auto messages = Mate::textMessages(text, "report.md", false, 3500, 1'000'000);
             sink = sink + (messages ? messages->size() : 0);
         }},
        {"parse",
         // Mentions to skip, full-width forms, zero-width characters, then a long message.
         [](std::size_t bytes) {
             return repeated("@ｂｏｔ\u200B ", bytes / 2) + "／ａ " + repeated("跑一下测试，ｏｋ？\u200B ", bytes / 2);
         },
         [](const std::string& text) {
             auto command = RemoteCommand::parse(text, true, {});
             sink = sink + (command ? 1 : 0);
         }},
        {"groupText",
         [](std::size_t bytes) {
             return repeated("[[[段落é\u0301[标签](dtmd://dingtalkclient/sendMessage?content=%E4%B8%2F) ](x) [", bytes) +
                    "](dtmd://dingtalkclient/sendMessage?content=end";
         },
         [](const std::string& text) { sink = sink + DingTalk::groupText(text).size(); }},
        {"frame",
         // One robot message whose rich text is every kind of element, escapes and CJK included.
         [](std::size_t bytes) {
             const std::string element = R"({\"text\":\"段落\\u00e9\\n\"},{\"downloadCode\":\"c\"},)";
             return R"({"type":"CALLBACK","headers":{"topic":"/v1.0/im/bot/messages/get","messageId":"m"},)"
                    R"("data":"{\"senderStaffId\":\"u\",\"msgtype\":\"richText\",\"content\":{\"richText\":[)" +
                    repeated(element, bytes) + R"({\"text\":\"end\"}]}}"})";
         },
         [](const std::string& text) {
             auto frame = DingTalk::frame(text);
             auto message = frame ? DingTalk::incoming(*frame) : std::nullopt;
             sink = sink + (message ? message->files.size() : 0) + (frame ? DingTalk::ack(*frame)->size() : 0);
         }},
    };

    std::printf("%-13s %9s %12s %12s %8s\n", "rule", "size", "rule (ms)", "floor (ms)", "ratio");
    for (const Input& input : inputs) {
        double ratios[2] = {0, 0};
        int column = 0;
        for (std::size_t size : {std::size_t(256) << 10, std::size_t(1) << 20}) {
            const std::string text = input.make(size);
            const double rule = benchsupport::bestOf(rounds, [&] { input.run(text); });
            const double floor = benchsupport::bestOf(rounds, [&] { sink = sink + (text::characterCount(text)); });
            ratios[column++] = rule / floor;
            std::printf("%-13s %8zuK %12.2f %12.2f %8.2f\n", input.name, text.size() >> 10, rule * 1e3, floor * 1e3,
                        rule / floor);
        }
        std::printf("%-13s growth of the ratio from 256 KiB to 1 MiB: %.2f\n", input.name, ratios[1] / ratios[0]);
    }
    return 0;
}
