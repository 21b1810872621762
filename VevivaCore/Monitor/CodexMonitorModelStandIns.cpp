// Stand-ins for operations that the hook-request, alert, unread and ordering code of the
// monitor provides (the chime, the phone push, marking a session read, the list order).
// The request rows, usage meters, navigation and task list call these; once those
// operations are in the model, each of these forwards to its counterpart.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include <algorithm>

namespace veviva {

namespace {

std::string pushSuffix(PushKind kind) {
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

}  // namespace

void CodexMonitorModel::standInChime(AlertSound::Event event, bool announced) {
    if (!soundEnabled() || !soundEvents().count(event)) return;
    // A spoken line takes the place of the sound of the same event.
    if (announced && voice_->isOn()) return;
    services_.sounds->play(event, soundTheme(), soundVolume());
}

void CodexMonitorModel::standInPush(PushKind kind, CodingProvider provider, const std::optional<CodingSession>& session,
                                    const std::optional<std::string>& threadID, const std::string& detail) {
    std::optional<CodingSession> target = session;
    if (!target && threadID) {
        for (const auto& listed : sessions())
            if (listed.provider == CodingProvider::codex && listed.sessionID == *threadID) {
                target = listed;
                break;
            }
    }
    std::optional<std::string> sessionTitle;
    if (target) sessionTitle = target->title.empty() ? std::string("未命名任务") : target->title;
    services_.push->notify(kind, std::string(label(provider)) + pushSuffix(kind), detail, sessionTitle);
}

void CodexMonitorModel::standInMarkRead(const CodingSession& session) {
    activity_.markRead(session);
    unreadIDs.set(activity_.unreadIDs());
    if (latestActivity() && latestActivity()->id() == session.id()) clearActivityNotice();
    if (onChange) onChange();
}

std::vector<CodingSession> CodexMonitorModel::standInOrderedSessions() const {
    // Groups: needs the user, unread, running, the rest; then the newest first, then by id.
    auto group = [this](const CodingSession& session) {
        if (hasAppServerRequest(session.sessionID) || desktopApprovalRowID(session.sessionID) ||
            session.status == CodingSessionStatus::waiting)
            return 0;
        if (unreadIDs().count(session.id())) return 1;
        if (session.status == CodingSessionStatus::running) return 2;
        return 3;
    };
    auto reference = [this](const CodingSession& session) {
        auto found = runningSince_.find(session.id());
        return found != runningSince_.end() ? found->second : session.lastActivityAt;
    };
    std::vector<CodingSession> ordered = sessions();
    std::stable_sort(ordered.begin(), ordered.end(), [&](const CodingSession& a, const CodingSession& b) {
        const int groupA = group(a), groupB = group(b);
        if (groupA != groupB) return groupA < groupB;
        const Date timeA = reference(a), timeB = reference(b);
        if (timeA != timeB) return timeA > timeB;
        return a.id() < b.id();
    });
    return ordered;
}

}  // namespace veviva
