#pragma once
// The alerts the monitor raises: themed sounds, phone pushes and spoken lines, by the monitor's
// sound settings and sessions. The monitor owns one and forwards to it.
//
// Main thread only.
#include "Platform/Clock.h"
#include "Platform/Date.h"
#include "VevivaCore/Hooks/HookMessage.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Monitor/PushKind.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class AlertSoundPlayer;
class CodexMonitorModel;
class PushService;
struct PendingApproval;

class MonitorAlerts {
public:
    MonitorAlerts(CodexMonitorModel& monitor, std::shared_ptr<Clock> clock, std::shared_ptr<AlertSoundPlayer> sounds,
                  std::shared_ptr<PushService> push);
    MonitorAlerts(const MonitorAlerts&) = delete;
    MonitorAlerts& operator=(const MonitorAlerts&) = delete;

    // The event's sound when sounds and the event are on, unless a spoken line replaces it.
    void chime(AlertSound::Event event, bool announced);
    // A phone push titled with the provider and the kind; a thread id finds its Codex session.
    void push(PushKind kind, CodingProvider provider, const std::optional<CodingSession>& session,
              const std::optional<std::string>& threadID, const std::string& detail);
    // The sounds of a session start and of a submitted prompt (too many prompts: spam).
    void lifecycleSound(const HookMessage& message, Date now);
    // A request came: its chime, its push and, for a listed session, its spoken line.
    void newRequest(const PendingApproval& request, CodingProvider provider, const std::optional<CodingSession>& session);

private:
    CodexMonitorModel& monitor_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<AlertSoundPlayer> sounds_;
    std::shared_ptr<PushService> push_;
    std::vector<Date> promptTimes_;
};

}  // namespace veviva
