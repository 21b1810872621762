// Command links in any text: finding them never fails, outside text passed through
// `untrusted` never holds one, and a link we make reads back as exactly its command.
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Support/Text.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto keep = [](const std::string& label, const std::string& command) { return label + command; };
    (void)Mate::links(input, keep);
    if (!Mate::links(Mate::untrusted(input).text(), keep).links.empty()) __builtin_trap();

    const std::string target = Mate::url(input);
    if (target.find_first_of(")]") != std::string::npos) __builtin_trap();
    // Split the input into a label and a command at its first NUL, or use it as both.
    const std::size_t split = input.find('\0');
    std::string_view label = split == std::string_view::npos ? input : input.substr(0, split);
    std::string_view command = split == std::string_view::npos ? input : input.substr(split + 1);
    const Mate::Markdown message = Mate::untrusted(input) + Mate::link(label, command) + Mate::quote(input);
    auto found = Mate::links(message.text(), keep).links;
    if (found.size() != 1) __builtin_trap();
    if (text::isValidUTF8(command) && found[0].command != command) __builtin_trap();
    return 0;
}
