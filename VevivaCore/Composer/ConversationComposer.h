#pragma once
// The conversation composer: a follow-up message written in the island and delivered into
// one agent session by the one route that session allows (steer, start or queue a Codex
// turn; continue a Claude Code background job; type into the Claude Code terminal tab and
// wait for the agent's hook to echo it). One draft and one delivery state per session,
// kept for the life of the object, never written to disk. Main thread only; the sends
// block on the background executor and report back through the main queue.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SystemServices.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "VevivaCore/Composer/ComposerServices.h"
#include "VevivaCore/Island/IslandServices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veviva {

namespace desktop {
class PointerSource;
}

struct ComposerDelivery {
    enum class Kind { failed, uncertain, idle, sending, queued, steered, startedCodex, sent, typed };
    Kind kind = Kind::idle;
    std::string message;  // failed and uncertain only

    static ComposerDelivery idle() { return {}; }
    static ComposerDelivery sending() { return {Kind::sending, {}}; }
    static ComposerDelivery failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static ComposerDelivery uncertain(std::string message) { return {Kind::uncertain, std::move(message)}; }
    static ComposerDelivery of(Kind kind) { return {kind, {}}; }
    // A delivered message: queued, steered, startedCodex, sent or typed.
    bool isDelivered() const;
    bool operator==(const ComposerDelivery&) const = default;
};

// What a key press in the composer's window does.
enum class ComposerKeyAction { passOn, send, beep, insertNewline, close };
enum class ComposerKey { returnKey, keypadEnter, escape, other };

// Return and keypad Enter send (or beep when nothing can be sent); with Shift or Alt they
// insert a line break; while an input method composes they go to the text field untouched.
// Esc closes. Control and Meta change nothing.
ComposerKeyAction composerKeyAction(ComposerKey key, bool shift, bool alt, bool composing, bool canSend);

// The window's origin that centres it in `visible`.
desktop::Point centredOrigin(const desktop::Rect& visible, double width, double height);

// The screen the composer opens on: the island's screen, else the one under the pointer,
// else the first (primary) one; nothing without screens.
std::optional<desktop::ScreenInfo> composerScreen(const std::vector<desktop::ScreenInfo>& screens,
                                                  const std::optional<std::string>& islandScreenID,
                                                  std::optional<desktop::Point> pointer);

// Runs of white space become one space; leading and trailing white space goes.
std::string normalizedWhitespace(std::string_view text);

// The context lines of a digest: user and agent lines only, the last `limit`, in order;
// led by the conversation's first prompt (`opening`) when those lines do not hold it.
std::vector<std::string> composerContextLines(std::string_view digest, const std::optional<std::string>& opening = {},
                                              std::size_t limit = 4);

// What the composer's view shows, each decided from the model alone.
namespace ComposerView {
// The session's project: "临时会话", the last component of an absolute folder, else "未指定项目".
std::string projectName(const CodingSession& session);
// The agent and the client the session runs in, e.g. "Codex CLI", "Claude Code · 后台".
std::string sourceLabel(const CodingSession& session);
// The conversation: the context lines, else the session's last prompt and reply.
std::vector<std::string> conversation(const std::vector<std::string>& contextLines,
                                      const std::optional<CodingSession>& session);
// Whether the row of line `index` carries the speaker label: the first line, and every
// line after a user line.
bool showsSpeaker(const std::vector<std::string>& lines, std::size_t index);
enum class NoticeTone { quiet, good, warning };
struct Notice {
    std::string text;
    std::string symbol;
    NoticeTone tone = NoticeTone::quiet;
    bool operator==(const Notice&) const = default;
};
// Nothing while idle.
std::optional<Notice> notice(const ComposerDelivery& delivery, const std::optional<CodingSession>& session);
}  // namespace ComposerView

struct ConversationComposerServices {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<ComposerRoutes> routes;
    std::shared_ptr<desktop::Beeper> beeper;
    std::shared_ptr<desktop::Clipboard> clipboard;
    std::shared_ptr<desktop::Screens> screens;        // optional
    std::shared_ptr<desktop::PointerSource> pointer;  // optional
    // Reads a transcript's role-labelled digest; the default reads the file's tail.
    std::function<std::string(const std::string& transcript)> readDigest;
    // Reads the conversation's first prompt ("用户：…"); the default reads the file's head.
    std::function<std::optional<std::string>(const std::string& transcript)> readOpening;
    double echoWaitSeconds = 8;
};

class ConversationComposer final : public IslandComposer {
public:
    static constexpr std::string_view userPrefix = "用户：";
    static constexpr std::string_view agentPrefix = "助手：";
    // How long a closed window stays before it goes.
    static constexpr double releaseDelay = 0.5;

    ConversationComposer(std::shared_ptr<ComposerMonitor> monitor, std::function<void(const CodingSession&)> showAttention,
                         ConversationComposerServices services);
    ~ConversationComposer() override;
    ConversationComposer(const ConversationComposer&) = delete;
    ConversationComposer& operator=(const ConversationComposer&) = delete;

    // ---- Published state ----
    Published<std::optional<CodingSession>> selectedSession;
    Published<std::map<std::string, std::string>> drafts;
    Published<std::map<std::string, ComposerDelivery>> delivery;
    Published<std::vector<std::string>> contextLines;
    Published<std::int64_t> focusRequest{0};
    // Fired after every monitor refresh pass, so that views re-read the session.
    Published<std::int64_t> monitorRevision{0};

    // ---- Reading ----
    std::optional<CodingSession> currentSession() const;
    std::string currentDraft() const;
    ComposerDelivery currentDelivery() const;
    bool hasPendingRequest() const;
    bool canSend() const;
    bool isBusy() const;
    std::string sendLabel() const;
    std::string capabilityExplanation() const;
    bool hasDraft() const;  // the draft holds more than white space
    ComposerMonitor& monitor() const { return *monitor_; }
    const std::function<void(const CodingSession&)>& showAttention() const { return showAttention_; }
    // The text typed into a row's terminal whose echo is still awaited.
    std::optional<std::string> awaitedPrompt(const std::string& rowID) const;

    // ---- Editing ----
    void setDraft(const std::string& text);
    void loadContext(const CodingSession& session);
    void copyDraftAndOpenOriginal();

    // ---- Delivery ----
    void submit();
    void acknowledgeUncertainDelivery();
    // Claude Code's hook echoed a submitted prompt for the row.
    void confirmTyped(const std::string& rowID, const std::string& prompt);

    // ---- Window ----
    // The application gives the factory of its window; without one the composer only keeps state.
    void setWindowFactory(std::function<std::unique_ptr<ComposerWindow>(ConversationComposer&)> factory);
    ComposerWindow* window() const { return window_.get(); }
    bool isVisible() const { return window_ && window_->isVisible(); }
    // A key press in the window; true when it was handled (not passed on).
    bool handleKey(ComposerKey key, bool shift, bool alt, bool composing, const std::function<void()>& insertNewline);
    // The window stopped being the key window.
    void windowResignedKey();

    // ---- IslandComposer ----
    void show(const CodingSession& session) override;
    void close() override;
    void stop() override;
    void setVisibilityHandler(std::function<void(bool visible)> handler) override;

private:
    struct TypedSend {
        std::uint64_t token = 0;
        std::string text;
    };
    std::optional<ClaudeMessageCapability> claudeCapability(const CodingSession& session) const;
    bool heldTurnRuns(const CodingSession& session) const;
    void setDelivery(const std::string& rowID, ComposerDelivery state);
    ComposerDelivery deliveryOf(const std::string& rowID) const;
    void clearDraftIfEqual(const std::string& rowID, const std::string& text);
    // Whether a result of the send `token` may still change the row.
    bool isCurrentSend(const std::string& rowID, std::uint64_t token) const;
    // The composer when it still lives and `token` is the row's current send, which this ends.
    static ConversationComposer* finishSend(const std::weak_ptr<ConversationComposer*>& weak, const std::string& rowID,
                                            std::uint64_t token);
    void typeIntoTerminal(const std::string& text, const CodingSession& session, std::uint64_t token);
    void refreshed();

    std::shared_ptr<ComposerMonitor> monitor_;
    std::function<void(const CodingSession&)> showAttention_;
    ConversationComposerServices services_;
    std::function<void(bool)> onVisibilityChanged_;
    std::function<std::unique_ptr<ComposerWindow>(ConversationComposer&)> windowFactory_;
    std::unique_ptr<ComposerWindow> window_;
    std::map<std::string, TypedSend> awaitingPrompt_;
    // The newest send of each row, and the rows whose newest send is confirmed.
    std::map<std::string, std::uint64_t> currentSend_;
    std::uint64_t nextToken_ = 1;
    Subscription refreshSubscription_;
    // Results of sends still running hold this weakly: a composer that is gone records nothing.
    std::shared_ptr<ConversationComposer*> alive_;
};

}  // namespace veviva
