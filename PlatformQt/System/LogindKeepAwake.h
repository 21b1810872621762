#pragma once
// Keeping the computer awake through systemd-logind: an "idle" inhibitor in "block" mode is
// held for as long as its file descriptor stays open. One inhibitor serves every token
// handed out while it lives. The bus is asked off the main thread.
#include "Platform/BackgroundExecutor.h"
#include "Platform/System/KeepAwake.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

class LogindKeepAwake final : public KeepAwake {
public:
    // `address`: the bus to ask (tests); none: the system bus.
    explicit LogindKeepAwake(std::shared_ptr<BackgroundExecutor> executor,
                             std::optional<std::string> address = std::nullopt);
    // The token holds the inhibitor once logind has handed it out. Nothing once logind was
    // found unreachable (said once in the log; not asked again).
    std::shared_ptr<void> hold(const std::string& reason) override;

private:
    struct Inhibitor;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::optional<std::string> address_;
    std::weak_ptr<Inhibitor> current_;
    std::shared_ptr<std::atomic<bool>> unavailable_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace veviva
