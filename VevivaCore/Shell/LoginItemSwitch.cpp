/*
 * Keeps a copy of the system login item's status, taken at construction and again after each
 * change, so the getters answer without asking the system.
 */
#include "VevivaCore/Shell/LoginItemSwitch.h"

namespace veviva {

LoginItemSwitch::LoginItemSwitch(std::shared_ptr<LoginItem> item) : item_(std::move(item)) {
    if (item_) status_ = item_->status();
}

bool LoginItemSwitch::isOn() const {
    return status_ == LoginItemStatus::enabled || status_ == LoginItemStatus::requiresApproval;
}

void LoginItemSwitch::set(bool enabled) {
    if (!item_) return;
    std::optional<std::string> failure = enabled ? item_->registerItem() : item_->unregisterItem();
    // Assigned on success too, which clears the text of an earlier failure.
    error_ = failure ? std::optional<std::string>(failureText(enabled, *failure)) : std::nullopt;
    status_ = item_->status();
}

std::string LoginItemSwitch::failureText(bool enabling, const std::string& reason) {
    return std::string("无法") + (enabling ? "开启" : "关闭") + "登录时启动：" + reason;
}

}  // namespace veviva
