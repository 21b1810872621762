/*
 * Tests the permission center, the guide card shown beside the settings window, and the sounds and
 * demo animation around them. CenterHarness supplies fakes for what the center depends on, and
 * GuideHarness adds a fake desktop and recording panels. Time and threads are driven by hand:
 * advancing the queue fires timers, running the executor performs the reads meant for the
 * background, and draining the queue brings their results back. A test that waits for a background
 * read therefore needs these three steps in this order.
 */
#include "VevivaCore/Shell/PermissionCenter.h"
#include "VevivaCore/Shell/PermissionGuide.h"
#include "VevivaCore/Shell/SettingsRowDemo.h"

#include <gtest/gtest.h>

#include <set>

using namespace veviva;

namespace {

const std::string iTerm = "com.googlecode.iterm2";
const std::string appleTerminal = "com.apple.Terminal";

// Fakes and recorders for one user's machine. The callbacks given to a center capture this, so the
// harness has to be declared before the centers it makes and outlive them.
struct CenterHarness {
    std::shared_ptr<SimulatedSystemPermissions> system = std::make_shared<SimulatedSystemPermissions>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::set<std::string> installed;
    std::set<std::string> running;
    std::vector<std::string> openedHidden;
    // When false, opening a terminal is recorded but isRunning keeps answering no, as with an
    // application that does not come up.
    bool startsWhenOpened = true;
    bool usesITerm = true;
    std::vector<std::pair<PermissionKind, std::optional<std::string>>> guides;
    int activations = 0, relaunches = 0;
    bool relaunchFails = false;
    std::vector<std::string> lines;

    // Can be called again on the same harness: the new center shares the stored defaults and the
    // simulated system but none of the first one's memory, which is how a restart is played.
    std::unique_ptr<PermissionCenter> make(std::shared_ptr<desktop::DesktopAbilities> abilities = nullptr) {
        PermissionCenter::Dependencies d;
        d.abilities = std::move(abilities);
        d.system = system;
        d.defaults = defaults;
        d.queue = queue;
        d.executor = executor;
        d.isInstalled = [this](const std::string& id) { return installed.count(id) > 0; };
        d.isRunning = [this](const std::string& id) { return running.count(id) > 0; };
        d.openHidden = [this](const std::string& id) {
            openedHidden.push_back(id);
            if (startsWhenOpened) running.insert(id);
        };
        d.usesITerm = [this] { return usesITerm; };
        d.showGuide = [this](PermissionKind kind, std::optional<std::string> terminal) {
            guides.emplace_back(kind, terminal);
        };
        d.activate = [this] { ++activations; };
        d.relaunchProcess = [this] {
            // Counted before the throw, so a failed attempt shows up in relaunches as well.
            ++relaunches;
            if (relaunchFails) throw std::runtime_error("no such file");
        };
        d.log = [this](const std::string& line) { lines.push_back(line); };
        return std::make_unique<PermissionCenter>(std::move(d));
    }
};

}  // namespace

// With no terminal there is nothing to ask for, so automation reads as granted and cannot hold up
// the user. A request then clears an old notice and does nothing else: no pending, no guide, no
// check.
TEST(PermissionCenter, NoTerminalInstalledMeansAutomationIsGrantedAndRequestsOnlyClearTheNotice) {
    CenterHarness h;
    auto center = h.make();
    EXPECT_TRUE(center->installedTerminals().empty());
    EXPECT_TRUE(center->automation().empty());
    EXPECT_FALSE(center->primaryTerminal().has_value());
    EXPECT_EQ(center->state(PermissionKind::automation), PermissionState::granted);
    center->notice.set("old");
    center->request(PermissionKind::automation);
    EXPECT_FALSE(center->notice().has_value());
    EXPECT_FALSE(center->pending().has_value());
    EXPECT_TRUE(h.guides.empty());
    EXPECT_TRUE(h.system->automationChecks().empty());
}

// The preference wins when that terminal is installed; otherwise the first installed one in the
// center's own order does. Row three prefers iTerm2, which is missing, and gets 终端 ahead of
// Ghostty.
TEST(PermissionCenter, PrimaryTerminalFollowsThePreferenceThenTheFirstInstalled) {
    struct Case {
        bool usesITerm;
        std::set<std::string> installed;
        std::string expected;
    };
    const std::vector<Case> cases{
        {true, {iTerm, appleTerminal}, "iTerm2"},
        {false, {iTerm, appleTerminal}, "终端"},
        {true, {appleTerminal, "com.mitchellh.ghostty"}, "终端"},
        {false, {iTerm}, "iTerm2"},
        {false, {"com.mitchellh.ghostty"}, "Ghostty"},
    };
    for (const Case& c : cases) {
        CenterHarness h;
        h.usesITerm = c.usesITerm;
        h.installed = c.installed;
        auto center = h.make();
        ASSERT_TRUE(center->primaryTerminal().has_value());
        EXPECT_EQ(center->primaryTerminal()->name, c.expected);
    }
}

// The status of a terminal that is not running cannot be read. The last known state is therefore
// kept, and it is also stored, so that a center made after a restart starts from it.
TEST(PermissionCenter, UnreadableAutomationKeepsTheKnownStateAndTheRememberedOneAfterARestart) {
    CenterHarness h;
    h.installed = {iTerm};
    h.system->setAutomationStatus(iTerm, automationstatus::granted);
    auto center = h.make();
    EXPECT_EQ(center->automation().at(iTerm), PermissionState::granted);
    EXPECT_EQ(h.defaults->stringValue("permission.automation." + iTerm), "granted");

    h.system->setAutomationStatus(iTerm, automationstatus::processNotFound);  // the terminal quit
    center->refresh(true);
    EXPECT_EQ(center->automation().at(iTerm), PermissionState::granted);

    auto restarted = h.make();
    EXPECT_EQ(restarted->automation().at(iTerm), PermissionState::granted);
    EXPECT_EQ(restarted->state(PermissionKind::automation), PermissionState::granted);

    // A stored word the center does not know reads as unknown, not as granted or denied.
    h.defaults->set("permission.automation." + iTerm, "maybe");
    EXPECT_EQ(h.make()->automation().at(iTerm), PermissionState::unknown);
}

// An announcement needs a change seen by a read that announces. A quiet refresh(false) updates the
// state but sends nothing and leaves pending alone.
TEST(PermissionCenter, AGrantIsAnnouncedOnceAndClearsPending) {
    CenterHarness h;
    auto center = h.make();
    std::vector<PermissionKind> announced;
    auto subscription = center->granted.changes([&](const std::optional<PermissionKind>& kind) {
        // The value is optional, so a change to empty is skipped and only real kinds are
        // collected.
        if (kind) announced.push_back(*kind);
    });
    center->request(PermissionKind::accessibility);
    EXPECT_EQ(center->pending(), PermissionKind::accessibility);
    EXPECT_EQ(center->accessibility(), PermissionState::notDetermined);  // a request reads nothing
    center->refresh(false);
    // The same missing trust reads as notDetermined before the request and as denied after it,
    // because the request stored that the user was asked.
    EXPECT_EQ(center->accessibility(), PermissionState::denied);  // asked, not trusted

    h.system->setAccessibilityTrusted(true);
    center->refresh(false);  // without announcement: nothing sent, pending untouched
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(center->pending(), PermissionKind::accessibility);
    EXPECT_EQ(center->accessibility(), PermissionState::granted);

    // Trust is taken back so that there is a fresh step from denied to granted for the watcher to
    // see; the quiet read above already used up the first one.
    h.system->setAccessibilityTrusted(false);
    center->refresh(false);
    center->watch(true);  // reads at once with announcement
    EXPECT_EQ(announced, std::vector<PermissionKind>{});
    h.system->setAccessibilityTrusted(true);
    // The watch timer fires after one second and starts a read on the executor; the result reaches
    // the center when the queue is drained.
    h.queue->advance(1.0);
    h.executor->runAll();
    h.queue->drain();
    EXPECT_EQ(announced, std::vector<PermissionKind>{PermissionKind::accessibility});
    EXPECT_FALSE(center->pending().has_value());
    h.queue->advance(1.0);
    h.executor->runAll();
    h.queue->drain();
    // The second round reads granted again. With no change there is no second announcement.
    EXPECT_EQ(announced.size(), 1u);
}

// A desktop whose ability to raise windows is found only after start (KWin's scripting): the
// state follows, yet nobody granted anything, so nothing is announced.
TEST(PermissionCenter, AnAbilityFoundAfterStartIsNoGrant) {
    // Trust is already given, but the desktop cannot raise windows of others yet, which must read
    // as unavailable. Going from unavailable to granted changes the state without being a grant.
    CenterHarness h;
    auto abilities = std::make_shared<desktop::SimulatedDesktopAbilities>();
    abilities->setStatusIconService(true);
    h.system->setAccessibilityTrusted(true);
    auto center = h.make(abilities);
    std::vector<PermissionKind> announced;
    auto subscription = center->granted.changes([&](const std::optional<PermissionKind>& kind) {
        if (kind) announced.push_back(*kind);
    });
    center->watch(true);
    EXPECT_EQ(center->accessibility(), PermissionState::unavailable);
    abilities->setRaisesOtherWindows(true);
    h.queue->advance(1.0);
    h.executor->runAll();
    h.queue->drain();
    EXPECT_EQ(center->accessibility(), PermissionState::granted);
    EXPECT_TRUE(announced.empty());
}

// The system prompt is shown once per user, remembered in the defaults. Later requests skip it and
// still open the settings page with the guide.
TEST(PermissionCenter, AccessibilityPromptOnlyTheFirstTimeAndTheOldFlagCountsAsAsked) {
    CenterHarness h;
    // The older key: it alone must make the untrusted state read as denied and hold back the
    // prompt.
    h.defaults->set("accessibilityAsked", true);
    auto center = h.make();
    EXPECT_EQ(center->accessibility(), PermissionState::denied);
    center->request(PermissionKind::accessibility);
    EXPECT_EQ(h.system->accessibilityPrompts(), 0);

    CenterHarness fresh;
    auto other = fresh.make();
    EXPECT_EQ(other->accessibility(), PermissionState::notDetermined);
    other->request(PermissionKind::accessibility);
    other->request(PermissionKind::accessibility);
    EXPECT_EQ(fresh.system->accessibilityPrompts(), 1);
    EXPECT_EQ(fresh.defaults->boolValue("permission.asked.accessibility"), true);
    // Pages open through the system; the simulated one has them, so the guide follows each.
    EXPECT_EQ(fresh.system->openedSettings().size(), 2u);
    EXPECT_EQ(fresh.guides.size(), 2u);
}

// The system is asked once; the second request leaves the count at 1. The mark belongs to this
// center, as its name in the run says, and pending stays on screen recording.
TEST(PermissionCenter, ScreenRecordingRequestMarksThisRun) {
    CenterHarness h;
    auto center = h.make();
    center->request(PermissionKind::screenRecording);
    EXPECT_TRUE(center->screenRecordingAskedThisRun());
    EXPECT_EQ(center->pending(), PermissionKind::screenRecording);
    EXPECT_EQ(h.system->screenCaptureRequests(), 1);
    center->request(PermissionKind::screenRecording);
    EXPECT_EQ(h.system->screenCaptureRequests(), 1);
}

// A login item needs no prompt: the request registers it directly, and the result decides between
// announcing the grant and sending the user to the settings page.
TEST(PermissionCenter, LoginItemRequest) {
    {
        CenterHarness h;  // registration approved at once: announced, no page, no guide
        auto center = h.make();
        std::vector<PermissionKind> announced;
        auto s = center->granted.changes([&](const auto& k) {
            if (k) announced.push_back(*k);
        });
        center->request(PermissionKind::loginItem);
        EXPECT_EQ(center->loginItem(), PermissionState::granted);
        EXPECT_EQ(announced, std::vector<PermissionKind>{PermissionKind::loginItem});
        EXPECT_TRUE(h.system->openedSettings().empty());
        EXPECT_TRUE(h.guides.empty());
        EXPECT_FALSE(center->pending().has_value());
    }
    {
        CenterHarness h;  // registration fails: logged, then the page and the guide
        h.system->loginItem().setRegistrationOutcome(LoginItemStatus::notRegistered, "磁盘已满");
        auto center = h.make();
        center->request(PermissionKind::loginItem);
        // The log line carries the bare reason, while loginItemError() wraps the same reason in a
        // sentence for the user.
        EXPECT_EQ(h.lines, std::vector<std::string>{"Zadadizu login item: 磁盘已满"});
        EXPECT_EQ(center->pending(), PermissionKind::loginItem);
        EXPECT_EQ(h.system->openedSettings(), std::vector<std::string>{"loginItems"});
        ASSERT_EQ(h.guides.size(), 1u);
        EXPECT_EQ(h.guides[0].first, PermissionKind::loginItem);
        EXPECT_EQ(center->loginItemError(), "无法开启登录时启动：磁盘已满");
    }
}

// Where the desktop has no page to send the user to, a failed login item is said, never waited for.
TEST(PermissionCenter, ALoginItemThatCannotBeWrittenSaysWhyAndWaitsForNothing) {
    // Two ways to fail: an item whose registration is refused, and no item at all, which has a
    // text of its own.
    for (bool withItem : {true, false}) {
        CenterHarness h;
        auto item = std::make_shared<SimulatedLoginItem>();
        item->setRegistrationOutcome(LoginItemStatus::notRegistered, "Permission denied");
        // Built by hand because make() would put in the simulated permissions, and those do have a
        // page to open. With no page there is no guide, and a pending request would wait for
        // something the user cannot do.
        auto center = [&] {
            PermissionCenter::Dependencies d;
            d.system = std::make_shared<LinuxSystemPermissions>(withItem ? item : nullptr);
            d.defaults = h.defaults;
            d.queue = h.queue;
            d.executor = h.executor;
            d.showGuide = [&](PermissionKind kind, std::optional<std::string> t) { h.guides.emplace_back(kind, t); };
            return std::make_unique<PermissionCenter>(std::move(d));
        }();
        center->request(PermissionKind::loginItem);
        EXPECT_FALSE(center->pending().has_value()) << withItem;
        EXPECT_TRUE(h.guides.empty()) << withItem;
        EXPECT_EQ(center->loginItemError(), withItem ? "无法开启登录时启动：Permission denied"
                                                     : "无法开启登录时启动：这个系统上无法设置登录时启动 Zadadizu。");
        EXPECT_NE(center->loginItem(), PermissionState::granted);
        // The next attempt that works clears the reason.
        if (withItem) {
            // Called without an error text, so the next registration succeeds and must also clear
            // the old reason.
            item->setRegistrationOutcome(LoginItemStatus::enabled);
            center->request(PermissionKind::loginItem);
            EXPECT_EQ(center->loginItem(), PermissionState::granted);
            EXPECT_FALSE(center->loginItemError().has_value());
        }
    }
}

// Each row is the answer to the check that may ask the user. The request first opens the terminal
// hidden and becomes pending; the check then runs off the main thread, and its result decides
// whether pending stays, the guide opens or a notice appears.
TEST(PermissionCenter, AutomationRequestOutcomes) {
    struct Case {
        std::string name;
        std::int32_t status;
        std::optional<PermissionKind> pending;
        bool guide;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases{
        {"granted", automationstatus::granted, std::nullopt, false, std::nullopt},
        {"would ask", automationstatus::wouldRequireConsent, std::nullopt, false, std::nullopt},
        {"refused", automationstatus::notPermitted, PermissionKind::automation, true, std::nullopt},
        {"not running", automationstatus::processNotFound, std::nullopt, false,
         "没能打开iTerm2，系统只能在它运行时询问。先手动打开iTerm2，再点一次。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CenterHarness h;
        h.installed = {iTerm};
        // The first status answers the quiet check and the second the asking one. The quiet one is
        // unreadable in each row, so the center cannot settle the matter beforehand and has to go
        // through the asking check.
        h.system->setAutomationStatus(iTerm, automationstatus::processNotFound, c.status);
        auto center = h.make();
        center->request(PermissionKind::automation);
        EXPECT_EQ(h.defaults->boolValue("automationExplained"), true);
        // Pending is set in each row before the answer is known; further down, only the refusal
        // keeps it.
        EXPECT_EQ(center->pending(), PermissionKind::automation);
        EXPECT_EQ(h.openedHidden, std::vector<std::string>{iTerm});
        h.queue->drain();
        EXPECT_EQ(h.executor->runAll(), 1);  // the asking check runs off the main thread
        h.queue->drain();
        // The center brings the application to the front again once the answer is in, whatever it
        // was.
        EXPECT_EQ(h.activations, 1);
        EXPECT_EQ(center->pending(), c.pending);
        EXPECT_EQ(!h.guides.empty(), c.guide);
        if (c.guide) {
            EXPECT_EQ(h.guides[0].second, "iTerm2");
        }
        EXPECT_EQ(center->notice(), c.notice);
        auto checks = h.system->automationChecks();
        // At least one check must have been allowed to ask, or the user would not have seen a
        // question.
        EXPECT_TRUE(std::any_of(checks.begin(), checks.end(), [](const auto& check) { return check.askUser; }));
    }
}

// A refusal that the quiet check can read is not asked about again. No terminal is opened and
// nothing goes to the executor; the request leads straight to the page and the guide.
TEST(PermissionCenter, AlreadyRefusedAutomationGoesStraightToTheSettingsPage) {
    CenterHarness h;
    h.installed = {appleTerminal};
    h.usesITerm = false;
    h.system->setAutomationStatus(appleTerminal, automationstatus::notPermitted);
    auto center = h.make();
    center->request(PermissionKind::automation);
    EXPECT_TRUE(h.openedHidden.empty());
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    ASSERT_EQ(h.guides.size(), 1u);
    EXPECT_EQ(h.guides[0].second, "终端");
    EXPECT_EQ(center->pending(), PermissionKind::automation);
}

// Twenty checks a quarter of a second apart make 5 seconds. At 4.75 the center is still waiting;
// at 5.0 it gives up waiting and runs the asking check anyway, whose answer then tells the user
// what is wrong.
TEST(PermissionCenter, TerminalThatNeverStartsIsWaitedForTwentyChecks) {
    CenterHarness h;
    h.installed = {iTerm};
    h.startsWhenOpened = false;
    auto center = h.make();
    center->request(PermissionKind::automation);
    h.queue->advance(4.75);
    EXPECT_EQ(h.executor->pendingCount(), 0u);  // still waiting
    h.queue->advance(0.25);
    EXPECT_EQ(h.executor->pendingCount(), 1u);
}

TEST(PermissionCenter, WatchersBackgroundReadsAndRelaunch) {
    CenterHarness h;
    auto center = h.make();
    // One stop too many leaves the count at 0 instead of -1; otherwise the next watch(true) would
    // merely bring it back to 0 and start nothing.
    center->watch(false);
    EXPECT_EQ(center->watchers(), 0);
    EXPECT_FALSE(center->isWatching());
    center->watch(true);
    center->watch(true);
    center->watch(false);
    // Watchers are counted, so one of two leaving does not stop the reads for the other.
    EXPECT_EQ(center->watchers(), 1);
    EXPECT_TRUE(center->isWatching());
    center->watch(false);
    EXPECT_FALSE(center->isWatching());

    center->refreshInBackground();
    center->refreshInBackground();  // dropped while the first read runs
    EXPECT_EQ(h.executor->pendingCount(), 1u);
    h.executor->runAll();
    // The read counts as finished when its result arrives on the main queue, so running the
    // executor alone is not enough.
    h.queue->drain();
    EXPECT_FALSE(center->isReading());

    center->relaunch();
    // Stored for the next instance, which reads it to open the home window again.
    EXPECT_EQ(h.defaults->boolValue("home.reopenAfterRelaunch"), true);
    EXPECT_EQ(h.relaunches, 1);
}

// A new instance that cannot be started leaves this one running, says why and is logged; the
// next start asks nothing of the home window. A later attempt that works clears the reason.
TEST(PermissionCenter, ARelaunchThatCannotStartIsReportedAndThisInstanceStays) {
    CenterHarness h;
    auto center = h.make();
    h.relaunchFails = true;
    center->relaunch();
    EXPECT_EQ(h.relaunches, 1);
    EXPECT_EQ(center->relaunchError(), std::optional<std::string>("无法重新打开 Zadadizu：no such file"));
    // Absent, not merely false: a flag left behind would make a later ordinary start reopen the
    // home window.
    EXPECT_FALSE(h.defaults->boolValue("home.reopenAfterRelaunch").has_value());
    ASSERT_FALSE(h.lines.empty());
    EXPECT_NE(h.lines.back().find("no such file"), std::string::npos);

    h.relaunchFails = false;
    center->relaunch();
    EXPECT_EQ(center->relaunchError(), std::nullopt);
    EXPECT_EQ(h.defaults->boolValue("home.reopenAfterRelaunch"), true);
}

// ---- The guide ----

namespace {

// Records what the guide does to its panel. The guide owns the panel, so the shared State is what
// the test can still read after the panel was closed.
class RecordingPanel final : public GuidePanel {
public:
    struct State {
        Rect frame;
        std::vector<Point> origins;
        int fadeIns = 0, fadeOuts = 0;
    };
    RecordingPanel(std::shared_ptr<State> state, Size size) : state_(std::move(state)) {
        state_->frame = {0, 0, size.width, size.height};
    }
    Rect frame() const override { return state_->frame; }
    // Moves the frame but keeps its size, and keeps each origin so that the last one shows where
    // the panel ended up.
    void setOrigin(Point origin) override {
        state_->frame.x = origin.x;
        state_->frame.y = origin.y;
        state_->origins.push_back(origin);
    }
    void fadeIn() override { ++state_->fadeIns; }
    void fadeOutAndClose() override { ++state_->fadeOuts; }

private:
    std::shared_ptr<State> state_;
};

// The member order matters here: permissions is made from center, and guide refers to both. guide
// comes last, so it is destroyed before what it uses.
struct GuideHarness {
    CenterHarness center;
    std::unique_ptr<PermissionCenter> permissions = center.make();
    std::optional<Rect> settings;
    // A count of running settings processes; 0 means none. It is separate from settings because
    // the process can run before its window exists.
    int settingsRunning = 0;
    // The full frame and then the visible part, which starts 30 below the top and ends at 1080.
    std::vector<GuideScreen> screens{{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}}};
    std::vector<std::shared_ptr<RecordingPanel::State>> panels;
    std::function<void()> closeButton;
    std::unique_ptr<PermissionGuide> guide;

    GuideHarness() {
        GuideDesktop desktop;
        desktop.settingsWindow = [this] { return settings; };
        desktop.settingsRunning = [this] { return settingsRunning; };
        desktop.screens = [this] { return screens; };
        desktop.mainScreen = [] { return std::optional<std::size_t>(0); };
        // Each guide shown adds a panel state and overwrites closeButton, which therefore belongs
        // to the newest guide.
        guide = std::make_unique<PermissionGuide>(*permissions, center.queue, center.queue->clock(), desktop,
                                                  [this](std::shared_ptr<GuideModel> model, std::function<void()> close) {
                                                      closeButton = std::move(close);
                                                      panels.push_back(std::make_shared<RecordingPanel::State>());
                                                      return std::make_unique<RecordingPanel>(
                                                          panels.back(), GuideModel::panelSize(model->kind()));
                                                  });
    }
};

}  // namespace

// Without a terminal name the card falls back to iTerm2. The two kinds that have a drag hint need
// a card 30 higher, 262 instead of 232.
TEST(PermissionGuide, CardTextsAndSizes) {
    EXPECT_EQ(GuideModel(PermissionKind::automation, "终端").instruction(), "展开 Zadadizu，打开「终端」的开关。");
    EXPECT_EQ(GuideModel(PermissionKind::automation, std::nullopt).instruction(), "展开 Zadadizu，打开「iTerm2」的开关。");
    EXPECT_EQ(GuideModel(PermissionKind::loginItem, std::nullopt).breadcrumb(), "桌面设置 › 通用 › 登录项与扩展");
    EXPECT_FALSE(GuideModel(PermissionKind::loginItem, std::nullopt).dragHint().has_value());
    EXPECT_FALSE(GuideModel(PermissionKind::automation, std::nullopt).dragHint().has_value());
    EXPECT_TRUE(
        GuideModel(PermissionKind::screenRecording, std::nullopt).dragHint()->ends_with("打开后点「退出并重新打开」。"));
    EXPECT_TRUE(
        GuideModel(PermissionKind::accessibility, std::nullopt).dragHint()->ends_with("开着却不生效？删掉再拖进来。"));
    EXPECT_EQ(GuideModel::panelSize(PermissionKind::accessibility), (Size{340, 262}));
    EXPECT_EQ(GuideModel::panelSize(PermissionKind::screenRecording), (Size{340, 262}));
    EXPECT_EQ(GuideModel::panelSize(PermissionKind::automation), (Size{340, 232}));
    EXPECT_EQ(GuideModel::panelSize(PermissionKind::loginItem), (Size{340, 232}));
}

// The panel needs its width of 340 plus a gap of 14 beside the settings window, 354 in all. It
// tries the right side, then the left, then the lower right corner with a margin of 24, and its
// top edge is kept inside the visible frame.
TEST(PermissionGuide, PlacementBesideTheSettingsWindowOrInTheCorner) {
    const Size panel{340, 232};
    const std::vector<GuideScreen> one{{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}}};
    struct Case {
        std::string name;
        std::optional<Rect> settings;
        Point expected;
    };
    const std::vector<Case> cases{
        {"no window: lower right corner", std::nullopt, {1920 - 340 - 24, 1080 - 232 - 24}},
        {"room on the right", Rect{100, 200, 800, 600}, {914, 200}},
        {"exactly 354 on the right", Rect{100, 200, 1920 - 100 - 354, 600}, {1920 - 340, 200}},
        {"room only on the left", Rect{600, 200, 1100, 600}, {600 - 14 - 340, 200}},
        {"no room either side", Rect{200, 200, 1600, 600}, {1920 - 340 - 24, 1080 - 232 - 24}},
        {"top above the visible frame", Rect{100, 0, 800, 600}, {914, 30}},
        {"near the bottom", Rect{100, 1000, 800, 600}, {914, 1080 - 232}},
    };
    for (const Case& c : cases) {
        // For the first row that is 1920 - 340 - 24 = 1556 and 1080 - 232 - 24 = 824. A window
        // from 100 to 900 puts the panel at 914, and a top of 1000 is pulled up to 1080 - 232 =
        // 848.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PermissionGuide::placement(panel, c.settings, one, 0), c.expected);
    }
    // Straddling two screens: the larger overlap wins; on equal overlap the first listed.
    const std::vector<GuideScreen> two{{{0, 0, 1000, 1000}, {0, 0, 1000, 1000}},
                                       {{1000, 0, 1000, 1000}, {1000, 0, 1000, 1000}}};
    // The window covers 100 of the first screen's width and 200 of the second's, so the second is
    // used: 900 + 300 + 14 = 1214.
    EXPECT_EQ(PermissionGuide::placement(panel, Rect{900, 100, 300, 400}, two, 0), (Point{1214, 100}));
    // Now 200 on either side. On the first screen there is no room to the right of 1200, so the
    // panel goes left, to 446; choosing the second would have given 1214.
    EXPECT_EQ(PermissionGuide::placement(panel, Rect{800, 100, 400, 400}, two, 0), (Point{800 - 14 - 340, 100}));
    // With no screen at all there is no position to return, not even the corner.
    EXPECT_FALSE(PermissionGuide::placement(panel, std::nullopt, {}, std::nullopt).has_value());
}

// The settings window may appear a while after the guide, so the panel starts in the corner and
// looks for the window on its ticks. After four seconds it stays put, so that it does not jump
// about while the user works.
TEST(PermissionGuide, FollowsTheSettingsWindowForFourSecondsOnly) {
    GuideHarness h;
    h.settingsRunning = 1;
    h.guide->show(PermissionKind::accessibility, std::nullopt);
    auto& panel = *h.panels.at(0);
    EXPECT_EQ(panel.fadeIns, 1);
    EXPECT_EQ(panel.origins.back(), (Point{1920 - 340 - 24, 1080 - 262 - 24}));
    EXPECT_EQ(h.permissions->watchers(), 1);
    h.center.queue->advance(2.0);
    h.settings = Rect{100, 200, 800, 600};  // the window opens 2 s after show
    // Enough for one tick, which finds the window and puts the panel at 100 + 800 + 14 = 914.
    h.center.queue->advance(0.5);
    EXPECT_EQ(panel.origins.back(), (Point{914, 200}));
    h.center.queue->advance(2.5);  // 5 s: the window moves, the panel stays
    h.settings = Rect{300, 300, 800, 600};
    h.center.queue->advance(1.0);
    EXPECT_EQ(panel.origins.back(), (Point{914, 200}));
    EXPECT_TRUE(h.guide->isOpen());
}

// The guide is of no use without the settings, so it closes by itself. A slow start gets 8
// seconds; once the process was seen, its end counts at the next tick.
TEST(PermissionGuide, ClosesWhenTheSettingsNeverStartOrQuit) {
    {
        GuideHarness h;  // never started: closes on the first tick after 8 s
        h.permissions->pending.set(PermissionKind::accessibility);
        h.permissions->notice.set("x");
        h.guide->show(PermissionKind::accessibility, std::nullopt);
        // At exactly 8 seconds the limit is not yet passed; the tick at 8.5 is the first beyond
        // it.
        h.center.queue->advance(8.0);
        EXPECT_TRUE(h.guide->isOpen());
        h.center.queue->advance(0.5);
        EXPECT_FALSE(h.guide->isOpen());
        EXPECT_EQ(h.panels[0]->fadeOuts, 1);
        // Closing also ends the waiting for the guide's own kind, as nobody is left at the
        // settings page to grant it.
        EXPECT_FALSE(h.permissions->pending().has_value());
        EXPECT_FALSE(h.permissions->notice().has_value());
        EXPECT_EQ(h.permissions->watchers(), 0);
    }
    {
        GuideHarness h;  // seen, then quit: closes on the next tick; another kind's pending stays
        h.permissions->pending.set(PermissionKind::screenRecording);
        h.settingsRunning = 1;
        h.guide->show(PermissionKind::accessibility, std::nullopt);
        h.center.queue->advance(1.0);
        h.settingsRunning = 0;
        h.center.queue->advance(0.5);
        EXPECT_FALSE(h.guide->isOpen());
        EXPECT_EQ(h.permissions->pending(), PermissionKind::screenRecording);
    }
}

// The guide learns of the grant from the center, whose reads it keeps going by watching. The
// success stays visible for 1.6 seconds: still open after 1.5, closed after 1.7.
TEST(PermissionGuide, GrantShowsSuccessThenClosesAfterOnePointSixSeconds) {
    GuideHarness h;
    // A running settings process keeps the closing for missing settings out of this test.
    h.settingsRunning = 1;
    h.guide->show(PermissionKind::accessibility, std::nullopt);
    // Taken before the grant so that the card's model can be checked independently of the guide.
    auto model = h.guide->model();
    h.center.system->setAccessibilityTrusted(true);
    h.center.queue->advance(1.0);  // the centre's watch rhythm reads again
    h.center.executor->runAll();
    h.center.queue->drain();
    EXPECT_TRUE(model->done());
    EXPECT_TRUE(h.guide->isOpen());
    h.center.queue->advance(1.5);
    EXPECT_TRUE(h.guide->isOpen());
    h.center.queue->advance(0.2);
    EXPECT_FALSE(h.guide->isOpen());
    EXPECT_EQ(h.permissions->watchers(), 0);
}

TEST(PermissionGuide, ANewGuideReplacesTheOpenOneAndCloseTwiceIsHarmless) {
    GuideHarness h;
    h.settingsRunning = 1;
    h.guide->show(PermissionKind::accessibility, std::nullopt);
    h.guide->show(PermissionKind::automation, "终端");
    EXPECT_EQ(h.panels.size(), 2u);
    EXPECT_EQ(h.panels[0]->fadeOuts, 1);
    // The replaced guide gave up its watch and the new one took its own, so the count is 1 and not
    // 2.
    EXPECT_EQ(h.permissions->watchers(), 1);
    EXPECT_EQ(h.guide->model()->terminal(), "终端");
    // A stale success of the first kind does nothing to the new guide.
    h.permissions->granted.forceSet(PermissionKind::accessibility);
    // The guide compares the announced kind with its own; accessibility says nothing about
    // automation.
    EXPECT_FALSE(h.guide->model()->done());
    h.closeButton();  // the close button marks nothing granted
    EXPECT_FALSE(h.guide->isOpen());
    EXPECT_EQ(h.permissions->watchers(), 0);
    h.guide->close();
    EXPECT_EQ(h.permissions->watchers(), 0);
    // The second close() must neither fade the panel again nor take away a watch that is already
    // gone.
    EXPECT_EQ(h.panels[1]->fadeOuts, 1);
}

namespace {

// Writes each sound as a line of text. to_string gives six decimals, so the first four characters
// of 0.700000 leave 0.70.
class RecordingPlayer final : public HomeSound::Player {
public:
    std::vector<std::string> played;
    void playEvent(AlertSound::Event event, AlertSound::Theme theme, double volume) override {
        played.push_back("event " + std::to_string(static_cast<int>(event)) + " theme " +
                         std::to_string(static_cast<int>(theme)) + " @" + std::to_string(volume).substr(0, 4));
    }
    void playInterface(std::string_view sound, double volume) override {
        played.push_back(std::string(sound) + " @" + std::to_string(volume).substr(0, 4));
    }
};

}  // namespace

// The volume is read at each call: 0.70 when nothing is stored, the stored 0.3 for the next two
// cues, and 0.70 again for text that is no number.
TEST(HomeSound, CuesVolumeAndMute) {
    MemoryUserDefaults defaults;
    RecordingPlayer player;
    HomeSound::play(HomeSound::Cue::tap, defaults, player);
    defaults.set("alertSoundVolume", 0.3);
    HomeSound::play(HomeSound::Cue::granted, defaults, player);
    HomeSound::play(HomeSound::Cue::open, defaults, player);
    defaults.set("alertSoundVolume", "loud");
    HomeSound::play(HomeSound::Cue::close, defaults, player);
    defaults.set("homeSoundsMuted", true);
    HomeSound::play(HomeSound::Cue::denied, defaults, player);
    // Five cues were played but four are listed, because the muted one did not reach the player.
    EXPECT_EQ(player.played,
              (std::vector<std::string>{"expand @0.70", "approve @0.30", "event 0 theme 0 @0.30", "collapse @0.70"}));
    EXPECT_EQ(HomeSound::sound(HomeSound::Cue::finished).event, AlertSound::Event::completed);
    // Looking up a cue's sound does not depend on the mute setting; only playing does.
    EXPECT_EQ(HomeSound::sound(HomeSound::Cue::denied).interfaceSound, "deny");
}

// frame() is worked out from the phase alone, from 0 to 1, so the points where something changes
// can be tested without a clock.
TEST(SettingsRowDemo, FramesOfTheLoop) {
    using namespace SettingsRowDemo;
    EXPECT_EQ(height(PermissionKind::automation), 78);
    EXPECT_EQ(height(PermissionKind::loginItem), 46);
    // Half the loop is reached 1.6 seconds after the reference. A double of this size moves in
    // steps of about 1.2e-7, so 1.6 is not held exactly and the result needs the tolerance.
    EXPECT_NEAR(phase(referenceSeconds(978307200.0 + 1.6), true), 0.5, 1e-6);
    // Without animation the time is ignored and the phase is fixed at the end of the loop.
    EXPECT_DOUBLE_EQ(phase(123.0, false), 1.0);

    // The pointer is pressed around 0.5 and back to full size at 0.46 and 0.54. The switch turns
    // on just after the middle: still off at 0.5, on at 0.51.
    EXPECT_EQ(frame(0.46, true, PermissionKind::loginItem, 300).pointerScale, 1);
    EXPECT_EQ(frame(0.54, true, PermissionKind::loginItem, 300).pointerScale, 1);
    EXPECT_EQ(frame(0.5, true, PermissionKind::loginItem, 300).pointerScale, 0.82);
    EXPECT_FALSE(frame(0.5, true, PermissionKind::loginItem, 300).switchOn);
    EXPECT_TRUE(frame(0.51, true, PermissionKind::loginItem, 300).switchOn);
    // The switch is off again while the pointer is still fully visible; the pointer then fades
    // out, half gone at 0.96, and the loop can start over without a jump.
    const Frame at92 = frame(0.92, true, PermissionKind::loginItem, 300);
    EXPECT_EQ(at92.pointerOpacity, 1);
    EXPECT_FALSE(at92.switchOn);
    EXPECT_NEAR(frame(0.96, true, PermissionKind::loginItem, 300).pointerOpacity, 0.5, 1e-9);

    const Frame start = frame(0, true, PermissionKind::automation, 300);
    EXPECT_EQ(start.pointerX, 30);
    EXPECT_EQ(start.pointerY, 80);
    // The way is finished at 0.45, before the press begins. The pointer stops 34 short of the
    // width of 300.
    const Frame arrived = frame(0.45, true, PermissionKind::automation, 300);
    EXPECT_DOUBLE_EQ(arrived.travel, 1);
    EXPECT_EQ(arrived.pointerX, 266);
    EXPECT_EQ(arrived.pointerY, 58);
    // The same moment in a row of another kind: the pointer's height depends on the kind, 23 here
    // against 58 for automation.
    EXPECT_EQ(frame(0.45, true, PermissionKind::accessibility, 300).pointerY, 23);

    // The unanimated phase is 1, so the still picture is the last frame: switch off and pointer
    // faded out.
    const Frame still = frame(phase(0, false), false, PermissionKind::automation, 300);
    EXPECT_FALSE(still.switchOn);
    EXPECT_NEAR(still.pointerOpacity, 0, 1e-9);
}
