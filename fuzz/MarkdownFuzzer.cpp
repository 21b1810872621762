// Plans and replies as the cards render them: the blocks of the text, then the inline runs of
// each block's text and of the whole text. Every character of a run comes from its own
// piece of the input, so the runs together are never longer than it, a link's destination
// is stored once however many runs share it, and nesting past the cap gives plain text.
// Seeds: the fixtures' Markdown files.
#include "VevivaCore/Cards/InlineMarkdown.h"
#include "VevivaCore/Cards/PlanMarkdown.h"
#include "VevivaCore/Support/Text.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

using namespace veviva;

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void inlineRuns(std::string_view text) {
    const auto runs = InlineMarkdown::parse(text);
    if (!runs) {
        check(!text::isValidUTF8(text) || text.size() >= 2 * InlineMarkdown::maximumNesting);
        return;
    }
    std::size_t characters = 0;
    std::set<const std::string*> destinations;
    std::size_t destinationBytes = 0;
    for (const auto& run : *runs) {
        check(!run.text.empty());
        characters += run.text.size();
        if (run.link && destinations.insert(run.link.get()).second) destinationBytes += run.link->size();
    }
    check(characters <= text.size());
    // "mailto:" is the only text a destination gains, on an address of at least three characters.
    check(destinationBytes <= 3 * text.size());
}

std::size_t textBytes(const PlanMarkdown::Block& block) {
    struct Visitor {
        std::size_t operator()(const PlanMarkdown::Heading& b) const { return b.text.size(); }
        std::size_t operator()(const PlanMarkdown::Bullet& b) const { return b.text.size(); }
        std::size_t operator()(const PlanMarkdown::Code& b) const { return b.text.size(); }
        std::size_t operator()(const PlanMarkdown::Table& b) const {
            std::size_t total = 0;
            for (const auto& cell : b.header) total += cell.size();
            for (const auto& row : b.rows)
                for (const auto& cell : row) total += cell.size();
            return total;
        }
        std::size_t operator()(const PlanMarkdown::Quote& b) const { return b.text.size(); }
        std::size_t operator()(const PlanMarkdown::Paragraph& b) const { return b.text.size(); }
        std::size_t operator()(const PlanMarkdown::Rule&) const { return 0; }
    };
    return std::visit(Visitor{}, block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const auto& block : PlanMarkdown::blocks(text)) {
        total += textBytes(block);
        struct Inline {
            void operator()(const PlanMarkdown::Heading& b) const { inlineRuns(b.text); }
            void operator()(const PlanMarkdown::Bullet& b) const { inlineRuns(b.text); }
            void operator()(const PlanMarkdown::Code&) const {}
            void operator()(const PlanMarkdown::Table& b) const {
                for (const auto& cell : b.header) inlineRuns(cell);
                for (const auto& row : b.rows)
                    for (const auto& cell : row) inlineRuns(cell);
            }
            void operator()(const PlanMarkdown::Quote& b) const { inlineRuns(b.text); }
            void operator()(const PlanMarkdown::Paragraph& b) const { inlineRuns(b.text); }
            void operator()(const PlanMarkdown::Rule&) const {}
        };
        std::visit(Inline{}, block);
    }
    // A code block's lines are joined again, so its text is never longer than its lines.
    check(total <= size);
    inlineRuns(text);
    return 0;
}
