#pragma once
// A certificate authority for tests alone. It issues server certificates for real host
// names (api.dingtalk.com, open.feishu.cn, …) so a client that still checks names and
// chains can be sent to a fake on 127.0.0.1 (SSL_CERT_FILE = bundle(), ZADADIZU_RESOLVE).
// Made in memory with OpenSSL and written as PEM into the test's folder.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TestAuthority {
public:
    struct Issued {
        std::filesystem::path certificate;  // PEM, the leaf followed by nothing else
        std::filesystem::path key;          // PEM, unencrypted
    };

    // Writes the authority's certificate to `folder`/test-ca.pem. `ok()` tells whether it worked.
    explicit TestAuthority(const std::filesystem::path& folder, std::string name = "Zadadizu Test CA");
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    bool ok() const { return key_ != nullptr; }
    // The bundle a client trusts: this authority alone.
    const std::filesystem::path& bundle() const { return bundle_; }

    // A server certificate for `names` (DNS names or IP literals), valid from an hour ago
    // for a day, or, with `expired`, one that lapsed yesterday. Files are named after `label`.
    Issued issue(const std::vector<std::string>& names, const std::string& label, bool expired = false) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path bundle_;
    void* key_ = nullptr;          // EVP_PKEY
    void* certificate_ = nullptr;  // X509
};

}  // namespace testsupport
