#pragma once
// JSON text read from files and peers. nlohmann's copy, comparison and writing recurse once
// per level of nesting, so a document nested deep enough overflows whatever stack touches
// it; every document from outside is checked here before anything recursive sees it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace veviva::jsontext {

// Far beyond what any agent or settings file nests, far below what a stack can take.
inline constexpr std::size_t maximumNesting = 1000;

// Hands `visit` each character of `text` outside its strings (quotes included), until it
// returns false; false when it stopped. One pass, nothing parsed.
template <typename Visit>
bool eachOutsideStrings(std::string_view text, Visit visit) {
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else {
            if (c == '"') inString = true;
            if (!visit(c)) return false;
        }
    }
    return true;
}

// Whether arrays and objects in `text` nest deeper than `limit`, counted on the raw text.
bool nestsDeeperThan(std::string_view text, std::size_t limit = maximumNesting);

// One document from a file or a peer; nothing when it is not valid JSON, holds a NUL byte
// anywhere (the parser would stop there and take the rest for nothing) or nests deeper
// than `limit`. Never throws.
std::optional<nlohmann::json> parse(std::string_view text, std::size_t limit = maximumNesting);

// Whether writing the parsed document out again gives back every number of `text` with its
// value: false for an integer beyond 64 bits, which is read as a float. (A number beyond a
// double does not parse at all.) Meaningful only for text that parses.
bool numbersSurviveRewriting(std::string_view text);

}  // namespace veviva::jsontext
