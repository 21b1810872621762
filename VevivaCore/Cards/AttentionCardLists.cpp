/*
 * Turns one snapshot of everything waiting into an ordered list of cards, and works out which
 * shortcuts and plan files those cards may use. The build function walks the snapshot's order
 * vectors and maps, routes each entry to a helper that fills in one card, and joins the resulting
 * lists in a fixed order. The snapshot's own lookups supply defaults for absent entries and the
 * tests that keep two sources from showing the same Codex thread. Building cards changes nothing
 * outside them; only handBackToOriginal acts on the monitor and the controller, and its calls must
 * keep their order.
 */
#include "VevivaCore/Cards/AttentionCardLists.h"

#include <algorithm>

namespace veviva {

namespace {

using RequestKind = CodexAppServerPendingRequest::Kind;
using SubmissionKind = DesktopApprovalSubmissionState::Kind;

// An absent row id matches every key, while an empty string counts as a real id and matches only
// an empty key.
bool belongs(const std::optional<std::string>& rowID, const std::string& key) { return !rowID || *rowID == key; }

// The pages of a draft-backed question card (app-server and desktop-app questions).
std::vector<QuestionCardModel::Page> draftPages(const std::vector<CardQuestion>& questions, const CodexAnswerDraft& draft) {
    // Gives one page per question in question order, with the answer looked up by question id. A
    // question without an answer still gets its page, with nothing selected and no text.
    std::vector<QuestionCardModel::Page> pages;
    for (const CardQuestion& question : questions) {
        QuestionCardModel::Page page{question, {}, ""};
        if (const auto answer = draft.answer(question.id)) {
            // An option answer becomes the only selected entry and any other kind goes to the
            // custom text, so a page built here never has both.
            if (answer->kind == CodexAnswerDraft::Answer::Kind::option) page.selected = {answer->text};
            else page.customText = answer->text;
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text += piece;
    return text;
}

}  // namespace

// MARK: - The snapshot's derived answers

const CodingSession* AttentionSnapshot::session(const std::string& id) const {
    // The result points into the sessions vector, so it is good only while the snapshot lives and
    // that vector is unchanged. The first match wins, and callers must handle null.
    for (const CodingSession& candidate : sessions)
        if (candidate.id() == id) return &candidate;
    return nullptr;
}

// Compares the thread stored in each entry, not the map key. Without a kind, a request of any kind
// on the thread counts.
bool AttentionSnapshot::hasAppServerRequest(const std::string& threadID, std::optional<RequestKind> kind) const {
    return std::any_of(pendingAppServerRequests.begin(), pendingAppServerRequests.end(), [&](const auto& entry) {
        return entry.second.threadID == threadID && (!kind || entry.second.kind == *kind);
    });
}

std::optional<std::string> AttentionSnapshot::appServerRequestRowID(const std::string& sessionID) const {
    // The order vector decides which request wins when a thread has several. A key whose request
    // is no longer in the map is skipped rather than treated as an error.
    for (const std::string& key : appServerRequestOrder) {
        const auto found = pendingAppServerRequests.find(key);
        if (found != pendingAppServerRequests.end() && found->second.threadID == sessionID) return key;
    }
    return std::nullopt;
}

std::optional<std::string> AttentionSnapshot::desktopApprovalRowID(const std::string& sessionID) const {
    // A hook request keyed by this session, or any app-server request on the thread, takes
    // precedence, so no desktop row is reported. This is the same exclusion that build applies to
    // each desktop entry.
    if (pendingApprovals.count(sessionID) || hasAppServerRequest(sessionID)) return std::nullopt;
    for (const std::string& key : desktopApprovalOrder) {
        const auto found = pendingDesktopApprovals.find(key);
        if (found != pendingDesktopApprovals.end() && found->second.threadID == sessionID) return key;
    }
    return std::nullopt;
}

DesktopApprovalSubmissionState AttentionSnapshot::submission(const std::string& row) const {
    // A row without a recorded submission gets a default-constructed state, so callers need no
    // separate check for absence.
    const auto found = desktopApprovalSubmissions.find(row);
    return found == desktopApprovalSubmissions.end() ? DesktopApprovalSubmissionState{} : found->second;
}

bool AttentionSnapshot::canEditDesktopQuestions(const std::string& row) const {
    const auto found = pendingDesktopApprovals.find(row);
    if (found == pendingDesktopApprovals.end()) return false;
    const auto& native = found->second.request.native;
    if (!native || !native->canAnswerQuestions) return false;
    // A failed submission is editable again so that the answer can be changed and sent once more;
    // every other state besides idle locks the questions.
    const SubmissionKind kind = submission(row).kind;
    return kind == SubmissionKind::idle || kind == SubmissionKind::failed;
}

AttentionSnapshot::CodexAnswer AttentionSnapshot::codexAnswer(const CodingSession& session) const {
    const auto found = codexAnswers.find(session.id());
    // The stored answer is used only while its draft was made for the questions the session holds
    // now. Once they differ, a fresh draft with idle status replaces it, so old answers are not
    // shown against new questions.
    if (found != codexAnswers.end() && found->second.draft.questions() == session.codexQuestions) return found->second;
    CodexAnswer fresh{CodexAnswerDraft(session.codexQuestions), CodexSubmissionStatus::idle(), false};
    // Only canSubmit is kept from an outdated entry; without any entry it stays false.
    if (found != codexAnswers.end()) fresh.canSubmit = found->second.canSubmit;
    return fresh;
}

std::string AttentionSnapshot::clientLabel(const CodingSession& session) const {
    // The recorded label wins, then the generic terminal label for a session with a terminal
    // process, then the provider's short name.
    const auto found = clientLabels.find(session.id());
    if (found != clientLabels.end()) return found->second;
    if (session.terminalProcessID) return "终端";
    return std::string(shortLabel(session.provider));
}

std::string AttentionSnapshot::projectName(const CodingSession& session) const {
    if (const auto found = projectNames.find(session.id()); found != projectNames.end()) return found->second;
    if (session.isProjectless) return "临时会话";
    const std::string& cwd = session.cwd;
    // The cast matters where char is signed: the bytes of a UTF-8 name are 0x80 and above, would
    // compare as negative, and a folder with a Chinese name would be taken for control characters.
    const bool control =
        std::any_of(cwd.begin(), cwd.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (cwd.empty() || cwd.front() != '/' || control) return "未指定项目";
    // Trailing slashes are dropped before the last component is taken, so "/work/app//" gives
    // "app". The loop stops at one character, so "/" stays as it is, leaves an empty component and
    // falls back to the placeholder name.
    std::string_view path = cwd;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    return last.empty() ? "未指定项目" : std::string(last);
}

namespace AttentionCardLists {

std::optional<CardExit> originalExit(const AttentionSnapshot& snapshot, const std::string& row, CodingProvider provider) {
    // The row is used as a session id here, so a row without a session of that id gets no exit.
    // The exit holds a copy of the session and does not depend on the snapshot afterwards.
    const CodingSession* session = snapshot.session(row);
    if (!session) return std::nullopt;
    const std::string label = session->terminalProcessID ? "前往终端" : "打开" + std::string(veviva::label(provider));
    return CardExit{label, CardExit::Action::openSession, *session};
}

void handBackToOriginal(const AttentionSnapshot& snapshot, const std::string& row, const std::string& requestID,
                        CardMonitor& monitor, CardController& controller) {
    const CodingSession* session = snapshot.session(row);
    if (!session) {
        monitor.notice("暂时无法定位原任务；请求仍保留，可在原客户端处理。", std::nullopt);
        return;
    }
    const CodingSession found = *session;
    // When the session cannot be opened, everything below is skipped and the request stays
    // pending. Giving it up before this point would leave the user with neither the card nor the
    // original prompt.
    if (!monitor.open(found)) return;
    controller.collapseByUser();
    monitor.answerInTerminal(row, requestID);
    // Runs last, so that the controller syncs after the request has been handed back.
    controller.syncAttention();
}

namespace {

// An app-server approval: a command, a file change or wider permissions for the turn.
AttentionCard appServerApprovalCard(const std::string& key, const AttentionSnapshot::AppServer& entry) {
    ApprovalCardDescription card;
    card.presentation.provider = CodingProvider::codex;
    card.presentation.tool = ApprovalCardTexts::appServerTool(entry.kind);
    card.presentation.detail = entry.detail;
    // Allowing a permissions request holds for the whole turn, while a command or file change is
    // allowed for that request alone.
    card.presentation.scope = entry.kind == RequestKind::permissionsApproval ? ApprovalCardPresentation::AllowScope::turn
                                                                             : ApprovalCardPresentation::AllowScope::request;
    card.presentation.canAllow = true;
    card.presentation.canDeny = true;
    // The key serves as row, identity and request id alike, so the card keeps its view state for
    // as long as the same key is pending.
    return {AttentionCardKind::appServerApproval, key, key, key, std::move(card)};
}

AttentionCard appServerQuestionCard(const std::string& key, const AttentionSnapshot::AppServer& entry) {
    QuestionCardDescription card;
    card.pages = draftPages(entry.questions, entry.draft);
    card.asker = "Codex";
    // Unlike the exits that lead to another client, this one cancels the request, so it carries no
    // session.
    card.elsewhere = CardExit{"取消请求", CardExit::Action::cancelAppServerRequest, std::nullopt};
    card.submitEnabled = entry.answerPayloadReady;
    return {AttentionCardKind::appServerQuestion, key, key, key, std::move(card)};
}

AttentionCard hookPlanCard(const AttentionSnapshot& snapshot, const std::string& key, const AttentionSnapshot::Hook& hook) {
    PlanCardDescription card;
    card.provider = hook.provider;
    card.blocks = hook.planBlocks;
    // The note explains why the card cannot decide, so a plan that can be decided here has none.
    // The hook's own reason is preferred over the general text.
    if (!hook.canDecide) card.note = hook.handoffReason.value_or("这份计划需在 Claude Code 中处理。");
    card.canDecide = hook.canDecide;
    card.planFile = hook.planFile;
    card.original = originalExit(snapshot, key, hook.provider);
    // The row stays the same while requests queue behind each other, but the hook id is new for
    // each. Using it as the identity gives the next request in the row a fresh card.
    return {AttentionCardKind::hookPlan, key, hook.id, hook.id, std::move(card)};
}

AttentionCard hookPermissionCard(const AttentionSnapshot& snapshot, const std::string& key,
                                 const AttentionSnapshot::Hook& hook) {
    ApprovalCardDescription card;
    ApprovalCardPresentation& p = card.presentation;
    p.provider = hook.provider;
    p.tool = hook.tool;
    p.detail = hook.detail;
    // Hooks with parsed questions go to hookQuestionCard, so a question tool that arrives here has
    // none to show. The flag switches the card's title to one that sends the user to the original
    // client.
    p.isQuestion = hook.requestTool == "AskUserQuestion" || hook.requestTool == "request_user_input";
    p.canAllow = hook.canDecide;
    p.canDeny = hook.canDecide;
    p.handoffReason = hook.handoffReason;
    p.preview = hook.preview;
    card.elsewhere = originalExit(snapshot, key, hook.provider);
    // The summary is copied only when the choice is offered, because liveShortcuts takes its mere
    // presence as the offer.
    if (hook.canAlwaysAllow) card.alwaysAllowSummary = hook.alwaysAllowSummary;
    card.offersBypass = hook.canBypass;
    // The count includes the head request: 1 leaves the field empty, and 3 means this one and two
    // behind it.
    if (hook.count >= 2) card.pendingCount = hook.count;
    return {AttentionCardKind::hookPermission, key, hook.id, hook.id, std::move(card)};
}

// The hook's questions with the answers picked or typed so far, matched by question text.
AttentionCard hookQuestionCard(const std::string& key, const AttentionSnapshot::Hook& hook) {
    QuestionCardDescription card;
    for (const CardQuestion& question : hook.questions) {
        // Picked options and typed text are kept in separate maps, so a page can carry both at
        // once, unlike the pages from draftPages.
        QuestionCardModel::Page page{question, {}, ""};
        if (const auto a = hook.answers.find(question.text); a != hook.answers.end()) page.selected = a->second;
        if (const auto c = hook.customAnswers.find(question.text); c != hook.customAnswers.end())
            page.customText = c->second;
        card.pages.push_back(std::move(page));
    }
    card.asker = std::string(shortLabel(hook.provider));
    card.elsewhere = CardExit{"在终端中回答", CardExit::Action::handBackToOriginal, std::nullopt};
    card.submitEnabled = hook.answerPayloadReady;
    return {AttentionCardKind::hookQuestion, key, hook.id, hook.id, std::move(card)};
}

AttentionCard desktopApprovalCard(const std::string& key, const AttentionSnapshot::Desktop& entry,
                                  const DesktopApprovalSubmissionState& state) {
    ApprovalCardDescription card;
    card.presentation = DesktopApprovalPresentation::card(entry.request, state);
    card.elsewhere = CardExit{"打开 Codex", CardExit::Action::openDesktopApproval, std::nullopt};
    const auto& native = entry.request.native;
    // Needs the request to be visible on the IPC socket with Allow or Deny available there, as
    // well as the entry's own flag. The test of native comes first because the others dereference
    // it.
    card.offersAllowForSession = native && (native->canAllow || native->canDeny) && entry.offersSessionDecision;
    return {AttentionCardKind::desktopApproval, key, key, entry.presentationIdentity, std::move(card)};
}

// Editable only while the desktop app is connected and no answer is on its way.
AttentionCard desktopQuestionCard(const AttentionSnapshot& snapshot, const std::string& key,
                                  const AttentionSnapshot::Desktop& entry, const DesktopApprovalSubmissionState& state,
                                  const AttentionSnapshot::DesktopQuestion& question) {
    const bool connected = entry.request.native && entry.request.native->canAnswerQuestions;
    QuestionCardDescription card;
    card.pages = draftPages(question.questions, question.draft);
    card.asker = "Codex";
    card.elsewhere = CardExit{"打开 Codex", CardExit::Action::openDesktopApproval, std::nullopt};
    // Only an idle, connected card goes without a note. After a failed submission on a connected
    // app, the note appears and editing is still enabled, so the user can try again.
    if (!(state.kind == SubmissionKind::idle && connected))
        card.note = DesktopApprovalPresentation::questionNote(state, connected);
    card.editingEnabled = snapshot.canEditDesktopQuestions(key);
    card.submitEnabled = card.editingEnabled && question.answerPayloadReady;
    return {AttentionCardKind::desktopQuestion, key, key, entry.presentationIdentity, std::move(card)};
}

// A waiting Codex session's own questions; the identity changes with the questions.
AttentionCard codexQuestionCard(const AttentionSnapshot& snapshot, const CodingSession& session) {
    const std::string key = session.id();
    std::string identity = key + ":";
    // The draft and status stay out of the identity, so picking an answer or sending it does not
    // reset the card, while a changed question does.
    for (const CodexQuestion& q : session.codexQuestions) identity += q.id + q.title + joined(q.options);
    const AttentionSnapshot::CodexAnswer answer = snapshot.codexAnswer(session);
    const std::string client = snapshot.clientLabel(session);
    // Completeness and status are read once from the same answer, so the exit label, submit label
    // and submit button agree with each other.
    const bool complete = answer.draft.isComplete();
    QuestionCardDescription card;
    card.pages = draftPages(CodexQuestionCardRules::questions(session.codexQuestions), answer.draft);
    card.asker = "Codex";
    card.elsewhere = CardExit{CodexQuestionCardRules::exitLabel(complete, answer.status, client),
                              CardExit::Action::codexQuestionExit, session};
    card.note = CodexQuestionCardRules::note(answer.canSubmit, answer.status);
    card.editingEnabled = CodexQuestionCardRules::editingEnabled(answer.status);
    card.submitLabel = CodexQuestionCardRules::submitLabel(answer.canSubmit, answer.status, client);
    card.submitEnabled = CodexQuestionCardRules::submitEnabled(complete, answer.status);
    card.codex = QuestionCardDescription::Codex{session, answer.draft, answer.status};
    return {AttentionCardKind::codexQuestion, key, identity, identity, std::move(card)};
}

// The plan a Codex session proposes; it is carried out from Codex itself.
AttentionCard codexPlanCard(const CodingSession& session) {
    const std::string key = session.id();
    PlanCardDescription card;
    card.provider = CodingProvider::codex;
    // The caller must have checked that codexPlan is present, since it is dereferenced here
    // without a test.
    card.blocks = PlanMarkdown::blocks(session.codexPlan->text);
    card.note = "实施计划会让 Codex 退出计划模式，请在 Codex 中确认；也可以在那里继续提出修改。";
    card.copyText = session.codexPlan->text;
    card.original = CardExit{"打开 Codex 实施", CardExit::Action::openSession, session};
    card.showsKeycaps = false;
    // For session "s1" and turn "t4" the identity is "s1:t4", so a plan from a later turn becomes
    // a new card. An edit to the text within the same turn keeps the card.
    const std::string identity = key + ":" + session.codexPlan->turnID;
    return {AttentionCardKind::codexPlan, key, identity, identity, std::move(card)};
}

}  // namespace

std::vector<AttentionCard> build(const AttentionSnapshot& snapshot, const std::optional<std::string>& rowID) {
    std::vector<AttentionCard> appServerApprovals, appServerQuestions, plans, permissions, desktopApprovals,
        desktopQuestions, hookQuestions, codexQuestions, codexPlans;

    // Lists 1 and 2: the Codex app-server, by kind.
    for (const std::string& key : snapshot.appServerRequestOrder) {
        if (!belongs(rowID, key)) continue;
        const auto found = snapshot.pendingAppServerRequests.find(key);
        if (found == snapshot.pendingAppServerRequests.end()) continue;
        const AttentionSnapshot::AppServer& entry = found->second;
        // Every kind other than userInput is treated as an approval, so a kind added later would
        // get Allow and Deny by default.
        if (entry.kind != RequestKind::userInput) appServerApprovals.push_back(appServerApprovalCard(key, entry));
        else appServerQuestions.push_back(appServerQuestionCard(key, entry));
    }

    // Lists 3, 4 and 7: hook requests, in ascending key order.
    for (const auto& [key, hook] : snapshot.pendingApprovals) {
        if (!belongs(rowID, key)) continue;
        // The plan flag is tested first, so a plan goes to the plan list even if the hook also
        // carries questions.
        if (hook.isPlan) plans.push_back(hookPlanCard(snapshot, key, hook));
        else if (hook.questions.empty()) permissions.push_back(hookPermissionCard(snapshot, key, hook));
        else hookQuestions.push_back(hookQuestionCard(key, hook));
    }

    // Lists 5 and 6: the Codex desktop app, hidden while another source holds the thread.
    for (const std::string& key : snapshot.desktopApprovalOrder) {
        if (!belongs(rowID, key)) continue;
        const auto found = snapshot.pendingDesktopApprovals.find(key);
        if (found == snapshot.pendingDesktopApprovals.end()) continue;
        const AttentionSnapshot::Desktop& entry = found->second;
        if (snapshot.hasAppServerRequest(entry.threadID) || snapshot.pendingApprovals.count(entry.threadID)) continue;
        const DesktopApprovalSubmissionState state = snapshot.submission(key);
        const auto question = snapshot.desktopQuestionDrafts.find(key);
        // Having a draft entry, not the request's kind, is what makes this a question card. A
        // question request without one is shown as an approval card.
        if (question == snapshot.desktopQuestionDrafts.end())
            desktopApprovals.push_back(desktopApprovalCard(key, entry, state));
        else desktopQuestions.push_back(desktopQuestionCard(snapshot, key, entry, state, question->second));
    }

    // Lists 8 and 9: what a waiting Codex session holds in its own state.
    for (const CodingSession& session : snapshot.orderedSessions) {
        if (!belongs(rowID, session.id())) continue;
        // Only an app-server question hides the session's own. With just a command approval on the
        // thread, the session's questions still appear beside it, because desktopApprovalRowID
        // also returns nothing in that case.
        if (snapshot.hasAppServerRequest(session.sessionID, RequestKind::userInput)) continue;
        if (snapshot.desktopApprovalRowID(session.sessionID)) continue;
        // Questions need a waiting session, but the plan branch does not look at the status. A
        // session that has questions and is not waiting gets neither card, since the plan branch
        // requires the questions to be empty.
        if (session.status == CodingSessionStatus::waiting && !session.codexQuestions.empty())
            codexQuestions.push_back(codexQuestionCard(snapshot, session));
        else if (session.codexQuestions.empty() && session.codexPromptID() && session.codexPlan)
            codexPlans.push_back(codexPlanCard(session));
    }

    // The position in this sequence sets the order of the cards: app-server approvals come first
    // and Codex plans last. Within a list, the order of the walk above is kept.
    std::vector<AttentionCard> cards;
    for (auto* list : {&appServerApprovals, &appServerQuestions, &plans, &permissions, &desktopApprovals, &desktopQuestions,
                       &hookQuestions, &codexQuestions, &codexPlans})
        for (AttentionCard& card : *list) cards.push_back(std::move(card));
    return cards;
}

std::vector<CardShortcut> liveShortcuts(const AttentionCard& card, int optionCount) {
    CardShortcuts::Offer offer;
    offer.options = optionCount;
    // Kinds that fall to the default offer nothing but their option count. Each std::get relies on
    // the pairing of kind and body made by the builders above, and throws if a card breaks it.
    switch (card.kind) {
    case AttentionCardKind::hookPermission:
    case AttentionCardKind::desktopApproval: {
        const auto& approval = std::get<ApprovalCardDescription>(card.body);
        offer.canAllow = approval.presentation.canAllow;
        offer.canDeny = approval.presentation.canDeny;
        offer.canDecide = offer.canAllow || offer.canDeny;
        // The same shortcut stands for two offers: the always-allow rule on a hook card, and
        // allowing for the session on a desktop card.
        offer.offersAlways = card.kind == AttentionCardKind::hookPermission ? approval.alwaysAllowSummary.has_value()
                                                                            : approval.offersAllowForSession;
        offer.offersBypass = approval.offersBypass;
        break;
    }
    case AttentionCardKind::hookPlan: offer.canDecide = std::get<PlanCardDescription>(card.body).canDecide; break;
    case AttentionCardKind::desktopQuestion:
        // While an answer is being sent or the app is not connected, editing is off and the card
        // counts as undecidable for its shortcuts.
        offer.canDecide = std::get<QuestionCardDescription>(card.body).editingEnabled;
        break;
    default: break;
    }
    return CardShortcuts::live(card.kind, offer);
}

bool allowsGlobalChord(const AttentionCard& card, const CardShortcut& shortcut) {
    return !CardShortcuts::islandKeysOnly(card.kind, shortcut);
}

std::optional<std::filesystem::path> openablePlanFile(const std::filesystem::path& file,
                                                      const std::filesystem::path& claudeHome) {
    namespace fs = std::filesystem;
    if (!file.is_absolute() || claudeHome.empty()) return std::nullopt;
    std::error_code error;
    // Resolves symbolic links and ".." first, so a link inside the plans folder is judged by where
    // it leads. The error overload reports failure without throwing.
    const fs::path real = fs::weakly_canonical(file, error);
    if (error) return std::nullopt;
    const fs::path root = fs::weakly_canonical(claudeHome / "plans", error);
    if (error) return std::nullopt;
    std::string rootText = root.string();
    // The closing slash makes the prefix test stop at a folder boundary. Without it,
    // "/home/plans-old/a.md" would pass for a root of "/home/plans".
    if (rootText.empty() || rootText.back() != '/') rootText += '/';
    if (real.string().rfind(rootText, 0) != 0) return std::nullopt;
    // The comparison is case-sensitive, so "plan.MD" is refused.
    if (real.extension() != ".md") return std::nullopt;
    // A missing file or a folder named like a Markdown file is refused here, because
    // weakly_canonical also accepts paths that do not exist.
    if (!fs::is_regular_file(real, error)) return std::nullopt;
    // Returns the resolved path, so the caller opens the path that was checked rather than the one
    // passed in.
    return real;
}

}  // namespace AttentionCardLists

}  // namespace veviva
