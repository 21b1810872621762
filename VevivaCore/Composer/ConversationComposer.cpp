/*
 * Runs the conversation composer: it keeps a draft and a delivery state for each session row,
 * sends the draft by the route that fits the session and shows what became of it. Sends block on
 * the executor and post their results to the main queue, where a token per row decides whether a
 * result still counts. A message typed into a terminal is settled by a typing failure, by the
 * hook's echo of the prompt or by the end of a wait. Callbacks reach the composer through a weak
 * pointer, so late ones do nothing after its destruction.
 */
#include "VevivaCore/Composer/ConversationComposer.h"

#include "Platform/Desktop/Pointer.h"
#include "Platform/Process/ProcessMemory.h"
#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <algorithm>
#include <utility>

namespace veviva {

namespace {

// The digest is taken from the transcript's tail, where a long session's first prompt no longer
// appears; the opening is therefore read separately, under its own limit.
constexpr std::size_t transcriptBytes = 128000;
constexpr std::size_t digestCharacters = 2800;
constexpr std::size_t openingBytes = 64000;

// substr shortens the count to what is there, so a text shorter than the prefix compares unequal
// and nothing throws.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// The states that end a send with success. Failed and uncertain are not among them, so setDraft
// leaves those notices standing while the user edits.
bool ComposerDelivery::isDelivered() const {
    return kind == Kind::queued || kind == Kind::steered || kind == Kind::startedCodex || kind == Kind::sent ||
           kind == Kind::typed;
}

ComposerKeyAction composerKeyAction(ComposerKey key, bool shift, bool alt, bool composing, bool canSend) {
    switch (key) {
    case ComposerKey::escape: return ComposerKeyAction::close;
    case ComposerKey::returnKey:
    case ComposerKey::keypadEnter:
        // The input method's Return commits its candidate; it is not ours.
        if (composing) return ComposerKeyAction::passOn;
        // Decided before canSend is looked at, so a longer draft can be written while the session
        // cannot take a message.
        if (shift || alt) return ComposerKeyAction::insertNewline;
        return canSend ? ComposerKeyAction::send : ComposerKeyAction::beep;
    case ComposerKey::other: break;
    }
    return ComposerKeyAction::passOn;
}

// Takes half the window's size from the middle of the visible area: a 600 by 400 window in a 1440
// by 900 area at 0, 0 gets the origin 420, 250. A window larger than the area starts outside it.
desktop::Point centredOrigin(const desktop::Rect& visible, double width, double height) {
    return {visible.midX() - width * 0.5, visible.midY() - height * 0.5};
}

// Tries the island's screen, then the one under the pointer, then the first in the list. An id
// whose screen is gone matches nothing and falls through to the pointer. The result is empty only
// when there are no screens.
std::optional<desktop::ScreenInfo> composerScreen(const std::vector<desktop::ScreenInfo>& screens,
                                                  const std::optional<std::string>& islandScreenID,
                                                  std::optional<desktop::Point> pointer) {
    if (islandScreenID)
        for (const auto& screen : screens)
            if (screen.id == *islandScreenID) return screen;
    if (pointer)
        for (const auto& screen : screens)
            if (screen.frame.contains(*pointer)) return screen;
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

std::string normalizedWhitespace(std::string_view text) { return text::collapseWhitespace(text); }

std::vector<std::string> composerContextLines(std::string_view digest, const std::optional<std::string>& opening,
                                              std::size_t limit) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The bound includes digest.size() so that text after the last newline is read too. For
    // "ab\ncd" the pieces start at 0 and 3; start then becomes 6, past the size of 5, and the loop
    // ends.
    while (start <= digest.size()) {
        auto end = digest.find('\n', start);
        if (end == std::string_view::npos) end = digest.size();
        auto piece = digest.substr(start, end - start);
        // Lines without a speaker's prefix are dropped; the views depend on that prefix to tell
        // user from agent.
        if (startsWith(piece, ConversationComposer::userPrefix) || startsWith(piece, ConversationComposer::agentPrefix))
            lines.emplace_back(piece);
        start = end + 1;
    }
    // Keeps the newest lines. The cut comes before the opening is added, so the result can hold
    // limit + 1 lines: with a limit of 4 and six matches the first two go, and an opening not
    // among the rest makes five.
    if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
    // The conversation reads from where it began: the user's first prompt leads.
    if (opening && std::find(lines.begin(), lines.end(), *opening) == lines.end()) lines.insert(lines.begin(), *opening);
    return lines;
}

namespace ComposerView {

std::string projectName(const CodingSession& session) {
    if (session.isProjectless) return "临时会话";
    const std::string& cwd = session.cwd;
    bool control = false;
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be negative
    // there, and a directory with a Chinese name would count as holding control characters.
    for (char c : cwd)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) control = true;
    if (cwd.empty() || cwd.front() != '/' || control) return "未指定项目";
    // Trailing slashes go first, so "/work/app//" gives "app". The root keeps its one slash,
    // leaves an empty last part and gets the label for an unspecified project.
    std::string_view path = cwd;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto last = path.substr(path.rfind('/') + 1);
    return last.empty() ? "未指定项目" : std::string(last);
}

std::string sourceLabel(const CodingSession& session) {
    const auto& source = session.source;
    // Only Codex leaves the switch; the other providers return inside it, so the source names
    // below are read in their Codex meaning alone.
    switch (session.provider) {
    case CodingProvider::gemini: return "Gemini CLI";
    case CodingProvider::cursor: return "Cursor";
    case CodingProvider::claude:
        if (source == "background") return "Claude Code · 后台";
        if (source == "vscode") return "Claude Code · VS Code";
        return "Claude Code";
    case CodingProvider::codex: break;
    }
    if (source == "desktop") return "Codex App";
    if (source == "veviva") return "Codex · Zadadizu";
    if (source == "editor") return "Codex · VS Code";
    // For Codex these two values do not settle which client it was, and the label says so; for
    // Claude "vscode" does name the editor.
    if (source == "vscode" || source == "app") return "Codex · 来源未确认";
    if (source == "app-server") return "Codex · App Server";
    return "Codex CLI";
}

// The transcript's lines win. Without them the session's last prompt and preview stand in, with
// the same prefixes, so the view treats both kinds alike.
std::vector<std::string> conversation(const std::vector<std::string>& contextLines,
                                      const std::optional<CodingSession>& session) {
    if (!contextLines.empty()) return contextLines;
    std::vector<std::string> lines;
    if (!session) return lines;
    if (!session->lastPrompt.empty()) lines.push_back(std::string(ConversationComposer::userPrefix) + session->lastPrompt);
    // A preview that merely repeats the prompt would show the user's words as the agent's.
    if (!session->preview.empty() && session->preview != session->lastPrompt)
        lines.push_back(std::string(ConversationComposer::agentPrefix) + session->preview);
    return lines;
}

// True for the first line and for a line right after one of the user's. In user, agent, agent it
// holds at 0 and 1 but not at 2, so a run of agent lines is labelled once.
bool showsSpeaker(const std::vector<std::string>& lines, std::size_t index) {
    return index == 0 || (index < lines.size() && startsWith(lines[index - 1], ConversationComposer::userPrefix));
}

std::optional<Notice> notice(const ComposerDelivery& delivery, const std::optional<CodingSession>& session) {
    const std::string done = "checkmark.circle";
    const std::string warning = "exclamationmark.triangle";
    switch (delivery.kind) {
    case ComposerDelivery::Kind::idle: return std::nullopt;
    case ComposerDelivery::Kind::sending: return Notice{"正在发送…", "arrow.up.circle", NoticeTone::quiet};
    case ComposerDelivery::Kind::queued:
        // The wording follows the session's status at the time of the call, so the notice for one
        // queued message can change when the running turn ends.
        return Notice{session && session->status == CodingSessionStatus::running
                          ? "已进入 Codex 队列；等待当前回合结束后处理。"
                          : "已进入 Codex 队列；还未启动执行，可打开原任务继续。",
                      done, NoticeTone::good};
    case ComposerDelivery::Kind::steered: return Notice{"已插入 Codex 当前回合。", done, NoticeTone::good};
    case ComposerDelivery::Kind::startedCodex: return Notice{"已在这条 Codex 会话中启动新回合。", done, NoticeTone::good};
    case ComposerDelivery::Kind::sent: return Notice{"已发送给 Claude 后台任务。", done, NoticeTone::good};
    case ComposerDelivery::Kind::typed:
        return Notice{"已在 Claude Code 所在的终端标签页发送，Claude 已收到。", done, NoticeTone::good};
    case ComposerDelivery::Kind::failed: return Notice{"发送失败：" + delivery.message, warning, NoticeTone::warning};
    case ComposerDelivery::Kind::uncertain:
        return Notice{delivery.message + " 请先在原任务核对，避免重复发送。", warning, NoticeTone::warning};
    }
    return std::nullopt;
}

}  // namespace ComposerView

ConversationComposer::ConversationComposer(std::shared_ptr<ComposerMonitor> monitor,
                                           std::function<void(const CodingSession&)> showAttention,
                                           ConversationComposerServices services)
    : monitor_(std::move(monitor)),
      showAttention_(std::move(showAttention)),
      services_(std::move(services)),
      alive_(std::make_shared<ConversationComposer*>(this)) {
    // Readers passed in by the caller are kept; the defaults are filled in only where one is
    // absent.
    if (!services_.readDigest)
        services_.readDigest = [](const std::string& transcript) {
            return SessionDigest::digest(SessionDigest::tailLines(transcript, transcriptBytes), digestCharacters);
        };
    if (!services_.readOpening)
        services_.readOpening = [](const std::string& transcript) {
            return SessionDigest::opening(transcript, openingBytes);
        };
    // The callbacks hold a weak pointer to a cell with the composer's address, not the address
    // itself, because the monitor and the queues can outlive the composer.
    std::weak_ptr<ConversationComposer*> weak = alive_;
    monitor_->setPromptSubmittedHandler([weak](const std::string& rowID, const std::string& prompt) {
        if (auto self = weak.lock()) (*self)->confirmTyped(rowID, prompt);
    });
    refreshSubscription_ = monitor_->observeRefresh([weak] {
        if (auto self = weak.lock()) (*self)->refreshed();
    });
}

// The cell is set to null before it is released, because a callback further up the stack may still
// hold a lock on it. Clearing the handler leaves the monitor without a callback into this object.
ConversationComposer::~ConversationComposer() {
    *alive_ = nullptr;
    alive_.reset();
    monitor_->setPromptSubmittedHandler(nullptr);
}

// ---- Reading ----

std::optional<CodingSession> ConversationComposer::currentSession() const {
    // The copy stored at selection ages, so the row is looked up again in the monitor's list to
    // get its present status and questions. If the row has gone from the list, the stored copy is
    // used.
    const auto& selected = selectedSession.current();
    if (!selected) return std::nullopt;
    auto id = selected->id();
    for (const auto& session : monitor_->sessions())
        if (session.id() == id) return session;
    return selected;
}

std::string ConversationComposer::currentDraft() const {
    const auto& selected = selectedSession.current();
    if (!selected) return {};
    auto found = drafts.current().find(selected->id());
    return found == drafts.current().end() ? std::string() : found->second;
}

// A missing entry means idle; setDelivery keeps to this by erasing the row instead of storing that
// state.
ComposerDelivery ConversationComposer::deliveryOf(const std::string& rowID) const {
    auto found = delivery.current().find(rowID);
    return found == delivery.current().end() ? ComposerDelivery::idle() : found->second;
}

ComposerDelivery ConversationComposer::currentDelivery() const {
    const auto& selected = selectedSession.current();
    return selected ? deliveryOf(selected->id()) : ComposerDelivery::idle();
}

std::optional<std::string> ConversationComposer::awaitedPrompt(const std::string& rowID) const {
    auto found = awaitingPrompt_.find(rowID);
    if (found == awaitingPrompt_.end()) return std::nullopt;
    return found->second.text;
}

// A request can wait in three places: at the hook under the row id, at the app server under the
// session id, or as questions in the session itself. Any of them blocks sending.
bool ConversationComposer::hasPendingRequest() const {
    auto session = currentSession();
    if (!session) return false;
    if (monitor_->hasPendingApproval(session->id())) return true;
    if (monitor_->hasAppServerRequest(session->sessionID)) return true;
    // Questions count only while the session waits, so ones left in a session that runs again do
    // not block it.
    return session->status == CodingSessionStatus::waiting && !session->codexQuestions.empty();
}

// Holds a value exactly when the provider is Claude. Callers dereference it without a check, so
// they must have tested the provider first.
std::optional<ClaudeMessageCapability> ConversationComposer::claudeCapability(const CodingSession& session) const {
    if (session.provider != CodingProvider::claude) return std::nullopt;
    return services_.routes->claudeCapability(session);
}

bool ConversationComposer::heldTurnRuns(const CodingSession& session) const {
    return services_.routes->heldTurnRuns(monitor_->codexHome(), session.sessionID);
}

bool ConversationComposer::canSend() const {
    auto session = currentSession();
    if (!session || hasPendingRequest()) return false;
    switch (session->provider) {
    case CodingProvider::gemini:
    case CodingProvider::cursor: return false;
    case CodingProvider::claude: {
        auto capability = *claudeCapability(*session);
        return capability == ClaudeMessageCapability::readyBackground ||
               capability == ClaudeMessageCapability::readyTerminal;
    }
    // No busy check here, unlike Claude: a running Codex session still takes messages, by steering
    // or by its queue. Only a session id that is not a canonical UUID rules it out.
    case CodingProvider::codex: return uuid::isCanonical(session->sessionID);
    }
    return false;
}

// Concerns Claude alone. A session with a pending request is not reported as busy, since canSend
// and the explanation already treat that case on their own.
bool ConversationComposer::isBusy() const {
    auto session = currentSession();
    if (!session || session->provider != CodingProvider::claude || hasPendingRequest()) return false;
    auto capability = *claudeCapability(*session);
    return capability == ClaudeMessageCapability::busyTerminal || capability == ClaudeMessageCapability::busyBackground;
}

// A draft of nothing but whitespace does not count, in line with submit, which trims before it
// sends.
bool ConversationComposer::hasDraft() const { return !text::trim(currentDraft()).empty(); }

std::string ConversationComposer::sendLabel() const {
    // The state of the last send outranks the session's: an unsettled message has to be dealt with
    // before a label for the next one makes sense.
    auto state = currentDelivery();
    if (state.kind == ComposerDelivery::Kind::uncertain) return "请先核对";
    if (state.kind == ComposerDelivery::Kind::sending) return "发送中…";
    auto session = currentSession();
    if (!session) return "发送";
    if (session->provider == CodingProvider::claude)
        return *claudeCapability(*session) == ClaudeMessageCapability::readyTerminal ? "在原终端发送" : "继续对话";
    // Asked before the status, because a held turn can take the message now, while a turn running
    // elsewhere gets it only for the next round.
    if (heldTurnRuns(*session)) return "插入当前回合";
    if (session->status == CodingSessionStatus::running) return "排队下一轮";
    return "继续对话";
}

// The tests come in the order canSend uses, so the text names the condition that blocks sending
// first. If they drift apart, the user reads a reason that does not match the button.
std::string ConversationComposer::capabilityExplanation() const {
    auto session = currentSession();
    if (!session) return "请选择会话。";
    if (hasPendingRequest()) return "这条会话正在等你处理提问或权限；请先在灵动岛顶部的卡片里处理。";
    switch (session->provider) {
    case CodingProvider::gemini: return "Zadadizu 只接收 Gemini CLI 的状态，不能向它发送消息；请在原客户端继续。";
    case CodingProvider::cursor: return "Zadadizu 只接收 Cursor 的状态，不能向它发送消息；请在原客户端继续。";
    case CodingProvider::claude: return std::string(ClaudeMessageCapabilities::explanation(*claudeCapability(*session)));
    case CodingProvider::codex: break;
    }
    if (!uuid::isCanonical(session->sessionID)) return "无法确认本地 Codex 会话 ID；请在原任务发送。";
    if (heldTurnRuns(*session)) return "这条任务由 Zadadizu 启动，可将消息插入当前正在执行的回合。";
    if (session->status == CodingSessionStatus::running) return "Codex 正在执行。消息将排队到下一轮，不能改变当前回合。";
    return "Zadadizu 会在这条会话中启动新回合；若原客户端占用会话，消息会先排队。";
}

// ---- Editing ----

void ConversationComposer::setDraft(const std::string& text) {
    const auto& selected = selectedSession.current();
    if (!selected) return;
    auto rowID = selected->id();
    // The map is copied, changed and set as a whole, since the field publishes a change through
    // set.
    auto all = drafts.current();
    all[rowID] = text;
    drafts.set(std::move(all));
    // Typing again retires the notice of a delivered message. A failure stays until the next send,
    // and an uncertain state until it is acknowledged.
    if (deliveryOf(rowID).isDelivered()) setDelivery(rowID, ComposerDelivery::idle());
}

void ConversationComposer::loadContext(const CodingSession& session) {
    if (!session.rolloutPath) {
        // Sets the field only when there is something to clear, which spares observers an empty
        // update.
        if (!contextLines.current().empty()) contextLines.set({});
        return;
    }
    contextLines.set(
        composerContextLines(services_.readDigest(*session.rolloutPath), services_.readOpening(*session.rolloutPath)));
}

// The composer closes only if the original window could be opened; otherwise it stays, with the
// text already on the clipboard. The draft is kept either way. An empty draft beeps and leaves the
// clipboard alone.
void ConversationComposer::copyDraftAndOpenOriginal() {
    auto session = currentSession();
    if (!session) return;
    auto text = text::trim(currentDraft());
    if (text.empty()) {
        if (services_.beeper) services_.beeper->beep();
        return;
    }
    if (services_.clipboard) services_.clipboard->setText(text);
    if (monitor_->open(*session)) close();
}

// ---- Delivery ----

void ConversationComposer::setDelivery(const std::string& rowID, ComposerDelivery state) {
    auto all = delivery.current();
    if (state.kind == ComposerDelivery::Kind::idle) all.erase(rowID);
    else all[rowID] = std::move(state);
    delivery.set(std::move(all));
}

// Clears the draft only while it still equals what was sent, so words added during the send
// survive: after sending "fix it", a draft that now reads "fix it and test" stays.
void ConversationComposer::clearDraftIfEqual(const std::string& rowID, const std::string& text) {
    auto found = drafts.current().find(rowID);
    if (found == drafts.current().end() || found->second != text) return;
    auto all = drafts.current();
    all[rowID].clear();
    drafts.set(std::move(all));
}

// Tells whether the row still waits for this very send. A settled send has no entry, and a newer
// one has another token.
bool ConversationComposer::isCurrentSend(const std::string& rowID, std::uint64_t token) const {
    auto found = currentSend_.find(rowID);
    return found != currentSend_.end() && found->second == token;
}

// Admits a result once: it checks the token and removes it, so a second result of the same send
// gets null. Must run on the main queue, and the returned pointer is meant for the current
// callback only, since the composer may be gone by the next one.
ConversationComposer* ConversationComposer::finishSend(const std::weak_ptr<ConversationComposer*>& weak,
                                                       const std::string& rowID, std::uint64_t token) {
    auto self = weak.lock();
    if (!self || !*self || !(*self)->isCurrentSend(rowID, token)) return nullptr;
    (*self)->currentSend_.erase(rowID);
    return *self;
}

void ConversationComposer::submit() {
    auto session = currentSession();
    auto beep = [this] {
        if (services_.beeper) services_.beeper->beep();
    };
    // Checked here again although the key handling has asked canSend, because submit can be called
    // directly and the session may have changed.
    if (!session || !canSend()) return beep();
    auto text = text::trim(currentDraft());
    if (text.empty()) return beep();
    auto state = currentDelivery().kind;
    // This is what prevents double sending. While a message is under way nothing more goes out,
    // and after an uncertain one the user must first acknowledge it.
    if (state == ComposerDelivery::Kind::uncertain || state == ComposerDelivery::Kind::sending) return;

    auto rowID = session->id();
    auto token = nextToken_++;
    // Token and sending state are in place before the work is handed over, so the result finds its
    // token and a second Return finds the row occupied.
    currentSend_[rowID] = token;
    setDelivery(rowID, ComposerDelivery::sending());
    std::weak_ptr<ConversationComposer*> weak = alive_;
    // The jobs get their own shared pointers and copies and touch no member off the main thread; a
    // blocking send can still be running after the composer is destroyed.
    auto routes = services_.routes;
    auto queue = services_.mainQueue;

    if (session->provider == CodingProvider::codex) {
        // Interject covers both a turn held here and one running elsewhere. Which of them it was
        // shows only in the receipt, as steered, started or queued.
        auto mode = heldTurnRuns(*session) || session->status == CodingSessionStatus::running
                        ? CodexConversationSendMode::interject
                        : CodexConversationSendMode::continueConversation;
        auto home = monitor_->codexHome();
        services_.executor->run([=, session = *session] {
            auto result = routes->sendCodex(home, session.sessionID, text, mode);
            queue->post([=] {
                auto* owner = finishSend(weak, rowID, token);
                if (!owner) return;
                auto& composer = *owner;
                // Without a receipt the draft is left as it is, so the user can try again or
                // compare it with the original.
                if (!result.delivery) {
                    composer.setDelivery(rowID, result.uncertain ? ComposerDelivery::uncertain(result.description)
                                                                 : ComposerDelivery::failed(result.description));
                    return;
                }
                auto kind =
                    *result.delivery == CodexConversationDelivery::steeredActiveTurn ? ComposerDelivery::Kind::steered
                    : *result.delivery == CodexConversationDelivery::startedNewTurn  ? ComposerDelivery::Kind::startedCodex
                                                                                     : ComposerDelivery::Kind::queued;
                composer.setDelivery(rowID, ComposerDelivery::of(kind));
                composer.clearDraftIfEqual(rowID, text);
                composer.monitor_->refresh();
                // The user may have moved to another row during the send; loading then would put
                // this session's conversation under the other one.
                const auto& selected = composer.selectedSession.current();
                if (selected && selected->id() == rowID) composer.loadContext(session);
            });
        });
        return;
    }

    // canSend has let through only the two ready states, so what is not the terminal is a
    // background session.
    if (*claudeCapability(*session) == ClaudeMessageCapability::readyTerminal)
        return typeIntoTerminal(text, *session, token);

    auto home = monitor_->claudeHome();
    services_.executor->run([=, session = *session] {
        auto error = routes->sendClaudeBackground(home, text, session);
        queue->post([=] {
            auto* owner = finishSend(weak, rowID, token);
            if (!owner) return;
            auto& composer = *owner;
            // This route reports no uncertain outcome: any error text counts as a failure, and the
            // draft stays.
            if (error) return composer.setDelivery(rowID, ComposerDelivery::failed(*error));
            composer.setDelivery(rowID, ComposerDelivery::of(ComposerDelivery::Kind::sent));
            composer.clearDraftIfEqual(rowID, text);
            composer.monitor_->refresh();
        });
    });
}

void ConversationComposer::typeIntoTerminal(const std::string& text, const CodingSession& session, std::uint64_t token) {
    auto rowID = session.id();
    bool hooksOn = monitor_->hooksEnabled();
    // Registered before typing starts, because the hook's echo can arrive ahead of the typing
    // result. With hooks off no echo will come, so nothing is awaited.
    if (hooksOn) awaitingPrompt_[rowID] = TypedSend{token, text};
    std::weak_ptr<ConversationComposer*> weak = alive_;
    auto routes = services_.routes;
    auto queue = services_.mainQueue;
    double wait = services_.echoWaitSeconds;
    services_.executor->run([=] {
        auto result = routes->typeIntoTerminal(text, session);
        queue->post([=] {
            auto self = weak.lock();
            if (!self || !*self) return;
            auto& composer = **self;
            // An echo already settled this send, or a newer send owns the row.
            if (!composer.isCurrentSend(rowID, token)) return;
            // Nothing was typed into a matching terminal, so no echo is due. The entry is removed,
            // or a later prompt of the user's own in that row would be taken for the echo.
            if (!result.isMatched()) {
                auto awaited = composer.awaitingPrompt_.find(rowID);
                if (awaited != composer.awaitingPrompt_.end() && awaited->second.token == token)
                    composer.awaitingPrompt_.erase(awaited);
                composer.currentSend_.erase(rowID);
                composer.setDelivery(rowID, ComposerDelivery::failed(result.text));
                return;
            }
            // The text was typed, but nothing can confirm it. Uncertain, not sent, keeps the draft
            // and blocks another send until the user has looked.
            if (!hooksOn) {
                composer.currentSend_.erase(rowID);
                composer.setDelivery(rowID, ComposerDelivery::uncertain(
                                                "已输入" + result.text +
                                                "的原标签页，但「实时接入」未开启，Zadadizu 无法确认 Claude 已收到。"));
                return;
            }
            auto name = result.text;
            // The wait begins when the typing result arrives, not at submit, so slow typing does
            // not use it up. Until the echo or the timer comes, the row keeps its token and stays
            // in the sending state.
            queue->postAfter(wait, [weak, rowID, token, name] {
                auto self = weak.lock();
                if (!self || !*self) return;
                auto& composer = **self;
                auto awaited = composer.awaitingPrompt_.find(rowID);
                // The echo removes the entry, and a newer send stores another token; in both cases
                // this timer has nothing left to decide.
                if (awaited == composer.awaitingPrompt_.end() || awaited->second.token != token) return;
                composer.awaitingPrompt_.erase(awaited);
                if (!composer.isCurrentSend(rowID, token)) return;
                composer.currentSend_.erase(rowID);
                composer.setDelivery(
                    rowID, ComposerDelivery::uncertain("已输入" + name + "的原标签页，但 8 秒内没收到 Claude 的确认。"));
            });
        });
    });
}

// Prompts the user typed in the terminal without the composer reach this too; they find no entry
// and are ignored.
void ConversationComposer::confirmTyped(const std::string& rowID, const std::string& prompt) {
    auto awaited = awaitingPrompt_.find(rowID);
    if (awaited == awaitingPrompt_.end()) return;
    auto expected = awaited->second;
    awaitingPrompt_.erase(awaited);
    // The echo settles its own send: a late typing result or timer of it changes nothing.
    if (isCurrentSend(rowID, expected.token)) currentSend_.erase(rowID);
    auto normalizedPrompt = normalizedWhitespace(prompt);
    auto normalizedExpected = normalizedWhitespace(expected.text);
    // Containment after whitespace is evened out, not equality: a draft "run", newline, "tests" is
    // found in "please run tests", while a received "run" alone does not contain it and leaves the
    // send uncertain.
    if (normalizedPrompt.find(normalizedExpected) == std::string::npos) {
        setDelivery(rowID, ComposerDelivery::uncertain("Claude 收到的输入和草稿不一致，可能混入了终端里原有的文字。"));
        return;
    }
    setDelivery(rowID, ComposerDelivery::of(ComposerDelivery::Kind::typed));
    clearDraftIfEqual(rowID, expected.text);
    const auto& selected = selectedSession.current();
    // Reloads from the monitor's present copy of the session, and only if its row is still the one
    // on display.
    if (selected && selected->id() == rowID)
        if (auto session = currentSession()) loadContext(*session);
}

// The way out of the uncertain state, which submit refuses to pass. The draft is untouched, so the
// user decides whether to send it again.
void ConversationComposer::acknowledgeUncertainDelivery() {
    const auto& selected = selectedSession.current();
    if (!selected) return;
    if (deliveryOf(selected->id()).kind == ComposerDelivery::Kind::uncertain)
        setDelivery(selected->id(), ComposerDelivery::idle());
}

// ---- Window ----

void ConversationComposer::setWindowFactory(std::function<std::unique_ptr<ComposerWindow>(ConversationComposer&)> factory) {
    // The factory is kept, not used up: show calls it again after close has released the window.
    windowFactory_ = std::move(factory);
}

// The result says whether the key was used up; on false the caller should let the text field
// handle it, as with an input method's Return.
bool ConversationComposer::handleKey(ComposerKey key, bool shift, bool alt, bool composing,
                                     const std::function<void()>& insertNewline) {
    switch (composerKeyAction(key, shift, alt, composing, canSend())) {
    case ComposerKeyAction::passOn: return false;
    // Still beeps on an empty draft, because canSend judges the session and does not look at the
    // text.
    case ComposerKeyAction::send: submit(); return true;
    case ComposerKeyAction::beep:
        if (services_.beeper) services_.beeper->beep();
        return true;
    case ComposerKeyAction::insertNewline:
        if (insertNewline) insertNewline();
        return true;
    case ComposerKeyAction::close: close(); return true;
    }
    return false;
}

void ConversationComposer::windowResignedKey() {
    // Closing a hidden window again would call the visibility handler once more and start another
    // release timer.
    if (isVisible()) close();
}

void ConversationComposer::show(const CodingSession& session) {
    if (onVisibilityChanged_) onVisibilityChanged_(true);
    const auto& selected = selectedSession.current();
    // The session is stored anew each time, but its conversation is read only when the row
    // changes. Showing the same row again keeps the lines already loaded.
    bool other = !selected || selected->id() != session.id();
    selectedSession.set(session);
    if (other) loadContext(session);
    if (!window_ && windowFactory_) window_ = windowFactory_(*this);
    // Without a window the selection and its context are still in place, so sending and editing
    // work.
    if (!window_) return;

    std::vector<desktop::ScreenInfo> screens;
    if (services_.screens) screens = services_.screens->screens().current();
    std::optional<desktop::Point> pointer;
    if (services_.pointer)
        if (const auto sample = services_.pointer->sample(); sample.known) pointer = sample.position;
    // With no screen at all the window stays where it is. The screen is picked by its full frame,
    // but the window is centred in the visible part.
    if (auto screen = composerScreen(screens, monitor_->islandScreenID(), pointer))
        window_->moveTo(centredOrigin(screen->visibleFrame, window_->width(), window_->height()));
    window_->present();

    std::weak_ptr<ConversationComposer*> weak = alive_;
    // Focus is asked for one queue turn later, once presenting has had its effect, and only if the
    // window is still visible and key. The request is a counter, so asking twice is two changes,
    // say 3 to 4 to 5, where a flag would already be set.
    services_.mainQueue->post([weak] {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto& composer = **self;
        if (composer.window_ && composer.window_->isVisible() && composer.window_->isKey())
            composer.focusRequest.set(composer.focusRequest.current() + 1);
    });
}

void ConversationComposer::close() {
    if (window_) {
        window_->hide();
        // Closed for a moment, the window goes with all it holds (drafts live here); the next
        // show makes it again.
        services_.mainQueue->postAfter(releaseDelay, [weak = std::weak_ptr<ConversationComposer*>(alive_)] {
            auto self = weak.lock();
            if (!self || !*self) return;
            auto& composer = **self;
            // Shown again before the delay ran out, the window stays in use and must not be
            // destroyed.
            if (!composer.window_ || composer.window_->isVisible()) return;
            composer.window_.reset();
            processmemory::returnFreed();
        });
    }
    if (onVisibilityChanged_) onVisibilityChanged_(false);
}

// Releases the window at once instead of after the delay; the timer close has started then finds
// no window and returns.
void ConversationComposer::stop() {
    close();
    window_.reset();
}

void ConversationComposer::setVisibilityHandler(std::function<void(bool visible)> handler) {
    onVisibilityChanged_ = std::move(handler);
}

// The revision rises on each pass, visible or not, so observers can recompute what depends on the
// monitor. The transcript is read again only while the window shows.
void ConversationComposer::refreshed() {
    monitorRevision.set(monitorRevision.current() + 1);
    if (!isVisible()) return;
    if (auto session = currentSession()) loadContext(*session);
}

}  // namespace veviva
