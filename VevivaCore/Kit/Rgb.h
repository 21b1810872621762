#pragma once
// A colour as the views' rules name it: sRGB components from 0 to 1 and an opacity.
namespace veviva {

struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Rgb&) const = default;

    // From 0-255 components.
    static constexpr Rgb bytes(int red, int green, int blue) { return {red / 255.0, green / 255.0, blue / 255.0, 1}; }
    constexpr Rgb withAlpha(double opacity) const { return {red, green, blue, opacity}; }
};

}  // namespace veviva
