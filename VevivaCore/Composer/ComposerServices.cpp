/*
 * Connects the composer's two interfaces to the running program: one adapter answers its questions
 * from the monitor model, the other carries its messages to Codex, to Claude background sessions
 * or into a terminal. The monitor adapter holds a reference to the model and nothing else, so the
 * model must outlive it. The routes object keeps services and executable paths and builds a new
 * sender, starter or control inside the call that needs it. Errors thrown while sending to Codex
 * become result values, sorted by whether the message may have arrived.
 */
#include "VevivaCore/Composer/ComposerServices.h"

#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include <memory>

namespace veviva {

// ---- The monitor model ----

std::vector<CodingSession> MonitorModelComposerMonitor::sessions() const { return model_.sessions(); }

// Approvals are looked up by row id, whereas the app-server query below takes the thread id; the
// two are not interchangeable.
bool MonitorModelComposerMonitor::hasPendingApproval(const std::string& rowID) const {
    return model_.pendingApprovals().count(rowID) > 0;
}

bool MonitorModelComposerMonitor::hasAppServerRequest(const std::string& threadID) const {
    return model_.hasAppServerRequest(threadID, std::nullopt);
}

std::filesystem::path MonitorModelComposerMonitor::codexHome() const { return model_.codexHome(); }
std::filesystem::path MonitorModelComposerMonitor::claudeHome() const { return model_.claudeHome(); }
bool MonitorModelComposerMonitor::hooksEnabled() const { return model_.hooksEnabled(); }

// Gives the id alone, and nothing when the model has no island screen; composerScreen then goes on
// to the pointer's screen.
std::optional<std::string> MonitorModelComposerMonitor::islandScreenID() const {
    if (auto screen = model_.islandScreen()) return screen->id;
    return std::nullopt;
}

void MonitorModelComposerMonitor::refresh() { model_.refresh(); }
bool MonitorModelComposerMonitor::open(const CodingSession& session) { return model_.open(session); }

// Assignment replaces the earlier handler, and an empty function takes it off, which the
// composer's destructor relies on.
void MonitorModelComposerMonitor::setPromptSubmittedHandler(
    std::function<void(const std::string&, const std::string&)> handler) {
    model_.onClaudePromptSubmitted = std::move(handler);
}

Subscription MonitorModelComposerMonitor::observeRefresh(std::function<void()> refreshed) {
    // The field delivers its current value at once; only later passes count.
    auto first = std::make_shared<bool>(true);
    // Held by pointer, the flag can change inside a lambda that is not mutable, and it stays one
    // flag however often the callable is copied.
    return model_.lastRefresh.subscribe([first, refreshed = std::move(refreshed)](const std::optional<Date>&) {
        if (*first) {
            *first = false;
            return;
        }
        refreshed();
    });
}

// ---- Codex errors ----

ComposerCodexResult classifyCodexSendError(std::exception_ptr error) {
    // Rethrowing is how the stored error's type is recovered, so the pointer must not be null. The
    // two Codex error types come before std::exception, which would otherwise take them if they
    // derive from it.
    try {
        std::rethrow_exception(error);
    } catch (const CodexQueueSenderError& queueError) {
        // After a timeout or an unreadable receipt the message may already be queued, so timedOut
        // gives uncertain = true; the other kinds of this error give false.
        bool uncertain = queueError.kind() == CodexQueueSenderError::Kind::timedOut ||
                         queueError.kind() == CodexQueueSenderError::Kind::invalidReceipt;
        return {std::nullopt, uncertain, queueError.errorDescription()};
    } catch (const CodexAppThreadStarterError& starterError) {
        using Kind = CodexAppThreadStarterError::Kind;
        bool uncertain = starterError.kind() == Kind::turnStartUncertain || starterError.kind() == Kind::startUncertain ||
                         starterError.kind() == Kind::steerUncertain;
        return {std::nullopt, uncertain, starterError.errorDescription()};
    } catch (const std::exception& other) {
        // Any other error counts as not delivered, which lets the user send again without
        // acknowledging anything first.
        return {std::nullopt, false, other.what()};
    } catch (...) {
        return {std::nullopt, false, "未知错误"};
    }
}

// ---- The live routes ----

LiveComposerRoutes::LiveComposerRoutes(CodexAppServerServices codexServices,
                                       std::shared_ptr<const TerminalServices> terminals,
                                       std::optional<std::filesystem::path> codexExecutable,
                                       std::optional<std::filesystem::path> claudeExecutable)
    : codexServices_(std::move(codexServices)),
      terminals_(std::move(terminals)),
      codexExecutable_(std::move(codexExecutable)),
      claudeExecutable_(std::move(claudeExecutable)) {}

ClaudeMessageCapability LiveComposerRoutes::claudeCapability(const CodingSession& session) const {
    return ClaudeAgentControl::messageCapability(session);
}

bool LiveComposerRoutes::heldTurnRuns(const std::filesystem::path& codexHome, const std::string& threadID) const {
    CodexAppThreadStarter starter(codexHome, codexExecutable_, 20, ConfigStore(), codexServices_);
    return starter.activeTurnID(threadID).has_value();
}

ComposerCodexResult LiveComposerRoutes::sendCodex(const std::filesystem::path& codexHome, const std::string& threadID,
                                                  const std::string& text, CodexConversationSendMode mode) {
    // Whatever is thrown here ends as a result, so the caller's follow-up on the main queue still
    // runs and the row does not stay in the sending state.
    try {
        CodexConversationSender sender(codexHome, codexExecutable_, 15, codexServices_);
        auto receipt = sender.send(threadID, text, mode);
        return {receipt.delivery, false, {}};
    } catch (...) {
        return classifyCodexSendError(std::current_exception());
    }
}

std::optional<std::string> LiveComposerRoutes::sendClaudeBackground(const std::filesystem::path& claudeHome,
                                                                    const std::string& text, const CodingSession& session) {
    // The return value is turned round: nothing means success, a text means failure.
    try {
        ClaudeAgentControl control(claudeHome, claudeExecutable_);
        control.send(text, session);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

ClaudeTerminalJump::Result LiveComposerRoutes::typeIntoTerminal(const std::string& text, const CodingSession& session) {
    if (!terminals_) return ClaudeTerminalJump::Result::unavailable("无法核对这个会话的进程与原终端，未发送消息。");
    // Applications without a bundle identifier are left out. Without an application list the set
    // stays empty, and the terminal control is still asked.
    std::set<std::string> running;
    if (terminals_->applications)
        for (const auto& application : terminals_->applications->running())
            if (application.bundleIdentifier) running.insert(*application.bundleIdentifier);
    return ClaudeTerminalJump::type(text, session, running, *terminals_);
}

}  // namespace veviva
