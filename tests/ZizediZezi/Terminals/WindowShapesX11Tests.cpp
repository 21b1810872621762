// Our windows that draw less than their rectangle, on a real X server without a compositor:
// each is cut to what it draws, so the desktop shows around it (a white window stands for
// the desktop here); with a compositor running they keep their rectangle.
#include "PlatformQt/X11/X11WindowShape.h"
#include "ZizediZezi/Kit/FloatingPanel.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Terminals/FocusHighlightWindow.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;

namespace {

constexpr std::uint32_t white = 0xFFFFFF;

QRect bounds(const std::vector<x11test::Geometry>& rects) {
    QRect out;
    for (const auto& r : rects) out |= QRect(r.x, r.y, r.width, r.height);
    return out;
}

// A floating panel around a dark card of 300 × 200, where the window manager put it.
struct CardPanel {
    kit::FloatingPanel panel{QSize(300, 200), QStringLiteral("shape test")};
    QWidget* card = new QWidget(&panel);
    CardPanel() {
        card->setGeometry(kit::FloatingPanel::margin, kit::FloatingPanel::margin, 300, 200);
        card->setAutoFillBackground(true);
        QPalette palette = card->palette();
        palette.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        card->setPalette(palette);
        new kit::CardMarker(card);
        panel.move(400, 200);
        panel.show();
    }
};

}  // namespace

TEST(WindowShapesX11, AFloatingCardAndAPaneOutlineLeaveTheDesktopVisibleAroundThem) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    other.createWindow({0, 0, 1280, 800}, "desktop");
    CardPanel floating;
    const auto id = static_cast<xcb_window_t>(floating.panel.winId());
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(id); }));
    ASSERT_FALSE(floating.panel.shape().compositorRunning());
    // The card's rounded rectangle and nothing of the margin for its shadow.
    EXPECT_EQ(bounds(other.boundingShape(id)), QRect(64, 64, 300, 200));
    // Where the server has the window (Qt may learn its place only later).
    const auto frame = other.geometry(id);
    auto global = [&](QPoint local) { return local + QPoint(frame.x, frame.y); };
    const QPoint margin = global(QPoint(20, 20));
    const QPoint corner = global(QPoint(65, 65));  // outside the card's rounded corner
    const QPoint inside = global(QPoint(200, 150));
    ASSERT_TRUE(spinUntil([&] { return other.pixelAt(inside.x(), inside.y()) == 0x303030; }));
    EXPECT_EQ(other.pixelAt(margin.x(), margin.y()), white);
    EXPECT_EQ(other.pixelAt(corner.x(), corner.y()), white);
    x11test::save(other.screenshot(), "shape-floating-card");

    // The outline drawn around a pane after a jump covers a ring, never the pane itself.
    floating.panel.hide();
    FocusGlowWindow glow(ScreenRect{300, 300, 400, 200}, QColor(80, 170, 255));
    glow.show();
    const auto glowID = static_cast<xcb_window_t>(glow.winId());
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(glowID); }));
    const auto glowFrame = other.geometry(glowID);
    const QRect glowRect(glowFrame.x, glowFrame.y, glowFrame.width, glowFrame.height);
    const QRect pane = glowRect.adjusted(12, 12, -12, -12);
    EXPECT_TRUE(spinUntil([&] { return other.pixelAt(pane.left(), pane.center().y()) != white; }))
        << "the line on the pane's edge";
    EXPECT_EQ(other.pixelAt(pane.center().x(), pane.center().y()), white) << "the pane inside shows";
    EXPECT_EQ(other.pixelAt(glowRect.left() + 1, glowRect.top() + 1), white);
    x11test::save(other.screenshot(), "shape-pane-outline");
}

TEST(WindowShapesX11, WithACompositorAWindowKeepsItsRectangle) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient compositor;
    compositor.ownSelection("_NET_WM_CM_S0");
    CardPanel floating;
    const auto id = static_cast<xcb_window_t>(floating.panel.winId());
    ASSERT_TRUE(spinUntil([&] { return compositor.isViewable(id); }));
    EXPECT_TRUE(floating.panel.shape().compositorRunning());
    EXPECT_EQ(bounds(compositor.boundingShape(id)), QRect(QPoint(0, 0), floating.panel.size()));
}
