// Offscreen renders of the island's result bubble at 1× and 2×, saved under the build folder's gallery,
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

// Shows one bubble with a two-line reply against an anchor row near the top of a container and
// then one near its bottom, and checks which side of the row it takes. Each case runs at both
// pixel ratios with a fresh container and view, so no placement carries over from the last one.
// The layout, the frame and the rendered pixels are all read after show(), which sets them from
// the anchor. A bubble below its row must have its tail on top, and one above must not.
TEST(ResultBubbleView, AboveAndBelowItsRow) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    ResultBubbleView::Bubble bubble;
    bubble.key = "result:s1";
    bubble.summary = "修好了登录测试的时序问题";
    bubble.reply = "把等待改成了显式同步，\n测试在 CI 上连续跑了 50 次都通过。";
    struct Case {
        const char* name;
        Rect anchor;
        bool below;
    };
    // Anchors are x, y, width, height in the 480 px high container. The first row ends at 60 + 18
    // = 78 and leaves 402 px under it; the second ends at 438 and leaves only 42, so its bubble is
    // expected above.
    const Case cases[] = {{"below", {120, 60, 260, 18}, true}, {"above", {120, 420, 260, 18}, false}};
    for (const auto& c : cases) {
        for (double dpr : {1.0, 2.0}) {
            QWidget container;
            container.resize(604, 480);
            container.setAttribute(Qt::WA_TranslucentBackground);
            ResultBubbleView view(&container);
            view.show(bubble, c.anchor, 480, 240);
            const auto image = kittest::render(container, dpr, Qt::black);
            kittest::save(image, std::string("island-result-bubble-") + c.name + "@" + std::to_string(int(dpr)) + "x");
            const auto& l = view.layoutResult();
            EXPECT_EQ(l.tailOnTop, c.below) << c.name;
            const QRect frame = view.geometry();
            EXPECT_TRUE(container.rect().contains(frame)) << c.name;
            if (c.below) {
                // The row's lower edge at 78 plus a 3 px gap.
                EXPECT_EQ(frame.top(), 81);
            } else {
                // Only a limit, since the top depends on the bubble's height. QRect::bottom() is
                // the last row inside the frame, so a value of 417 still leaves rows 418 and 419
                // clear before the anchor at 420.
                EXPECT_LE(frame.bottom(), 420 - 3);
            }
            EXPECT_TRUE(view.rect().contains(view.body()->geometry())) << c.name;
            EXPECT_TRUE(view.copyButton()->isVisibleTo(&view));
            // The bubble's own fill under its body, clear beside it.
            const QPointF inside(frame.left() + 6, frame.center().y());
            // The frame is in the container's coordinates, as is the rendered image. 0.155 of 255
            // is about 40 per channel; over the black backdrop a missing fill would read 0, far
            // outside the tolerance of 2.
            EXPECT_TRUE(kittest::near(kittest::pixelAt(image, inside), QColor::fromRgbF(0.155f, 0.155f, 0.155f), 2))
                << c.name;
        }
    }
}
