/*
 * Joins the attention cards to the monitor model and the island controller. Reading goes one way:
 * attentionSnapshot copies the pending requests, drafts and sessions into plain values, so a card
 * works on what was true at that moment. Acting goes the other way, and by then the row may hold a
 * different request. For that reason most card actions carry the id or identity of the request
 * that was shown, which is either checked here or handed on to the model. Questions change type at
 * this border, in both directions.
 */
#include "VevivaCore/Island/IslandCardServices.h"

#include "VevivaCore/Island/MonitorModelIslandMonitor.h"
#include "VevivaCore/Island/SameQuestion.h"

#include <algorithm>

namespace veviva {

CardQuestion cardQuestion(const AgentQuestion& question) { return sameQuestion<CardQuestion>(question); }

// Written out by hand because the fields differ: title becomes text and choices become options.
// The order of the choices is kept.
CardQuestion cardQuestion(const CodexQuestion& question) {
    CardQuestion out{
        .id = question.id, .text = question.title, .header = question.header, .allowsOther = question.allowsOther};
    for (const auto& option : question.choices) out.options.push_back({option.label, option.description});
    return out;
}

CardQuestion cardQuestion(const IslandQuestion& question) { return sameQuestion<CardQuestion>(question); }

IslandQuestion islandQuestion(const CardQuestion& question) { return sameQuestion<IslandQuestion>(question); }

namespace {

// Uses the pointer form of any_cast, which gives null for an empty value or another type instead
// of throwing. The result is a copy, so it doesn't depend on the std::any staying alive.
template <class T>
std::optional<T> held(const std::any& value) {
    if (const T* found = std::any_cast<T>(&value)) return *found;
    return std::nullopt;
}

// Each kind carries over only the text that goes with it: the message of a failed or uncertain
// answer, the panel notice of a submitted one. Idle leaves the switch and meets the return below,
// as would a value outside the enum.
CodexSubmissionStatus cardStatus(const CodexIslandController::CodexSubmissionStatus& status) {
    using From = CodexIslandController::CodexSubmissionStatus::Kind;
    switch (status.kind) {
    case From::failed: return CodexSubmissionStatus::failed(status.text);
    case From::uncertain: return CodexSubmissionStatus::uncertain(status.text);
    case From::submitted: return CodexSubmissionStatus::submitted(status.panelNotice);
    case From::sending: return CodexSubmissionStatus::sending();
    case From::idle: break;
    }
    return CodexSubmissionStatus::idle();
}

}  // namespace

// Collects four groups of requests, each keyed by row: hook approvals, app-server requests,
// desktop approvals and desktop question drafts. The order lists are copied beside their maps.
// Without a controller the Codex answers stay empty and the rest is filled as usual.
AttentionSnapshot attentionSnapshot(const CodexMonitorModel& model, const CodexIslandController* controller) {
    AttentionSnapshot snapshot;
    for (const auto& [row, request] : model.pendingApprovals()) {
        AttentionSnapshot::Hook hook{.id = request.id,
                                     .provider = request.hookRequest.provider,
                                     .requestTool = request.hookRequest.tool,
                                     .isPlan = request.hookRequest.isPlan(),
                                     .canAlwaysAllow = request.hookRequest.canAlwaysAllow(),
                                     .alwaysAllowSummary = request.hookRequest.alwaysAllowSummary(),
                                     .canBypass = request.hookRequest.canBypass(),
                                     .tool = request.tool,
                                     .detail = request.detail,
                                     .canDecide = request.canDecide,
                                     .handoffReason = request.handoffReason,
                                     .answers = request.draft.answers,
                                     .customAnswers = request.draft.customAnswers,
                                     .answerPayloadReady = request.draft.answerPayload().has_value(),
                                     .count = model.pendingApprovalCount(row),
                                     .planFile = model.planFileURL(row)};
        for (const auto& question : request.questions) hook.questions.push_back(cardQuestion(question));
        // Empty or differently typed plan blocks become an empty list, so the card needs no
        // separate case for a missing plan.
        hook.planBlocks =
            held<std::vector<PlanMarkdown::Block>>(request.planBlocks).value_or(std::vector<PlanMarkdown::Block>{});
        // With previews switched off in the island's settings the preview isn't copied at all, so
        // no card built from this snapshot can show it.
        if (model.island.showPreviews()) hook.preview = held<ToolPreview>(request.preview);
        // The request itself is one, so a count of 0 from the model is raised to 1.
        hook.count = std::max(1, hook.count);
        snapshot.pendingApprovals.emplace(row, std::move(hook));
    }
    snapshot.appServerRequestOrder = model.appServerRequestOrder();
    for (const auto& [row, pending] : model.pendingAppServerRequests()) {
        AttentionSnapshot::AppServer entry{.threadID = pending.request.threadID,
                                           .kind = pending.request.kind,
                                           .detail = pending.detail(),
                                           .draft = pending.draft,
                                           .answerPayloadReady = pending.answerPayload().has_value()};
        for (const auto& question : pending.questions()) entry.questions.push_back(cardQuestion(question));
        snapshot.pendingAppServerRequests.emplace(row, std::move(entry));
    }
    snapshot.desktopApprovalOrder = model.desktopApprovalOrder();
    for (const auto& [row, record] : model.pendingDesktopApprovals()) {
        AttentionSnapshot::Desktop entry{.threadID = record.threadID,
                                         .request = {.kind = record.kind, .detail = record.detail},
                                         .presentationIdentity = record.presentationIdentity,
                                         .offersSessionDecision = model.canAllowDesktopApprovalForSession(row)};
        // Left unset when the record has no native request, which is different from a native
        // request whose three abilities are all false.
        if (record.nativeRequest)
            entry.request.native =
                DesktopApprovalPresentation::Request::Native{.canAllow = record.nativeRequest->canAllow,
                                                             .canDeny = record.nativeRequest->canDeny,
                                                             .canAnswerQuestions = record.nativeRequest->canAnswerQuestions};
        snapshot.pendingDesktopApprovals.emplace(row, std::move(entry));
    }
    for (const auto& [row, draft] : model.desktopQuestionDrafts()) {
        AttentionSnapshot::DesktopQuestion entry{.draft = draft.draft,
                                                 .answerPayloadReady = draft.answerPayload().has_value()};
        for (const auto& question : draft.codexQuestions) entry.questions.push_back(cardQuestion(question));
        snapshot.desktopQuestionDrafts.emplace(row, std::move(entry));
    }
    snapshot.desktopApprovalSubmissions = model.desktopApprovalSubmissions();
    snapshot.sessions = model.sessions();
    snapshot.orderedSessions = model.orderedSessions();
    snapshot.claudeHome = model.claudeHome();
    // Drafts and submission states of Codex answers live in the controller, not in the model, so
    // they are asked for per session.
    if (controller) {
        for (const auto& session : snapshot.sessions) {
            // Sessions of other providers and those without a question get no entry.
            if (session.provider != CodingProvider::codex || session.codexQuestions.empty()) continue;
            // Keyed by sessionID, not by the row id that the groups above use. storeCodexDraft
            // below finds its session by the same key.
            snapshot.codexAnswers.emplace(
                session.sessionID,
                AttentionSnapshot::CodexAnswer{.draft = controller->codexDraft(session),
                                               .status = cardStatus(controller->codexSubmissionStatus(session)),
                                               .canSubmit = controller->canSubmitCodexAnswer(session)});
        }
    }
    return snapshot;
}

// ---- The monitor's side ----

void MonitorModelCardMonitor::decide(const std::string& row, const std::string& requestID,
                                     AgentHookAdapter::ApprovalDecision decision) {
    model_->decide(row, requestID, decision);
}

// Answers the shown request and those queued behind it in one step. If the row's head is no longer
// the request the card showed, nothing is decided, because the user agreed to something else.
void MonitorModelCardMonitor::decideAll(const std::string& row, const std::string& requestID, bool allow) {
    const auto& approvals = model_->pendingApprovals();
    const auto head = approvals.find(row);
    if (head == approvals.end() || head->second.id != requestID) return;
    // What the card counted: the head and the requests queued behind it now.
    std::set<std::string> seen{requestID};
    // With head a and b and c queued, the model is given {a, b, c}. A request that joins the queue
    // after this point is not in the set.
    if (auto queue = model_->queuedApprovals().find(row); queue != model_->queuedApprovals().end())
        for (const auto& request : queue->second) seen.insert(request.id);
    model_->decideAll(row, allow, seen);
}

// Finds the model's own question behind a card's copy, since the model takes an AgentQuestion and
// the card holds only a CardQuestion. Gives nothing when the row has no request, when its head has
// another id or when the question isn't part of it. answer and setCustomAnswer then do nothing.
std::optional<AgentQuestion> MonitorModelCardMonitor::hookQuestion(const std::string& row, const std::string& requestID,
                                                                   const std::string& questionID) const {
    const auto& approvals = model_->pendingApprovals();
    const auto found = approvals.find(row);
    if (found == approvals.end() || found->second.id != requestID) return std::nullopt;
    for (const auto& question : found->second.questions)
        if (question.id == questionID) return question;
    return std::nullopt;
}

void MonitorModelCardMonitor::answer(const std::string& row, const std::string& requestID, const CardQuestion& question,
                                     const std::string& optionLabel) {
    // Of the card's question only the id is used; text and options come from the model, so an
    // outdated card can't bring its own wording along.
    if (auto asked = hookQuestion(row, requestID, question.id)) model_->answer(row, requestID, *asked, optionLabel);
}

void MonitorModelCardMonitor::setCustomAnswer(const std::string& row, const std::string& requestID,
                                              const CardQuestion& question, const std::string& text) {
    if (auto asked = hookQuestion(row, requestID, question.id)) model_->setCustomAnswer(row, requestID, *asked, text);
}

void MonitorModelCardMonitor::submitAnswers(const std::string& row, const std::string& requestID) {
    model_->submitAnswers(row, requestID);
}

void MonitorModelCardMonitor::decidePlan(const std::string& row, const std::string& requestID,
                                         const AgentHookAdapter::PlanDecision& decision) {
    model_->decidePlan(row, requestID, decision);
}

void MonitorModelCardMonitor::answerInTerminal(const std::string& row, const std::string& requestID) {
    model_->answerInTerminal(row, requestID);
}

void MonitorModelCardMonitor::decideAppServerRequest(const std::string& row, bool allow) {
    model_->decideAppServerRequest(row, allow);
}

void MonitorModelCardMonitor::selectAppServerOption(const std::string& row, const std::string& questionID,
                                                    const std::string& label) {
    model_->selectAppServerOption(row, questionID, label);
}

void MonitorModelCardMonitor::setAppServerCustomAnswer(const std::string& row, const std::string& questionID,
                                                       const std::string& text) {
    model_->setAppServerCustomAnswer(row, questionID, text);
}

void MonitorModelCardMonitor::submitAppServerAnswers(const std::string& row) { model_->submitAppServerAnswers(row); }

void MonitorModelCardMonitor::cancelAppServerRequest(const std::string& row) { model_->cancelAppServerRequest(row); }

// True only while the row still holds the desktop request with this identity. The three question
// methods below need it because the model calls they make take a row and no identity, so an answer
// typed for one request could otherwise land in its successor. The two decision methods pass the
// identity to the model instead.
bool MonitorModelCardMonitor::showsDesktopRequest(const std::string& row, const std::string& identity) const {
    const auto& approvals = model_->pendingDesktopApprovals();
    const auto found = approvals.find(row);
    return found != approvals.end() && found->second.presentationIdentity == identity;
}

void MonitorModelCardMonitor::decideDesktopApproval(const std::string& row, const std::string& expectedIdentity,
                                                    bool allow) {
    model_->decideDesktopApproval(row, expectedIdentity, allow);
}

void MonitorModelCardMonitor::decideDesktopApprovalForSession(const std::string& row, const std::string& expectedIdentity) {
    model_->decideDesktopApprovalForSession(row, expectedIdentity);
}

void MonitorModelCardMonitor::selectDesktopQuestionOption(const std::string& row, const std::string& expectedIdentity,
                                                          const std::string& questionID, const std::string& label) {
    if (showsDesktopRequest(row, expectedIdentity)) model_->selectDesktopQuestionOption(row, questionID, label);
}

void MonitorModelCardMonitor::setDesktopQuestionCustomAnswer(const std::string& row, const std::string& expectedIdentity,
                                                             const std::string& questionID, const std::string& text) {
    if (showsDesktopRequest(row, expectedIdentity)) model_->setDesktopQuestionCustomAnswer(row, questionID, text);
}

void MonitorModelCardMonitor::submitDesktopQuestionAnswers(const std::string& row, const std::string& expectedIdentity) {
    // Checked again at sending, although each selection was checked too: the request may have
    // changed in between.
    if (showsDesktopRequest(row, expectedIdentity)) model_->submitDesktopQuestionAnswers(row);
}

void MonitorModelCardMonitor::notice(const std::string& text, const std::optional<CodingSession>& session) {
    // onNotice is a callback that may be unset, and calling an empty std::function would throw.
    if (model_->onNotice) model_->onNotice(text, session);
}

// ---- The island's side ----

std::optional<std::string> IslandCardController::keycap(const CardShortcut& shortcut) { return island_.keycap(shortcut); }

// The chosen question and its whole list are converted, in order, because the island works with
// its own question type.
void IslandCardController::didChoose(const CardQuestion& question, const std::vector<CardQuestion>& questions,
                                     const std::string& row) {
    std::vector<IslandQuestion> all;
    for (const auto& each : questions) all.push_back(islandQuestion(each));
    island_.didChoose(islandQuestion(question), all, row);
}

// The card knows only the session id, while the island stores a draft for a session, so the
// session is looked up first. The first Codex session with that id is used; if there is none,
// nothing is stored.
void IslandCardController::storeCodexDraft(const std::string& sessionID, const CodexAnswerDraft& draft) {
    for (const auto& session : model_->sessions())
        if (session.provider == CodingProvider::codex && session.sessionID == sessionID) {
            island_.storeCodexDraft(session, draft);
            return;
        }
}

// Steps through the waiting rows in a ring. Rows are gathered in a fixed order: app-server
// requests, desktop approvals, the ordered sessions, then hook approvals not listed yet. With A, B
// and C waiting, B leads to C and C leads back to A.
void IslandCardController::showNextRequest() {
    const auto current = island_.attentionRowID();
    std::vector<std::string> rows = model_->appServerRequestOrder();
    for (const auto& row : model_->desktopApprovalOrder()) rows.push_back(row);
    const auto ordered = model_->orderedList();
    for (const auto& session : *ordered) rows.push_back(session.id());
    // A hook request can wait on a row that no listed session has; without this pass the ring
    // would skip it.
    for (const auto& [row, request] : model_->pendingApprovals())
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    std::vector<std::pair<std::string, std::string>> waiting;
    // Keeps a row only if the island has an attention identity for it now, and only at its first
    // place. A row can come from several of the lists above, and a repeat would make the ring turn
    // back early.
    for (const auto& row : rows)
        if (auto identity = island_.attentionIdentity(row);
            identity && std::none_of(waiting.begin(), waiting.end(), [&](const auto& w) { return w.first == row; }))
            waiting.emplace_back(row, *identity);
    // With one waiting row or none there is nothing to change to.
    if (waiting.size() < 2) return;
    auto at = std::find_if(waiting.begin(), waiting.end(), [&](const auto& w) { return current && w.first == *current; });
    // Starts at the front when no row is shown, when the shown one isn't waiting any more, or when
    // it is the last.
    const auto& next = (at == waiting.end() || std::next(at) == waiting.end()) ? waiting.front() : *std::next(at);
    // The identity read while gathering goes along with the row, so the promotion names the
    // request and not just its place.
    island_.promoteAttention(next.first, next.second, true);
}

void IslandCardController::focusInput() {
    // The island may have no panel at the moment; then there is no window to give the keyboard to.
    if (const auto panel = island_.panel()) panel->makeKey();
}

void IslandCardController::copyText(const std::string& text) {
    if (clipboard_) clipboard_->setText(text);
}

}  // namespace veviva
