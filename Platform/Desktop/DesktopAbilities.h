#pragma once
// What this desktop session offers the program beyond its own windows, asked wherever a text
// or a setup step would otherwise promise it: a status-icon service that other programs'
// icons register with (the pocket lists them), and bringing another program's window to the
// front (a jump raises the terminal). The answers are read afresh at each question, from any
// thread: a panel or a window manager may come or go while the program runs.
#include <atomic>

namespace veviva::desktop {

class DesktopAbilities {
public:
    virtual ~DesktopAbilities() = default;
    // A StatusNotifierWatcher on the session bus.
    virtual bool hasStatusIconService() const = 0;
    // The session lets this program bring another program's window to the front.
    virtual bool canRaiseOtherWindows() const = 0;
};

class SimulatedDesktopAbilities final : public DesktopAbilities {
public:
    bool hasStatusIconService() const override { return statusIcons_; }
    bool canRaiseOtherWindows() const override { return raises_; }
    void setStatusIconService(bool present) { statusIcons_ = present; }
    void setRaisesOtherWindows(bool raises) { raises_ = raises; }

private:
    std::atomic<bool> statusIcons_{false};
    std::atomic<bool> raises_{false};
};

}  // namespace veviva::desktop
