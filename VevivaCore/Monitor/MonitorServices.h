#pragma once
// What the session monitor needs of its neighbours (the island's screens, sounds, push,
// voice, AI summaries, produced files, the Codex app-server request registry, the Codex
// desktop app's log reader and IPC client, the Codex hook trust reader and writer, and a
// folder-choice dialog), each as a small interface the application wires to the real
// object. Every interface has a quiet implementation that does nothing, for a model whose
// neighbour is not there.
#include "Platform/Date.h"
#include "Platform/Published.h"
#include "VevivaCore/CodexSessions.h"
#include "VevivaCore/Monitor/AlertSoundVocabulary.h"
#include "VevivaCore/Support/Json.h"

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
    // One interface sound; the player itself decides whether interface sounds are on
    // (sounds on, interface sounds on or never set, not muted). Returns at once.
    virtual void playInterface(AlertSound::Interface) {}
};

// The kinds of phone notification.
enum class PushKind { approval, question, plan, completed, failed, usage };

// The phone push notifier. The monitor's alerts reach it through here.
class PushService {
public:
    virtual ~PushService() = default;
    // Sends when pushes are on, the kind is chosen, the user is away and the same push was
    // not sent lately (all the notifier's own rules); returns at once.
    virtual void notify(PushKind, const std::string& /*title*/, const std::string& /*detail*/,
                        const std::optional<std::string>& /*sessionTitle*/) {}
};

// What the voice assistant is asked to say.
struct Announcement {
    enum class Kind { completed, failed, waiting, permission, question };
    Kind kind = Kind::waiting;
    CodingSession session;
    std::string detail;
    std::optional<std::string> summary;
    Date at{};
    bool operator==(const Announcement&) const = default;
};

// The voice assistant the monitor owns.
class VoiceService {
public:
    virtual ~VoiceService() = default;
    // The voice settings are on and the voice is not muted.
    virtual bool isOn() const { return false; }
    // Queued to be spoken while the voice is on, unless said lately; returns at once.
    virtual void announce(const Announcement&) {}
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
    using Publish = std::function<void(std::map<std::string, std::string> summaries,
                                       std::map<std::string, std::string> icons)>;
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
};

// The Codex desktop app's log reader and IPC client, and the reader and writer of the
// trust state of this program's Codex hooks: owned by the monitor, used by its polls.
class DesktopApprovalLogReader {
public:
    virtual ~DesktopApprovalLogReader() = default;
};
class DesktopIPCConnection {
public:
    virtual ~DesktopIPCConnection() = default;
};
class CodexHookStatusReading {
public:
    virtual ~CodexHookStatusReading() = default;
};
class CodexHookTrustWriting {
public:
    virtual ~CodexHookTrustWriting() = default;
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
