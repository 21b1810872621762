/*
 * Connects the monitor's service slots to the parts that deal with Codex. installSystemServices
 * works out the hook command once and gives a copy to both factories, so the status reader and the
 * trust writer compare hooks with the same text. Each factory call makes a new object with its own
 * time limit.
 */
#include "VevivaCore/Monitor/MonitorSystemServices.h"

#include "VevivaCore/Hooks/AgentHooks.h"
#include "VevivaCore/Support/WaitLimits.h"

namespace veviva {

std::string installedCodexHookCommand(const std::filesystem::path& executable,
                                      const std::optional<std::string>& vevivaHome) {
    std::error_code error;
    // canonical needs an existing path; with the error argument a failure is reported and not
    // thrown, and the path is used as given.
    const auto real = std::filesystem::canonical(executable, error);
    return AgentHookConfig::command((error ? executable : real).string(), CodingProvider::codex, vevivaHome);
}

int AppServerHookTrustWriter::trust(const std::filesystem::path& codexHome, const std::optional<std::string>& onlyCommand) {
    // Another command returns before the writer is asked; no command at all passes.
    if (onlyCommand && *onlyCommand != command_) return 0;
    return static_cast<int>(writer_.trustNow(codexHome));
}

std::set<std::int32_t> LocatedDesktopApp::runningProcessIDs() const {
    std::set<std::int32_t> ids;
    // Tested first, so the locator is not asked for processes when the app is unavailable.
    if (!available_) return ids;
    for (const auto& process : locator_->running())
        if (!process.terminated && process.pid > 0) ids.insert(process.pid);
    return ids;
}

void installSystemServices(MonitorServices& services, const std::optional<std::filesystem::path>& executable,
                           const std::optional<std::string>& vevivaHome) {
    // There is no Linux build of the desktop app: its poll never runs.
    services.desktopApps = std::make_shared<LocatedDesktopApp>(CodexDesktopAppLocator::system(), false);
    // The desktop app's locator is already set at this point; the hook factories keep what they
    // had.
    if (!executable) return;
    const std::string command = installedCodexHookCommand(*executable, vevivaHome);
    // Codex's app-server starts in seconds on a usual machine; ZADADIZU_CODEX_HOOKS_LIMIT
    // lengthens the wait where it cannot.
    services.makeHookStatusReader = [command](double timeout) -> std::unique_ptr<CodexHookStatusReading> {
        return std::make_unique<AppServerHookStatusReader>(
            std::nullopt, limits::lengthenedBy("ZADADIZU_CODEX_HOOKS_LIMIT", timeout), command);
    };
    // The command is captured by value because the factory outlives this function's locals.
    services.makeHookTrustWriter = [command](double timeout) -> std::unique_ptr<CodexHookTrustWriting> {
        return std::make_unique<AppServerHookTrustWriter>(
            std::nullopt, limits::lengthenedBy("ZADADIZU_CODEX_HOOKS_LIMIT", timeout), command);
    };
}

}  // namespace veviva
