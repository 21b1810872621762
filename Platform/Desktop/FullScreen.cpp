/*
 * Builds the display-spaces list and answers isFullScreen from that same published list, so a
 * monitor only has to supply spaces().
 */
#include "Platform/Desktop/FullScreen.h"

#include <algorithm>

namespace veviva::desktop {

nlohmann::json displaySpaces(const std::vector<std::string>& screenIDs, const std::vector<std::string>& fullScreenIDs) {
    auto list = nlohmann::json::array();
    for (const std::string& id : screenIDs) {
        // Order and number of entries follow screenIDs; a full-screen id that is not among them
        // adds nothing.
        const bool full = std::find(fullScreenIDs.begin(), fullScreenIDs.end(), id) != fullScreenIDs.end();
        list.push_back({{"Display Identifier", id}, {"Current Space", {{"type", full ? fullScreenSpaceType : 0}}}});
    }
    return list;
}

bool FullScreenMonitor::isFullScreen(const std::string& screenID) const {
    for (const auto& entry : spaces().current())
        if (entry.value("Display Identifier", "") == screenID && entry.contains("Current Space") &&
            entry["Current Space"].value("type", 0) == fullScreenSpaceType)
            return true;
    return false;
}

// screens_ is declared before spaces_ and so is filled first; the list must be built from the
// member, as the parameter has been moved from.
SimulatedFullScreen::SimulatedFullScreen(std::vector<std::string> screenIDs)
    : screens_(std::move(screenIDs)), spaces_(displaySpaces(screens_, {})) {}

void SimulatedFullScreen::setScreens(std::vector<std::string> screenIDs) {
    screens_ = std::move(screenIDs);
    publish();
}

void SimulatedFullScreen::setFullScreen(const std::string& screenID, bool fullScreen) {
    // Erasing first keeps each id in the list at most once, so a single call with false is enough
    // to clear it.
    std::erase(fullScreen_, screenID);
    if (fullScreen) fullScreen_.push_back(screenID);
    publish();
}

void SimulatedFullScreen::publish() { spaces_.set(displaySpaces(screens_, fullScreen_)); }

}  // namespace veviva::desktop
