// The surface of our windows that draw less than their rectangle, on a real X server: without
// a compositing manager each takes the screen's own visual and is cut to what it draws; a
// compositor that starts while the window is up switches it to alpha and its whole rectangle,
// and one that stops switches it back, the window still drawn and still one of ours; hidden,
// the island is unmapped.
#include "PlatformQt/QtPanelWindow.h"
#include "ZizediZezi/Kit/FloatingPanel.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Pocket/PocketBar.h"
#include "ZizediZezi/Terminals/FocusHighlightWindow.h"
#include "tests/PlatformQt/X11TestSupport.h"

#include <QPainter>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace veviva;
using x11test::spinUntil;

namespace surfacetest {

constexpr std::uint32_t desktopWhite = 0xFFFFFF;
constexpr std::uint32_t squareRed = 0xFF0000;

int rootDepth(x11test::XClient& client) { return client.depth(client.root()); }

QRect extents(const std::vector<x11test::Geometry>& rects) {
    QRect out;
    for (const auto& r : rects) out |= QRect(r.x, r.y, r.width, r.height);
    return out;
}

// A squareRed square drawn in the middle of its parent, nothing else.
class Square final : public QWidget {
public:
    Square(QWidget* parent, QRect place) : QWidget(parent) { setGeometry(place); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// The island's panel, 600 × 400 at (340, 0), drawing a squareRed square of 200 × 100 at (200, 0).
struct Island {
    QtPanelWindow panel;
    const QRect square{200, 0, 200, 100};
    Island() {
        new Square(panel.content(), square);
        panel.setFrame({340, 0, 600, 400});
        panel.setVisibleRegion(Region{.rects = {kit::fromQt(QRectF(square))}});
        panel.setInput(desktop::PanelInput::within(Region{.rects = {kit::fromQt(QRectF(square))}}));
        panel.show();
    }
};

TEST(WindowSurfacesX11, WithoutACompositorEachWindowTakesTheScreensVisualAndShowsOnlyWhatItDraws) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    other.createWindow({0, 0, 1280, 799}, "desktop");
    const int depth = rootDepth(other);
    ASSERT_GT(depth, 0);

    struct Case {
        std::string name;
        std::function<std::shared_ptr<QWidget>()> show;  // the window, shown
        QPoint outside;                                  // a point of its rectangle it does not draw
    };
    const std::vector<Case> cases = {
        {"island panel",
         [] {
             auto island = std::make_shared<Island>();
             return std::shared_ptr<QWidget>(island, island->panel.content()->window());
         },
         QPoint(20, 300)},
        {"floating card",
         [] {
             auto panel = std::make_shared<kit::FloatingPanel>(QSize(300, 200), QStringLiteral("card"));
             auto* card = new Square(panel.get(), QRect(kit::FloatingPanel::margin, kit::FloatingPanel::margin, 300, 200));
             new kit::CardMarker(card);
             panel->move(400, 200);
             panel->show();
             return std::shared_ptr<QWidget>(panel);
         },
         QPoint(20, 20)},
        {"pane outline",
         [] {
             auto glow = std::make_shared<FocusGlowWindow>(ScreenRect{300, 300, 400, 200}, QColor(80, 170, 255));
             glow->show();
             return std::shared_ptr<QWidget>(glow);
         },
         QPoint(200, 100)},
        {"pocket bar",
         [] {
             auto bar = std::make_shared<PocketBar>();
             bar->open(QRect(600, 30, 22, 22), QRect(0, 0, 1280, 800));
             return std::shared_ptr<QWidget>(bar);
         },
         QPoint(1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = c.show();
        const auto id = static_cast<xcb_window_t>(window->winId());
        ASSERT_TRUE(spinUntil([&] { return other.isViewable(id); }));
        EXPECT_EQ(other.depth(id), depth) << "a window of its own visual, not the screen's";
        const auto frame = other.geometry(id);
        const auto shape = other.boundingShape(id);
        EXPECT_FALSE(shape.size() == 1 && extents(shape) == QRect(0, 0, frame.width, frame.height))
            << "not cut to what it draws";
        EXPECT_TRUE(spinUntil([&] {
            return other.pixelAt(frame.x + c.outside.x(), frame.y + c.outside.y()) == desktopWhite;
        })) << "the desktop does not show where it draws nothing";
        x11test::save(other.screenshot(), "surface-" + c.name);
    }
}

TEST(WindowSurfacesX11, ACompositorThatStartsOrStopsSwitchesTheWindowOver) {
    ZADADIZU_REQUIRE_X11_DESKTOP();
    x11test::XClient other;
    other.createWindow({0, 0, 1280, 799}, "desktop");
    const int depth = rootDepth(other);
    Island island;
    const xcb_window_t first = island.panel.windowID();
    ASSERT_TRUE(spinUntil([&] { return other.isViewable(first) && other.pixelAt(640, 50) == squareRed; }));
    ASSERT_EQ(other.depth(first), depth);
    const QRect square(200, 0, 200, 100);
    EXPECT_EQ(extents(other.boundingShape(first)), square);

    // A compositor takes the screen: the panel is made anew with alpha and keeps its rectangle.
    auto compositor = std::make_unique<x11test::XClient>();
    compositor->ownSelection("_NET_WM_CM_S0");
    xcb_window_t second = 0;
    ASSERT_TRUE(spinUntil([&] {
        second = island.panel.windowID();
        return second != first && other.isViewable(second) && other.depth(second) == 32;
    })) << "the panel kept the screen's visual under a compositor";
    EXPECT_TRUE(island.panel.compositorRunning());
    EXPECT_EQ(extents(other.boundingShape(second)), QRect(0, 0, 600, 400));
    EXPECT_EQ(extents(other.inputShape(second)), square) << "the input region came along";
    EXPECT_TRUE(QtPanelWindow::isPanelWindow(second));
    EXPECT_FALSE(QtPanelWindow::isPanelWindow(first));

    // It stops: the screen's visual again, cut to the square, and drawn.
    compositor.reset();
    xcb_window_t third = 0;
    ASSERT_TRUE(spinUntil([&] {
        third = island.panel.windowID();
        return third != second && other.isViewable(third) && other.depth(third) == depth;
    })) << "the panel stayed a window with alpha after the compositor left";
    EXPECT_FALSE(island.panel.compositorRunning());
    EXPECT_EQ(extents(other.boundingShape(third)), square);
    EXPECT_EQ(extents(other.inputShape(third)), square);
    EXPECT_TRUE(QtPanelWindow::isPanelWindow(third));
    EXPECT_TRUE(spinUntil([&] { return other.pixelAt(640, 50) == squareRed; })) << "the new window was never drawn";
    EXPECT_EQ(other.pixelAt(640, 200), desktopWhite);
    EXPECT_EQ(other.pixelAt(360, 50), desktopWhite);
    x11test::save(other.screenshot(), "surface-after-compositor");

    // Hidden, it is no window on the screen at all.
    island.panel.hide();
    EXPECT_TRUE(spinUntil([&] { return !other.isViewable(third) && other.pixelAt(640, 50) != squareRed; }))
        << "a hidden island stays on the screen";
}

}  // namespace surfacetest
