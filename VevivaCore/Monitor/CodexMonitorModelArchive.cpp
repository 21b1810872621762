// Unread marks and read times, the archive, and the activity notice.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "VevivaCore/Monitor/MonitorSettings.h"

#include <algorithm>

namespace veviva {

namespace {

// Seconds a notice stays up before the task scheduled in showActivityNotice clears it.
constexpr double activityNoticeSeconds = 12.0;

}  // namespace

// Decides whether an archive entry still holds. A running or waiting session never stays archived,
// whatever its stamp.
bool CodexMonitorModel::staysArchived(const CodingSession& session, std::optional<Date> archivedAt) {
    if (!archivedAt) return false;
    if (session.status == CodingSessionStatus::running || session.status == CodingSessionStatus::waiting) return false;
    // Equality must count as archived, because archive() stores the session's own lastActivityAt
    // as the stamp. Archived at 100, a session stays hidden at 100 and returns at 101.
    return session.lastActivityAt <= *archivedAt;
}

// Computed on each call, and the entry in archived_ is left alone. A session brought back by a
// pending request is therefore archived again once the request is gone, unless it has newer
// activity. Approvals are looked up by id(), app-server requests by sessionID.
bool CodexMonitorModel::isArchived(const CodingSession& session) const {
    const auto id = session.id();
    auto found = archived_.find(id);
    if (found == archived_.end()) return false;
    return staysArchived(session, found->second) && !pendingApprovals().count(id) && !hasAppServerRequest(session.sessionID);
}

// Replaces the answer for the candidates only and keeps other earlier ids. With previous {a, b,
// c}, candidates {b, c} and confirmed {c}, the result is {a, c}.
std::set<std::string> CodexMonitorModel::reconciledArchivedThreadIDs(const std::set<std::string>& previous,
                                                                     const std::set<std::string>& candidates,
                                                                     const std::optional<std::set<std::string>>& confirmed) {
    // No value means no answer, so nothing changes; an empty set is an answer and drops every
    // candidate.
    if (!confirmed) return previous;
    std::set<std::string> result;
    for (const auto& id : previous)
        if (!candidates.contains(id)) result.insert(id);
    result.insert(confirmed->begin(), confirmed->end());
    return result;
}

void CodexMonitorModel::markRead(const CodingSession& session) {
    activity_.markRead(session);
    // Announced even when unchanged; the handler acts only on a difference.
    unreadIDs.set(activity_.unreadIDs());
    if (latestActivity() && latestActivity()->id() == session.id()) clearActivityNotice();
    if (onChange) onChange();
}

// Saves the new set and stamps a read time on ids that left it. Going from {a, b} to {b, c} stamps
// a; c gets no stamp.
void CodexMonitorModel::unreadIDsChanged(const std::set<std::string>& previous) {
    const auto& current = unreadIDs();
    if (current == previous) return;
    preferences_->set(MonitorKeys::unreadTasks, nlohmann::json(std::vector<std::string>(current.begin(), current.end())));
    const Date now = clock_->now();
    bool read = false;
    for (const auto& id : previous) {
        if (current.contains(id)) continue;
        readAt_.insert_or_assign(id, now);
        read = true;
    }
    if (read) monitorsettings::storeDates(*preferences_, MonitorKeys::taskReadAt, readAt_);
}

// Running and waiting sessions are skipped, since staysArchived would reject their entries anyway.
void CodexMonitorModel::archive(const std::vector<CodingSession>& sessions) {
    std::vector<CodingSession> kept;
    for (const auto& session : sessions)
        if (session.status != CodingSessionStatus::running && session.status != CodingSessionStatus::waiting)
            kept.push_back(session);
    if (kept.empty()) return;
    for (const auto& session : kept) activity_.markRead(session);
    // The stamp is the activity time in the passed session, not the current time, so activity
    // newer than that copy brings the session back.
    for (const auto& session : kept) archived_.insert_or_assign(session.id(), session.lastActivityAt);
    monitorsettings::storeDates(*preferences_, MonitorKeys::archivedTasks, archived_);
    if (latestActivity()) {
        const auto shown = latestActivity()->id();
        if (std::any_of(kept.begin(), kept.end(), [&](const CodingSession& s) { return s.id() == shown; }))
            clearActivityNotice();
    }
    publishActivityState();
    if (onChange) onChange();
}

void CodexMonitorModel::unarchive(const std::string& id) {
    archived_.erase(id);
    monitorsettings::storeDates(*preferences_, MonitorKeys::archivedTasks, archived_);
    publishActivityState();
    if (onChange) onChange();
}

// The timer is cancelled first so that it cannot later clear a newer notice.
void CodexMonitorModel::clearActivityNotice() {
    noticeTask_.cancel();
    latestActivity.set(std::nullopt);
}

void CodexMonitorModel::showActivityNotice(const CodingSession& session) {
    noticeTask_.cancel();
    latestActivity.set(session);
    std::optional<std::string> question;
    if (!session.codexQuestions.empty()) question = session.codexQuestions.front().title;

    Announcement::Kind kind;
    switch (session.status) {
    case CodingSessionStatus::completed:
        chime(AlertSound::Event::completed, true);
        push(PushKind::completed, session.provider, session, std::nullopt, session.preview);
        kind = Announcement::Kind::completed;
        break;
    case CodingSessionStatus::failed:
        chime(AlertSound::Event::failed, true);
        push(PushKind::failed, session.provider, session, std::nullopt, session.statusDetail);
        kind = Announcement::Kind::failed;
        break;
    // Every other status lands here. A push goes out only when there is a question; without one,
    // the chime and a waiting announcement remain.
    default:
        chime(AlertSound::Event::attention, true);
        if (question) push(PushKind::question, session.provider, session, std::nullopt, *question);
        kind = question ? Announcement::Kind::question : Announcement::Kind::waiting;
        break;
    }
    std::optional<std::string> summary;
    if (auto found = summaries().find(session.id()); found != summaries().end()) summary = found->second;
    voice_->announce(Announcement{
        .kind = kind, .session = session, .detail = question.value_or(""), .summary = summary, .at = clock_->now()});

    noticeTask_.schedule(*queue_, activityNoticeSeconds, [this, weak = life()] {
        // The life token is checked before any member is touched, as the task may outlive the
        // model.
        if (weak.expired()) return;
        latestActivity.set(std::nullopt);
    });
}

}  // namespace veviva
