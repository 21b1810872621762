#pragma once
// The connected screens, the menu-bar (primary) screen first, each with an
// identifier that stays the same across restarts and reconnections.
#include "Platform/Geometry.h"
#include "Platform/Published.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veviva::desktop {

struct ScreenInfo {
    std::string id;     // see screenIdentifier()
    std::string name;   // the monitor's own name where it gives one, else the connector's
    Rect frame;         // desktop coordinates
    Rect visibleFrame;  // the frame less desktop bars and docks that reserve space
    // Height reserved at the top by a desktop bar (0 without one): the menu-bar band.
    double topInset() const { return visibleFrame.y - frame.y; }
    bool mirrored = false;               // shows the same picture as another output
    std::vector<std::string> mirrorSet;  // connector names of every output showing this screen
    // A camera housing cut into the top edge: the top safe-area height and the two
    // areas beside the housing. Linux screens have none; the simulated ones may.
    double safeAreaTop = 0;
    std::optional<Rect> auxiliaryTopLeftArea;
    std::optional<Rect> auxiliaryTopRightArea;
    bool operator==(const ScreenInfo&) const = default;
};

// What a monitor tells about itself in its identification data (EDID).
struct MonitorIdentity {
    std::string manufacturer;  // three-letter PNP id, e.g. "DEL"
    std::uint16_t productCode = 0;
    std::uint32_t serialNumber = 0;  // 0: not given
    std::string serialText;          // the serial-number descriptor, when there is one
    std::string modelName;           // the name descriptor, when there is one
    bool operator==(const MonitorIdentity&) const = default;
};

// Reads the base block of EDID data; nothing when it is not EDID (wrong header, short,
// bad checksum) or names no manufacturer.
std::optional<MonitorIdentity> parseEDID(const std::vector<std::uint8_t>& bytes);

// One connected output as the window system lists it.
struct OutputDescription {
    std::string connector;  // e.g. "DP-1"
    std::optional<MonitorIdentity> monitor;
};

// The stable identifier of a screen: manufacturer, product code and serial (the
// descriptor text, else the number) from the monitor's data where it gives them;
// without a serial, the connector is added, since identical monitors would collide;
// without monitor data, the connector name alone. Identifiers are made distinct over
// `all` (two monitors reporting the same serial get their connectors added).
std::string screenIdentifier(const OutputDescription& output, const std::vector<OutputDescription>& all);

class Screens {
public:
    virtual ~Screens() = default;
    // Primary screen first, then the window system's order. Notifies on every real change
    // (connection, arrangement, resolution, desktop bars).
    virtual const Published<std::vector<ScreenInfo>>& screens() const = 0;
};

class SimulatedScreens final : public Screens {
public:
    explicit SimulatedScreens(std::vector<ScreenInfo> initial = {defaultScreen()});
    const Published<std::vector<ScreenInfo>>& screens() const override { return screens_; }
    void setScreens(std::vector<ScreenInfo> screens) { screens_.set(std::move(screens)); }
    // Gives screen `id` a camera housing `width` wide and `height` high, centred on its top edge;
    // a width or height of 0 takes it away.
    void setNotch(const std::string& id, double width, double height);

    // A 1440 × 900 screen with a 24-pixel top bar.
    static ScreenInfo defaultScreen();

private:
    Published<std::vector<ScreenInfo>> screens_;
};

}  // namespace veviva::desktop
