#pragma once
// Keeping the computer awake through systemd-logind: an "idle" inhibitor in "block" mode is
// held for as long as its file descriptor stays open. One inhibitor serves every token
// handed out while it lives.
#include "Platform/KeepAwake.h"

#include <memory>
#include <optional>
#include <string>

namespace veviva {

class LogindKeepAwake final : public KeepAwake {
public:
    // `address`: the bus to ask (tests); none: the system bus.
    explicit LogindKeepAwake(std::optional<std::string> address = std::nullopt);
    // Nothing when logind cannot be reached; said once in the log, and not asked again.
    std::shared_ptr<void> hold(const std::string& reason) override;

private:
    std::optional<std::string> address_;
    std::weak_ptr<void> current_;
    bool unavailable_ = false;
};

}  // namespace veviva
