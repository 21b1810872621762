/*
 * Reduces text from other programs to a bounded string for display. Both label and menuLabel cut
 * their input to 4096 bytes before any other work, pass it through validUTF8 because that cut can
 * split a character, and escape it before the final length cut. Only label resolves markup,
 * through plainText; menuLabel takes its input as literal text and rewrites the underscores and
 * ampersands instead. The functions keep no state between calls.
 */
#include "VevivaCore/Pocket/StatusItemText.h"

#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/VisibleText.h"

namespace veviva::statusnotifier {

// One pass, so the output of an entity is not read again: "&amp;lt;" becomes "&lt;", not "<".
std::string plainText(std::string_view markup) {
    std::string out;
    out.reserve(markup.size());
    for (std::size_t i = 0; i < markup.size(); ++i) {
        const char c = markup[i];
        if (c == '<') {
            const std::size_t end = markup.find('>', i);
            // A "<" that is never closed drops the rest of the text: "a < b" gives "a ".
            if (end == std::string_view::npos) break;
            // A line break in markup is a space in one line.
            const std::string tag = text::lowercasedASCII(markup.substr(i + 1, end - i - 1));
            // Prefix tests, so "br/", "br /" and tags with attributes count too; other tags vanish
            // without leaving a space.
            if (tag.starts_with("br") || tag.starts_with("/p") || tag.starts_with("/div")) out += ' ';
            i = end;
            continue;
        }
        if (c == '&') {
            static const std::pair<std::string_view, std::string_view> entities[] = {
                {"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"},  {"&quot;", "\""},
                {"&apos;", "'"}, {"&#39;", "'"}, {"&nbsp;", " "}};
            bool matched = false;
            for (const auto& [entity, replacement] : entities)
                if (markup.substr(i, entity.size()) == entity) {
                    out += replacement;
                    // One less than the entity's length, as the loop's own ++i takes the last
                    // step.
                    i += entity.size() - 1;
                    matched = true;
                    break;
                }
            if (matched) continue;
        }
        out += c;
    }
    return out;
}

std::string label(std::initializer_list<std::string_view> texts) {
    for (std::string_view candidate : texts) {
        // Markup goes before the whitespace is collapsed, since a tag can leave extra spaces
        // behind.
        std::string line = text::collapseWhitespace(plainText(text::validUTF8(candidate.substr(0, 4096))));
        line = visibletext::escaped(text::trim(line), visibletext::LineBreaks::escape);
        // Tested after the clean-up, so a text made only of tags, like "<b></b>", counts as blank
        // and the next candidate gets its turn.
        if (!line.empty()) return text::prefix(line, labelLimit);
    }
    return {};
}

// "_Open__A&B" gives "&Open_A&&B": the first "_" becomes the key mark, the pair one "_", and the
// "&" is doubled. The limit of 120 applies before the doubling, so the result can be longer. A
// single "_" at the very end marks nothing and is dropped.
std::string menuLabel(std::string_view raw) {
    const std::string label =
        text::prefix(visibletext::escaped(text::validUTF8(raw.substr(0, 4096)), visibletext::LineBreaks::escape), 120);
    std::string out;
    bool marked = false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '&') {
            out += "&&";
        } else if (c != '_') {
            out += c;
        } else if (i + 1 < label.size() && label[i + 1] == '_') {
            out += '_';
            ++i;
        } else if (i + 1 < label.size() && !marked) {
            // Only the first one marks a key; Qt has no way to mark "&" itself, so that shows plain.
            marked = true;
            // The key would fall on an "&", so the pair "_&" becomes one literal "&&" and uses up
            // the mark.
            if (label[i + 1] == '&') {
                out += "&&";
                ++i;
            } else {
                out += '&';
            }
        }
        // Any other single "_" is not shown.
    }
    return out;
}

}  // namespace veviva::statusnotifier
