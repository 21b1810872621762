/*
 * Hands out one shared SystemClock, created on the first call.
 */
#include "Platform/Clock.h"

namespace veviva {

std::shared_ptr<Clock> Clock::system() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace veviva
