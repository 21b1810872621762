/*
 * Lengthens a wait from the environment: with a limit of 5, "12" gives 12, while "3", "inf" or
 * "abc" give 5.
 */
#include "VevivaCore/Support/WaitLimits.h"

#include <cmath>
#include <cstdlib>

namespace veviva::limits {

double lengthenedBy(const char* name, double limit) {
    const char* text = std::getenv(name);
    if (!text) return limit;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    return end != text && std::isfinite(seconds) && seconds > limit ? seconds : limit;
}

}  // namespace veviva::limits
