/*
 * Builds a self-signed root in the constructor and signs server certificates with it in `issue`.
 * The root's key and certificate stay in memory for later signing, while certificates and leaf
 * keys are written as PEM files. The constructor swallows its errors and leaves both pointers
 * null, so callers check `ok()`; `issue` throws instead.
 */
#include "tests/Support/TestAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

// Returns null on failure, which both callers check.
EVP_PKEY* newKey() { return EVP_EC_gen("prime256v1"); }

// Parses `value` in OpenSSL's extension syntax. The context supplies the certificates that "hash"
// and "keyid" derive their values from, so the subject's public key must be set beforehand. With
// no config database attached, `value` can't refer to a config section.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) throw std::runtime_error("bad extension");
    // Adds a copy, so the extension is still freed here.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

void setName(X509_NAME* name, const std::string& commonName) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
}

bool isAddress(const std::string& name) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms.
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

template <typename Write>
void writePem(const std::filesystem::path& file, Write write) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "w"), std::fclose);
    // A failed open short-circuits before `write` could get a null stream; an open one is closed
    // on the throwing path too.
    if (!out || write(out.get()) != 1) throw std::runtime_error("cannot write " + file.string());
}

long serial() {
    // Shared by all authorities in the process, so their certificates get different serials,
    // starting at 1001.
    static long next = 1000;
    return ++next;
}

}  // namespace

TestAuthority::TestAuthority(const std::filesystem::path& folder, std::string name)
    : folder_(folder), bundle_(folder / "test-ca.pem") {
    EVP_PKEY* key = newKey();
    X509* certificate = X509_new();
    if (!key || !certificate) {
        // Either may be null here; both free functions accept that.
        EVP_PKEY_free(key);
        X509_free(certificate);
        return;
    }
    try {
        // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial());
        // Starting an hour back tolerates a slightly slow clock, and seven days outlast the
        // one-day leaves.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
        X509_set_pubkey(certificate, key);
        setName(X509_get_subject_name(certificate), name);
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
        addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
        // Leaves copy this identifier into their authority key identifier; "keyid:always" fails if
        // the issuer has none.
        addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
        // The signature covers all the fields, so it comes after the last change to them.
        if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
        writePem(bundle_, [&](FILE* out) { return PEM_write_X509(out, certificate); });
    } catch (...) {
        EVP_PKEY_free(key);
        X509_free(certificate);
        return;
    }
    // Ownership passes to the members only after the last step that can throw; until then the
    // catch block frees both.
    key_ = key;
    certificate_ = certificate;
}

TestAuthority::~TestAuthority() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    X509_free(static_cast<X509*>(certificate_));
}

TestAuthority::Issued TestAuthority::issue(const std::vector<std::string>& names, const std::string& label,
                                           bool expired) const {
    if (!ok() || names.empty()) throw std::runtime_error("the test authority is not usable");
    auto* issuerKey = static_cast<EVP_PKEY*>(key_);
    auto* issuer = static_cast<X509*>(certificate_);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(newKey(), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> certificate(X509_new(), X509_free);
    if (!key || !certificate) throw std::runtime_error("no key");
    X509* leaf = certificate.get();
    X509_set_version(leaf, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(leaf), serial());
    if (expired) {
        // The window runs from three days ago to one day ago, so the dates are what fails while
        // names and signature still match.
        X509_gmtime_adj(X509_getm_notBefore(leaf), -3 * 24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(leaf), -24 * 3600);
    } else {
        X509_gmtime_adj(X509_getm_notBefore(leaf), -3600);
        X509_gmtime_adj(X509_getm_notAfter(leaf), 24 * 3600);
    }
    X509_set_pubkey(leaf, key.get());
    setName(X509_get_subject_name(leaf), names.front());
    X509_set_issuer_name(leaf, X509_get_subject_name(issuer));
    std::string alternatives;
    for (const std::string& name : names) {
        if (!alternatives.empty()) alternatives += ",";
        alternatives += (isAddress(name) ? "IP:" : "DNS:") + name;
    }
    addExtension(leaf, issuer, NID_subject_alt_name, alternatives);
    addExtension(leaf, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf, issuer, NID_ext_key_usage, "serverAuth");
    addExtension(leaf, issuer, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(leaf, issuerKey, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
    // Reusing a label overwrites the earlier pair of files.
    Issued issued{.certificate = folder_ / (label + "-certificate.pem"), .key = folder_ / (label + "-key.pem")};
    writePem(issued.certificate, [&](FILE* out) { return PEM_write_X509(out, leaf); });
    writePem(issued.key,
             [&](FILE* out) { return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return issued;
}

}  // namespace testsupport
