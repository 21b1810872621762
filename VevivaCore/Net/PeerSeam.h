#pragma once
// Where a TLS peer is reached and which certificates it is checked against. Developers
// point the program at local fakes through two environment variables, never through a
// setting: SSL_CERT_FILE (a PEM bundle trusted instead of the system's store) and
// ZADADIZU_RESOLVE (curl's --resolve form, "host:port:address", comma-separated: the
// connection goes to the address while the certificate is still checked against the
// host's name). Verification is never turned off; unset, nothing changes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva::net {

struct ResolveOverride {
    std::string host;  // lower case
    int port = 0;
    std::string address;  // an IPv4 literal or a bracketed IPv6 literal
    bool operator==(const ResolveOverride&) const = default;

    // curl's form, "host:port:address".
    std::string curlForm() const;
};

struct PeerSeam {
    std::optional<std::filesystem::path> certificateBundle;
    std::vector<ResolveOverride> resolve;
    bool operator==(const PeerSeam&) const = default;

    // The address a connection to host:port goes to instead of the host's own, when one
    // is named (the host compared without regard to case). Brackets of an IPv6 literal
    // are removed.
    std::optional<std::string> addressFor(std::string_view host, int port) const;

    // From the two variables' values (null when unset). A malformed entry is skipped with
    // one log line; an empty SSL_CERT_FILE counts as unset.
    static PeerSeam parse(const char* certificateFile, const char* resolve);
    // This process's seam, read from the environment once.
    static const PeerSeam& current();
};

}  // namespace veviva::net
