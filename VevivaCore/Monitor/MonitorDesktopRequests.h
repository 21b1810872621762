#pragma once
// Requests that the Codex desktop app holds for the user, as the monitor shows them: the pure
// rules that merge its logs, its IPC snapshots and the previous poll into one list with stable
// ids; the 0.75 s poll that finds them off the main thread; and the decisions and answers sent
// back over its IPC socket, guarded by the identity of the request the user saw. The monitor
// owns one and publishes the rows in `pendingDesktopApprovals`.
#include "Platform/Date.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class CodexMonitorModel;

class MonitorDesktopRequests {
public:
    using Path = std::filesystem::path;

    explicit MonitorDesktopRequests(CodexMonitorModel& monitor);
    MonitorDesktopRequests(const MonitorDesktopRequests&) = delete;
    MonitorDesktopRequests& operator=(const MonitorDesktopRequests&) = delete;

    // ---- Merge rules ----
    static std::vector<DesktopApprovalRecord> mergeDesktopApprovals(const std::vector<DesktopApprovalRecord>& logApprovals,
                                                                    const std::optional<DesktopIPCSnapshot>& snapshot,
                                                                    const std::vector<DesktopApprovalRecord>& previous);
    static CodexSessionSnapshot overlayDesktopApprovals(CodexSessionSnapshot snapshot,
                                                        const std::vector<DesktopApprovalRecord>& approvals);
    static std::vector<DesktopApprovalRecord> unresolvedDesktopApprovals(std::vector<DesktopApprovalRecord> approvals,
                                                                         const std::vector<CodingSession>& sessions,
                                                                         const std::set<std::string>& archivedThreadIDs);
    static std::map<std::string, PendingDesktopQuestion> reconcileDesktopQuestionDrafts(
        const std::map<std::string, PendingDesktopQuestion>& drafts,
        const std::map<std::string, DesktopApprovalRecord>& approvals);

    // ---- Discovery ----
    struct DiscoveryBatch {
        std::vector<std::string> threadIDs;
        std::int64_t nextOffset = 0;
        bool operator==(const DiscoveryBatch&) const = default;
    };
    // A window that rotates over the eligible threads from poll to poll.
    static DiscoveryBatch desktopApprovalDiscoveryBatch(const std::vector<std::string>& candidates,
                                                        const std::set<std::string>& archivedThreadIDs, std::int64_t offset,
                                                        const std::optional<std::string>& prioritizedThreadID,
                                                        std::int64_t limit);
    // The logs are read only for the default Codex home.
    static std::vector<DesktopApprovalRecord> readDesktopApprovals(const Path& home, const Path& defaultHome,
                                                                   DesktopApprovalLogReader& reader, Date now);

    // ---- The poll ----
    // Polling from start() to stop(), where the desktop app can run.
    void startPolling();
    // Cancels the poll and forgets every request and what discovery knew.
    void stop();
    // Drops the poll in flight (its answer would come from an older read).
    void cancelPoll();
    // Another Codex home: its archive and discovery start over and the rows go.
    void forgetHome();
    void refreshDesktopApprovals(const std::vector<DesktopApprovalRecord>& approvals);
    void refreshDesktopApprovalLogs();

    // ---- Rows ----
    // The pending desktop approvals in display order.
    std::vector<DesktopApprovalRecord> orderedDesktopApprovals() const;
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const;
    const std::vector<std::string>& desktopApprovalOrder() const { return desktopApprovalOrder_; }
    const std::set<std::string>& archivedDesktopThreadIDs() const { return archivedDesktopThreadIDs_; }
    std::uint64_t desktopApprovalRevision() const { return desktopApprovalRevision_; }
    bool isPolling() const { return desktopApprovalTask_ != nullptr; }

    // ---- Decisions ----
    bool canAllowDesktopApproval(const std::string& rowID) const;
    bool canDenyDesktopApproval(const std::string& rowID) const;
    bool canDecideDesktopApproval(const std::string& rowID) const;
    bool canAllowDesktopApprovalForSession(const std::string& rowID) const;
    bool canEditDesktopQuestions(const std::string& rowID) const;
    void decideDesktopApproval(const std::string& rowID, const std::string& expectedIdentity, bool allow);
    void decideDesktopApprovalForSession(const std::string& rowID, const std::string& expectedIdentity);
    void selectDesktopQuestionOption(const std::string& rowID, const std::string& questionID, const std::string& label);
    void setDesktopQuestionCustomAnswer(const std::string& rowID, const std::string& questionID, const std::string& text);
    void submitDesktopQuestionAnswers(const std::string& rowID);

private:
    struct Poll {
        bool cancelled = false;
    };
    void applyDesktopPoll(const std::shared_ptr<Poll>& task, std::uint64_t token, std::uint64_t revision,
                          std::vector<DesktopApprovalRecord> merged, std::set<std::string> archived,
                          std::int64_t knownOffset, std::optional<std::int64_t> activeOffset);
    void submitDesktopRequest(const std::string& rowID, const DesktopIPCRequest& request,
                              std::function<void(DesktopIPCConnection&)> action);
    // The row's question draft changed by `change`, while its answers can be edited.
    void editDraft(const std::string& rowID, const std::function<bool(CodexAnswerDraft&)>& change);
    // What discovery knew: the archived threads, both windows' offsets and the row shown.
    void forgetDiscovery();

    CodexMonitorModel& monitor_;
    RepeatingTimer desktopApprovalTimer_;
    std::shared_ptr<Poll> desktopApprovalTask_;
    std::shared_ptr<DesktopApprovalLogReader> desktopApprovalReader_;
    std::shared_ptr<DesktopIPCConnection> desktopIPC_;
    std::uint64_t desktopApprovalRevision_ = 0;
    std::set<std::string> archivedDesktopThreadIDs_;
    std::int64_t desktopApprovalDiscoveryOffset_ = 0;
    std::int64_t desktopActiveDiscoveryOffset_ = 0;
    std::optional<std::string> visibleDesktopApprovalRowID_;
    std::map<std::string, std::string> desktopSubmissionIdentities_;
    std::set<std::int32_t> desktopProcessIDs_;
    Date nextDesktopDiscoveryAt_ = Date::min();
    std::vector<std::string> desktopApprovalOrder_;
};

}  // namespace veviva
