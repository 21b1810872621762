#pragma once
#include <vector>

namespace veviva {

// The ids of the processes /proc lists now, ascending; its other entries are left out.
std::vector<int> listedProcessIDs();

}  // namespace veviva
