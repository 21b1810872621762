#pragma once
// The desktop's abilities as this session offers them: the session bus asked whether a
// StatusNotifierWatcher runs, and the backend that brings applications forward asked whether
// it can (on X11: a window manager that honours activation).
#include "Platform/Desktop/DesktopAbilities.h"
#include "Platform/Desktop/DesktopApplications.h"

#include <memory>

namespace veviva {

class QtDesktopAbilities final : public desktop::DesktopAbilities {
public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    // How long the bus may take to answer before the service counts as absent.
    static constexpr int busAnswerMilliseconds = 1000;

    // `raising`: what brings other programs' windows forward; nothing: nothing can.
    explicit QtDesktopAbilities(std::shared_ptr<DesktopApplications> raising) : raising_(std::move(raising)) {}

    bool hasStatusIconService() const override;
    bool canRaiseOtherWindows() const override { return raising_ && raising_->canActivate(); }

private:
    std::shared_ptr<DesktopApplications> raising_;
};

}  // namespace veviva
