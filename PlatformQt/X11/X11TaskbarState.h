#pragma once
// Whether one of our windows stands in the task bar and window switcher
// (_NET_WM_STATE_SKIP_TASKBAR), on Qt's own X11 connection. Does nothing without one.
#include <cstdint>

namespace veviva::x11 {

// Writes the state into a window that is not mapped yet: the window manager reads it when it
// takes the window on (and drops it when the window is withdrawn); Qt merges its own states
// into what is there.
void writeSkipTaskbar(std::uint32_t window, bool skip);
// Asks the window manager to change the state of a window it already manages.
void requestSkipTaskbar(std::uint32_t window, bool skip);

}  // namespace veviva::x11
