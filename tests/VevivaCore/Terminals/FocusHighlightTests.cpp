/*
 * Checks where the outline around a focused terminal pane is placed and when it is drawn. A pane's
 * rectangle comes from cutting a container at the dividers around its content, and the tree rules
 * find that content by climbing from the focused element to a scroll area. The highlighter repeats
 * this read on the main queue until it finds a pane or gives up, and hands a found rectangle to a
 * callback with the given id. Simulated trees and a hand-driven clock take the desktop's place, so
 * retries run when a test advances the queue.
 */
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Terminals/FocusHighlight.h"

#include "tests/VevivaCore/Terminals/TerminalFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace terminaltest;

TEST(PaneBounds, ThePaneSpansTheContainerBetweenTheNearestDividers) {
    const ScreenRect container{0, 0, 1000, 800};
    // The content covers x 10 to 810 and y 100 to 700. A divider limits the pane only if it lies
    // wholly beyond one of those edges, and the pane then stops at the divider's side facing the
    // content: the one at x 5, 2 wide, gives a left edge of 7 and a width of 1000 - 7 = 993.
    const ScreenRect content{10, 100, 800, 600};
    struct Case {
        const char* name;
        std::vector<ScreenRect> splitters;
        ScreenRect expected;
    };
    // A divider must also cross the content's span on the other axis. The one from x 850 to 950 is
    // higher than the content but to its right, so the container stays whole.
    const std::vector<Case> cases{
        {"no dividers", {}, container},
        {"a vertical divider to the right", {{820, 0, 2, 800}}, {0, 0, 820, 800}},
        {"a vertical divider to the left", {{5, 0, 2, 800}}, {7, 0, 993, 800}},
        {"a horizontal divider above", {{0, 50, 1000, 2}}, {0, 52, 1000, 748}},
        {"touching counts as above", {{0, 98, 1000, 2}}, {0, 100, 1000, 700}},
        {"a horizontal divider below", {{0, 750, 1000, 2}}, {0, 0, 1000, 750}},
        {"above but beside the content", {{850, 50, 100, 2}}, container},
        {"overlapping the content changes nothing", {{0, 300, 1000, 2}}, container},
        {"the nearest of two", {{0, 20, 1000, 2}, {0, 60, 1000, 2}}, {0, 62, 1000, 738}},
    };
    for (const auto& c : cases) EXPECT_EQ(PaneBounds::frame(content, c.splitters, container), c.expected) << c.name;
}

TEST(FocusHighlight, PaneFromTheFocusedScrollArea) {
    SimulatedAccessibilityTree tree;
    // window(1) > split group(2) > [scroll area(3) > text(4)], splitter(5)
    tree.add(1, {.role = "AXWindow", .frame = ScreenRect{0, 0, 1200, 900}});
    tree.add(2, {.role = "AXSplitGroup", .parent = 1, .frame = ScreenRect{0, 20, 1200, 880}});
    tree.add(3, {.role = "AXScrollArea", .parent = 2, .frame = ScreenRect{0, 20, 800, 600}});
    tree.add(4, {.role = "AXTextArea", .parent = 3, .frame = ScreenRect{0, 20, 800, 600}});
    tree.add(5, {.role = "AXSplitter", .parent = 2, .frame = ScreenRect{800, 20, 2, 880}});
    tree.setFocused(77, 4);
    // The search climbs from the text (4) to the scroll area (3), then cuts the parent group's
    // rectangle at the splitter. The height is therefore the group's 880, not the scroll area's
    // 600.
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), (ScreenRect{0, 20, 800, 880}));

    // Too small a scroll area (exactly 80 wide) is passed over.
    tree.add(3, {.role = "AXScrollArea", .parent = 2, .frame = ScreenRect{0, 20, 80, 600}});
    // No other ancestor is a scroll area, so nothing is left to outline.
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), std::nullopt);
    // A scroll area whose parent has no rectangle is outlined by itself.
    tree.add(3, {.role = "AXScrollArea", .parent = 2, .frame = ScreenRect{0, 20, 800, 600}});
    tree.add(2, {.role = "AXSplitGroup", .parent = 1});
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), (ScreenRect{0, 20, 800, 600}));
    // The elements are still there, so losing trust alone empties the answer.
    tree.setTrusted(false);
    EXPECT_EQ(FocusHighlightRules::paneFrame(77, tree), std::nullopt);
    // The overlay reaches 12 beyond the pane on each side: 10 - 12 = -2 and 100 + 24 = 124. A
    // negative origin is kept.
    EXPECT_EQ(FocusHighlightRules::overlayFrame({10, 20, 100, 50}), (ScreenRect{-2, 8, 124, 74}));
}

TEST(FocusHighlight, RetriesWhileTheApplicationSettles) {
    auto tree = std::make_shared<SimulatedAccessibilityTree>();
    auto queue = std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>());
    std::vector<std::pair<ScreenRect, std::string>> drawn;
    std::vector<std::string> logged;
    // The sink refers to a local vector, so it has to be removed before the test returns.
    Log::setSink([&](Log::Level, std::string_view category, std::string_view message) {
        if (category == "highlight") logged.emplace_back(message);
    });
    FocusHighlighter highlighter(tree, queue,
                                 [&](const ScreenRect& pane, const std::string& id) { drawn.emplace_back(pane, id); });

    highlighter.show(77, "claude:s");
    queue->advance(0.2);
    EXPECT_TRUE(drawn.empty());
    // Found on the third read, 0.4 s after the first.
    tree->add(3, {.role = "AXScrollArea", .frame = ScreenRect{1, 2, 300, 200}});
    tree->setFocused(77, 3);
    queue->advance(0.2);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].first, (ScreenRect{1, 2, 300, 200}));
    EXPECT_EQ(drawn[0].second, "claude:s");
    // Three reads gave a single line: the outcome is logged, not each empty attempt.
    EXPECT_EQ(logged, std::vector<std::string>{"highlight trusted=true pane=(1, 2, 300, 200)"});

    // Five empty reads: nothing drawn. Without trust: one read, no retry.
    tree->setFocused(77, std::nullopt);
    highlighter.show(77, "x");
    queue->advance(5);
    EXPECT_EQ(drawn.size(), 1u);
    EXPECT_EQ(logged.back(), "highlight trusted=true pane=nil");
    tree->setTrusted(false);
    highlighter.show(77, "x");
    // The queue is not advanced after show, so the line checked below was logged within the call
    // itself.
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_EQ(logged.back(), "highlight trusted=false pane=nil");
    Log::setSink(nullptr);
}

// Without an accessibility tree the application's focused window is the pane; its reads are
// retried while the window manager has not brought the window forward yet.
TEST(FocusHighlight, WithoutATreeTheFocusedWindowIsThePane) {
    auto tree = std::make_shared<UnavailableAccessibilityTree>();
    auto queue = std::make_shared<ManualMainQueue>(std::make_shared<ManualClock>());
    // Captured by reference below, so changing it between advances changes what the next read
    // returns.
    std::optional<ScreenRect> window;
    std::vector<int> asked;
    std::vector<ScreenRect> drawn;
    FocusHighlighter highlighter(
        tree, queue, [&](const ScreenRect& pane, const std::string&) { drawn.push_back(pane); },
        [&](int pid) {
            asked.push_back(pid);
            return window;
        });

    highlighter.show(77, "claude:s");
    queue->advance(0.2);
    EXPECT_TRUE(drawn.empty());
    window = ScreenRect{40, 30, 640, 400};
    queue->advance(0.2);
    EXPECT_EQ(drawn, std::vector<ScreenRect>{(ScreenRect{40, 30, 640, 400})});
    EXPECT_EQ(asked, (std::vector<int>{77, 77, 77}));

    // A window that never shows: five reads, then nothing.
    window.reset();
    asked.clear();
    highlighter.show(78, "x");
    queue->advance(5);
    // A new call to show starts with its own five attempts, whatever the call before it used.
    EXPECT_EQ(asked.size(), 5u);
    EXPECT_EQ(drawn.size(), 1u);
}
