/*
 * Splits absolute URLs into their parts and converts text to and from percent-encoding. Parsing
 * first rejects forbidden characters in the whole text, then cuts the scheme, the fragment, the
 * query and the authority in that order, and what remains is the path. Nothing is decoded or
 * normalised on the way, so each part is a literal piece of the input. Decoding and encoding are
 * separate steps for the caller to apply to single parts.
 */
#include "VevivaCore/Net/Url.h"

#include "VevivaCore/Support/Text.h"

#include <cctype>

namespace veviva::net {
namespace {

// The cast matters: the ctype functions have undefined behaviour for negative char values, which
// bytes above 127 can be.
bool isSchemeStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.'; }
// What brackets may hold: an IPv6 address (hex groups, colons, a dotted IPv4 tail).
bool ipv6Literal(std::string_view text) {
    // A check of the characters alone, requiring at least one colon; it does not prove that the
    // address is well formed.
    if (text.find(':') == std::string_view::npos) return false;
    for (char c : text)
        if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    return true;
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters a URL may not hold as they stand: white space, controls, and the ones the
// URL grammar leaves out; a "%" must start a valid escape.
bool wellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f) return false;
        switch (c) {
        case '"':
        case '<':
        case '>':
        case '\\':
        case '^':
        case '`':
        case '{':
        case '|':
        case '}': return false;
        case '%':
            // Both hex digits must lie inside the text, so a "%" or "%4" at the end is refused.
            // Bytes from 0x80 upwards pass this function.
            if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
            break;
        default: break;
        }
    }
    return true;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) { return parse(text, Ports::tcp); }

std::optional<Url> Url::parse(std::string_view text, Ports ports) {
    if (text.empty() || !isSchemeStart(text[0]) || !wellFormed(text)) return std::nullopt;
    std::size_t colon = 1;
    while (colon < text.size() && isSchemeChar(text[colon])) ++colon;
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;

    Url url;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // The last "@" separates the user info, so an earlier one stays part of it.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.userInfo = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos || !ipv6Literal(authority.substr(1, close - 1))) return std::nullopt;
            // The host keeps its brackets; callers that need the bare address remove them.
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else if (auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            port = authority.substr(portColon + 1);
        }
        // A name or an IPv4 address holds neither a colon nor a bracket: "::1:7897" is no
        // host and port.
        if (!authority.starts_with('[') && host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
        // A colon with nothing after it counts as no port given, and url.port stays empty.
        if (!port.empty()) {
            // The digit limit is checked before the arithmetic, so value cannot overflow: nine
            // digits reach at most 999999999, which fits an int. Leading zeros count as digits.
            if (port.size() > (ports == Ports::tcp ? 5u : 9u)) return std::nullopt;
            int value = 0;
            for (char c : port) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + (c - '0');
            }
            if (ports == Ports::tcp && value > 65535) return std::nullopt;
            url.port = value;
        }
        url.host = std::string(host);
    }
    url.path = std::string(rest);

    std::string lower = text::lowercasedASCII(url.scheme);
    if ((lower == "http" || lower == "https") && url.host.empty()) return std::nullopt;
    return url;
}

// "%2B" gives 2 * 16 + 11 = 43, a plus sign, while a literal "+" stays as it is and does not
// become a blank.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked at the end, since one character may be spread over several escapes, as in
    // "%E4%BD%A0".
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

namespace {

template <class Keep>
std::string encodedExcept(std::string_view text, Keep keep) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, so that the shift below yields an index from 0 to 15: byte 0xE4 becomes "%E4".
        // A "%" in the input is encoded as well unless keep accepts it, so encoding twice changes
        // the text again.
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

}  // namespace

// Leaves the punctuation that a path may hold unescaped, but encodes "?" and "#", at which a
// parser would end the path.
std::string percentEncodedPath(std::string_view path) {
    return encodedExcept(path, [](unsigned char c) {
        return unreserved(c) || c == '/' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
               c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
    });
}

// Encodes "/" too, so "a/b c" becomes "a%2Fb%20c" and stays a single segment or value.
std::string percentEncoded(std::string_view text) { return encodedExcept(text, unreserved); }

}  // namespace veviva::net
