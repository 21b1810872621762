#pragma once
// A status summary is a tag word and a sentence; the tag picks the symbol shown with it. A
// title is the headline of a model's answer.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veviva::SummaryLine {

// Tag → symbol name, 25 entries, all tags in lower case.
const std::map<std::string, std::string>& symbols();

struct Parsed {
    std::optional<std::string> symbol;
    std::string text;
    bool operator==(const Parsed&) const = default;
};

// The symbol of the reply's leading tag, and the sentence after it; a reply without a known
// tag gives no symbol and the whole trimmed reply.
Parsed parse(std::string_view reply);

// The first non-empty line, without a "标题：" or "短标题：" label, quotes, brackets and
// sentence punctuation at its ends; at most `limit` characters (no ellipsis).
std::string headline(std::string_view text, std::optional<std::size_t> limit = std::nullopt);

}  // namespace veviva::SummaryLine
