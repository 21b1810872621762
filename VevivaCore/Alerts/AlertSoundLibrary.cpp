/*
 * Plays sounds from a queue so that the caller need not wait: each public play picks a cache key
 * and a loader, and the private play hands them to the sound queue. There the clip comes from the
 * cache or, failing that, from the loader, and is restarted at the clamped volume. The cache sits
 * in a shared block that the queued work holds, so waiting work doesn't need the library object.
 * The take counter stays on the caller's thread.
 */
#include "VevivaCore/Alerts/AlertSoundLibrary.h"

#include "Platform/Log.h"

#include <fstream>
#include <iterator>

namespace veviva {

namespace {

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

AlertSoundLibrary::AlertSoundLibrary(std::shared_ptr<audio::AudioOutput> output, std::filesystem::path resources,
                                     std::shared_ptr<BackgroundExecutor> soundQueue)
    : output_(std::move(output)), resources_(std::move(resources)), queue_(std::move(soundQueue)) {}

float AlertSoundLibrary::clampedVolume(double volume) {
    // Written as a negated test so that NaN, which fails the comparison, also becomes 0.
    if (!(volume > 0)) return 0;
    if (volume > 1) return 1;
    return static_cast<float>(volume);
}

void AlertSoundLibrary::play(AlertSound::Event event, AlertSound::Theme theme, double volume) {
    auto output = output_;
    auto resources = resources_;
    play(AlertSound::cacheKey(event, theme), volume, [output, resources, event, theme]() -> std::shared_ptr<audio::Clip> {
        // A missing, unreadable or rejected recording falls through to the synthesizer.
        if (auto file = AlertSound::recorded(event, theme, resources))
            if (auto bytes = readFile(*file))
                if (auto clip = output->clip(*bytes)) return clip;
        return output->clip(AlertSound::wav(AlertSound::render(event, theme)));
    });
}

int AlertSoundLibrary::nextTake(AlertSound::Interface sound) const {
    auto found = lastTake_.find(sound);
    // Cycles 1, 2, 3, 1: after take 3, 3 % 3 + 1 gives 1.
    return found == lastTake_.end() ? 1 : found->second % 3 + 1;
}

void AlertSoundLibrary::play(AlertSound::Interface sound, double volume) {
    int take = nextTake(sound);
    // Advanced at the request, before loading, so a take that can't be loaded doesn't hold up the
    // rotation.
    lastTake_[sound] = take;
    auto output = output_;
    auto file = resources_ / (AlertSound::interfaceResourceName(sound, take) + std::string(AlertSound::resourceExtension));
    play(AlertSound::cacheKey(sound, take), volume, [output, file]() -> std::shared_ptr<audio::Clip> {
        auto bytes = readFile(file);
        return bytes ? output->clip(*bytes) : nullptr;
    });
}

void AlertSoundLibrary::play(std::string key, double volume, Loader load) {
    queue_->run([shared = shared_, key = std::move(key), level = clampedVolume(volume), load = std::move(load)] {
        try {
            auto found = shared->clips.find(key);
            std::shared_ptr<audio::Clip> clip = found == shared->clips.end() ? load() : found->second;
            if (!clip) return;  // nothing cached: the next request tries again
            shared->clips[key] = clip;
            clip->restart(level);
        } catch (const std::exception& error) {
            // Sounds never report failure to their caller; the log keeps why one was not heard.
            Log::error("sound", key + ": " + error.what());
        } catch (...) {
            Log::error("sound", key + ": unknown error");
        }
    });
}

}  // namespace veviva
