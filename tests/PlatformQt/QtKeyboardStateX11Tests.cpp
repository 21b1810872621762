// What XKB tells Qt's own connection about the keyboard's state: with the buttons left out, a
// click brings no state notice, while the modifiers still reach Qt (a shifted letter types its
// capital).
#include "PlatformQt/X11/X11Connection.h"
#include "tests/PlatformQt/X11TestSupport.h"

// xcb's XKB header names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QAbstractNativeEventFilter>
#include <QLineEdit>
#include <QMouseEvent>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;
using x11test::xdotool;

namespace {

// Counts the XKB state notices on Qt's connection: those that name the buttons, and the rest.
class StateNotices final : public QAbstractNativeEventFilter {
public:
    StateNotices() { base_ = xcb_get_extension_data(x11::qtConnection(), &xcb_xkb_id)->first_event; }
    int buttons = 0, others = 0;

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != base_) return false;
        const auto* notice = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        if (notice->xkbType != XCB_XKB_STATE_NOTIFY) return false;
        (notice->changed & XCB_XKB_STATE_PART_POINTER_BUTTONS ? buttons : others) += 1;
        return false;
    }

private:
    std::uint8_t base_ = 0;
};

class Field final : public QLineEdit {
public:
    int releases = 0;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        ++releases;
        QLineEdit::mouseReleaseEvent(event);
    }
};

}  // namespace

TEST(QtKeyboardStateX11, AClickBringsQtNoStateNoticeAndTheModifiersStillCount) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    StateNotices notices;
    qApp->installNativeEventFilter(&notices);
    Field field;
    field.setGeometry(200, 200, 300, 40);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return field.isActiveWindow() && field.hasFocus(); }));

    // A click, then Shift pressed and let go: the server sends its notices in order, so once
    // Shift's have come, any the click brought have come too.
    const auto clickThenShift = [&] {
        const int releases = field.releases, others = notices.others;
        notices.buttons = 0;
        if (!xdotool({"mousemove", "--sync", "350", "220", "click", "1"})) return false;
        if (!spinUntil([&] { return field.releases > releases; })) return false;
        if (!xdotool({"key", "shift"})) return false;
        return spinUntil([&] { return notices.others >= others + 2; });
    };
    ASSERT_TRUE(clickThenShift());
    EXPECT_GT(notices.buttons, 0) << "as Qt selects them, the buttons come with every click";

    ASSERT_TRUE(x11::leaveButtonsOutOfQtKeyboardState());
    ASSERT_TRUE(clickThenShift());
    EXPECT_EQ(notices.buttons, 0);

    field.clear();
    ASSERT_TRUE(xdotool({"type", "--delay", "0", "aB"}));
    EXPECT_TRUE(spinUntil([&] { return field.text() == QStringLiteral("aB"); })) << field.text().toStdString();
    qApp->removeNativeEventFilter(&notices);
}
