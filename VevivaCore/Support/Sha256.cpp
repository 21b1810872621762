/*
 * Hashes bytes with OpenSSL's one-shot digest call and writes the result as hexadecimal text.
 */
#include "VevivaCore/Support/Sha256.h"

#include <openssl/evp.h>

namespace veviva {

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0x0a gives `0a` and keeps its leading zero.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace veviva
