#pragma once
// ICU regular expressions over UTF-8 text: the syntax and matching rules the rules of this
// program are written in (Unicode \s, \w and \S). A Regex is compiled once and may be used
// from several threads at the same time.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

class Regex {
public:
    // Throws std::logic_error for a pattern that does not compile (a fault of the program).
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Every match, left to right, without overlap.
    std::vector<std::string> matches(std::string_view text) const;
    // Every match replaced; "$1" in `replacement` stands for the first group.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;

private:
    struct Compiled;  // the ICU pattern, kept out of this header
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace veviva
