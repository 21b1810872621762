#pragma once
// The general pane's "start at login" switch over the system's login item: it reads as on
// while the item is registered (also while the desktop keeps it switched off), turns the
// item on or off, says why that failed, and reads the status again after every change, so
// the switch shows what the system reports rather than what was clicked.
#include "Platform/System/LoginItem.h"

#include <memory>
#include <optional>
#include <string>

namespace veviva {

class LoginItemSwitch {
public:
    static constexpr const char* unavailableText = "这个系统上无法设置登录时启动 Zadadizu。";
    static constexpr const char* approvalHint = "桌面的自动启动设置停用了 Zadadizu。";

    // Without an item the switch is unavailable.
    explicit LoginItemSwitch(std::shared_ptr<LoginItem> item);

    bool isAvailable() const { return item_ != nullptr; }
    LoginItemStatus status() const { return status_; }
    bool isOn() const;
    // The desktop's own autostart settings switched the registered item off.
    bool needsApproval() const { return status_ == LoginItemStatus::requiresApproval; }
    const std::optional<std::string>& error() const { return error_; }
    const std::shared_ptr<LoginItem>& item() const { return item_; }

    // Registers or unregisters; afterwards the status is read again.
    void set(bool enabled);
    // "无法开启登录时启动：" and the reason (or 关闭 for turning it off).
    static std::string failureText(bool enabling, const std::string& reason);

private:
    std::shared_ptr<LoginItem> item_;
    LoginItemStatus status_ = LoginItemStatus::notFound;
    std::optional<std::string> error_;
};

}  // namespace veviva
