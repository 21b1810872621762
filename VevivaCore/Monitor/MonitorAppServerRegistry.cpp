/*
 * Passes the monitor's calls straight on to the shared request registry, adding no state or checks
 * of its own beyond refusing a null registry at construction.
 */
#include "VevivaCore/Monitor/MonitorAppServerRegistry.h"

#include <stdexcept>

namespace veviva {

MonitorAppServerRegistry::MonitorAppServerRegistry(std::shared_ptr<CodexAppServerRequests> requests)
    : requests_(std::move(requests)) {
    // Tests the member because the parameter has already been moved from. The other methods use
    // the pointer unchecked, so they rely on this throw.
    if (!requests_) throw std::invalid_argument("the registry view needs a registry");
}

void MonitorAppServerRegistry::setPresentationEnabled(bool enabled) { requests_->setPresentationEnabled(enabled); }

// The caller gets the registry's own subscription, so nothing is tracked here.
Subscription MonitorAppServerRegistry::observeChanges(std::function<void()> changed) {
    return requests_->observeChanges(std::move(changed));
}

std::vector<CodexAppServerPendingRequest> MonitorAppServerRegistry::pendingRequests() const {
    return requests_->pendingRequests();
}

bool MonitorAppServerRegistry::respondApproval(const std::string& id, bool allow) {
    return requests_->respondApproval(id, allow);
}

bool MonitorAppServerRegistry::respondQuestions(const std::string& id, const QuestionAnswers& answers) {
    return requests_->respondQuestions(id, answers);
}

bool MonitorAppServerRegistry::cancel(const std::string& id) { return requests_->cancel(id); }

}  // namespace veviva
