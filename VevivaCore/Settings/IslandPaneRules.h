#pragma once
// What the island pane offers and says: the screens to choose from (with the stored one
// kept while it is disconnected), the size and archive pickers with the values they write,
// the orange lines of features that need a language model, the footer of the card
// shortcuts for the chosen modifier, and the geometry of the collapsed island's preview.
// Pure.
#include "Platform/Desktop/Screens.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Monitor/MonitorTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veviva::IslandPaneRules {

template <class T>
struct Option {
    std::string label;
    T value{};
    bool dividerBefore = false;  // a line above it in the list, which cannot be chosen
    bool operator==(const Option&) const = default;
};

// "跟随主屏幕" (""), every display by name, and "已断开的屏幕" for a stored screen that is gone.
std::vector<Option<std::string>> screenOptions(const std::vector<IslandDisplayOption>& displays,
                                               const std::string& chosenID);
std::string screenFooter(const std::optional<std::string>& displayMessage);

std::vector<Option<std::int64_t>> fontOptions();
std::vector<Option<std::int64_t>> maxWidthOptions();
std::vector<Option<std::int64_t>> maxHeightOptions();
std::vector<Option<std::int64_t>> resultHeightOptions();
std::vector<Option<std::int64_t>> archiveOptions();
std::vector<Option<AttentionShortcutModifier>> modifierOptions();

// The footer of "审批与提问", every key named with the modifier's symbol.
std::string attentionFooter(AttentionShortcutModifier modifier);

std::optional<std::string> summaryMissing(bool summariesOn, bool hasModel);
std::optional<std::string> workMapMissing(bool workMapOn, bool hasModel);

// The preview counts a screen as notched when it has a top safe area; then the notch is
// drawn 185 pt wide whatever the real one measures.
bool notched(const std::optional<IslandDisplayOption>& islandScreen, const std::vector<desktop::ScreenInfo>& screens);
double previewNotchWidth(bool notched);
double previewStripWidth(IslandCompactStyle style, double notchWidth);
int previewTitleLimit(double notchWidth);

}  // namespace veviva::IslandPaneRules
