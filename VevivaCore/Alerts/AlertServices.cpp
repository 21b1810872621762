/*
 * Wires the sound, push and voice services together. make() fills in the absent basics and builds
 * the shared services, so it must run before install() hands them to the monitor or speaker() uses
 * the output.
 */
#include "VevivaCore/Alerts/AlertServices.h"

namespace veviva {

void AlertServices::make() {
    if (!output) output = std::make_shared<audio::UnavailableAudioOutput>();
    if (!clock) clock = Clock::system();
    if (!executor) executor = BackgroundExecutor::system();
    // Sounds get a one-thread executor of their own, apart from the shared one.
    sounds =
        std::make_shared<AlertSoundLibrary>(output, soundResources, std::make_shared<ThreadPoolExecutor>(1, "veviva.sound"));
    // The callback holds the library weakly, so it does not keep it alive and plays nothing once
    // it is gone.
    std::weak_ptr<AlertSoundLibrary> library = sounds;
    interfaceSound = std::make_shared<InterfaceSound>(defaults, [library](AlertSound::Interface sound, double volume) {
        if (auto l = library.lock()) l->play(sound, volume);
    });
    push = std::make_shared<PushNotifier>(PushNotifier::Services{defaults, clock, mainQueue, executor, presence, {}});
}

Speaker AlertServices::speaker() const {
    return [output = output](const std::string& line, const std::string& style, const VoiceConfig& config,
                             SpeechCancellation& cancellation) {
        StreamedSpeech::speak(line, style, config, *output, {}, cancellation);
    };
}

void AlertServices::install(MonitorServices& services) const {
    services.sounds = sounds;
    services.push = push;
    // The factory holds a copy, so it still works after this object is gone.
    services.makeVoice = [copy = *this]() -> std::unique_ptr<VoiceService> { return copy.makeVoice(); };
}

std::unique_ptr<VoiceAssistant> AlertServices::makeVoice() const {
    return std::make_unique<VoiceAssistant>(
        VoiceAssistant::Services{store, defaults, clock, mainQueue, executor, chat, speaker(), watching});
}

}  // namespace veviva
