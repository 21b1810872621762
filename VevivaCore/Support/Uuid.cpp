#include "VevivaCore/Support/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <openssl/rand.h>
#include <stdexcept>
#include <sys/random.h>

namespace veviva::uuid {

bool isCanonical(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string make() {
    unsigned char b[16];
    // The kernel's generator: as strong as OpenSSL's and a syscall, where OpenSSL looks its
    // generator up anew on every call (a tenth of a millisecond on a request's way to its card).
    ssize_t got;
    do {
        got = ::getrandom(b, sizeof b, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof b) && RAND_bytes(b, sizeof b) != 1)
        throw std::runtime_error("no random bytes for a UUID");
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

}  // namespace veviva::uuid
