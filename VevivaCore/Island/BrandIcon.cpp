/*
 * Supplies two fixed colours and builds two stroked tray images on each call, with coordinates in
 * points inside the image's size and y growing downwards.
 */
#include "VevivaCore/Island/BrandIcon.h"

namespace veviva {

namespace BrandIcon {

const Rgb& mint() {
    static const Rgb colour{0.24, 0.9, 0.71, 1.0};
    return colour;
}

const Rgb& cyan() {
    static const Rgb colour{0.38, 0.8, 0.98, 1.0};
    return colour;
}

TemplateImage menuBarImage() {
    TemplateImage image{{18, 18}, "Zadadizu", {}, 1.9};
    image.strokes.push_back(OutlinePath().moveTo({3.4, 14.9}).lineTo({9.0, 3.1}).lineTo({14.6, 14.9}));
    image.strokes.push_back(OutlinePath().moveTo({5.7, 10.6}).lineTo({12.3, 10.6}));
    return image;
}

TemplateImage pocketImage() {
    TemplateImage image{{14, 18}, "Zadadizu 口袋", {}, 1.6};
    // Symmetric about x = 7, the middle of the 14-point width; a new width needs new points.
    image.strokes.push_back(OutlinePath().moveTo({1.5, 6.5}).lineTo({7.0, 12.0}).lineTo({12.5, 6.5}));
    return image;
}

}  // namespace BrandIcon

}  // namespace veviva
