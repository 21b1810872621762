// The onboarding window's content rendered offscreen in its states (fresh, a step focused,
// waiting, denied, trusting, complete, every card done), checked by structure and saved as
// PNG files; the denial shake, the celebration and the window's keys.
#include "VevivaCore/Settings/HomeMotion.h"
#include "VevivaCore/Settings/HomeWindow.h"
#include "VevivaCore/Shell/PermissionCenter.h"
#include "ZizediZezi/Home/HomeQtWindow.h"
#include "ZizediZezi/Home/HomeView.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "tests/Support/LinuxWords.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"
#include "tests/ZizediZezi/ShownTexts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

using namespace veviva;
using namespace settingstest;
using home::HomeView;
using home::StepCard;

namespace {

constexpr const char* iTerm = "com.googlecode.iterm2";

struct Fixture {
    QuietAnimations quiet;
    monitortest::Harness h;
    CodexMonitorModel& monitor = h.make();
    std::shared_ptr<SimulatedSystemPermissions> system = std::make_shared<SimulatedSystemPermissions>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::set<std::string> installed;
    std::unique_ptr<PermissionCenter> permissions;
    // This desktop as the application has it: its abilities answered, no grant asked.
    std::shared_ptr<desktop::SimulatedDesktopAbilities> abilities;
    std::vector<std::string> drivenTerminals;
    bool trayShown = false;
    std::vector<std::string> cues;
    std::vector<std::string> opened;
    int closes = 0;
    std::function<void()> relaunch;
    bool modelReady = false, phoneReady = false;

    Fixture() {
        monitor.availableProviders.initialize({});
        monitor.hooksEnabled.initialize(false);
    }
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
        d.relaunchProcess = [this] {
            if (relaunch) relaunch();
        };
        permissions = std::make_unique<PermissionCenter>(std::move(d));
    }
    home::HomeViewServices services() {
        home::HomeViewServices s;
        s.monitor = &monitor;
        s.permissions = permissions.get();
        s.defaults = defaults;
        s.play = [this](HomeSound::Cue cue) {
            const char* names[] = {"open", "tap", "grant", "deny", "complete", "close"};
            cues.push_back(names[static_cast<int>(cue)]);
        };
        s.close = [this] { ++closes; };
        s.openSettings = [this](std::optional<MainPane> pane) {
            opened.push_back(pane ? std::string(rawValue(*pane)) : "none");
        };
        s.modelReady = [this] { return modelReady; };
        s.phoneReady = [this] { return phoneReady; };
        s.trayShown = [this] { return trayShown; };
        return s;
    }
    std::unique_ptr<QWidget> window;
    HomeView* view = nullptr;
    HomeView& make(int height = 676) {
        if (!permissions) makeCenter();
        window = std::make_unique<QWidget>();
        window->resize(660, height);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new HomeView(services(), window.get());
        layout->addWidget(view);
        window->show();
        settle();
        return *view;
    }
    // Lets the coalesced refresh run.
    void changed() {
        h.queue->drain();
        settle();
    }
    std::string text(const char* name) {
        if (auto* label = named<QLabel>(*window, name)) return label->text().toStdString();
        if (auto* button = named<QAbstractButton>(*window, name)) return button->text().toStdString();
        return "<none>";
    }
    bool visible(const char* name) { return shown(named(*window, name)); }
    void render(const std::string& name) {
        expectLaidOut(*window);
        saveRender(*window, "home-" + name);
    }
    void renderBottom(const std::string& name) {
        auto* bar = view->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        render(name + "-bottom");
        bar->setValue(0);
    }
};

void grantAllRequired(Fixture& f) {
    f.monitor.availableProviders.set({CodingProvider::claude});
    f.monitor.hooksEnabled.set(true);
    f.h.queue->drain();
    f.monitor.hookStatus.set({{CodingProvider::claude, HookStatus{true, "", false}}});
    f.system->setAccessibilityTrusted(true);
    f.system->setAutomationStatus(iTerm, automationstatus::granted);
    f.permissions->refresh(true);
}

}  // namespace

TEST(HomeView, FreshMachineLeadsToTheAgentsStep) {
    Fixture f;
    f.installed = {iTerm};
    f.system->setAutomationStatus(iTerm, automationstatus::wouldRequireConsent);
    auto& view = f.make();
    EXPECT_EQ(f.text("home.title"), "欢迎使用 Zadadizu");
    EXPECT_EQ(static_cast<QWidget*>(named(*f.window, "home.progress"))->accessibleName().toStdString(), "已完成 0/3");
    EXPECT_EQ(f.text("home.close"), "稍后再说");
    EXPECT_FALSE(view.closeButton()->prominent());
    EXPECT_TRUE(view.card(HomeStep::agents)->inputs().focused);
    EXPECT_FALSE(view.card(HomeStep::accessibility)->inputs().focused);
    // No agent installed: the hint instead of chips; hooks off: "开启", prominent on the focused card.
    EXPECT_TRUE(f.visible("home.step.agents.hint"));
    EXPECT_EQ(f.text("home.step.agents.action"), "开启");
    EXPECT_TRUE(view.card(HomeStep::agents)->primaryButton()->prominent());
    EXPECT_EQ(view.card(HomeStep::agents)->primaryButton()->toolTip().toStdString(), "开启：接入 Claude Code 和 Codex");
    // The terminal chip can ask; the recorder is always there, without a button of its own.
    auto* chip = named<home::Chip>(*f.window, QStringLiteral("home.step.automation.chip.") + iTerm);
    ASSERT_TRUE(chip);
    EXPECT_TRUE(chip->actionable());
    EXPECT_EQ(chip->toolTip().toStdString(), "允许 Zadadizu 控制iTerm2");
    EXPECT_TRUE(f.visible("home.step.shortcut.recorder"));
    EXPECT_FALSE(f.visible("home.step.shortcut.action"));
    // Neither phone nor model set up.
    EXPECT_EQ(f.text("home.feature.phone.status"), "离开电脑时在钉钉、飞书里处理任务，或用 Bark 收提醒");
    EXPECT_EQ(f.text("home.feature.phone.button"), "去设置");
    EXPECT_EQ(named<QWidget>(*f.window, "home.feature.model.button")->toolTip().toStdString(), "去设置：AI 功能与今日图谱");
    f.render("fresh");
    f.renderBottom("fresh");

    // "开启": the tap, then the hooks are on.
    f.view->card(HomeStep::agents)->primaryButton()->click();
    EXPECT_EQ(f.cues, std::vector<std::string>{"tap"});
    EXPECT_TRUE(f.monitor.hooksEnabled());
}

TEST(HomeView, FocusWaitingDenialAndTrusting) {
    Fixture f;
    f.installed = {iTerm};
    f.system->setAutomationStatus(iTerm, automationstatus::wouldRequireConsent);
    f.monitor.availableProviders.initialize({CodingProvider::claude, CodingProvider::codex});
    f.monitor.hooksEnabled.initialize(true);
    auto& view = f.make();
    // Agents done: accessibility is focused; the pill reads 1 of 3.
    EXPECT_EQ(view.card(HomeStep::agents)->inputs().state, PermissionState::granted);
    EXPECT_TRUE(view.card(HomeStep::accessibility)->inputs().focused);
    EXPECT_EQ(static_cast<QWidget*>(named(*f.window, "home.progress"))->accessibleName().toStdString(), "已完成 1/3");
    EXPECT_TRUE(f.visible("home.step.accessibility.hint"));
    EXPECT_EQ(f.text("home.step.agents.granted"), "已接入");
    EXPECT_FALSE(f.visible("home.step.agents.detail"));
    f.render("focused");

    // Waiting for the settings page: the waiting label and the cancel link, no button.
    f.view->card(HomeStep::accessibility)->primaryButton()->click();
    f.changed();
    EXPECT_EQ(f.permissions->pending(), PermissionKind::accessibility);
    EXPECT_TRUE(f.visible("home.step.accessibility.waiting"));
    EXPECT_FALSE(f.visible("home.step.accessibility.action"));
    EXPECT_TRUE(f.visible("home.step.accessibility.cancel"));
    f.render("waiting");

    // The user came back without granting: denied while waiting shakes once, with the deny cue.
    f.cues.clear();
    f.permissions->refresh(true);  // asked once, still not trusted: denied
    f.changed();
    EXPECT_EQ(view.card(HomeStep::accessibility)->inputs().state, PermissionState::denied);
    EXPECT_EQ(view.card(HomeStep::accessibility)->shakes(), 1);
    EXPECT_EQ(f.cues, std::vector<std::string>{"deny"});
    // Cancelled: the button says where to go now; a denial read without waiting does not shake.
    named<QAbstractButton>(*f.window, "home.step.accessibility.cancel")->click();
    f.changed();
    EXPECT_EQ(f.text("home.step.accessibility.action"), "打开桌面设置");
    f.render("denied");
    EXPECT_EQ(view.card(HomeStep::automation)->shakes(), 0);

    // Trusting the Codex hooks: the button gives way to the waiting text.
    f.monitor.hookStatus.set({{CodingProvider::codex, HookStatus{false, "需要信任", true}}});
    f.monitor.codexTrusting.set(true);
    f.changed();
    EXPECT_EQ(view.card(HomeStep::agents)->inputs().state, PermissionState::denied);
    EXPECT_EQ(named<home::WaitingLabel>(*f.window, "home.step.agents.waiting")->baseText().toStdString(), "正在确认授权");
    EXPECT_FALSE(f.visible("home.step.agents.action"));
    auto* claude = named<home::Chip>(*f.window, "home.step.agents.chip.claude");
    auto* codex = named<home::Chip>(*f.window, "home.step.agents.chip.codex");
    ASSERT_TRUE(claude && codex);
    EXPECT_EQ(codex->state(), PermissionState::denied);
    EXPECT_FALSE(codex->actionable());
    EXPECT_TRUE(codex->toolTip().isEmpty());
    // One row: the chips stand side by side.
    EXPECT_EQ(claude->mapTo(f.window.get(), QPoint()).y(), codex->mapTo(f.window.get(), QPoint()).y());
    f.render("trusting");
    f.monitor.codexTrusting.set(false);
    f.changed();
    EXPECT_EQ(f.text("home.step.agents.action"), "一键授权");
}

TEST(HomeView, CompletingWhileOpenCelebratesOnceAndAnOpenedCompleteViewNever) {
    Fixture f;
    f.installed = {iTerm};
    auto& view = f.make();
    grantAllRequired(f);
    f.changed();
    EXPECT_EQ(f.text("home.title"), "一切就绪");
    EXPECT_EQ(f.text("home.intro"),
              "去 Claude Code 或 Codex 开个任务试试：它一开始跑，屏幕顶部就会出现 Zadadizu 的灵动岛。");
    EXPECT_EQ(f.text("home.close"), "开始使用");
    EXPECT_TRUE(view.closeButton()->prominent());
    EXPECT_EQ(view.celebration(), 1);
    for (HomeStep step : HomeSteps::allCases) EXPECT_FALSE(view.card(step)->inputs().focused);
    f.render("complete");
    // The new introduction gets the lines it needs.
    auto* intro = named<QLabel>(*f.window, "home.intro");
    EXPECT_GE(intro->height(), intro->heightForWidth(intro->width()));
    // With animations off the confetti rests: nothing of it is drawn.
    auto* confetti = named<QWidget>(*f.window, "home.confetti");
    ASSERT_TRUE(confetti);
    QImage layer(confetti->size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    confetti->render(&layer, QPoint(), QRegion(), QWidget::RenderFlags());
    bool drawn = false;
    for (int y = 0; y < layer.height() && !drawn; ++y)
        for (int x = 0; x < layer.width() && !drawn; ++x) drawn = qAlpha(layer.pixel(x, y)) != 0;
    EXPECT_FALSE(drawn);
    // The login item after completion: 4/4 and no new celebration.
    f.system->loginItem().setStatus(LoginItemStatus::enabled);
    f.permissions->refresh(true);
    f.changed();
    EXPECT_EQ(static_cast<QWidget*>(named(*f.window, "home.progress"))->accessibleName().toStdString(), "已完成 4/4");
    EXPECT_EQ(view.celebration(), 1);

    // A view made when everything is already done shows it at once and does not celebrate.
    auto& again = f.make();
    EXPECT_EQ(f.text("home.title"), "一切就绪");
    EXPECT_EQ(again.celebration(), 0);
}

// The springs of a change, on the shared clock's manual time: a value between its ends
// mid-motion, the end once settled, and the end at once when animations are switched off.
TEST(HomeView, ChangesSpringOverOnTheSharedClock) {
    Fixture f;
    f.installed = {iTerm};
    f.system->setAutomationStatus(iTerm, automationstatus::wouldRequireConsent);
    f.monitor.availableProviders.initialize({CodingProvider::claude});
    auto& view = f.make();
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    auto* pill = named<home::Pill>(*f.window, "home.progress");
    auto* title = named<home::FadingLabel>(*f.window, "home.title");
    ASSERT_TRUE(pill && title);
    StepCard* agents = view.card(HomeStep::agents);
    StepCard* accessibility = view.card(HomeStep::accessibility);
    // At rest the first figures are simply there.
    EXPECT_EQ(view.arc(), 0);
    EXPECT_EQ(pill->change(), 1);
    EXPECT_EQ(agents->focusMotion(), 1);
    EXPECT_EQ(agents->grantMotion(), 0);
    ASSERT_TRUE(f.visible("home.step.agents.detail"));

    // The agents step done: 1/3, the focus moves on to accessibility.
    f.monitor.hooksEnabled.set(true);
    f.monitor.hookStatus.set({{CodingProvider::claude, HookStatus{true, "", false}}});
    f.changed();
    ASSERT_EQ(agents->inputs().state, PermissionState::granted);
    EXPECT_EQ(pill->text().toStdString(), "已完成 1/3");  // the figure itself changes at once
    EXPECT_EQ(view.arc(), 0);
    EXPECT_EQ(agents->grantMotion(), 0);
    clock.advance(0.15);
    settle();
    const Spring card = StepCard::spring;
    EXPECT_NEAR(agents->grantMotion(), card.value(0.15), 1e-9);
    EXPECT_NEAR(agents->focusMotion(), 1 - card.value(0.15), 1e-9);
    EXPECT_NEAR(accessibility->focusMotion(), card.value(0.15), 1e-9);
    EXPECT_NEAR(view.arc(), (Spring{0.8, 0.75}.value(0.15) / 3), 1e-9);
    EXPECT_GT(view.arc(), 0.01);
    EXPECT_LT(view.arc(), 1.0 / 3);
    EXPECT_NEAR(pill->change(), home::Pill::spring.value(0.15), 1e-9);
    // The agents detail is on its way out: still there, fading.
    EXPECT_TRUE(f.visible("home.step.agents.detail"));
    f.render("springing");
    clock.advance(2);
    settle();
    EXPECT_EQ(agents->grantMotion(), 1);
    EXPECT_EQ(agents->focusMotion(), 0);
    EXPECT_EQ(accessibility->focusMotion(), 1);
    EXPECT_DOUBLE_EQ(view.arc(), 1.0 / 3);
    EXPECT_EQ(pill->change(), 1);
    EXPECT_FALSE(f.visible("home.step.agents.detail"));
    f.render("sprung");

    // A terminal's chip that turns denied moves its colour over on the chips' spring.
    f.system->setAutomationStatus(iTerm, automationstatus::notPermitted);
    f.permissions->refresh(true);
    f.changed();
    auto* chip = named<home::Chip>(*f.window, QStringLiteral("home.step.automation.chip.") + iTerm);
    ASSERT_TRUE(chip);
    ASSERT_EQ(chip->state(), PermissionState::denied);
    EXPECT_EQ(chip->change(), 0);
    clock.advance(0.1);
    EXPECT_NEAR(chip->change(), home::chipSpring.value(0.1), 1e-9);
    EXPECT_NE(chip->shownColour(), home::Chip::colour(PermissionState::denied));
    clock.advance(2);
    EXPECT_EQ(chip->shownColour(), home::Chip::colour(PermissionState::denied));

    // Complete: the title cross-fades (ease in and out, 0.4 s), the pill turns green by degrees.
    f.system->setAccessibilityTrusted(true);
    f.system->setAutomationStatus(iTerm, automationstatus::granted);
    f.permissions->refresh(true);
    f.changed();
    EXPECT_EQ(title->text().toStdString(), "一切就绪");
    EXPECT_EQ(title->previous().toStdString(), "欢迎使用 Zadadizu");
    clock.advance(0.2);
    EXPECT_NEAR(title->fade(), 0.5, 0.01);
    EXPECT_NE(pill->colour(), kit::Palette::green);
    settle();
    f.render("completing");
    // Switched off mid-motion: everything is at its end at once.
    clock.setDisabled(true);
    EXPECT_EQ(title->fade(), 1);
    EXPECT_EQ(pill->colour(), kit::Palette::green);
    EXPECT_EQ(view.arc(), 1);
    EXPECT_EQ(accessibility->grantMotion(), 1);
    EXPECT_EQ(view.card(HomeStep::automation)->grantMotion(), 1);
    settle();
    EXPECT_FALSE(f.visible("home.step.automation.detail"));
}

TEST(HomeView, EveryCardGranted) {
    Fixture f;
    f.installed = {iTerm};
    f.system->setScreenCaptureAllowed(true);
    f.system->loginItem().setStatus(LoginItemStatus::enabled);
    f.monitor.nextTaskHotKey.initialize(HotKey{49, HotKey::control | HotKey::option});
    f.phoneReady = true;
    f.modelReady = true;
    auto& view = f.make();
    grantAllRequired(f);
    f.changed();
    for (HomeStep step : HomeSteps::allCases) {
        EXPECT_EQ(view.card(step)->inputs().state, PermissionState::granted) << HomeSteps::rawValue(step);
        EXPECT_FALSE(f.visible(("home.step." + std::string(HomeSteps::rawValue(step)) + ".detail").c_str()));
        EXPECT_FALSE(f.visible(("home.step." + std::string(HomeSteps::rawValue(step)) + ".action").c_str()));
    }
    EXPECT_EQ(f.text("home.step.shortcut.granted"), "已设置");
    EXPECT_TRUE(f.visible("home.step.shortcut.recorder"));
    EXPECT_TRUE(f.visible("home.step.screenRecording.pocket"));
    EXPECT_EQ(static_cast<QWidget*>(named(*f.window, "home.progress"))->accessibleName().toStdString(), "已完成 5/5");
    EXPECT_EQ(f.text("home.feature.phone.status"), "已开启");
    EXPECT_EQ(f.text("home.feature.model.button"), "查看");
    named<QAbstractButton>(*f.window, "home.step.screenRecording.pocket")->click();
    named<QAbstractButton>(*f.window, "home.feature.phone.button")->click();
    EXPECT_EQ(f.opened, (std::vector<std::string>{"menuBar", "phone"}));
    f.render("granted");
    f.renderBottom("granted");
}

TEST(HomeView, TheSoundSwitchAndALoginItemThatCannotBeWritten) {
    Fixture f;
    f.makeCenter();
    f.system->loginItem().setRegistrationOutcome(LoginItemStatus::notRegistered, "只读文件系统");
    f.make();
    auto* sound = named<QAbstractButton>(*f.window, "home.sound");
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->accessibleName().toStdString(), "关闭引导音效");
    sound->click();  // muted: silent
    EXPECT_TRUE(f.cues.empty());
    EXPECT_EQ(f.defaults->boolValue(HomeSound::mutedKey), true);
    EXPECT_EQ(sound->accessibleName().toStdString(), "打开引导音效");
    sound->click();  // on again: the tap confirms it
    EXPECT_EQ(f.cues, std::vector<std::string>{"tap"});

    named<QAbstractButton>(*f.window, "home.step.loginItem.action")->click();
    f.changed();
    EXPECT_EQ(f.text("home.step.loginItem.error.text"), "无法开启登录时启动：只读文件系统");
    f.render("login-error");
}

// "Reopen" that cannot start the program again says so on its card; the program stays.
TEST(HomeView, AReopenThatCannotStartSaysWhyOnItsCard) {
    Fixture f;
    f.makeCenter();
    f.relaunch = [] { throw std::runtime_error("权限不够"); };
    f.make();
    f.permissions->request(PermissionKind::screenRecording);
    f.changed();
    auto* reopen = named<QAbstractButton>(*f.window, "home.step.screenRecording.relaunch");
    ASSERT_TRUE(reopen);
    EXPECT_FALSE(f.visible("home.step.screenRecording.relaunchError"));
    reopen->click();
    f.changed();
    EXPECT_EQ(f.text("home.step.screenRecording.relaunchError.text"), "无法重新打开 Zadadizu：权限不够");
    f.render("relaunch-error");
}

TEST(HomeView, TheWindowsKeysCloseThroughTheOwner) {
    Fixture f;
    f.makeCenter();
    std::vector<std::string> cues;
    HomeQtWindow* made = nullptr;
    HomeWindow* ownerPointer = nullptr;
    HomeWindow::Dependencies d;
    d.monitor = &f.monitor;
    d.permissions = f.permissions.get();
    d.queue = f.h.queue;
    d.play = [&](HomeSound::Cue cue) { cues.push_back(cue == HomeSound::Cue::close ? "close" : "other"); };
    d.visibleScreenHeight = [] { return HomeQtWindow::visibleScreenHeight(); };
    d.makeWindow = [&](double width, double height) {
        auto window = std::make_unique<HomeQtWindow>(
            width, height,
            [&](QWidget* parent) {
                auto s = f.services();
                s.close = [&] { ownerPointer->close(); };
                return new HomeView(std::move(s), parent);
            },
            [&] { ownerPointer->close(); }, [&] { ownerPointer->windowWillClose(); });
        made = window.get();
        return window;
    };
    HomeWindow owner(std::move(d));
    ownerPointer = &owner;
    owner.show(true);
    settle();
    ASSERT_TRUE(made);
    // As tall as the screen allows, less the frame the window manager may draw.
    EXPECT_EQ(made->width(), 660);
    EXPECT_LE(made->height(), static_cast<int>(HomeWindow::windowHeight(HomeQtWindow::visibleScreenHeight())));
    EXPECT_EQ(made->windowTitle().toStdString(), "Zadadizu 主界面");
    EXPECT_EQ(f.permissions->watchers(), 1);
    QTest::keyClick(made, Qt::Key_Escape);
    EXPECT_FALSE(made->isVisible());
    EXPECT_EQ(cues, (std::vector<std::string>{"other", "close"}));
    EXPECT_EQ(f.permissions->watchers(), 0);
    // Open again: a new view; Return presses the closing button, Ctrl+. closes too.
    owner.show(true);
    settle();
    QTest::keyClick(made, Qt::Key_Return);
    EXPECT_FALSE(made->isVisible());
    owner.show(false);
    QTest::keyClick(made, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(made->isVisible());
    EXPECT_EQ(f.permissions->watchers(), 0);
}

// A frame the desktop draws around the window (a window manager's, or a title bar the compositor
// draws and tells of later) is fitted into the screen's usable area: the window gets shorter,
// its steps scroll, and the whole is placed inside. A window that fits keeps its height.
TEST(HomeView, TheWindowWithItsFrameFitsTheScreen) {
    struct Case {
        const char* what;
        double height;
        std::optional<QMargins> frame;
        bool shorter;
    };
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    const double tall = HomeWindow::windowHeight(area.height());
    for (const Case& c :
         {Case{"no frame", tall, std::nullopt, false}, Case{"a title bar and borders", tall, QMargins(2, 25, 2, 2), true},
          Case{"a tall bottom edge", tall, QMargins(1, 4, 1, 30), true},
          Case{"a short window", 300, QMargins(2, 25, 2, 2), false}}) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.makeCenter();
        std::vector<std::uint32_t> asked;
        HomeQtWindow window(
            660, c.height, [&](QWidget* parent) { return new HomeView(f.services(), parent); }, [] {}, [] {});
        window.setDecoration([&](std::uint32_t id, std::function<void(std::optional<QMargins>)> answered) {
            asked.push_back(id);
            // Not listed yet the first time, as a compositor that has not mapped the window.
            QTimer::singleShot(0, &window,
                               [answered, frame = asked.size() > 1 ? c.frame : std::nullopt] { answered(frame); });
        });
        window.setFreshContent();
        window.show();
        // The frame is the compositor's where it is larger than the window manager's own.
        const auto expected = [&] {
            const QMargins frame = window.frame();
            return std::min(static_cast<int>(c.height), area.height() - 24 - 2 * std::max(frame.top(), frame.bottom()));
        };
        const bool fitted = QTest::qWaitFor(
            [&] {
                const QMargins frame = window.frame(), wanted = c.frame.value_or(QMargins());
                return asked.size() >= 2 && frame.top() >= wanted.top() && frame.bottom() >= wanted.bottom() &&
                       window.height() == expected();
            },
            60000);
        EXPECT_TRUE(fitted) << window.height() << " high, asked " << asked.size() << " times";
        // Without a compositor's frame only the window manager's own counts, if there is one.
        if (c.frame) {
            EXPECT_EQ(window.height() < static_cast<int>(c.height), c.shorter);
        }
        const QRect outer = window.geometry().marginsAdded(window.frame());
        EXPECT_TRUE(area.contains(outer)) << outer.y() << ".." << outer.bottom() << " in " << area.y() << ".."
                                          << area.bottom();
        EXPECT_EQ(asked.front(), static_cast<std::uint32_t>(window.winId()));
        auto* scroll = named<QScrollArea>(window, "home.scroll");
        ASSERT_TRUE(scroll);
        if (c.shorter) {
            EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        }
    }
}

// On this desktop every text of the window reads true, and a step shows "已开启" only when the
// desktop really offers it: with nothing offered and with everything, with a tray and without.
TEST(HomeView, EveryTextIsTrueOfThisDesktop) {
    struct Case {
        std::string name;
        bool offered;
        bool tray;
    };
    for (const Case& c : {Case{"bare", false, false}, Case{"offered", true, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.abilities = std::make_shared<desktop::SimulatedDesktopAbilities>();
        f.abilities->setRaisesOtherWindows(c.offered);
        f.abilities->setStatusIconService(c.offered);
        if (c.offered) f.drivenTerminals = {"tmux", "kitty"};
        f.trayShown = c.tray;
        auto& view = f.make();
        for (const std::string& text : apptest::shownTexts(*f.window))
            EXPECT_EQ(testsupport::macWordsIn(text), std::vector<std::string>{}) << text;
        for (HomeStep step : {HomeStep::accessibility, HomeStep::automation, HomeStep::screenRecording}) {
            const std::string card = "home.step." + std::string(HomeSteps::rawValue(step));
            EXPECT_EQ(view.card(step)->inputs().state, c.offered ? PermissionState::granted : PermissionState::unavailable);
            EXPECT_EQ(f.visible((card + ".granted").c_str()), c.offered) << card;
            EXPECT_EQ(f.visible((card + ".unavailable").c_str()), !c.offered) << card;
            EXPECT_FALSE(f.visible((card + ".action").c_str())) << card;
            if (!c.offered) {
                EXPECT_EQ(f.text((card + ".hint.unavailable.text").c_str()), HomeSteps::unavailableText(step));
            }
        }
        EXPECT_EQ(static_cast<QWidget*>(named(*f.window, "home.progress"))->accessibleName().toStdString(),
                  c.offered ? "已完成 2/3" : "已完成 0/1");
        // Where the program lives: the tray's row only with a tray.
        EXPECT_EQ(f.text("home.where.title#2"), c.tray ? "托盘里的 Zadadizu 图标" : "再回到这里");
        f.render("linux-" + c.name);
        f.renderBottom("linux-" + c.name);
    }
}

// The window at rest: the halo breathes, the focused card's ring turns and its button pulses.
// The breath and the pulse are drawn in steps, each only when the step on screen changes,
// and every frame leaves the window exactly as the whole window drawn afresh.
TEST(HomeView, AtRestEachMotionDrawsOnlyItsNewStepsAndLooksAsDrawnAfresh) {
    Fixture f;
    f.monitor.availableProviders.initialize({CodingProvider::claude});
    auto& view = f.make();
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    clock.advance(3);
    settle();
    auto* halo = named<QWidget>(*f.window, "home.halo");
    auto* button = view.card(HomeStep::agents)->primaryButton();
    ASSERT_TRUE(halo && button && button->isVisible());

    // Frames on screen only, not the drawing afresh.
    bool counting = true;
    struct Paints : QObject {
        explicit Paints(const bool& on) : on(on) {}
        const bool& on;
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (on && event->type() == QEvent::Paint) ++count;
            return false;
        }
    } haloPaints(counting), buttonPaints(counting);
    halo->installEventFilter(&haloPaints);
    button->installEventFilter(&buttonPaints);
    auto sent = [&] {
        return f.window->screen()->grabWindow(f.window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto fresh = [&] {
        counting = false;
        const QImage image = f.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        counting = true;
        return image;
    };
    // One whole breath (4.4 s), which holds two pulses of the button, frame by frame.
    const int frames = static_cast<int>(std::lround(2 * veviva::HomeMotion::breathHalf * 60));
    bool saved = false;
    for (int frame = 1; frame <= frames; ++frame) {
        clock.advance(1.0 / 60);
        settle();
        if (frame % 12) continue;
        SCOPED_TRACE("frame " + std::to_string(frame));
        const QImage window = sent(), whole = fresh();
        ASSERT_EQ(window.size(), whole.size());
        QRect differing;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (window.pixel(x, y) != whole.pixel(x, y)) differing |= QRect(x, y, 1, 1);
        EXPECT_TRUE(differing.isEmpty()) << "pixels differ from the window drawn afresh, within " << differing.x() << ","
                                         << differing.y() << " " << differing.width() << "×" << differing.height();
        if (!differing.isEmpty() && !saved) {
            kittest::save(window, "home-rest-sent");
            kittest::save(whole, "home-rest-fresh");
            saved = true;
        }
    }
    // A breath has twice ten steps, a pulse the same: a frame for each, not one for each beat.
    EXPECT_GE(haloPaints.count, 10) << "the halo stands still";
    EXPECT_LE(haloPaints.count, 2 * 10 + 2) << "the halo drawn more often than its breath's steps change";
    EXPECT_GE(buttonPaints.count, 10) << "the button stands still";
    EXPECT_LE(buttonPaints.count, 2 * (2 * 10 + 2)) << "the button drawn more often than its pulse's steps change";
}

// The focused card's ring turns in kept steps along the card's edges: each frame repaints only
// those edges, and what it sends looks exactly as the window drawn afresh, its rounded corners
// (where the light reaches furthest in) included.
TEST(HomeView, TheFocusedCardsRingTurnsAlongItsEdgesAndLooksAsDrawnAfresh) {
    Fixture f;
    auto& view = f.make();
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    clock.advance(3);
    settle();
    StepCard* card = view.card(HomeStep::agents);
    ASSERT_TRUE(card && card->inputs().focused);
    auto* body = card->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(body);
    const QRect edges = QRect(body->mapTo(f.window.get(), QPoint()), body->size());
    auto sent = [&] {
        return f.window->screen()->grabWindow(f.window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // A corner's curve, where the light passes on its way round.
    const QRect corner(edges.topLeft(), QSize(8, 8));
    std::set<QRgb> cornerLooks;
    // One turn and a bit, frame by frame; every seventh frame checked against the window drawn afresh.
    const int frames = static_cast<int>(std::lround((veviva::HomeMotion::ringTurn + 0.5) * 60));
    bool saved = false;
    for (int frame = 1; frame <= frames; ++frame) {
        clock.advance(1.0 / 60);
        settle();
        if (frame % 7) continue;
        SCOPED_TRACE("frame " + std::to_string(frame));
        const QImage window = sent();
        const QImage whole = f.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(window.size(), whole.size());
        QRect differing;
        for (int y = edges.top(); y <= edges.bottom(); ++y)
            for (int x = edges.left(); x <= edges.right(); ++x)
                if (window.pixel(x, y) != whole.pixel(x, y)) differing |= QRect(x, y, 1, 1);
        EXPECT_TRUE(differing.isEmpty()) << "the card differs from the window drawn afresh, within " << differing.x() << ","
                                         << differing.y() << " " << differing.width() << "×" << differing.height();
        if (!differing.isEmpty() && !saved) {
            kittest::save(window, "home-ring-sent");
            kittest::save(whole, "home-ring-fresh");
            saved = true;
        }
        cornerLooks.insert(window.pixel(corner.left() + 4, corner.top() + 4));
    }
    EXPECT_GT(cornerLooks.size(), 2u) << "the light never passed the corner";
}

// At rest the window wakes only when a step on screen changes: every wake paints something,
// whether a card is focused (ring, pulse and breath together) or only the halo breathes. While
// the ring turns, the pulse and the breath take its wakes and add none of their own. The halo
// repaints only the pixels its breath changes, and what is sent looks as drawn afresh.
TEST(HomeView, AtRestTheWindowWakesOnlyForANewStepAndTheHaloRepaintsOnlyWhatChanged) {
    struct Case {
        const char* name;
        bool complete;
        double seconds;
        int mostWakes;  // the steps of the motion that changes most often in that time, and one
    };
    for (const Case& c : {Case{"a card focused", false, veviva::HomeMotion::ringTurn, StepCard::ringSteps + 1},
                          Case{"only the halo breathing", true, 2 * veviva::HomeMotion::breathHalf, 2 * 10 + 1}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.monitor.availableProviders.initialize({CodingProvider::claude});
        auto& view = f.make();
        if (c.complete) {
            grantAllRequired(f);
            f.changed();
        }
        for (HomeStep step : HomeSteps::allCases)
            EXPECT_EQ(view.card(step)->inputs().focused, !c.complete && step == HomeStep::agents);
        auto& clock = kit::AnimationClock::shared();
        clock.setDisabled(false);
        clock.advance(3);
        settle();
        auto* halo = named<QWidget>(*f.window, "home.halo");
        ASSERT_TRUE(halo);
        const QRect square = QRectF(halo->width() / 2.0 - 106, 30 + 52 - 106, 212, 212).toAlignedRect() & halo->rect();

        struct Paints : QObject {
            QWidget* halo = nullptr;
            bool on = true;
            int any = 0;
            std::vector<QRegion> haloRegions;
            bool eventFilter(QObject* object, QEvent* event) override {
                if (!on || event->type() != QEvent::Paint) return false;
                ++any;
                if (object == halo) haloRegions.push_back(static_cast<QPaintEvent*>(event)->region());
                return false;
            }
        } paints;
        paints.halo = halo;
        qApp->installEventFilter(&paints);
        const double end = clock.now() + c.seconds;
        int wakes = 0, still = 0;
        bool saved = false;
        for (auto next = clock.nextWake(); next && *next <= end && wakes < 1000; next = clock.nextWake()) {
            const int before = paints.any;
            const std::size_t haloBefore = paints.haloRegions.size();
            clock.advance(std::max(0.0, *next - clock.now()), 1e9);
            settle();
            ++wakes;
            if (paints.any == before) ++still;
            if (paints.haloRegions.size() == haloBefore) continue;
            SCOPED_TRACE("wake " + std::to_string(wakes));
            paints.on = false;
            const QImage sent =
                f.window->screen()->grabWindow(f.window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage whole = f.window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            paints.on = true;
            ASSERT_EQ(sent.size(), whole.size());
            QRect differing;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x)
                    if (sent.pixel(x, y) != whole.pixel(x, y)) differing |= QRect(x, y, 1, 1);
            EXPECT_TRUE(differing.isEmpty()) << "pixels differ from the window drawn afresh, within " << differing.x() << ","
                                             << differing.y() << " " << differing.width() << "×" << differing.height();
            // The kept steps lie on the window's own colour: their corners, past the glow, are
            // the colour beside the halo.
            const QPoint corner = halo->mapTo(f.window.get(), square.topLeft());
            const QPoint beside = halo->mapTo(f.window.get(), QPoint(-1, square.top()));
            EXPECT_EQ(sent.pixel(corner), sent.pixel(beside)) << "the halo's square shows on the window";
            if (!differing.isEmpty() && !saved) {
                kittest::save(sent, "home-breath-sent");
                kittest::save(whole, "home-breath-fresh");
                saved = true;
            }
        }
        qApp->removeEventFilter(&paints);
        EXPECT_EQ(still, 0) << "of " << wakes << " wakes, some changed nothing on screen";
        EXPECT_LE(wakes, c.mostWakes) << "motions woke the window apart from one another";
        EXPECT_GE(paints.haloRegions.size(), 8u) << "the halo stands still";
        for (const QRegion& region : paints.haloRegions) {
            long area = 0;
            for (const QRect& part : region) area += static_cast<long>(part.width()) * part.height();
            EXPECT_TRUE(square.contains(region.boundingRect())) << "beyond the halo's square";
            EXPECT_LT(area, static_cast<long>(square.width()) * square.height() * 3 / 4)
                << "a breath's step repainted more than the pixels it changes";
        }
    }
}
