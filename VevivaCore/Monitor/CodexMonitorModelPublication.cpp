// Publication: the session monitor's raw state, the requests that wait and the user's
// archive and read marks, turned into the published list and the fields beside it.
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Monitor/MonitorSettings.h"

#include <limits>

namespace veviva {

namespace {

bool anyPrompt(const std::vector<CodingSession>& sessions) {
    for (const auto& session : sessions)
        if (session.codexPromptID()) return true;
    return false;
}

}  // namespace

std::map<std::string, Date> CodexMonitorModel::runningSince(const std::vector<CodingSession>& sessions,
                                                            const std::map<std::string, Date>& previous) {
    std::map<std::string, Date> since;
    for (const auto& session : sessions) {
        if (session.status != CodingSessionStatus::running) continue;
        const auto id = session.id();
        auto found = previous.find(id);
        since.insert_or_assign(id, found != previous.end() ? found->second : session.lastActivityAt);
    }
    return since;
}

void CodexMonitorModel::publishActivityState() {
    // Steps 1 and 2: the prompts shown before.
    const bool hadPrompt = anyPrompt(sessions());
    std::map<std::string, std::optional<std::string>> oldPrompts;
    for (const auto& session : sessions()) oldPrompts.insert_or_assign(session.id(), session.codexPromptID());

    // Steps 3 to 5: requests whose hook went away leave; the next queued one moves up.
    // Only leaving can change them here: with every request still open they stay as they are,
    // unannounced, as on most refreshes.
    std::map<std::string, std::vector<PendingApproval>> queued;
    bool queueLeft = false;
    for (const auto& [rowID, queue] : queuedApprovals()) {
        std::vector<PendingApproval> open;
        for (const auto& request : queue)
            if (request.isOpen()) open.push_back(request);
        queueLeft = queueLeft || open.size() != queue.size();
        if (!open.empty()) queued.emplace(rowID, std::move(open));
    }
    if (queueLeft || queued.size() != queuedApprovals().size()) queuedApprovals.set(std::move(queued));
    std::map<std::string, PendingApproval> shown;
    for (const auto& [rowID, request] : pendingApprovals())
        if (request.isOpen()) shown.emplace(rowID, request);
    if (shown.size() != pendingApprovals().size()) pendingApprovals.set(std::move(shown));
    std::vector<std::string> waitingRows;
    for (const auto& [rowID, queue] : queuedApprovals())
        if (!pendingApprovals().count(rowID)) waitingRows.push_back(rowID);
    for (const auto& rowID : waitingRows) promoteQueuedApproval(rowID);

    // Steps 6 to 10: the merged list, the desktop overlay, the visibility and archive
    // filters, and the agent processes known from hooks.
    const Date now = clock_->now();
    archive_->pruneStaleDates(now);
    const auto unread = activity_.unreadIDs();
    CodexSessionSnapshot merged{activity_.sessions(), {}};
    const auto overlaid =
        MonitorDesktopRequests::overlayDesktopApprovals(std::move(merged), desktop_->orderedDesktopApprovals()).sessions;
    const double archiveAfter = autoArchiveMinutes() < 1 ? std::numeric_limits<double>::infinity()
                                                         : static_cast<double>(autoArchiveMinutes()) * 60.0;
    std::vector<CodingSession> visible;
    for (const auto& session : overlaid) {
        const auto id = session.id();
        const std::optional<Date> readTime = archive_->readTime(id);
        if (!CodingSessionVisibility::shouldDisplay(session, now, unread.count(id) > 0, readTime, archiveAfter)) continue;
        if (isArchived(session)) continue;
        std::optional<HookTerminal> terminal;
        if (auto found = hookTerminals().find(id); found != hookTerminals().end()) terminal = found->second;
        visible.push_back(withHookTerminal(session, terminal));
    }

    // Steps 11 and 12.
    sessions.setIfDifferent(std::move(visible));
    runningSince_ = runningSince(sessions(), runningSince_);

    // Step 13.
    archive_->releaseFromArchive();

    // Step 14: the newest session that shows a new prompt asks for attention.
    const CodingSession* newest = nullptr;
    for (const auto& session : sessions()) {
        const auto prompt = session.codexPromptID();
        if (!prompt) continue;
        auto old = oldPrompts.find(session.id());
        if (old != oldPrompts.end() && old->second == prompt) continue;
        if (!newest || session.lastActivityAt > newest->lastActivityAt) newest = &session;
    }
    if (newest) latestAttentionRowID.set(newest->id());

    // Step 15.
    const bool hasPrompt = anyPrompt(sessions());
    if (hasPrompt && !hadPrompt) {
        if (onApprovalsChanged) onApprovalsChanged(true);
    } else if (!hasPrompt && hadPrompt && pendingApprovals().empty()) {
        if (onApprovalsChanged) onApprovalsChanged(false);
    }

    // Steps 16 and 17.
    summarizer().update(sessions(), clock_->now());
    artifactTracker().update(sessions());

    // Steps 18 to 22.
    std::set<std::string> listedUnread;
    for (const auto& session : sessions()) {
        auto id = session.id();
        if (unread.count(id)) listedUnread.insert(std::move(id));
    }
    unreadIDs.setIfDifferent(std::move(listedUnread));
    diagnostics.setIfDifferent(activity_.diagnostics());
    readError.setIfDifferent(activity_.readError());
    availableProviders.setIfDifferent(activity_.availableProviders());
    std::map<CodingProvider, std::string> issues;
    for (CodingProvider provider : CodingProviders::allCases)
        if (auto issue = activity_.issue(provider)) issues.emplace(provider, std::move(*issue));
    providerIssues.setIfDifferent(std::move(issues));
}

}  // namespace veviva
