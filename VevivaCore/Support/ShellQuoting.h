#pragma once
// Shell text built from outside data: every value is one quoted word, and text that a
// terminal could act on (control or invisible format characters) is refused by the caller.
#include <string>
#include <string_view>

namespace veviva::shell {

// Both give one POSIX shell word equal to `value`, in single quotes; they differ only in
// how an inner single quote is written. Each caller keeps the form its output always had
// (agents' settings and stored scripts are compared as text).

// An inner single quote as '\'' (close, backslash-escaped quote, reopen): it's → 'it'\''s'.
std::string quoteWithBackslashedQuotes(std::string_view value);

// An inner single quote as '"'"' (close, double-quoted quote, reopen): it's → 'it'"'"'s'.
std::string quoteWithDoubleQuotedQuotes(std::string_view value);

// True when `utf8` holds a scalar of general category Cc or Cf (line feed, tab, escape,
// zero-width and bidirectional marks, …), or is not valid UTF-8 (a stray byte could be
// read by a terminal as a C1 control).
bool hasControlCharacters(std::string_view utf8);

}  // namespace veviva::shell
