/*
 * Turns raw monitor data into screen identifiers and keeps a simulated screen list. parseEDID()
 * checks the block before reading any field, and its result, stored in an OutputDescription, feeds
 * screenIdentifier(), which builds a base identifier and compares it with those of the other
 * outputs. The simulated list is edited as a copy and published whole.
 */
#include "Platform/Desktop/Screens.h"

#include <cstdio>

namespace veviva::desktop {

namespace {

// `d` must point to 18 readable bytes; the text begins at offset 5. Bytes outside printable ASCII
// become '?', so the result can go into an identifier as it is.
std::string descriptorText(const std::uint8_t* d) {
    // 13 bytes of text, ended by a line feed and padded with spaces.
    std::string text;
    for (int i = 5; i < 18; ++i) {
        const std::uint8_t c = d[i];
        if (c == 0x0A || c == 0) break;
        text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string hex(unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

// Product code 0xA0 from "DEL" with serial number 7 gives "DEL-00A0-7"; with no serial on "DP-1"
// it gives "DEL-00A0@DP-1".
std::string baseIdentifier(const OutputDescription& output) {
    if (!output.monitor) return output.connector;
    const MonitorIdentity& m = *output.monitor;
    std::string id = m.manufacturer + "-" + hex(m.productCode, 4);
    if (!m.serialText.empty()) return id + "-" + m.serialText;
    if (m.serialNumber != 0) return id + "-" + std::to_string(m.serialNumber);
    return id + "@" + output.connector;
}

}  // namespace

std::optional<MonitorIdentity> parseEDID(const std::vector<std::uint8_t>& b) {
    static const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (b.size() < 128) return std::nullopt;
    for (int i = 0; i < 8; ++i)
        if (b[i] != header[i]) return std::nullopt;
    std::uint8_t sum = 0;
    // The sum wraps at 256, and a valid block, its checksum byte included, adds up to 0.
    for (int i = 0; i < 128; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
    if (sum != 0) return std::nullopt;

    MonitorIdentity m;
    const unsigned vendor = (unsigned(b[8]) << 8) | b[9];
    // Three letters are packed five bits each, with 1 for 'A': 0x10AC splits into 4, 5 and 12,
    // which reads "DEL".
    for (int shift : {10, 5, 0}) {
        const unsigned letter = (vendor >> shift) & 0x1F;
        if (letter < 1 || letter > 26) return std::nullopt;
        m.manufacturer.push_back(static_cast<char>('A' + letter - 1));
    }
    m.productCode = static_cast<std::uint16_t>(b[10] | (b[11] << 8));
    m.serialNumber =
        std::uint32_t(b[12]) | (std::uint32_t(b[13]) << 8) | (std::uint32_t(b[14]) << 16) | (std::uint32_t(b[15]) << 24);
    // Four 18-byte slots start at 54, 72, 90 and 108; the last ends at byte 125, inside the 128
    // bytes checked above.
    for (int offset = 54; offset <= 108; offset += 18) {
        const std::uint8_t* d = b.data() + offset;
        if (d[0] != 0 || d[1] != 0) continue;  // a timing, not a descriptor
        if (d[3] == 0xFF) m.serialText = descriptorText(d);
        else if (d[3] == 0xFC) m.modelName = descriptorText(d);
    }
    return m;
}

std::string screenIdentifier(const OutputDescription& output, const std::vector<OutputDescription>& all) {
    const std::string id = baseIdentifier(output);
    if (!output.monitor) return id;
    // The count includes `output` itself when it is in `all`, so only a value above 1 means a
    // collision.
    int same = 0;
    for (const OutputDescription& other : all)
        if (other.monitor && baseIdentifier(other) == id) ++same;
    return same > 1 ? id + "@" + output.connector : id;
}

SimulatedScreens::SimulatedScreens(std::vector<ScreenInfo> initial) : screens_(std::move(initial)) {}

ScreenInfo SimulatedScreens::defaultScreen() {
    return ScreenInfo{
        .id = "SIM-0001-1",
        .name = "Simulated Display",
        .frame = {0, 0, 1440, 900},
        .visibleFrame = {0, 24, 1440, 876},
        .mirrorSet = {"SIM-1"},
    };
}

void SimulatedScreens::setNotch(const std::string& id, double width, double height) {
    auto list = screens_.current();
    for (ScreenInfo& s : list) {
        if (s.id != id) continue;
        if (width <= 0 || height <= 0) {
            s.safeAreaTop = 0;
            s.auxiliaryTopLeftArea.reset();
            s.auxiliaryTopRightArea.reset();
            continue;
        }
        s.safeAreaTop = height;
        // On a 1440-wide screen at x 0, a housing 200 wide starts at 620, leaving areas of 620 on
        // both sides, the right one starting at 820.
        const double housingLeft = s.frame.midX() - width / 2;
        s.auxiliaryTopLeftArea = Rect{s.frame.x, s.frame.y, housingLeft - s.frame.x, height};
        s.auxiliaryTopRightArea = Rect{housingLeft + width, s.frame.y, s.frame.maxX() - housingLeft - width, height};
    }
    screens_.set(std::move(list));
}

}  // namespace veviva::desktop
