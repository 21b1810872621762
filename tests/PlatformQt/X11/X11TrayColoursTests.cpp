// The theme's name read from the XSETTINGS property, in either byte order.
#include "PlatformQt/X11/X11TrayColours.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace veviva;

TEST(X11TrayColours, XSettingsThemeName) {
    auto property = [](bool msb, const std::string& name, const std::string& value) {
        std::string out;
        auto card = [&](std::uint32_t v, int bytes) {
            // Emits the bytes in the chosen order: card(7, 4) gives 0 0 0 7 with msb set and 7 0 0
            // 0 without.
            for (int i = 0; i < bytes; ++i) {
                const int shift = msb ? 8 * (bytes - 1 - i) : 8 * i;
                out.push_back(static_cast<char>((v >> shift) & 0xff));
            }
        };
        // Pads the whole buffer to a multiple of four, which aligns each field because every
        // setting starts aligned. The 4-byte head and 13-byte "Net/ThemeName" make 17, so three
        // zeros follow.
        auto pad = [&] {
            while (out.size() % 4) out.push_back('\0');
        };
        out.push_back(msb ? 1 : 0);
        out.append(3, '\0');
        card(7, 4);  // serial
        card(2, 4);  // two settings
        // An integer first, then the string.
        out.push_back(0);
        // The integer setting makes the reader step over an entry of another type and size before
        // it reaches the string.
        out.push_back(0);
        card(static_cast<std::uint32_t>(std::string("Net/DoubleClickTime").size()), 2);
        out += "Net/DoubleClickTime";
        pad();
        card(0, 4);
        card(400, 4);
        out.push_back(1);
        out.push_back(0);
        card(static_cast<std::uint32_t>(name.size()), 2);
        out += name;
        pad();
        card(0, 4);
        card(static_cast<std::uint32_t>(value.size()), 4);
        out += value;
        pad();
        return out;
    };
    for (bool msb : {false, true}) {
        const auto data = property(msb, "Net/ThemeName", "Adwaita-dark");
        EXPECT_EQ(x11::xsettingsString(data, "Net/ThemeName"), std::optional<std::string>("Adwaita-dark")) << msb;
        EXPECT_EQ(x11::xsettingsString(data, "Net/IconThemeName"), std::nullopt);
        // The full data is 84 bytes and ends with the 12-byte value. Dropping 8 leaves "Adwa"
        // under a stated length of 12, which must give nothing, not a partial name.
        EXPECT_EQ(x11::xsettingsString(data.substr(0, data.size() - 8), "Net/ThemeName"), std::nullopt) << "cut short";
    }
    EXPECT_EQ(x11::xsettingsString("", "Net/ThemeName"), std::nullopt);
}
