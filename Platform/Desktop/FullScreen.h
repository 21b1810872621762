#pragma once
// Whether a screen now shows a full-screen window. Published as the list of display
// spaces the island's rule reads: one entry per screen,
// {"Display Identifier": <screen id>, "Current Space": {"type": 4 when full screen, else 0}}.
#include "Platform/Published.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace veviva::desktop {

inline constexpr int fullScreenSpaceType = 4;

// The display-spaces list for the screens in `fullScreenIDs` among `screenIDs`.
nlohmann::json displaySpaces(const std::vector<std::string>& screenIDs, const std::vector<std::string>& fullScreenIDs);

class FullScreenMonitor {
public:
    virtual ~FullScreenMonitor() = default;
    // False where the window system cannot tell (no window manager that says which
    // window is full screen): every screen then counts as not full screen.
    virtual bool isAvailable() const = 0;
    virtual const Published<nlohmann::json>& spaces() const = 0;
    bool isFullScreen(const std::string& screenID) const;
};

class SimulatedFullScreen final : public FullScreenMonitor {
public:
    explicit SimulatedFullScreen(std::vector<std::string> screenIDs = {"SIM-0001-1"});
    bool isAvailable() const override { return true; }
    const Published<nlohmann::json>& spaces() const override { return spaces_; }
    void setScreens(std::vector<std::string> screenIDs);
    void setFullScreen(const std::string& screenID, bool fullScreen);

private:
    void publish();
    std::vector<std::string> screens_;
    std::vector<std::string> fullScreen_;
    Published<nlohmann::json> spaces_;
};

}  // namespace veviva::desktop
