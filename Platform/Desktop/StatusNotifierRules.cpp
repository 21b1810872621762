/*
 * Validates what status items announce and chooses which of their pictures to use. parseEntry()
 * splits an entry into service and path and accepts it only if isBusName() and isObjectPath() both
 * do. For pictures, nearestPixmap() drops entries whose size and byte count disagree, then ranks
 * the rest with fitsBetter(). ItemIds gives each key a lasting number.
 */
#include "Platform/Desktop/StatusNotifierRules.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace veviva::statusnotifier {

namespace {

bool isNameCharacter(char c, bool allowDash) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (allowDash && c == '-');
}

}  // namespace

// Unique names such as ":1.42" may have elements starting with a digit; other names may not, so
// "org.4x" fails. Both kinds need at least two elements.
bool isBusName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    const bool unique = name.front() == ':';
    if (unique) name.remove_prefix(1);
    int elements = 0;
    std::size_t start = 0;
    // The `<=` gives a name ending in a dot one more, empty element, which is then rejected; with
    // `<` the name "a.b." would pass.
    while (start <= name.size()) {
        const std::size_t dot = name.find('.', start);
        const std::string_view element =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (element.empty()) return false;
        if (!unique && element.front() >= '0' && element.front() <= '9') return false;
        for (char c : element)
            if (!isNameCharacter(c, true)) return false;
        ++elements;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return elements >= 2;
}

bool isObjectPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.size() > 1024) return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    char previous = 0;
    for (char c : path) {
        if (c == '/' && previous == '/') return false;
        if (c != '/' && !isNameCharacter(c, false)) return false;
        previous = c;
    }
    return true;
}

// The split is at the first slash, which stays with the path: ":1.42/Item" becomes ":1.42" and
// "/Item". Without a slash the path comes from `knownPaths`, or is the default when none is
// recorded or the recorded one is malformed.
std::optional<ItemAddress> parseEntry(std::string_view entry, const std::map<std::string, std::string>& knownPaths) {
    ItemAddress address;
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        address.service = std::string(entry.substr(0, slash));
        address.path = std::string(entry.substr(slash));
    } else {
        address.service = std::string(entry);
        auto known = knownPaths.find(address.service);
        address.path =
            known != knownPaths.end() && isObjectPath(known->second) ? known->second : std::string(defaultItemPath);
    }
    if (!isBusName(address.service) || !isObjectPath(address.path)) return std::nullopt;
    return address;
}

// The sides are bounded before they are multiplied, and the byte count must match exactly at four
// bytes a pixel: 22 × 22 needs 1936.
bool usablePixmap(int width, int height, std::size_t bytes) {
    if (width <= 0 || height <= 0 || width > largestPixmapSide || height > largestPixmapSide) return false;
    return bytes == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// For side 22, a 24 × 24 picture beats 48 × 48 because it is the smaller one that covers, while 20
// × 20 beats 16 × 16 because neither covers and the larger is wanted.
bool fitsBetter(int width, int height, int bestWidth, int bestHeight, int side) {
    const bool covers = std::min(width, height) >= side, bestCovers = std::min(bestWidth, bestHeight) >= side;
    // Scaled down a picture keeps its detail, scaled up it blurs.
    if (covers != bestCovers) return covers;
    const long long area = static_cast<long long>(width) * height, bestArea = static_cast<long long>(bestWidth) * bestHeight;
    return covers ? area < bestArea : area > bestArea;
}

// The result indexes the full list, skipped entries included. Among equally good pictures the
// first stays, since fitsBetter() is strict.
std::optional<std::size_t> nearestPixmap(const std::vector<Pixmap>& pixmaps, int side) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < pixmaps.size(); ++i) {
        const Pixmap& p = pixmaps[i];
        if (!usablePixmap(p.width, p.height, p.bytes.size())) continue;
        if (!best || fitsBetter(p.width, p.height, pixmaps[*best].width, pixmaps[*best].height, side)) best = i;
    }
    return best;
}

std::vector<std::uint32_t> argbPixels(const Pixmap& pixmap) {
    std::vector<std::uint32_t> pixels(pixmap.bytes.size() / 4);
    // Read as unsigned so that bytes from 0x80 up do not sign-extend into the higher channels. The
    // first byte lands on top whatever the machine's byte order: 11 22 33 44 becomes 0x11223344.
    const auto* b = reinterpret_cast<const unsigned char*>(pixmap.bytes.data());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint32_t(b[4 * i]) << 24 | std::uint32_t(b[4 * i + 1]) << 16 | std::uint32_t(b[4 * i + 2]) << 8 |
                    std::uint32_t(b[4 * i + 3]);
    return pixels;
}

std::optional<std::uint32_t> ItemIds::id(const std::string& key) {
    if (auto it = ids_.find(key); it != ids_.end()) return it->second;
    // Once the 32-bit range is used up, new keys get nothing instead of a number already given
    // out; known keys were answered above.
    if (next_ > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(next_++);
    ids_.emplace(key, id);
    return id;
}

}  // namespace veviva::statusnotifier
