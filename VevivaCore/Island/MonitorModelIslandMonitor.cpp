/*
 * Answers the island's queries from the monitor model's current state and carries the user's
 * decisions back to it. The request queries find a row in one of the model's maps and copy the
 * entry into an island type, so a card holds a snapshot that later changes in the model don't
 * touch. Decisions come back with the row and the id or identity from that snapshot. Where the
 * model's call takes that id, it is passed along; where the call takes only the row, the id is
 * compared here first, because the row may hold another request by then.
 */
#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "VevivaCore/Island/SameQuestion.h"

#include <algorithm>

namespace veviva {

IslandQuestion islandQuestion(const AgentQuestion& question) { return sameQuestion<IslandQuestion>(question); }

// The two types name the same things differently: the title becomes the text and the choices
// become the options. Fields not named here keep the defaults of IslandQuestion.
IslandQuestion islandQuestion(const CodexQuestion& question) {
    return IslandQuestion{.id = question.id,
                          .text = question.title,
                          .header = question.header,
                          .options = question.choices,
                          .allowsOther = question.allowsOther};
}

MonitorModelIslandMonitor::MonitorModelIslandMonitor(std::shared_ptr<CodexMonitorModel> model,
                                                     std::shared_ptr<AppServerRequestRegistry> registry,
                                                     std::function<bool()> speaking)
    : model_(std::move(model)), registry_(std::move(registry)), speaking_(std::move(speaking)) {}

// Subscribes one shared callback to the five model fields that bear on attention and bundles the
// five subscriptions into the one returned.
Subscription MonitorModelIslandMonitor::observeAttention(std::function<void()> changed) {
    // A field's subscribers hear the value it already holds first: that is not a change.
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    // Stays false while the subscriptions below are made, which swallows the values delivered on
    // subscribing. Without it `changed` could run five times before the caller has even received
    // the subscription.
    auto live = std::make_shared<bool>(false);
    // Generic because the fields hold different types; the value itself is ignored. It captures
    // `live` but not `held`, so the subscriptions don't own themselves through their own
    // callbacks.
    auto each = [shared, live](const auto&) {
        if (*live) (*shared)();
    };
    // Shared so that the closure returned at the end can own the subscriptions after this method
    // is done.
    auto held = std::make_shared<Subscriptions>();
    *held += model_->latestAttentionRowID.subscribe(each);
    *held += model_->sessions.subscribe(each);
    *held += model_->pendingApprovals.subscribe(each);
    *held += model_->pendingAppServerRequests.subscribe(each);
    *held += model_->pendingDesktopApprovals.subscribe(each);
    *live = true;
    // The flag goes down before the subscriptions are dropped, so a callback that still runs
    // during the clearing no longer reaches `changed`.
    return Subscription([held, live] {
        *live = false;
        held->clear();
    });
}

void MonitorModelIslandMonitor::setApprovalsChangedHandler(std::function<void()> handler) {
    // An empty handler has to be caught here: wrapped in the lambda below it would look like a set
    // one, and calling it would throw std::bad_function_call.
    if (!handler) {
        model_->onApprovalsChanged = nullptr;
        return;
    }
    // The model's flag is dropped, since the island's handler takes no argument. Assigning
    // replaces the handler set before.
    model_->onApprovalsChanged = [handler = std::move(handler)](bool) { handler(); };
}

void MonitorModelIslandMonitor::setWillPromptHandler(std::function<void()> handler) {
    // Stored without a wrapper, so an empty handler needs no case of its own.
    model_->onWillPrompt = std::move(handler);
}

IslandLayoutSettings MonitorModelIslandMonitor::layoutSettings() const {
    return IslandLayoutSettings{.cleanCompactStyle = model_->island.compactStyle() == IslandCompactStyle::clean,
                                .maxWidth = model_->island.maxWidth(),
                                .maxHeight = model_->island.maxHeight()};
}

void MonitorModelIslandMonitor::setDisplays(std::vector<IslandDisplayOption> displays) {
    model_->displays.setIfDifferent(std::move(displays));
}

void MonitorModelIslandMonitor::setAppServerPresentationEnabled(bool enabled) {
    if (registry_) registry_->setPresentationEnabled(enabled);
}

std::optional<std::int32_t> MonitorModelIslandMonitor::hookAgentPID(const std::string& rowID) const {
    const auto& terminals = model_->hookTerminals();
    if (auto found = terminals.find(rowID); found != terminals.end()) return found->second.agentPID;
    return std::nullopt;
}

// The rows come in the map's iteration order, which says nothing about which request arrived
// first.
std::vector<std::string> MonitorModelIslandMonitor::pendingApprovalRowIDs() const {
    std::vector<std::string> rows;
    for (const auto& [row, request] : model_->pendingApprovals()) rows.push_back(row);
    return rows;
}

// Copies the row's request along with the answers drafted so far, so a card built anew still shows
// them. The id copied here is the one `answer` later compares with the row's current request.
std::optional<IslandHookRequest> MonitorModelIslandMonitor::pendingApproval(const std::string& rowID) const {
    const auto& approvals = model_->pendingApprovals();
    const auto found = approvals.find(rowID);
    if (found == approvals.end()) return std::nullopt;
    const PendingApproval& request = found->second;
    IslandHookRequest out{.id = request.id,
                          .request = request.hookRequest,
                          .canDecide = request.canDecide,
                          .answers = request.draft.answers,
                          .customAnswers = request.draft.customAnswers};
    for (const auto& question : request.questions) out.questions.push_back(islandQuestion(question));
    return out;
}

std::optional<IslandAppServerRequest> MonitorModelIslandMonitor::pendingAppServerRequest(const std::string& rowID) const {
    const auto& requests = model_->pendingAppServerRequests();
    const auto found = requests.find(rowID);
    if (found == requests.end()) return std::nullopt;
    // The Codex questions go along in their own form beside the converted ones added below,
    // together with the draft.
    IslandAppServerRequest out{
        .request = found->second.request, .codexQuestions = found->second.codexQuestions, .draft = found->second.draft};
    for (const auto& question : found->second.questions()) out.questions.push_back(islandQuestion(question));
    return out;
}

std::optional<IslandDesktopApproval> MonitorModelIslandMonitor::pendingDesktopApproval(const std::string& rowID) const {
    const auto& approvals = model_->pendingDesktopApprovals();
    const auto found = approvals.find(rowID);
    if (found == approvals.end()) return std::nullopt;
    return IslandDesktopApproval{.threadID = found->second.threadID,
                                 .kind = found->second.kind,
                                 .receivedAt = found->second.receivedAt,
                                 .presentationIdentity = found->second.presentationIdentity};
}

// A row counts as a desktop question only while the model keeps a draft for it; a pending approval
// alone gives nothing.
std::optional<IslandDesktopQuestion> MonitorModelIslandMonitor::desktopQuestion(const std::string& rowID) const {
    const auto& drafts = model_->desktopQuestionDrafts();
    const auto found = drafts.find(rowID);
    if (found == drafts.end()) return std::nullopt;
    IslandDesktopQuestion out{.codexQuestions = found->second.codexQuestions, .draft = found->second.draft};
    // The draft entry is not asked for an identity; it comes from the approval pending on the same
    // row. Without one the field keeps its default, and selecting or submitting does nothing,
    // because showsDesktopRequest needs that approval.
    if (const auto approval = pendingDesktopApproval(rowID)) out.presentationIdentity = approval->presentationIdentity;
    for (const auto& question : found->second.codexQuestions) out.questions.push_back(islandQuestion(question));
    return out;
}

// False both for a row without a request and for one whose request has been replaced. The guard
// for the app-server calls that name only a row.
bool MonitorModelIslandMonitor::showsAppServerRequest(const std::string& rowID, const std::string& requestID) const {
    const auto& requests = model_->pendingAppServerRequests();
    const auto found = requests.find(rowID);
    return found != requests.end() && found->second.request.id == requestID;
}

// Looks among the pending approvals, not the question drafts, so a draft whose approval is gone no
// longer accepts answers.
bool MonitorModelIslandMonitor::showsDesktopRequest(const std::string& rowID, const std::string& identity) const {
    const auto& approvals = model_->pendingDesktopApprovals();
    const auto found = approvals.find(rowID);
    return found != approvals.end() && found->second.presentationIdentity == identity;
}

void MonitorModelIslandMonitor::decide(const std::string& rowID, const std::string& requestID,
                                       AgentHookAdapter::ApprovalDecision decision) {
    // No comparison here, since the model's call takes the request id itself.
    model_->decide(rowID, requestID, decision);
}

// Records one option for one question of a hook request. It does nothing when the row has no
// request, when the request has another id, or when that request has no question with the given
// id.
void MonitorModelIslandMonitor::answer(const std::string& rowID, const std::string& requestID,
                                       const IslandQuestion& question, const std::string& option) {
    const auto& approvals = model_->pendingApprovals();
    const auto found = approvals.find(rowID);
    if (found == approvals.end() || found->second.id != requestID) return;
    const auto& questions = found->second.questions;
    // The card holds a converted IslandQuestion, while the model takes its own AgentQuestion, so
    // the original is found again by id. The text and options of the passed question play no part.
    const auto asked =
        std::find_if(questions.begin(), questions.end(), [&](const AgentQuestion& q) { return q.id == question.id; });
    if (asked == questions.end()) return;
    // A copy, because `asked` points into the pending approvals: if the model changes or removes
    // the request while taking the answer, a reference into it would dangle.
    const AgentQuestion chosen = *asked;
    model_->answer(rowID, requestID, chosen, option);
}

void MonitorModelIslandMonitor::submitAnswers(const std::string& rowID, const std::string& requestID) {
    model_->submitAnswers(rowID, requestID);
}

void MonitorModelIslandMonitor::decidePlan(const std::string& rowID, const std::string& requestID,
                                           const AgentHookAdapter::PlanDecision& decision) {
    model_->decidePlan(rowID, requestID, decision);
}

void MonitorModelIslandMonitor::decideAppServerRequest(const std::string& rowID, const std::string& requestID, bool allow) {
    // The model's call knows only the row. If the user saw request A and B has since taken its
    // place, the ids differ and the click on A doesn't decide B.
    if (showsAppServerRequest(rowID, requestID)) model_->decideAppServerRequest(rowID, allow);
}

void MonitorModelIslandMonitor::selectAppServerOption(const std::string& rowID, const std::string& requestID,
                                                      const std::string& questionID, const std::string& label) {
    if (showsAppServerRequest(rowID, requestID)) model_->selectAppServerOption(rowID, questionID, label);
}

void MonitorModelIslandMonitor::submitAppServerAnswers(const std::string& rowID, const std::string& requestID) {
    if (showsAppServerRequest(rowID, requestID)) model_->submitAppServerAnswers(rowID);
}

void MonitorModelIslandMonitor::decideDesktopApproval(const std::string& rowID, const std::string& expectedIdentity,
                                                      bool allow) {
    // The expected identity travels with the call, so unlike the question methods below this one
    // makes no comparison of its own.
    model_->decideDesktopApproval(rowID, expectedIdentity, allow);
}

void MonitorModelIslandMonitor::decideDesktopApprovalForSession(const std::string& rowID,
                                                                const std::string& expectedIdentity) {
    model_->decideDesktopApprovalForSession(rowID, expectedIdentity);
}

void MonitorModelIslandMonitor::selectDesktopQuestionOption(const std::string& rowID, const std::string& expectedIdentity,
                                                            const std::string& questionID, const std::string& label) {
    // Guarded because the model's call names no identity: a choice made on an earlier card must
    // not land in the draft of the one that followed it.
    if (showsDesktopRequest(rowID, expectedIdentity)) model_->selectDesktopQuestionOption(rowID, questionID, label);
}

void MonitorModelIslandMonitor::submitDesktopQuestionAnswers(const std::string& rowID, const std::string& expectedIdentity) {
    if (showsDesktopRequest(rowID, expectedIdentity)) model_->submitDesktopQuestionAnswers(rowID);
}

void MonitorModelIslandMonitor::notice(const std::string& text, const std::optional<CodingSession>& session) {
    // The callback is optional, and calling an empty std::function would throw; without a receiver
    // the notice is dropped.
    if (model_->onNotice) model_->onNotice(text, session);
}

namespace {
// Returns a copy of the value, so the result stays valid when the map changes. The maps read
// through it are keyed by session identity, not by row id.
template <class Map>
auto lookup(const Map& map, const std::string& key) -> std::optional<typename Map::mapped_type> {
    if (auto found = map.find(key); found != map.end()) return found->second;
    return std::nullopt;
}
}  // namespace

std::optional<std::string> MonitorModelIslandMonitor::summary(const std::string& sessionIdentity) const {
    return lookup(model_->summaries(), sessionIdentity);
}

std::optional<std::string> MonitorModelIslandMonitor::summaryIcon(const std::string& sessionIdentity) const {
    return lookup(model_->summaryIcons(), sessionIdentity);
}

std::vector<std::filesystem::path> MonitorModelIslandMonitor::artifacts(const std::string& sessionIdentity) const {
    // A session without an entry gives an empty list, so callers can't tell it from one whose list
    // is empty.
    return lookup(model_->artifacts(), sessionIdentity).value_or(std::vector<std::filesystem::path>{});
}

}  // namespace veviva
