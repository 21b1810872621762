#pragma once
// The looping picture of the settings row in the permission guide: a pointer glides to the
// switch, presses it and the switch turns on, in a 3.2 s loop tied to the clock. What one
// frame shows, for a given moment.
#include "VevivaCore/Support/Permissions.h"

namespace veviva::SettingsRowDemo {

inline constexpr double loopSeconds = 3.2;

// Seconds since 1 January 2001, the loop's reference moment.
double referenceSeconds(double unixSeconds);
// The position in the loop; 1 when the loop does not run.
double phase(double referenceSeconds, bool animated);

// The row picture's height: two rows for automation.
double height(PermissionKind kind);

struct Frame {
    bool switchOn = false;
    double travel = 0;  // the eased travel of the pointer, 0 to 1
    double pointerX = 0;
    double pointerY = 0;  // the pointer's centre
    double pointerScale = 1;
    double pointerOpacity = 1;
    bool operator==(const Frame&) const = default;
};
// One frame at `phase` for a picture `width` points wide.
Frame frame(double phase, bool animated, PermissionKind kind, double width);

}  // namespace veviva::SettingsRowDemo
