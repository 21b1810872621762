#pragma once
// The pocket's model, shared by its controller and the menu-bar pane: whether the pocket is
// on, the status icons on either side of the separator, a move under way and what a failed
// one left to say, the spacing choice, and the callbacks the controller installs (each does
// nothing until then). Where the desktop cannot do something, the matching text says why.
// Main thread only.
#include "Platform/Published.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class PocketLayout {
public:
    struct Tile {
        std::uint32_t id = 0;
        std::string label;
        bool movable = true;
        bool operator==(const Tile&) const = default;
    };

    explicit PocketLayout(std::optional<int> spacing = std::nullopt) : spacing_(spacing) {}

    Published<bool> enabled{false};
    Published<std::vector<Tile>> shown;
    Published<std::vector<Tile>> hidden;
    Published<bool> moving{false};
    Published<std::optional<std::string>> message;

    std::function<void(bool)> setEnabled = [](bool) {};
    std::function<void()> applySpacing = [] {};
    std::function<void()> refreshTiles = [] {};
    std::function<void(std::uint32_t id, bool toPocket, std::optional<std::uint32_t> before)> moveTile =
        [](std::uint32_t, bool, std::optional<std::uint32_t>) {};
    // Writes the spacing preference; false when it could not be written.
    std::function<bool(std::optional<int>)> writeSpacing = [](std::optional<int>) { return true; };

    // Set when the desktop has no pocket at all, when icons cannot be moved, and when the
    // spacing cannot be chosen.
    std::optional<std::string> unavailableText;
    std::optional<std::string> fixedTilesText;
    std::optional<std::string> spacingUnavailableText;

    const Published<std::optional<int>>& spacing() const { return spacing_; }
    // A different value is written and applied; a write that fails changes nothing more and
    // leaves its reason in `message`.
    void setSpacing(std::optional<int> value);

    // A dropped text naming a window number; false when refused.
    bool drop(const std::vector<std::string>& texts, bool toPocket, std::optional<std::uint32_t> before);

    static constexpr const char* spacingFailedText = "没能修改菜单栏图标间距。";

private:
    Published<std::optional<int>> spacing_;
};

namespace pocketrules {
// Base 10, an optional sign, no spaces, within 0…4294967295.
std::optional<std::uint32_t> windowNumber(const std::string& text);
}  // namespace pocketrules

}  // namespace veviva
