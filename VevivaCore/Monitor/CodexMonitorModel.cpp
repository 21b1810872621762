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

// A variable that is set but empty gives an empty string, which resolveHome() accepts as a choice.
// The value is copied at once because a later change to the environment can invalidate the
// pointer.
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

// Members are initialized in the header's declaration order, and two initializers rely on it:
// awaited_ still reads dependencies.executor, which is why executor_ copies it instead of moving
// it, and hookSessions_ is built from the processes_ member set just before.
CodexMonitorModel::CodexMonitorModel(std::shared_ptr<UserDefaults> preferences, MonitorDependencies dependencies)
    : queue_(std::move(dependencies.mainQueue)),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Clock::system()),
      executor_(dependencies.executor ? dependencies.executor : BackgroundExecutor::system()),
      awaited_(BackgroundExecutor::awaitedOr(std::move(dependencies.awaited), dependencies.executor)),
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
    // Both checks come before the body's first use of either object: the usage meters are given
    // the queue, and loadSettings() dereferences the store.
    if (!queue_) throw std::invalid_argument("the monitor needs a main queue");
    if (!preferences) throw std::invalid_argument("the monitor needs a user-defaults store");

    // Step 1: the objects with fixed initial values.
    voice_ = services_.makeVoice();
    generation_ = 1;
    codexHookStatusGeneration_ = 1;
    codexHookStatusReader_ = services_.makeHookStatusReader(10.0);
    codexHookTrustWriter_ = services_.makeHookTrustWriter(15.0);
    meters_ = std::make_unique<MonitorUsage>(*this, clock_, queue_, executor_, services_.sounds);
    alerts_ = std::make_unique<MonitorAlerts>(*this, clock_, services_.sounds, services_.push);

    // Steps 2 to 4: the store, then every setting in its turn.
    preferences_ = std::move(preferences);
    // Needs preferences_, assigned just above. The rules are installed afterwards, so they are not
    // yet in place while the stored values are loaded.
    loadSettings();
    installChangeRules();
    installHookAndUsageRules();

    // Step 5: an ordinary, announced assignment.
    displays.set(services_.screens->current());

    // Step 6: the app-server presentation rule changes nothing while no observer exists.
}

// life_ is the last member declared and so the first destroyed: the weak handles held by pending
// callbacks expire before any other member goes away.
CodexMonitorModel::~CodexMonitorModel() = default;

CodexMonitorModel::Path CodexMonitorModel::resolveHome(const char* key, const char* variable, const char* folder) const {
    auto chosen = monitorsettings::readString(*preferences_, key);
    if (!chosen) chosen = environment_(variable);
    if (!chosen) return userHome_ / folder;
    Path path(*chosen);
    // Resolving against the current directory now keeps the folder fixed if that directory changes
    // later: "work" in /srv becomes /srv/work. An empty path stays empty, and a path that cannot
    // be resolved stays relative.
    if (path.is_relative() && !path.empty()) {
        std::error_code error;
        auto absolute = fs::absolute(path, error);
        if (!error) path = absolute;
    }
    return path;
}

// Runs inside the constructor's body, when archive_ already exists through its default member
// initializer.
void CodexMonitorModel::loadSettings() {
    using namespace monitorsettings;
    namespace keys = MonitorKeys;
    const UserDefaults& store = *preferences_;
    const Date now = clock_->now();

    island.load(store);
    workMapEnabled.initialize(readConverted(store, MonitorSetting::workMapEnabled));
    archive_->load(store, now);
    autoArchiveMinutes.initialize(read(store, MonitorSetting::autoArchiveMinutes));
    // The stored unread ids seed the session monitor, not the published set.
    activity_ = CodingSessionMonitor(loadUnreadTasks(store));
    sound.load(*preferences_);
    nextTaskHotKey.initialize(loadHotKey(store, keys::nextTaskHotKey));
    newTaskHotKey.initialize(loadHotKey(store, keys::newTaskHotKey));
    launchHotKeys.initialize(loadLaunchHotKeys(store));
    switcherHotKey.initialize(loadSwitcherHotKey(store));
    codexHome.initialize(resolveHome(keys::codexHome, "CODEX_HOME", ".codex"));
    claudeHome.initialize(resolveHome(keys::claudeHome, "CLAUDE_CONFIG_DIR", ".claude"));
    hooksEnabled.initialize(read(store, MonitorSetting::hooksEnabled));
    claudeUsageBridge.initialize(read(store, MonitorSetting::claudeUsageBridge));
}

// The Codex and Claude folders come from published fields and can change while the program runs,
// so callers should ask again rather than keep the result. The Gemini and Cursor folders are fixed
// under the user's home.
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
        summarizer_ = services_.makeSummarizer(
            [this, weak = life()](std::map<std::string, std::string> texts, std::map<std::string, std::string> icons) {
                // The callback can outlive the model, so the handle is tested before anything is
                // reached through `this`.
                if (weak.expired()) return;
                // These are two separate assignments: whoever reacts to the new texts can still
                // see the previous icons.
                summaries.set(std::move(texts));
                summaryIcons.set(std::move(icons));
            });
    }
    return *summarizer_;
}

// Made on first use with the same lifetime guard as summarizer(). Each report replaces the whole
// published map, so it has to carry the earlier entries that should remain.
ArtifactService& CodexMonitorModel::artifactTracker() {
    if (!artifactTracker_) {
        artifactTracker_ =
            services_.makeArtifactTracker([this, weak = life()](std::map<std::string, std::vector<Path>> produced) {
                if (weak.expired()) return;
                artifacts.set(std::move(produced));
            });
    }
    return *artifactTracker_;
}

// The handle is tested when the work runs, not when it is posted, so `work` may use the model
// without a check of its own. This relies on the model being destroyed on the main thread, where
// nothing can come between the test and the call.
void CodexMonitorModel::post(std::function<void()> work) {
    queue_->post([weak = life(), work = std::move(work)] {
        if (weak.expired()) return;
        work();
    });
}

}  // namespace veviva
