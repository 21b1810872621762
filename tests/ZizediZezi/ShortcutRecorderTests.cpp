// The shortcut recorder driven by key clicks, offscreen; and its states rendered for people
// to look at.
#include "ZizediZezi/EditingMenu.h"
#include "ZizediZezi/Kit/ShortcutRecorder.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Expected when a key other than a function key is pressed without Super, Ctrl or Alt; Shift alone
// does not count. The tests compare the whole string, so a change of wording in the recorder must
// be made here too.
const std::string needsModifier = "请同时按住 Super、Ctrl 或 Alt；也可以使用功能键 F1–F20。";
const std::string unsupported = "这个按键暂不支持，请使用字母、数字、方向键或 F1–F20。";

// A window with a recorder and a text field, active, with what the recorder reports.
struct RecorderWindow {
    // Members are initialised in order of declaration, so the application exists before the
    // QWidget below is built.
    QApplication& app = apptest::application();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by the window through Qt's parent link, as is the field; neither is deleted here,
    // except by a test that takes the recorder out of the window.
    ShortcutRecorder* recorder;
    QLineEdit* field;
    std::vector<bool> recording;
    // One entry for each report. An empty optional inside means the chord was cleared, while an
    // empty vector means nothing was reported.
    std::vector<std::optional<HotKey>> changes;

    explicit RecorderWindow(std::optional<HotKey> initial = std::nullopt) {
        auto* layout = new QVBoxLayout(window.get());
        recorder = new ShortcutRecorder(initial, nullptr, window.get());
        field = new QLineEdit(window.get());
        layout->addWidget(recorder);
        layout->addWidget(field);
        // Both callbacks capture this, so the struct has to stay at one address for as long as the
        // recorder lives.
        recorder->onRecordingChanged = [this](bool on) { recording.push_back(on); };
        recorder->onHotKeyChanged = [this](std::optional<HotKey> chord) { changes.push_back(chord); };
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The window is destroyed by hand because the vectors, declared after it, would otherwise be
    // destroyed first, and a recorder that stops during teardown would write to a dead vector. The
    // check is skipped when nothing was reported, as in tests that never start recording or that
    // replace the callback.
    ~RecorderWindow() {
        // Whatever the test left, the report of true has its false.
        window.reset();
        if (!recording.empty()) {
            EXPECT_FALSE(recording.back());
        }
    }
    CaptureButton* button() const { return recorder->button(); }
    void click() { QTest::mouseClick(button(), Qt::LeftButton); }
    // Press and release go straight to the button whichever widget has the focus, so a test can
    // also send keys after recording has ended.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(button(), static_cast<Qt::Key>(key), modifiers);
    }
    std::string title() const { return button()->text().toStdString(); }
};

}  // namespace

TEST(ShortcutRecorder, ShowsItsChordAndSaysHowToUseIt) {
    RecorderWindow w(HotKey{40, HotKey::control | HotKey::option});
    // Code 40 is K, and the option flag is displayed as Alt.
    EXPECT_EQ(w.title(), "Ctrl+Alt+K");
    EXPECT_EQ(w.button()->toolTip(), "点击后按快捷键；Esc 取消，Delete 清除。功能键可能需要同时按 Fn。");
    EXPECT_EQ(w.button()->accessibleName(), "录制 App 全局快捷键");
    EXPECT_EQ(w.button()->size(), QSize(148, 28));
    w.recorder->setHotKey(std::nullopt);
    EXPECT_EQ(w.title(), "录制快捷键");
    EXPECT_EQ(w.button()->accessibleDescription(), "录制快捷键");
    w.click();
    EXPECT_TRUE(w.button()->hasFocus());
    EXPECT_EQ(w.title(), "请按快捷键…");
    // Recording is reported once at the start; the idle setHotKey call above must not add a
    // report.
    EXPECT_EQ(w.recording, (std::vector<bool>{true}));
    w.click();  // a second click cancels
    EXPECT_EQ(w.title(), "录制快捷键");
    EXPECT_EQ(w.recording, (std::vector<bool>{true, false}));
}

// A long chord is fitted by shrinking the font and, if that is not enough, by shortening the text,
// while the accessible description keeps the full chord.
TEST(ShortcutRecorder, AChordOfFourModifierWordsFitsTheButton) {
    RecorderWindow w(HotKey{40, HotKey::control | HotKey::option});
    ASSERT_EQ(w.title(), "Ctrl+Alt+K");
    const double regular = w.button()->font().pointSizeF();

    w.recorder->setHotKey(HotKey{49, HotKey::supportedModifiers});
    const QString full = "Ctrl+Alt+Shift+Super+Space";
    EXPECT_EQ(w.button()->accessibleDescription(), full);
    const QString shown = w.button()->text();
    // With the button 148 wide, the text may take at most 132 pixels, measured in the font the
    // button has now rather than its regular one.
    EXPECT_LE(QFontMetrics(w.button()->font()).horizontalAdvance(shown), w.button()->width() - 16) << shown.toStdString();
    // Only the two ends are checked, so the middle may be elided; the key itself, here Space, must
    // stay readable.
    EXPECT_TRUE(shown.startsWith("Ctrl") && shown.endsWith("Space")) << shown.toStdString();
    const double shrunk = w.button()->font().pointSizeF();
    EXPECT_LT(shrunk, regular);
    // The floor is a ratio because the regular point size depends on the platform: from 12 points
    // the font may shrink to 10, from 9 to 7.5. The 0.01 absorbs rounding.
    EXPECT_GE(shrunk, regular * 10 / 12 - 0.01);  // never below a 10-point design size
    kittest::save(w.button()->grab().toImage(), "shortcut-recorder-four-modifiers");

    // A short chord gets the full size back.
    w.recorder->setHotKey(HotKey{40, HotKey::control | HotKey::option});
    EXPECT_EQ(w.title(), "Ctrl+Alt+K");
    EXPECT_EQ(w.button()->font().pointSizeF(), regular);
}

// Each row gets a fresh window holding the same chord, so a row that must change nothing can be
// told from one that clears or replaces it.
TEST(ShortcutRecorder, KeysWhileRecording) {
    const HotKey initial{45, HotKey::command};  // ⌘N
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool stillRecording;
        // The outer optional says whether a report was made, the inner one what it carried. A row
        // that clears therefore holds std::optional<HotKey>(), a report of no chord, and not
        // std::nullopt.
        std::optional<std::optional<HotKey>> captured;  // none: nothing reached the owner
        std::optional<std::string> error;
    };
    using M = Qt::KeyboardModifier;
    // Esc and Delete have their special meaning only without modifiers, and the keypad flag does
    // not count as one. With a modifier they are judged like other keys: Shift+Esc is refused,
    // Super+Delete is stored. The keypad flag does choose the code for digits: Ctrl+1 gives 18
    // from the top row and 83 from the keypad.
    const Case cases[] = {
        {"Esc cancels", Qt::Key_Escape, M::NoModifier, false, std::nullopt, std::nullopt},
        {"Esc with Shift is a chord", Qt::Key_Escape, M::ShiftModifier, true, std::nullopt, needsModifier},
        {"Delete clears", Qt::Key_Backspace, M::NoModifier, false, std::optional<HotKey>(), std::nullopt},
        {"Forward Delete clears", Qt::Key_Delete, M::NoModifier, false, std::optional<HotKey>(), std::nullopt},
        {"Delete on the keypad clears too", Qt::Key_Delete, M::KeypadModifier, false, std::optional<HotKey>(), std::nullopt},
        {"Super with Delete is a chord", Qt::Key_Backspace, M::MetaModifier, false, HotKey{51, HotKey::command},
         std::nullopt},
        {"a letter alone", Qt::Key_A, M::NoModifier, true, std::nullopt, needsModifier},
        {"a letter with Shift only", Qt::Key_A, M::ShiftModifier, true, std::nullopt, needsModifier},
        {"F5 alone", Qt::Key_F5, M::NoModifier, false, HotKey{96, 0}, std::nullopt},
        {"Ctrl Alt K", Qt::Key_K, M::ControlModifier | M::AltModifier, false, HotKey{40, HotKey::control | HotKey::option},
         std::nullopt},
        {"Super Shift N", Qt::Key_N, M::MetaModifier | M::ShiftModifier, false, HotKey{45, HotKey::shift | HotKey::command},
         std::nullopt},
        {"keypad 1 with Ctrl", Qt::Key_1, M::ControlModifier | M::KeypadModifier, false, HotKey{83, HotKey::control},
         std::nullopt},
        {"top-row 1 with Ctrl", Qt::Key_1, M::ControlModifier, false, HotKey{18, HotKey::control}, std::nullopt},
        {"Tab is a key, not a focus move", Qt::Key_Tab, M::ControlModifier, false, HotKey{48, HotKey::control},
         std::nullopt},
        {"Space is a key, not a click", Qt::Key_Space, M::AltModifier, false, HotKey{49, HotKey::option}, std::nullopt},
        {"arrow with Ctrl", Qt::Key_Left, M::ControlModifier, false, HotKey{123, HotKey::control}, std::nullopt},
        {"a key without a stored code", Qt::Key_Print, M::ControlModifier, true, std::nullopt, unsupported},
        {"a modifier alone does nothing", Qt::Key_Shift, M::ShiftModifier, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderWindow w(initial);
        w.click();
        ASSERT_EQ(w.recording, (std::vector<bool>{true}));
        w.key(c.key, c.modifiers);
        EXPECT_EQ(w.button()->isRecording(), c.stillRecording);
        // A refused key leaves just the opening true; a capture, a clear or a cancel adds one
        // false.
        EXPECT_EQ(w.recording.size(), c.stillRecording ? 1u : 2u);
        if (c.captured) {
            // Comparing the whole vector also proves that the chord was reported only once.
            EXPECT_EQ(w.changes, (std::vector<std::optional<HotKey>>{*c.captured}));
            EXPECT_EQ(w.recorder->hotKey(), *c.captured);
        } else {
            EXPECT_TRUE(w.changes.empty());
            EXPECT_EQ(w.recorder->hotKey(), initial);
        }
        EXPECT_EQ(w.recorder->errorMessage(), c.error);
        // isVisible is true only if the parents are shown too, which holds because the fixture
        // shows its window.
        EXPECT_EQ(w.recorder->errorLabel()->isVisible(), c.error.has_value());
        const std::string idle = w.recorder->hotKey() ? w.recorder->hotKey()->displayString() : "录制快捷键";
        EXPECT_EQ(w.title(), c.stillRecording ? "请按快捷键…" : idle);
    }
}

TEST(ShortcutRecorder, AnErrorStaysThroughDeleteAndGoesWithTheNextStartOrChord) {
    RecorderWindow w(HotKey{45, HotKey::command});
    w.click();
    w.key(Qt::Key_A);
    EXPECT_EQ(w.recorder->errorMessage(), needsModifier);
    EXPECT_EQ(w.recorder->errorLabel()->text().toStdString(), needsModifier);
    // The refused A left recording on, so this Delete belongs to the same session: it clears the
    // chord and ends the recording, but the message stays.
    w.key(Qt::Key_Backspace);
    EXPECT_EQ(w.recorder->hotKey(), std::nullopt);
    EXPECT_EQ(w.recorder->errorMessage(), needsModifier) << "clearing the chord keeps the message";
    w.click();
    EXPECT_EQ(w.recorder->errorMessage(), std::nullopt);
    // Puts the error back first; without it the check after Ctrl+B would pass even if a captured
    // chord left the message in place.
    w.key(Qt::Key_A);
    w.key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(w.recorder->errorMessage(), std::nullopt);
    EXPECT_EQ(w.recorder->hotKey(), (HotKey{11, HotKey::control}));
}

// The stop is reported before the chord, so an owner handling the new chord already knows that
// recording is over.
TEST(ShortcutRecorder, ChordArrivesAfterRecordingEnded) {
    RecorderWindow w;
    std::vector<std::string> order;
    // These replace the fixture's own callbacks, so both kinds of report land in one list and
    // their order can be compared. The fixture's vectors stay empty.
    w.recorder->onRecordingChanged = [&](bool on) { order.push_back(on ? "start" : "stop"); };
    w.recorder->onHotKeyChanged = [&](std::optional<HotKey> chord) {
        order.push_back(chord ? chord->displayString() : "none");
    };
    w.click();
    w.key(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(order, (std::vector<std::string>{"start", "stop", "Ctrl+J"}));
}

TEST(ShortcutRecorder, RepeatsAreSwallowedAndIgnored) {
    RecorderWindow w;
    w.click();
    // The last argument marks the event as an auto-repeat, as sent while a key is held down. The
    // chord itself is valid, so only that flag can be why it is ignored.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, QString(), true);
    // A true result means the event was consumed.
    EXPECT_TRUE(QApplication::sendEvent(w.button(), &repeat));
    EXPECT_TRUE(w.button()->isRecording());
    EXPECT_TRUE(w.changes.empty());
    EXPECT_EQ(w.recorder->errorMessage(), std::nullopt);
    w.key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(w.changes.size(), 1u);
}

TEST(ShortcutRecorder, TheProgramsOwnShortcutsAreRecordedNotRun) {
    // Needed here because the menu bar is a widget and is built before the fixture, which would
    // otherwise be the first to ask for the application.
    apptest::application();
    std::unique_ptr<QMenuBar> menu(EditingMenu::makeMainMenu());
    RecorderWindow w;
    int closes = 0;
    QObject::connect(EditingMenu::item(menu.get(), "performClose:"), &QAction::triggered, [&] { ++closes; });
    w.click();
    w.key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(w.window->isVisible());
    EXPECT_EQ(w.recorder->hotKey(), (HotKey{13, HotKey::control}));
    // Not recording: the same keys run the menu's command.
    w.key(Qt::Key_W, Qt::ControlModifier);
    // This count also gives the earlier zero its meaning: the shortcut is connected and does fire
    // once the recorder no longer takes the key.
    EXPECT_EQ(closes, 1);
}

// Some of these actions can reach the recorder in more than one way, as closing a window both
// hides it and takes its focus. The exact list of true and false requires a single stop report
// however many arrive.
TEST(ShortcutRecorder, StopsWhenItLosesTheKeyboardOrItsWindow) {
    struct Case {
        const char* what;
        std::function<void(RecorderWindow&)> act;
    };
    const Case cases[] = {
        {"focus moves away", [](RecorderWindow& w) { w.field->setFocus(); }},
        {"the control is disabled", [](RecorderWindow& w) { w.recorder->setEnabled(false); }},
        {"the window closes", [](RecorderWindow& w) { w.window->close(); }},
        {"the recorder is hidden", [](RecorderWindow& w) { w.recorder->hide(); }},
        {"it moves to another window", [](RecorderWindow& w) { w.recorder->setParent(nullptr); }},
        {"another window becomes active",
         [](RecorderWindow&) {
             // This window is gone when the lambda returns, so the recorder's window may become
             // active again; recording must not resume by itself.
             QWidget other;
             other.show();
             other.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
         }},
        {"the application goes to the background",
         [](RecorderWindow&) {
             // The signal is emitted by hand, so the application's real state does not change.
             // Active follows at once to show that coming back does not restart recording.
             Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
             Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderWindow w;
        w.click();
        c.act(w);
        EXPECT_FALSE(w.button()->isRecording());
        EXPECT_EQ(w.recording, (std::vector<bool>{true, false}));
        EXPECT_EQ(w.title(), "录制快捷键");
        // The old window no longer deletes it, and it has to go while w is alive because its
        // callbacks point into w.
        if (!w.recorder->parent()) delete w.recorder;  // the moved recorder is ours now
    }
}

// The fixture is not used because its list dies with it. Here the list is declared outside the
// block, so it can still be read after the window has deleted its recorder.
TEST(ShortcutRecorder, TornDownWhileRecordingReportsTheEnd) {
    apptest::application();
    std::vector<bool> recording;
    {
        auto window = std::make_unique<QWidget>();
        auto* recorder = new ShortcutRecorder(std::nullopt, nullptr, window.get());
        recorder->onRecordingChanged = [&](bool on) { recording.push_back(on); };
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::mouseClick(recorder->button(), Qt::LeftButton);
        ASSERT_EQ(recording, (std::vector<bool>{true}));
    }
    EXPECT_EQ(recording, (std::vector<bool>{true, false}));
}

TEST(ShortcutRecorder, DoesNotRecordOutsideAWindowOnScreen) {
    apptest::application();
    ShortcutRecorder recorder;
    std::vector<bool> recording;
    recorder.onRecordingChanged = [&](bool on) { recording.push_back(on); };
    // click() triggers the button in code without a mouse event, so the refusal must come from the
    // recorder and not from a click that never reached a hidden widget.
    recorder.button()->click();
    EXPECT_FALSE(recorder.button()->isRecording());
    EXPECT_TRUE(recording.empty());
}

// Saves one picture of each state and checks the layout in numbers, so a shifted button or a label
// that does not wrap fails without anyone looking at the images.
TEST(ShortcutRecorder, RendersItsStates) {
    kittest::QuietAnimations quiet;
    struct State {
        const char* name;
        std::function<void(RecorderWindow&)> set;
        bool error;
    };
    const State states[] = {
        {"empty", [](RecorderWindow& w) { w.recorder->setHotKey(std::nullopt); }, false},
        {"chord", [](RecorderWindow&) {}, false},
        {"recording", [](RecorderWindow& w) { w.click(); }, false},
        {"rejected",
         [](RecorderWindow& w) {
             w.click();
             w.key(Qt::Key_A);
         },
         true},
        {"disabled", [](RecorderWindow& w) { w.recorder->setEnabled(false); }, false},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        // Every state starts from this chord, which is why "empty" has to clear it and "chord" has
        // nothing to do.
        RecorderWindow w(HotKey{40, HotKey::control | HotKey::option | HotKey::command});
        state.set(w);
        // Gives the recorder its own preferred size in place of the one the window's layout
        // assigned, so the picture and the geometry below do not depend on the window.
        w.recorder->adjustSize();
        // Drawn at twice the size, so a widget coordinate is doubled to find its pixel in the
        // image.
        const QImage image = kittest::render(*w.recorder, 2.0, QColor(246, 246, 246));
        kittest::save(image, std::string("shortcut-recorder-") + state.name);
        const QRect buttonRect = w.button()->geometry();
        EXPECT_EQ(buttonRect.topLeft(), QPoint(0, 0));
        EXPECT_EQ(buttonRect.size(), QSize(148, 28));
        EXPECT_EQ(w.recorder->errorLabel()->isVisible(), state.error);
        if (state.error) {
            const QRect label = w.recorder->errorLabel()->geometry();
            // QRect::bottom() is the last row inside the rectangle: 27 for a button 28 high at the
            // top. Adding 1 gives the first row below it and 4 the gap, so the label starts at 32.
            EXPECT_EQ(label.top(), buttonRect.bottom() + 1 + 4) << "4 below the button";
            EXPECT_EQ(label.left(), 0);
            EXPECT_LE(label.width(), 148);
            // More than one line of text high while no wider than the button means the message was
            // wrapped and not cut off.
            EXPECT_GT(label.height(), w.recorder->errorLabel()->fontMetrics().height()) << "wraps";
            // Red text under the button.
            bool red = false;
            const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
            for (int y = label.top() * 2; y < label.bottom() * 2 && !red; ++y)
                for (int x = 0; x < label.width() * 2 && !red; ++x) {
                    const QColor c = argb.pixelColor(x, y);
                    // The limits leave room for smoothed glyph edges, yet the light grey
                    // background fails on green and blue, and dark text fails on red. One matching
                    // pixel ends both loops.
                    red = c.red() > 200 && c.green() < 140 && c.blue() < 140;
                }
            EXPECT_TRUE(red);
        } else {
            // Without an error the hidden label must take up neither height nor gap, leaving just
            // the button's 28.
            EXPECT_EQ(w.recorder->sizeHint().height(), 28);
        }
    }
}
