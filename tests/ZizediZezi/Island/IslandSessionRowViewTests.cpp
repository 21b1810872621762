// Offscreen renders of the island's rows at 1× and 2×, saved under the build folder's gallery,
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
using islandsamples::rowModel;

// A long title goes in, and the checks read the pieces after layout: their places first, then
// whether a text was cut. Index 2 brings the low context figure the pill needs and no prompt.
TEST(IslandSessionRowView, FirstLinePiecesFitWithoutOverlap) {
    kittest::QuietAnimations quiet;
    auto m = rowModel(2);  // context warning, unread? no: waiting request none
    m.in.session.title = "把整个会话列表的排序规则改成按照最近一次活动时间倒序排列并保留冻结顺序";
    // rowModel derived the short title from the sample's own title, so it has to be derived again
    // once the title is replaced.
    m.shortTitle = IslandGlance::plainShortTitle(m.in.session.title, 12);
    m.unread = true;
    m.shortcut = 3;
    IslandSessionRowView row(m);
    row.resize(560, row.sizeHint().height());
    for (double dpr : {1.0, 2.0}) {
        const auto image = kittest::render(row, dpr, Qt::black);
        kittest::save(image, "island-row-long-chinese-title@" + std::to_string(int(dpr)) + "x");
    }
    EXPECT_EQ(row.height(), 54);
    const char* pieces[] = {"headline", "unreadDot", "contextPill", "statusChip", "age"};
    std::vector<QRect> rects;
    for (const char* name : pieces) {
        auto* w = row.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        // geometry() is relative to a widget's direct parent, so these comparisons hold for pieces
        // placed directly in the row; one wrapped in a container would need mapping first.
        EXPECT_TRUE(row.rect().contains(w->geometry())) << name;
        // Each piece is compared with those collected before it, so five pieces give all ten
        // pairs, each once.
        for (const auto& other : rects) EXPECT_FALSE(other.intersects(w->geometry())) << name;
        rects.push_back(w->geometry());
    }
    auto* age = row.findChild<RunText*>("age");
    EXPECT_FALSE(age->elided()) << "the age is never cut";
    EXPECT_GE(age->width(), age->naturalWidth() - 1);
    // The sample's 9.4 is shown as a whole number.
    EXPECT_EQ(row.findChild<cards::TagPill*>("contextPill")->text(), "ctx 9%");
    auto* headline = row.findChild<RunText*>("headline");
    EXPECT_EQ(headline->text(), m.shortTitle);
    EXPECT_FALSE(headline->elided()) << "a twelve-character title fits the headline";
    // Index 2 has an empty last prompt, as only multiples of 3 get one, so the line must not be
    // made at all rather than be made empty.
    EXPECT_TRUE(row.findChild<RunText*>("promptLine") == nullptr);
}

// The keyboard coming to the island or leaving it numbers the first rows or takes the numbers
// away, on every request it opens for: only the badge changes, the row's parts stay, and the row
// looks exactly as one made afresh with the new number.
TEST(IslandSessionRowView, ShortcutChangeKeepsPartsAndLooksAsMadeAfresh) {
    kittest::QuietAnimations quiet;
    struct Change {
        const char* what;
        std::optional<int> from, to;
    };
    const Change changes[] = {
        {"the keyboard comes", std::nullopt, 3},
        {"the keyboard goes", 3, std::nullopt},
        {"another number", 2, 7},
    };
    // On screen, as in the island, and not yet shown.
    for (const bool onScreen : {true, false})
        for (const Change& change : changes) {
            const std::string what = std::string(change.what) + (onScreen ? ", shown" : ", not yet shown");
            auto before = rowModel(2);
            before.shortcut = change.from;
            auto after = before;
            after.shortcut = change.to;
            IslandSessionRowView row(before);
            row.resize(420, row.sizeHint().height());
            if (onScreen) row.show();
            // QPointer turns null when its widget is destroyed. A raw pointer could still match if
            // a new headline happened to land at the old address, and hide that it was made again.
            const QPointer<QWidget> headline = row.findChild<RunText*>("headline");
            const QPointer<QWidget> icon = row.findChild<QWidget*>("rowIcon");
            ASSERT_TRUE(headline && icon) << what;
            // The picture with the old number. Without a difference from it, the later match with
            // the fresh row could pass with no badge drawn at all.
            const QImage shown = kittest::render(row, 2.0, Qt::black);
            row.setModel(after, {});
            EXPECT_NE(kittest::render(row, 2.0, Qt::black), shown) << what << ": the badge did not follow";
            EXPECT_EQ(row.findChild<RunText*>("headline"), headline.data()) << what << ": the headline was made again";
            EXPECT_EQ(row.findChild<QWidget*>("rowIcon"), icon.data()) << what << ": the icon was made again";
            IslandSessionRowView fresh(after);
            // The size comes from the row under test, as images of two sizes would never compare
            // equal.
            fresh.resize(row.size());
            if (onScreen) fresh.show();
            EXPECT_EQ(row.findChild<QWidget*>("rowIcon")->accessibleDescription(),
                      fresh.findChild<QWidget*>("rowIcon")->accessibleDescription())
                << what;
            for (const double ratio : {1.0, 2.0})
                EXPECT_EQ(kittest::render(row, ratio, Qt::black), kittest::render(fresh, ratio, Qt::black))
                    << what << " at " << ratio << "x";
        }
}

// A row's text is measured once and kept until its runs, font, symbol or size change: after each
// such change it looks exactly as a text made afresh with the same settings, cut or whole.
TEST(IslandSessionRowView, RunTextKeptLayoutFollowsEveryChange) {
    kittest::QuietAnimations quiet;
    const Rgb grey{0.6, 0.6, 0.6, 1}, amber{1.0, 0.68, 0.28, 1};
    // Two runs of different colour, so a cut can fall in either and a wrong colour would show.
    const std::vector<TextRun> runs{{"修复登录页 ", grey}, {"the session list scrolls past its end", amber}};
    struct Look {
        const char* what;
        std::vector<TextRun> runs;
        std::optional<std::string> symbol;
        int pointSize;
        QSize size;
    };
    // Order matters: the kept text goes through these one after another. Adding the symbol also
    // brings the height back from 30 to 18; the other steps change one setting each. Coming back
    // to 150 after 40 shows that the narrower cut is not kept.
    const std::vector<Look> looks{
        {"whole", runs, std::nullopt, 12, {400, 18}},
        {"cut inside its second run", runs, std::nullopt, 12, {150, 18}},
        {"cut inside its first run", runs, std::nullopt, 12, {40, 18}},
        {"cut at another width", runs, std::nullopt, 12, {150, 18}},
        {"taller, the baseline lower", runs, std::nullopt, 12, {150, 30}},
        {"with a symbol", runs, std::string("pause.fill"), 12, {150, 18}},
        {"another font", runs, std::string("pause.fill"), 15, {150, 18}},
        {"other runs",
         {{"短", grey}, {" and a tail long enough to be cut", grey}},
         std::string("pause.fill"),
         15,
         {150, 18}},
        {"no symbol", {{"短", grey}, {" and a tail long enough to be cut", grey}}, std::nullopt, 15, {150, 18}},
        {"wider again", {{"短", grey}, {" and a tail long enough to be cut", grey}}, std::nullopt, 15, {400, 22}},
    };
    // Only what differs from the look before: each change alone must be seen.
    auto apply = [](RunText& text, const Look& look, const Look* before) {
        // With no look before, everything is set, which is how the fresh text is prepared. The
        // kept one gets just the setters whose value differs, so a setter that leaves the old
        // layout in place is caught.
        if (!before || before->runs != look.runs) text.setRuns(look.runs);
        if (!before || before->symbol != look.symbol) text.setSymbol(look.symbol, QColor(Qt::yellow));
        if (!before || before->pointSize != look.pointSize) text.setFont(kit::Typography::font(look.pointSize));
        text.resize(look.size);
    };
    for (const double ratio : {1.0, 2.0}) {
        // Made anew for each ratio, then kept through all ten looks.
        RunText kept;
        const Look* before = nullptr;
        for (const Look& look : looks) {
            apply(kept, look, before);
            // Points into looks, which must therefore be walked by reference; a copied loop
            // variable would leave this pointer dangling.
            before = &look;
            // Painting at each look matters: it gives the text a layout that the next change has
            // to replace.
            const QImage first = kittest::render(kept, ratio, Qt::black);
            RunText fresh;
            apply(fresh, look, nullptr);
            EXPECT_EQ(first, kittest::render(fresh, ratio, Qt::black)) << look.what << " at " << ratio << "x";
            EXPECT_EQ(kept.elided(), fresh.elided()) << look.what;
            // Nothing changed since the first paint, so this one may use the kept layout and must
            // give the same pixels.
            EXPECT_EQ(kittest::render(kept, ratio, Qt::black), first) << look.what << ", painted again";
        }
    }
}

TEST(IslandSessionRowView, ClicksMenuAndHighlight) {
    kittest::QuietAnimations quiet;
    auto m = rowModel(0);
    m.in.session.provider = CodingProvider::claude;
    m.in.session.claudeJobID = "job-7";
    m.in.session.status = CodingSessionStatus::completed;
    m.canRemove = true;
    // This count turns up in the title of the archive-all entry below.
    m.finishedSessions = 3;
    m.selected = true;
    int opened = 0, conversed = 0;
    std::vector<IslandRowRules::MenuItem::Action> picked;
    // The callbacks hold references to the locals above, which are declared first and so outlive
    // the row. The third callback is left empty.
    IslandSessionRowView row(
        m, {[&] { ++opened; }, [&] { ++conversed; }, {}, [&](IslandRowRules::MenuItem::Action a) { picked.push_back(a); }});
    row.resize(560, row.sizeHint().height());
    row.show();
    EXPECT_EQ(row.plateOpacity(), 0.1);
    row.setHovering(true);
    // The row is still selected, so hovering wins over selection: the plate goes from 0.1 to 0.08.
    EXPECT_EQ(row.plateOpacity(), 0.08);

    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(opened, 1);
    QTest::mouseClick(row.findChild<QPushButton*>("conversationButton"), Qt::LeftButton);
    EXPECT_EQ(conversed, 1);
    EXPECT_EQ(opened, 1) << "the conversation button does not open the row";

    // Made without a parent, so the unique_ptr is its only owner.
    std::unique_ptr<QMenu> menu(row.makeContextMenu(nullptr));
    QStringList titles;
    for (auto* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"打开", "在 Zadadizu 对话…", "标为已读", "归档", "归档全部已结束的任务（3）",
                                   "复制会话 ID", "复制连接命令", "移除…"}));
    // This index counts separators, which titles left out. Entry 3 is the archive action in both
    // only while no separator stands before it.
    menu->actions().at(3)->trigger();
    EXPECT_EQ(picked, (std::vector{IslandRowRules::MenuItem::Action::archive}));
    EXPECT_EQ(row.accessibleName(), "Claude Code，重构会话解析器，已完成，打开");
}
