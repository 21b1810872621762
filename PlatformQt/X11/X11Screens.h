#pragma once
// Screens from RandR: one screen per picture (outputs showing the same area form a
// mirror set), the primary output's first, identifiers from the monitors' EDID, the
// area desktop bars reserve (their struts), and change notices.
#include "Platform/Desktop/Screens.h"
#include "PlatformQt/X11/X11Connection.h"

#include <QObject>

namespace veviva::x11 {

// A screen as the X server sees it, in its own pixels.
struct NativeScreen {
    std::string id;
    desktop::Rect nativeFrame;
};

class X11Screens final : public desktop::Screens {
public:
    explicit X11Screens(std::shared_ptr<Connection> connection);
    ~X11Screens() override;
    const Published<std::vector<desktop::ScreenInfo>>& screens() const override { return screens_; }
    const std::vector<NativeScreen>& nativeScreens() const { return native_; }
    // Reads everything again now (also done on every change notice).
    void refresh();

private:
    void scheduleRefresh();

    std::shared_ptr<Connection> connection_;
    Subscription events_;
    QObject context_;
    bool refreshScheduled_ = false;
    std::uint8_t randrEventBase_ = 0;
    Published<std::vector<desktop::ScreenInfo>> screens_;
    std::vector<NativeScreen> native_;
};

// Desktop (Qt logical) coordinates of a native point and back: Qt keeps each screen's
// top left and scales sizes by the screen's pixel ratio.
desktop::Point logicalPoint(double x, double y);
desktop::Rect logicalRect(const desktop::Rect& native);

}  // namespace veviva::x11
