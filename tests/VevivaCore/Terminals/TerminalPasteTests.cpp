/*
 * Checks how a message becomes a bracketed paste, either as an AppleScript expression or as raw
 * bytes.
 */
#include "VevivaCore/Terminals/TerminalPaste.h"

#include <gtest/gtest.h>

using namespace veviva;

namespace {
// The escape character is built from its number, 27, so the script's source holds no raw control
// character.
std::string wrapped(const std::string& joined) {
    return "(character id 27) & \"[200~\" & " + joined + " & (character id 27) & \"[201~\"";
}
}  // namespace

// Line ends of all three kinds become one return, while other control characters except tab are
// dropped; without its escape, "[31m" stays as plain text.
TEST(TerminalPaste, AppleScriptExpressionOfAMessage) {
    struct Case {
        std::string text;
        std::string joined;
    };
    const std::vector<Case> cases{
        {"hello", "\"hello\""},
        {"", "\"\""},
        {"a\r\nb", "\"a\" & return & \"b\""},
        {"a\rb\nc", "\"a\" & return & \"b\" & return & \"c\""},
        {"end\n", "\"end\" & return & \"\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"esc\x1b[31m bell\x07 del\x7f c1\xc2\x9b tab\tkept", "\"esc[31m bell del c1 tab\tkept\""},
        {"中文\n第二行", "\"中文\" & return & \"第二行\""},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalPaste::appleScript(c.text), wrapped(c.joined)) << c.text;
}

TEST(TerminalPaste, BracketedBytesCarryTheSameLines) {
    // The escape in the message is removed, so only the two markers carry one and the text cannot
    // end the paste early.
    EXPECT_EQ(TerminalPaste::bracketed("first\r\nsecond\x1b"), "\x1b[200~first\rsecond\x1b[201~");
    EXPECT_EQ(TerminalPaste::bracketed(""), "\x1b[200~\x1b[201~");
}
