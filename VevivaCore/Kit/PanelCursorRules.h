#pragma once
// Which cursor the program's panels show: every hovered region may ask for a shape, a
// link beats text, and no request means the arrow.
#include <cstdint>
#include <map>
#include <optional>

namespace veviva {

enum class PanelCursorShape { link, text };

class PanelCursorRules {
public:
    using Region = std::uint64_t;

    // Records the region's request (nothing withdraws it). Returns the cursor to apply
    // when it differs from the one last applied through here; nothing when it does not.
    std::optional<std::optional<PanelCursorShape>> set(std::optional<PanelCursorShape> shape, Region region);

    std::optional<PanelCursorShape> wanted() const;
    std::optional<PanelCursorShape> shown() const { return shown_; }
    std::size_t requestCount() const { return shapes_.size(); }

private:
    std::map<Region, PanelCursorShape> shapes_;
    std::optional<PanelCursorShape> shown_;
};

}  // namespace veviva
