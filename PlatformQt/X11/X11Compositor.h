#pragma once
// Whether a compositing manager runs on the screen of Qt's display: it owns the selection
// _NET_WM_CM_S<screen>. The owner is followed through XFixes selection events on a connection
// of our own, so asking costs no round trip and windows hear a compositor that starts or stops
// while the program runs. Main thread only.
#include "Platform/Published.h"

#include <memory>

namespace veviva::x11 {

class Connection;

class Compositor {
public:
    // The one watch of the program; nothing off X11 (no display, or Qt on another platform).
    static std::shared_ptr<Compositor> shared();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    const Published<bool>& running() const { return running_; }

private:
    explicit Compositor(std::shared_ptr<Connection> connection);
    void start();

    std::shared_ptr<Connection> connection_;
    Published<bool> running_{false};
    Subscription events_;
};

}  // namespace veviva::x11
