#pragma once
// The displays the island can hang from, as the desktop's screens list them: the options
// offered in the settings, and whether one of them now shows a full-screen window. A
// display's identifier is the screen's stable identifier (its monitor's identity).
#include "Platform/Desktop/FullScreen.h"
#include "Platform/Desktop/Screens.h"
#include "VevivaCore/Monitor/MonitorServices.h"

#include <memory>
#include <vector>

namespace veviva {

namespace IslandDisplays {

// In the screens' order, the primary first: its name followed by " · 系统主屏幕", the
// others' by " · 屏幕 " and their place counted from 1.
std::vector<IslandDisplayOption> options(const std::vector<desktop::ScreenInfo>& screens);
// False where the window system cannot tell.
bool isFullScreen(const desktop::FullScreenMonitor& monitor, const std::string& displayID);

}  // namespace IslandDisplays

// The monitor's view of the screens, over the desktop's.
class DesktopIslandScreens final : public IslandScreens {
public:
    explicit DesktopIslandScreens(std::shared_ptr<const desktop::Screens> screens) : screens_(std::move(screens)) {}
    std::vector<IslandDisplayOption> current() const override;

private:
    std::shared_ptr<const desktop::Screens> screens_;
};

}  // namespace veviva
