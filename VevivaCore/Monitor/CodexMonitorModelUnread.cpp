// Unread marks and the activity notice.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "VevivaCore/Monitor/MonitorSettings.h"

namespace veviva {

namespace {

constexpr double activityNoticeSeconds = 12.0;

}  // namespace

// Reading a session takes its mark out of activity_ first, then publishes the whole set, so the
// field and the tracker agree before onChange runs.
void CodexMonitorModel::markRead(const CodingSession& session) {
    activity_.markRead(session);
    // Announced even when unchanged; the handler acts only on a difference.
    unreadIDs.set(activity_.unreadIDs());
    // The notice ends only when it is about the session just read; one for another session keeps
    // running.
    if (latestActivity() && latestActivity()->id() == session.id()) clearActivityNotice();
    if (onChange) onChange();
}

// Receives the set as it was before the change. Equal sets return early, so a repeated markRead
// neither writes the preferences nor reaches the archive.
void CodexMonitorModel::unreadIDsChanged(const std::set<std::string>& previous) {
    const auto& current = unreadIDs();
    if (current == previous) return;
    preferences_->set(MonitorKeys::unreadTasks, nlohmann::json(std::vector<std::string>(current.begin(), current.end())));
    archive_->noteRead(previous, current, clock_->now());
}

// Cancels the timer along with the notice, so an old timer can't clear a later one.
void CodexMonitorModel::clearActivityNotice() {
    noticeTask_.cancel();
    latestActivity.set(std::nullopt);
}

// A new notice replaces the shown one and drops its timer first; otherwise the earlier timer would
// cut the new notice short of its 12 seconds.
void CodexMonitorModel::showActivityNotice(const CodingSession& session) {
    noticeTask_.cancel();
    latestActivity.set(session);
    std::optional<std::string> question;
    if (!session.codexQuestions.empty()) question = session.codexQuestions.front().title;

    // Left without a value, so each branch below has to set it.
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
    // Every status but completed and failed lands here. With a question its title is pushed;
    // without one nothing is pushed and the spoken line says the session waits.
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
        if (weak.expired()) return;
        latestActivity.set(std::nullopt);
    });
}

}  // namespace veviva
