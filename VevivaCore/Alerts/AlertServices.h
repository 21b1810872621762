#pragma once
// The alert side of the session monitor made from the real parts: one sound library on its
// own serial sound queue, the push notifier, and the factory of the monitor's voice
// assistant with streamed speech on the audio output.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/UserPresence.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "Platform/Media/AudioOutput.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Alerts/AlertSoundLibrary.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Alerts/PushNotifier.h"
#include "VevivaCore/Alerts/SessionWatching.h"
#include "VevivaCore/Alerts/VoiceAssistant.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/MonitorServices.h"

#include <filesystem>
#include <memory>

namespace veviva {

struct AlertServices {
    ConfigStore store;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<audio::AudioOutput> output;
    std::filesystem::path soundResources;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<ChatService> chat;
    std::shared_ptr<UserPresence> presence;
    std::shared_ptr<SessionWatching> watching;

    // Made by make().
    std::shared_ptr<AlertSoundLibrary> sounds;
    std::shared_ptr<InterfaceSound> interfaceSound;
    std::shared_ptr<PushNotifier> push;

    // Fills the made members (one serial sound queue named "veviva.sound").
    void make();
    // Gives the monitor its sounds, its push and its voice assistant.
    void install(MonitorServices& services) const;
    // The voice assistant the monitor is given.
    std::unique_ptr<VoiceAssistant> makeVoice() const;
    Speaker speaker() const;
};

}  // namespace veviva
