#pragma once
#include <xcb/xcb.h>

#include <string_view>

namespace veviva::x11 {

// The atom `name` names on `c`, asked and waited for; XCB_ATOM_NONE when the server has none
// (with `onlyIfExists`, none is made) or does not answer.
xcb_atom_t internAtom(xcb_connection_t* c, std::string_view name, bool onlyIfExists = false);

}  // namespace veviva::x11
