#pragma once
// Small text rules the terminal code shares: what counts as a line break, and splitting at them.
#include <string>
#include <string_view>
#include <vector>

namespace veviva::terminaltext {

// LF, VT, FF, CR, NEL (U+0085), LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isLineBreak(char32_t c);
bool containsLineBreak(std::string_view utf8);
// Splits at line breaks (CR LF counts as one); `keepEmpty` keeps empty pieces.
std::vector<std::string> splitLines(std::string_view utf8, bool keepEmpty);
// A text that is not empty and holds only the ASCII digits 0-9.
bool isAllDigits(std::string_view text);
// C0 controls, DEL and the C1 controls.
bool isControl(char32_t c);

}  // namespace veviva::terminaltext
