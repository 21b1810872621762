/*
 * Carries out the phone's requests to sessions, terminals and Codex threads, and turns exceptions
 * from the Claude and Codex calls into text that can be shown. Terminal calls first check that the
 * services they need are there, then go to ClaudeTerminalJump or TerminalCommand. Claude and Codex
 * calls build a fresh helper for each request from the executables and services given at
 * construction.
 */
#include "VevivaCore/Remote/Commands/RemoteRoads.h"

#include "VevivaCore/Claude/ClaudeAgentControl.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Terminals/TerminalCommand.h"

#include <set>

namespace veviva {

namespace {

const char* const roadsUnverified = "无法核对这个会话的进程与原终端，未发送消息。";

// Rethrows the stored exception to read its text; anything not derived from std::exception gets a
// fixed phrase.
std::string roadsDescribed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace

// codex_ and terminals_ are copied before routes_ takes the parameters by move. Members are
// initialised in declaration order, so routes_ has to stay declared after them.
LiveRemoteRoads::LiveRemoteRoads(CodexAppServerServices codex, std::shared_ptr<const TerminalServices> terminals,
                                 std::shared_ptr<UserDefaults> defaults,
                                 std::optional<std::filesystem::path> codexExecutable,
                                 std::optional<std::filesystem::path> claudeExecutable)
    : codex_(codex),
      terminals_(terminals),
      defaults_(std::move(defaults)),
      codexExecutable_(codexExecutable),
      claudeExecutable_(claudeExecutable),
      routes_(std::move(codex), std::move(terminals), std::move(codexExecutable), std::move(claudeExecutable)) {}

// Without terminals or defaults the answer is false, as for a backend other than the two named
// here, and startTask then asks for no consent.
bool LiveRemoteRoads::scriptedTerminal() const {
    if (!terminals_ || !defaults_) return false;
    const auto backend = TerminalCommand::backend(*defaults_, *terminals_);
    return backend == TerminalCommand::Backend::iTerm || backend == TerminalCommand::Backend::terminalApp;
}

std::optional<std::string> LiveRemoteRoads::verifiedTTY(const CodingSession& session) {
    if (!terminals_) return std::nullopt;
    return ClaudeTerminalJump::verifiedTTY(session, *terminals_);
}

ClaudeTerminalJump::Result LiveRemoteRoads::interrupt(const CodingSession& session) {
    if (!terminals_) return ClaudeTerminalJump::Result::unavailable(roadsUnverified);
    // Applications without a bundle identifier are left out; with no application list the set
    // stays empty.
    std::set<std::string> running;
    if (terminals_->applications)
        for (const auto& application : terminals_->applications->running())
            if (application.bundleIdentifier) running.insert(*application.bundleIdentifier);
    return ClaudeTerminalJump::interrupt(session, running, *terminals_);
}

std::optional<std::string> LiveRemoteRoads::stopClaude(const std::filesystem::path& claudeHome,
                                                       const CodingSession& session) {
    // An exception from the stop ends here as text, so it does not escape on the executor that
    // runs this call.
    try {
        ClaudeAgentControl(claudeHome, claudeExecutable_).stop(session);
        return std::nullopt;
    } catch (...) {
        return roadsDescribed(std::current_exception());
    }
}

std::optional<std::string> LiveRemoteRoads::interruptCodex(const std::filesystem::path& codexHome,
                                                           const std::string& threadID) {
    try {
        CodexAppThreadStarter(codexHome, codexExecutable_, 20, ConfigStore(), codex_).interruptActive(threadID);
        return std::nullopt;
    } catch (...) {
        return roadsDescribed(std::current_exception());
    }
}

ClaudeTerminalJump::Result LiveRemoteRoads::runInTerminal(const std::string& line) {
    // startTask reads this result through isMatched and passes its text on as the reason for the
    // failure.
    if (!terminals_ || !defaults_) return ClaudeTerminalJump::Result::unavailable("无法打开终端。");
    return TerminalCommand::run(line, *defaults_, *terminals_);
}

RemoteCodexStart LiveRemoteRoads::startCodex(const std::filesystem::path& codexHome, const std::string& prompt,
                                             const std::filesystem::path& folder, bool fullAccess) {
    try {
        // A throw leaves threadID empty and fills the failure text; startTask tests the id, not
        // the text.
        auto receipt =
            CodexAppThreadStarter(codexHome, codexExecutable_, 20, ConfigStore(), codex_).start(prompt, folder, fullAccess);
        return {receipt.threadID, {}};
    } catch (...) {
        return {std::nullopt, roadsDescribed(std::current_exception())};
    }
}

}  // namespace veviva
