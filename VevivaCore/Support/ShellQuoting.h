#pragma once
// Shell text built from outside data: every value is one quoted word, and text that a
// terminal could act on (control or invisible format characters) is refused by the caller.
#include <string>
#include <string_view>

namespace veviva::shell {

// One POSIX shell word equal to `value`: single quotes around it, each inner single
// quote written as '"'"' (close, double-quoted quote, reopen).
std::string quote(std::string_view value);

// True when `utf8` holds a scalar of general category Cc or Cf (line feed, tab, escape,
// zero-width and bidirectional marks, …), or is not valid UTF-8 (a stray byte could be
// read by a terminal as a C1 control).
bool hasControlCharacters(std::string_view utf8);

}  // namespace veviva::shell
