/*
 * Turns two environment variables into a certificate bundle and a list of host redirections. The
 * parse method splits the list at commas and passes each trimmed piece to entry, which accepts it
 * whole or not at all. The result is read once per process through current. Consumers then take an
 * override either in curl's form or, through addressFor, as a bare address.
 */
#include "VevivaCore/Net/PeerSeam.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>

namespace veviva::net {
namespace {

// Square brackets select IPv6 and are removed before parsing, as inet_pton does not take them. A
// bare "::1" is tried as IPv4 and so refused. Sixteen bytes hold either kind of address.
bool isAddressLiteral(std::string_view address) {
    std::string text(address);
    unsigned char buffer[16];
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        return inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), buffer) == 1;
    return inet_pton(AF_INET, text.c_str(), buffer) == 1;
}

bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// For "localhost:8443:[::1]" the colons at 9 and 14 give the host, port 8443 and "[::1]", whose
// own colons stay untouched.
std::optional<ResolveOverride> entry(std::string_view text) {
    // The address may be a bracketed IPv6 literal holding colons: split at the first two.
    auto first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, first);
    std::string_view port = text.substr(first + 1, second - first - 1);
    std::string_view address = text.substr(second + 1);
    int number = 0;
    // Parsing must consume the whole field, so "80x" is refused although from_chars reads 80 from
    // it.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
        return std::nullopt;
    if (!isHostName(host) || !isAddressLiteral(address)) return std::nullopt;
    return ResolveOverride{.host = text::lowercasedASCII(host), .port = number, .address = std::string(address)};
}

}  // namespace

std::string ResolveOverride::curlForm() const { return host + ":" + std::to_string(port) + ":" + address; }

std::optional<std::string> PeerSeam::addressFor(std::string_view host, int port) const {
    std::string name = text::lowercasedASCII(host);
    for (const ResolveOverride& item : resolve) {
        if (item.host != name || item.port != port) continue;
        // The brackets belong to curl's form; an address lookup such as getaddrinfo needs the
        // literal without them.
        if (item.address.size() > 2 && item.address.front() == '[') return item.address.substr(1, item.address.size() - 2);
        return item.address;
    }
    return std::nullopt;
}

PeerSeam PeerSeam::parse(const char* certificateFile, const char* resolve) {
    PeerSeam seam;
    if (certificateFile && *certificateFile) seam.certificateBundle = std::filesystem::path(certificateFile);
    if (!resolve) return seam;
    std::string_view rest(resolve);
    int position = 0;
    while (!rest.empty()) {
        ++position;
        auto comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (piece.empty()) continue;
        if (auto item = entry(piece)) {
            seam.resolve.push_back(std::move(*item));
        } else {
            // The entry itself may be anything the environment held: say where, not what.
            Log::error("net", "ZADADIZU_RESOLVE: an entry is not host:port:address and is ignored (entry " +
                                  std::to_string(position) + ")");
        }
    }
    return seam;
}

const PeerSeam& PeerSeam::current() {
    // Initialised on first use, and by one thread even if several arrive together. Later changes
    // to the environment have no effect.
    static const PeerSeam seam = parse(std::getenv("SSL_CERT_FILE"), std::getenv("ZADADIZU_RESOLVE"));
    return seam;
}

}  // namespace veviva::net
