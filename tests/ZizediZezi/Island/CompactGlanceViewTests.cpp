// Offscreen renders of the island's compact strip at 1× and 2×, saved under the build folder's gallery,
// with structural checks: named pieces inside the surface, no overlaps, texts that must fit are
// not cut, surface pixels where the surface is.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Island/IslandHeaderRules.h"
#include "VevivaCore/Island/IslandRootRules.h"
#include "VevivaCore/Island/UnevenIslandShape.h"
#include "VevivaCore/Support/Text.h"
#include "ZizediZezi/Cards/AttentionSection.h"
#include "ZizediZezi/Island/CompactGlanceView.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandRowParts.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"
#include "ZizediZezi/Island/ReorderableMeter.h"
#include "ZizediZezi/Island/ResultBubbleView.h"
#include "ZizediZezi/Island/StatusSymbol.h"
#include "ZizediZezi/Kit/TagPill.h"
#include "tests/ZizediZezi/Island/IslandRowSamples.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <set>

using namespace veviva;
using namespace std::chrono_literals;
using islandsamples::usageAt;
using islandsamples::widgetNow;
using kittest::inAncestor;

// Renders the island's root view offscreen with hand-made glances and checks the geometry and
// texts of its compact strip. The first test crosses the two styles with and without a notch of
// 185; the second sends titles of different lengths through the detailed strip without a notch.
// Each case builds its own root, sets the sizes before the glance, shows the root, lets pending
// events run and activates the compact layout before reading a rectangle. Box positions are mapped
// into the root's coordinates, so they compare directly with surfaceRect(). The images are saved
// for the eye; the assertions rest on the widgets and the surface rectangle.
TEST(CompactGlanceView, DetailedAndCleanWithAndWithoutANotch) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandGlance busy;
    busy.waiting = 3;
    busy.running = 1;
    busy.usage = {usageAt(CodingProvider::claude, 42, 71), usageAt(CodingProvider::codex, 12, 30)};
    busy.focus = IslandGlance::Focus{CodingProvider::claude, std::nullopt, "迁移数据库", "等你批准命令",
                                     CodingSessionStatus::waiting};
    struct Case {
        const char* name;
        IslandCompactStyle style;
        double notch;
    };
    const Case cases[] = {{"detailed-notch", IslandCompactStyle::detailed, 185},
                          {"detailed", IslandCompactStyle::detailed, 0},
                          {"clean-notch", IslandCompactStyle::clean, 185},
                          {"clean", IslandCompactStyle::clean, 0}};
    for (const auto& c : cases) {
        // The strip is the notch plus a fixed allowance for both sides: 185 + 124 = 309 for clean
        // and 185 + 250 = 435 for detailed. Without a notch the widths are 128 and 330.
        const double width = c.notch > 0 ? c.notch + (c.style == IslandCompactStyle::clean ? 124 : 250)
                                         : (c.style == IslandCompactStyle::clean ? 128 : 330);
        IslandRootView root(defaults);
        root.resize(712, 200);
        root.setNotchWidth(c.notch);
        root.setSizes({width, 37}, {680, 300}, 612);
        root.setBlocked(true);
        root.compact()->setGlance(busy, c.style, c.notch, widgetNow);
        root.show();
        QApplication::processEvents();
        for (double dpr : {1.0, 2.0}) {
            const auto image = kittest::render(root, dpr);
            kittest::save(image, std::string("island-compact-") + c.name + "@" + std::to_string(int(dpr)) + "x");
        }
        const QRectF strip = root.surfaceRect();
        EXPECT_EQ(strip.width(), width) << c.name;
        auto* left = root.compact()->leftBox();
        auto* right = root.compact()->rightBox();
        // Activating the layout carries out a pending relayout now. Without it the boxes could
        // still report rectangles from before the glance was set.
        root.compact()->layout()->activate();
        const auto l = inAncestor(left, &root), r = inAncestor(right, &root);
        EXPECT_FALSE(l.intersects(r)) << c.name;
        // Widgets sit on whole pixels but the strip need not: 435 centred in a root of 712 leaves
        // 277, so it would start at 138.5. Half a pixel of tolerance on the left and right absorbs
        // that; top and bottom get none.
        EXPECT_TRUE(strip.adjusted(-0.5, 0, 0.5, 0).contains(QRectF(l))) << c.name;
        EXPECT_TRUE(strip.adjusted(-0.5, 0, 0.5, 0).contains(QRectF(r))) << c.name;
        if (c.notch > 0) {
            // The notch itself stays clear.
            const QRectF notch(strip.center().x() - c.notch / 2, 0, c.notch, 37);
            EXPECT_FALSE(notch.intersects(QRectF(l))) << c.name;
            EXPECT_FALSE(notch.intersects(QRectF(r))) << c.name;
            EXPECT_EQ(l.width(), c.style == IslandCompactStyle::clean ? 32 : 93) << c.name;
        }
        // Every case sets blocked, so the glow is expected in both styles, with and without a
        // notch.
        EXPECT_TRUE(root.glowShown());
        if (c.style == IslandCompactStyle::detailed) {
            auto* title = right->findChild<RunText*>("focusTitle");
            ASSERT_NE(title, nullptr) << c.name;
            EXPECT_EQ(title->text(), "迁移数据库");
            EXPECT_FALSE(title->elided()) << c.name << ": the focus title keeps its room";
        } else {
            // The missing widget is what counts here: a clean strip that made the title and merely
            // hid it would fail.
            EXPECT_EQ(right->findChild<RunText*>("focusTitle"), nullptr) << "the clean style names no session";
        }
    }
}

// Without a notch the focus title takes the room the strip has: the whole title where it fits,
// the model's short title where only that fits, else the whole title cut at its tail right where
// the room ends. The glance's own cut to nine characters never shows while the strip's middle
// stays empty. The status beside it stays whole: a long title is cut before it is.
TEST(CompactGlanceView, TheFocusTitleUsesTheWidthTheStripHas) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    struct Case {
        std::string title;
        std::optional<std::string> modelShort;  // a short title the model gave
        // whole expects the full title uncut, modelShort the given short title uncut, and cut the
        // full title as the widget's text but elided when drawn.
        enum class Shown { whole, modelShort, cut } shown;
        // The last case replaces this default with a wider status beside the same long title as
        // the sixth, so that title and status compete harder for the room.
        std::string detail = "运行 3m";
    };
    using S = Case::Shown;
    // The first two cases share a title: it shows whole when no short title is given, which proves
    // that it fits, yet the short title is expected once the model gave one.
    const std::vector<Case> cases{
        {"Write hello world", std::nullopt, S::whole},
        {"Write hello world", "问候", S::modelShort},
        {"整理发布说明与变更记录", std::nullopt, S::whole},
        {"Fix   the\tflaky login test", std::nullopt, S::whole},
        {"Write a parser for every configuration file we ship and test it on all fixtures", std::nullopt, S::cut},
        {"把所有配置文件的解析器重写一遍并在全部样例上逐个验证后再提交一份完整的说明文档", std::nullopt, S::cut},
        {"Write a parser for every configuration file we ship and test it on all fixtures", "解析配置", S::modelShort},
        {"短标题", std::nullopt, S::whole},
        {"把所有配置文件的解析器重写一遍并在全部样例上逐个验证后再提交一份完整的说明文档", std::nullopt, S::cut,
         "等你批准命令"},
    };
    // Style and notch are the same for every case, so one frame serves the loop. Its padding and
    // least spacer feed the limits below, which then follow the rules instead of repeating their
    // numbers.
    const auto frame = CompactGlanceRules::frame(IslandCompactStyle::detailed, 0);
    for (const auto& c : cases) {
        IslandGlance glance;
        glance.running = 1;
        // The focus carries two titles: the short one, which falls back to the plain cut at nine
        // characters when the model gave none, and the whole one with its whitespace collapsed.
        // The title with three spaces and a tab is there for that last step.
        glance.focus = IslandGlance::Focus{CodingProvider::claude,
                                           std::nullopt,
                                           c.modelShort.value_or(IslandGlance::plainShortTitle(c.title, 9)),
                                           c.detail,
                                           CodingSessionStatus::running,
                                           veviva::text::collapseWhitespace(c.title)};
        const std::string whole = glance.focus->wholeTitle;
        IslandRootView root(defaults);
        root.resize(712, 200);
        root.setSizes({330, 37}, {680, 300}, 612);
        root.compact()->setGlance(glance, IslandCompactStyle::detailed, 0, widgetNow);
        root.show();
        QApplication::processEvents();
        root.compact()->layout()->activate();
        auto* title = root.compact()->rightBox()->findChild<RunText*>("focusTitle");
        auto* detail = root.compact()->rightBox()->findChild<RunText*>("focusDetail");
        ASSERT_NE(title, nullptr) << whole;
        ASSERT_NE(detail, nullptr) << whole;
        EXPECT_EQ(detail->text(), c.detail) << whole;
        EXPECT_FALSE(detail->elided()) << whole << ": the status stays readable";
        const QRect left = inAncestor(root.compact()->leftBox(), &root);
        // Both boxes are read after the layout was activated, in the root's coordinates, since
        // they are compared with each other and with the strip.
        const QRect right = inAncestor(root.compact()->rightBox(), &root);
        const QRectF strip = root.surfaceRect();
        EXPECT_FALSE(left.intersects(right)) << whole;
        // QRect::right() is the last pixel column, one less than the real edge, while
        // QRectF::right() is the edge itself. With the extra 1, the box's real edge may pass the
        // padding line by at most two pixels.
        EXPECT_LE(right.right(), strip.right() - frame.sidePadding + 1) << whole;
        if (c.shown == S::whole) {
            EXPECT_EQ(title->text(), whole);
            EXPECT_FALSE(title->elided()) << whole;
        } else if (c.shown == S::modelShort) {
            EXPECT_EQ(title->text(), *c.modelShort);
            EXPECT_FALSE(title->elided()) << whole;
        } else {
            // Eliding leaves text() alone, so a cut title still reports the whole string; elided()
            // is what tells the cut case from the whole one.
            EXPECT_EQ(title->text(), whole);
            EXPECT_TRUE(title->elided()) << whole;
            // Cut where the room ends: between the boxes only the least spacer is left.
            EXPECT_LE(right.left() - left.right() - 1, frame.minimumSpacer + 2) << whole;
        }
        // A title such as 短标题, with three characters, has nothing to cut at nine, so its plain
        // short form could equal the title itself and the comparison would prove nothing.
        if (text::characterCount(whole) > 9u) {
            EXPECT_NE(title->text(), IslandGlance::plainShortTitle(whole, 9)) << whole;
        }
        // The index in the file name comes from pointer subtraction, 0 for the first case and 8
        // for the last. It relies on the vector's contiguous storage and on c being a reference; a
        // copy in the loop would make it meaningless.
        kittest::save(kittest::render(root, 1), "island-compact-title-" + std::to_string(&c - cases.data()));
    }
}
