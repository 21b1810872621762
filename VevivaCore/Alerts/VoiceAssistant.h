#pragma once
// Speaks session events, one short line at a time: de-duplicates and queues announcements,
// has the chat model word each one (or uses its fixed sentence), speaks it through the
// streamed speech and publishes the line for the speaking bubble. Stop, a one-hour mute
// and a preview for the settings pane. Main thread; composing and speaking run on the
// background executor and hand their results back through the main queue.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Media/AudioOutput.h"
#include "Platform/Published.h"
#include "VevivaCore/AI/ChatClient.h"
#include "VevivaCore/Alerts/SessionWatching.h"
#include "VevivaCore/Alerts/StreamedSpeech.h"
#include "VevivaCore/Alerts/VoiceConfig.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/MonitorServices.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// Says one line; blocking, any thread. Throws like StreamedSpeech::speak.
using Speaker = std::function<void(const std::string& line, const std::string& style, const VoiceConfig& config,
                                   SpeechCancellation& cancellation)>;

class VoiceAssistant final : public VoiceService {
public:
    using Speaking = VoiceService::Speaking;

    struct Services {
        ConfigStore store;  // voice.json and ai.json
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<BackgroundExecutor> executor;
        std::shared_ptr<ChatService> chat;
        Speaker speaker;
        std::shared_ptr<SessionWatching> watching;  // none: never watched
    };

    explicit VoiceAssistant(Services services);
    ~VoiceAssistant() override;

    // On, with a key, and not muted.
    bool isOn() const override;
    bool isMuted() const;
    Published<std::optional<Date>>& mutedUntil() override { return mutedUntil_; }
    // Stores "voiceMutedUntil" (removed for nothing).
    void setMutedUntil(std::optional<Date> until) override;
    Published<std::optional<Speaking>>& speaking() override { return speaking_; }

    void announce(const Announcement& announcement) override;
    // Silences everything now: empties the queue, stops the line and the preview.
    void stop() override;
    // Speaks the line at once for the session; `done` gets nothing, or the failure text
    // (the stop's own text when stopped).
    void preview(const std::string& line, const CodingSession& session,
                 std::function<void(std::optional<std::string> failure)> done);

    // What the tests look at.
    std::size_t queued() const { return queue_.size(); }
    bool busy() const { return busy_; }
    const std::vector<std::string>& recentLines() const { return recentLines_; }

    static std::string systemText();
    static std::string style(Announcement::Kind kind);
    // The chat model's user text for an announcement.
    static std::string userText(const Announcement& announcement, const std::vector<std::string>& files,
                                const std::string& conversation, const std::vector<std::string>& recent);
    static constexpr const char* mutedUntilKey = "voiceMutedUntil";
    static constexpr double repeatWindow = 600;
    static constexpr std::size_t queueLimit = 3;
    static constexpr double staleAfter = 60;
    static constexpr std::size_t recentLimit = 4;
    static constexpr double hold = 2;
    static constexpr double muteSpan = 3600;

private:
    struct Task;
    void speakNext();
    void compose(std::shared_ptr<Task> task);
    void play(std::shared_ptr<Task> task, std::string line);
    void finish(std::shared_ptr<Task> task);

    Services services_;
    Published<std::optional<Speaking>> speaking_;
    Published<std::optional<Date>> mutedUntil_;
    std::deque<Announcement> queue_;
    std::map<std::string, Date> spoken_;
    bool busy_ = false;
    std::shared_ptr<Task> current_;
    std::shared_ptr<SpeechCancellation> previewing_;
    std::vector<std::string> recentLines_;
    Lifetime alive_;
};

}  // namespace veviva
