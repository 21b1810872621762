#pragma once
// Starting, continuing, steering and interrupting Codex turns through the Codex
// app-server. A connection that started a turn stays held (CodexAppServerLiveSessions),
// so the turn's approvals and questions keep reaching the request registry.
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/Config/ConfigStore.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace veviva {

struct CodexAppThreadStartReceipt {
    std::string threadID;  // lower-cased
    std::string turnID;    // lower-cased
    bool operator==(const CodexAppThreadStartReceipt&) const = default;
};

struct CodexAppThreadSteerReceipt {
    std::string threadID;  // lower-cased
    std::string turnID;    // lower-cased
    bool operator==(const CodexAppThreadSteerReceipt&) const = default;
};

class CodexAppThreadStarterError : public std::runtime_error {
public:
    enum class Kind {
        cliUnavailable,
        launchFailed,
        serverError,
        turnStartUncertain,
        emptyPrompt,
        invalidCodexHome,
        invalidWorkingDirectory,
        invalidThreadID,
        startUncertain,
        activeTurnUnavailable,
        threadBusy,
        steerUncertain,
        invalidResponse,
    };

    static CodexAppThreadStarterError cliUnavailable(std::string text) { return {Kind::cliUnavailable, std::move(text)}; }
    static CodexAppThreadStarterError launchFailed(std::string text) { return {Kind::launchFailed, std::move(text)}; }
    static CodexAppThreadStarterError serverError(std::string text) { return {Kind::serverError, std::move(text)}; }
    // The thread exists; whether the message reached it is not known.
    static CodexAppThreadStarterError turnStartUncertain(std::string threadID) {
        return {Kind::turnStartUncertain, std::move(threadID)};
    }
    static CodexAppThreadStarterError emptyPrompt() { return {Kind::emptyPrompt, {}}; }
    static CodexAppThreadStarterError invalidCodexHome() { return {Kind::invalidCodexHome, {}}; }
    static CodexAppThreadStarterError invalidWorkingDirectory() { return {Kind::invalidWorkingDirectory, {}}; }
    static CodexAppThreadStarterError invalidThreadID() { return {Kind::invalidThreadID, {}}; }
    static CodexAppThreadStarterError startUncertain() { return {Kind::startUncertain, {}}; }
    static CodexAppThreadStarterError activeTurnUnavailable() { return {Kind::activeTurnUnavailable, {}}; }
    static CodexAppThreadStarterError threadBusy() { return {Kind::threadBusy, {}}; }
    static CodexAppThreadStarterError steerUncertain() { return {Kind::steerUncertain, {}}; }
    static CodexAppThreadStarterError invalidResponse() { return {Kind::invalidResponse, {}}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // the carried text (a description or a thread id)
    std::string errorDescription() const { return what(); }
    // The uncertain outcomes: the step may have taken effect in Codex; never send again by itself.
    bool isUncertain() const;
    bool operator==(const CodexAppThreadStarterError& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    CodexAppThreadStarterError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
};

struct CodexAppThreadStarter {
    using Environment = std::map<std::string, std::string>;

    std::filesystem::path codexHomeURL;                  // given to the child as CODEX_HOME
    std::optional<std::filesystem::path> executableURL;  // none: look for the Codex tool
    double timeoutSeconds = 15;                          // of each request; at least 1 s
    ConfigStore configStore;                             // its config.json gives the proxy settings
    CodexAppServerServices services;
    // This process's environment, which the child inherits; tests replace it.
    std::function<Environment()> processEnvironment;

    CodexAppThreadStarter(std::filesystem::path codexHome, std::optional<std::filesystem::path> executable, double timeout,
                          ConfigStore store, CodexAppServerServices services);

    // Each of these blocks for one or more requests to the app-server; call them off the
    // main thread. They throw CodexAppThreadStarterError (interruptActive may also pass on
    // a failure to write to the child as it came).
    CodexAppThreadStartReceipt start(const std::string& prompt, const std::filesystem::path& cwd, bool fullAccess) const;
    CodexAppThreadStartReceipt continueThread(const std::string& threadID, const std::string& message) const;
    CodexAppThreadSteerReceipt steerActive(const std::string& threadID, const std::string& expectedTurnID,
                                           const std::string& message) const;
    void interruptActive(const std::string& threadID) const;

    // Quick, for any thread (the main one included).
    std::optional<std::string> activeTurnID(const std::string& threadID) const;
    bool closeIdleSession(const std::string& threadID) const;

    // The time-out every request gets.
    double requestTimeout() const;
    // The text at `path` ("result" → … ) of a response line; nothing when any step is missing.
    static std::optional<std::string> nestedString(std::string_view line, std::initializer_list<std::string_view> path);

private:
    Environment makeEnvironment(const std::filesystem::path& home) const;
    std::shared_ptr<CodexAppServerConnection> openConnection(const Environment& environment) const;
    CodexAppThreadStartReceipt startTurn(const std::shared_ptr<CodexAppServerConnection>& connection,
                                         const std::string& threadID, const std::string& message) const;
};

}  // namespace veviva
