// The monitor's construction: fixed initial values, the owned objects, the settings loaded
// from the user defaults, and the two data folders.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "VevivaCore/Config/ConfigStore.h"
#include "VevivaCore/Monitor/MonitorSettings.h"
#include "VevivaCore/Support/Paths.h"

#include <cstdlib>
#include <stdexcept>

namespace veviva {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// The running program with every link resolved; nothing when the system cannot tell.
std::optional<fs::path> runningExecutable() {
    std::error_code error;
    auto path = fs::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace

CodexMonitorModel::CodexMonitorModel(std::shared_ptr<UserDefaults> preferences, MonitorDependencies dependencies)
    : queue_(std::move(dependencies.mainQueue)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Clock::system()),
      executor_(dependencies.executor ? std::move(dependencies.executor) : BackgroundExecutor::system()),
      readers_(dependencies.readers ? std::move(dependencies.readers)
                                    : std::make_shared<MonitorReaders>(MonitorReaders::system())),
      services_(dependencies.services.completed()),
      environment_(dependencies.environment ? std::move(dependencies.environment) : processEnvironment),
      userHome_(dependencies.userHome ? std::move(*dependencies.userHome) : paths::userHome()),
      processes_(dependencies.processes ? std::move(dependencies.processes) : ProcessTable::system()),
      hookSessions_(processes_),
      configurationFolder_(dependencies.configurationFolder ? std::move(*dependencies.configurationFolder)
                                                            : ConfigStore().rootURL()),
      accountHome_(dependencies.accountHome ? std::move(*dependencies.accountHome) : paths::accountHome()),
      executable_(dependencies.executable ? std::move(dependencies.executable) : runningExecutable()) {
    if (!queue_) throw std::invalid_argument("the monitor needs a main queue");
    if (!preferences) throw std::invalid_argument("the monitor needs a user-defaults store");

    // Step 1: the objects with fixed initial values.
    voice_ = services_.makeVoice();
    desktopApprovalReader_ = services_.makeDesktopApprovalReader();
    desktopIPC_ = services_.makeDesktopIPC(1.5);
    generation_ = 1;
    codexHookStatusGeneration_ = 1;
    codexHookStatusReader_ = services_.makeHookStatusReader(10.0);
    codexHookTrustWriter_ = services_.makeHookTrustWriter(15.0);

    // Steps 2 to 4: the store, then every setting in its turn.
    preferences_ = std::move(preferences);
    loadSettings();
    installChangeRules();
    installHookAndUsageRules();

    // Step 5: an ordinary, announced assignment.
    displays.set(services_.screens->current());

    // Step 6: the app-server presentation rule changes nothing while no observer exists.
}

CodexMonitorModel::~CodexMonitorModel() = default;

CodexMonitorModel::Path CodexMonitorModel::resolveHome(const char* key, const char* variable, const char* folder) const {
    auto chosen = monitorsettings::readString(*preferences_, key);
    if (!chosen) chosen = environment_(variable);
    if (!chosen) return userHome_ / folder;
    Path path(*chosen);
    if (path.is_relative() && !path.empty()) {
        std::error_code error;
        auto absolute = fs::absolute(path, error);
        if (!error) path = absolute;
    }
    return path;
}

void CodexMonitorModel::loadSettings() {
    using namespace monitorsettings;
    namespace keys = MonitorKeys;
    const UserDefaults& store = *preferences_;
    const Date now = clock_->now();

    islandEnabled.initialize(readBool(store, keys::islandEnabled).value_or(true));
    showPreviews.initialize(readBool(store, keys::showPreviews).value_or(true));
    workMapEnabled.initialize(readConvertedBool(store, keys::workMapEnabled));
    archived_ = loadDates(store, keys::archivedTasks, now);
    readAt_ = loadDates(store, keys::taskReadAt, now);
    autoArchiveMinutes.initialize(readInteger(store, keys::autoArchiveMinutes).value_or(120));
    // The stored unread ids seed the session monitor, not the published set.
    activity_ = CodingSessionMonitor(loadUnreadTasks(store));
    soundEnabled.initialize(readBool(store, keys::soundEnabled).value_or(false));
    soundTheme.initialize(
        AlertSoundThemes::fromRawValue(readString(store, keys::soundTheme).value_or("")).value_or(AlertSound::Theme::zezurizu));
    soundVolume.initialize(readNumber(store, keys::soundVolume).value_or(0.7));
    interfaceSounds.initialize(readBool(store, keys::interfaceSounds).value_or(true));
    soundEvents.initialize(loadSoundEvents(*preferences_));
    islandScreenID.initialize(readString(store, keys::islandScreenID).value_or(""));
    nextTaskHotKey.initialize(loadHotKey(store, keys::nextTaskHotKey));
    newTaskHotKey.initialize(loadHotKey(store, keys::newTaskHotKey));
    launchHotKeys.initialize(loadLaunchHotKeys(store));
    switcherHotKey.initialize(loadSwitcherHotKey(store));
    codexHome.initialize(resolveHome(keys::codexHome, "CODEX_HOME", ".codex"));
    claudeHome.initialize(resolveHome(keys::claudeHome, "CLAUDE_CONFIG_DIR", ".claude"));
    hooksEnabled.initialize(readBool(store, keys::hooksEnabled).value_or(true));
    islandCompactStyle.initialize(readString(store, keys::islandCompactStyle) == std::optional<std::string>("clean")
                                      ? IslandCompactStyle::clean
                                      : IslandCompactStyle::detailed);
    autoExpandOnAttention.initialize(readBool(store, keys::autoExpandOnAttention).value_or(true));
    smartSuppression.initialize(readBool(store, keys::smartSuppression).value_or(true));
    attentionShortcutsEnabled.initialize(readBool(store, keys::attentionShortcutsEnabled).value_or(true));
    attentionShortcutModifier.initialize(
        AttentionShortcutModifiers::fromRawValue(readString(store, keys::attentionShortcutModifier).value_or(""))
            .value_or(AttentionShortcutModifier::control));
    showUsage.initialize(readBool(store, keys::showUsage).value_or(true));
    claudeUsageBridge.initialize(readBool(store, keys::claudeUsageBridge).value_or(false));
    islandFontDelta.initialize(readInteger(store, keys::islandFontDelta).value_or(0));
    islandMaxWidth.initialize(readInteger(store, keys::islandMaxWidth).value_or(680));
    islandMaxHeight.initialize(readInteger(store, keys::islandMaxHeight).value_or(0));
    completionCardHeight.initialize(readInteger(store, keys::completionCardHeight).value_or(240));
}

CodexMonitorModel::Path CodexMonitorModel::home(CodingProvider provider) const {
    switch (provider) {
        case CodingProvider::codex: return codexHome();
        case CodingProvider::claude: return claudeHome();
        case CodingProvider::gemini: return userHome_ / ".gemini";
        case CodingProvider::cursor: return userHome_ / ".cursor";
    }
    return {};
}

SummaryService& CodexMonitorModel::summarizer() {
    if (!summarizer_) {
        summarizer_ = services_.makeSummarizer([this, weak = life()](std::map<std::string, std::string> texts,
                                                                    std::map<std::string, std::string> icons) {
            if (weak.expired()) return;
            summaries.set(std::move(texts));
            summaryIcons.set(std::move(icons));
        });
    }
    return *summarizer_;
}

ArtifactService& CodexMonitorModel::artifactTracker() {
    if (!artifactTracker_) {
        artifactTracker_ = services_.makeArtifactTracker(
            [this, weak = life()](std::map<std::string, std::vector<Path>> produced) {
                if (weak.expired()) return;
                artifacts.set(std::move(produced));
            });
    }
    return *artifactTracker_;
}

void CodexMonitorModel::post(std::function<void()> work) {
    queue_->post([weak = life(), work = std::move(work)] {
        if (weak.expired()) return;
        work();
    });
}

}  // namespace veviva
