#pragma once
// The monitor's neighbours over the real parts of the core: the trust of our Codex hooks
// read and written through a short-lived Codex app-server, and the Codex desktop app's
// processes (none on Linux, where the app does not exist).
#include "VevivaCore/CodexAppServer/CodexHookTrust.h"
#include "VevivaCore/CodexDesktop/CodexDesktopAppLocator.h"
#include "VevivaCore/Monitor/MonitorServices.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace veviva {

// The Codex hook command the monitor installs for `executable` (links resolved), as the
// hooks file holds it.
std::string installedCodexHookCommand(const std::filesystem::path& executable, const std::optional<std::string>& vevivaHome);

class AppServerHookStatusReader final : public CodexHookStatusReading {
public:
    AppServerHookStatusReader(std::optional<std::filesystem::path> codexExecutable, double timeout,
                              std::string installedCommand)
        : reader_(std::move(codexExecutable), timeout, std::move(installedCommand)) {}
    CodexHookRuntimeStatus read(const std::filesystem::path& codexHome) override { return reader_.readNow(codexHome); }

private:
    CodexHookRuntimeStatusReader reader_;
};

class AppServerHookTrustWriter final : public CodexHookTrustWriting {
public:
    AppServerHookTrustWriter(std::optional<std::filesystem::path> codexExecutable, double timeout,
                             std::string installedCommand)
        : command_(installedCommand), writer_(std::move(codexExecutable), timeout, std::move(installedCommand)) {}
    // The writer trusts only hooks with the installed command; an automatic trust that names
    // another command trusts nothing.
    int trust(const std::filesystem::path& codexHome, const std::optional<std::string>& onlyCommand) override;

private:
    std::string command_;
    CodexHookTrustWriter writer_;
};

// The desktop app's processes as the locator finds them; unavailable where the app cannot run.
class LocatedDesktopApp final : public DesktopAppLocator {
public:
    LocatedDesktopApp(std::shared_ptr<CodexDesktopAppLocator> locator, bool available)
        : locator_(std::move(locator)), available_(available) {}
    bool isAvailable() const override { return available_; }
    std::set<std::int32_t> runningProcessIDs() const override;

private:
    std::shared_ptr<CodexDesktopAppLocator> locator_;
    bool available_;
};

// Fills the hook trust factories and the desktop app's locator with the real ones. Without an
// executable no command is installed, and the quiet stand-ins stay.
void installSystemServices(MonitorServices& services, const std::optional<std::filesystem::path>& executable,
                           const std::optional<std::string>& vevivaHome);

}  // namespace veviva
