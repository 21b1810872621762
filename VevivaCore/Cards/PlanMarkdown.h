#pragma once
// Plans and final replies arrive as Markdown. This splits such text into a flat list of
// blocks, one line at a time (a fence opens and closes code, "|" lines gather into a
// table); inline markup stays in the texts for the renderer. Pure, callable anywhere.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva::PlanMarkdown {

struct Heading {
    int level = 1;  // 1 to 6
    std::string text;
    bool operator==(const Heading&) const = default;
};
struct Bullet {
    int indent = 0;  // leading spaces ÷ 2
    std::string text;
    bool operator==(const Bullet&) const = default;
};
struct Code {
    std::string text;  // the lines joined with "\n", untrimmed
    bool operator==(const Code&) const = default;
};
struct Table {
    std::vector<std::string> header;  // empty without a separator row
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Table&) const = default;
};
struct Quote {
    std::string text;
    bool operator==(const Quote&) const = default;
};
struct Paragraph {
    std::string text;
    bool operator==(const Paragraph&) const = default;
};
struct Rule {
    bool operator==(const Rule&) const = default;
};

// The cases in their fixed order.
using Block = std::variant<Heading, Bullet, Code, Table, Quote, Paragraph, Rule>;

std::vector<Block> blocks(std::string_view text);

// A readable form for test messages and logs: "heading(2, Title)", "rule", ….
std::string describe(const Block& block);

}  // namespace veviva::PlanMarkdown
