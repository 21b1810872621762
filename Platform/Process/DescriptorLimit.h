#pragma once
// The number of descriptors a process may hold open.
#include <cstdint>

namespace veviva::descriptorlimit {

// Raises the soft limit to the hard one (no further than the kernel's per-process ceiling),
// so that many agents' connections cannot use up what the rest of the program needs to
// open files. Returns the soft limit in force afterwards; 0 when it cannot be read.
std::uint64_t raiseSoftLimit();

}  // namespace veviva::descriptorlimit
