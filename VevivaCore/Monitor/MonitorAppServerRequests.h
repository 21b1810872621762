#pragma once
// Requests that Codex app-servers hold for the user, as the monitor shows them: the registry
// mirrored into rows that keep their answer drafts and their arrival order, one alert per batch
// of new requests, and the decisions, answers and cancels carried back to the registry. The
// monitor owns one and publishes the rows in `pendingAppServerRequests`.
#include "Platform/Published.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class CodexMonitorModel;

class MonitorAppServerRequests {
public:
    explicit MonitorAppServerRequests(CodexMonitorModel& monitor) : monitor_(monitor) {}
    MonitorAppServerRequests(const MonitorAppServerRequests&) = delete;
    MonitorAppServerRequests& operator=(const MonitorAppServerRequests&) = delete;

    // Hearing the registry's changes, from start() to stop().
    void observe();
    void stopObserving() { appServerObserver_.reset(); }
    bool isObserving() const { return appServerObserver_.active(); }
    void clearOrder() { appServerRequestOrder_.clear(); }

    bool hasAppServerRequest(const std::string& sessionID, std::optional<CodexAppServerPendingRequest::Kind> kind) const;
    std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const;
    const std::vector<std::string>& appServerRequestOrder() const { return appServerRequestOrder_; }
    void applyAppServerPresentation();
    void setRemoteEnabled(bool enabled);
    bool remoteEnabled() const { return remoteEnabled_; }
    void refreshAppServerRequests();
    void decideAppServerRequest(const std::string& rowID, bool allow);
    void selectAppServerOption(const std::string& rowID, const std::string& questionID, const std::string& label);
    void setAppServerCustomAnswer(const std::string& rowID, const std::string& questionID, const std::string& text);
    void submitAppServerAnswers(const std::string& rowID);
    bool decideAppServerRequest(const std::string& rowID, const std::string& requestID, bool allow);
    bool selectAppServerOption(const std::string& rowID, const std::string& requestID, const std::string& questionID,
                               const std::string& label);
    bool setAppServerCustomAnswer(const std::string& rowID, const std::string& requestID, const std::string& questionID,
                                  const std::string& text);
    bool submitAppServerAnswers(const std::string& rowID, const std::string& requestID);
    void cancelAppServerRequest(const std::string& rowID);

private:
    // The row's draft changed by `change`, only while the row still shows `requestID`.
    bool editDraft(const std::string& rowID, const std::string& requestID,
                   const std::function<bool(CodexAnswerDraft&)>& change);
    CodexMonitorModel& monitor_;
    Subscription appServerObserver_;
    bool remoteEnabled_ = false;
    std::vector<std::string> appServerRequestOrder_;
};

}  // namespace veviva
