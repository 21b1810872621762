#pragma once
// Which screens now show a full-screen window (EWMH): on the current desktop, the
// topmost window over each screen decides; the screen counts as full screen when that
// window's state says so. Re-read whenever the stacking, the active window, the current
// desktop, a window's state or the screens change.
#include "Platform/Desktop/FullScreen.h"
#include "PlatformQt/X11/X11Screens.h"

#include <functional>
#include <set>

namespace veviva::x11 {

class X11FullScreen final : public desktop::FullScreenMonitor {
public:
    // `ignore` names windows that never count (our own panels).
    X11FullScreen(std::shared_ptr<Connection> connection, std::shared_ptr<X11Screens> screens,
                  std::function<bool(std::uint32_t window)> ignore = {});
    bool isAvailable() const override;
    const Published<nlohmann::json>& spaces() const override { return spaces_; }
    void refresh();

private:
    void scheduleRefresh();

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<X11Screens> screens_;
    std::function<bool(std::uint32_t)> ignore_;
    Subscription events_;
    Subscription screenChanges_;
    QObject context_;
    bool refreshScheduled_ = false;
    std::set<std::uint32_t> watched_;
    Published<nlohmann::json> spaces_;
};

}  // namespace veviva::x11
