// The phone grammar on any chat text, in both modes, with a live three-letter code: it never
// fails, never names a code that is reserved or malformed, and reads answers within range.
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Support/Text.h"

#include <cmath>

#include <cstddef>
#include <cstdint>

using namespace veviva;

namespace {

// The code must already be in lower case as well as accepted against the live set, so a parser
// that handed back "ABC" as typed would trap here.
bool isValidCode(const std::string& code, const std::set<std::string>& live) {
    return RemoteCommand::isCode(code, live) && code == text::lowercasedASCII(code);
}

void checkCodes(const RemoteCommand& command, const std::set<std::string>& live) {
    std::visit(
        [&](const auto& value) {
            // Alternatives without a `code` member compile to nothing here, so a new command that
            // has one is checked without touching this visitor.
            if constexpr (requires { value.code; }) {
                using Code = std::decay_t<decltype(value.code)>;
                if constexpr (std::is_same_v<Code, std::string>) {
                    // Bind is exempt: its code is held to neither the live set nor lower case.
                    if (!std::holds_alternative<RemoteCommand::Bind>(command.value) && !isValidCode(value.code, live))
                        __builtin_trap();
                } else {
                    // Any other type is read as an optional, where empty means that no code was
                    // named.
                    if (value.code && !isValidCode(*value.code, live)) __builtin_trap();
                }
            }
        },
        command.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::set<std::string> live{"abc"};
    for (bool slashed : {true, false}) {
        if (auto command = RemoteCommand::parse(input, slashed, live)) checkCodes(*command, live);
    }
    (void)RemoteCommand::passThrough(input);
    // Written as a negation so that NaN traps too, along with zero, negatives and infinity.
    if (auto seconds = RemoteCommand::duration(input); seconds && !(*seconds > 0 && std::isfinite(*seconds)))
        __builtin_trap();
    const std::vector<RemoteCommand::QuestionShape> shapes{{.options = 3, .multiSelect = true},
                                                           {.options = 2, .allowsOther = true}};
    if (auto choices = RemoteCommand::choices(input, shapes)) {
        // This has to come before the loop, which indexes `shapes` by the answers' count.
        if (choices->size() != shapes.size()) __builtin_trap();
        for (std::size_t i = 0; i < choices->size(); ++i)
            if (auto* picked = std::get_if<RemoteCommand::Options>(&(*choices)[i]))
                for (auto number : picked->numbers)
                    if (number < 1 || number > shapes[i].options) __builtin_trap();
    }
    return 0;
}
