#pragma once
// Colon-separated folder lists ($PATH, $XDG_DATA_DIRS), split in one place. Each caller
// keeps its own rule for which entries count (absolute ones only, or any).
#include <string>
#include <string_view>
#include <vector>

namespace veviva::searchpath {

// The non-empty entries of `list`, in order.
std::vector<std::string> entries(std::string_view list);

}  // namespace veviva::searchpath
