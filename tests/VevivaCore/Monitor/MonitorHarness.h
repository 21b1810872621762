/*
 * Builds a real CodexMonitorModel on top of objects that record what they are asked and act when
 * the test says so. Harness owns these objects and shares them with the model, so a test can
 * script an input or read a record at any point, before or after the model uses it. A test sets up
 * readers, environment, processes or customize, calls make(), and then hands events to the model
 * or calls pass(). Reads wait in the executor and their results in the main queue until
 * finishReads() runs both, in that order. Time stands still until the test advances the clock.
 */
#pragma once
// A monitor built on fakes: a manual clock, main queue and executor, scripted readers,
// a store that records its writes, and recording neighbours.
#include "Platform/BackgroundExecutor.h"
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "Platform/Process/ProcessTable.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/Support/Iso8601.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace monitortest {

using namespace veviva;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parse result is dereferenced without a check, so the text must be a valid ISO 8601 time.
inline Date at(const char* text) { return *iso8601::parse(text); }
// The fixed "now" of these tests.
inline Date base() { return at("2026-12-13T08:00:00Z"); }

// Remembers every write, so a test can tell what was stored and what never was.
class RecordingDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override { return store_.value(key); }
    // Logs the key on every call, even when the stored value stays the same, so a needless rewrite
    // shows up in the count.
    void set(const std::string& key, nlohmann::json value) override {
        writes.push_back(key);
        store_.set(key, std::move(value));
    }
    // A removal is logged with a leading minus: removing "k" adds "-k", which writesOf("k") does
    // not count and writesOf("-k") does.
    void remove(const std::string& key) override {
        writes.push_back("-" + key);
        store_.remove(key);
    }
    // Seeds a value without counting it as a write.
    void seed(const std::string& key, nlohmann::json value) { store_.set(key, std::move(value)); }
    int writesOf(const std::string& key) const {
        int count = 0;
        for (const auto& write : writes)
            if (write == key) ++count;
        return count;
    }
    std::vector<std::string> writes;

private:
    MemoryUserDefaults store_;
};

// Scripted readers: each returns what the test put there, or throws it.
struct FakeReaders {
    // Without a script, a reader gives an empty snapshot, so a test sets up just the source it is
    // about.
    std::function<CodexSessionSnapshot(const fs::path&)> codex = [](const fs::path&) { return CodexSessionSnapshot{}; };
    std::function<CodexSessionSnapshot(const fs::path&)> claudeHistory = [](const fs::path&) {
        return CodexSessionSnapshot{};
    };
    std::function<CodexSessionSnapshot(const fs::path&, const std::optional<CodexSessionSnapshot>&)> claudeLive =
        [](const fs::path&, const std::optional<CodexSessionSnapshot>&) { return CodexSessionSnapshot{}; };
    std::vector<CodexTerminals::TUI> terminals;
    int codexReads = 0;
    int claudeLiveReads = 0;
    // The limits of Codex, Claude history and live Claude reads all land here, in the order the
    // reads ran.
    std::vector<int> limits;

    // The lambdas hold this and look up the scripts when called. A script replaced after make()
    // therefore takes effect at the next read, and this object must outlive the readers it hands
    // out.
    std::shared_ptr<MonitorReaders> readers() {
        auto readers = std::make_shared<MonitorReaders>();
        readers->codex = [this](const fs::path& home, int limit, Date) {
            // Counted before the script runs, so a read whose script throws is still recorded.
            ++codexReads;
            limits.push_back(limit);
            return codex(home);
        };
        readers->codexTerminals = [this] { return terminals; };
        readers->claudeHistory = [this](const fs::path& home, int limit, Date) {
            limits.push_back(limit);
            return claudeHistory(home);
        };
        readers->claudeLive = [this](const fs::path& home, const std::optional<CodexSessionSnapshot>& history, int limit,
                                     Date) {
            ++claudeLiveReads;
            limits.push_back(limit);
            return claudeLive(home, history);
        };
        return readers;
    }
};

// Returns a copy of the list as it is at the time of the call, so a test changes the displays by
// editing screens.
class FakeScreens final : public IslandScreens {
public:
    std::vector<IslandDisplayOption> screens;
    std::vector<IslandDisplayOption> current() const override { return screens; }
};

// The alert sounds and the interface sounds of the monitor, recorded apart.
class FakeSounds final : public AlertSoundPlayer, public InterfaceSoundPlayer {
public:
    struct Play {
        AlertSound::Event event;
        AlertSound::Theme theme;
        double volume;
    };
    std::vector<Play> plays;
    std::vector<AlertSound::Interface> interfaceSounds;
    std::function<void()> onInterfaceSound;  // called as each interface sound plays
    void play(AlertSound::Event event, AlertSound::Theme theme, double volume) override {
        plays.push_back({event, theme, volume});
    }
    // The sound is recorded before the callback runs, so a callback that looks at interfaceSounds
    // already finds it there.
    void play(AlertSound::Interface sound) override {
        interfaceSounds.push_back(sound);
        if (onInterfaceSound) onInterfaceSound();
    }
    // Keeps the order of the plays and drops theme and volume, for tests that care just about
    // which alerts sounded.
    std::vector<AlertSound::Event> events() const {
        std::vector<AlertSound::Event> out;
        for (const auto& p : plays) out.push_back(p.event);
        return out;
    }
};

class FakePush final : public PushService {
public:
    struct Sent {
        PushKind kind;
        std::string title;
        std::string detail;
        std::optional<std::string> sessionTitle;
    };
    std::vector<Sent> sent;
    void notify(PushKind kind, const std::string& title, const std::string& detail,
                const std::optional<std::string>& sessionTitle) override {
        sent.push_back({kind, title, detail, sessionTitle});
    }
};

class FakeVoice final : public VoiceService {
public:
    bool on = false;
    std::vector<Announcement> said;
    bool isOn() const override { return on; }
    void announce(const Announcement& announcement) override { said.push_back(announcement); }
};

// Holds one callback at a time. Ending the subscription lowers observers and clears the callback,
// so a test can tell whether the monitor still listens. The cleanup holds this, so the registry
// must outlive the subscription.
class FakeRegistry final : public AppServerRequestRegistry {
public:
    std::vector<bool> presentation;
    int observers = 0;
    std::function<void()> changed;
    void setPresentationEnabled(bool enabled) override { presentation.push_back(enabled); }
    Subscription observeChanges(std::function<void()> callback) override {
        ++observers;
        changed = std::move(callback);
        return Subscription([this] {
            --observers;
            changed = nullptr;
        });
    }
};

class FakeFolders final : public FolderChooser {
public:
    // While this is empty, the chooser returns no folder.
    std::optional<fs::path> answer;
    std::vector<FolderChoice> asked;
    std::optional<fs::path> chooseFolder(const FolderChoice& choice) override {
        asked.push_back(choice);
        return answer;
    }
};

// Keeps the row ids of each update, one inner list per call; the rest of the session and the date
// are dropped.
class FakeSummarizer final : public SummaryService {
public:
    std::vector<std::vector<std::string>> updates;
    void update(const std::vector<CodingSession>& sessions, Date) override {
        std::vector<std::string> ids;
        for (const auto& s : sessions) ids.push_back(s.id());
        updates.push_back(ids);
    }
};

// Both times are set to last, and the title follows from the id: "s1" becomes "title s1".
inline CodingSession session(CodingProvider provider, const std::string& id, CodingSessionStatus status, Date last,
                             const std::string& cwd = "/work/project") {
    return CodingSession{.sessionID = id,
                         .provider = provider,
                         .title = "title " + id,
                         .cwd = cwd,
                         .source = "cli",
                         .updatedAt = last,
                         .lastActivityAt = last,
                         .status = status};
}

// A Codex session that waits on a question of its own.
inline CodingSession asking(const std::string& id, Date last, const std::string& question = "Which?") {
    // The item id is built from the question text, "item-Which?" by default, so sessions asking
    // different questions also get different item ids.
    auto s = session(CodingProvider::codex, id, CodingSessionStatus::waiting, last);
    s.codexQuestions.emplace_back(question, "", std::vector<CodexQuestion::Option>{{"A", ""}, {"B", ""}}, true,
                                  "item-" + question, std::nullopt, 0);
    return s;
}

// A waiting hook request whose connection is open until the test closes it.
inline PendingApproval openRequest(const std::string& rowID, const std::string& id) {
    int pair[2];
    // Close-on-exec keeps the descriptors from passing to a program started meanwhile. A failure
    // throws, because no request could be built without the pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    // The responder counts as open until it answers or its watch sees the agent leave;
    // no watch runs here, so the agent's end is not needed.
    ::close(pair[1]);
    PendingApproval request;
    request.id = id;
    request.hookRequest.rowID = rowID;
    request.responder = std::make_shared<HookResponder>(pair[0]);
    return request;
}

// Members are destroyed in reverse order, so the model, declared last, goes first while the
// objects its lambdas reach through this still exist. For the same reason a Harness must stay in
// place once make() has run.
struct Harness {
    testsupport::TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(base());
    // Built from the clock above, so the two members must keep this order.
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(clock);
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<RecordingDefaults> defaults = std::make_shared<RecordingDefaults>();
    FakeReaders fake;
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<FakeSounds> sounds = std::make_shared<FakeSounds>();
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
    std::shared_ptr<FakePush> pushes = std::make_shared<FakePush>();
    // Stays null until the model calls makeVoice. The voice belongs to whoever received it, so
    // this pointer is valid just as long as that owner keeps it.
    FakeVoice* voice = nullptr;
    // What the cards were asked to make: plan texts, and tool names for previews.
    std::vector<std::string> planTexts;
    std::vector<std::string> previewTools;
    std::shared_ptr<SimulatedProcessTable> processes = std::make_shared<SimulatedProcessTable>();
    std::map<std::string, std::string> environment;
    int summarizersMade = 0;
    FakeSummarizer* summarizer = nullptr;
    SummaryService::Publish summariesPublish;
    int voicesMade = 0;
    // The program the hook command runs (none there by default, so nothing is installed)
    // and any further change to what the model is built on.
    std::optional<fs::path> executable;
    std::function<void(MonitorDependencies&)> customize;
    std::unique_ptr<CodexMonitorModel> model;

    fs::path userHome() const { return dir / "home"; }
    fs::path codexHome() const { return dir / "codex"; }
    fs::path claudeHome() const { return dir / "claude"; }

    // Both agent homes exist from the start and are named through the environment map, so lookups
    // through it lead into the temporary folder and not to the real user's homes.
    Harness() {
        fs::create_directories(userHome());
        fs::create_directories(codexHome());
        fs::create_directories(claudeHome());
        environment["CODEX_HOME"] = codexHome().string();
        environment["CLAUDE_CONFIG_DIR"] = claudeHome().string();
    }

    // The returned reference is good until the next make(), which replaces the model. Defaults are
    // kept across calls, so a second model starts with what the first one stored.
    CodexMonitorModel& make() {
        MonitorServices services;
        services.screens = screens;
        services.sounds = sounds;
        services.interfaceSounds = sounds;
        services.appServerRequests = registry;
        services.folders = folders;
        services.push = pushes;
        services.cards.planBlocks = [this](const std::string& text) {
            planTexts.push_back(text);
            return std::any(std::string("blocks of the plan"));
        };
        services.cards.preview = [this](const std::string& tool, const Json&) {
            previewTools.push_back(tool);
            return std::any(std::string("preview of ") + tool);
        };
        services.makeVoice = [this] {
            ++voicesMade;
            auto made = std::make_unique<FakeVoice>();
            voice = made.get();
            return made;
        };
        // The publish callback is kept so a test can deliver summaries itself, at the moment it
        // chooses.
        services.makeSummarizer = [this](SummaryService::Publish publish) -> std::unique_ptr<SummaryService> {
            ++summarizersMade;
            summariesPublish = std::move(publish);
            auto made = std::make_unique<FakeSummarizer>();
            summarizer = made.get();
            return made;
        };
        MonitorDependencies dependencies{.mainQueue = queue,
                                         .clock = clock,
                                         .executor = executor,
                                         .readers = fake.readers(),
                                         .services = services,
                                         .processes = processes,
                                         .environment = [this](const std::string& name) -> std::optional<std::string> {
                                             // Looked up at call time in the test's own map: a
                                             // name that is missing there counts as unset, even if
                                             // the real environment has it.
                                             auto found = environment.find(name);
                                             if (found == environment.end()) return std::nullopt;
                                             return found->second;
                                         },
                                         .userHome = userHome(),
                                         .configurationFolder = dir / "config",
                                         .executable = executable.value_or(dir / "bin" / "Zadadizu")};
        // Runs once all fields are filled in and before they are moved into the model, so it can
        // replace any of them.
        if (customize) customize(dependencies);
        model = std::make_unique<CodexMonitorModel>(defaults, std::move(dependencies));
        return *model;
    }

    // Runs the reads handed to the executor, then what they handed back.
    void finishReads() {
        // Draining first would leave the results of these reads waiting in the queue until the
        // next drain.
        executor->runAll();
        queue->drain();
    }
    // One whole refresh pass.
    void pass() {
        model->refresh();
        finishReads();
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> ids;
        for (const auto& s : model->sessions()) ids.push_back(s.id());
        return ids;
    }
};

}  // namespace monitortest
