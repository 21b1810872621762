/*
 * Gives the monitor a harmless object for every neighbour the application did not wire. Services
 * that only show, play or collect stay silent or return nothing. The desktop IPC and hook trust
 * base classes throw a text for the user instead, since a quiet return would pass for a delivered
 * decision or a real status. `completed` puts these into the empty slots.
 */
#include "VevivaCore/Monitor/MonitorServices.h"

namespace veviva {

namespace {

class NoScreens final : public IslandScreens {
public:
    std::vector<IslandDisplayOption> current() const override { return {}; }
};

class SilentSounds final : public AlertSoundPlayer {
public:
    void play(AlertSound::Event, AlertSound::Theme, double) override {}
};

class NoSummaries final : public SummaryService {
public:
    void update(const std::vector<CodingSession>&, Date) override {}
};

class NoArtifacts final : public ArtifactService {
public:
    void update(const std::vector<CodingSession>&) override {}
};

// Presents nothing: without a registry no request can be held.
class NoRegistry final : public AppServerRequestRegistry {
public:
    void setPresentationEnabled(bool) override {}
    // The callback is dropped and never runs; the inherited `pendingRequests` stays empty, so
    // there is no change to report.
    Subscription observeChanges(std::function<void()>) override { return {}; }
};

class NoFolderChoice final : public FolderChooser {
public:
    // Gives the same answer as a user who cancelled, so callers need no separate case.
    std::optional<std::filesystem::path> chooseFolder(const FolderChoice&) override { return std::nullopt; }
};

const char* desktopUnavailable = "Codex 桌面连接不可用，请在原客户端处理。";
const char* hookTrustUnavailable = "无法连接 Codex 核对 hook 的信任状态";

}  // namespace

DesktopIPCSnapshot DesktopIPCConnection::snapshot(const std::vector<std::string>&) {
    throw DesktopIPCError(desktopUnavailable);
}
// The reply has no return value, so throwing is the only way to say it was not sent. `unconfirmed`
// stays false because nothing left the program.
void DesktopIPCConnection::respond(const DesktopIPCRequest&, bool) { throw DesktopIPCError(desktopUnavailable); }
void DesktopIPCConnection::respondForSession(const DesktopIPCRequest&) { throw DesktopIPCError(desktopUnavailable); }
void DesktopIPCConnection::respondQuestions(const DesktopIPCRequest&, const QuestionAnswers&) {
    throw DesktopIPCError(desktopUnavailable);
}

CodexHookRuntimeStatus CodexHookStatusReading::read(const std::filesystem::path&) {
    throw std::runtime_error(hookTrustUnavailable);
}
// Returning 0 would read as no hook needing trust, so this throws as well.
int CodexHookTrustWriting::trust(const std::filesystem::path&, const std::optional<std::string>&) {
    throw std::runtime_error(hookTrustUnavailable);
}

// Works on a copy and leaves the original's empty members empty; members already set are shared
// with the copy, not replaced.
MonitorServices MonitorServices::completed() const {
    MonitorServices out = *this;
    if (!out.screens) out.screens = std::make_shared<NoScreens>();
    if (!out.sounds) out.sounds = std::make_shared<SilentSounds>();
    if (!out.push) out.push = std::make_shared<PushService>();
    if (!out.appServerRequests) out.appServerRequests = std::make_shared<NoRegistry>();
    if (!out.folders) out.folders = std::make_shared<NoFolderChoice>();
    // The two card makers are filled separately, so an application may supply just one. An empty
    // std::any means no content.
    if (!out.cards.planBlocks) out.cards.planBlocks = [](const std::string&) { return std::any(); };
    if (!out.cards.preview) out.cards.preview = [](const std::string&, const Json&) { return std::any(); };
    if (!out.interfaceSounds) out.interfaceSounds = std::make_shared<InterfaceSoundPlayer>();
    if (!out.desktopApps) out.desktopApps = std::make_shared<DesktopAppLocator>();
    if (!out.navigation) out.navigation = std::make_shared<NavigationServices>();
    if (!out.makeVoice) out.makeVoice = [] { return std::make_unique<VoiceService>(); };
    // The publish callback is ignored, so no summaries ever arrive.
    if (!out.makeSummarizer)
        out.makeSummarizer = [](SummaryService::Publish) -> std::unique_ptr<SummaryService> {
            return std::make_unique<NoSummaries>();
        };
    if (!out.makeArtifactTracker)
        out.makeArtifactTracker = [](ArtifactService::Publish) -> std::unique_ptr<ArtifactService> {
            return std::make_unique<NoArtifacts>();
        };
    if (!out.makeDesktopApprovalReader)
        out.makeDesktopApprovalReader = [] { return std::make_unique<DesktopApprovalLogReader>(); };
    // The time-out is unused, as this connection refuses at once and never waits.
    if (!out.makeDesktopIPC) out.makeDesktopIPC = [](double) { return std::make_unique<DesktopIPCConnection>(); };
    if (!out.makeHookStatusReader)
        out.makeHookStatusReader = [](double) { return std::make_unique<CodexHookStatusReading>(); };
    if (!out.makeHookTrustWriter) out.makeHookTrustWriter = [](double) { return std::make_unique<CodexHookTrustWriting>(); };
    return out;
}

}  // namespace veviva
