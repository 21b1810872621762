#pragma once
// The keyboard back where it came from on a desktop without a window manager. There nothing
// hands the keyboard back when one of our windows that took it closes: the X server gives it
// to the root window and the user's next typed line is lost. Our windows note the other
// program's window that has the keyboard before they take it; once none of ours has it and
// it went nowhere else, it goes back to that window. A window manager does this itself.
#include <cstdint>

namespace veviva::x11::focusreturn {

// Another program's window that has the X input focus now (not ours, not the root); 0 for none.
std::uint32_t otherProgramsFocus();
// Remembers that window, if any, before one of ours takes the keyboard. Off X11, or under a
// window manager that names the active window, it remembers nothing.
void note();
// How many times windows of ours noted they take the keyboard: one that took it and sees the
// count moved knows another of ours took it since (a panel it opened) and leaves it there.
std::uint64_t takings();
// Gives the keyboard back to the remembered window when the focus is nowhere (the root, none)
// or on `lettingGo`, a window of ours that lets it go, and that window is still mapped.
void handBack(std::uint32_t lettingGo = 0);

}  // namespace veviva::x11::focusreturn
