#pragma once
// The player of every alert and interface sound: one cache of loaded clips, touched only on
// one serial sound queue, where samples are read, sounds rendered and clips restarted.
// Interface sounds rotate through their three takes; events use their recorded sample or,
// without one, the synthesizer.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Media/AudioOutput.h"
#include "VevivaCore/Alerts/AlertSound.h"
#include "VevivaCore/Monitor/MonitorServices.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace veviva {

class AlertSoundLibrary final : public AlertSoundPlayer {
public:
    // `soundQueue` must run its work one piece at a time, in order.
    AlertSoundLibrary(std::shared_ptr<audio::AudioOutput> output, std::filesystem::path resources,
                      std::shared_ptr<BackgroundExecutor> soundQueue);

    // Returns at once.
    void play(AlertSound::Event event, AlertSound::Theme theme, double volume) override;
    void play(AlertSound::Interface sound, double volume);

    // The take the next play of the sound will use.
    int nextTake(AlertSound::Interface sound) const;
    const std::filesystem::path& resources() const { return resources_; }

    // The volume a clip plays at: clamped to 0…1.
    static float clampedVolume(double volume);

private:
    using Loader = std::function<std::shared_ptr<audio::Clip>()>;
    void play(std::string key, double volume, Loader load);

    struct Shared {
        std::map<std::string, std::shared_ptr<audio::Clip>> clips;  // sound queue only
    };
    std::shared_ptr<audio::AudioOutput> output_;
    std::filesystem::path resources_;
    std::shared_ptr<BackgroundExecutor> queue_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::map<AlertSound::Interface, int> lastTake_;  // caller's thread
};

}  // namespace veviva
