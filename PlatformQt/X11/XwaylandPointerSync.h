#pragma once
// Under Xwayland (sway 1.7 with Xwayland 22) the pointer that comes onto one of our windows
// from a Wayland window is at the right place for its motion, but a press that follows with no
// motion in between lands where the pointer last left an X window: the press turns into a
// LeaveNotify there and never reaches the button under the pointer. Xwayland keeps two pointer
// devices (absolute and relative motion) and the press goes through the one the compositor last
// moved while an X window had the pointer. A warp by nothing, sent as the pointer comes in, puts
// both where the pointer is. Installed once, on Qt's connection, only under a Wayland session.
#include <QAbstractNativeEventFilter>

namespace veviva::x11 {

class XwaylandPointerSync final : public QAbstractNativeEventFilter {
public:
    // Installs the filter on the application once (xcb only); later calls do nothing.
    static void install();
    // Whether a crossing event (XCB_ENTER_NOTIFY) brings the pointer in from outside our window.
    static bool comesFromOutside(int mode, int detail);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

}  // namespace veviva::x11
