#pragma once
// Inline Markdown of one block's text, read inline-only: emphasis, strong emphasis, code
// spans, strikethrough, links and autolinks, backslash escapes and character references.
// Block syntax ("1. ", "- ", "#", ">") is never interpreted and every space and line break
// stays. The result is a flat list of runs, each with the styles it carries.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::InlineMarkdown {

struct Run {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    std::optional<std::string> link;  // the destination, unescaped
    bool operator==(const Run&) const = default;
};

// Nothing for text that cannot be read (not valid UTF-8); the caller shows it plain.
std::optional<std::vector<Run>> parse(std::string_view text);

// A compact form for tests: plain runs as they are, a styled run as "{flags:text}" with the
// flags S strong, E emphasis, C code, X strikethrough, and "<url>" for a link.
std::string describe(const std::vector<Run>& runs);

}  // namespace veviva::InlineMarkdown
