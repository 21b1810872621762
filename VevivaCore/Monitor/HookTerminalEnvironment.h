#pragma once
// Which terminal variables a hook forwarded are kept for the agent's row. Each variable
// has one strict form (pane and window ids, socket and folder paths, session ids, program
// names); a value that does not have it, or a name not on the list, is dropped, since these
// values later name panes, sockets and sessions to terminal control.
#include <map>
#include <string>
#include <string_view>

namespace veviva::HookTerminalEnvironment {

bool accepts(std::string_view name, std::string_view value);
// The variables that have their form; the others are left out.
std::map<std::string, std::string> accepted(const std::map<std::string, std::string>& environment);

}  // namespace veviva::HookTerminalEnvironment
