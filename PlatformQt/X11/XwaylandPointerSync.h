#pragma once
// Under Xwayland 22 (Debian 12's, beneath sway) a press that comes with no motion after the
// pointer came onto one of our windows may land far from the pointer. The compositor sends the
// last motion before the pointer leaves an X window (onto a Wayland one, or from one X window to
// another) as a relative motion that Xwayland applies only at its next frame, after the pointer
// came back: it moves the X server's record of where the pointer last was, not the pointer the
// user sees. The press goes through that record: it turns into a LeaveNotify at the old place
// plus the last motion's length, and the press reaches whatever lies there. A warp by nothing,
// sent at the first motion after the pointer came in from outside (not at the crossing: the
// record goes wrong only after it), puts the record where the pointer is. Installed once, on
// Qt's connection, only under a Wayland session.
#include <QAbstractNativeEventFilter>

#include <cstdint>

namespace veviva::x11 {

class XwaylandPointerSync final : public QAbstractNativeEventFilter {
public:
    // Installs the filter on the application once (xcb only); later calls do nothing.
    static void install();
    // Whether a crossing event (core or XInput 2) brings the pointer in from outside our window.
    static bool comesFromOutside(int mode, int detail);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Whether an event brings the pointer in from outside; whether it is a motion.
    bool entersFromOutside(const void* message) const;
    bool isMotion(const void* message) const;

    std::uint8_t inputOpcode_ = 0;  // XInput's major opcode (Qt takes pointer events through it)
    bool cameIn_ = false;           // the pointer came in and has not moved since
};

}  // namespace veviva::x11
