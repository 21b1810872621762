/*
 * Hides secrets in a text by passing it through a fixed list of ICU patterns, one after another,
 * each working on what the one before it left. The list is compiled on first use and shared from
 * then on, while a matcher belongs to a single pass, so callers share nothing that changes. A rule
 * can carry a second test for its finds, which spares ordinary words that merely have the shape of
 * a secret.
 */
#include "VevivaCore/Support/Redaction.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace veviva::redaction {
namespace {

// Each rule: a pattern, and which of its groups holds the secret (0: the whole match).
struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    int secretGroup = 0;
    // Whether a found run really looks like a secret; empty: always.
    std::function<bool(const icu::UnicodeString&)> accept;
};

std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), parseError, status));
    if (U_FAILURE(status) || !compiled) throw std::logic_error(std::string("bad redaction pattern: ") + pattern);
    return compiled;
}

bool mixesCaseAndDigits(const icu::UnicodeString& run) {
    bool upper = false, lower = false, digit = false;
    for (int32_t i = 0; i < run.length(); ++i) {
        char16_t c = run.charAt(i);
        upper |= c >= u'A' && c <= u'Z';
        lower |= c >= u'a' && c <= u'z';
        digit |= c >= u'0' && c <= u'9';
    }
    return upper && lower && digit;
}

// "Basic Authentication" is prose, "Bearer eyJhbGci…" is not: a value counts when it has a
// digit, a symbol of token alphabets, or a capital after its first letter.
bool looksLikeCredential(const icu::UnicodeString& value) {
    for (int32_t i = 0; i < value.length(); ++i) {
        char16_t c = value.charAt(i);
        if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'/' || c == u'=' || c == u'_' || c == u'-' || c == u'.' ||
            c == u'~')
            return true;
        if (i > 0 && c >= u'A' && c <= u'Z') return true;
    }
    return false;
}

// The rules that go by a label come first; the two for bare runs come last and see only what is
// left. A pattern that does not compile throws out of the call that builds the list.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> all = [] {
        std::vector<Rule> made;
        // An authorization header's value, whatever its scheme.
        made.push_back(
            {compile(R"((?i)(authorization["']?\s*[:=]\s*["']?(?:(?:bearer|basic|token)\s+)?)([^\s"',;]+))"), 2, {}});
        made.push_back({compile(R"((?i)\b(bearer|basic)(\s+)([A-Za-z0-9._~+/\-]{8,}=*))"), 3, looksLikeCredential});
        // Group 3 takes in the quotes, so `db_password = "x y"` becomes `db_password =
        // [REDACTED]`. An unquoted value ends at white space, a quote, `&`, `;` or a comma.
        made.push_back(
            {compile(
                 R"((?i)\b([A-Za-z0-9_]*(?:_KEY|_TOKEN|SECRET[A-Za-z0-9_]*|PASSWORD[A-Za-z0-9_]*))(\s*=\s*)("[^"\n]*"|'[^'\n]*'|[^\s"'&;,]+))"),
             3,
             {}});
        made.push_back({compile(R"((?i)(--(?:password|token)(?:=|\s+))("[^"\n]*"|'[^'\n]*'|[^\s"']+))"), 2, {}});
        // The lookarounds demand that the whole run be hexadecimal: 32 such digits inside a longer
        // alphanumeric word do not match.
        made.push_back({compile(R"((?<![0-9A-Za-z])[0-9a-fA-F]{32,}(?![0-9A-Za-z]))"), 0, {}});
        // A slash is not in the set, so a path is measured one segment at a time.
        made.push_back({compile(R"((?<![A-Za-z0-9+_\-])[A-Za-z0-9+_\-]{40,}={0,2})"), 0, mixesCaseAndDigits});
        return made;
    }();
    return all;
}

icu::UnicodeString apply(const Rule& rule, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(text, status));
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result;
    // Everything in `text` before this index is already in `result`. A rejected find leaves it
    // alone, so that run is copied along with the next piece. For `--token abc x` the secret spans
    // 8 to 11: `--token ` is copied, the marker added, and ` x` follows after the loop.
    int32_t copied = 0;
    const icu::UnicodeString mark = icu::UnicodeString::fromUTF8(marker);
    while (matcher->find(status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(rule.secretGroup, status);
        int32_t end = matcher->end(rule.secretGroup, status);
        if (U_FAILURE(status) || start < 0) break;
        icu::UnicodeString secret = matcher->group(rule.secretGroup, status);
        if (U_FAILURE(status)) break;
        if (secret.isEmpty() || (rule.accept && !rule.accept(secret))) continue;
        if (secret == mark) continue;
        result.append(text, copied, start - copied);
        result.append(mark);
        copied = end;
    }
    result.append(text, copied, text.length() - copied);
    return result;
}

}  // namespace

std::string redact(std::string_view text) {
    icu::UnicodeString current =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (const auto& rule : rules()) current = apply(rule, current);
    std::string out;
    current.toUTF8String(out);
    return out;
}

}  // namespace veviva::redaction
