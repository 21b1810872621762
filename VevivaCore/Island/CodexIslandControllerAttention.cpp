// The attention sync (keys, queue, sounds, opening, the reminder, smart suppression), the
// switch between the two forms, the displayed sessions with their order freeze, and the
// opening operations.
#include "VevivaCore/Island/CodexIslandController.h"

#include "VevivaCore/Island/IslandCodexAnswers.h"

#include "Platform/Log.h"

#include <algorithm>

namespace veviva {

namespace {

// A key names one request on one row. A new request on the same row gets a different key, so marks
// such as put away or quiet do not carry over to it.
std::string makeKey(const std::string& rowID, const std::string& identity) {
    return rowID + CodexIslandController::attentionKeySeparator + identity;
}

std::string rowOfKey(const std::string& key) {
    // Cuts at the first separator, so a row ID must not contain one. A key without a separator
    // comes back whole.
    return key.substr(0, key.find(CodexIslandController::attentionKeySeparator));
}

}  // namespace

// ---- Keys ----

std::optional<std::string> CodexIslandController::attentionIdentity(const std::string& rowID) const {
    for (const auto& session : monitor_->sessions())
        if (session.id() == rowID) return attentionIdentity(rowID, &session);
    // A row may belong to a request for which the monitor has no session. The lookup then goes on
    // without one, and only the session's own prompt is left out.
    return attentionIdentity(rowID, nullptr);
}

std::optional<std::string> CodexIslandController::attentionIdentity(const std::string& rowID,
                                                                    const CodingSession* session) const {
    using Kind = CodexAppServerPendingRequest::Kind;
    // The order is a ranking: app-server request, hook request, desktop approval, then the
    // session's own prompt. The prefixes keep equal IDs from different sources from making the
    // same key.
    if (const auto server = monitor_->pendingAppServerRequest(rowID)) return "server:" + server->request.id;
    if (const auto hook = monitor_->pendingApproval(rowID)) return "hook:" + hook->id;
    if (const auto desktop = monitor_->pendingDesktopApproval(rowID)) {
        // The app-server request or the hook request of the same thread stands for the row.
        if (monitor_->hasAppServerRequest(desktop->threadID, std::nullopt) || monitor_->pendingApproval(desktop->threadID))
            return std::nullopt;
        return "desktop:" + desktop->presentationIdentity;
    }
    if (!session) return std::nullopt;
    // A prompt is the weakest reason to wait. It gives way to a user input request or a desktop
    // approval of the same thread, so one question does not appear as two cards.
    const auto prompt = session->codexPromptID();
    if (!prompt || monitor_->hasAppServerRequest(session->sessionID, Kind::userInput) ||
        monitor_->desktopApprovalRowID(session->sessionID))
        return std::nullopt;
    return prompt;
}

std::optional<std::string> CodexIslandController::attentionRowID() const {
    const auto& key = attentionKey();
    if (!key) return std::nullopt;
    return rowOfKey(*key);
}

// A request may be listed under a row ID other than the session's own. This finds the row that
// stands for the session, with the app-server request first, as in attentionIdentity.
std::string CodexIslandController::requestRow(const CodingSession& session) const {
    if (auto row = monitor_->appServerRequestRowID(session.sessionID)) return *row;
    if (auto row = monitor_->desktopApprovalRowID(session.sessionID)) return *row;
    return session.id();
}

// ---- The sync ----

void CodexIslandController::scheduleAttentionSync() {
    // Many changes in a row lead to a single pass: while one is scheduled, further calls add
    // nothing. The delay of 0 still puts it on a later turn of the queue.
    if (stopped_ || attentionSyncTask_.isScheduled()) return;
    attentionSyncTask_.schedule(*queue_, 0, guarded([this] { syncAttention(); }));
}

void CodexIslandController::syncScheduledAttention() {
    // Brings a pass that is already due forward to now. When none is scheduled, the state is left
    // as it is.
    if (attentionSyncTask_.isScheduled()) syncAttention();
}

void CodexIslandController::syncAttention() {
    // A direct call also covers the pass that was scheduled, so that one is dropped. From here the
    // pass collects waiting rows, turns them into keys, updates the queue and the marks, and then
    // publishes the head and the form.
    attentionSyncTask_.cancel();
    using Kind = CodexAppServerPendingRequest::Kind;

    // The rows that wait: Codex sessions on a question or plan that no request stands for,
    // and every hook request.
    // Each session by its row, looked up once for the whole pass.
    std::map<std::string, const CodingSession*> byRow;
    // The map holds pointers into the monitor's list, so that list must not change before the keys
    // are built.
    for (const auto& session : monitor_->sessions()) byRow.emplace(session.id(), &session);
    std::set<std::string> rowSet;
    for (const auto& session : monitor_->sessions()) {
        if (!session.codexPromptID()) continue;
        if (monitor_->hasAppServerRequest(session.sessionID, Kind::userInput)) continue;
        if (monitor_->desktopApprovalRowID(session.sessionID)) continue;
        rowSet.insert(session.id());
    }
    for (const auto& row : monitor_->pendingApprovalRowIDs()) rowSet.insert(row);

    // The order of this list is the order of the keys handed to the queue: app-server requests,
    // desktop approvals, sessions in their usual order, and last the waiting rows that the session
    // list does not contain.
    std::vector<std::string> candidates = monitor_->appServerRequestOrder();
    for (const auto& row : monitor_->desktopApprovalOrder()) candidates.push_back(row);
    std::set<std::string> orderedIDs;
    const auto ordered = monitor_->orderedSessionList();
    for (const auto& session : *ordered) {
        candidates.push_back(session.id());
        orderedIDs.insert(candidates.back());
    }
    for (const auto& row : rowSet)  // a set: plain string order
        if (!orderedIDs.count(row)) candidates.push_back(row);

    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const auto& row : candidates) {
        const auto found = byRow.find(row);
        // Rows that wait on nothing have no identity and drop out here, which is why every session
        // can be listed as a candidate above.
        const auto identity = attentionIdentity(row, found != byRow.end() ? found->second : nullptr);
        if (!identity) continue;
        std::string key = makeKey(row, *identity);
        // A row can be listed twice, for example as a request and as a session. The first place
        // counts and the second is ignored.
        if (seen.insert(key).second) keys.push_back(std::move(key));
    }
    attentionQueue_.reconcile(keys);

    std::vector<std::string> newKeys;
    // New means absent from the previous pass. A request that disappears and later returns under
    // the same key is new again, since the known set is replaced and not added to.
    for (const auto& key : keys)
        if (!knownAttentionKeys_.count(key)) newKeys.push_back(key);
    knownAttentionKeys_ = seen;
    // The put-away mark lives as long as its request, so the set cannot grow with keys that are
    // gone.
    std::erase_if(collapsedAttentionKeys_, [&](const std::string& key) { return !seen.count(key); });

    const auto& steps = questionSteps();
    // The steps are set only when at least one belongs to a request that has gone, so an ordinary
    // pass leaves the property alone.
    if (std::any_of(steps.begin(), steps.end(), [&](const auto& entry) { return !seen.count(entry.first); })) {
        std::map<std::string, int> kept;
        for (const auto& [key, step] : steps)
            if (seen.count(key)) kept.emplace(key, step);
        questionSteps.set(std::move(kept));
    }

    // Started before the form is decided, because updateOpenPending further down looks for a
    // running check on the head.
    if (monitor_->smartSuppression())
        for (const auto& key : newKeys) startTerminalCheck(key);
    std::erase_if(quietAttentionKeys_, [&](const std::string& key) { return !seen.count(key); });
    // Dropping the entry is also what disarms a check still under way: its answer finds no token
    // and is ignored.
    std::erase_if(focusChecks_, [&](const auto& entry) { return !seen.count(entry.first); });

    // A head the user put away gives way to the newest request; one not put away keeps its place.
    const auto before = attentionQueue_.currentID();
    // Say A is at the head and put away when B and C arrive in that order: C, the last new key, is
    // promoted. Had A not been put away, it would stay at the head and B and C would wait.
    if (!newKeys.empty() && before && *before != newKeys.back() && collapsedAttentionKeys_.count(*before))
        attentionQueue_.promote(newKeys.back());

    const auto head = attentionQueue_.currentID();
    // Must run before attentionKey is set, as it compares with the old head. The sound plays only
    // for a request that is both new and at the head, so moving on to an older waiting request
    // stays silent.
    if (head && head != attentionKey() && std::find(newKeys.begin(), newKeys.end(), *head) != newKeys.end() &&
        services_.sounds)
        services_.sounds->play(IslandInterfaceSound::card);
    attentionKey.set(head);
    attentionQueueCount.set(static_cast<int>(attentionQueue_.pendingIDs().size()));

    // The island is open if the pointer state says so or a request holds it open. renderExpanded
    // returns early when the form does not change, so the updates below are called here as well.
    renderExpanded(hoverState_.isExpanded || holdsOpen());
    // Before the reminder: the glow and the nudge it brings are not drawn on a strip about to open.
    updateOpenPending();
    updateCardHotKeys();
    updateReminder();
    answers_->pruneCodexRecords();
}

// ---- Smart suppression ----

std::optional<std::int32_t> CodexIslandController::agentPID(const std::string& key) const {
    const std::string row = rowOfKey(key);
    // The agent's process known from the hook is preferred to the session's terminal process. With
    // neither there is no process to ask about, and startTerminalCheck gives up.
    if (auto pid = monitor_->hookAgentPID(row)) return pid;
    for (const auto& session : monitor_->sessions())
        if (session.id() == row) {
            if (session.terminalProcessID) return static_cast<std::int32_t>(*session.terminalProcessID);
            return std::nullopt;
        }
    return std::nullopt;
}

void CodexIslandController::startTerminalCheck(const std::string& key) {
    const auto pid = agentPID(key);
    if (!pid || !services_.terminalFocus || !services_.terminalFocus->canTell()) return;  // cannot be told: not in front
    // Each check has its own number. If the same key is checked again, the stored number changes,
    // and an answer or time limit of the earlier check no longer matches.
    const std::uint64_t token = ++nextFocusToken_;
    focusChecks_[key] = token;
    // The check answers off the main thread; without an answer within the limit the request
    // counts as not in front.
    queue_->postAfter(AgentTerminalFocus::limit(), guarded([this, key, token] {
                          // The limit always fires, even after a normal answer. The test keeps the
                          // log quiet then, and the call below it finds no entry and does nothing.
                          if (focusChecks_.count(key) && focusChecks_[key] == token)
                              Log::info("island",
                                        "no answer in time whether the request's terminal is in front: the island opens");
                          terminalCheckAnswered(key, token, false);
                      }));
    // The answer is taken on a turn of its own, never inside the sync that asked.
    // The queue is held weakly: the check's own limit waits on it with this callback.
    services_.terminalFocus->check(
        *pid, [queue = std::weak_ptr<MainQueue>(queue_), done = guarded([this, key, token](bool inFront) {
                                                             terminalCheckAnswered(key, token, inFront);
                                                         })](bool inFront) {
            // If the queue is gone by the time the check answers, the answer is simply dropped.
            if (auto live = queue.lock()) live->post([done, inFront] { done(inFront); });
        });
}

void CodexIslandController::terminalCheckAnswered(const std::string& key, std::uint64_t token, bool inFront) {
    const auto it = focusChecks_.find(key);
    if (it == focusChecks_.end() || it->second != token) return;  // answered already, or gone
    // Whichever comes first, the answer or the limit, takes the entry away, so the other has no
    // effect. An answer of true that arrives after the limit therefore does not make the request
    // quiet.
    focusChecks_.erase(it);
    if (inFront) {
        quietAttentionKeys_.insert(key);
        Log::info("island", "request kept compact: its terminal is in front");
    }
    if (stopped_) return;
    // The form is decided by a full pass and not here, since the head may have changed meanwhile.
    // The key is already known by then, so the pass does not start another check for it.
    syncAttention();
}

// ---- Forms ----

void CodexIslandController::renderExpanded(bool wanted) {
    if (expanded() == wanted) return;
    // Set before anything else, because updateOpenPending below reads it to decide whether an
    // opening is still pending.
    expanded.set(wanted);
    if (services_.sounds) services_.sounds->play(wanted ? IslandInterfaceSound::expand : IslandInterfaceSound::collapse);
    if (!wanted) {
        // Gives up the keyboard and stays on screen.
        if (panel_ && panel_->isVisible() && (panel_->keyState().current() || panel_->takingKey())) panel_->resignKey();
        // With the pointer still over the island, the order stays frozen so rows do not jump under
        // it.
        if (!isPointerInside()) thawOrder();
        keyboardRowID.set(std::nullopt);
        hideResultBubble();
        // The next reminder comes a full period after the collapse.
        if (reminderTimer_.isRunning()) restartReminder();
    } else {
        hoverArmed.set(false);
    }
    updateOpenPending();
    updatePointerPassThrough();
    updateCardHotKeys();
}

void CodexIslandController::updateOpenPending() {
    const auto& key = attentionKey();
    // True only in the compact form, while the head's terminal check is running and the request
    // would otherwise open the island. The strip can then hold back until the answer is in.
    openPending.set(!expanded() && key && focusChecks_.count(*key) && opensFor(*key));
}

void CodexIslandController::promoteAttention(const std::string& rowID, const std::string& identity, bool byClick) {
    // The request may be newer than the last pass, so the first sync brings it into the queue
    // before it is promoted. The second sync then publishes it as the head.
    syncAttention();
    const std::string key = makeKey(rowID, identity);
    attentionQueue_.promote(key);
    collapsedAttentionKeys_.erase(key);
    syncAttention();
    // The pointer state is opened too, not just the form; otherwise the next syncAttention could
    // compute a compact form and close the island again.
    hoverState_.open(now());
    renderExpanded(true);
    if (panel_) {
        panel_->show();
        // A click takes the keyboard only if the panel is set to do so, so that clicking does not
        // interrupt typing elsewhere. Any other way of opening takes it at once.
        if (!byClick || panel_->takesKeyboardOnClick()) panel_->makeKey();
    }
}

void CodexIslandController::collapseByUser() {
    // The mark has two effects seen in syncAttention: it lasts while the request waits, and it
    // lets a newer request take the head.
    if (const auto& key = attentionKey()) collapsedAttentionKeys_.insert(*key);
    endSwitcher();
    hoverState_.dismiss();
    renderExpanded(false);
    // Put away while its check is out: nothing opens for it.
    updateOpenPending();
}

void CodexIslandController::collapseForNewTask() {
    // Closes without the put-away mark, so the waiting request keeps its place at the head, unlike
    // after collapseByUser.
    hoverState_.dismiss();
    renderExpanded(false);
}

// ---- Reminder ----

void CodexIslandController::updateReminder() {
    const int n = monitor_->blockedCount();
    blocked.set(n >= 1);
    if (n <= 0) {
        reminderTimer_.stop();
        // Back to zero, so the next request counts as a rise and gives a nudge.
        blockedCount_ = 0;
        return;
    }
    // Only a rise nudges and starts the period afresh. Going from 1 to 2 does both; from 2 to 1
    // leaves the timer running, but the lower count is stored below, so a later rise to 2 nudges
    // again.
    if (n > blockedCount_) {
        if (!expanded()) attentionNudge.set(attentionNudge() + 1);
        restartReminder();
    } else if (!reminderTimer_.isRunning()) {
        restartReminder();
    }
    blockedCount_ = n;
}

void CodexIslandController::restartReminder() {
    reminderTimer_.start(*queue_, 60, guarded([this] { remind(); }));
}

void CodexIslandController::remind() {
    // The state is looked at again when the timer fires, because the island may have been opened,
    // hidden or switched off since the timer started. The timer itself is left alone.
    if (monitor_->blockedCount() < 1 || expanded() || !isPanelVisible() || !monitor_->islandEnabled()) return;
    attentionAlarm.set(attentionAlarm() + 1);
    monitor_->remindAttention();
}

// ---- Displayed sessions ----

std::vector<CodingSession> CodexIslandController::displayedSessions() const {
    // The list is kept in a local variable because the reference below points into it.
    const auto list = monitor_->orderedSessionList();
    const std::vector<CodingSession>& ordered = *list;
    const auto& frozen = frozenIDs();
    if (!frozen)
        return {ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(std::min(ordered.size(), listLimit))};
    std::vector<CodingSession> out;
    std::set<std::string> frozenSet(frozen->begin(), frozen->end());
    // Frozen IDs come first in their frozen order, those that have gone are skipped, and new
    // sessions follow. With B, A, C frozen and D, A, B live, the result is B, A, D.
    for (const auto& id : *frozen) {
        const auto it = std::find_if(ordered.begin(), ordered.end(), [&](const auto& s) { return s.id() == id; });
        if (it != ordered.end()) out.push_back(*it);
    }
    for (const auto& session : ordered)
        if (!frozenSet.count(session.id())) out.push_back(session);
    // The limit is applied last, so when space runs out it is the newcomers at the end that are
    // cut, not the frozen rows.
    if (out.size() > listLimit) out.resize(listLimit);
    return out;
}

std::vector<CodingSession> CodexIslandController::listedSessions() const {
    auto sessions = displayedSessions();
    const auto row = attentionRowID();
    if (!row) return sessions;
    // The session whose request is at the head is left out of the list. The comparison goes
    // through requestRow because the request's row ID may differ from the session's ID.
    std::erase_if(sessions, [&](const CodingSession& s) { return requestRow(s) == *row; });
    return sessions;
}

void CodexIslandController::thawOrder() {
    if (!frozenIDs()) return;
    // Not cancelled: each check looks at the pointer when it runs.
    queue_->postAfter(0.35, guarded([this] {
                          // The pointer may have come back during the delay, in which case the
                          // order stays frozen. Several of these may be pending, and clearing an
                          // order that is already cleared changes nothing.
                          if (!isPointerInside()) frozenIDs.set(std::nullopt);
                      }));
}

// ---- Opening ----

void CodexIslandController::open(const CodingSession& session) {
    // If the task could not be opened, the request is not put away and the island keeps its form.
    if (!monitor_->open(session)) return;
    const std::string row = requestRow(session);
    // Marked separately because collapseByUser covers only the head of the queue, which may be a
    // different request.
    if (const auto identity = attentionIdentity(row)) collapsedAttentionKeys_.insert(makeKey(row, *identity));
    collapseByUser();
}

void CodexIslandController::openConversation(const CodingSession& session) {
    // A conversation opens only when nothing waits for this session. The last test also covers
    // hook requests and the session's own prompt, which the first two do not look at.
    const bool waitsOnNothing = !monitor_->hasAppServerRequest(session.sessionID, std::nullopt) &&
                                !monitor_->desktopApprovalRowID(session.sessionID) && !attentionIdentity(session.id());
    if (waitsOnNothing) {
        conversationVisible_ = true;
        hoverState_.dismiss();
        renderExpanded(false);
        if (conversationComposer_) conversationComposer_->show(session);
        return;
    }
    showAttention(session);
}

void CodexIslandController::openDesktopApproval(const std::string& rowID) {
    // The approval may have been settled before the click arrived; then there is nothing to open.
    const auto approval = monitor_->pendingDesktopApproval(rowID);
    if (!approval) return;
    std::optional<CodingSession> session;
    for (const auto& s : monitor_->sessions())
        if (s.provider == CodingProvider::codex && s.sessionID == approval->threadID) {
            session = s;
            break;
        }
    if (!session)
        session = CodingSession{
            .sessionID = approval->threadID,
            .provider = CodingProvider::codex,
            .title = "Codex 待审批任务",
            .updatedAt = approval->receivedAt,
            .lastActivityAt = approval->receivedAt,
            .status = CodingSessionStatus::waiting,
            .statusDetail = "等待审批",
        };
    // Opened as a thread of the desktop app.
    session->source = "desktop";
    if (!monitor_->open(*session)) return;
    // The mark uses the approval's own row ID. attentionIdentity may return nothing when another
    // request stands for the same thread, and then no key is added.
    if (const auto identity = attentionIdentity(rowID)) collapsedAttentionKeys_.insert(makeKey(rowID, *identity));
    collapseByUser();
}

}  // namespace veviva
