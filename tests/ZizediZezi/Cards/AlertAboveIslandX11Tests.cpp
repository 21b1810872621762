// The application's alerts on a real X server (Xvfb + openbox): shown while the island
// panel is up, an alert stands above the panel and has the keyboard.
#include "PlatformQt/QtPanelWindow.h"
#include "ZizediZezi/Cards/TaskComposer.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;

namespace {

TEST(AlertAboveIslandX11, AlertStandsAboveTheIslandAndTakesTheKeyboard) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    const xcb_window_t editor = other.createWindow({200, 60, 800, 500}, "editor");
    other.activate(editor);
    ASSERT_TRUE(spinUntil([&] { return other.activeWindow() == editor; }));

    // The island expanded over the middle of the screen, where the alert will appear.
    QtPanelWindow panel;
    panel.setFrame({240, 0, 800, 700});
    panel.show();
    const xcb_window_t island = panel.windowID();
    ASSERT_TRUE(spinUntil(
        [&] { return other.isViewable(island) && other.serverStackIndex(island) > other.serverStackIndex(editor); }));

    bool above = false, active = false, answered = false;
    QTimer::singleShot(0, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert) {
            spinUntil([&] { return (alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; });
        }
        if (!alert) return;
        const xcb_window_t id = static_cast<xcb_window_t>(alert->winId());
        // The island is unmanaged: the server's own stacking.
        above =
            spinUntil([&] { return other.isViewable(id) && other.serverStackIndex(id) > other.serverStackIndex(island); });
        active = spinUntil([&] { return other.activeWindow() == id; });
        alert->findChild<QAbstractButton*>("cancelButton")->click();
        answered = true;
    });
    const bool removed =
        cards::TaskComposer::confirmRemove(CodingSession{.title = "整理日志", .status = CodingSessionStatus::running});
    ASSERT_TRUE(answered) << "the alert never showed";
    EXPECT_TRUE(above) << "the alert is under the island";
    EXPECT_TRUE(active) << "the alert does not have the keyboard";
    EXPECT_FALSE(removed);
    panel.close();
}

}  // namespace
