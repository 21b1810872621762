#pragma once
// Whether the user is at the computer, on X11: the screen saver extension's idle time and
// state, DPMS for a display that sleeps, and the login session's lock state from logind.
#include "Platform/Desktop/UserPresence.h"
#include "PlatformQt/X11/X11Connection.h"

#include <memory>

namespace veviva::x11 {

class X11UserPresence final : public UserPresence {
public:
    explicit X11UserPresence(std::shared_ptr<Connection> connection);
    // logind's LockedHint of this session; false when the bus does not answer.
    bool screenLocked() const override;
    // DPMS standby, suspend or off, or the screen saver running.
    bool displayAsleep() const override;
    std::optional<double> secondsSinceLastInput() const override;

private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace veviva::x11
