// The settings window as the application makes it: Esc closes it as Ctrl+W does, except while a
// shortcut recorder in it records, which takes the key for itself; a change that could not be
// written is said in the window.
#include "Platform/Files/UserDefaults.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Wiring/SettingsWindow.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

#include <QAbstractButton>
#include <QTest>

using namespace settingstest;
using monitortest::Harness;

TEST(SettingsWindow, EscClosesItUnlessAShortcutIsBeingRecorded) {
    QuietAnimations quiet;
    apptest::application();
    Harness h;
    auto& monitor = h.make();
    Published<MainPane> router{MainPane::general};
    SettingsWindow::Dependencies d;
    d.router = &router;
    d.model = std::shared_ptr<CodexMonitorModel>(&monitor, [](CodexMonitorModel*) {});
    d.mainQueue = h.queue;
    d.clock = h.clock;
    d.defaults = h.defaults;
    d.store = ConfigStore(h.dir / "config");
    d.home = h.userHome();
    SettingsWindow settings(std::move(d));

    const auto open = [&] {
        settings.present();
        EXPECT_TRUE(QTest::qWaitForWindowActive(settings.window()));
        settle();
    };
    // A real key press where the keyboard is, through the application's shortcut map.
    const auto press = [&](Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : settings.window(), key);
        settle();
    };

    open();
    press(Qt::Key_Escape);
    EXPECT_FALSE(settings.window()->isVisible()) << "Esc closes the window";

    open();
    auto* recorder = named<ShortcutRecorder>(*settings.window(), "general.shortcut.switcher");
    ASSERT_TRUE(recorder);
    QTest::mouseClick(recorder->button(), Qt::LeftButton);
    ASSERT_TRUE(recorder->button()->isRecording());
    press(Qt::Key_Escape);
    EXPECT_FALSE(recorder->button()->isRecording()) << "Esc ends the recording";
    EXPECT_TRUE(settings.window()->isVisible()) << "and leaves the window open";
    press(Qt::Key_Escape);
    EXPECT_FALSE(settings.window()->isVisible());
}

// On a full disk a change of a setting stays in memory only: the window says so under its
// header until a later change is written, also when the failure came before it opened.
TEST(SettingsWindow, SaysWhenAChangeCouldNotBeWritten) {
    QuietAnimations quiet;
    apptest::application();
    testsupport::TempDir folder;
    const auto file = folder.path() / "defaults.json";
    auto defaults = std::make_shared<JsonFileUserDefaults>(file);
    Harness h;
    auto& monitor = h.make();
    Published<MainPane> router{MainPane::island};
    auto dependencies = [&] {
        SettingsWindow::Dependencies d;
        d.router = &router;
        d.model = std::shared_ptr<CodexMonitorModel>(&monitor, [](CodexMonitorModel*) {});
        d.mainQueue = h.queue;
        d.clock = h.clock;
        d.defaults = defaults;
        d.store = ConfigStore(h.dir / "config");
        d.home = h.userHome();
        return d;
    };
    auto settings = std::make_unique<SettingsWindow>(dependencies());
    settings->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings->window()));
    settle();
    QLabel* line = settings->view()->unsavedLine();
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->isVisibleTo(settings->window()));

    // A setting changed while the disk takes nothing.
    {
        testsupport::WritesFailPast full;
        ASSERT_TRUE(full.active());
        defaults->set("codexIslandEnabled", false);
    }
    h.queue->drain();
    settle();
    EXPECT_TRUE(line->isVisibleTo(settings->window()));
    EXPECT_TRUE(line->text().startsWith("无法保存 defaults.json：")) << line->text().toStdString();
    EXPECT_GT(line->text().size(), QString("无法保存 defaults.json：").size());
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing written";

    defaults->set("codexIslandEnabled", true);
    h.queue->drain();
    settle();
    EXPECT_FALSE(line->isVisibleTo(settings->window()));
    EXPECT_TRUE(std::filesystem::exists(file));

    {
        testsupport::WritesFailPast full;
        defaults->set("codexIslandEnabled", false);
    }
    settings.reset();
    settings = std::make_unique<SettingsWindow>(dependencies());
    settings->present();
    settle();
    EXPECT_TRUE(settings->view()->unsavedLine()->isVisibleTo(settings->window()));
    defaults->set("codexIslandEnabled", false);
}
