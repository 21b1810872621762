#pragma once
// Requests that agents' hooks hold for the user (permissions, questions, plans), as the monitor
// shows them: the answers the user gives, each acting only while the request the user saw is
// still the row's current one; the queue behind a row's current request; and the bookkeeping
// that removes a request and moves the next one up. The monitor owns one and publishes the
// requests in `pendingApprovals` and `queuedApprovals`; its hook intake adds them.
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Monitor/AgentQuestion.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Monitor/MonitorTypes.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class CodexMonitorModel;

class MonitorHookRequests {
public:
    using Path = std::filesystem::path;

    explicit MonitorHookRequests(CodexMonitorModel& monitor) : monitor_(monitor) {}
    MonitorHookRequests(const MonitorHookRequests&) = delete;
    MonitorHookRequests& operator=(const MonitorHookRequests&) = delete;

    bool decide(const std::string& rowID, const std::string& requestID, AgentHookAdapter::ApprovalDecision decision);
    void decideAll(const std::string& rowID, bool allow, const std::set<std::string>& seenRequestIDs);
    int pendingApprovalCount(const std::string& rowID) const;
    bool answer(const std::string& rowID, const std::string& requestID, const AgentQuestion& question,
                const std::string& option);
    bool setCustomAnswer(const std::string& rowID, const std::string& requestID, const AgentQuestion& question,
                         const std::string& text);
    bool chooseExactly(const std::string& rowID, const std::string& requestID, const AgentQuestion& question,
                       const std::vector<std::string>& options);
    bool submitAnswers(const std::string& rowID, const std::string& requestID);
    bool decidePlan(const std::string& rowID, const std::string& requestID, const AgentHookAdapter::PlanDecision& decision);
    std::optional<Path> planFileURL(const std::string& rowID) const;
    bool answerInTerminal(const std::string& rowID, const std::string& requestID);
    void resolveApproval(const std::string& rowID, const std::string& requestID);
    void dropApproval(const std::string& rowID);
    void promoteQueuedApproval(const std::string& rowID);
    // The change rule of `pendingApprovals`: the last request gone and no prompt left.
    void pendingApprovalsChanged(const std::map<std::string, PendingApproval>& previous);

private:
    const PendingApproval* currentRequest(const std::string& rowID, const std::string& requestID) const;
    // The current request's draft changed by `change`, only while it is still `requestID`.
    bool editDraft(const std::string& rowID, const std::string& requestID,
                   const std::function<bool(ClaudeQuestionDraft&)>& change);
    bool sendReply(const std::string& rowID, const PendingApproval& request, const std::string& reply,
                   AlertSound::Interface sound);

    CodexMonitorModel& monitor_;
};

}  // namespace veviva
