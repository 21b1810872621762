#pragma once
// The onboarding window's cues played through the program's one sound library.
#include "VevivaCore/Alerts/AlertSoundLibrary.h"
#include "VevivaCore/Shell/PermissionGuide.h"

#include <memory>
#include <optional>
#include <string_view>

namespace veviva {

class HomeSoundPlayer final : public HomeSound::Player {
public:
    explicit HomeSoundPlayer(std::shared_ptr<AlertSoundLibrary> library) : library_(std::move(library)) {}
    void playEvent(AlertSound::Event event, AlertSound::Theme theme, double volume) override;
    // An interface sound by name ("expand", "collapse", "card", "approve", "deny", "drop");
    // another name plays nothing.
    void playInterface(std::string_view sound, double volume) override;

    static std::optional<AlertSound::Interface> interfaceSound(std::string_view name);

private:
    std::shared_ptr<AlertSoundLibrary> library_;
};

}  // namespace veviva
