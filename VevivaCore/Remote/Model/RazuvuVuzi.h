#pragma once
// The phone assistant: the bot's settings (RemoteSettings, the pane's), the bound owner and
// the per-platform state, the one running channel and its restarts, and the pass that
// turns changes of the session monitor into cards and messages for the owner.
//
// Main thread only. Nothing here waits: network work happens in the channel and in the
// delivery operations, which report back on the main queue.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Clock.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "Platform/Published.h"
#include "Platform/System/KeepAwake.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Hooks/AgentUsage.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Remote/Chat/Mate.h"
#include "VevivaCore/Remote/Chat/RemoteChannel.h"
#include "VevivaCore/Remote/Chat/RemoteCommand.h"
#include "VevivaCore/Remote/Feishu/Feishu.h"
#include "VevivaCore/Remote/Model/PhoneLaunches.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"
#include "VevivaCore/Remote/Model/RemoteSettings.h"
#include "VevivaCore/Remote/Model/ReportServices.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace veviva {

class CodexMonitorModel;
class RemoteRoads;
class ChatService;
class BackgroundExecutor;

// What the assistant reads of the session monitor, and the one flag it sets there.
class RemoteMonitor {
public:
    virtual ~RemoteMonitor() = default;
    // Called before each change of the monitor's published state.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> observer) = 0;
    // Valid until the monitor next changes.
    virtual const std::vector<CodingSession>& sessions() const = 0;
    virtual const std::set<std::string>& unreadIDs() const = 0;
    virtual int runningCount() const = 0;
    // Whether decisions may come from the phone.
    virtual void setRemoteEnabled(bool enabled) = 0;
    // Everything that waits for the owner now, in the phone's order.
    virtual std::vector<RemoteRequest> waitingRequests() const { return {}; }
    // Sessions the monitor holds live beyond its list (running Codex threads and the like).
    virtual std::vector<CodingSession> liveSessions() const { return {}; }
    // When the monitor last finished a refresh; nothing before its first.
    virtual std::optional<Date> lastRefresh() const { return std::nullopt; }
    // The session counts as seen, as if the user had looked at it on the desktop.
    virtual void markRead(const CodingSession&) {}

    // ---- Reports: what progress notes, the board, top cards and the group help read ----
    // The latest tool use of each session, by session identity.
    virtual const std::map<std::string, ToolActivity>& toolActivities() const;
    // What each session's latest turn produced (files and links), by session identity.
    virtual const std::map<std::string, std::vector<std::filesystem::path>>& artifacts() const;
    // Percentage of the context window left, by session identity.
    virtual const std::map<std::string, double>& contextRemaining() const;
    // The desktop list's order (needs the user, unread, running newest first, the rest);
    // valid until the monitor next changes.
    virtual std::vector<const CodingSession*> orderedSessions() const;
    // A Codex app-server request or desktop-app approval of the session waits.
    virtual bool awaitsDecision(const CodingSession&) const { return false; }
    // The usage meters the desktop shows, in its order.
    virtual std::vector<AgentUsage> displayedUsage(Date) const { return {}; }

    // ---- The lobby assistant and files ----
    // Status summaries and the latest turn's produced files, by session identity.
    virtual const std::map<std::string, std::string>& summaries() const {
        static const std::map<std::string, std::string> none;
        return none;
    }

    // ---- sending, stopping, tasks ----
    // Starts one refresh pass of all sessions.
    virtual void refresh() {}
    // The sessions leave the list (their archive time is kept) and count as seen.
    virtual void archive(const std::vector<CodingSession>&) {}
    // The program's agent hooks are installed and on.
    virtual bool hooksEnabled() const { return true; }
    virtual std::filesystem::path codexHome() const { return {}; }
    virtual std::filesystem::path claudeHome() const { return {}; }
    // Folders of recent sessions, each once.
    virtual std::vector<std::filesystem::path> recentProjects() const { return {}; }
    // ---- Router: decisions and answers from the phone ----
    // What became of one. Each acts only on the very request it names (its source and key)
    // while that request still waits, through the monitor's own operations.
    struct Applied {
        enum class Kind {
            delivered,   // the agent got it
            handedOn,    // handed to the Codex app; its request leaves when that is done
            ended,       // the request no longer waits (or the agent had gone): nothing was decided
            unanswered,  // answers: `question` (0-based) still has none, nothing was sent
        };
        Kind kind = Kind::ended;
        std::size_t question = 0;
        bool operator==(const Applied&) const = default;
    };
    // Allows or denies an approval; a plan is approved (accepting edits) or sent back with `reason`.
    virtual Applied decide(const RemoteRequest& /*request*/, bool /*allow*/, const std::string& /*reason*/) { return {}; }
    // One choice per question of the request, in order. Typed option numbers are the set the
    // question gets, whatever was ticked before.
    virtual Applied answer(const RemoteRequest& /*request*/, const std::vector<RemoteCommand::Choice>& /*choices*/) {
        return {};
    }
    // The session's latest tool use as "tool detail", by the session's identity.
    virtual std::optional<std::string> activity(const std::string& /*id*/) const { return std::nullopt; }
    // The percentage of the session's context window left, when known.
    virtual std::optional<double> contextLeft(const std::string& /*id*/) const { return std::nullopt; }
};

// A card posted for a request.
struct RemoteRequestCard {
    std::string track;
    std::string title;
    std::string text;
    bool group = false;
    bool operator==(const RemoteRequestCard&) const = default;
};

class RazuvuVuzi;

// The delivery and command side the pass and the channel's reports reach: sending through
// the ordered outbox, cards, rooms, progress, the board, groups, read checks, the phone's
// commands. The model owns it; it is made for the model and may keep a reference to it.
class RemoteOperations {
public:
    virtual ~RemoteOperations() = default;
    virtual std::vector<RemoteRequest> requests(RemoteMonitor& monitor) = 0;
    // Records the card in the model's requestCards at once and queues its posting.
    virtual void postRequestCard(const RemoteRequest& request, std::optional<Date> waited) = 0;
    // Removes the card of `key` from requestCards and queues its update with `note` in bold.
    virtual void settleCard(const std::string& key, const std::string& note) = 0;
    virtual void leave(bool automatic) = 0;
    virtual void flushQueued(RemoteMonitor& monitor) = 0;
    virtual void progress(RemoteMonitor& monitor, Date now) = 0;
    // One message to the bound owner through the outbox.
    virtual void say(const std::string& title, const Mate::Markdown& markdown) = 0;
    // The summary of what finished during the quiet hours, from the lines they stored.
    virtual void morning(const std::vector<std::string>& lines) = 0;
    virtual void finished(const CodingSession& session) = 0;
    // Keeps the computer from idle sleep (the model's `awake` token) or lets it sleep.
    virtual void holdAwake(bool on) = 0;
    virtual void refreshBoard(RemoteMonitor& monitor) = 0;
    virtual void attachLaunches(RemoteMonitor& monitor) = 0;
    virtual void tidyGroups(RemoteMonitor& monitor, Date now) = 0;
    virtual void syncTopCards(RemoteMonitor& monitor, Date now) = 0;
    virtual void checkReads(RemoteMonitor& monitor, Date now, bool eager) = 0;
    // Tells the letter codes which holders are alive now; every pass does, so a code rests a
    // whole day from its holder's last leaving.
    virtual void observeLetters(RemoteMonitor& monitor, Date now) = 0;
    // The letter code of the live session named by `focus` (a code or a session id).
    virtual std::optional<std::string> roomCode(RemoteMonitor& monitor, const std::string& focus) = 0;
    virtual void handle(const Mate::Incoming& message) = 0;
    virtual void tapped(const Mate::Tap& tap) = 0;
    // The channel is about to be replaced: what it still owes will never arrive.
    virtual void channelReplaced() {}

    // ---- Reports ----
    // The pass's list of waiting requests, shared by the steps it calls; null when it ends.
    virtual void sharePass(const std::vector<RemoteRequest>* requests) { (void)requests; }
};

class RazuvuVuzi {
public:
    struct Services {
        std::shared_ptr<UserDefaults> defaults;  // required
        std::shared_ptr<Clock> clock;            // required
        std::shared_ptr<MainQueue> queue;        // required
        ConfigStore store;                       // the secrets files live in its folder
        std::filesystem::path home;              // for the folder of files from the phone
        // The user is away from the computer (locked, display asleep, idle 120 s).
        std::function<bool()> isAway;
        // The channel for the settings; never connects by being made.
        std::function<std::unique_ptr<RemoteChannel>(const RemoteChannelSettings&)> makeChannel;
        // Required: the running program's are AssistantOperations::forModel.
        std::function<std::unique_ptr<RemoteOperations>(RazuvuVuzi&)> makeOperations;
        // Holds the computer awake while tasks run; none: never held.
        std::shared_ptr<KeepAwake> keepAwake;
        // A notice on the desktop (a new owner bound).
        std::function<void(const std::string&)> notice;
        // sending, stopping, tasks: the roads into sessions and terminals, where their
        // blocking calls run, and titles shortened by the model (none: cut here)
        std::shared_ptr<RemoteRoads> roads;
        std::shared_ptr<BackgroundExecutor> executor;
        std::function<std::string(std::string_view text, int limit)> shorten;
        // Reports: blocking reads, digests, short titles and the stop and terminal probes.
        ReportServices reports;
        // ---- The lobby assistant and files ----
        std::shared_ptr<ChatService> chat;  // none: the assistant is off
        // ---- Router ----
        // The interface sounds' gate, muted while a command from the phone runs; none: nothing to mute.
        std::shared_ptr<InterfaceSound> interfaceSound;
    };

    static constexpr double scanDelay = 0.3;   // after the last change of a burst
    static constexpr double longestBurst = 5;  // a burst that never pauses still gets a pass
    static constexpr double restartDelay = 1;
    static constexpr double reminderDelay = 900;
    static constexpr double roomIdle = 1800;
    static constexpr double finishFresh = 600;
    static constexpr double engagedWindow = 3600;
    static constexpr double bindCodeLife = 600;
    static constexpr double entriesRetry = 300;
    static constexpr int dingTalkAllowance = 10000;

    explicit RazuvuVuzi(Services services);
    ~RazuvuVuzi();
    RazuvuVuzi(const RazuvuVuzi&) = delete;
    RazuvuVuzi& operator=(const RazuvuVuzi&) = delete;

    // ---- Settings: the pane's, kept apart; the model restarts the channel when they ask ----
    RemoteSettings& settings() { return settings_; }
    const RemoteSettings& settings() const { return settings_; }

    // ---- State ----
    const Published<std::int64_t>& callsThisMonth() const { return callsThisMonth_; }
    const Published<RemoteStatus>& status() const { return status_; }
    const Published<std::string>& ownerName() const { return ownerName_; }
    const std::string& ownerID() const { return ownerID_; }
    const Published<std::optional<std::string>>& lastError() const { return lastError_; }
    const Published<std::optional<std::string>>& shortcutsError() const { return shortcutsError_; }
    const Published<std::string>& bindCode() const { return bindCode_; }
    // When the bind code was drawn; it binds for 10 minutes from then.
    const Published<std::optional<Date>>& bindCodeAt() const { return bindCodeAt_; }
    // Binding closed after too many wrong codes, until a new code is drawn here.
    const Published<bool>& bindClosed() const { return bindClosed_; }
    // Wrong guesses at the current code, from anybody; kept with the code.
    int bindGuesses() const { return bindGuesses_; }
    // Any published value above or of the settings changed.
    [[nodiscard]] Subscription observe(std::function<void()> observer) const {
        return revision_.changes([o = std::move(observer)](auto) { o(); });
    }

    // ---- Derived values ----
    std::string key(std::string_view name) const { return settings_.key(name); }
    bool configured() const { return settings_.configured(); }
    bool active() const { return settings_.enabled().current(); }
    std::optional<std::string> menuLine() const;
    std::optional<int> monthlyCalls() const;
    std::string callsKey(Date date) const;
    bool isQuiet() const;
    bool bindCodeLapsed() const;
    std::string platformName() const { return settings_.platformName(); }  // "钉钉" or "飞书"
    static Mate::Markdown quickLinks();
    // The download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads) + "Zadadizu".
    static std::filesystem::path inbox(const std::filesystem::path& home);
    std::filesystem::path inbox() const { return inbox(services_.home); }
    // Makes the folder ours (0700); the reason when it cannot be used.
    std::optional<std::string> prepareInbox() const;
    // The user-facing name of that folder: "下载/Zadadizu", or the real download folder's name.
    static std::string inboxName(const std::filesystem::path& home);

    // ---- Operations ----
    void unbind();
    // A fresh bind code with its draw time; reopens binding and starts the guesses again.
    // Drawn when the bot is turned on and whenever the user asks on the desktop.
    void newBindCode();
    // Counts one wrong guess at the current code; the fifth closes binding until
    // newBindCode().
    void wrongBindGuess();
    static constexpr int wrongGuessesAllowed = 5;
    // `done` gets nothing when the test message went out, else why not.
    void sendTest(std::function<void(std::optional<std::string>)> done);
    void attach(std::shared_ptr<RemoteMonitor> monitor);
    void scheduleRestart();
    void restart();
    void scan();
    // Ends the channel for good (at quit).
    void stop();
    bool shouldTell(const std::optional<CodingSession>& session) const;
    // What the model was made with (the lobby assistant and files read it).
    const Services& services() const { return services_; }

    // ---- What the channel reports (through its link: a replaced channel is no longer heard) ----
    void channelStatus(const RemoteStatus& status);
    void handle(const Mate::Incoming& message);
    void tapped(const Mate::Tap& tap);
    void syncEntries();
    void groupGone(const std::string& chatID);
    void counted();

    // ---- Bookkeeping shared with delivery and the commands ----
    RemoteChannel& channel() { return *channel_; }
    RemoteOperations& operations() { return *operations_; }
    std::shared_ptr<RemoteMonitor> monitor() const { return monitor_.lock(); }
    Date now() const { return services_.clock->now(); }
    void setOwner(std::string id, std::string name);
    void setLastError(std::optional<std::string> error);
    std::vector<std::string> digest() const { return digest_; }
    void setDigest(std::vector<std::string> lines);
    const std::map<std::string, Mate::Group>& groups() const { return groups_; }
    void setGroups(std::map<std::string, Mate::Group> groups);

    // Each waiting request the pass has seen: since when, whether its card and its reminder went.
    struct Announced {
        Date at;
        bool told = false;
        bool reminded = false;
    };
    std::unordered_map<std::string, Announced> announced;
    std::optional<std::unordered_map<std::string, Date>> reportedFinish;
    std::unordered_map<std::string, RemoteRequestCard> requestCards;
    std::optional<std::string> focus;
    // While a task-group message is handled: `focus` is that group's session.
    bool inGroup = false;
    // While set, command handlers leave out their own confirmation lines (refusals still go).
    bool quiet = false;
    // A group whose session asked for a lobby-only command: the next sweep keeps it.
    std::optional<std::string> spared;
    // Keys of the requests whose card, message or reminder reached the owner; a typed code
    // decides only these. Entries leave with their request.
    std::set<std::string> shownRequests;
    // The new task being set up from the phone.
    std::optional<PhoneLaunches::NewDraft> newDraft;
    // Files from the phone saved here, in arrival order, waiting to go with the next message
    // or new task; a file that came in a task group is bound to that group's session id.
    std::vector<std::string> attachments;
    std::map<std::string, std::string> attachmentRooms;
    // The waiting files that go with a message to `session`: unbound ones and those bound to
    // it; with no session, only unbound ones.
    std::vector<std::string> files(const std::optional<CodingSession>& session) const;
    // Drops files that went out, with their room entries.
    void dropAttachments(const std::vector<std::string>& sent);
    Date lastHeard{};
    std::map<std::string, Date> engaged;
    std::set<std::string> topCards;
    std::map<std::string, std::string> topShown;
    std::map<std::string, Date> topRetry;
    std::map<std::string, Date> goneSince;
    std::shared_ptr<void> awake;  // the keep-awake activity; dropping it ends the activity
    bool boardOpen = false;
    std::map<std::string, std::string> codes;  // letter → "task:" + session id
    std::map<std::string, std::string> keys;   // its inverse

private:
    class HostLink;
    template <class T>
    void assign(Published<T>& field, T value);
    void changed() { revision_.set(revision_.current() + 1); }
    void loadChannelState();
    void settingChanged(RemoteSettings::Change change);
    std::unique_ptr<RemoteChannel> makeChannel();
    void replaceChannel();
    void installChannel();
    void stopRunning();
    void scheduleScan();
    void endAwake();
    std::string drawCode() const;

    Services services_;
    RemoteSettings settings_;
    Subscription settingsWatch_;
    std::unique_ptr<RemoteOperations> operations_;
    Lifetime alive_;

    Published<std::int64_t> callsThisMonth_{0};
    Published<RemoteStatus> status_{RemoteStatus::off()};
    Published<std::string> ownerName_;
    Published<std::optional<std::string>> lastError_;
    Published<std::optional<std::string>> shortcutsError_;
    Published<std::string> bindCode_;
    Published<std::optional<Date>> bindCodeAt_;
    Published<bool> bindClosed_{false};
    int bindGuesses_ = 0;
    Published<std::uint64_t> revision_{0};

    std::string ownerID_;
    std::vector<std::string> digest_;
    std::map<std::string, Mate::Group> groups_;

    std::unique_ptr<RemoteChannel> channel_;
    std::shared_ptr<HostLink> link_;
    bool connection_ = false;  // the current channel runs
    std::weak_ptr<RemoteMonitor> monitor_;
    Subscription watcher_;
    ScheduledWork scanWork_;
    std::optional<Date> burstStart_;
    ScheduledWork restartWork_;
    bool entriesSet_ = false;
    bool entrySync_ = false;
    Date entriesRetryAt_{};
    // The ended sessions of the last pass in their order, with when each turn ended: a pass
    // that sees the same has no turn to report.
    struct Ended {
        CodingProvider provider;
        std::string sessionID;
        Date lastActivityAt;
    };
    std::vector<Ended> ended_;
};

}  // namespace veviva
