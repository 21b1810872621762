#pragma once
// Text that an agent wrote may hide what it does: a carriage return or an ANSI escape that
// redraws a line, a bidirectional override that reverses what follows, a zero-width
// character between letters. Previews show every such character as a visible escape
// ("\x1B", "\u{202E}") so that what the user reads is what runs.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::visibletext {

struct Piece {
    std::string text;
    bool escape = false;  // a stand-in for an invisible character, for views that tint it
    bool operator==(const Piece&) const = default;
};

enum class LineBreaks { keep, escape };

// Control characters (but tab and, with `keep`, line feed), format characters (bidirectional
// controls, zero-width characters, the byte order mark, soft hyphens), the line and paragraph
// separators and bad UTF-8 become escapes; so does every combining mark past the first
// `maximumCombiningRun` on one letter, which no script needs and which would take a text
// layout ages to pile up. Everything else stays as it is.
inline constexpr std::size_t maximumCombiningRun = 16;

std::vector<Piece> pieces(std::string_view text, LineBreaks lineBreaks = LineBreaks::keep);
std::string escaped(std::string_view text, LineBreaks lineBreaks = LineBreaks::keep);
// Whether `escaped` would change the text.
bool hasInvisible(std::string_view text, LineBreaks lineBreaks = LineBreaks::keep);

}  // namespace veviva::visibletext
