/*
 * Checks TOML text and switches on `hooks` in its `features` table by editing the text itself, so
 * the rest of the document keeps its layout. Positions from the parser are turned into byte
 * offsets and used to build one or more edited texts. These are parsed in turn, and one is
 * accepted only when it equals the original document with that single setting changed. Text that
 * does not parse gives no edit.
 */
#include "VevivaCore/Support/TomlCheck.h"

#include <sstream>
#include <toml++/toml.h>
#include <vector>

namespace veviva::tomlcheck {

std::optional<std::string> parseError(std::string_view text) {
    try {
        (void)toml::parse(text);
        return std::nullopt;
    } catch (const toml::parse_error& error) {
        std::ostringstream out;
        out << error.description() << " (" << error.source().begin << ")";
        return out.str();
    }
}

std::optional<bool> boolean(std::string_view text, std::string_view dottedPath) {
    try {
        toml::table table = toml::parse(text);
        // No conversion takes place: a missing path, or a value such as 1 or "true", gives
        // nothing.
        return table.at_path(dottedPath).value_exact<bool>();
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

namespace {

std::optional<toml::table> parsed(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The original document as it should read once the feature is on.
toml::table withHooksFeature(toml::table document) {
    if (!document.contains("features")) document.insert("features", toml::table{});
    // When `features` exists but is not a table, the document stays as it was.
    if (toml::table* features = document["features"].as_table()) features->insert_or_assign("hooks", true);
    return document;
}

// Byte offsets of the parser's positions: lines split at "\n" (a "\r" stays on its line),
// columns counting code points, both from 1.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') starts_.push_back(i + 1);
    }
    std::size_t count() const { return starts_.size(); }
    // Start of line `line` (1-based); the text's end past the last line.
    std::size_t start(std::size_t line) const { return line - 1 < starts_.size() ? starts_[line - 1] : text_.size(); }
    // End of line `line`, before its line feed.
    std::size_t end(std::size_t line) const { return line < starts_.size() ? starts_[line] - 1 : text_.size(); }
    // A column is one code point, so each step passes a byte and its continuation bytes: in `é =
    // 1`, column 2 is byte 2. A position beyond the text gives nothing.
    std::optional<std::size_t> offset(const toml::source_position& position) const {
        if (position.line < 1 || position.line > starts_.size() || position.column < 1) return std::nullopt;
        std::size_t at = start(position.line);
        for (std::size_t column = 1; column < position.column; ++column) {
            if (at >= text_.size()) return std::nullopt;
            ++at;
            while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
        }
        return at;
    }
    bool endsWithCarriageReturn(std::size_t line) const {
        std::size_t e = end(line);
        return e > start(line) && text_[e - 1] == '\r';
    }

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// Whether the text at `at` is the table's own header: "[", the name bare or quoted, "]".
bool isFeaturesHeader(std::string_view text, std::size_t at) {
    auto skipBlanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    if (at >= text.size() || text[at] != '[') return false;
    ++at;
    if (at < text.size() && text[at] == '[') return false;  // an array of tables
    skipBlanks();
    bool matched = false;
    for (std::string_view name : {"features", "\"features\"", "'features'"}) {
        if (text.substr(at, name.size()) == name) {
            at += name.size();
            matched = true;
            break;
        }
    }
    if (!matched) return false;
    skipBlanks();
    // Requiring the bracket here rules out `[features.x]`, whose header opens another table.
    return at < text.size() && text[at] == ']';
}

std::string replaced(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
    std::string out(text.substr(0, from));
    out.append(with);
    out.append(text.substr(to));
    return out;
}

}  // namespace

std::optional<std::string> settingHooksFeature(std::string_view text) {
    auto document = parsed(text);
    if (!document) return std::nullopt;
    const toml::table* features = (*document)["features"].as_table();
    if (features) {
        // Either name set to true counts as on, and the text is returned untouched.
        for (const char* name : {"hooks", "codex_hooks"})
            if (auto on = features->get(name); on && on->value_exact<bool>() == true) return std::string(text);
    }
    const toml::table wanted = withHooksFeature(*document);
    const Lines lines(text);
    std::vector<std::string> candidates;

    if (features) {
        auto hooks = features->find("hooks");
        if (hooks != features->end()) {
            const auto& key = hooks->first.source();
            const auto& value = hooks->second.source();
            // The key's lines become "hooks = true": indentation and a comment after the value go.
            if (key.begin.line >= 1 && value.end.line >= key.begin.line && value.end.line <= lines.count()) {
                // `end` stops before the line feed but after a `\r`, so the replacement has to
                // bring its own.
                std::string line = lines.endsWithCarriageReturn(value.end.line) ? "hooks = true\r" : "hooks = true";
                // Tried first, though it can take too much: `features = { hooks = false }` would
                // become a top-level `hooks`, which the comparison below rejects in favour of the
                // next candidate.
                candidates.push_back(replaced(text, lines.start(key.begin.line), lines.end(value.end.line), line));
            }
            // Else only the value: a dotted key or an inline table keeps its shape.
            auto begin = lines.offset(value.begin), end = lines.offset(value.end);
            if (begin && end && *begin <= *end) candidates.push_back(replaced(text, *begin, *end, "true"));
        } else if (auto header = lines.offset(features->source().begin); header && isFeaturesHeader(text, *header)) {
            std::size_t line = features->source().begin.line;
            std::string inserted = lines.endsWithCarriageReturn(line) ? "hooks = true\r" : "hooks = true";
            // The key goes directly below the header, so it cannot fall into a later table. A
            // header on the last line without a line feed gets one first.
            std::size_t at = lines.end(line);
            candidates.push_back(at < text.size() ? replaced(text, at + 1, at + 1, inserted + "\n")
                                                  : std::string(text) + "\n" + inserted);
        }
    } else {
        // The table is appended at the end, where no existing key can fall under the new header,
        // with a blank line before it: `a = 1` gets two line feeds, `a = 1\n` gets one.
        std::string separator = text.empty() || text.ends_with("\n\n") ? "" : text.ends_with("\n") ? "\n" : "\n\n";
        candidates.push_back(std::string(text) + separator + "[features]\nhooks = true\n");
    }
    for (const std::string& candidate : candidates) {
        // Equality looks at keys and values, so an edit that changed another setting is discarded.
        auto result = parsed(candidate);
        if (result && *result == wanted) return candidate;
    }
    return std::nullopt;
}

bool addsOnlyHooksFeature(std::string_view original, std::string_view edited) {
    auto after = parsed(edited);
    if (!after || after->at_path("features.hooks").value_exact<bool>() != true) return false;
    auto before = parsed(original);
    // An original that does not parse offers nothing to compare, so the setting being on is
    // enough.
    return !before || withHooksFeature(*before) == *after;
}

}  // namespace veviva::tomlcheck
