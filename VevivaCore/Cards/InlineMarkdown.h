#pragma once
// Inline Markdown of one block's text, read inline-only: emphasis, strong emphasis, code
// spans, strikethrough, links and autolinks, backslash escapes and character references.
// Block syntax ("1. ", "- ", "#", ">") is never interpreted and every space and line break
// stays. The result is a flat list of runs, each with the styles it carries.
//
// Replies can be long and written by anyone: reading takes time in proportion to the text
// (every failed construct remembers how far it looked), the tree is walked without
// recursion, and nesting stops at `maximumNesting` levels.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::InlineMarkdown {

// Emphasis, links and images inside one another no deeper than this.
inline constexpr std::size_t maximumNesting = 32;

struct Run {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    // The destination, unescaped: one string that every run of the link's text shares.
    std::shared_ptr<const std::string> link;
    // Destinations compare by their text.
    bool operator==(const Run& other) const;
    bool hasStyleOf(const Run& other) const;
};

// Nothing for text that cannot be read (not valid UTF-8, or nested past `maximumNesting`);
// the caller shows it plain.
std::optional<std::vector<Run>> parse(std::string_view text);

// A compact form for tests: plain runs as they are, a styled run as "{flags:text}" with the
// flags S strong, E emphasis, C code, X strikethrough, and "<url>" for a link.
std::string describe(const std::vector<Run>& runs);

}  // namespace veviva::InlineMarkdown
