// The tray icon at the sizes trays ask for: the program's own icon, as the icon theme and its
// windows show it, and the waiting count on an orange badge in the same square, legible at 22
// points and at twice that; the pocket's chevron in the panel's ink (light on a dark panel, dark
// on a light one). Renders go to the gallery. Then its menu as this program draws it, and the
// item on a private session bus, where a panel host reads it and opens its menu and the pocket's.
#include "Platform/Files/UserDefaults.h"
#include "Platform/Process/ChildProcess.h"
#include "PlatformQt/StatusNotifier/OwnStatusNotifierItem.h"
#include "PlatformQt/StatusNotifier/PanelIcon.h"
#include "VevivaCore/Shell/StatusMenu.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Kit/QtGeometry.h"
#include "ZizediZezi/Shell/TrayStatusItem.h"
#include "tests/Support/LinuxWords.h"
#include "tests/Support/PeerProcess.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"
#include "tests/ZizediZezi/Shell/TrayBus.h"
#include "tests/ZizediZezi/ShownTexts.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

using namespace veviva;

namespace {

// The count's pixels: dark digits on the orange badge.
int digitPixels(const QImage& image, const QRectF& badge, double dpr) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    const QRect area = QRectF(badge.topLeft() * dpr, badge.size() * dpr).toAlignedRect() & argb.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = QColor::fromRgba(argb.pixel(x, y));
            if (c.alpha() > 200 && c.lightness() < 90) ++count;
        }
    return count;
}

}  // namespace

TEST(TrayIcon, InkForThePanelAndACountThatReads) {
    kittest::QuietAnimations quiet;
    EXPECT_GT(TrayStatusItem::inkOn(QColor(24, 24, 26)).lightness(), 200) << "light on a dark panel";
    EXPECT_LT(TrayStatusItem::inkOn(QColor(238, 238, 240)).lightness(), 50) << "dark on a light panel";

    for (double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        StatusButtonState idle;
        const QImage plain = TrayStatusItem::image(idle, 22, dpr).toImage();
        EXPECT_EQ(plain.size(), QSize(22, 22) * dpr) << "a square: the tray never squeezes it";
        EXPECT_TRUE(TrayStatusItem::badgeRect("", 22).isEmpty());

        for (const char* count : {"3", "12", "99+"}) {
            SCOPED_TRACE(count);
            StatusButtonState waiting;
            waiting.title = count;
            const QImage icon = TrayStatusItem::image(waiting, 22, dpr).toImage();
            EXPECT_EQ(icon.size(), QSize(22, 22) * dpr);
            const QRectF badge = TrayStatusItem::badgeRect(count, 22);
            EXPECT_TRUE(QRectF(0, 0, 22, 22).contains(badge));
            EXPECT_GE(badge.height(), 11) << "digits of at least 9 points";
            // Orange fills the badge around the digits (above them), and the digits stand out on it.
            const QColor middle = kittest::pixelAt(icon, QPointF(badge.center().x(), badge.top() + 1.2));
            EXPECT_GT(middle.red(), 200);
            EXPECT_LT(middle.blue(), 80);
            EXPECT_GT(digitPixels(icon, badge, dpr), static_cast<int>(4 * dpr * dpr)) << "no digits on the badge";
        }
    }
    // For people: the icon on a dark and a light panel, without and with a count, at 1× and 2×.
    for (double dpr : {1.0, 2.0}) {
        QImage panels(QSize(120, 52) * dpr, QImage::Format_ARGB32_Premultiplied);
        panels.setDevicePixelRatio(dpr);
        QPainter painter(&panels);
        const QColor bars[] = {QColor(30, 30, 32), QColor(236, 236, 238)};
        for (int row = 0; row < 2; ++row) {
            painter.fillRect(QRectF(0, 26 * row, 120, 26), bars[row]);
            int x = 4;
            for (const char* count : {"", "3", "12", "99+"}) {
                StatusButtonState state;
                state.title = count;
                painter.drawPixmap(QPointF(x, 26 * row + 2), TrayStatusItem::image(state, 22, dpr));
                x += 28;
            }
        }
        painter.end();
        kittest::save(panels, dpr == 1 ? "tray-icon@1x" : "tray-icon@2x");
    }
}

// The tray icon and the pocket's chevron on a dark (#1e1e1e) and a light (#f0f0f0) panel: the
// icon whatever the panel, the chevron in either ink, so that a panel that tells nothing of its
// colour (a StatusNotifier host) or one read wrong still shows it, edged in the opposite tone.
TEST(TrayIcon, SeenOnDarkAndLightPanelsInEitherInk) {
    kittest::QuietAnimations quiet;
    auto luminance = [](QColor c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); };
    // The strongest difference of luminance between the picture laid on the panel and the panel.
    auto contrast = [&](const QImage& picture, const QColor& panel) {
        QImage laid(picture.size(), QImage::Format_ARGB32);
        laid.fill(panel);
        QPainter(&laid).drawImage(0, 0, picture);
        double best = 0;
        for (int y = 0; y < laid.height(); ++y)
            for (int x = 0; x < laid.width(); ++x)
                best = std::max(best, std::abs(luminance(QColor::fromRgb(laid.pixel(x, y))) - luminance(panel)));
        return best;
    };
    StatusButtonState idle;
    StatusButtonState waiting;
    waiting.title = "3";
    for (const QColor panel : {QColor(0x1e, 0x1e, 0x1e), QColor(0xf0, 0xf0, 0xf0)})
        for (double dpr : {1.0, 2.0}) {
            SCOPED_TRACE(panel.name().toStdString() + " @" + std::to_string(dpr));
            QImage icon = TrayStatusItem::image(idle, 22, dpr).toImage();
            icon.setDevicePixelRatio(1);
            EXPECT_GT(contrast(icon, panel), 0.5) << "the tray icon";
            QImage counted = TrayStatusItem::image(waiting, 22, dpr).toImage();
            counted.setDevicePixelRatio(1);
            EXPECT_GT(contrast(counted, panel), 0.5) << "the tray icon with a count";
            for (const QColor ink : {TrayStatusItem::inkOn(Qt::black), TrayStatusItem::inkOn(Qt::white)}) {
                SCOPED_TRACE("ink " + ink.name().toStdString());
                QImage chevron =
                    BrandImages::renderOutlined(BrandIcon::pocketImage(), ink, BrandImages::outlineFor(ink), dpr);
                chevron.setDevicePixelRatio(1);
                EXPECT_GT(contrast(chevron, panel), 0.5) << "the pocket's chevron";
            }
        }
}

// The tray shows the program's own icon, the picture the icon theme gives its windows and the
// desktop's menus: at the small sizes a panel draws, pixel for pixel nearly the same.
TEST(TrayIcon, IsTheProgramsOwnIcon) {
    apptest::application();
    for (int side : {16, 22, 24}) {
        SCOPED_TRACE(side);
        const std::string file = std::string(ZADADIZU_SOURCE_DIR) + "/resources/icons/hicolor/" + std::to_string(side) +
                                 "x" + std::to_string(side) + "/apps/zadadizu.png";
        const QImage theme = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(theme.size(), QSize(side, side)) << file;
        const QImage tray = TrayStatusItem::image({}, side).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(tray.size(), theme.size());
        int apart = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const QColor a = QColor::fromRgba(tray.pixel(x, y)), b = QColor::fromRgba(theme.pixel(x, y));
                const int difference = std::max({std::abs(a.alpha() - b.alpha()), std::abs(a.red() - b.red()),
                                                 std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                apart += difference > 48 ? 1 : 0;
            }
        EXPECT_LE(apart, side * side / 50) << "pixels unlike the icon theme's picture";
    }
}

// The pictures the bus items export, which a panel draws without saying its colour, stand out
// on light and dark panels alike: laid on #e6e6e6 and on #252525 at the size a panel shows
// them, a good part of the glyph reaches a contrast of 7:1 (WCAG) or more.
TEST(TrayIcon, BusPicturesStandOutOnLightAndDarkPanels) {
    apptest::application();
    const auto relative = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto ratio = [&](const QColor& a, const QColor& b) {
        const double x = relative(a), y = relative(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    struct Figure {
        double best = 0;
        int strong = 0;  // pixels at 7:1 or more
    };
    const auto measure = [&](QImage picture, const QColor& panel) {
        // The bus carries the picture's pixels, not its device pixel ratio: a panel scales
        // those pixels to its own size.
        picture.setDevicePixelRatio(1);
        picture = picture.scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage laid(picture.size(), QImage::Format_RGB32);
        laid.fill(panel);
        QPainter(&laid).drawImage(0, 0, picture);
        Figure figure;
        for (int y = 0; y < laid.height(); ++y)
            for (int x = 0; x < laid.width(); ++x) {
                const double r = ratio(QColor::fromRgb(laid.pixel(x, y)), panel);
                figure.best = std::max(figure.best, r);
                figure.strong += r >= 7 ? 1 : 0;
            }
        return figure;
    };
    StatusButtonState waiting;
    waiting.title = "3";
    const double chevron = BrandIcon::pocketImage().size.height;  // its side in points, as the pocket draws it
    for (const QColor panel : {QColor(0xe6, 0xe6, 0xe6), QColor(0x25, 0x25, 0x25)})
        for (int side : {16, 22, 24, 32, 48}) {
            SCOPED_TRACE(panel.name().toStdString() + " from " + std::to_string(side));
            for (const auto& [what, picture] :
                 {std::pair{"tray icon", TrayStatusItem::image({}, side).toImage()},
                  std::pair{"tray icon with a count", TrayStatusItem::image(waiting, side).toImage()},
                  std::pair{"pocket chevron",
                            BrandImages::renderForAnyPanel(BrandIcon::pocketImage(), chevron, side / chevron)}}) {
                const Figure figure = measure(picture, panel);
                std::printf("%s on %s from %d px: best contrast %.1f:1, %d pixels at 7:1 or more\n", what,
                            panel.name().toStdString().c_str(), side, figure.best, figure.strong);
                EXPECT_GE(figure.best, 7.0) << what;
                EXPECT_GE(figure.strong, 12) << what;
            }
        }
}

// The theme an XSETTINGS manager names, from its property in either byte order.
// The tray menu as this program draws it (an XEmbed tray): its texts read true here, and the
// key hints it shows act while it is open, as a click on their item would, closing it first.
TEST(TrayMenu, ItsKeyHintsActWhileItIsOpenAndItsTextsAreTrue) {
    apptest::application();
    TrayStatusItem item;
    ASSERT_FALSE(item.menuDrawnByPanel());  // no session bus with a panel here
    StatusMenu::Input input;
    input.monitor = StatusMenu::MonitorState{};
    input.pocketCollapsed = false;
    item.setMenu(StatusMenu::build(input));
    std::vector<std::string> hints;
    for (QAction* action : item.menu()->actions())
        if (!action->shortcut().isEmpty()) hints.push_back(action->shortcut().toString().toStdString());
    EXPECT_EQ(hints, (std::vector<std::string>{"Ctrl+,", "Ctrl+Q"}));
    for (const std::string& text : apptest::shownTexts(*item.menu()))
        EXPECT_EQ(testsupport::macWordsIn(text), std::vector<std::string>{}) << text;

    std::vector<StatusMenuAction> chosen;
    item.onAction = [&](StatusMenuAction action, const std::string&) { chosen.push_back(action); };
    struct Case {
        Qt::Key key;
        StatusMenuAction wanted;
    };
    for (const Case& c : {Case{Qt::Key_Comma, StatusMenuAction::showPreferences}, Case{Qt::Key_Q, StatusMenuAction::quit}}) {
        chosen.clear();
        item.menu()->popup(QPoint(100, 100));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(item.menu()));
        QTest::keyClick(item.menu(), c.key, Qt::ControlModifier);
        EXPECT_EQ(chosen, std::vector<StatusMenuAction>{c.wanted});
        EXPECT_FALSE(item.menu()->isVisible());
    }
    // A chord the menu does not show does nothing.
    chosen.clear();
    item.menu()->popup(QPoint(100, 100));
    QTest::keyClick(item.menu(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(chosen.empty());
    item.menu()->hide();
}

// The shell hands the menu over after every change (a request's count comes with its card); it
// is made when it opens, however it opens, and then holds the entries last handed over: the
// XEmbed tray pops the menu up by itself, and a chord acts on what the menu shows.
TEST(TrayMenu, OpensWithTheEntriesLastHandedOverHoweverItOpens) {
    apptest::application();
    TrayStatusItem item;
    // The menu as the XEmbed tray holds it, without going through the item.
    QMenu* held = item.tray()->contextMenu();
    ASSERT_TRUE(held);
    auto entry = [](const char* title, StatusMenuAction action, const char* key = "") {
        StatusMenuEntry e;
        e.title = title;
        e.action = action;
        e.keyEquivalent = key;
        return e;
    };
    const std::vector<StatusMenuEntry> first = {entry("一个请求等待", StatusMenuAction::showHome),
                                                entry("退出", StatusMenuAction::quit, "q")};
    const std::vector<StatusMenuEntry> second = {entry("两个请求等待", StatusMenuAction::showHome),
                                                 entry("设置…", StatusMenuAction::showPreferences, ","),
                                                 entry("退出", StatusMenuAction::quit, "q")};
    auto shown = [&] {
        std::vector<std::string> titles;
        for (QAction* action : held->actions()) titles.push_back(action->objectName().toStdString());
        return titles;
    };
    item.setMenu(first);
    EXPECT_TRUE(held->actions().isEmpty()) << "made before anyone opens it";
    std::vector<StatusMenuAction> chosen;
    item.onAction = [&](StatusMenuAction action, const std::string&) { chosen.push_back(action); };
    struct Opening {
        const char* how;
        std::function<void()> open;
    };
    const Opening openings[] = {
        {"the tray's own popup", [&] { held->popup(QPoint(100, 100)); }},
        {"the item", [&] { item.openMenuAt(QPoint(100, 100)); }},
    };
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.how);
        item.setMenu(first);
        item.setMenu(second);
        opening.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held->isVisible(); }));
        EXPECT_EQ(shown(), (std::vector<std::string>{"statusMenu.两个请求等待", "statusMenu.设置…", "statusMenu.退出"}));
        chosen.clear();
        QTest::keyClick(held, Qt::Key_Comma, Qt::ControlModifier);
        EXPECT_EQ(chosen, std::vector<StatusMenuAction>{StatusMenuAction::showPreferences});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !held->isVisible(); }));
        // Back to the first: the next opening shows it again.
        item.setMenu(first);
        opening.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held->isVisible(); }));
        EXPECT_EQ(shown(), (std::vector<std::string>{"statusMenu.一个请求等待", "statusMenu.退出"}));
        chosen.clear();
        QTest::keyClick(held, Qt::Key_Comma, Qt::ControlModifier);
        EXPECT_TRUE(chosen.empty()) << "a chord the menu no longer shows";
        // Handed over while it is open: the open menu shows it.
        item.setMenu(second);
        EXPECT_EQ(shown(), (std::vector<std::string>{"statusMenu.两个请求等待", "statusMenu.设置…", "statusMenu.退出"}));
        held->hide();
    }
}

// The tray item on a private session bus with the desktop's own StatusNotifierWatcher, and a
// panel played by the test: the item stays in the XEmbed tray until a panel comes, then moves
// onto the bus (and back when the watcher goes); the panel reads its picture and hears when the
// count changes it; and the menu opens where the panel's ContextMenu and Activate say, turned
// to keep on the screen near its right and lower edges.
using traybus::TrayBus;
using traybus::waitMs;

TEST_F(TrayItemOnTheBus, MovesOntoThePanelAndOpensItsMenuWhereThePanelAsks) {
    TrayBus& bus = *bus_;

    // No watcher yet: the XEmbed tray holds the item.
    TrayStatusItem item(bus.item);
    StatusMenu::Input input;
    input.monitor = StatusMenu::MonitorState{};
    input.pocketCollapsed = false;
    item.setMenu(StatusMenu::build(input));
    ASSERT_FALSE(item.busItem()->service().isEmpty());
    // Nothing waits for the watcher: the bus says a moment later that none is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.busItem()->settled(); }, waitMs));
    EXPECT_FALSE(item.busItem()->shown());
    EXPECT_TRUE(item.tray()->isVisible());

    // A watcher and a panel come: the item registers and leaves the XEmbed tray.
    auto watcher = std::make_unique<testsupport::PeerProcess>("/usr/bin/status-notifier-watcher", std::vector<std::string>{},
                                                              bus.environment());
    ASSERT_TRUE(bus.registerHost());
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.busItem()->shown(); }, waitMs));
    EXPECT_FALSE(item.tray()->isVisible()) << "two icons on one panel";
    const QString service = item.busItem()->service();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bus.registered().join(',').contains(service); }, waitMs))
        << bus.registered().join(',').toStdString();

    // The panel reads the program's icon (seen on any panel: it does not say its colour), and no menu of
    // the item's: it asks for ContextMenu, and the program draws the menu with its key hints.
    QImage picture = bus.largestPicture(service);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture,
              TrayStatusItem::image(item.button(), picture.width()).toImage().convertToFormat(QImage::Format_ARGB32));
    const QDBusMessage all =
        bus.toItem(service, "org.freedesktop.DBus.Properties", "GetAll", {QStringLiteral("org.kde.StatusNotifierItem")});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    const QVariantMap properties = qdbus_cast<QVariantMap>(all.arguments().front().value<QDBusArgument>());
    EXPECT_FALSE(properties.contains(QStringLiteral("Menu")));
    EXPECT_EQ(properties.value(QStringLiteral("ItemIsMenu")).toBool(), false);
    EXPECT_EQ(properties.value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_FALSE(item.menuDrawnByPanel());

    // A count changes the picture, and the panel is told.
    int newIcons = 0;
    QTimer heard;
    heard.setSingleShot(true);
    heard.setInterval(0);
    QObject::connect(&heard, &QTimer::timeout, [&] { ++newIcons; });
    ASSERT_TRUE(
        bus.panel.connect(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon", &heard, SLOT(start())));
    StatusButtonState waiting;
    waiting.title = "3";
    waiting.tooltip = "3 个任务在等你";
    // Counts come and go and come back (their pictures are kept): each reads as drawn afresh.
    StatusButtonState none, two;
    two.title = "2";
    for (const StatusButtonState* state : {&waiting, &none, &two, &waiting, &none}) {
        SCOPED_TRACE("count \"" + state->title + "\"");
        newIcons = 0;
        item.setButton(*state);
        ASSERT_TRUE(QTest::qWaitFor([&] { return newIcons > 0; }, waitMs)) << "the panel was not told of the new picture";
        picture = bus.largestPicture(service);
        EXPECT_EQ(picture, TrayStatusItem::image(*state, picture.width()).toImage().convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(item.tray()->icon().pixmap(22).toImage(), TrayStatusItem::image(*state, 22).toImage());
    }

    // The menu opens where the panel asks, by either button, and keeps on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize size = item.menu()->sizeHint();
    ASSERT_LT(size.width() * 2, screen.width());
    ASSERT_LT(size.height() * 2, screen.height());
    struct Case {
        const char* method;
        QPoint at;
        QPoint origin;  // the menu's top-left corner
    };
    const QPoint middle = screen.center() - QPoint(size.width() / 2, size.height() / 2);
    for (const Case& c :
         {Case{"ContextMenu", {screen.x() + 40, screen.y() + 30}, {screen.x() + 40, screen.y() + 30}},
          Case{"Activate", middle, middle},
          // A panel at the right: the menu's right edge at the point.
          Case{"ContextMenu", {screen.right() - 10, middle.y()}, {screen.right() - 10 - size.width(), middle.y()}},
          // A panel at the bottom: the menu's lower edge at the point.
          Case{"ContextMenu", {middle.x(), screen.bottom() - 4}, {middle.x(), screen.bottom() - 4 - size.height()}},
          // Beyond the screen: inside it.
          Case{"Activate", {screen.x() - 50, screen.y() - 50}, screen.topLeft()}}) {
        SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.at.x()) + "," + std::to_string(c.at.y()));
        const QDBusMessage reply = bus.toItem(service, "org.kde.StatusNotifierItem", c.method, {c.at.x(), c.at.y()});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return item.menu()->isVisible(); }, waitMs));
        // Qt keeps a menu a frame's width (a pixel or two) off the screen's edges.
        const QRect shown = item.menu()->geometry();
        EXPECT_LE((shown.topLeft() - c.origin).manhattanLength(), 4)
            << shown.x() << "," << shown.y() << " instead of " << c.origin.x() << "," << c.origin.y();
        EXPECT_TRUE(screen.contains(shown));
        item.menu()->hide();
    }
    // The middle button and the wheel open nothing.
    for (const auto& [method, arguments] :
         {std::pair<const char*, QVariantList>{"SecondaryActivate", {100, 100}},
          std::pair<const char*, QVariantList>{"Scroll", {120, QStringLiteral("vertical")}}}) {
        EXPECT_EQ(bus.toItem(service, "org.kde.StatusNotifierItem", method, arguments).type(), QDBusMessage::ReplyMessage)
            << method;
        QCoreApplication::processEvents();
        EXPECT_FALSE(item.menu()->isVisible()) << method;
    }

    // The watcher goes: back in the XEmbed tray; it comes again: on the bus again.
    watcher.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !item.busItem()->shown(); }, waitMs));
    EXPECT_TRUE(item.tray()->isVisible());
    watcher = std::make_unique<testsupport::PeerProcess>("/usr/bin/status-notifier-watcher", std::vector<std::string>{},
                                                         bus.environment());
    ASSERT_TRUE(bus.registerHost());
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.busItem()->shown(); }, waitMs));
    EXPECT_FALSE(item.tray()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bus.registered().join(',').contains(service); }, waitMs));
}

// The pocket's own icon is a second item of ours, on a connection of its own beside the tray
// item's: both are on the panel at once, each at the standard path of its own name. A left or
// right click there opens the pocket's bar hanging from the panel's point (under it near the
// top, over it near the bottom), and clicks it shut again; turned off, the pocket's item leaves
// the panel and the tray item stays.
// A watcher on a busy machine lets the item's first call to register go unanswered: the item
// asks again and comes onto the panel, leaving the XEmbed tray.
TEST_F(TrayItemOnTheBus, ComesOntoThePanelWhenTheWatcherLostItsFirstCall) {
    TrayBus& bus = *bus_;
    testsupport::PeerProcess watcher(
        "/usr/bin/python3", {std::string(ZADADIZU_SOURCE_DIR) + "/tests/Peers/Bus/status_items.py", "watcher", "deaf"},
        bus.environment());
    ASSERT_EQ(watcher.readLine(waitMs / 1000.0), std::optional<std::string>("ready"));
    ASSERT_TRUE(bus.registerHost());
    TrayStatusItem item(bus.item);
    ASSERT_EQ(watcher.readLine(waitMs / 1000.0), std::optional<std::string>("lost a registration"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.busItem()->shown(); }, 2 * waitMs)) << "the item never asked again";
    EXPECT_FALSE(item.tray()->isVisible()) << "two icons on one panel";
    EXPECT_TRUE(bus.registered().join(',').contains(item.busItem()->service())) << bus.registered().join(',').toStdString();
}
