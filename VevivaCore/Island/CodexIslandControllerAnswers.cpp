// Answering a Codex session's questions from the island (delivery over the control socket
// or the desktop app, confirmation, hand-off) and the result bubble.
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Island/IslandVoiceRules.h"

#include "VevivaCore/Support/Uuid.h"

#include <exception>
#include <system_error>

namespace veviva {

namespace {

// Shown when submitCodexAnswer refuses an answer, because the session cannot take one, the draft
// does not fit its questions, or the monitor's own copy has moved on. The next text is for the
// clipboard route in handoffAnswer.
constexpr const char* changedNotice = "这道 Codex 提问已变化或结束，请查看原任务。";
constexpr const char* changedHandoffNotice = "这道 Codex 提问已变化或结束，请在原任务中查看最新内容。";
constexpr double deliveryTimeout = 15;
constexpr double confirmationTimeout = 2;
constexpr int confirmationChecks = 5;
constexpr double confirmationPause = 0.3;

// Follows symbolic links as far as the path exists, so two spellings of one directory compare
// equal. The error_code overload reports failure instead of throwing, and the fallback then only
// tidies the path as text.
std::filesystem::path resolvedPath(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

// Blocking work of a client must not throw past the executor.
template <class F>
auto guardedCall(F call) -> decltype(call()) {
    // Both handlers return a Failure where the call's own type is expected, so the call must
    // return something a Failure converts to. That is why the callers spell out Delivery as the
    // return type of their lambdas.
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

CodexAnswerDraft CodexIslandController::codexDraft(const CodingSession& session) const {
    // A stored draft counts only while its questions equal the session's present ones. When the
    // questions change, the old entry is passed over and an empty draft for the new ones is
    // returned, so old choices never attach to a new question.
    const auto& drafts = codexDrafts();
    if (const auto it = drafts.find(session.id()); it != drafts.end() && it->second.questions() == session.codexQuestions)
        return it->second;
    return CodexAnswerDraft(session.codexQuestions);
}

void CodexIslandController::storeCodexDraft(const CodingSession& session, const CodexAnswerDraft& draft) {
    // The map is copied, changed and set as a whole, so the change goes through the property's set
    // and not behind its back. recordSubmission does the same.
    auto drafts = codexDrafts();
    drafts[session.id()] = draft;
    codexDrafts.set(std::move(drafts));
}

CodexIslandController::CodexSubmissionStatus CodexIslandController::codexSubmissionStatus(
    const CodingSession& session) const {
    // A status belongs to the questions it was recorded for. After the questions change the
    // session reads as idle again, which lets submitCodexAnswer send an answer to the new ones.
    const auto& submissions = codexSubmissions();
    if (const auto it = submissions.find(session.id());
        it != submissions.end() && it->second.questions == session.codexQuestions)
        return it->second.status;
    return CodexSubmissionStatus::idle();
}

void CodexIslandController::recordSubmission(const CodingSession& session, CodexSubmissionStatus status) {
    auto submissions = codexSubmissions();
    // The questions are stored beside the status because codexSubmissionStatus compares them
    // before it believes the status.
    submissions[session.id()] = CodexSubmission{session.codexQuestions, std::move(status)};
    codexSubmissions.set(std::move(submissions));
}

// Callers hold a snapshot of a session that may be old. This returns a copy of what the monitor
// has now, or nothing when the session is gone, so they can compare the two before they act.
std::optional<CodingSession> CodexIslandController::currentSession(const std::string& identity) const {
    for (const auto& session : monitor_->sessions())
        if (session.id() == identity) return session;
    return std::nullopt;
}

bool CodexIslandController::canReplyToAsyncQuestion(const CodingSession& session) {
    if (session.provider != CodingProvider::codex || !uuid::isCanonical(session.sessionID)) return false;
    // Without this test a session with no questions would pass, since the loop below would find
    // nothing to object to. One question without a reply ID is enough to rule out the whole set.
    if (session.codexQuestions.empty()) return false;
    for (const auto& question : session.codexQuestions)
        if (!question.asyncReplyID()) return false;
    return true;
}

bool CodexIslandController::canSubmitCodexAnswer(const CodingSession& session) const {
    if (!canReplyToAsyncQuestion(session)) return false;
    const auto home = monitor_->codexHome();
    // An available control socket is enough by itself: the session's source and the location of
    // the home matter only for the desktop route below.
    if (services_.codexClients->controlSocketAvailable(home)) return true;
    // The desktop app answers only for its own threads on the default Codex home.
    if (session.source != "desktop" || session.terminalProcessID) return false;
    if (services_.userHome.empty()) return false;
    // Both sides are resolved first, so a home reached through a symbolic link still matches the
    // default one.
    return resolvedPath(home) == resolvedPath(services_.userHome / ".codex");
}

// ---- Submitting ----

void CodexIslandController::sendCodexAnswers(const CodingSession& session) {
    // The draft must be complete and also yield a text reply, even when the direct route is taken,
    // because the same press may end in handoffAnswer, which needs that text.
    const CodexAnswerDraft draft = codexDraft(session);
    const auto reply = draft.clipboardReply();
    if (!draft.isComplete() || !reply) return;
    if (canSubmitCodexAnswer(session)) submitCodexAnswer(draft, session);
    else handoffAnswer(*reply, session);
}

void CodexIslandController::submitCodexAnswer(const CodexAnswerDraft& draft, const CodingSession& session) {
    auto refuse = [&] { monitor_->notice(changedNotice, session); };
    // The caller's snapshot is tested first, then the monitor's current session below. Both have
    // to agree with the draft's questions, otherwise an answer could go to a question the user
    // never saw.
    if (!canSubmitCodexAnswer(session) || !draft.isComplete() || draft.questions() != session.codexQuestions)
        return refuse();
    const auto current = currentSession(session.id());
    if (!current || current->status != CodingSessionStatus::waiting || current->codexQuestions != session.codexQuestions)
        return refuse();
    // Written before anything leaves, so a second press finds it and sends nothing.
    const auto status = codexSubmissionStatus(*current).kind;
    using K = CodexSubmissionStatus::Kind;
    // Idle and failed go on, so a failed delivery can be tried again. Uncertain stops here,
    // because the answer may already have arrived and a second one would be a duplicate.
    if (status == K::sending || status == K::submitted || status == K::uncertain) return;
    recordSubmission(*current, CodexSubmissionStatus::sending());

    // The home is taken now: a later change of the setting does not redirect this delivery.
    const auto home = monitor_->codexHome();
    // The socket is preferred whenever it is available, also for a desktop session. Both routes
    // take the current session rather than the caller's copy.
    if (services_.codexClients->controlSocketAvailable(home)) deliverThroughControlSocket(home, *current, draft);
    else deliverThroughDesktop(*current, draft);
}

void CodexIslandController::recordDeliveryFailure(const CodingSession& session, const CodexAnswerClients::Failure& failure) {
    // The flag decides whether the user may send again: uncertain blocks another press in
    // submitCodexAnswer, failed allows it.
    recordSubmission(session, failure.submissionUnconfirmed ? CodexSubmissionStatus::uncertain(failure.description)
                                                            : CodexSubmissionStatus::failed(failure.description));
}

void CodexIslandController::deliverThroughControlSocket(const std::filesystem::path& home, const CodingSession& session,
                                                        const CodexAnswerDraft& draft) {
    // The worker lambda gets copies and never touches the controller itself. Only the done
    // callback uses the controller, and it is run from the queue, so the records are not written
    // from the executor.
    auto clients = services_.codexClients;
    auto done = guarded([this, session](const CodexAnswerClients::Delivery& delivery) {
        if (const auto* failure = std::get_if<CodexAnswerClients::Failure>(&delivery))
            return recordDeliveryFailure(session, *failure);
        const auto& receipt = std::get<CodexAnswerClients::Receipt>(delivery);
        // A receipt alone shows that the transport took the answer. Only a confirmed one becomes
        // submitted; any other is recorded as uncertain, which keeps the user from sending twice.
        if (receipt.confirmed) {
            recordSubmission(session, CodexSubmissionStatus::submitted(std::nullopt));
            monitor_->refresh();
        } else {
            recordSubmission(session, CodexSubmissionStatus::uncertain("Codex 已接收传输，但尚未在原回合确认答案。"));
        }
    });
    executor_->run([clients, home, threadID = session.sessionID, draft, queue = queue_, done] {
        auto delivery = guardedCall([&]() -> CodexAnswerClients::Delivery {
            return clients->replyThroughControlSocket(home, threadID, draft, deliveryTimeout);
        });
        // The result is carried back by value, whether it is a receipt or a failure made from an
        // exception, so the sending status is replaced in both cases.
        queue->post([done, delivery] { done(delivery); });
    });
}

void CodexIslandController::deliverThroughDesktop(const CodingSession& session, const CodexAnswerDraft& draft) {
    auto clients = services_.codexClients;
    // Unlike on the socket route, a receipt does not settle the status here. It stays at sending
    // until confirmDesktopReply has seen the answer arrive or has used up its attempts.
    auto done = guarded([this, session, draft](const CodexAnswerClients::Delivery& delivery) {
        if (const auto* failure = std::get_if<CodexAnswerClients::Failure>(&delivery))
            return recordDeliveryFailure(session, *failure);
        confirmDesktopReply(session, draft, std::get<CodexAnswerClients::Receipt>(delivery), 0);
    });
    executor_->run([clients, threadID = session.sessionID, draft, queue = queue_, done] {
        auto delivery = guardedCall([&]() -> CodexAnswerClients::Delivery {
            return clients->replyThroughDesktop(threadID, draft, deliveryTimeout);
        });
        queue->post([done, delivery] { done(delivery); });
    });
}

// Runs one check on the executor, handles the result on the queue, and calls itself with the next
// attempt number after a pause. Nothing blocks the queue between checks, and two checks of one
// delivery never overlap.
void CodexIslandController::confirmDesktopReply(const CodingSession& session, const CodexAnswerDraft& draft,
                                                const CodexAnswerClients::Receipt& receipt, int attempt) {
    auto clients = services_.codexClients;
    auto checked = guarded([this, session, draft, receipt, attempt](bool confirmed) {
        if (!confirmed) {
            // Each failed check waits before the next; after the last one too.
            queue_->postAfter(confirmationPause, guarded([this, session, draft, receipt, attempt] {
                                  // Attempts count from 0. With 5 checks, attempt 3 gives 4 < 5
                                  // and goes on to attempt 4; attempt 4 gives 5 < 5, which is
                                  // false, so the status becomes uncertain.
                                  if (attempt + 1 < confirmationChecks)
                                      confirmDesktopReply(session, draft, receipt, attempt + 1);
                                  else
                                      recordSubmission(session,
                                                       CodexSubmissionStatus::uncertain(
                                                           "Codex 已接收传输，但尚未在原回合确认答案；未操作原询问面板。"));
                              }));
            return;
        }
        // Shown as delivered while the question panel is handled.
        recordSubmission(session, CodexSubmissionStatus::submitted(std::nullopt));
        // The answer has been confirmed by now, so the panel's outcome can only add a notice. The
        // status stays submitted even when the panel did not close, since anything else would
        // invite a second answer.
        auto closed = guarded([this, session](const CodexAnswerClients::PanelOutcome& outcome) {
            std::optional<std::string> notice;
            if (!outcome.closed)
                notice = "答案已送达，但询问面板未确认收起：" + outcome.reason + "；请在原任务查看，勿重复发送答案。";
            recordSubmission(session, CodexSubmissionStatus::submitted(std::move(notice)));
            monitor_->refresh();
        });
        executor_->run([clients = services_.codexClients, receipt, draft, queue = queue_, closed] {
            CodexAnswerClients::PanelOutcome outcome;
            // An exception is turned into an outcome that is not closed, and its text ends up in
            // the notice. Without this the closed callback would not run and the final refresh
            // would be lost.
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
    executor_->run([clients, receipt, draft, queue = queue_, checked] {
        bool confirmed = false;
        // guardedCall does not fit here because this call yields a bool, which has no room for a
        // Failure. An error simply uses up one attempt.
        try {
            confirmed = clients->desktopReplyConfirmed(receipt, draft, confirmationTimeout);
        } catch (...) {
            confirmed = false;  // an error counts as not confirmed
        }
        queue->post([checked, confirmed] { checked(confirmed); });
    });
}

// The route for sessions that cannot be answered directly: the reply goes to the clipboard, the
// original task is opened, and the user pastes it there. No submission is recorded, because
// nothing was sent.
void CodexIslandController::handoffAnswer(const std::string& reply, const CodingSession& session) {
    const auto current = currentSession(session.id());
    if (!current || current->status != CodingSessionStatus::waiting || current->codexQuestions != session.codexQuestions) {
        monitor_->notice(changedHandoffNotice, session);
        return;
    }
    // Copied before the task is opened, so the reply is on the clipboard even if opening fails and
    // the island stays as it is.
    if (services_.clipboard) services_.clipboard->setText(reply);
    if (!monitor_->open(*current)) return;
    // collapseByUser marks only the request at the head of the queue. This session's request may
    // be waiting behind another one, so its key is marked here as well.
    if (const auto identity = attentionIdentity(current->id()))
        collapsedAttentionKeys_.insert(current->id() + '\x01' + *identity);
    collapseByUser();
}

// ---- Result bubble ----

void CodexIslandController::resultHeadline(const CodingSession& session, bool hovering) {
    // The prefix keeps the result bubble and the files bubble of one session apart, as both are
    // built on the same session ID.
    bubbleHover("result:" + session.id(), hovering, guarded([this, session] { showResultBubble(session); }));
}

void CodexIslandController::filesChip(const CodingSession& session, bool hovering) {
    bubbleHover("files:" + session.id(), hovering, guarded([this, session] { showFilesBubble(session); }));
}

void CodexIslandController::toggleResultBubble(const CodingSession& session) {
    const auto& shown = resultBubble();
    // Toggling acts at once, without the hover delay. If the bubble of another session or the
    // files bubble is open, it is replaced rather than closed.
    if (shown && shown->key == "result:" + session.id()) hideResultBubble();
    else showResultBubble(session);
}

void CodexIslandController::toggleFilesBubble(const CodingSession& session) {
    const auto& shown = resultBubble();
    if (shown && shown->key == "files:" + session.id()) hideResultBubble();
    else showFilesBubble(session);
}

void CodexIslandController::bubbleHover(const std::string& key, bool hovering, std::function<void()> show) {
    if (hovering) {
        // A row under the open bubble does not take it over.
        if (isOverResultBubble()) return;
        hoveredBubbleKey_ = key;
        scheduleResultBubble(0.3, [this, key, show = std::move(show)] {
            // The pointer may have moved on during the delay, so the bubble opens only if its row
            // is still the hovered one.
            if (hoveredBubbleKey_ == key) show();
        });
        return;
    }
    // Events may arrive as enter B, then leave A. The late leave must not clear B or replace B's
    // pending show with a hide, so a leave counts only for the key that is remembered.
    if (hoveredBubbleKey_ != key) return;
    hoveredBubbleKey_.reset();
    scheduleResultBubbleHide();
}

void CodexIslandController::scheduleResultBubble(double delay, std::function<void()> action) {
    // At most one pending show or hide: the latest wins.
    resultBubbleTask_.schedule(*queue_, delay, guarded(std::move(action)));
}

void CodexIslandController::scheduleResultBubbleHide() {
    // The delay gives the pointer time to cross from the row into the bubble.
    // setResultBubbleHovered(true) cancels nothing; the check simply finds the flag set and leaves
    // the bubble open.
    scheduleResultBubble(0.25, [this] { resultBubbleHideCheck(); });
}

void CodexIslandController::resultBubbleHideCheck() {
    if (hoveredBubbleKey_ || resultBubbleHovered_) return;
    // A held button (dragging the bubble's scroll bar) keeps it open until it is released.
    const auto sample = readPointer();
    // While the left button is down the check puts itself off by another 0.25, again and again
    // until release. Without a pointer sample the button counts as not held and the bubble closes.
    if (sample && (sample->pressedButtons & desktop::mousebuttons::left)) {
        scheduleResultBubbleHide();
        return;
    }
    hideResultBubble();
}

void CodexIslandController::setResultBubbleRect(std::optional<Rect> rect) {
    resultBubbleRect_ = rect;
    updatePointerPassThrough();
}

void CodexIslandController::setResultBubbleHovered(bool hovered) {
    resultBubbleHovered_ = hovered;
    if (!hovered) scheduleResultBubbleHide();
}

void CodexIslandController::showResultBubble(const CodingSession& session) {
    const std::string key = "result:" + session.id();
    // Showing the same bubble again would put the preview back in place of a reply that has
    // already been loaded.
    if (resultBubble() && resultBubble()->key == key) return;
    // Opens at once with the session's preview. Loading is set only when there is a transcript to
    // read, since only then will a later step clear it.
    ResultBubble bubble{
        .key = key, .session = session, .reply = session.preview, .loading = session.rolloutPath.has_value()};
    if (!monitor_->showPreviews()) bubble.summary = monitor_->summary(session.id());
    bubble.symbol = monitor_->summaryIcon(session.id());
    resultBubble.set(bubble);
    monitor_->markRead(session);
    if (!session.rolloutPath) return;

    // The transcript's tail is read off the main thread; a late answer never revives a
    // hidden bubble or overwrites another session's.
    auto loaded = guarded([this, bubble](const std::optional<std::string>& message) {
        const auto& shown = resultBubble();
        if (!shown || shown->key != bubble.key) return;
        ResultBubble done = bubble;
        // A missing or empty message falls back to the preview, so the bubble always leaves its
        // loading state with the best text at hand.
        done.reply = message && !message->empty() ? *message : bubble.session.preview;
        done.loading = false;
        resultBubble.set(std::move(done));
    });
    executor_->run(
        [digests = services_.digests, path = std::filesystem::path(*session.rolloutPath), queue = queue_, loaded] {
            std::optional<std::string> message;
            try {
                // Without a digest service, or after an exception, the message stays empty and is
                // posted all the same; otherwise the bubble would go on loading.
                if (digests) message = digests->lastAssistantMessage(path, finalReplyMaxBytes);
            } catch (...) {
                message.reset();
            }
            queue->post([loaded, message] { loaded(message); });
        });
}

void CodexIslandController::showFilesBubble(const CodingSession& session) {
    const std::string key = "files:" + session.id();
    if (resultBubble() && resultBubble()->key == key) return;
    // The files come from the monitor directly, so this bubble is complete when set. It replaces
    // whatever bubble is open, as there is just one slot.
    resultBubble.set(ResultBubble{.key = key, .session = session, .files = monitor_->artifacts(session.id())});
}

void CodexIslandController::hideResultBubble() {
    // Cancelled first, so a show that is still waiting cannot bring a bubble back after it was
    // hidden.
    resultBubbleTask_.cancel();
    resultBubble.set(std::nullopt);
    resultBubbleRect_.reset();
    resultBubbleHovered_ = false;
}

std::optional<Rect> CodexIslandController::speakingBubbleFrame() const {
    // The frame exists only in the compact form while the voice is speaking, and is worked out
    // from the compact strip's frame.
    if (expanded() || !monitor_->voiceSpeaking()) return std::nullopt;
    return IslandVoiceRules::speakingCardFrame(compactFrame_);
}

}  // namespace veviva
