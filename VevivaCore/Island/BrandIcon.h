#pragma once
// The brand colours and the two small images of the tray: the application's own item
// and the pocket's item. The images are templates: drawn in one colour that the caller
// picks to contrast with the bar they stand in.
#include "Platform/Geometry.h"
#include "VevivaCore/Kit/Rgb.h"

#include <string>
#include <vector>

namespace veviva {

namespace BrandIcon {

// Made once; every read hands out the same value.
const Rgb& mint();
const Rgb& cyan();

struct TemplateImage {
    Size size;                         // points
    std::string label;                 // accessibility description
    std::vector<OutlinePath> strokes;  // open paths, stroked with round caps and joins
    double lineWidth = 1;
    bool operator==(const TemplateImage&) const = default;
};

// An inverted V with a crossbar across its lower half.
TemplateImage menuBarImage();
// A chevron pointing down.
TemplateImage pocketImage();

}  // namespace BrandIcon

}  // namespace veviva
