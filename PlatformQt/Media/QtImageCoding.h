#pragma once
// Pictures through Qt's image readers and writers (the formats of the installed image
// plugins: WebP and TIFF need qt6-image-formats-plugins), and the chat bot's entry icons
// drawn with QPainter.
#include "Platform/Media/ImageCoding.h"

namespace veviva {

class QtImageCoding final : public ImageCoding {
public:
    QtImageCoding();
    std::optional<std::string> jpeg(std::string_view bytes, int longestEdge, double quality,
                                    std::size_t maximumPixels) override;
    std::string icon(std::string_view glyph, std::string_view colour, int size) override;
};

}  // namespace veviva
