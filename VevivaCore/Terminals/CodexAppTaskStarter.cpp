/*
 * Turns one blocking start of a Codex thread into a single answer for the caller: nothing on
 * success, otherwise a text and a flag telling whether the thread may exist all the same. `start`
 * builds a fresh starter for each call, runs it on the executor and posts the answer to the main
 * queue.
 */
#include "VevivaCore/Terminals/CodexAppTaskStarter.h"

namespace veviva {

CodexAppTaskStarter::CodexAppTaskStarter(CodexAppServerServices services, std::shared_ptr<BackgroundExecutor> executor,
                                         std::shared_ptr<MainQueue> mainQueue, ConfigStore store)
    : services_(std::move(services)),
      executor_(std::move(executor)),
      queue_(std::move(mainQueue)),
      store_(std::move(store)) {}

CodexStartFailure CodexAppTaskStarter::failure(const CodexAppThreadStarterError& error) {
    using Kind = CodexAppThreadStarterError::Kind;
    // These two kinds leave it open whether the thread was made; with the others the panel is told
    // it was not.
    const bool uncertain = error.kind() == Kind::startUncertain || error.kind() == Kind::turnStartUncertain;
    return {error.errorDescription(), uncertain};
}

void CodexAppTaskStarter::start(const std::string& prompt, const std::filesystem::path& cwd, bool fullAccess,
                                const std::filesystem::path& codexHome,
                                std::function<void(std::optional<CodexStartFailure>)> done) {
    CodexAppThreadStarter starter(codexHome, std::nullopt, timeoutSeconds, store_, services_);
    if (processEnvironment) starter.processEnvironment = processEnvironment;
    // The job holds copies and the shared queue, not `this`, so it may outlive this object.
    executor_->run([starter = std::move(starter), prompt, cwd, fullAccess, queue = queue_, done = std::move(done)] {
        std::optional<CodexStartFailure> failed;
        try {
            starter.start(prompt, cwd, fullAccess);
        } catch (const CodexAppThreadStarterError& error) {
            failed = failure(error);
        } catch (const std::exception& error) {
            // Nothing the starter names: whether the thread exists is not known.
            failed = CodexStartFailure{error.what(), true};
        }
        queue->post([done, failed] {
            if (done) done(failed);
        });
    });
}

}  // namespace veviva
