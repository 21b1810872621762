#pragma once
// A message turned into one bracketed paste: the program in the terminal sees the whole
// message as pasted text, line breaks included, instead of lines that each end in Return.
#include <string>
#include <string_view>
#include <vector>

namespace veviva::TerminalPaste {

// The message's lines: CR LF and lone CR become LF, split at LF keeping empty lines, and
// every control character but the tab removed from each line.
std::vector<std::string> lines(std::string_view text);

// An AppleScript expression whose value is ESC "[200~", the lines separated by carriage
// returns, ESC "[201~"; the caller places it where a string value is expected.
std::string appleScript(std::string_view text);

// The same value as bytes, for terminals driven by their command-line tools.
std::string bracketed(std::string_view text);

}  // namespace veviva::TerminalPaste
