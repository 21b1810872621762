#pragma once
// Absolute URLs taken apart, for the HTTP client and for links found in agents' text.
#include <optional>
#include <string>
#include <string_view>

namespace veviva::net {

struct Url {
    std::string scheme;                   // as written, case kept
    std::string host;                     // empty when the URL has none (file URLs)
    std::optional<std::string> userInfo;  // what stood before "@" in the authority
    std::optional<int> port;
    std::string path;  // percent-encoded, as written; empty or starting with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const Url&) const = default;

    // An absolute URL with a scheme; nothing for text that does not parse as one (spaces,
    // control characters, a bad port, a web URL without host).
    static std::optional<Url> parse(std::string_view text);
    // The same, keeping a port of up to nine digits beyond 65535 for the caller's own range check.
    enum class Ports { tcp, anyNumber };
    static std::optional<Url> parse(std::string_view text, Ports ports);
};

// "%41" → "A". Nothing when a sequence is malformed or the result is not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);
// Every byte outside the unreserved set and "/" percent-encoded, as a file URL's path is written.
std::string percentEncodedPath(std::string_view path);
// Every byte but A–Z, a–z, 0–9 and "-._~" percent-encoded: a query value or one path segment.
std::string percentEncoded(std::string_view text);

}  // namespace veviva::net
