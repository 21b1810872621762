/*
 * Runs a compiled ICU pattern over UTF-8 text, converting to UTF-16 on the way in and back on the
 * way out. The pattern is fixed by the constructor, and each search makes its own matcher, which
 * is what lets several threads use one object.
 */
#include "VevivaCore/Support/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace veviva {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    compiled_ = std::make_unique<Compiled>();
    compiled_->pattern.reset(
        icu::RegexPattern::compile(unicode(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern) throw std::logic_error("bad regular expression: " + std::string(pattern));
}

// Defined here, where Compiled is complete, because unique_ptr cannot delete an incomplete type.
Regex::~Regex() = default;

std::vector<std::string> Regex::matches(std::string_view text) const {
    std::vector<std::string> found;
    // The matcher refers to this string and does not copy it, so it has to outlive the matcher.
    icu::UnicodeString subject = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
    if (U_FAILURE(status)) return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        icu::UnicodeString match = matcher->group(status);
        if (U_FAILURE(status)) break;
        found.push_back(utf8(match));
    }
    return found;
}

// A failure in ICU gives `text` back unchanged. In `replacement` a literal `$` or backslash needs
// a backslash before it.
std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    icu::UnicodeString subject = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString result = matcher->replaceAll(unicode(replacement), status);
    if (U_FAILURE(status)) return std::string(text);
    return utf8(result);
}

}  // namespace veviva
