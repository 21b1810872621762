// Requests that Codex app-servers hold for the user: the registry mirrored into rows that
// keep their answer drafts and their arrival order, one alert per batch of new requests,
// and the decisions, answers and cancels carried back to the registry.
#include "VevivaCore/Monitor/MonitorAppServerRequests.h"

#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "VevivaCore/Support/Uuid.h"

#include <algorithm>

namespace veviva {

namespace {

using Kind = CodexAppServerPendingRequest::Kind;

// Starts every row id: request "42" becomes row "app-server:42". Rows are looked up by this full
// id, while calls to the registry take the bare request id.
const std::string appServerRowPrefix = "app-server:";

}  // namespace

bool canQueueAnswer(const CodingSession& session) {
    return session.provider == CodingProvider::codex && uuid::isCanonical(session.sessionID);
}

// One question without an async reply id rules out the whole set. The empty list is refused first
// because all_of would accept it.
bool canReplyToAsyncQuestion(const CodingSession& session) {
    if (!canQueueAnswer(session) || session.codexQuestions.empty()) return false;
    return std::all_of(session.codexQuestions.begin(), session.codexQuestions.end(),
                       [](const CodexQuestion& question) { return question.asyncReplyID().has_value(); });
}

// Does nothing while a subscription is active, so repeated calls don't add a second observer.
void MonitorAppServerRequests::observe() {
    if (appServerObserver_.active()) return;
    appServerObserver_ = monitor_.services_.appServerRequests->observeChanges([this, weak = monitor_.life()] {
        if (weak.expired()) return;
        // The refresh goes through the monitor's post, not straight from the registry's callback.
        monitor_.post([this] { refreshAppServerRequests(); });
    });
}

bool MonitorAppServerRequests::hasAppServerRequest(const std::string& sessionID, std::optional<Kind> kind) const {
    for (const auto& [row, pending] : monitor_.pendingAppServerRequests())
        if (pending.request.threadID == sessionID && (!kind || pending.request.kind == *kind)) return true;
    return false;
}

// Walks the arrival order, not the map, so a session with several requests gets its oldest row;
// the map would give them in key order.
std::optional<std::string> MonitorAppServerRequests::appServerRequestRowID(const std::string& sessionID) const {
    for (const auto& row : appServerRequestOrder_) {
        auto found = monitor_.pendingAppServerRequests().find(row);
        if (found != monitor_.pendingAppServerRequests().end() && found->second.request.threadID == sessionID) return row;
    }
    return std::nullopt;
}

// The registry is told to present requests when someone can see them: on an enabled island that
// has a screen, or remotely.
void MonitorAppServerRequests::applyAppServerPresentation() {
    const bool present = (monitor_.island.enabled() && monitor_.islandScreen().has_value()) || remoteEnabled_;
    monitor_.services_.appServerRequests->setPresentationEnabled(present);
}

// Before observing has begun the flag is only remembered; the next applyAppServerPresentation()
// reads it.
void MonitorAppServerRequests::setRemoteEnabled(bool enabled) {
    const bool changed = enabled != remoteEnabled_;
    remoteEnabled_ = enabled;
    if (changed && appServerObserver_.active()) applyAppServerPresentation();
}

// Rebuilds the rows from the registry's full list, so it can be called at any time and the result
// doesn't depend on which change was reported. The rows are published first, then the order, the
// alert and the callbacks follow.
void MonitorAppServerRequests::refreshAppServerRequests() {
    const auto requests = monitor_.services_.appServerRequests->pendingRequests();
    const auto& current = monitor_.pendingAppServerRequests();
    std::map<std::string, PendingAppServerRequest> next;
    std::vector<std::string> added;
    for (const auto& request : requests) {
        const std::string row = appServerRowPrefix + request.id;
        // A request that stays exactly the same keeps the answers being composed for it.
        if (auto kept = current.find(row); kept != current.end() && kept->second.request == request)
            next.insert_or_assign(row, kept->second);
        else next.insert_or_assign(row, PendingAppServerRequest(request));
        // Only a row id not held before counts as new. A request whose content changed under the
        // same id gets a fresh row, without its draft, but raises no alert. The search in added
        // keeps an id listed twice from entering the order twice.
        if (!current.count(row) && std::find(added.begin(), added.end(), row) == added.end()) added.push_back(row);
    }
    // Equal sizes with every old row still present mean the same set of rows. This is worked out
    // before the set below, as current refers to the field's own map.
    bool sameKeys = next.size() == current.size();
    for (const auto& [row, pending] : current)
        if (!next.count(row)) sameKeys = false;

    monitor_.pendingAppServerRequests.set(next);
    // Remaining rows keep their places and new ones go to the end: with a, b, c held and b
    // replaced by d, the order becomes a, c, d.
    std::vector<std::string> order;
    for (const auto& row : appServerRequestOrder_)
        if (next.count(row)) order.push_back(row);
    order.insert(order.end(), added.begin(), added.end());
    appServerRequestOrder_ = std::move(order);

    // The same rows as before need no alert and no callbacks, even if the content of one changed;
    // the field itself has already been set.
    if (added.empty() && sameKeys) return;
    if (!added.empty()) {
        // Only the first new row is alerted, however many came at once. added follows the
        // registry's list, so that is the earliest listed.
        const PendingAppServerRequest& first = next.at(added.front());
        const bool question = first.request.kind == Kind::userInput;
        std::string detail;
        if (question) {
            const auto questions = first.questions();
            if (!questions.empty()) detail = questions.front().text;
        } else {
            detail = first.detail();
        }
        monitor_.latestAttentionRowID.set(added.front());
        monitor_.chime(AlertSound::Event::attention, false);
        monitor_.push(question ? PushKind::question : PushKind::approval, CodingProvider::codex, std::nullopt,
                      first.request.threadID, detail);
    }
    // Reports whether any request is left, so it also runs with false when the last one goes.
    if (monitor_.onApprovalsChanged) monitor_.onApprovalsChanged(!next.empty());
    if (monitor_.onChange) monitor_.onChange();
}

// Fills in the id of the request the row holds now. A caller that showed a particular request
// should pass its id to the other overload, which refuses a mismatch.
void MonitorAppServerRequests::decideAppServerRequest(const std::string& row, bool allow) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end()) return;
    decideAppServerRequest(row, found->second.request.id, allow);
}

// Returns true only if the registry took the answer. User-input requests are refused here, since
// they need answers and not a yes or no.
bool MonitorAppServerRequests::decideAppServerRequest(const std::string& row, const std::string& requestID, bool allow) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end() || found->second.request.id != requestID ||
        found->second.request.kind == Kind::userInput)
        return false;
    // The answer leaves before the sound.
    const bool delivered = monitor_.services_.appServerRequests->respondApproval(requestID, allow);
    monitor_.services_.interfaceSounds->play(allow ? AlertSound::Interface::approve : AlertSound::Interface::deny);
    // The user is told when the answer didn't get through, as the click and its sound alone would
    // suggest that it had.
    if (!delivered && monitor_.onNotice)
        monitor_.onNotice("Codex 请求已经结束，或响应未送达；请查看任务状态。", std::nullopt);
    // Refreshes at once, without waiting for the observer. This replaces the map, so found, and a
    // requestID taken from it by the overload above, must not be read afterwards.
    refreshAppServerRequests();
    return delivered;
}

void MonitorAppServerRequests::selectAppServerOption(const std::string& row, const std::string& questionID,
                                                     const std::string& label) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end()) return;
    selectAppServerOption(row, found->second.request.id, questionID, label);
}

bool MonitorAppServerRequests::selectAppServerOption(const std::string& row, const std::string& requestID,
                                                     const std::string& questionID, const std::string& label) {
    return editDraft(row, requestID, [&](CodexAnswerDraft& draft) { return draft.select(questionID, label); });
}

void MonitorAppServerRequests::setAppServerCustomAnswer(const std::string& row, const std::string& questionID,
                                                        const std::string& text) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end()) return;
    setAppServerCustomAnswer(row, found->second.request.id, questionID, text);
}

bool MonitorAppServerRequests::setAppServerCustomAnswer(const std::string& row, const std::string& requestID,
                                                        const std::string& questionID, const std::string& text) {
    return editDraft(row, requestID, [&](CodexAnswerDraft& draft) { return draft.setCustomAnswer(questionID, text); });
}

// Both kinds of answer edit pass through here. The change is made on a copy and the whole map is
// set again, so the field sees an assignment; a change that returns false leaves the published
// rows untouched.
bool MonitorAppServerRequests::editDraft(const std::string& row, const std::string& requestID,
                                         const std::function<bool(CodexAnswerDraft&)>& change) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end() || found->second.request.id != requestID) return false;
    PendingAppServerRequest edited = found->second;
    if (!change(edited.draft)) return false;
    auto rows = monitor_.pendingAppServerRequests();
    rows.insert_or_assign(row, std::move(edited));
    monitor_.pendingAppServerRequests.set(std::move(rows));
    return true;
}

void MonitorAppServerRequests::submitAppServerAnswers(const std::string& row) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end()) return;
    submitAppServerAnswers(row, found->second.request.id);
}

bool MonitorAppServerRequests::submitAppServerAnswers(const std::string& row, const std::string& requestID) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end() || found->second.request.id != requestID) return false;
    auto answers = found->second.answerPayload();
    // A draft that gives no payload sends nothing and shows no notice; the row and its draft stay
    // as they are.
    if (!answers) return false;
    const bool delivered = monitor_.services_.appServerRequests->respondQuestions(requestID, *answers);
    if (!delivered && monitor_.onNotice)
        monitor_.onNotice("Codex 提问已经结束，或回答未送达；请查看任务状态。", std::nullopt);
    refreshAppServerRequests();
    return delivered;
}

void MonitorAppServerRequests::cancelAppServerRequest(const std::string& row) {
    auto found = monitor_.pendingAppServerRequests().find(row);
    if (found == monitor_.pendingAppServerRequests().end()) return;
    // The result isn't used: the refresh that follows shows whatever the registry still holds, so
    // a request that wasn't cancelled keeps its row.
    monitor_.services_.appServerRequests->cancel(found->second.request.id);
    refreshAppServerRequests();
}

}  // namespace veviva
