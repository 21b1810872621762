// A popup of ours holds the keyboard: the program's chords pressed there reach their registrar
// and close the popups, any other key stays the popup's.
#include "Platform/Desktop/HotKeyRegistrar.h"
#include "VevivaCore/Support/HotKey.h"
#include "ZizediZezi/Kit/PopupChords.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace veviva;

TEST(PopupChords, AChordPressedInAPopupReachesItsRegistrarAndClosesThePopups) {
    apptest::application();
    auto keys = std::make_shared<desktop::SimulatedHotKeys>();
    auto registrar = keys->makeRegistrar();
    std::vector<std::pair<std::uint32_t, bool>> heard;
    registrar->setHandler([&](std::uint32_t id, bool pressed) { heard.emplace_back(id, pressed); });
    constexpr std::uint32_t keyG = 5;
    ASSERT_EQ(registrar->registerChord(7, keyG, HotKey::control).status, desktop::HotKeyRegistration::Status::registered);
    auto filter = kit::PopupChords::install(keys, nullptr);

    // Without a popup the chord is the grab's, not the filter's.
    QWidget window;
    window.show();
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(heard.empty());

    QMenu menu;
    menu.addAction("打开");
    menu.addAction("标为已读");
    menu.popup(QPoint(100, 100));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    // The menu's own keys, and a chord nobody holds, stay the menu's.
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(heard.empty());

    QTest::keyClick(&menu, Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(heard, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}
