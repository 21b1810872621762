// Waiting hook requests: the answers the user gives them, the queue behind a row's current
// request, and the bookkeeping that removes a request and moves the next one up.
#include "VevivaCore/Monitor/MonitorHookRequests.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include <algorithm>

namespace veviva {

using AgentHookAdapter::ApprovalDecision;
using AgentHookAdapter::PlanDecision;

// Gives the shown request only while it still has the id that the caller saw and no reply to it is
// under way; a request further back in the queue gives null. The pointer leads into the field's
// own map, so it must not be used after `pendingApprovals` is set again.
const PendingApproval* MonitorHookRequests::currentRequest(const std::string& rowID, const std::string& requestID) const {
    auto found = monitor_.pendingApprovals().find(rowID);
    if (found == monitor_.pendingApprovals().end() || found->second.id != requestID) return nullptr;
    if (answering(rowID, requestID)) return nullptr;
    return &found->second;
}

// An answered request stays in the model until its follow-up runs, so this check is what stops a
// second answer to it in between. A handoff counts from the moment `afterTaken` stores it until
// `finish` erases it.
bool MonitorHookRequests::answering(const std::string& rowID, const std::string& requestID) const {
    const std::pair<std::string, std::string> request{rowID, requestID};
    return std::any_of(handoffs_.begin(), handoffs_.end(), [&](const auto& handoff) {
        return std::find(handoff->answered.begin(), handoff->answered.end(), request) != handoff->answered.end();
    });
}

// Sends one reply and notes its request in the handoff. The result tells whether the hook got the
// reply; only then does the handoff wait for that hook.
bool MonitorHookRequests::hand(const std::string& rowID, const PendingApproval& request, const std::string& reply,
                               const std::shared_ptr<Handoff>& handoff) {
    // Noted before the reply is tried, so a request with no responder, or one whose hook got
    // nothing, is still removed by a follow-up that goes through `answered`.
    handoff->answered.emplace_back(rowID, request.id);
    if (!request.responder) return false;
    const auto& responder = request.responder;
    // Called on the bridge's watch once the hook's end closed; only the main thread acts.
    auto taken = [queue = monitor_.queue_, weak = monitor_.life(), this, handed = std::weak_ptr(handoff),
                  hook = responder.get()] {
        // `weak` is checked before `this` is used, since the monitor may be gone when the closure
        // runs. A handoff that has already finished is no longer held, so a late notice finds
        // nothing and returns.
        queue->post([weak, this, handed, hook] {
            auto handoff = handed.lock();
            if (weak.expired() || !handoff) return;
            // The raw pointer is only compared, not followed. With several hooks the follow-up
            // waits for the last one: of three replies with two delivered, the first notice leaves
            // one waiting and the second finishes the handoff.
            std::erase_if(handoff->waiting, [&](const auto& waiting) { return waiting.get() == hook; });
            if (handoff->waiting.empty()) finish(handoff);
        });
    };
    const bool delivered = responder->respond(reply, std::move(taken));
    if (delivered) handoff->waiting.push_back(responder);
    return delivered;
}

MonitorHookRequests::~MonitorHookRequests() {
    // Nobody is left to run the follow-ups: the relays need not wait for the bound.
    for (const auto& handoff : handoffs_)
        for (const auto& hook : handoff->waiting) hook->letGo();
}

// Needs `followUp` to be set already: when no hook took a reply, it runs right here, before this
// method returns.
void MonitorHookRequests::afterTaken(const std::shared_ptr<Handoff>& handoff) {
    if (handoff->waiting.empty()) {
        finish(handoff);
        return;
    }
    // Only this holds the handoff: the queue's closures and the hooks' only find it while it
    // waits, so none of them keeps the other alive.
    handoffs_.push_back(handoff);
    // The time limit for hooks that do not report back. The closure keeps only a weak reference,
    // so after an earlier finish, or once this object is gone, it finds no handoff and does not
    // touch `this`.
    monitor_.queue_->postAfter(replyTakenWithin, [this, handed = std::weak_ptr(handoff)] {
        auto handoff = handed.lock();
        if (!handoff) return;
        for (const auto& hook : handoff->waiting) hook->letGo();
        handoff->waiting.clear();
        finish(handoff);
    });
}

// Runs the follow-up once, whether the last hook or the time limit gets here first. Callers must
// pass a pointer of their own, not the element inside `handoffs_`, because the erase below
// destroys that element while the argument is still needed.
void MonitorHookRequests::finish(const std::shared_ptr<Handoff>& handoff) {
    if (handoff->done) return;
    handoff->done = true;
    // Erased before the follow-up, so that `answering` no longer counts these requests while the
    // model changes.
    std::erase(handoffs_, handoff);
    handoff->followUp();
}

// The result is that of the delivery, not of the removal: on false the request still leaves the
// model, only without a sound.
bool MonitorHookRequests::sendReply(const std::string& rowID, const PendingApproval& request, const std::string& reply,
                                    AlertSound::Interface sound) {
    // The agent waits for this: the reply leaves before the sound, the views and the model move,
    // and they wait until its relay has printed it, so they do not take its cores meanwhile.
    // An agent that gave up meanwhile got nothing: its request goes, but nothing was decided.
    auto handoff = std::make_shared<Handoff>();
    const bool delivered = hand(rowID, request, reply, handoff);
    // Row and id are captured by value because the follow-up can run long after the caller's
    // arguments are gone. With nothing delivered it runs inside `afterTaken`.
    handoff->followUp = [this, rowID, id = request.id, delivered, sound] {
        if (delivered) monitor_.services_.interfaceSounds->play(sound);
        resolveApproval(rowID, id);
        monitor_.refresh();
    };
    afterTaken(handoff);
    return delivered;
}

// A stale id, a request that cannot be decided here or a decision without an output returns false
// and leaves the request in place. Every decision other than deny plays the approve sound.
bool MonitorHookRequests::decide(const std::string& rowID, const std::string& requestID, ApprovalDecision decision) {
    const PendingApproval* request = currentRequest(rowID, requestID);
    if (!request || !request->hookRequest.canDecide()) return false;
    auto reply = AgentHookAdapter::decisionOutput(request->hookRequest, decision);
    if (!reply) return false;
    // A copy is passed because the pointer leads into the map that the follow-up replaces,
    // possibly before `sendReply` returns.
    return sendReply(rowID, PendingApproval(*request), *reply,
                     decision == ApprovalDecision::deny ? AlertSound::Interface::deny : AlertSound::Interface::approve);
}

// Answers the shown request and the queued ones together, with one sound and one refresh. Say A is
// shown, a question Q and a request B are queued, and the user saw A and Q: the first filter drops
// B, the second drops Q, and only A gets a reply.
void MonitorHookRequests::decideAll(const std::string& rowID, bool allow, const std::set<std::string>& seenRequestIDs) {
    std::vector<PendingApproval> requests;
    if (auto current = monitor_.pendingApprovals().find(rowID); current != monitor_.pendingApprovals().end())
        requests.push_back(current->second);
    if (auto queue = monitor_.queuedApprovals().find(rowID); queue != monitor_.queuedApprovals().end())
        requests.insert(requests.end(), queue->second.begin(), queue->second.end());
    // Only what the user saw is decided: a request that arrived since stays for its own card.
    // One answered already waits for its own follow-up.
    std::erase_if(requests, [&](const PendingApproval& request) {
        return !seenRequestIDs.contains(request.id) || answering(rowID, request.id);
    });
    // Taken between the two filters, so it depends on what the user saw and had not yet answered,
    // not on how many replies go out.
    const bool sounds = !requests.empty();
    // Questions, plans and requests that must be answered in the terminal are left alone.
    std::erase_if(requests, [](const PendingApproval& request) {
        return !request.questions.empty() || request.hookRequest.isPlan() || !request.hookRequest.canDecide();
    });
    // Every reply leaves before the sound and the model's changes, which wait for the relays.
    auto handoff = std::make_shared<Handoff>();
    for (const auto& request : requests) {
        auto reply = AgentHookAdapter::decisionOutput(request.hookRequest,
                                                      allow ? ApprovalDecision::allowOnce : ApprovalDecision::deny);
        if (!reply) continue;
        // The result is not needed: delivered or not, the request is now in `answered` and will be
        // removed. One skipped above for want of a reply is not, and stays.
        hand(rowID, request, *reply, handoff);
    }
    // Set after the loop, so that the copied list is complete. Capturing the handoff itself would
    // make it own itself through its follow-up and stay alive.
    handoff->followUp = [this, rowID, allow, sounds, answered = handoff->answered] {
        if (sounds)
            monitor_.services_.interfaceSounds->play(allow ? AlertSound::Interface::approve : AlertSound::Interface::deny);
        // Removing the shown request moves the next one up, so a later id may be shown, still
        // queued or already dropped as closed by its turn. `resolveApproval` copes with each,
        // doing nothing for an id it cannot find.
        for (const auto& [row, id] : answered) resolveApproval(row, id);
        monitor_.refresh();
    };
    afterTaken(handoff);
}

// Requests that are answered but still wait for their follow-up count too, as they are still in
// the maps.
int MonitorHookRequests::pendingApprovalCount(const std::string& rowID) const {
    int count = monitor_.pendingApprovals().count(rowID) ? 1 : 0;
    if (auto queue = monitor_.queuedApprovals().find(rowID); queue != monitor_.queuedApprovals().end())
        count += static_cast<int>(queue->second.size());
    return count;
}

bool MonitorHookRequests::answer(const std::string& rowID, const std::string& requestID, const AgentQuestion& question,
                                 const std::string& option) {
    return editDraft(rowID, requestID, [&](ClaudeQuestionDraft& draft) { return draft.choose(question, option); });
}

bool MonitorHookRequests::chooseExactly(const std::string& rowID, const std::string& requestID,
                                        const AgentQuestion& question, const std::vector<std::string>& options) {
    return editDraft(rowID, requestID, [&](ClaudeQuestionDraft& draft) { return draft.chooseExactly(question, options); });
}

bool MonitorHookRequests::setCustomAnswer(const std::string& rowID, const std::string& requestID,
                                          const AgentQuestion& question, const std::string& text) {
    return editDraft(rowID, requestID, [&](ClaudeQuestionDraft& draft) { return draft.setCustomAnswer(question, text); });
}

// The change is made on a copy. When `change` refuses it, the copy is dropped and nothing is
// announced.
bool MonitorHookRequests::editDraft(const std::string& rowID, const std::string& requestID,
                                    const std::function<bool(ClaudeQuestionDraft&)>& change) {
    const PendingApproval* current = currentRequest(rowID, requestID);
    if (!current) return false;
    PendingApproval request = *current;
    if (!change(request.draft)) return false;
    // The whole map is copied and set, so that the change is announced; subscribers get the new
    // map while the field still holds the old one.
    auto shown = monitor_.pendingApprovals();
    shown.insert_or_assign(rowID, std::move(request));
    monitor_.pendingApprovals.set(std::move(shown));
    return true;
}

// Without a payload from the draft nothing is sent, and the request stays with the answers chosen
// so far.
bool MonitorHookRequests::submitAnswers(const std::string& rowID, const std::string& requestID) {
    const PendingApproval* request = currentRequest(rowID, requestID);
    if (!request) return false;
    auto payload = request->draft.answerPayload();
    if (!payload) return false;
    auto reply = AgentHookAdapter::questionOutput(request->hookRequest, *payload);
    if (!reply) return false;
    return sendReply(rowID, PendingApproval(*request), *reply, AlertSound::Interface::approve);
}

// Asking for a revision plays the deny sound; the other decisions play the approve sound.
bool MonitorHookRequests::decidePlan(const std::string& rowID, const std::string& requestID, const PlanDecision& decision) {
    const PendingApproval* request = currentRequest(rowID, requestID);
    if (!request) return false;
    auto reply = AgentHookAdapter::planDecisionOutput(request->hookRequest, decision);
    if (!reply) return false;
    const bool revise = std::holds_alternative<PlanDecision::Revise>(decision.value);
    return sendReply(rowID, PendingApproval(*request), *reply,
                     revise ? AlertSound::Interface::deny : AlertSound::Interface::approve);
}

// Looks only at the shown request, and does so without `currentRequest`, so the path is still
// found while a reply is under way.
std::optional<MonitorHookRequests::Path> MonitorHookRequests::planFileURL(const std::string& rowID) const {
    auto found = monitor_.pendingApprovals().find(rowID);
    if (found == monitor_.pendingApprovals().end()) return std::nullopt;
    return found->second.hookRequest.planFileURL(monitor_.claudeHome());
}

// The hook gets an empty reply without a callback, so there is no handoff to wait for: the request
// goes at once and the next one moves up.
bool MonitorHookRequests::answerInTerminal(const std::string& rowID, const std::string& requestID) {
    const PendingApproval* current = currentRequest(rowID, requestID);
    if (!current) return false;
    if (const auto responder = current->responder) responder->respond(std::nullopt);
    resolveApproval(rowID, requestID);
    return true;
}

// Removes one request from wherever it now is, shown or queued. It sends nothing to the hook, so
// callers must have replied first.
void MonitorHookRequests::resolveApproval(const std::string& rowID, const std::string& requestID) {
    if (auto current = monitor_.pendingApprovals().find(rowID);
        current != monitor_.pendingApprovals().end() && current->second.id == requestID) {
        auto shown = monitor_.pendingApprovals();
        shown.erase(rowID);
        monitor_.pendingApprovals.set(std::move(shown));
        // Must follow the erase: promotion does nothing while the row still shows a request.
        promoteQueuedApproval(rowID);
        return;
    }
    auto queue = monitor_.queuedApprovals().find(rowID);
    if (queue == monitor_.queuedApprovals().end()) return;
    auto rest = queue->second;
    auto removed = std::erase_if(rest, [&](const PendingApproval& request) { return request.id == requestID; });
    // Setting the field announces even an equal value, so an unknown id returns before that.
    if (removed == 0) return;
    auto queued = monitor_.queuedApprovals();
    // A row whose queue runs empty loses its entry instead of keeping an empty list.
    if (rest.empty()) queued.erase(rowID);
    else queued.insert_or_assign(rowID, std::move(rest));
    monitor_.queuedApprovals.set(std::move(queued));
}

// Clears the row entirely. Unlike `resolveApproval` it promotes nothing, and it gives each removed
// hook an empty reply.
void MonitorHookRequests::dropApproval(const std::string& rowID) {
    std::vector<PendingApproval> removed;
    if (auto current = monitor_.pendingApprovals().find(rowID); current != monitor_.pendingApprovals().end()) {
        removed.push_back(current->second);
        auto shown = monitor_.pendingApprovals();
        shown.erase(rowID);
        monitor_.pendingApprovals.set(std::move(shown));
    }
    if (auto queue = monitor_.queuedApprovals().find(rowID); queue != monitor_.queuedApprovals().end()) {
        removed.insert(removed.end(), queue->second.begin(), queue->second.end());
        auto queued = monitor_.queuedApprovals();
        queued.erase(rowID);
        monitor_.queuedApprovals.set(std::move(queued));
    }
    // The replies go out last, from the local copies, when neither map holds the requests any
    // more.
    for (const auto& request : removed)
        if (request.responder) request.responder->respond(std::nullopt);
}

// Fills an empty row with the first queued request that is still open. With a closed X, then open
// Y and Z, `taken` reaches 2: Y is shown and Z stays queued. If all are closed, the queue goes and
// the row stays empty.
void MonitorHookRequests::promoteQueuedApproval(const std::string& rowID) {
    if (monitor_.pendingApprovals().count(rowID)) return;
    auto found = monitor_.queuedApprovals().find(rowID);
    if (found == monitor_.queuedApprovals().end()) return;
    std::vector<PendingApproval> queue = found->second;
    std::optional<PendingApproval> next;
    std::size_t taken = 0;
    // Requests whose hook went away are already closed: they are dropped on the way.
    while (taken < queue.size()) {
        PendingApproval& candidate = queue[taken++];
        if (candidate.isOpen()) {
            next = std::move(candidate);
            break;
        }
    }
    // Cuts the closed requests together with the promoted one, whose element has been moved from
    // and must not stay in the queue.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(taken));
    if (next) {
        auto current = monitor_.pendingApprovals();
        current.insert_or_assign(rowID, std::move(*next));
        monitor_.pendingApprovals.set(std::move(current));
    }
    auto queued = monitor_.queuedApprovals();
    if (queue.empty()) queued.erase(rowID);
    else queued.insert_or_assign(rowID, std::move(queue));
    monitor_.queuedApprovals.set(std::move(queued));
}

// Reports only the step from some requests to none, and only if no session has a Codex prompt
// open. Going from two rows to one reports nothing, and neither does an assignment that finds the
// map empty and leaves it so.
void MonitorHookRequests::pendingApprovalsChanged(const std::map<std::string, PendingApproval>& previous) {
    if (!monitor_.pendingApprovals().empty() || previous.empty()) return;
    for (const auto& session : monitor_.sessions())
        if (session.codexPromptID()) return;
    if (monitor_.onApprovalsChanged) monitor_.onApprovalsChanged(false);
}

}  // namespace veviva
