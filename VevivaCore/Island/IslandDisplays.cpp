/*
 * Builds the island's display choices from the desktop's screen list and tells whether a
 * full-screen window covers a given display.
 */
#include "VevivaCore/Island/IslandDisplays.h"

#include "VevivaCore/Island/IslandScreenSelection.h"

namespace veviva {

namespace IslandDisplays {

std::vector<IslandDisplayOption> options(const std::vector<desktop::ScreenInfo>& screens) {
    std::vector<IslandDisplayOption> out;
    out.reserve(screens.size());
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const auto& screen = screens[i];
        std::string name = screen.name;
        // The label depends on list position alone: index 0 is named the primary and index 1
        // becomes "屏幕 2", so the input order matters.
        name += i == 0 ? " · 系统主屏幕" : " · 屏幕 " + std::to_string(i + 1);
        out.push_back({screen.id, std::move(name), screen.mirrored});
    }
    return out;
}

bool isFullScreen(const desktop::FullScreenMonitor& monitor, const std::string& displayID) {
    if (!monitor.isAvailable()) return false;
    return IslandScreenSelection::isFullScreen(monitor.spaces().current(), displayID);
}

}  // namespace IslandDisplays

std::vector<IslandDisplayOption> DesktopIslandScreens::current() const {
    // Without a screens source there are no choices.
    if (!screens_) return {};
    return IslandDisplays::options(screens_->screens().current());
}

}  // namespace veviva
