#pragma once
// What the session monitor needs of its neighbours (the island's screens, sounds, push,
// voice, AI summaries, produced files, the Codex app-server request registry, the Codex
// desktop app's log reader and IPC client, the Codex hook trust reader and writer, and a
// folder-choice dialog), each as a small interface the application wires to the real
// object. Every interface has a quiet implementation that does nothing, for a model whose
// neighbour is not there.
#include "Platform/Date.h"
#include "Platform/Published.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/CodexAppServer/CodexHookTrust.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Monitor/Announcement.h"
#include "VevivaCore/Monitor/MonitorNavigation.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Monitor/PushKind.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Json.h"

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace veviva {

// One screen the island can show on.
struct IslandDisplayOption {
    std::string id;
    std::string name;
    bool mirrored = false;
    bool operator==(const IslandDisplayOption&) const = default;
};

// The current screens, in the system's order (the primary one first).
class IslandScreens {
public:
    virtual ~IslandScreens() = default;
    virtual std::vector<IslandDisplayOption> current() const = 0;
};

// Plays one alert sound; returns at once.
class AlertSoundPlayer {
public:
    virtual ~AlertSoundPlayer() = default;
    virtual void play(AlertSound::Event event, AlertSound::Theme theme, double volume) = 0;
};

// The phone push notifier. The monitor's alerts reach it through here.
class PushService {
public:
    virtual ~PushService() = default;
    // Sends when pushes are on, the kind is chosen, the user is away and the same push was
    // not sent lately (all the notifier's own rules); returns at once.
    virtual void notify(PushKind, const std::string& /*title*/, const std::string& /*detail*/,
                        const std::optional<std::string>& /*sessionTitle*/) {}
};

// The short sounds of the island's own actions and of every decision the monitor sends:
// the one path of interface sounds.
class InterfaceSoundPlayer {
public:
    virtual ~InterfaceSoundPlayer() = default;
    // Plays only when the user's sound settings allow it; returns at once.
    virtual void play(AlertSound::Interface) {}
};

// The voice assistant the monitor owns.
class VoiceService {
public:
    // The line being spoken and the session it speaks of.
    struct Speaking {
        CodingSession session;
        std::string line;
        std::string id;
        bool operator==(const Speaking&) const = default;
    };

    virtual ~VoiceService() = default;
    // The voice settings are on and the voice is not muted.
    virtual bool isOn() const { return false; }
    // Queued to be spoken while the voice is on, unless said lately; returns at once.
    virtual void announce(const Announcement&) {}
    // The line being spoken now; nothing while the voice is quiet.
    virtual Published<std::optional<Speaking>>& speaking() { return quiet_; }
    // Until when the voice is muted; nothing while it is not.
    virtual Published<std::optional<Date>>& mutedUntil() { return unmuted_; }
    virtual void setMutedUntil(std::optional<Date>) {}
    // Silences everything now.
    virtual void stop() {}

private:
    Published<std::optional<Speaking>> quiet_;
    Published<std::optional<Date>> unmuted_;
};

// What the attention cards make of a waiting hook request, for the monitor to hold in it:
// the plan text as Markdown blocks, and a preview of a tool call (command, diff, new file,
// link). An empty value stands for none; the monitor never looks inside.
struct CardContentMaker {
    std::function<std::any(const std::string& planText)> planBlocks;
    std::function<std::any(const std::string& tool, const Json& input)> preview;
};

// The AI status lines of sessions. Results come back, on the main thread, through the
// callback the monitor gives when it makes the summariser.
class SummaryService {
public:
    using Publish =
        std::function<void(std::map<std::string, std::string> summaries, std::map<std::string, std::string> icons)>;
    virtual ~SummaryService() = default;
    // Called on the main thread after every publication; returns at once.
    virtual void update(const std::vector<CodingSession>& sessions, Date now) = 0;
};

// The files each session produced, scanned off the main thread.
class ArtifactService {
public:
    using Publish = std::function<void(std::map<std::string, std::vector<std::filesystem::path>> artifacts)>;
    virtual ~ArtifactService() = default;
    virtual void update(const std::vector<CodingSession>& sessions) = 0;
};

// The process-wide registry of requests that Codex app-servers sent to this program.
class AppServerRequestRegistry {
public:
    virtual ~AppServerRequestRegistry() = default;
    // Off: requests are refused at once and held ones are answered as refused.
    virtual void setPresentationEnabled(bool enabled) = 0;
    // `changed` runs on the main thread after every change of the held requests.
    [[nodiscard]] virtual Subscription observeChanges(std::function<void()> changed) = 0;
    // The held requests, oldest first.
    virtual std::vector<CodexAppServerPendingRequest> pendingRequests() const { return {}; }
    // Each is true when the reply was written.
    virtual bool respondApproval(const std::string& /*id*/, bool /*allow*/) { return false; }
    virtual bool respondQuestions(const std::string& /*id*/, const QuestionAnswers& /*answers*/) { return false; }
    virtual bool cancel(const std::string& /*id*/) { return false; }
};

// A failure of the Codex desktop app's IPC client, with its text for the user.
class DesktopIPCError : public std::runtime_error {
public:
    explicit DesktopIPCError(const std::string& text, bool unconfirmed = false)
        : std::runtime_error(text), unconfirmed_(unconfirmed) {}
    // The decision may have reached the app without a receipt: never send it again by itself.
    bool unconfirmed() const { return unconfirmed_; }

private:
    bool unconfirmed_;
};

// The Codex desktop app's running processes. Quick, on the main thread: a backend that
// would have to scan the process table keeps its own answer current elsewhere. On Linux
// there is no such app and the answer is always empty.
class DesktopAppLocator {
public:
    virtual ~DesktopAppLocator() = default;
    // Whether the app can run on this system at all; when not, its poll does nothing.
    virtual bool isAvailable() const { return false; }
    virtual std::set<std::int32_t> runningProcessIDs() const { return {}; }
};

// The Codex desktop app's log reader: the requests its running processes logged as
// received and not as answered. Blocking and thread-safe: the monitor calls it on a worker.
class DesktopApprovalLogReader {
public:
    virtual ~DesktopApprovalLogReader() = default;
    // No process ids: the reader finds the app's processes itself. Throws on a failed read.
    virtual std::vector<DesktopApprovalRecord> readPendingRequests(
        Date /*now*/, const std::optional<std::set<std::int32_t>>& /*activeProcessIDs*/) {
        return {};
    }
};

// The Codex desktop app's IPC client. Each operation blocks (call it off the main thread),
// runs one at a time and throws DesktopIPCError. Before it sends a decision the client
// reads the request's thread again and refuses a request that ended or changed owner.
class DesktopIPCConnection {
public:
    virtual ~DesktopIPCConnection() = default;
    virtual DesktopIPCSnapshot snapshot(const std::vector<std::string>& threadIDs);
    virtual void respond(const DesktopIPCRequest& request, bool allow);
    virtual void respondForSession(const DesktopIPCRequest& request);
    virtual void respondQuestions(const DesktopIPCRequest& request, const QuestionAnswers& answers);
};

// The trust state of this program's Codex hooks is CodexHookRuntimeStatus (CodexHookTrust.h).

// Reads it; blocking (a Codex app-server is started for the home). Throws an exception
// whose text is for the user.
class CodexHookStatusReading {
public:
    virtual ~CodexHookStatusReading() = default;
    virtual CodexHookRuntimeStatus read(const std::filesystem::path& codexHome);
};

// Writes trust records for our hooks that are not trusted and returns how many; blocking,
// throws like the reader. With `onlyCommand` only hooks whose command is byte-equal to it
// are trusted: the form an automatic trust uses.
class CodexHookTrustWriting {
public:
    virtual ~CodexHookTrustWriting() = default;
    virtual int trust(const std::filesystem::path& codexHome, const std::optional<std::string>& onlyCommand);
};

// A modal choice of one folder.
struct FolderChoice {
    std::string title;
    std::string message;
    std::filesystem::path startFolder;
    bool operator==(const FolderChoice&) const = default;
};
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder; nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const FolderChoice& choice) = 0;
};

struct MonitorServices {
    std::shared_ptr<IslandScreens> screens;
    std::shared_ptr<AlertSoundPlayer> sounds;
    std::shared_ptr<PushService> push;
    std::shared_ptr<AppServerRequestRegistry> appServerRequests;
    std::shared_ptr<FolderChooser> folders;
    CardContentMaker cards;
    std::shared_ptr<InterfaceSoundPlayer> interfaceSounds;
    std::shared_ptr<DesktopAppLocator> desktopApps;
    // Terminals, editors, applications, the clipboard and the user's confirmations.
    std::shared_ptr<NavigationServices> navigation;

    // The objects the monitor makes and owns.
    std::function<std::unique_ptr<VoiceService>()> makeVoice;
    std::function<std::unique_ptr<SummaryService>(SummaryService::Publish)> makeSummarizer;
    std::function<std::unique_ptr<ArtifactService>(ArtifactService::Publish)> makeArtifactTracker;
    // Over the desktop app's default log folder.
    std::function<std::unique_ptr<DesktopApprovalLogReader>()> makeDesktopApprovalReader;
    // On the desktop app's default socket, with this time-out in seconds.
    std::function<std::unique_ptr<DesktopIPCConnection>(double timeout)> makeDesktopIPC;
    // Locating the Codex tool itself, with this time-out in seconds.
    std::function<std::unique_ptr<CodexHookStatusReading>(double timeout)> makeHookStatusReader;
    std::function<std::unique_ptr<CodexHookTrustWriting>(double timeout)> makeHookTrustWriter;

    // Fills every missing member with its quiet implementation: no screens, no sounds,
    // nothing presented, no folder chosen.
    MonitorServices completed() const;
};

}  // namespace veviva
