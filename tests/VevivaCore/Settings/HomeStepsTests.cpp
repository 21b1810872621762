// The onboarding's steps and progress read from a real permission centre and monitor, the
// button each step offers, the window's height, and the owner of the window: its cues in
// time, its one watch on the permission centre, and the relaunch flag's start.
#include "VevivaCore/Settings/HomeSteps.h"
#include "VevivaCore/Settings/HomeWindow.h"
#include "VevivaCore/Shell/AppShell.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

#include <gtest/gtest.h>

using namespace veviva;
using monitortest::Harness;
using S = PermissionState;

namespace {

constexpr const char* iTerm = "com.googlecode.iterm2";

struct Fixture {
    Harness h;
    CodexMonitorModel& monitor = h.make();
    std::shared_ptr<SimulatedSystemPermissions> system = std::make_shared<SimulatedSystemPermissions>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::set<std::string> installed;
    std::unique_ptr<PermissionCenter> permissions;
    // This desktop as the application has it: abilities answered, no grant asked.
    std::shared_ptr<desktop::SimulatedDesktopAbilities> abilities;
    std::vector<std::string> drivenTerminals;

    void makeCenter() {
        PermissionCenter::Dependencies d;
        d.system = system;
        if (abilities) {
            d.system = std::make_shared<LinuxSystemPermissions>();
            d.abilities = abilities;
            d.drivenTerminals = [this] { return drivenTerminals; };
        }
        d.defaults = defaults;
        d.queue = h.queue;
        d.executor = h.executor;
        d.isInstalled = [this](const std::string& id) { return installed.contains(id); };
        d.isRunning = [](const std::string&) { return true; };
        d.usesITerm = [] { return true; };
        permissions = std::make_unique<PermissionCenter>(std::move(d));
    }
    HomeSteps::States states() { return HomeSteps::current(*permissions, monitor); }
    std::string progress() {
        auto p = HomeSteps::progress(states());
        return std::to_string(p.done) + "/" + std::to_string(p.total);
    }
};

}  // namespace

TEST(HomeSteps, StatesAndProgressFollowTheCentreAndTheMonitor) {
    Fixture f;
    f.monitor.availableProviders.initialize({});
    f.monitor.hooksEnabled.initialize(false);
    f.installed = {iTerm};
    f.system->setAutomationStatus(iTerm, automationstatus::notPermitted);
    f.makeCenter();
    // A fresh machine: no agent (unknown), nothing granted; screen recording never counts.
    auto s = f.states();
    EXPECT_EQ(s.size(), 6u);
    EXPECT_EQ(s[HomeStep::agents], S::unknown);
    EXPECT_EQ(s[HomeStep::automation], S::denied);
    EXPECT_EQ(s[HomeStep::shortcut], S::notDetermined);
    EXPECT_EQ(f.progress(), "0/3");
    EXPECT_EQ(HomeSteps::focus(s), HomeStep::agents);

    // Agents installed but the hooks off: denied; one agent with a problem: denied too.
    f.monitor.availableProviders.set({CodingProvider::claude, CodingProvider::codex});
    EXPECT_EQ(f.states()[HomeStep::agents], S::denied);
    f.monitor.hooksEnabled.set(true);
    f.h.queue->drain();
    f.monitor.hookStatus.set(
        {{CodingProvider::claude, HookStatus{true, "", false}}, {CodingProvider::codex, HookStatus{true, "", false}}});
    EXPECT_EQ(f.states()[HomeStep::agents], S::granted);
    f.monitor.hookStatus.set({{CodingProvider::codex, HookStatus{false, "坏了", false}}});
    EXPECT_EQ(f.states()[HomeStep::agents], S::denied);
    f.monitor.hookStatus.set({{CodingProvider::codex, HookStatus{true, "", false}}});
    EXPECT_EQ(f.progress(), "1/3");
    EXPECT_EQ(HomeSteps::focus(f.states()), HomeStep::accessibility);

    // The three required granted: 3/3; then the login item 4/4, still complete.
    f.system->setAccessibilityTrusted(true);
    f.system->setAutomationStatus(iTerm, automationstatus::granted);
    f.permissions->refresh(false);
    EXPECT_EQ(f.progress(), "3/3");
    EXPECT_FALSE(HomeSteps::focus(f.states()).has_value());
    f.system->loginItem().setStatus(LoginItemStatus::enabled);
    f.permissions->refresh(false);
    EXPECT_EQ(f.progress(), "4/4");
    EXPECT_TRUE(HomeSteps::progress(f.states()).isComplete());
    // Screen recording granted or not: the same figure.
    f.system->setScreenCaptureAllowed(true);
    f.permissions->refresh(false);
    EXPECT_EQ(f.states()[HomeStep::screenRecording], S::granted);
    EXPECT_EQ(f.progress(), "4/4");

    // The hot key set and cleared.
    f.monitor.nextTaskHotKey.set(HotKey{49, HotKey::control | HotKey::option});
    EXPECT_EQ(f.states()[HomeStep::shortcut], S::granted);
    EXPECT_EQ(f.progress(), "5/5");
    f.monitor.nextTaskHotKey.set(std::nullopt);
    EXPECT_EQ(f.states()[HomeStep::shortcut], S::notDetermined);
}

TEST(HomeSteps, AutomationWithoutATerminalOrItsEntry) {
    Fixture f;
    f.makeCenter();  // no terminal installed: nothing to ask
    EXPECT_EQ(f.states()[HomeStep::automation], S::granted);
    HomeSteps::Snapshot snapshot;
    snapshot.primaryTerminal = iTerm;  // the map lacks it
    EXPECT_EQ(HomeSteps::current(snapshot)[HomeStep::automation], S::unknown);
}

// Where the desktop answers, a step it does not offer is out of reach: not counted, nothing
// to press, never focused; once it offers it, the step is done without a grant.
TEST(HomeSteps, WhatThisDesktopOffersDecidesTheStepsWithoutAGrant) {
    Fixture f;
    f.abilities = std::make_shared<desktop::SimulatedDesktopAbilities>();
    f.monitor.availableProviders.initialize({CodingProvider::claude});
    f.monitor.hooksEnabled.initialize(true);
    f.monitor.hookStatus.initialize({{CodingProvider::claude, HookStatus{true, "", false}}});
    f.makeCenter();
    std::vector<PermissionKind> announced;
    auto subscription = f.permissions->granted.changes([&](const std::optional<PermissionKind>& kind) {
        if (kind) announced.push_back(*kind);
    });
    auto s = f.states();
    for (HomeStep step : {HomeStep::accessibility, HomeStep::automation, HomeStep::screenRecording}) {
        EXPECT_EQ(s[step], S::unavailable) << HomeSteps::rawValue(step);
        EXPECT_EQ(HomeSteps::primaryAction(step, s[step], {false, true, true}), std::nullopt);
        EXPECT_FALSE(HomeSteps::unavailableText(step).empty());
    }
    EXPECT_EQ(f.progress(), "1/1");
    EXPECT_FALSE(HomeSteps::focus(s).has_value());

    // A window manager starts, tmux is installed, a status-icon service appears: read on the
    // next look, each step is done, but nobody granted anything, so no grant is announced (that
    // would play the cue and bring back a welcome window the user minimised).
    f.abilities->setRaisesOtherWindows(true);
    f.abilities->setStatusIconService(true);
    f.drivenTerminals = {"tmux"};
    f.permissions->refresh(true);
    s = f.states();
    for (HomeStep step : {HomeStep::accessibility, HomeStep::automation, HomeStep::screenRecording})
        EXPECT_EQ(s[step], S::granted) << HomeSteps::rawValue(step);
    EXPECT_EQ(f.progress(), "3/3");
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(f.permissions->offers(), (DesktopOffers{true, true, {"tmux"}}));

    // The window manager goes: that step alone is out of reach again.
    f.abilities->setRaisesOtherWindows(false);
    f.permissions->refresh(true);
    EXPECT_EQ(f.states()[HomeStep::accessibility], S::unavailable);
    EXPECT_EQ(f.progress(), "2/2");
}

// Where the pocket needs no grant, its step is its own switch: done only while it is on, and
// out of reach where there is no status-icon service whatever the switch says.
TEST(HomeSteps, ThePocketStepIsTrueToThePocketsSwitch) {
    struct Case {
        bool statusIcons;
        std::optional<bool> pocketOn;
        S wanted;
    };
    for (const Case& c : std::vector<Case>{{true, false, S::notDetermined},
                                           {true, true, S::granted},
                                           {false, true, S::unavailable},
                                           {false, false, S::unavailable}}) {
        Fixture f;
        f.abilities = std::make_shared<desktop::SimulatedDesktopAbilities>();
        f.abilities->setStatusIconService(c.statusIcons);
        f.makeCenter();
        HomeSteps::Snapshot snapshot = HomeSteps::snapshot(*f.permissions, f.monitor);
        snapshot.pocketOn = c.pocketOn;
        const S state = HomeSteps::current(snapshot)[HomeStep::screenRecording];
        EXPECT_EQ(state, c.wanted) << c.statusIcons << " " << *c.pocketOn;
        HomeSteps::ActionInputs in;
        in.pocketSwitch = true;
        const auto action = HomeSteps::primaryAction(HomeStep::screenRecording, state, in);
        if (state == S::unavailable) EXPECT_EQ(action, std::nullopt);
        else EXPECT_EQ(action, (HomeSteps::PrimaryAction{"开启", HomeSteps::HomeAction::turnOnPocket}));
    }
}

TEST(HomeSteps, ProgressTable) {
    using H = HomeStep;
    struct Case {
        HomeSteps::States states;
        int done, total;
    };
    const std::vector<Case> cases{
        {{}, 0, 3},  // every entry missing: unknown, the optional ones dropped
        {{{H::agents, S::granted}, {H::accessibility, S::granted}, {H::automation, S::granted}}, 3, 3},
        {{{H::agents, S::granted}, {H::accessibility, S::granted}, {H::automation, S::granted}, {H::loginItem, S::granted}},
         4,
         4},
        {{{H::loginItem, S::granted}, {H::shortcut, S::granted}, {H::agents, S::denied}}, 2, 5},
        {{{H::screenRecording, S::granted}}, 0, 3},
        {{{H::screenRecording, S::denied}, {H::agents, S::granted}}, 1, 3},
        // A required step this desktop does not offer counts neither as done nor as to do.
        {{{H::agents, S::granted}, {H::accessibility, S::unavailable}, {H::automation, S::granted}}, 2, 2},
        {{{H::agents, S::granted}, {H::accessibility, S::unavailable}, {H::automation, S::unavailable}}, 1, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto p = HomeSteps::progress(cases[i].states);
        EXPECT_EQ(p.done, cases[i].done) << i;
        EXPECT_EQ(p.total, cases[i].total) << i;
    }
}

TEST(HomeSteps, PrimaryActions) {
    using A = HomeSteps::HomeAction;
    using H = HomeStep;
    struct Case {
        H step;
        S state;
        HomeSteps::ActionInputs in;
        std::optional<HomeSteps::PrimaryAction> wanted;
    };
    const HomeSteps::ActionInputs plain{false, true, true};
    const std::vector<Case> cases{
        {H::agents, S::denied, {true, false, true}, HomeSteps::PrimaryAction{"一键授权", A::trustCodexHooks}},
        {H::agents, S::denied, {false, false, true}, HomeSteps::PrimaryAction{"开启", A::enableHooks}},
        {H::agents, S::unknown, plain, HomeSteps::PrimaryAction{"查看", A::showAgents}},
        {H::accessibility, S::notDetermined, plain, HomeSteps::PrimaryAction{"授权", A::requestAccessibility}},
        {H::accessibility, S::denied, plain, HomeSteps::PrimaryAction{"打开桌面设置", A::requestAccessibility}},
        {H::automation, S::unknown, {false, true, false}, std::nullopt},
        {H::automation, S::unknown, plain, HomeSteps::PrimaryAction{"允许", A::requestAutomation}},
        {H::automation, S::denied, plain, HomeSteps::PrimaryAction{"打开桌面设置", A::requestAutomation}},
        {H::loginItem, S::denied, plain, HomeSteps::PrimaryAction{"开启", A::requestLoginItem}},
        {H::shortcut, S::notDetermined, plain, std::nullopt},
        {H::screenRecording, S::notDetermined, plain, HomeSteps::PrimaryAction{"授权", A::requestScreenRecording}},
        {H::screenRecording, S::denied, plain, HomeSteps::PrimaryAction{"打开桌面设置", A::requestScreenRecording}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HomeSteps::primaryAction(c.step, c.state, c.in), c.wanted)
            << HomeSteps::rawValue(c.step) << " " << static_cast<int>(c.state);
    // Only permission steps can wait, and only for their own kind.
    EXPECT_TRUE(HomeSteps::waiting(H::loginItem, PermissionKind::loginItem));
    EXPECT_FALSE(HomeSteps::waiting(H::loginItem, PermissionKind::accessibility));
    EXPECT_FALSE(HomeSteps::waiting(H::agents, PermissionKind::accessibility));
    EXPECT_FALSE(HomeSteps::waiting(H::shortcut, std::nullopt));
}

TEST(HomeWindow, HeightFollowsTheScreen) {
    EXPECT_EQ(HomeWindow::windowHeight(700), 676);
    EXPECT_EQ(HomeWindow::windowHeight(500), 560);
    EXPECT_EQ(HomeWindow::windowHeight(1400), 820);
    EXPECT_EQ(HomeWindow::windowHeight(std::nullopt), 820);
}

namespace {

// The window as a record of what the owner did to it.
struct FakeSurface final : HomeWindow::Surface {
    explicit FakeSurface(std::vector<std::string>& log) : log(log) {}
    std::vector<std::string>& log;
    bool visible = false, miniaturized = false;
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    void setFreshContent() override { log.push_back("fresh"); }
    void deminiaturize() override {
        miniaturized = false;
        log.push_back("deminiaturize");
    }
    void bringForward() override {
        visible = true;
        log.push_back("front");
    }
    void close() override {
        visible = false;
        log.push_back("close");
    }
};

struct OwnerFixture : Fixture {
    std::vector<std::string> log;
    std::vector<double> heights;
    FakeSurface* surface = nullptr;
    std::unique_ptr<HomeWindow> owner;

    void make() {
        makeCenter();
        HomeWindow::Dependencies d;
        d.monitor = &monitor;
        d.permissions = permissions.get();
        d.queue = h.queue;
        d.play = [this](HomeSound::Cue cue) {
            const char* names[] = {"open", "tap", "grant", "deny", "complete", "close"};
            char at[32];
            std::snprintf(at, sizeof at, "@%.2f",
                          std::chrono::duration<double>(h.clock->now().time_since_epoch()).count() - start);
            log.push_back(std::string(names[static_cast<int>(cue)]) + at);
        };
        d.visibleScreenHeight = [] { return std::optional<double>(700); };
        d.makeWindow = [this](double, double height) {
            heights.push_back(height);
            auto made = std::make_unique<FakeSurface>(log);
            surface = made.get();
            return made;
        };
        owner = std::make_unique<HomeWindow>(std::move(d));
        start = std::chrono::duration<double>(h.clock->now().time_since_epoch()).count();
    }
    // Closed by the window system (close button): the owner hears it.
    void closeByButton() {
        surface->visible = false;
        owner->windowWillClose();
    }
    double start = 0;
};

}  // namespace

TEST(HomeWindow, GrantCuesInTimeAndTheWindowComesBack) {
    OwnerFixture f;
    f.monitor.availableProviders.initialize({CodingProvider::claude});
    f.make();
    f.owner->show(true);
    EXPECT_EQ(f.heights, std::vector<double>{676});
    EXPECT_EQ(f.log, (std::vector<std::string>{"fresh", "front", "open@0.00"}));
    f.log.clear();

    // Accessibility granted while the window shows: the rest is already done, so complete.
    f.system->setAccessibilityTrusted(true);
    f.permissions->refresh(true);
    EXPECT_EQ(f.log, std::vector<std::string>{"grant@0.00"});
    f.h.queue->advance(0.45);
    EXPECT_EQ(f.log, (std::vector<std::string>{"grant@0.00", "complete@0.45"}));
    f.h.queue->advance(0.75);
    // Brought forward again, without a sound and with the same view.
    EXPECT_EQ(f.log, (std::vector<std::string>{"grant@0.00", "complete@0.45", "front"}));

    // Shown again while visible: forward only, no sound, no new view.
    f.log.clear();
    f.owner->show(true);
    EXPECT_EQ(f.log, std::vector<std::string>{"front"});
    // Minimized: back, with the open cue, the view kept.
    f.log.clear();
    f.surface->miniaturized = true;
    f.owner->show(true);
    EXPECT_EQ(f.log, (std::vector<std::string>{"deminiaturize", "front", "open@1.20"}));
}

TEST(HomeWindow, AGrantWhileClosedOnlySoundsAndAnIncompleteOneNeverCompletes) {
    OwnerFixture f;
    f.monitor.availableProviders.initialize({});  // agents unknown: never complete
    f.make();
    f.owner->show(false);
    f.closeByButton();
    f.log.clear();
    f.system->setAccessibilityTrusted(true);
    f.permissions->refresh(true);
    f.h.queue->advance(5);
    EXPECT_EQ(f.log, std::vector<std::string>{"grant@0.00"});
    EXPECT_EQ(f.owner->window(), nullptr) << "the closed window went, and the grant did not bring it back";
}

TEST(HomeWindow, AClosedWindowGoesAMomentLaterUnlessItCameBack) {
    OwnerFixture f;
    f.make();
    f.owner->show(false);
    const auto* first = f.surface;

    // Shown again before the moment passes: the same window stays.
    f.closeByButton();
    f.h.queue->advance(HomeWindow::releaseDelay / 2);
    f.owner->show(false);
    f.h.queue->advance(HomeWindow::releaseDelay);
    EXPECT_EQ(f.owner->window(), first);

    // Closed for good: it goes, and the next show makes a new one with a fresh view.
    f.closeByButton();
    f.h.queue->advance(HomeWindow::releaseDelay);
    EXPECT_EQ(f.owner->window(), nullptr);
    f.log.clear();
    f.owner->show(false);
    EXPECT_EQ(f.heights.size(), 2u);
    EXPECT_EQ(f.log, (std::vector<std::string>{"fresh", "front"}));
    EXPECT_EQ(f.permissions->watchers(), 1);
}

TEST(HomeWindow, OneWatchPerShownWindowAndEscapeClosesWithItsCue) {
    OwnerFixture f;
    f.make();
    f.owner->show(true);
    f.owner->show(true);
    EXPECT_EQ(f.permissions->watchers(), 1);
    EXPECT_TRUE(f.permissions->isWatching());
    f.log.clear();
    f.owner->close();  // Escape
    f.owner->windowWillClose();
    EXPECT_EQ(f.log, (std::vector<std::string>{"close@0.00", "close"}));
    EXPECT_EQ(f.permissions->watchers(), 0);
    EXPECT_FALSE(f.permissions->isWatching());
    // A close while hidden does nothing; showing again makes a fresh view and one watch.
    f.log.clear();
    f.owner->close();
    EXPECT_TRUE(f.log.empty());
    f.owner->show(true);
    EXPECT_EQ(f.log, (std::vector<std::string>{"fresh", "front", "open@0.00"}));
    EXPECT_EQ(f.permissions->watchers(), 1);
    EXPECT_EQ(f.heights.size(), 1u) << "the window is made once";
}

TEST(HomeWindow, StartShowsItUnlessTheStartIsABackgroundOne) {
    struct Case {
        bool reopen, background, shows;
    };
    for (const Case& c :
         {Case{false, true, false}, Case{true, true, true}, Case{false, false, true}, Case{true, false, true}})
        EXPECT_EQ(AppShell::showsOnboarding(c.reopen, c.background), c.shows) << c.reopen << c.background;
}
