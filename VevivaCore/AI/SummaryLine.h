#pragma once
// A status summary is a tag word and a sentence; the tag picks the symbol shown with it.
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

}  // namespace veviva::SummaryLine
