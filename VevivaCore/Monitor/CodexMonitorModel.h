#pragma once
// The session monitor: the one live model of every agent session, every request that waits
// for the user and every island setting. It polls the agents' readers on its own timers,
// merges them with the sessions known from hooks, and publishes the result in observable
// fields that the island, the cards, the shell, the remote assistant and the settings read.
//
// Everything here runs on the main thread. Reads run on the injected background executor
// and come back through the injected main queue; a result whose generation no longer
// matches is dropped without any change.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/ProcessTable.h"
#include "Platform/Published.h"
#include "Platform/UserDefaults.h"
#include "VevivaCore/AgentUsage.h"
#include "VevivaCore/CodingSessionMonitor.h"
#include "VevivaCore/HookSessions.h"
#include "VevivaCore/HotKey.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Monitor/MonitorField.h"
#include "VevivaCore/Monitor/MonitorReaders.h"
#include "VevivaCore/Monitor/MonitorServices.h"
#include "VevivaCore/Monitor/MonitorTypes.h"

#include <cstdint>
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

// What the monitor is built on. Missing members get the real system's (the clock, the
// shared background pool, the real readers, quiet neighbours, the process environment).
struct MonitorDependencies {
    std::shared_ptr<MainQueue> mainQueue;  // required
    std::shared_ptr<Clock> clock;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<MonitorReaders> readers;
    MonitorServices services;
    std::shared_ptr<const ProcessTable> processes;
    // An environment variable; nothing when it is not set.
    std::function<std::optional<std::string>(const std::string& name)> environment;
    std::optional<std::filesystem::path> userHome;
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
    MonitorField<std::int64_t> autoArchiveMinutes{willChange, 120};
    MonitorField<std::optional<CodingSession>> latestActivity{willChange};
    MonitorField<bool> islandEnabled{willChange, true};
    MonitorField<bool> showPreviews{willChange, true};
    MonitorField<bool> workMapEnabled{willChange, false};
    MonitorField<bool> soundEnabled{willChange, false};
    MonitorField<AlertSound::Theme> soundTheme{willChange, AlertSound::Theme::zezurizu};
    MonitorField<double> soundVolume{willChange, 0.7};
    MonitorField<bool> interfaceSounds{willChange, true};
    MonitorField<std::set<AlertSound::Event>> soundEvents{willChange};
    MonitorField<std::string> islandScreenID{willChange};
    MonitorField<IslandCompactStyle> islandCompactStyle{willChange, IslandCompactStyle::detailed};
    MonitorField<bool> autoExpandOnAttention{willChange, true};
    MonitorField<bool> smartSuppression{willChange, true};
    MonitorField<bool> attentionShortcutsEnabled{willChange, true};
    MonitorField<AttentionShortcutModifier> attentionShortcutModifier{willChange, AttentionShortcutModifier::control};
    MonitorField<bool> showUsage{willChange, true};
    MonitorField<bool> claudeUsageBridge{willChange, false};
    MonitorField<std::map<CodingProvider, AgentUsage>> usage{willChange};
    MonitorField<std::map<std::string, double>> contextRemaining{willChange};
    MonitorField<std::optional<std::string>> usageBridgeError{willChange};
    MonitorField<std::int64_t> islandFontDelta{willChange, 0};
    MonitorField<std::int64_t> islandMaxWidth{willChange, 680};
    MonitorField<std::int64_t> islandMaxHeight{willChange, 0};
    MonitorField<std::int64_t> completionCardHeight{willChange, 240};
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
    MonitorField<bool> hooksEnabled{willChange, true};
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

    // ---- Owned objects ----
    // Made on first use.
    SummaryService& summarizer();
    ArtifactService& artifactTracker();
    bool hasSummarizer() const { return summarizer_ != nullptr; }
    bool hasArtifactTracker() const { return artifactTracker_ != nullptr; }
    VoiceService& voice() { return *voice_; }
    const CodingSessionMonitor& activity() const { return activity_; }
    const std::map<std::string, Date>& readAt() const { return readAt_; }
    const std::map<std::string, Date>& archived() const { return archived_; }
    const UserDefaults& preferences() const { return *preferences_; }

    // ---- Hook sessions and requests (intake and answers come with their own code) ----
    // A Codex terminal session without a process of its own gets its hook row's agent process.
    static CodingSession withHookTerminal(const CodingSession& session, const std::optional<HookTerminal>& terminal);
    // Makes the oldest open queued request current when the row has none.
    void promoteQueuedApproval(const std::string& rowID);

    // ---- Archive ----
    static bool staysArchived(const CodingSession& session, std::optional<Date> archivedAt);
    bool isArchived(const CodingSession& session) const;
    void clearActivityNotice();
    void showActivityNotice(const CodingSession& session);

    // ---- Codex app-server and desktop requests ----
    bool hasAppServerRequest(const std::string& sessionID) const;
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const;
    // The pending desktop approvals in display order.
    std::vector<DesktopApprovalRecord> orderedDesktopApprovals() const;
    static CodexSessionSnapshot overlayDesktopApprovals(CodexSessionSnapshot snapshot,
                                                        const std::vector<DesktopApprovalRecord>& approvals);
    static std::vector<DesktopApprovalRecord> unresolvedDesktopApprovals(
        std::vector<DesktopApprovalRecord> approvals, const std::vector<CodingSession>& sessions,
        const std::set<std::string>& archivedThreadIDs);
    void refreshDesktopApprovals(const std::vector<DesktopApprovalRecord>& approvals);
    void refreshDesktopApprovalLogs();
    void refreshAppServerRequests();
    bool remoteEnabled() const { return remoteEnabled_; }

    // ---- Usage and hooks ----
    void refreshUsage(Date now);
    void refreshCodexHookStatus(bool force);
    void cancelCodexHookStatusRefresh();
    void applyHooks();

private:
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

    // Publication.
    void releaseFromArchive();
    void pruneStaleDates(Date now);

    // Change handlers of the request and unread maps.
    void pendingApprovalsChanged(const std::map<std::string, PendingApproval>& previous);
    void unreadIDsChanged(const std::set<std::string>& previous);

    // The app-server registry presents requests while the island can show them or the
    // remote assistant runs.
    void applyAppServerPresentation();

    // A weak handle for work that outlives a call; gone once the model is.
    std::weak_ptr<bool> life() const { return life_; }
    void post(std::function<void()> work);

    // Injected.
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<BackgroundExecutor> executor_;
    std::shared_ptr<MonitorReaders> readers_;
    MonitorServices services_;
    std::function<std::optional<std::string>(const std::string&)> environment_;
    Path userHome_;

    // Plain state, in declaration order.
    bool refreshing_ = false;
    std::map<std::string, Date> readAt_;
    std::map<std::string, Date> runningSince_;
    std::map<std::string, Date> archived_;
    std::unique_ptr<SummaryService> summarizer_;
    std::unique_ptr<ArtifactService> artifactTracker_;
    std::unique_ptr<VoiceService> voice_;
    std::shared_ptr<UserDefaults> preferences_;
    RepeatingTimer timer_;
    RepeatingTimer desktopApprovalTimer_;
    std::shared_ptr<RefreshPass> desktopApprovalTask_;
    std::unique_ptr<DesktopApprovalLogReader> desktopApprovalReader_;
    std::unique_ptr<DesktopIPCConnection> desktopIPC_;
    std::uint64_t desktopApprovalRevision_ = 0;
    std::set<std::string> archivedDesktopThreadIDs_;
    std::int64_t desktopApprovalDiscoveryOffset_ = 0;
    std::int64_t desktopActiveDiscoveryOffset_ = 0;
    std::optional<std::string> visibleDesktopApprovalRowID_;
    std::map<std::string, std::string> desktopSubmissionIdentities_;
    std::set<std::int32_t> desktopProcessIDs_;
    Date nextDesktopDiscoveryAt_ = Date::min();
    std::shared_ptr<RefreshPass> refreshTask_;
    ScheduledWork noticeTask_;
    std::uint64_t generation_ = 0;
    CodingSessionMonitor activity_;
    HookSessionStore hookSessions_;
    bool terminalJumpInProgress_ = false;
    std::optional<std::pair<std::string, Date>> lastHop_;
    std::optional<Date> hookStatusReadAt_;
    std::shared_ptr<RefreshPass> codexHookStatusTask_;
    std::uint64_t codexHookStatusGeneration_ = 0;
    std::unique_ptr<CodexHookStatusReading> codexHookStatusReader_;
    std::unique_ptr<CodexHookTrustWriting> codexHookTrustWriter_;
    bool codexAutoTrustTried_ = false;
    bool refreshAgain_ = false;
    std::map<std::string, Date> claudeSnapshotModified_;
    std::pair<std::optional<Date>, std::optional<std::string>> claudeDefaultModel_;
    std::optional<Date> codexUsageReadAt_;
    std::shared_ptr<RefreshPass> codexUsageTask_;
    Subscription appServerObserver_;
    bool remoteEnabled_ = false;
    std::vector<Date> promptTimes_;
    std::vector<std::string> appServerRequestOrder_;
    std::vector<std::string> desktopApprovalOrder_;

    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace veviva
