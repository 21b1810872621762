// Claude Code transcripts: the lines of a file's head and tail, consumed as the session
// reader does, and the status read from them. Seeds: recorded transcripts.
#include "VevivaCore/Claude/ClaudeSessionReader.h"

#include <cstddef>
#include <cstdint>

using namespace veviva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ClaudeSessionReader::TimestampParser fractional{true}, standard{false};
    for (bool tail : {false, true}) {
        for (bool state : {true, false}) {
            ClaudeSessionReader::ParsedTranscript transcript;
            transcript.consume(ClaudeSessionReader::completeLines(bytes, tail), "0f8fad5b-d9cb-469f-a165-70867728950e",
                               state, fractional, standard);
            (void)transcript.resolved(Date{});
            (void)transcript.resolved(Date::max());
        }
    }
    (void)fractional.parse(bytes);
    (void)standard.parse(bytes);
    return 0;
}
