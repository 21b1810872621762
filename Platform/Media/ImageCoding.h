#pragma once
// Pictures decoded and encoded for the chat bots: a photo from the agent's folder made
// small enough to send, and the bot's own entry icons drawn. The application plugs in the
// Qt backend; without one, pictures go as files and icons stay empty.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

class ImageCoding {
public:
    virtual ~ImageCoding() = default;

    // The picture in `bytes` (any format the backend reads, the EXIF orientation applied),
    // scaled down so its longer edge is at most `longestEdge` pixels, as a JPEG of
    // `quality` (0 to 1). Nothing when it cannot be read, or would take more than
    // `maximumPixels` pixels once decoded. Blocking: call it off the main thread.
    virtual std::optional<std::string> jpeg(std::string_view bytes, int longestEdge, double quality,
                                            std::size_t maximumPixels) = 0;

    // A `size`-pixel square PNG: `colour` ("#RRGGBB") as a rounded square, a white glyph
    // for `glyph` ("list", "plus", "question", "archive") in its middle. Empty when it
    // cannot be drawn.
    virtual std::string icon(std::string_view glyph, std::string_view colour, int size) = 0;
};

}  // namespace veviva
