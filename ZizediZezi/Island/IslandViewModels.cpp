/*
 * Gathers what the expanded island shows into plain models, so that the views can draw without
 * asking the monitor or the controller. One function builds the model of a single session's row;
 * the other calls it for the listed sessions, then adds the header's counts, requests without a
 * row, height limits and settings. Rules decide the wording, order and limits, while this code
 * only looks up their inputs. Both take the current time as an argument, so ages and other timed
 * values within one model agree.
 */
#include "ZizediZezi/Island/IslandViewModels.h"

#include "VevivaCore/Claude/ClaudeAgentControl.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Island/IslandHeaderRules.h"
#include "VevivaCore/Island/IslandListRules.h"
#include "VevivaCore/Island/IslandRowRules.h"
#include "VevivaCore/Island/IslandVoiceRules.h"
#include "VevivaCore/Monitor/SessionLabels.h"

#include <filesystem>

namespace veviva {

std::string IslandRowDetails::projectName(const CodingSession& session) const {
    // The path's last part names the project: "/work/app" gives "app". A path that ends in a slash
    // has an empty last part, and then the whole directory is shown instead of a blank.
    const auto name = std::filesystem::path(session.cwd).filename().string();
    return name.empty() ? session.cwd : name;
}

std::string IslandRowDetails::shortTitle(const std::string& text, int limit) const {
    return IslandGlance::plainShortTitle(text, limit);
}

std::optional<std::string> IslandRowDetails::speakingSessionID() const {
    // Without a spoken line there is no ID, and the comparison in islandRowModel() is then false
    // for each row.
    if (const auto spoken = spokenLine()) return spoken->session.id();
    return std::nullopt;
}

IslandRowModel islandRowModel(const CodingSession& s, const CodexIslandController& controller, const IslandMonitor& monitor,
                              const IslandRowDetails& details, Date now) {
    IslandRowModel m;
    // The model holds its own copy of the session, so it stays as it was when the monitor moves
    // on.
    m.in.session = s;
    const auto id = s.id();
    // Requests from the app server and desktop approvals are looked up by `sessionID`, while
    // hooks, summaries and artifacts use `id()`; mixing up the two keys would miss entries. The
    // lookup has two steps, and a row ID without a pending request leaves the field unset.
    if (const auto row = monitor.appServerRequestRowID(s.sessionID))
        if (const auto request = monitor.pendingAppServerRequest(*row)) {
            IslandRowInputs::Request r;
            r.kind = request->request.kind;
            // Only the first question reaches the row; a request without questions keeps its kind
            // and time alone.
            if (!request->questions.empty()) r.firstQuestion = request->questions.front().text;
            r.receivedAt = request->request.receivedAt;
            m.in.appServerRequest = r;
        }
    if (const auto row = monitor.desktopApprovalRowID(s.sessionID))
        if (const auto approval = monitor.pendingDesktopApproval(*row))
            m.in.desktopApproval = IslandRowInputs::Request{approval->kind, std::nullopt, {}, approval->receivedAt};
    // A hook approval counts here only when it asks something; a plain one adds no question to the
    // row.
    if (const auto hook = monitor.pendingApproval(id); hook && !hook->questions.empty())
        m.in.hookFirstQuestion = hook->questions.front().text;
    m.in.toolActivity = details.toolActivity(id);
    m.in.summary = monitor.summary(id);
    m.in.summaryIcon = monitor.summaryIcon(id);
    m.in.contextRemaining = details.contextRemaining(id);
    m.in.showPreviews = monitor.showPreviews();
    m.in.hasResult = details.hasResult(s);
    m.in.showsPrompt = details.rowShowsPrompt(s);
    m.in.fontDelta = details.fontDelta();
    m.in.secondaryStatusDetail = SessionLabels::secondaryStatusDetail(s);
    m.shortTitle = details.shortTitle(IslandRowRules::titleOrUntitled(s), 12);
    m.in.headlineIsTitle = details.rowHeadlineIsTitle(s);
    m.projectName = details.projectName(s);
    m.locationNote = details.locationNote(s);
    m.placeColour = details.sessionColour(id);
    m.openLabel = details.openLabel(s);
    m.unread = details.unread(id);
    m.selected = controller.keyboardRowID.current() == id;
    m.canRemove = ClaudeAgentControl::canRemove(s);
    m.canReturnDirectly = SessionLabels::canReturnDirectly(s);
    m.fallbackActionLabel = SessionLabels::fallbackActionLabel(s);
    m.speaking = details.speakingSessionID() == id;
    // An empty list leaves the count unset instead of zero, so the row has no files number to
    // show.
    if (details.hasArtifacts(s))
        if (const auto files = monitor.artifacts(id); !files.empty()) m.fileCount = static_cast<int>(files.size());
    m.now = now;
    int finished = 0;
    // Counts over all the monitor's sessions, not only the listed ones, so rows built from the
    // same state carry the same total. `shortcut` and `finished` stay unset here;
    // islandExpandedModel() fills them in.
    for (const auto& other : monitor.sessions()) finished += IslandRowRules::isFinished(other.status) ? 1 : 0;
    m.finishedSessions = finished;
    return m;
}

IslandExpandedModel islandExpandedModel(const CodexIslandController& controller, const IslandMonitor& monitor,
                                        const IslandRowDetails& details, Date now, std::optional<double> visibleHeight) {
    IslandExpandedModel model;
    const auto listed = controller.listedSessions();
    int position = 0;
    for (const auto& s : listed) {
        auto row = islandRowModel(s, controller, monitor, details, now);
        // Positions count from 0 in list order, so the shortcut follows what the user sees rather
        // than the monitor's order.
        row.shortcut = IslandListRules::shortcut(controller.keyboardActive.current(), position++);
        model.rows.push_back(std::move(row));
    }
    const auto& sessions = monitor.sessions();
    std::optional<CodingSession> longest;
    std::function<int(CodingProvider, CodingSessionStatus)> count;
    // Counts prepared by the details are preferred; the loop over all sessions runs only when
    // there are none.
    if (auto counts = details.headerCounts()) {
        model.attentionCount = counts->waiting;
        model.runningCount = counts->running;
        longest = std::move(counts->longestWaiting);
        count = std::move(counts->count);
    } else {
        for (const auto& s : sessions) {
            if (s.status == CodingSessionStatus::running) ++model.runningCount;
            if (s.status != CodingSessionStatus::waiting) continue;
            ++model.attentionCount;
            // The longest wait belongs to the waiting session with the earliest last activity. Of
            // two at 100 and 40 the one at 40 wins, and a tie keeps the first found.
            if (!longest || s.lastActivityAt < longest->lastActivityAt) longest = s;
        }
    }
    // Also covers prepared counts that came without a counting function. The lambda refers to the
    // local `sessions`, so it must not be called after this function returns.
    if (!count)
        count = [&sessions](CodingProvider p, CodingSessionStatus st) {
            int n = 0;
            for (const auto& s : sessions) n += s.provider == p && s.status == st ? 1 : 0;
            return n;
        };
    model.longestWaiting = longest;
    if (longest) model.longestWaitAge = IslandGlance::ageLabel(longest->lastActivityAt, now);
    model.providerBreakdown = IslandHeaderRules::providerBreakdown(count);
    model.usage = details.usage(now);

    IslandListRules::OrphanSources sources;
    sources.attentionRowID = controller.attentionRowID();
    // Walks the monitor's own order, which the collected requests keep; an ID whose request is no
    // longer pending is skipped.
    for (const auto& row : monitor.appServerRequestOrder())
        if (const auto r = monitor.pendingAppServerRequest(row)) {
            IslandListRules::OrphanRequest o{row, r->request.threadID, r->request.kind, std::nullopt};
            if (!r->questions.empty()) o.firstQuestion = r->questions.front().text;
            sources.appServer.push_back(o);
        }
    for (const auto& row : monitor.desktopApprovalOrder())
        if (const auto d = monitor.pendingDesktopApproval(row))
            sources.desktop.push_back({row, d->threadID, d->kind, std::nullopt});
    // Both checks capture by reference and serve only the two orphan calls below, while `monitor`
    // is certainly alive.
    sources.hasAppServerRequest = [&](const std::string& t) { return monitor.hasAppServerRequest(t, std::nullopt); };
    sources.hasHookApproval = [&](const std::string& t) { return monitor.pendingApproval(t).has_value(); };
    // Read only for requests without a row: the sessions are not copied for none.
    if (!sources.appServer.empty() || !sources.desktop.empty()) sources.sessions = sessions;
    model.orphanedAppServer = IslandListRules::orphanedAppServerRows(sources);
    model.orphanedDesktop = IslandListRules::orphanedDesktopRows(sources);
    model.readError = details.readError();
    model.refreshing = details.refreshing();
    model.diagnostics = details.diagnostics();
    // Tests all the monitor's sessions rather than the listed ones: sessions that exist but are
    // not listed still keep this false, as does any request, approval or attention row.
    model.nothingToList = sessions.empty() && monitor.appServerRequestOrder().empty() &&
                          monitor.desktopApprovalOrder().empty() && !controller.attentionRowID();
    const auto settings = monitor.layoutSettings();
    // Only this limit takes the notch's height; the automatic cap below works from the same
    // visible height, maximum and attention state without it.
    model.scrollHeightLimit =
        IslandListRules::scrollHeightLimit(visibleHeight, static_cast<int>(settings.maxHeight),
                                           controller.attentionRowID().has_value(), controller.notchHeight.current());
    model.automaticHeightCap = IslandListRules::automaticHeightCap(visibleHeight, static_cast<int>(settings.maxHeight),
                                                                   controller.attentionRowID().has_value());
    model.notchWidth = controller.notchWidth.current();
    model.notchHeight = controller.notchHeight.current();
    model.soundEnabled = details.soundEnabled();
    model.voiceMutedUntil = IslandVoiceRules::runningMute(details.voiceMutedUntil(), now);
    model.showsWorkMap = details.showsWorkMap();
    // One list is made for the whole model and shared by its rows through a pointer, so sessions
    // are not copied per row. It is a snapshot: sessions that finish later are not in it, and with
    // none finished the rows get an empty list, not a null pointer.
    auto finished = std::make_shared<std::vector<CodingSession>>();
    for (const auto& s : sessions)
        if (IslandRowRules::isFinished(s.status)) finished->push_back(s);
    // Runs after the rows were moved into the model, so the pointer is set on the rows that are
    // returned.
    for (auto& row : model.rows) row.finished = finished;
    model.now = now;
    return model;
}

}  // namespace veviva
