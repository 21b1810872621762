// The assistant model's answer, whatever it holds: a turn or nothing, never a failure, and
// a turn keeps to its shape (trimmed, lower-case letters, known scopes, no empty edit).
#include "VevivaCore/Remote/Assistant/AssistantTurn.h"
#include "VevivaCore/Support/Text.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view answer(reinterpret_cast<const char*>(data), size);
    auto turn = AssistantTurn::parse(answer);
    if (!turn) return 0;
    if (turn->reply != text::trim(turn->reply)) __builtin_trap();
    for (const auto& command : turn->commands)
        if (command.empty() || command != text::trim(command)) __builtin_trap();
    for (const auto& letter : turn->read)
        if (letter.empty() || letter != text::lowercased(letter)) __builtin_trap();
    for (const auto* edits : {&turn->remember, &turn->forget})
        for (const auto& edit : *edits)
            if (edit.text.empty() || (edit.scope != "global" && edit.scope != "person" && edit.scope != "task"))
                __builtin_trap();
    return 0;
}
