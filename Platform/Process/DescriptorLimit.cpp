#include "Platform/Process/DescriptorLimit.h"

#include <fstream>
#include <sys/resource.h>

namespace veviva::descriptorlimit {

std::uint64_t raiseSoftLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY) {
        // An unlimited hard limit cannot be set as the soft one: the kernel's ceiling is the most.
        unsigned long long ceiling = 0;
        std::ifstream("/proc/sys/fs/nr_open") >> ceiling;
        if (ceiling == 0) return limit.rlim_cur;
        wanted = static_cast<rlim_t>(ceiling);
    }
    if (wanted > limit.rlim_cur) {
        rlimit raised{wanted, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
    }
    return limit.rlim_cur;
}

}  // namespace veviva::descriptorlimit
