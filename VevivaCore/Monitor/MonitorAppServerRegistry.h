/*
 * Declares an adapter that lets the monitor reach the Codex request registry through its
 * AppServerRequestRegistry interface, so the monitor's code depends on that interface and not on
 * the concrete registry.
 */
#pragma once
// The monitor's view of the application's one Codex app-server request registry.
#include "VevivaCore/CodexAppServer/CodexAppServerRequests.h"
#include "VevivaCore/Monitor/MonitorServices.h"

#include <memory>

namespace veviva {

class MonitorAppServerRegistry final : public AppServerRequestRegistry {
public:
    explicit MonitorAppServerRegistry(std::shared_ptr<CodexAppServerRequests> requests);

    void setPresentationEnabled(bool enabled) override;
    Subscription observeChanges(std::function<void()> changed) override;
    std::vector<CodexAppServerPendingRequest> pendingRequests() const override;
    bool respondApproval(const std::string& id, bool allow) override;
    bool respondQuestions(const std::string& id, const QuestionAnswers& answers) override;
    bool cancel(const std::string& id) override;

private:
    // Shared, so the registry lives at least as long as this view; never null once constructed.
    std::shared_ptr<CodexAppServerRequests> requests_;
};

}  // namespace veviva
