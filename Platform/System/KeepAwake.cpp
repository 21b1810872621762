#include "Platform/System/KeepAwake.h"

namespace veviva {

std::shared_ptr<void> SimulatedKeepAwake::hold(const std::string& reason) {
    if (!available) return nullptr;
    ++taken;
    lastReason = reason;
    ++*held_;
    // Not null, so a holder can tell it has one.
    return std::shared_ptr<void>(static_cast<void*>(held_.get()), [count = held_](void*) { --*count; });
}

}  // namespace veviva
