// The tray icon at the sizes trays ask for: the brand image in the panel's ink (light on a
// dark panel, dark on a light one), and the waiting count on an orange badge in the same
// square, legible at 22 points and at twice that. Renders go to the gallery.
#include "PlatformQt/X11/X11TrayColours.h"
#include "ZizediZezi/Kit/BrandImages.h"
#include "ZizediZezi/Shell/TrayStatusItem.h"
#include "VevivaCore/Shell/StatusMenu.h"
#include "tests/Support/LinuxWords.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"
#include "tests/ZizediZezi/ShownTexts.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

    const QColor light = TrayStatusItem::inkOn(Qt::black);
    for (double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        StatusButtonState idle;
        const QImage plain = TrayStatusItem::image(idle, light, 22, dpr).toImage();
        EXPECT_EQ(plain.size(), QSize(22, 22) * dpr) << "a square: the tray never squeezes it";
        EXPECT_GT(kittest::strongestColour(plain).lightness(), 200);
        EXPECT_TRUE(TrayStatusItem::badgeRect("", 22).isEmpty());

        for (const char* count : {"3", "12", "99+"}) {
            SCOPED_TRACE(count);
            StatusButtonState waiting;
            waiting.title = count;
            const QImage icon = TrayStatusItem::image(waiting, light, 22, dpr).toImage();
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
            const QColor ink = TrayStatusItem::inkOn(bars[row]);
            int x = 4;
            for (const char* count : {"", "3", "12", "99+"}) {
                StatusButtonState state;
                state.title = count;
                painter.drawPixmap(QPointF(x, 26 * row + 2), TrayStatusItem::image(state, ink, 22, dpr));
                x += 28;
            }
        }
        painter.end();
        kittest::save(panels, dpr == 1 ? "tray-icon@1x" : "tray-icon@2x");
    }
}

// The tray icon and the pocket's chevron on a dark (#1e1e1e) and a light (#f0f0f0) panel, in
// either ink: a panel that tells nothing of its colour (a StatusNotifier host) or one read wrong
// still shows them, edged in the opposite tone.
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
        for (const QColor ink : {TrayStatusItem::inkOn(Qt::black), TrayStatusItem::inkOn(Qt::white)})
            for (double dpr : {1.0, 2.0}) {
                SCOPED_TRACE(panel.name().toStdString() + " ink " + ink.name().toStdString() + " @" + std::to_string(dpr));
                QImage icon = TrayStatusItem::image(idle, ink, 22, dpr).toImage();
                icon.setDevicePixelRatio(1);
                EXPECT_GT(contrast(icon, panel), 0.5) << "the tray icon";
                QImage counted = TrayStatusItem::image(waiting, ink, 22, dpr).toImage();
                counted.setDevicePixelRatio(1);
                EXPECT_GT(contrast(counted, panel), 0.5) << "the tray icon with a count";
                QImage chevron = BrandImages::renderOutlined(BrandIcon::pocketImage(), ink, BrandImages::outlineFor(ink), dpr);
                chevron.setDevicePixelRatio(1);
                EXPECT_GT(contrast(chevron, panel), 0.5) << "the pocket's chevron";
            }
}

// The theme an XSETTINGS manager names, from its property in either byte order.
TEST(TrayIcon, XSettingsThemeName) {
    auto property = [](bool msb, const std::string& name, const std::string& value) {
        std::string out;
        auto card = [&](std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                const int shift = msb ? 8 * (bytes - 1 - i) : 8 * i;
                out.push_back(static_cast<char>((v >> shift) & 0xff));
            }
        };
        auto pad = [&] {
            while (out.size() % 4) out.push_back('\0');
        };
        out.push_back(msb ? 1 : 0);
        out.append(3, '\0');
        card(7, 4);  // serial
        card(2, 4);  // two settings
        // An integer first, then the string.
        out.push_back(0);
        out.push_back(0);
        card(static_cast<std::uint32_t>(std::string("Net/DoubleClickTime").size()), 2);
        out += "Net/DoubleClickTime";
        pad();
        card(0, 4);
        card(400, 4);
        out.push_back(1);
        out.push_back(0);
        card(static_cast<std::uint32_t>(name.size()), 2);
        out += name;
        pad();
        card(0, 4);
        card(static_cast<std::uint32_t>(value.size()), 4);
        out += value;
        pad();
        return out;
    };
    for (bool msb : {false, true}) {
        const auto data = property(msb, "Net/ThemeName", "Adwaita-dark");
        EXPECT_EQ(x11::xsettingsString(data, "Net/ThemeName"), std::optional<std::string>("Adwaita-dark")) << msb;
        EXPECT_EQ(x11::xsettingsString(data, "Net/IconThemeName"), std::nullopt);
        EXPECT_EQ(x11::xsettingsString(data.substr(0, data.size() - 8), "Net/ThemeName"), std::nullopt) << "cut short";
    }
    EXPECT_EQ(x11::xsettingsString("", "Net/ThemeName"), std::nullopt);
}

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
