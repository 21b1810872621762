// The settings window as the application makes it: Esc closes it as Ctrl+W does, except while a
// shortcut recorder in it records, which takes the key for itself.
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "ZizediZezi/Wiring/SettingsWindow.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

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
