#pragma once
// What the conversation composer needs of its neighbours, each behind a small interface:
// the session monitor (sessions, requests, homes, the prompt echo of Claude Code's hook),
// the three delivery routes, and the window the application puts the composer in. The
// application wires them to the real objects; tests use fakes.
#include "Platform/Geometry.h"
#include "Platform/Published.h"
#include "VevivaCore/Claude/ClaudeAgentControl.h"
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/CodexAppServer/CodexConversationSender.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/ClaudeTerminalJump.h"
#include "VevivaCore/Terminals/TerminalServices.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class CodexMonitorModel;

// The monitor as the composer sees it. Main thread only.
class ComposerMonitor {
public:
    virtual ~ComposerMonitor() = default;
    virtual std::vector<CodingSession> sessions() const = 0;
    // A hook permission, question or plan waits on that row.
    virtual bool hasPendingApproval(const std::string& rowID) const = 0;
    // Any Codex app-server request of that thread waits.
    virtual bool hasAppServerRequest(const std::string& threadID) const = 0;
    virtual std::filesystem::path codexHome() const = 0;
    virtual std::filesystem::path claudeHome() const = 0;
    virtual bool hooksEnabled() const = 0;
    // The chosen island screen's id; nothing while none is chosen or it is gone.
    virtual std::optional<std::string> islandScreenID() const = 0;
    virtual void refresh() = 0;
    // Brings the session's own window forward; false when that failed.
    virtual bool open(const CodingSession& session) = 0;
    // Claude Code's hook reported a submitted prompt: row id and prompt. Replaces any
    // handler set before.
    virtual void setPromptSubmittedHandler(std::function<void(const std::string&, const std::string&)> handler) = 0;
    // Runs after each finished refresh pass.
    [[nodiscard]] virtual Subscription observeRefresh(std::function<void()> refreshed) = 0;
};

// The composer's monitor over the monitor model itself.
class MonitorModelComposerMonitor final : public ComposerMonitor {
public:
    explicit MonitorModelComposerMonitor(CodexMonitorModel& model) : model_(model) {}
    std::vector<CodingSession> sessions() const override;
    bool hasPendingApproval(const std::string& rowID) const override;
    bool hasAppServerRequest(const std::string& threadID) const override;
    std::filesystem::path codexHome() const override;
    std::filesystem::path claudeHome() const override;
    bool hooksEnabled() const override;
    std::optional<std::string> islandScreenID() const override;
    void refresh() override;
    bool open(const CodingSession& session) override;
    void setPromptSubmittedHandler(std::function<void(const std::string&, const std::string&)> handler) override;
    Subscription observeRefresh(std::function<void()> refreshed) override;

private:
    CodexMonitorModel& model_;
};

// What became of a Codex send: a receipt, or an error sorted into "may have arrived"
// (uncertain) and "did not arrive" (failed), with the component's own text.
struct ComposerCodexResult {
    std::optional<CodexConversationDelivery> delivery;
    bool uncertain = false;
    std::string description;
    bool operator==(const ComposerCodexResult&) const = default;
};

// Sorts an error thrown by the Codex conversation sender.
ComposerCodexResult classifyCodexSendError(std::exception_ptr error);

// The delivery routes. `heldTurnRuns` and `claudeCapability` are quick and run on the main
// thread; the three sends block and run off it.
class ComposerRoutes {
public:
    virtual ~ComposerRoutes() = default;
    virtual ClaudeMessageCapability claudeCapability(const CodingSession& session) const = 0;
    // This program holds a running Codex turn on the thread.
    virtual bool heldTurnRuns(const std::filesystem::path& codexHome, const std::string& threadID) const = 0;
    virtual ComposerCodexResult sendCodex(const std::filesystem::path& codexHome, const std::string& threadID,
                                          const std::string& text, CodexConversationSendMode mode) = 0;
    // Nothing on success, else the error's description.
    virtual std::optional<std::string> sendClaudeBackground(const std::filesystem::path& claudeHome, const std::string& text,
                                                            const CodingSession& session) = 0;
    virtual ClaudeTerminalJump::Result typeIntoTerminal(const std::string& text, const CodingSession& session) = 0;
};

// The routes over the Codex conversation sender, the Claude control and the terminal control.
class LiveComposerRoutes final : public ComposerRoutes {
public:
    LiveComposerRoutes(CodexAppServerServices codexServices, std::shared_ptr<const TerminalServices> terminals,
                       std::optional<std::filesystem::path> codexExecutable = std::nullopt,
                       std::optional<std::filesystem::path> claudeExecutable = std::nullopt);
    ClaudeMessageCapability claudeCapability(const CodingSession& session) const override;
    bool heldTurnRuns(const std::filesystem::path& codexHome, const std::string& threadID) const override;
    ComposerCodexResult sendCodex(const std::filesystem::path& codexHome, const std::string& threadID,
                                  const std::string& text, CodexConversationSendMode mode) override;
    std::optional<std::string> sendClaudeBackground(const std::filesystem::path& claudeHome, const std::string& text,
                                                    const CodingSession& session) override;
    ClaudeTerminalJump::Result typeIntoTerminal(const std::string& text, const CodingSession& session) override;

private:
    CodexAppServerServices codexServices_;
    std::shared_ptr<const TerminalServices> terminals_;
    std::optional<std::filesystem::path> codexExecutable_;
    std::optional<std::filesystem::path> claudeExecutable_;
};

// The composer's window, made by the application. Main thread only.
class ComposerWindow {
public:
    virtual ~ComposerWindow() = default;
    virtual double width() const = 0;
    virtual double height() const = 0;
    virtual void moveTo(desktop::Point origin) = 0;
    // Shows the window, raises it and makes it the key window.
    virtual void present() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isKey() const = 0;
};

}  // namespace veviva
