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
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace veviva {

class CodexMonitorModel;

class MonitorHookRequests {
public:
    using Path = std::filesystem::path;

    // How long an answer's follow-up waits for the hooks to take their replies at most: a hook
    // that keeps its end open past it is let go.
    static constexpr double replyTakenWithin = 0.25;

    explicit MonitorHookRequests(CodexMonitorModel& monitor) : monitor_(monitor) {}
    ~MonitorHookRequests();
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
    // Replies written whose follow-up waits until their hooks took them.
    struct Handoff {
        std::vector<std::shared_ptr<HookResponder>> waiting;        // written, not taken yet
        std::vector<std::pair<std::string, std::string>> answered;  // row and request
        std::function<void()> followUp;
        bool done = false;
    };

    // Writes `reply` to the request's hook, and holds the request from any other answer until
    // the handoff's follow-up ran. True when the whole reply got through.
    bool hand(const std::string& rowID, const PendingApproval& request, const std::string& reply,
              const std::shared_ptr<Handoff>& handoff);
    // The follow-up runs once every hook that got its reply has taken it, or after the bound.
    void afterTaken(const std::shared_ptr<Handoff>& handoff);
    void finish(const std::shared_ptr<Handoff>& handoff);
    // Answered, its follow-up not run yet: no second answer reaches it.
    bool answering(const std::string& rowID, const std::string& requestID) const;

    const PendingApproval* currentRequest(const std::string& rowID, const std::string& requestID) const;
    // The current request's draft changed by `change`, only while it is still `requestID`.
    bool editDraft(const std::string& rowID, const std::string& requestID,
                   const std::function<bool(ClaudeQuestionDraft&)>& change);
    bool sendReply(const std::string& rowID, const PendingApproval& request, const std::string& reply,
                   AlertSound::Interface sound);

    CodexMonitorModel& monitor_;
    // The handoffs still waiting, owned here alone (what is being answered).
    std::vector<std::shared_ptr<Handoff>> handoffs_;
};

}  // namespace veviva
