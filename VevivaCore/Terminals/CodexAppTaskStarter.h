#pragma once
// The new-task panel's Codex start: a thread and its first turn through a Codex app-server
// of this program's own (the held connection keeps the turn's requests coming to the
// island). The start blocks, so it runs on the executor; its outcome comes back on the main
// queue.
#include "Platform/BackgroundExecutor.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/CodexAppServer/CodexAppServerServices.h"
#include "VevivaCore/CodexAppServer/CodexAppThreadStarter.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Terminals/NewTaskPanelModel.h"

#include <functional>
#include <memory>
#include <optional>

namespace veviva {

class CodexAppTaskStarter final : public CodexThreadStarter {
public:
    static constexpr double timeoutSeconds = 20;

    CodexAppTaskStarter(CodexAppServerServices services, std::shared_ptr<BackgroundExecutor> executor,
                        std::shared_ptr<MainQueue> mainQueue, ConfigStore store);

    void start(const std::string& prompt, const std::filesystem::path& cwd, bool fullAccess,
               const std::filesystem::path& codexHome, std::function<void(std::optional<CodexStartFailure>)> done) override;

    // The panel's view of a start's failure: its text, and whether the thread may exist.
    static CodexStartFailure failure(const CodexAppThreadStarterError& error);

    // Replaced in tests: the starter's own environment for the app-server it runs.
    std::function<CodexAppThreadStarter::Environment()> processEnvironment;

private:
    CodexAppServerServices services_;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<MainQueue> queue_;
    ConfigStore store_;
};

}  // namespace veviva
