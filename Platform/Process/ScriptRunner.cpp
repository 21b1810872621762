/*
 * Provides the shared runner that refuses all scripts, and a simulated one that records each
 * script and answers through a handler. One mutex guards the simulated runner's handler, permitted
 * list and record.
 */
#include "Platform/Process/ScriptRunner.h"

namespace veviva {

std::shared_ptr<ScriptRunner> ScriptRunner::system() {
    static auto runner = std::make_shared<UnavailableScriptRunner>();
    return runner;
}

void SimulatedScriptRunner::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<std::string> SimulatedScriptRunner::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

void SimulatedScriptRunner::setPermitted(std::vector<std::string> bundleIdentifiers) {
    std::lock_guard lock(mutex_);
    permitted_ = std::move(bundleIdentifiers);
}

bool SimulatedScriptRunner::isPermitted(const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& id : permitted_)
        if (id == bundleIdentifier) return true;
    return false;
}

std::optional<ScriptOutcome> SimulatedScriptRunner::run(const std::string& source) {
    // The handler is copied under the lock and called after its release, so it can call scripts or
    // setHandler without a deadlock. The script is recorded even when no handler is set.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        scripts_.push_back(source);
        handler = handler_;
    }
    if (!handler) return ScriptOutcome{.text = std::string()};
    return handler(source);
}

}  // namespace veviva
