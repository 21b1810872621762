/*
 * Keeps one cursor request per region and reports a cursor only when the combined result changes.
 */
#include "VevivaCore/Kit/PanelCursorRules.h"

namespace veviva {

std::optional<std::optional<PanelCursorShape>> PanelCursorRules::set(std::optional<PanelCursorShape> shape, Region region) {
    if (shape) shapes_[region] = *shape;
    else shapes_.erase(region);
    const std::optional<PanelCursorShape> next = wanted();
    // An empty outer optional means nothing to apply; a filled one holding an empty value means
    // going back to the arrow.
    if (next == shown_) return std::nullopt;
    shown_ = next;
    return next;
}

std::optional<PanelCursorShape> PanelCursorRules::wanted() const {
    bool text = false;
    for (const auto& [region, shape] : shapes_) {
        if (shape == PanelCursorShape::link) return PanelCursorShape::link;
        text = true;
    }
    return text ? std::optional(PanelCursorShape::text) : std::nullopt;
}

}  // namespace veviva
