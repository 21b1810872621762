// The rules of giving the keyboard back through the compositor: what is written into KWin's
// scripts (only an internal id of KWin's own shape, only our numbers) and when sway is asked.
#include "Platform/Wayland/SwayDesktopApplications.h"
#include "PlatformQt/Wayland/CompositorKeyboard.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(CompositorKeyboard, KWinScriptsCarryOnlyAWindowIdOfKWinsOwnShape) {
    const QString id = QStringLiteral("{0b6e7f2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b}");
    EXPECT_TRUE(KWinKeyboard::isWindowId(id));
    const auto script = KWinKeyboard::handBackScript(id, 5, QStringLiteral(":1.42"));
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->contains(QStringLiteral("var wanted = \"%1\";").arg(id)));
    // It says when it is done, under its number made negative as askActive()'s questions are.
    EXPECT_TRUE(script->contains(QStringLiteral("\":1.42\"")));
    EXPECT_TRUE(script->contains(QStringLiteral("\"active\", -5, \"back\")")));
    // Whatever else a caller on the bus might pass for an id never reaches a script.
    for (const QString& wrong :
         {QString(), QStringLiteral("0b6e7f2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b"),
          QStringLiteral("{0b6e7f2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b}\"; workspace.activeClient = null; \""),
          QStringLiteral("{0b6e7f2a-1c3d-4e5f-8a9b-0c1d2e3f4a5x}")}) {
        EXPECT_FALSE(KWinKeyboard::isWindowId(wrong)) << wrong.toStdString();
        EXPECT_FALSE(KWinKeyboard::handBackScript(wrong, 5, QStringLiteral(":1.42"))) << wrong.toStdString();
    }
    const QString take = KWinKeyboard::activateScript(0x400006, 302, 0);
    EXPECT_TRUE(take.contains(QStringLiteral("var wanted = 4194310;")));
    EXPECT_TRUE(take.contains(QStringLiteral("{x: 302, y: 0,")));
    EXPECT_TRUE(KWinKeyboard::rememberScript(7, QStringLiteral(":1.42")).contains(QStringLiteral("\":1.42\"")));
    // Whether our X window is KWin's active one: answered under the question's number made
    // negative, apart from the numbers of remember()'s questions.
    const QString ask = KWinKeyboard::activeScript(0x400006, 3, QStringLiteral(":1.42"));
    EXPECT_TRUE(ask.contains(QStringLiteral("w.windowId === 4194310")));
    EXPECT_TRUE(ask.contains(QStringLiteral("\"active\", -3,")));
}

TEST(CompositorKeyboard, SwayGivesTheKeyboardBackOnlyWhileNoOtherWindowTookIt) {
    const std::string terminalFocused =
        R"({"id":1,"nodes":[{"id":4,"nodes":[{"id":7,"pid":70,"focused":true},{"id":8,"pid":80,"focused":false}]}]})";
    const std::string otherFocused =
        R"({"id":1,"nodes":[{"id":4,"nodes":[{"id":7,"pid":70,"focused":false},{"id":8,"pid":80,"focused":true}]}]})";
    EXPECT_EQ(SwayKeyboard::handBackCommand(7, terminalFocused), "[con_id=7] focus");
    // The user went to another window meanwhile: it keeps the keyboard.
    EXPECT_EQ(SwayKeyboard::handBackCommand(7, otherFocused), std::nullopt);
    // Nothing focused (the island held the keyboard alone): back to the terminal.
    EXPECT_EQ(SwayKeyboard::handBackCommand(7, R"({"id":1,"nodes":[]})"), "[con_id=7] focus");
    // sway's focus still where it was moved while the island held the keyboard (the terminal's
    // workspace): back to the terminal; any other node focused is the user's choice.
    const std::string workspaceFocused =
        R"({"id":1,"nodes":[{"id":4,"focused":true,"nodes":[{"id":7,"pid":70,"focused":false},{"id":8,"pid":80,"focused":false}]}]})";
    EXPECT_EQ(SwayKeyboard::handBackCommand(7, workspaceFocused, 4), "[con_id=7] focus");
    EXPECT_EQ(SwayKeyboard::handBackCommand(7, workspaceFocused), std::nullopt);
    EXPECT_EQ(SwayKeyboard::handBackCommand(7, otherFocused, 4), std::nullopt);
    const auto focused = swayipc::focusedNode(otherFocused);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->id, 8);
    EXPECT_EQ(focused->pid, 80);
    // A focused workspace has an id and no process.
    const auto workspace = swayipc::focusedNode(R"({"id":1,"nodes":[{"id":4,"focused":true,"nodes":[]}]})");
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->id, 4);
    EXPECT_EQ(workspace->pid, std::nullopt);
    EXPECT_EQ(swayipc::focusedNode("{"), std::nullopt);
}

TEST(CompositorKeyboard, SwayFocusOfAWindowOrWorkspaceMeansTheUserWentThere) {
    struct Case {
        std::uint32_t type;
        const char* payload;
        bool moved;
    };
    const Case cases[] = {
        {swayipc::windowEvent, R"({"change":"focus","container":{"id":8}})", true},
        {swayipc::workspaceEvent, R"({"change":"focus","current":{"id":5}})", true},
        // A window that opens, closes or changes its title elsewhere is no choice of the user's.
        {swayipc::windowEvent, R"({"change":"new","container":{"id":9}})", false},
        {swayipc::windowEvent, R"({"change":"title","container":{"id":7}})", false},
        {swayipc::workspaceEvent, R"({"change":"reload"})", false},
        {swayipc::bindingEvent, R"({"change":"focus"})", false},
        {swayipc::windowEvent, "{", false},
        {swayipc::windowEvent, R"({"change":1})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SwayKeyboard::focusMoved(c.type, c.payload), c.moved) << c.payload;
}
