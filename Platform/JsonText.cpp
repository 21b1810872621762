/*
 * Screens JSON text before a value is built from it, and checks separately whether its numbers
 * would survive being written back. The nesting check runs on raw characters ahead of the parser,
 * while the number check is a streaming pass that builds no document.
 */
#include "Platform/JsonText.h"

#include <cmath>
#include <string>

namespace veviva::jsontext {

bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    // Stops at the first bracket beyond the limit: with limit 2, the third "[" of "[[[" answers
    // true. Kinds of bracket are not matched and stray closers leave the depth at 0; malformed
    // text is the parser's to reject.
    return !eachOutsideStrings(text, [&](char c) {
        if (c == '[' || c == '{') return ++depth <= limit;
        if ((c == ']' || c == '}') && depth > 0) --depth;
        return true;
    });
}

std::optional<nlohmann::json> parse(std::string_view text, std::size_t limit) {
    if (text.find('\0') != std::string_view::npos || nestsDeeperThan(text, limit)) return std::nullopt;
    // The last argument turns syntax errors into a discarded value instead of an exception.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

namespace {

// Looks only at numbers; the parser hands over each float with the text it came from.
struct NumberCheck final : nlohmann::json_sax<nlohmann::json> {
    bool exact = true;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t value, const string_t& text) override {
        // Integer text read as a float did not fit 64 bits.
        if (!std::isfinite(value) || text.find_first_of(".eE") == string_t::npos) exact = false;
        // False also ends the pass. 18446744073709551616 arrives here without a point or exponent
        // and fails; 1e3 passes.
        return exact;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

bool numbersSurviveRewriting(std::string_view text) {
    NumberCheck check;
    nlohmann::json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json, false);
    return check.exact;
}

}  // namespace veviva::jsontext
