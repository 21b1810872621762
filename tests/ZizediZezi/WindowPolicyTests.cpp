// The main menu's table and its shortcuts in the program's windows, the task bar presence
// that follows the settings and onboarding windows, and closed windows giving their content back.
#include "Platform/MainQueue.h"
#include "ZizediZezi/EditingMenu.h"
#include "ZizediZezi/Shell/ClosedWindowContent.h"
#include "ZizediZezi/Shell/DockPresence.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Waits until the window is really active, because Qt matches shortcuts and tracks the focus
// widget through the active window. EXPECT records a failed activation but lets the test go on, so
// later key checks may then fail as a consequence.
void showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

}  // namespace

TEST(MainMenu, HoldsTheTableOfItems) {
    apptest::application();
    std::unique_ptr<QMenuBar> bar(EditingMenu::makeMainMenu());
    // One shape serves both the expected and the collected rows. Collected rows leave the command
    // blank, since commands are checked by lookup further down. A separator is a row with empty
    // title, command and key.
    struct Row {
        QString menu, title;
        const char* command;
        QKeySequence key;
    };
    // An empty sequence equals the shortcut of an action that has none, so the key comparison also
    // proves that these items carry no shortcut.
    const QKeySequence none;
    const std::vector<Row> rows = {
        {"Zadadizu", "主界面", "showHome", none},
        {"Zadadizu", "设置…", "showPreferences", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"Zadadizu", "检查更新…", "checkForUpdates:", none},
        {"Zadadizu", "", "", none},
        {"Zadadizu", "隐藏 Zadadizu", "hide:", QKeySequence(Qt::CTRL | Qt::Key_H)},
        {"Zadadizu", "", "", none},
        {"Zadadizu", "退出 Zadadizu", "terminate:", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"编辑", "撤销", "undo:", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"编辑", "重做", "redo:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"编辑", "", "", none},
        {"编辑", "剪切", "cut:", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"编辑", "复制", "copy:", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"编辑", "粘贴", "paste:", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"编辑", "全选", "selectAll:", QKeySequence(Qt::CTRL | Qt::Key_A)},
        {"窗口", "最小化", "performMiniaturize:", QKeySequence(Qt::CTRL | Qt::Key_M)},
        {"窗口", "关闭", "performClose:", QKeySequence(Qt::CTRL | Qt::Key_W)},
    };
    std::vector<Row> actual;
    for (QAction* top : bar->actions()) {
        ASSERT_TRUE(top->menu());
        EXPECT_EQ(top->menu()->title(), top->text());
        for (QAction* item : top->menu()->actions())
            actual.push_back({top->text(), item->isSeparator() ? QString() : item->text(), "", item->shortcut()});
    }
    // Must stop the test on a mismatch: the loop below indexes the collected rows by the expected
    // rows' positions.
    ASSERT_EQ(actual.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(actual[i].menu, rows[i].menu) << i;
        EXPECT_EQ(actual[i].title, rows[i].title) << i;
        EXPECT_EQ(actual[i].key, rows[i].key) << i;
        // Separators have an empty command and cannot be looked up. For the other rows, finding
        // the item by command and comparing its text ties each command to its title.
        if (*rows[i].command) {
            QAction* item = EditingMenu::item(bar.get(), rows[i].command);
            ASSERT_TRUE(item) << rows[i].command;
            EXPECT_EQ(item->text(), rows[i].title);
        }
    }
    // A command that is not in the menu gives null instead of some default item.
    EXPECT_EQ(EditingMenu::item(bar.get(), "orderFrontStandardAboutPanel:"), nullptr);
}

// The test never attaches the bar or its actions to the window, so every shortcut that answers
// here shows that the menu serves a window that was merely shown.
TEST(MainMenu, ShortcutsWorkInTheProgramsWindows) {
    apptest::application();
    std::unique_ptr<QMenuBar> bar(EditingMenu::makeMainMenu());
    int preferences = 0;
    QObject::connect(EditingMenu::item(bar.get(), "showPreferences"), &QAction::triggered, [&] { ++preferences; });

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("按钮"), &window);
    layout->addWidget(field);
    layout->addWidget(button);
    showActive(window);

    // Whatever has the focus in the window, the application's commands answer.
    button->setFocus();
    // Each of the two key presses, first with the button focused and then the field, has to
    // trigger the item exactly once to reach the count of 2.
    QTest::keyClick(button, Qt::Key_Comma, Qt::ControlModifier);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(preferences, 2);

    // The editing keys in a text field.
    QTest::keyClicks(field, QStringLiteral("abc"));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), "abc");
    QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "");
    // Pasting twice makes undo and redo distinguishable: "abcabc" goes back one paste to "abc",
    // and redo restores "abcabc". A single paste would undo to an empty field.
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "abcabc");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "abc");
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field->text(), "abcabc");

    // The menu's own editing items reach the focused field too.
    field->selectAll();
    // Triggering the action sends no key event, so the command has to find the focused field
    // itself. The cut leaves "abcabc" on the clipboard for the paste that follows.
    EditingMenu::item(bar.get(), "cut:")->trigger();
    EXPECT_EQ(field->text(), "");
    EditingMenu::item(bar.get(), "paste:")->trigger();
    EXPECT_EQ(field->text(), "abcabc");
    button->setFocus();
    EditingMenu::item(bar.get(), "selectAll:")->trigger();  // a button has no such command: nothing happens

    // Minimize, then close, the window in front.
    QTest::keyClick(button, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(window.isMinimized());
    // The window has to be restored and active again before Ctrl+W, as the key press depends on
    // the active window.
    window.showNormal();
    showActive(window);
    QTest::keyClick(button, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
}

TEST(MainMenu, ServesOrdinaryWindowsOnlyAndHideMinimizesThem) {
    apptest::application();
    std::unique_ptr<QMenuBar> bar(EditingMenu::makeMainMenu());
    QWidget ordinary;
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    // The panel is shown first so that the ordinary window ends up as the active one.
    showActive(panel);
    showActive(ordinary);
    EXPECT_TRUE(EditingMenu::servesWindow(&ordinary));
    EXPECT_FALSE(EditingMenu::servesWindow(&panel));
    EXPECT_TRUE(ordinary.actions().contains(EditingMenu::item(bar.get(), "performClose:")));
    EXPECT_TRUE(panel.actions().isEmpty()) << "panels keep their own keys";

    // Hiding works per window. The panel needs both checks below, because a minimized widget still
    // reports itself visible in Qt.
    EditingMenu::item(bar.get(), "hide:")->trigger();
    EXPECT_TRUE(ordinary.isMinimized());
    EXPECT_FALSE(panel.isMinimized());
    EXPECT_TRUE(panel.isVisible());
}

// The order of steps matters: the presence recorder keeps its list of changes through the whole
// test, and start and stop bracket the time in which closes are observed.
TEST(DockPresence, RegularWhileAMarkedWindowIsOpenOrMinimized) {
    apptest::application();
    auto presence = std::make_shared<desktop::SimulatedAppPresence>();
    ManualMainQueue queue;
    DockPresence::start(presence, queue);
    QWidget settings, onboarding, panel;
    DockPresence::mark(&settings);
    DockPresence::mark(&onboarding);
    EXPECT_TRUE(DockPresence::isMarked(&settings));
    EXPECT_FALSE(DockPresence::isMarked(&panel));
    // Marking alone is not enough: both marked windows are still unopened, so the wanted policy is
    // accessory.
    EXPECT_EQ(DockPresence::wantedPolicy(), ActivationPolicy::accessory);

    // Opening the settings window asks for the regular policy directly.
    settings.show();
    DockPresence::update();
    onboarding.show();
    DockPresence::update();
    EXPECT_EQ(presence->changes(), (std::vector<ActivationPolicy>{ActivationPolicy::regular})) << "set only when it differs";

    // A window without the identifier never changes the presence.
    panel.show();
    panel.close();
    // Closing the unmarked panel posts no work at all, rather than an update that finds nothing to
    // change.
    EXPECT_EQ(queue.pendingCount(), 0u);

    // Closing one of two keeps it; the update runs once the window has closed.
    onboarding.close();
    // The close only queues the update. Draining runs it, and by then the onboarding window no
    // longer counts while the settings window still does.
    EXPECT_EQ(queue.pendingCount(), 1u);
    queue.drain();
    EXPECT_EQ(presence->policy(), ActivationPolicy::regular);
    // Minimized still counts.
    settings.showMinimized();
    DockPresence::update();
    EXPECT_EQ(presence->policy(), ActivationPolicy::regular);
    settings.showNormal();
    settings.close();
    queue.drain();
    // The full history shows one switch each way: the second open window, the first close and the
    // minimizing added no entries.
    EXPECT_EQ(presence->changes(), (std::vector<ActivationPolicy>{ActivationPolicy::regular, ActivationPolicy::accessory}));

    // A close the window refuses leaves it open, and the presence as it was.
    class Stubborn : public QWidget {
    protected:
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    } stubborn;
    DockPresence::mark(&stubborn);
    stubborn.show();
    // The last close left the policy at accessory, so this brings it back to regular. The check
    // after the refused close therefore tests that the queued update looks at whether the window
    // is still open, not at the close request.
    DockPresence::update();
    stubborn.close();
    queue.drain();
    EXPECT_EQ(presence->policy(), ActivationPolicy::regular);
    // Hidden instead of closed, since this window ignores close events.
    stubborn.hide();

    DockPresence::stop();
    settings.show();
    settings.close();
    EXPECT_EQ(queue.pendingCount(), 0u) << "stopped: no observer";
}

TEST(ClosedWindowContent, ReleasedHalfASecondAfterTheClose) {
    apptest::application();
    ManualMainQueue queue;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // QPointer turns null when the label is deleted, which is how the test sees the release. The
    // window owns the label as its parent.
    QPointer<QLabel> content = new QLabel(QStringLiteral("设置"), &window);
    layout->addWidget(content);
    ClosedWindowContent::drop(&window, queue);
    EXPECT_FALSE(ClosedWindowContent::isEmpty(&window));

    window.show();
    window.close();
    // The fake queue moves time by hand: 0.49 s is just short of the delay, and the next 0.01 s
    // reaches 0.5 s exactly.
    queue.advance(0.49);
    EXPECT_TRUE(content);
    queue.advance(0.01);
    EXPECT_FALSE(content);
    EXPECT_TRUE(ClosedWindowContent::isEmpty(&window));

    // The owner builds the content again; the release follows every close.
    content = new QLabel(QStringLiteral("设置"), &window);
    // Uses the window's layout right after a release, so dropping the content has to leave a
    // layout in place for the owner to fill again.
    window.layout()->addWidget(content);
    window.show();
    window.close();
    queue.advance(0.5);
    EXPECT_FALSE(content);
}

TEST(ClosedWindowContent, AWindowOpenedOrMinimizedAgainKeepsItsContent) {
    apptest::application();
    ManualMainQueue queue;
    QMainWindow window;
    QPointer<QWidget> content = new QLabel(QStringLiteral("主界面"));
    // The main window takes ownership of the central widget, which was created without a parent.
    window.setCentralWidget(content);
    ClosedWindowContent::drop(&window, queue);

    window.show();
    window.close();
    queue.advance(0.2);
    window.show();
    // Runs well past the first close's due time (0.2 + 1 = 1.2 s against 0.5 s), so a release
    // already scheduled has to notice that the window is open again.
    queue.advance(1);
    EXPECT_TRUE(content) << "reopened in time";

    window.close();
    window.showMinimized();
    queue.advance(1);
    EXPECT_TRUE(content) << "minimized in time";

    // The skipped releases do not use up the registration: a later plain close still empties the
    // window.
    window.showNormal();
    window.close();
    queue.advance(0.5);
    EXPECT_FALSE(content);
    EXPECT_TRUE(ClosedWindowContent::isEmpty(&window));

    // A window that is gone by then is left alone.
    auto gone = std::make_unique<QWidget>();
    ClosedWindowContent::drop(gone.get(), queue);
    gone->show();
    gone->close();
    gone.reset();
    // Nothing is asserted here. The release comes due after the window was deleted, and the step
    // passes if the queue gets through it without touching the dead pointer.
    queue.advance(1);
}

TEST(ClosedWindowContent, AWindowDroppedWholeGoesWithItsContentAndTellsWhereItWas) {
    apptest::application();
    ManualMainQueue queue;
    // Allocated on the heap with no parent, because the drop deletes the window itself; a window
    // on the stack could not be deleted that way.
    QPointer<QWidget> window = new QWidget(nullptr, Qt::Window);
    QPointer<QLabel> content = new QLabel(QStringLiteral("设置"), window);
    std::vector<QPoint> left;
    // The callback gets the window while it still exists, so its position can be read before the
    // deletion.
    ClosedWindowContent::dropWindow(window, queue, [&](const QWidget& closed) { left.push_back(closed.pos()); });
    window->move(40, 60);

    // Opened or minimized again in time: it stays.
    window->show();
    window->close();
    queue.advance(0.2);
    window->show();
    queue.advance(1);
    window->close();
    window->showMinimized();
    queue.advance(1);
    EXPECT_TRUE(window);
    // A close that is taken back in time must not report a position either.
    EXPECT_TRUE(left.empty());

    window->showNormal();
    // Sets the position again after the minimize and restore, so the value reported at the release
    // is known.
    window->move(40, 60);
    window->close();
    queue.advance(0.49);
    EXPECT_TRUE(window);
    queue.advance(0.01);
    EXPECT_FALSE(window) << "the window itself, its native window and buffers with it";
    EXPECT_FALSE(content);
    // Exactly one entry: of the three closes, only the last led to a drop and a call.
    EXPECT_EQ(left, std::vector<QPoint>{QPoint(40, 60)});
}
