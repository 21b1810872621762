// The island on a Wayland desktop under sway: with Qt's Wayland platform installed and no platform
// chosen the program still runs on xcb; the island hangs at the top centre of the output; a click
// on the card's button answers the waiting relay every time; a click beside the island reaches
// the terminal; hovering the strip opens the island; a click into a question's field lets the
// user type the answer there, and the terminal has the keyboard again once the island closes.
// With no global-shortcut portal there, the card's chord is a binding of sway's that lives
// exactly as long as the card waits (and not a moment past the program), and never one the
// user's own configuration binds, wherever it binds it. The apps pane says no outline is drawn
// there. The welcome window of a first start fits the output with the title bar sway draws.
#include "VevivaCore/Support/Json.h"
#include "tests/EndToEnd/EndToEndSupport.h"
#include "tests/EndToEnd/WaylandDesktop.h"

#include <gtest/gtest.h>

#include <functional>

using namespace e2e;

TEST(EndToEnd, OnSwayTheIslandHangsAtTheTopCentreAndTakesClicksOnlyWhereItDraws) {
    checkIslandOnWaylandDesktop(WaylandDesktop::Compositor::sway);
}

TEST(EndToEnd, OnSwayAJumpRaisesTheTerminalOfTheSession) { checkJumpOnWaylandDesktop(WaylandDesktop::Compositor::sway); }

TEST(EndToEnd, OnSwayTypingIntoACardsFieldReachesItAndTheKeyboardGoesBackToTheTerminal) {
    checkTypingIntoACardOnWaylandDesktop(WaylandDesktop::Compositor::sway);
}

TEST(EndToEnd, OnSwayTheCardChordAnswersWhileTheTerminalHasTheKeyboardAndGoesWithTheCard) { checkCardChordsThroughSway(); }

TEST(EndToEnd, OnSwayAUsersOwnBindingOfACardChordIsNeverTakenOverOrRemoved) {
    for (const auto form : {UsersSwayBinding::included, UsersSwayBinding::inMode, UsersSwayBinding::byKeyCode}) {
        SCOPED_TRACE(static_cast<int>(form));
        checkUsersSwayBindingStaysTheirs(form);
    }
}

TEST(EndToEnd, OnSwayTheAppsPaneSaysNoOutlineIsDrawn) { checkFramingUnderWayland(WaylandDesktop::Compositor::sway); }

// sway draws the title bar of an X window above its content and centres the content: on an
// output 800 pixels high the welcome window, title bar and borders included, is inside it.
TEST(EndToEnd, OnSwayTheWelcomeWindowWithItsTitleBarFitsTheScreen) {
    WaylandDesktop desktop(WaylandDesktop::Compositor::sway);
    E2E_REQUIRE_WAYLAND(desktop, WaylandDesktop::Compositor::sway);
    ASSERT_EQ(desktop.height(), 800);
    testsupport::TempDir dir;
    Homes homes(dir.path());
    Program program(desktop.environment(), homes, {}, Program::Start::first);
    ASSERT_TRUE(program.waitForWidget("home.title", startLimit)) << program.describe();
    // The whole container as sway places it: its title bar above the content's box.
    struct Outer {
        int top = 0, bottom = 0, left = 0, right = 0, title = 0;
    };
    const auto welcome = [&]() -> std::optional<Outer> {
        const auto tree = veviva::json::parse(desktop.run({"swaymsg", "-r", "-t", "get_tree"}).out);
        if (!tree) return std::nullopt;
        std::optional<Outer> found;
        std::function<void(const Json&)> walk = [&](const Json& node) {
            if (node.value("name", "") == "Zadadizu 主界面" && node.contains("rect") && node.contains("deco_rect")) {
                const Json& rect = node["rect"];
                const int title = node["deco_rect"].value("height", 0);
                found = Outer{.top = rect.value("y", 0) - title,
                              .bottom = rect.value("y", 0) + rect.value("height", 0),
                              .left = rect.value("x", 0),
                              .right = rect.value("x", 0) + rect.value("width", 0),
                              .title = title};
            }
            for (const char* key : {"nodes", "floating_nodes"})
                if (node.contains(key))
                    for (const auto& child : node[key]) walk(child);
        };
        walk(*tree);
        return found;
    };
    std::optional<Outer> outer;
    const bool inside = waitFor([&] {
        outer = welcome();
        return outer && outer->title > 0 && outer->top >= 0 && outer->bottom <= desktop.height() && outer->left >= 0 &&
               outer->right <= desktop.width();
    });
    desktop.screenshot("welcome");
    ASSERT_TRUE(outer) << "sway lists no welcome window";
    EXPECT_GT(outer->title, 0) << "sway drew no title bar";
    EXPECT_TRUE(inside) << "the window spans " << outer->top << ".." << outer->bottom << " (title bar " << outer->title
                        << ") on an output " << desktop.height() << " high";
    program.quit();
}
