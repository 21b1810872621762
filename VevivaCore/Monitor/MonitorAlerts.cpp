/*
 * Turns monitor events into a sound, a phone push and a spoken line, reading the monitor's sound
 * settings, sessions and summaries at the moment of each alert. newRequest() uses all three
 * channels, going through chime() and push(); lifecycleSound() only chimes. The one state kept
 * between calls is the list of recent prompt times, which tells a normal prompt from a flood.
 */
#include "VevivaCore/Monitor/MonitorAlerts.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

namespace {

// Each suffix starts with a space because push() joins it directly to the provider's label. The
// switch has no default, which lets a compiler warn about a kind left out.
std::string_view pushSuffix(PushKind kind) {
    switch (kind) {
    case PushKind::approval: return " 需要审批";
    case PushKind::question: return " 有问题等你回答";
    case PushKind::plan: return " 写好了计划";
    case PushKind::completed: return " 任务完成";
    case PushKind::failed: return " 任务失败";
    case PushKind::usage: return " 用量提醒";
    }
    return "";
}

// Prompts this close together sound as spam from the third on.
constexpr double promptSpamWindow = 10.0;
constexpr std::size_t promptSpamCount = 3;

}  // namespace

MonitorAlerts::MonitorAlerts(CodexMonitorModel& monitor, std::shared_ptr<Clock> clock,
                             std::shared_ptr<AlertSoundPlayer> sounds, std::shared_ptr<PushService> push)
    : monitor_(monitor), clock_(std::move(clock)), sounds_(std::move(sounds)), push_(std::move(push)) {}

void MonitorAlerts::chime(AlertSound::Event event, bool announced) {
    if (!monitor_.sound.enabled() || !monitor_.sound.events().contains(event)) return;
    // A spoken line takes the place of the sound.
    if (announced && monitor_.voice().isOn()) return;
    sounds_->play(event, monitor_.sound.theme(), monitor_.sound.volume());
}

// A given session wins over the thread id, which is looked up only among Codex sessions. If
// neither leads to a session, the push goes out without a session title; a session with an empty
// title gets the placeholder instead.
void MonitorAlerts::push(PushKind kind, CodingProvider provider, const std::optional<CodingSession>& session,
                         const std::optional<std::string>& threadID, const std::string& detail) {
    std::optional<CodingSession> target = session;
    if (!target && threadID) {
        for (const auto& listed : monitor_.sessions())
            if (listed.provider == CodingProvider::codex && listed.sessionID == *threadID) {
                target = listed;
                break;
            }
    }
    std::optional<std::string> sessionTitle;
    if (target) sessionTitle = target->title.empty() ? std::string("未命名任务") : target->title;
    push_->notify(kind, std::string(label(provider)) + std::string(pushSuffix(kind)), detail, sessionTitle);
}

void MonitorAlerts::lifecycleSound(const HookMessage& message, Date now) {
    if (message.provider != CodingProvider::claude && message.provider != CodingProvider::codex) return;
    const std::string event = message.event();
    if (event == AgentHookAdapter::Events::sessionStart) {
        auto source = json::string(message.object(), "source");
        // A missing source counts as a fresh start; any other source, such as "resume", stays
        // silent.
        if (!source || *source == "startup") chime(AlertSound::Event::sessionStart, false);
    } else if (event == AgentHookAdapter::Events::userPromptSubmit) {
        // Prompts at 0, 3 and 6 seconds make the third one spam. At 11 seconds the first has
        // dropped out, but 3, 6 and 11 are still three, so it is spam again. A prompt exactly 10
        // seconds old no longer counts.
        std::erase_if(promptTimes_, [&](Date t) { return secondsBetween(t, now) >= promptSpamWindow; });
        promptTimes_.push_back(now);
        // Only whether the count reached the spam mark matters: a flood keeps no more than that.
        if (promptTimes_.size() > promptSpamCount) promptTimes_.erase(promptTimes_.begin());
        // The count includes the current prompt, and the times are kept even when chime() stays
        // silent because sounds are off.
        chime(promptTimes_.size() < promptSpamCount ? AlertSound::Event::promptSubmitted : AlertSound::Event::spam, false);
    }
}

void MonitorAlerts::newRequest(const PendingApproval& request, CodingProvider provider,
                               const std::optional<CodingSession>& session) {
    // Only a listed session gets a spoken line below, so without one the sound must play even when
    // the voice is on.
    chime(AlertSound::Event::attention, session.has_value());
    const std::string detail =
        request.questions.empty() ? request.tool + " " + request.detail : request.questions.front().text;
    // Questions come before the plan check, so a plan that carries questions is pushed as a
    // question. The spoken line has no plan kind: a plan without questions is announced as a
    // permission.
    const PushKind kind = !request.questions.empty()     ? PushKind::question
                          : request.hookRequest.isPlan() ? PushKind::plan
                                                         : PushKind::approval;
    push(kind, provider, session, std::nullopt, detail);
    if (!session) return;
    std::optional<std::string> summary;
    if (auto found = monitor_.summaries().find(session->id()); found != monitor_.summaries().end()) summary = found->second;
    monitor_.voice().announce(
        Announcement{.kind = request.questions.empty() ? Announcement::Kind::permission : Announcement::Kind::question,
                     .session = *session,
                     .detail = detail,
                     .summary = summary,
                     .at = clock_->now()});
}

}  // namespace veviva
