// Answering a Codex session's questions from the island: delivery over the control socket or
// the desktop app, confirmation, hand-off.
#include "VevivaCore/Island/IslandCodexAnswers.h"

#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <exception>
#include <map>
#include <system_error>

namespace veviva {

namespace {

constexpr const char* changedNotice = "这道 Codex 提问已变化或结束，请查看原任务。";
constexpr const char* changedHandoffNotice = "这道 Codex 提问已变化或结束，请在原任务中查看最新内容。";
// In seconds, like the other times here; handed to the client for one delivery over either route.
constexpr double deliveryTimeout = 15;
constexpr double confirmationTimeout = 2;
// Together with the two times around it this bounds the wait for a desktop reply: five checks of
// up to 2 seconds, each followed by 0.3, make about 11.5 seconds before the answer counts as
// uncertain.
constexpr int confirmationChecks = 5;
constexpr double confirmationPause = 0.3;

// Resolves links and dots so that two spellings of one folder compare equal. weakly_canonical
// accepts a path whose end doesn't exist; on an error the path is only tidied as text.
std::filesystem::path resolvedPath(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

// Blocking work of a client must not throw past the executor.
template <class F>
auto guardedCall(F call) -> decltype(call()) {
    // An exception becomes a Failure with submissionUnconfirmed false, so it is recorded as failed
    // and the user may send again.
    try {
        return call();
    } catch (const std::exception& error) {
        return CodexAnswerClients::Failure{false, error.what()};
    } catch (...) {
        return CodexAnswerClients::Failure{false, "Codex 连接失败。"};
    }
}

}  // namespace

// ---- Drafts and records ----

CodexAnswerDraft IslandCodexAnswers::codexDraft(const CodingSession& session) const {
    // A stored draft counts only while its questions equal those the session has now. Otherwise a
    // fresh draft is made, so old choices are never applied to new questions.
    const auto& drafts = island_.codexDrafts();
    if (const auto it = drafts.find(session.id()); it != drafts.end() && it->second.questions() == session.codexQuestions)
        return it->second;
    return CodexAnswerDraft(session.codexQuestions);
}

void IslandCodexAnswers::storeCodexDraft(const CodingSession& session, const CodexAnswerDraft& draft) {
    // The map is copied, changed and put back through set as a whole; recordSubmission does the
    // same.
    auto drafts = island_.codexDrafts();
    drafts[session.id()] = draft;
    island_.codexDrafts.set(std::move(drafts));
}

// A status stored for an earlier question list reads as idle, so a new question starts without the
// old one's result.
CodexIslandController::CodexSubmissionStatus IslandCodexAnswers::codexSubmissionStatus(const CodingSession& session) const {
    const auto& submissions = island_.codexSubmissions();
    if (const auto it = submissions.find(session.id());
        it != submissions.end() && it->second.questions == session.codexQuestions)
        return it->second.status;
    return CodexSubmissionStatus::idle();
}

// The question list is stored with the status, because codexSubmissionStatus compares it to decide
// whether the status still applies. A new status replaces the old one.
void IslandCodexAnswers::recordSubmission(const CodingSession& session, CodexSubmissionStatus status) {
    auto submissions = island_.codexSubmissions();
    submissions[session.id()] = CodexSubmission{session.codexQuestions, std::move(status)};
    island_.codexSubmissions.set(std::move(submissions));
}

// Fetches the monitor's present copy. The session a caller passes in may date from when the card
// was drawn, so its status and questions have to be compared with this one before acting.
std::optional<CodingSession> IslandCodexAnswers::currentSession(const std::string& identity) const {
    for (const auto& session : island_.monitor_->sessions())
        if (session.id() == identity) return session;
    return std::nullopt;
}

// Needs a Codex session with a canonical UUID and at least one question. One question without an
// async reply id rules out the whole set, since the answers are sent together.
bool IslandCodexAnswers::canReplyToAsyncQuestion(const CodingSession& session) {
    if (session.provider != CodingProvider::codex || !uuid::isCanonical(session.sessionID)) return false;
    if (session.codexQuestions.empty()) return false;
    for (const auto& question : session.codexQuestions)
        if (!question.asyncReplyID()) return false;
    return true;
}

// The control socket is asked first and is enough by itself. The desktop route is considered only
// when no socket is available, and has further conditions.
bool IslandCodexAnswers::canSubmitCodexAnswer(const CodingSession& session) const {
    if (!canReplyToAsyncQuestion(session)) return false;
    const auto home = island_.monitor_->codexHome();
    if (island_.services_.codexClients->controlSocketAvailable(home)) return true;
    // The desktop app answers only for its own threads on the default Codex home.
    if (session.source != "desktop" || session.terminalProcessID) return false;
    // With no user home known the default folder can't be formed, so the comparison below would
    // have no meaning.
    if (island_.services_.userHome.empty()) return false;
    return resolvedPath(home) == resolvedPath(island_.services_.userHome / ".codex");
}

// ---- Submitting ----

void IslandCodexAnswers::sendCodexAnswers(const CodingSession& session) {
    // Works from the stored draft, not from one passed in. An incomplete draft does nothing and
    // gives no notice. A complete one is delivered directly where that is possible, and is
    // otherwise handed over through the clipboard.
    const CodexAnswerDraft draft = codexDraft(session);
    const auto reply = draft.clipboardReply();
    if (!draft.isComplete() || !reply) return;
    if (canSubmitCodexAnswer(session)) submitCodexAnswer(draft, session);
    else handoffAnswer(*reply, session);
}

void IslandCodexAnswers::submitCodexAnswer(const CodexAnswerDraft& draft, const CodingSession& session) {
    auto refuse = [&] { island_.monitor_->notice(changedNotice, session); };
    // Three things must agree before the monitor is asked: the session can be answered, the draft
    // is complete, and the draft was made for exactly these questions.
    if (!canSubmitCodexAnswer(session) || !draft.isComplete() || draft.questions() != session.codexQuestions)
        return refuse();
    const auto current = currentSession(session.id());
    // The session must still exist, still be waiting and still ask the same questions; otherwise
    // the user gets the notice and nothing is sent.
    if (!current || current->status != CodingSessionStatus::waiting || current->codexQuestions != session.codexQuestions)
        return refuse();
    // Written before anything leaves, so a second press finds it and sends nothing.
    const auto status = codexSubmissionStatus(*current).kind;
    using K = CodexSubmissionStatus::Kind;
    // Idle and failed go on, so a failed answer can be retried. Uncertain stops here because the
    // answer may have arrived, and a second one could answer twice.
    if (status == K::sending || status == K::submitted || status == K::uncertain) return;
    recordSubmission(*current, CodexSubmissionStatus::sending());

    // The home is taken now: a later change of the setting does not redirect this delivery.
    const auto home = island_.monitor_->codexHome();
    if (island_.services_.codexClients->controlSocketAvailable(home)) deliverThroughControlSocket(home, *current, draft);
    else deliverThroughDesktop(*current, draft);
}

void IslandCodexAnswers::recordDeliveryFailure(const CodingSession& session, const CodexAnswerClients::Failure& failure) {
    // A failure that leaves open whether the answer arrived becomes uncertain, which blocks
    // another send; a definite one becomes failed, which allows it.
    recordSubmission(session, failure.submissionUnconfirmed ? CodexSubmissionStatus::uncertain(failure.description)
                                                            : CodexSubmissionStatus::failed(failure.description));
}

// The blocking call runs on the awaited executor and its result comes back through the queue. The
// work itself captures values and shared handles and doesn't use this; only done does, and it runs
// from the queue. Keep state changes in done.
void IslandCodexAnswers::deliverThroughControlSocket(const std::filesystem::path& home, const CodingSession& session,
                                                     const CodexAnswerDraft& draft) {
    auto clients = island_.services_.codexClients;
    auto done = island_.guarded([this, session](const CodexAnswerClients::Delivery& delivery) {
        if (const auto* failure = std::get_if<CodexAnswerClients::Failure>(&delivery))
            return recordDeliveryFailure(session, *failure);
        const auto& receipt = std::get<CodexAnswerClients::Receipt>(delivery);
        // A receipt alone doesn't prove that the answer reached its turn. Only a confirmed one
        // counts as submitted and refreshes the monitor.
        if (receipt.confirmed) {
            recordSubmission(session, CodexSubmissionStatus::submitted(std::nullopt));
            island_.monitor_->refresh();
        } else {
            recordSubmission(session, CodexSubmissionStatus::uncertain("Codex 已接收传输，但尚未在原回合确认答案。"));
        }
    });
    island_.awaited_->run([clients, home, threadID = session.sessionID, draft, queue = island_.queue_, done] {
        auto delivery = guardedCall([&]() -> CodexAnswerClients::Delivery {
            return clients->replyThroughControlSocket(home, threadID, draft, deliveryTimeout);
        });
        queue->post([done, delivery] { done(delivery); });
    });
}

// Same path through executor and queue as the control socket, but a receipt here leads to separate
// checks, starting with attempt 0, before the answer counts as submitted. Until then the status
// stays at sending, which holds off a second press.
void IslandCodexAnswers::deliverThroughDesktop(const CodingSession& session, const CodexAnswerDraft& draft) {
    auto clients = island_.services_.codexClients;
    auto done = island_.guarded([this, session, draft](const CodexAnswerClients::Delivery& delivery) {
        if (const auto* failure = std::get_if<CodexAnswerClients::Failure>(&delivery))
            return recordDeliveryFailure(session, *failure);
        confirmDesktopReply(session, draft, std::get<CodexAnswerClients::Receipt>(delivery), 0);
    });
    island_.awaited_->run([clients, threadID = session.sessionID, draft, queue = island_.queue_, done] {
        auto delivery = guardedCall([&]() -> CodexAnswerClients::Delivery {
            return clients->replyThroughDesktop(threadID, draft, deliveryTimeout);
        });
        queue->post([done, delivery] { done(delivery); });
    });
}

// Checks once whether the reply has shown up, then either repeats itself through the queue or goes
// on to close the question panel. The draft and receipt travel by value from step to step, so
// later edits to the stored draft don't affect the checks.
void IslandCodexAnswers::confirmDesktopReply(const CodingSession& session, const CodexAnswerDraft& draft,
                                             const CodexAnswerClients::Receipt& receipt, int attempt) {
    auto clients = island_.services_.codexClients;
    auto checked = island_.guarded([this, session, draft, receipt, attempt](bool confirmed) {
        if (!confirmed) {
            // Each failed check waits before the next; after the last one too.
            island_.queue_->postAfter(confirmationPause, island_.guarded([this, session, draft, receipt, attempt] {
                // Attempts run from 0 to 4: after attempt 3 there is one more, after attempt 4 the
                // sum is 5 and the answer becomes uncertain.
                if (attempt + 1 < confirmationChecks) confirmDesktopReply(session, draft, receipt, attempt + 1);
                else
                    recordSubmission(session, CodexSubmissionStatus::uncertain(
                                                  "Codex 已接收传输，但尚未在原回合确认答案；未操作原询问面板。"));
            }));
            return;
        }
        // Shown as delivered while the question panel is handled.
        recordSubmission(session, CodexSubmissionStatus::submitted(std::nullopt));
        auto closed = island_.guarded([this, session](const CodexAnswerClients::PanelOutcome& outcome) {
            std::optional<std::string> notice;
            // The answer has arrived by now, so a panel that stays open doesn't make it failed.
            // The status remains submitted and carries a notice asking the user not to send it
            // again.
            if (!outcome.closed)
                notice = "答案已送达，但询问面板未确认收起：" + outcome.reason + "；请在原任务查看，勿重复发送答案。";
            recordSubmission(session, CodexSubmissionStatus::submitted(std::move(notice)));
            island_.monitor_->refresh();
        });
        island_.awaited_->run([clients = island_.services_.codexClients, receipt, draft, queue = island_.queue_, closed] {
            CodexAnswerClients::PanelOutcome outcome;
            // Any exception is turned into an outcome that isn't closed, so closed is still posted
            // and its notice can give the reason.
            try {
                outcome = clients->dismissAnsweredPanel(receipt.threadID, draft);
            } catch (const std::exception& error) {
                outcome = {false, error.what()};
            } catch (...) {
                outcome = {false, "未知错误"};
            }
            queue->post([closed, outcome] { closed(outcome); });
        });
    });
    // The check can block for up to the confirmation timeout, so it also runs on the executor and
    // only its result is posted back.
    island_.awaited_->run([clients, receipt, draft, queue = island_.queue_, checked] {
        bool confirmed = false;
        try {
            confirmed = clients->desktopReplyConfirmed(receipt, draft, confirmationTimeout);
        } catch (...) {
            confirmed = false;  // an error counts as not confirmed
        }
        queue->post([checked, confirmed] { checked(confirmed); });
    });
}

// The route for answers that can't be delivered directly: the reply goes to the clipboard and the
// session is opened so the user can paste it. The same comparison with the current session as in
// submitCodexAnswer comes first, so no reply is copied for a question that has changed.
void IslandCodexAnswers::handoffAnswer(const std::string& reply, const CodingSession& session) {
    const auto current = currentSession(session.id());
    if (!current || current->status != CodingSessionStatus::waiting || current->codexQuestions != session.codexQuestions) {
        island_.monitor_->notice(changedHandoffNotice, session);
        return;
    }
    if (island_.services_.clipboard) island_.services_.clipboard->setText(reply);
    // If the session can't be opened the card stays up. The reply is on the clipboard by then, if
    // there is one.
    if (!island_.monitor_->open(*current)) return;
    // The key joins the row and the identity of its request with a separator, so it marks this
    // request and not the row as a whole. A later request with another identity has another key.
    if (const auto identity = island_.attentionIdentity(current->id()))
        island_.collapsedAttentionKeys_.insert(current->id() + '\x01' + *identity);
    island_.collapseByUser();
}

// Uses the same test as codexDraft and codexSubmissionStatus, so removing an entry changes nothing
// that those two report.
void IslandCodexAnswers::pruneCodexRecords() {
    // Records of sessions that are gone, or made for a question list the session no longer
    // has, read as absent: drop them so nothing grows for the life of the process.
    std::map<std::string, const CodingSession*> byID;
    // Holds pointers into the monitor's session list rather than copies; they are used only within
    // this call and must not be kept.
    for (const auto& session : island_.monitor_->sessions()) byID.emplace(session.id(), &session);
    auto current = [&](const std::string& id, const std::vector<CodexQuestion>& questions) {
        const auto it = byID.find(id);
        return it != byID.end() && it->second->codexQuestions == questions;
    };
    const auto& drafts = island_.codexDrafts();
    // Looks for an outdated entry first, so the map is copied and set only when something has to
    // go.
    if (std::any_of(drafts.begin(), drafts.end(),
                    [&](const auto& entry) { return !current(entry.first, entry.second.questions()); })) {
        auto kept = drafts;
        std::erase_if(kept, [&](const auto& entry) { return !current(entry.first, entry.second.questions()); });
        island_.codexDrafts.set(std::move(kept));
    }
    const auto& submissions = island_.codexSubmissions();
    // Submissions are handled apart from drafts, as either map can have outdated entries without
    // the other.
    if (std::any_of(submissions.begin(), submissions.end(),
                    [&](const auto& entry) { return !current(entry.first, entry.second.questions); })) {
        auto kept = submissions;
        std::erase_if(kept, [&](const auto& entry) { return !current(entry.first, entry.second.questions); });
        island_.codexSubmissions.set(std::move(kept));
    }
}

}  // namespace veviva
