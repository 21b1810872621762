#pragma once
// The session monitor: the one live model of every agent session, every request that waits
// for the user and the settings of the island and the sounds. It polls the agents' readers on its own timers,
// merges them with the sessions known from hooks, and publishes the result in observable
// fields that the island, the cards, the shell, the remote assistant and the settings read.
//
// Everything here runs on the main thread. Reads run on the injected background executor
// and come back through the injected main queue; a result whose generation no longer
// matches is dropped without any change.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ProcessTable.h"
#include "Platform/Published.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Hooks/HookSessions.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Monitor/IslandSettings.h"
#include "VevivaCore/Monitor/MonitorAlerts.h"
#include "VevivaCore/Monitor/MonitorAppServerRequests.h"
#include "VevivaCore/Monitor/MonitorArchive.h"
#include "VevivaCore/Monitor/MonitorDesktopRequests.h"
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Monitor/MonitorHookRequests.h"
#include "VevivaCore/Monitor/MonitorNavigator.h"
#include "VevivaCore/Monitor/MonitorReaders.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Monitor/MonitorUsage.h"
#include "VevivaCore/Monitor/SetupState.h"
#include "VevivaCore/Monitor/SoundSettings.h"
#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "VevivaCore/Support/HotKey.h"
#include "VevivaCore/Terminals/TaskLaunch.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veviva {

// What the monitor is built on. Missing members get the real system's (the clock, the
// shared background pool, the real readers, quiet neighbours, the process environment).
struct MonitorDependencies {
    std::shared_ptr<MainQueue> mainQueue;  // required
    std::shared_ptr<Clock> clock;
    std::shared_ptr<BackgroundExecutor> executor;
    // What a click waits on (jumps, task starts and removals, answers to the desktop app's
    // requests); default: `executor` when given, else BackgroundExecutor::awaited().
    std::shared_ptr<BackgroundExecutor> awaited;
    std::shared_ptr<MonitorReaders> readers;
    MonitorServices services;
    std::shared_ptr<const ProcessTable> processes;
    // An environment variable; nothing when it is not set.
    std::function<std::optional<std::string>(const std::string& name)> environment;
    std::optional<std::filesystem::path> userHome;
    // The configuration folder (the hook socket, the status-line bridge's files); default: the
    // ConfigStore root.
    std::optional<std::filesystem::path> configurationFolder;
    // The home a relay started without VEVIVA_HOME looks in; default: the account's.
    std::optional<std::filesystem::path> accountHome;
    // The program the installed hook command runs; default: the running executable.
    std::optional<std::filesystem::path> executable;
};

class CodexMonitorModel {
public:
    using Path = std::filesystem::path;

    CodexMonitorModel(std::shared_ptr<UserDefaults> preferences, MonitorDependencies dependencies);
    CodexMonitorModel(const CodexMonitorModel&) = delete;
    CodexMonitorModel& operator=(const CodexMonitorModel&) = delete;
    // Releases everything; stops nothing (call stop() first).
    ~CodexMonitorModel();

    // Fired before any published field is assigned.
    WillChangeSignal willChange;

    // ---- Published state, in declaration order ----
    MonitorField<std::vector<CodingSession>> sessions{willChange};
    MonitorField<std::vector<std::string>> diagnostics{willChange};
    MonitorField<std::optional<Date>> lastRefresh{willChange};
    MonitorField<bool> isRefreshing{willChange, false};
    MonitorField<std::optional<std::string>> readError{willChange};
    MonitorField<std::set<std::string>> unreadIDs{willChange};
    MonitorField<std::int64_t> autoArchiveMinutes{willChange, MonitorSetting::autoArchiveMinutes.defaultValue};
    MonitorField<std::optional<CodingSession>> latestActivity{willChange};
    MonitorField<bool> workMapEnabled{willChange, MonitorSetting::workMapEnabled.defaultValue};
    IslandSettings island{willChange};
    SoundSettings sound{willChange};
    MonitorField<bool> claudeUsageBridge{willChange, MonitorSetting::claudeUsageBridge.defaultValue};
    MonitorField<std::map<CodingProvider, AgentUsage>> usage{willChange};
    MonitorField<std::map<std::string, double>> contextRemaining{willChange};
    MonitorField<std::optional<std::string>> usageBridgeError{willChange};
    MonitorField<std::map<std::string, ToolActivity>> toolActivities{willChange};
    MonitorField<std::vector<IslandDisplayOption>> displays{willChange};
    MonitorField<Path> codexHome{willChange};
    MonitorField<Path> claudeHome{willChange};
    MonitorField<std::set<CodingProvider>> availableProviders{willChange};
    MonitorField<std::map<CodingProvider, std::string>> providerIssues{willChange};
    MonitorField<std::optional<HotKey>> nextTaskHotKey{willChange};
    MonitorField<std::optional<std::string>> nextTaskHotKeyError{willChange};
    MonitorField<std::optional<HotKey>> switcherHotKey{willChange};
    MonitorField<std::optional<std::string>> switcherHotKeyError{willChange};
    MonitorField<std::optional<HotKey>> newTaskHotKey{willChange};
    MonitorField<std::optional<std::string>> newTaskHotKeyError{willChange};
    MonitorField<std::map<std::string, HotKey>> launchHotKeys{willChange};
    MonitorField<std::map<std::string, std::string>> launchHotKeyErrors{willChange};
    MonitorField<bool> hooksEnabled{willChange, MonitorSetting::hooksEnabled.defaultValue};
    MonitorField<std::map<CodingProvider, HookStatus>> hookStatus{willChange};
    MonitorField<std::map<CodingProvider, Date>> lastHookEvent{willChange};
    MonitorField<std::map<std::string, HookTerminal>> hookTerminals{willChange};
    MonitorField<std::map<std::string, std::vector<PendingApproval>>> queuedApprovals{willChange};
    MonitorField<std::map<std::string, PendingApproval>> pendingApprovals{willChange};
    MonitorField<std::map<std::string, PendingAppServerRequest>> pendingAppServerRequests{willChange};
    MonitorField<std::map<std::string, DesktopApprovalRecord>> pendingDesktopApprovals{willChange};
    MonitorField<std::map<std::string, DesktopApprovalSubmissionState>> desktopApprovalSubmissions{willChange};
    MonitorField<std::map<std::string, PendingDesktopQuestion>> desktopQuestionDrafts{willChange};
    MonitorField<std::optional<std::string>> latestAttentionRowID{willChange};
    MonitorField<std::map<std::string, std::string>> summaries{willChange};
    MonitorField<std::map<std::string, std::string>> summaryIcons{willChange};
    MonitorField<std::map<std::string, std::vector<Path>>> artifacts{willChange};
    MonitorField<bool> codexTrusting{willChange, false};
    MonitorField<std::optional<std::string>> codexTrustError{willChange};

    // ---- Callbacks, assigned once after construction; an unset one does nothing ----
    std::function<void()> onTaskHotKeysChanged;
    std::function<void()> onNewTask;
    std::function<void(const std::string& text, const std::optional<CodingSession>& session)> onNotice;
    std::function<void(bool)> onApprovalsChanged;
    std::function<void(bool)> onIslandVisibilityChanged;
    std::function<void()> onIslandScreenChanged;
    std::function<void()> onChange;
    std::function<void()> onWillPrompt;
    std::function<void(const std::string& rowID, const std::string& prompt)> onClaudePromptSubmitted;

    // ---- Refresh cycle ----
    void start();
    void stop();
    // One refresh pass, or one more after the running one.
    void refresh();
    Path home(CodingProvider provider) const;
    // Lets the user choose a provider's data folder and reads it anew.
    void selectHome(CodingProvider provider);
    bool isStarted() const { return timer_.isRunning(); }

    // ---- Publication ----
    void publishActivityState();
    // For every running session, when its current run began.
    static std::map<std::string, Date> runningSince(const std::vector<CodingSession>& sessions,
                                                    const std::map<std::string, Date>& previous);
    const std::map<std::string, Date>& runningSince() const { return runningSince_; }

    // ---- Settings ----
    // The screen the island shows on, from the current screens; nothing while the chosen one is gone.
    std::optional<IslandDisplayOption> islandScreen() const;
    // Why the island is not on the chosen screen as expected; computed from `displays`.
    std::optional<std::string> islandDisplayMessage() const;
    // One agent's connection condensed for the settings and the onboarding; a pure read.
    SetupState agentState(CodingProvider provider) const { return veviva::agentState(agentConnection(), provider); }
    AgentConnection agentConnection() const {
        return {availableProviders(), providerIssues(), hooksEnabled(), hookStatus()};
    }

    // ---- Owned objects ----
    // Made on first use.
    SummaryService& summarizer();
    ArtifactService& artifactTracker();
    bool hasSummarizer() const { return summarizer_ != nullptr; }
    bool hasArtifactTracker() const { return artifactTracker_ != nullptr; }
    VoiceService& voice() { return *voice_; }
    const CodingSessionMonitor& activity() const { return activity_; }
    const std::map<std::string, Date>& readAt() const { return archive_->readAt(); }
    const std::map<std::string, Date>& archived() const { return archive_->archived(); }
    const UserDefaults& preferences() const { return *preferences_; }

    // ---- Hook sessions and requests (intake below, answers in MonitorHookRequests) ----
    // A Codex terminal session without a process of its own gets its hook row's agent process.
    static CodingSession withHookTerminal(const CodingSession& session, const std::optional<HookTerminal>& terminal);
    // Makes the oldest open queued request current when the row has none.
    void promoteQueuedApproval(const std::string& rowID) { hookRequests_->promoteQueuedApproval(rowID); }

    // ---- Archive (MonitorArchive) and the activity notice ----
    bool isArchived(const CodingSession& session) const { return archive_->isArchived(session); }
    void clearActivityNotice();
    void showActivityNotice(const CodingSession& session);

    // ---- Hook intake ----
    // One hook event from the bridge. A waiting event comes with its responder, which the
    // monitor answers or closes (at once when no request can be held). `prepared` is its
    // request as worked out off the main thread; without it the request is worked out here.
    void receive(const HookMessage& message, std::shared_ptr<HookResponder> responder,
                 std::shared_ptr<const PreparedHookRequest> prepared = nullptr);
    // The agent that ran the hook: the parent of the relay process at the other end of the
    // socket. A parent the payload claims is not believed; nothing when the relay is unknown.
    static std::optional<std::int32_t> verifiedAgentPID(const HookMessage& message);

    // ---- Hook approvals, questions and plans (MonitorHookRequests) ----
    // Every decision names the request the user saw and acts only while that request is
    // still the row's current one; the result tells whether a reply went to the agent.
    bool decide(const std::string& rowID, const std::string& requestID, AgentHookAdapter::ApprovalDecision decision) {
        return hookRequests_->decide(rowID, requestID, decision);
    }
    // Allows or denies the row's plain permission requests, current and queued, among those
    // the user saw; questions, plans and requests the card cannot answer stay.
    void decideAll(const std::string& rowID, bool allow, const std::set<std::string>& seenRequestIDs) {
        hookRequests_->decideAll(rowID, allow, seenRequestIDs);
    }
    int pendingApprovalCount(const std::string& rowID) const { return hookRequests_->pendingApprovalCount(rowID); }
    bool answer(const std::string& rowID, const std::string& requestID, const AgentQuestion& question,
                const std::string& option) {
        return hookRequests_->answer(rowID, requestID, question, option);
    }
    bool setCustomAnswer(const std::string& rowID, const std::string& requestID, const AgentQuestion& question,
                         const std::string& text) {
        return hookRequests_->setCustomAnswer(rowID, requestID, question, text);
    }
    // The question's chosen options become exactly `options` (typed answers choose the set,
    // never toggle); false when the request is no longer current or an option is not offered.
    bool chooseExactly(const std::string& rowID, const std::string& requestID, const AgentQuestion& question,
                       const std::vector<std::string>& options) {
        return hookRequests_->chooseExactly(rowID, requestID, question, options);
    }
    bool submitAnswers(const std::string& rowID, const std::string& requestID) {
        return hookRequests_->submitAnswers(rowID, requestID);
    }
    bool decidePlan(const std::string& rowID, const std::string& requestID, const AgentHookAdapter::PlanDecision& decision) {
        return hookRequests_->decidePlan(rowID, requestID, decision);
    }
    std::optional<Path> planFileURL(const std::string& rowID) const { return hookRequests_->planFileURL(rowID); }
    // Closes the request without a reply, so the agent asks in its own terminal.
    bool answerInTerminal(const std::string& rowID, const std::string& requestID) {
        return hookRequests_->answerInTerminal(rowID, requestID);
    }
    // Removes one request (its connection is the caller's) and moves the next one up.
    void resolveApproval(const std::string& rowID, const std::string& requestID) {
        hookRequests_->resolveApproval(rowID, requestID);
    }
    // Removes every request of the row and closes their connections without a reply.
    void dropApproval(const std::string& rowID) { hookRequests_->dropApproval(rowID); }

    // ---- Alerts (MonitorAlerts) ----
    // The event's sound when sounds and the event are on, unless a spoken line replaces it.
    void chime(AlertSound::Event event, bool announced) { alerts_->chime(event, announced); }
    // A phone push titled with the provider and the kind; a thread id finds its Codex session.
    void push(PushKind kind, CodingProvider provider, const std::optional<CodingSession>& session,
              const std::optional<std::string>& threadID, const std::string& detail) {
        alerts_->push(kind, provider, session, threadID, detail);
    }
    // The sounds of a session start and of a submitted prompt (too many prompts: spam).
    void lifecycleSound(const HookMessage& message, Date now) { alerts_->lifecycleSound(message, now); }

    // ---- Ordering and attention ----
    // 0 needs the user, 1 unread, 2 running, 3 the rest.
    int listGroup(const CodingSession& session) const;
    static std::vector<CodingSession> ordered(std::vector<CodingSession> sessions,
                                              const std::function<int(const CodingSession&)>& group,
                                              const std::map<std::string, Date>& runningSince);
    std::vector<CodingSession> orderedSessions() const { return *orderedList(); }
    // The same order, kept until a value it depends on changes: shared, so that a reader may
    // hold it across a change.
    std::shared_ptr<const std::vector<CodingSession>> orderedList() const;
    std::vector<CodingSession> attentionSessions() const;
    // The next session of the attention list after the last hop (forgotten after 10 s).
    std::optional<CodingSession> nextAttentionSession(Date now);
    int attentionCount() const;
    int blockedCount() const;
    int runningCount() const;
    std::optional<CodingSession> longestWaiting() const;
    int count(CodingProvider provider, CodingSessionStatus status) const;
    bool rowHeadlineIsTitle(const CodingSession& session) const;
    bool rowShowsPrompt(const CodingSession& session) const;
    static bool sameText(std::string_view a, std::string_view b);
    // Sessions whose agent still runs.
    std::vector<CodingSession> liveSessions() const;
    void remindAttention();
    bool showsWorkMap() const { return workMapEnabled(); }

    // ---- Unread and archive ----
    void markRead(const CodingSession& session);
    void archive(const std::vector<CodingSession>& sessions) { archive_->archive(sessions); }
    void unarchive(const std::string& id) { archive_->unarchive(id); }

    // ---- Codex app-server and desktop requests ----
    bool hasAppServerRequest(const std::string& sessionID,
                             std::optional<CodexAppServerPendingRequest::Kind> kind = std::nullopt) const {
        return appServer_->hasAppServerRequest(sessionID, kind);
    }
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const {
        return desktop_->desktopApprovalRowID(sessionID);
    }
    // The pending desktop approvals in display order.
    std::vector<DesktopApprovalRecord> orderedDesktopApprovals() const { return desktop_->orderedDesktopApprovals(); }
    void refreshDesktopApprovals(const std::vector<DesktopApprovalRecord>& approvals) {
        desktop_->refreshDesktopApprovals(approvals);
    }
    void refreshDesktopApprovalLogs() { desktop_->refreshDesktopApprovalLogs(); }
    void refreshAppServerRequests() { appServer_->refreshAppServerRequests(); }
    bool remoteEnabled() const { return appServer_->remoteEnabled(); }

    // ---- Usage and hooks ----
    void refreshUsage(Date now) { meters_->refresh(now); }
    void refreshCodexHookStatus(bool force);
    void cancelCodexHookStatusRefresh();
    void applyHooks();
    // The folders an agent's data folder would appear in (their parents that exist now),
    // for a watch that hears when an agent is installed after the program started.
    std::vector<Path> agentFolderParents() const;
    // An entry appeared in one of those folders: an agent whose data folder is there now and
    // whose hooks were skipped for the missing folder gets them, as at start, and is read.
    void agentFolderAppeared(const Path& folder, const std::string& name);

    // ---- Codex app-server requests: rows, answers, presentation (MonitorAppServerRequests) ----
    // The earliest-seen row of the thread.
    std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const {
        return appServer_->appServerRequestRowID(sessionID);
    }
    const std::vector<std::string>& appServerRequestOrder() const { return appServer_->appServerRequestOrder(); }
    void decideAppServerRequest(const std::string& rowID, bool allow) { appServer_->decideAppServerRequest(rowID, allow); }
    void selectAppServerOption(const std::string& rowID, const std::string& questionID, const std::string& label) {
        appServer_->selectAppServerOption(rowID, questionID, label);
    }
    void setAppServerCustomAnswer(const std::string& rowID, const std::string& questionID, const std::string& text) {
        appServer_->setAppServerCustomAnswer(rowID, questionID, text);
    }
    void submitAppServerAnswers(const std::string& rowID) { appServer_->submitAppServerAnswers(rowID); }
    // The same, acting only while the row still holds the request `requestID` the user saw;
    // decide and submit tell whether the registry delivered the reply.
    bool decideAppServerRequest(const std::string& rowID, const std::string& requestID, bool allow) {
        return appServer_->decideAppServerRequest(rowID, requestID, allow);
    }
    bool selectAppServerOption(const std::string& rowID, const std::string& requestID, const std::string& questionID,
                               const std::string& label) {
        return appServer_->selectAppServerOption(rowID, requestID, questionID, label);
    }
    bool setAppServerCustomAnswer(const std::string& rowID, const std::string& requestID, const std::string& questionID,
                                  const std::string& text) {
        return appServer_->setAppServerCustomAnswer(rowID, requestID, questionID, text);
    }
    bool submitAppServerAnswers(const std::string& rowID, const std::string& requestID) {
        return appServer_->submitAppServerAnswers(rowID, requestID);
    }
    void cancelAppServerRequest(const std::string& rowID) { appServer_->cancelAppServerRequest(rowID); }
    // Kept equal to whether the remote assistant's chat bot is in use.
    void setRemoteEnabled(bool enabled) { appServer_->setRemoteEnabled(enabled); }

    // ---- Codex desktop app requests: decisions (MonitorDesktopRequests, with the merge rules) ----
    const std::vector<std::string>& desktopApprovalOrder() const { return desktop_->desktopApprovalOrder(); }
    const std::set<std::string>& archivedDesktopThreadIDs() const { return desktop_->archivedDesktopThreadIDs(); }
    std::uint64_t desktopApprovalRevision() const { return desktop_->desktopApprovalRevision(); }
    bool isPollingDesktopApprovals() const { return desktop_->isPolling(); }
    bool canAllowDesktopApproval(const std::string& rowID) const { return desktop_->canAllowDesktopApproval(rowID); }
    bool canDenyDesktopApproval(const std::string& rowID) const { return desktop_->canDenyDesktopApproval(rowID); }
    bool canDecideDesktopApproval(const std::string& rowID) const { return desktop_->canDecideDesktopApproval(rowID); }
    bool canAllowDesktopApprovalForSession(const std::string& rowID) const {
        return desktop_->canAllowDesktopApprovalForSession(rowID);
    }
    bool canEditDesktopQuestions(const std::string& rowID) const { return desktop_->canEditDesktopQuestions(rowID); }
    void decideDesktopApproval(const std::string& rowID, const std::string& expectedIdentity, bool allow) {
        desktop_->decideDesktopApproval(rowID, expectedIdentity, allow);
    }
    void decideDesktopApprovalForSession(const std::string& rowID, const std::string& expectedIdentity) {
        desktop_->decideDesktopApprovalForSession(rowID, expectedIdentity);
    }
    void selectDesktopQuestionOption(const std::string& rowID, const std::string& questionID, const std::string& label) {
        desktop_->selectDesktopQuestionOption(rowID, questionID, label);
    }
    void setDesktopQuestionCustomAnswer(const std::string& rowID, const std::string& questionID, const std::string& text) {
        desktop_->setDesktopQuestionCustomAnswer(rowID, questionID, text);
    }
    void submitDesktopQuestionAnswers(const std::string& rowID) { desktop_->submitDesktopQuestionAnswers(rowID); }

    // ---- Usage meters and Claude context (MonitorUsage) ----
    void applyUsageBridge() { meters_->applyBridge(); }
    void readClaudeSnapshots(Date now) { meters_->readClaudeSnapshots(now); }
    void estimateClaudeContext() { meters_->estimateClaudeContext(); }
    // How many times the context figures were estimated anew, and the snapshot folder listed
    // (tests count them).
    std::uint64_t contextEstimates() const { return meters_->contextEstimates(); }
    std::uint64_t claudeSnapshotListings() const { return meters_->claudeSnapshotListings(); }
    void updateUsage(const AgentUsage& reading) { meters_->updateUsage(reading); }
    void updateContext(const std::string& id, double percent) { meters_->updateContext(id, percent); }
    // The meters to show, in the user's order.
    std::vector<AgentUsage> displayedUsage(Date now) const { return meters_->displayed(now); }
    bool isReadingCodexUsage() const { return meters_->isReadingCodexUsage(); }
    const Path& configurationFolder() const { return configurationFolder_; }

    // ---- Hook installation and Codex hook trust ----
    void enableCodexHooksFeature();
    HookStatus installedStatus(CodingProvider provider, const Path& file) const;
    HookStatus runtimeCodexHookStatus(const CodexHookRuntimeStatus& status, const Path& file) const;
    void updateCodexHookStatus(const HookStatus& status);
    void trustCodexHooks(bool automatic);
    bool isReadingCodexHookStatus() const { return codexHookStatusTask_ != nullptr; }
    // Why hooks may not run this program: it, or a folder above it, can be changed by another
    // user. Nothing when it is safe.
    static std::optional<std::string> unsafeExecutableReason(const Path& executable);

    // ---- Navigation (MonitorNavigator) ----
    bool open(const CodingSession& session) { return navigator_->open(session); }
    void copyFallback(const CodingSession& session) { navigator_->copyFallback(session); }
    void copyResumeCommand(const CodingSession& session) { navigator_->copyResumeCommand(session); }
    bool runInTerminal(const std::string& command, const std::optional<CodingSession>& read) {
        return navigator_->runInTerminal(command, read);
    }
    bool terminalJumpInProgress() const { return navigator_->terminalJumpInProgress(); }

    // ---- Tasks started from the monitor ----
    void launchAgent(TaskTarget target, bool fullAccess) { navigator_->launchAgent(target, fullAccess); }
    void startInTerminal(const std::string& command, std::function<void()> failed) {
        navigator_->startInTerminal(command, std::move(failed));
    }
    void removeTask(const CodingSession& session) { navigator_->removeTask(session); }
    // The existing project folders of the sessions, in list order, each once.
    std::vector<Path> recentProjects() const { return navigator_->recentProjects(); }

private:
    // The parts reach the model's state through it.
    friend class MonitorAppServerRequests;
    friend class MonitorArchive;
    friend class MonitorDesktopRequests;
    friend class MonitorHookRequests;
    friend class MonitorNavigator;

    struct RefreshPass {
        bool cancelled = false;
    };

    // Construction.
    void loadSettings();
    void installChangeRules();
    Path resolveHome(const char* key, const char* variable, const char* folder) const;

    // Refresh.
    void applyRead(const std::shared_ptr<RefreshPass>& pass, std::uint64_t token, Date startedAt,
                   std::map<CodingProvider, CodingProviderRead> result);
    void dropInFlightReads();

    // The change handler of the unread set.
    void unreadIDsChanged(const std::set<std::string>& previous);

    // The app-server registry presents requests while the island can show them or the
    // remote assistant runs.
    void applyAppServerPresentation() { appServer_->applyAppServerPresentation(); }

    // Hook intake and its alerts.
    void takeIn(const HookMessage& message, const std::shared_ptr<HookResponder>& responder,
                const std::shared_ptr<const PreparedHookRequest>& prepared);
    void recordAgentProcess(const std::string& rowID, const HookMessage& message);
    void holdRequest(const std::string& rowID, const HookMessage& message, AgentHookPermissionRequest request,
                     std::shared_ptr<HookResponder> responder);
    void alertNewRequest(const PendingApproval& request, CodingProvider provider,
                         const std::optional<CodingSession>& session) {
        alerts_->newRequest(request, provider, session);
    }
    // An app-server or desktop-app request waits on the session's thread.
    bool hasPendingRequest(const CodingSession& session) const;
    // The session's row shows its app-server request instead of the title.
    bool appServerRequestTakesRow(const std::string& sessionID) const;
    // Forgets the agent records of agents that ended and the tool uses of rows long gone.
    void pruneHookRows(Date now);

    // Hooks, the status-line bridge and their settings' rules.
    void installHookAndUsageRules();
    std::optional<std::string> codexHookCommand() const;

    // A weak handle for work that outlives a call; gone once the model is.
    std::weak_ptr<bool> life() const { return life_; }
    void post(std::function<void()> work);

    // Injected.
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<BackgroundExecutor> awaited_;
    std::shared_ptr<MonitorReaders> readers_;
    MonitorServices services_;
    std::function<std::optional<std::string>(const std::string&)> environment_;
    Path userHome_;
    std::shared_ptr<const ProcessTable> processes_;

    // Plain state, in declaration order.
    bool refreshing_ = false;
    std::map<std::string, Date> runningSince_;
    // What orderedList() was computed from, and the list.
    struct OrderInputs {
        // The sessions', unread marks' and the three kinds of request's revisions.
        std::array<std::uint64_t, 5> revisions{};
        std::map<std::string, Date> runningSince;
        std::vector<std::string> desktopOrder;
    };
    mutable std::optional<OrderInputs> orderInputs_;
    mutable std::shared_ptr<const std::vector<CodingSession>> orderedList_;
    std::unique_ptr<SummaryService> summarizer_;
    std::unique_ptr<ArtifactService> artifactTracker_;
    std::unique_ptr<VoiceService> voice_;
    std::shared_ptr<UserDefaults> preferences_;
    RepeatingTimer timer_;
    std::shared_ptr<RefreshPass> refreshTask_;
    ScheduledWork noticeTask_;
    std::uint64_t generation_ = 0;
    CodingSessionMonitor activity_;
    HookSessionStore hookSessions_;
    std::optional<std::pair<std::string, Date>> lastHop_;
    std::optional<Date> hookStatusReadAt_;
    // The agents whose hooks the last install skipped because their data folder was missing.
    std::set<CodingProvider> withoutFolder_;
    // What the last confirmed hook status was read from (see hookStatusInputs), and when.
    std::optional<std::string> hookStatusInputs_;
    std::optional<Date> hookStatusConfirmedAt_;
    // Checks that failed in a row with the same inputs: the next waits 30 s, doubling up to
    // ten minutes, until the inputs change (each costs a short-lived app-server).
    struct HookStatusFailure {
        std::string inputs;
        Date at;
        int count = 0;
    };
    std::optional<HookStatusFailure> hookStatusFailure_;
    std::shared_ptr<RefreshPass> codexHookStatusTask_;
    std::uint64_t codexHookStatusGeneration_ = 0;
    std::shared_ptr<CodexHookStatusReading> codexHookStatusReader_;
    std::shared_ptr<CodexHookTrustWriting> codexHookTrustWriter_;
    bool codexAutoTrustTried_ = false;
    bool refreshAgain_ = false;
    Date nextHookRowPrune_ = Date::min();

    Path configurationFolder_;
    Path accountHome_;
    std::optional<Path> executable_;

    // The usage meters and Claude's context, made before the settings' rules that apply its bridge.
    std::unique_ptr<MonitorUsage> meters_;
    // The sounds, pushes and spoken lines.
    std::unique_ptr<MonitorAlerts> alerts_;
    // The way back to a session and the tasks started from the monitor.
    std::unique_ptr<MonitorNavigator> navigator_ = std::make_unique<MonitorNavigator>(*this);
    // The Codex app-servers' requests.
    std::unique_ptr<MonitorAppServerRequests> appServer_ = std::make_unique<MonitorAppServerRequests>(*this);
    // The Codex desktop app's requests.
    std::unique_ptr<MonitorDesktopRequests> desktop_ = std::make_unique<MonitorDesktopRequests>(*this);
    // The archive and the read times, loaded with the settings.
    std::unique_ptr<MonitorArchive> archive_ = std::make_unique<MonitorArchive>(*this);
    // The hook requests' answers and queues.
    std::unique_ptr<MonitorHookRequests> hookRequests_ = std::make_unique<MonitorHookRequests>(*this);

    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace veviva
