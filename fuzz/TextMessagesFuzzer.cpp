// A file of any text split into chat messages: never more than asked for, each part within
// its limit, none of them holding a command link.
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Support/Text.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = 1 + data[0] % 64;
    const std::size_t maxParts = data[1] % 6;
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    auto keep = [](const std::string&, const std::string&) { return std::string(); };
    for (bool markdown : {true, false}) {
        auto messages = Mate::textMessages(text, "f.md", markdown, limit, maxParts);
        if (!messages) continue;
        if (messages->empty() || messages->size() > maxParts) __builtin_trap();
        for (const auto& message : *messages) {
            if (!text::isValidUTF8(message.text())) __builtin_trap();
            if (!Mate::links(message.text(), keep).links.empty()) __builtin_trap();
            if (markdown) {
                // The header ends at the first blank line; the part after it keeps to the limit.
                const auto body = message.text().substr(message.text().find("\n\n") + 2);
                if (text::characterCount(body) > limit + 1) __builtin_trap();
            }
        }
    }
    return 0;
}
