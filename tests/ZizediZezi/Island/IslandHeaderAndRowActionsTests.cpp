// The expanded header's draggable usage meters and its layout around the notch, the row
// buttons (copy, stop the announcement, files chip), and the row menu, meters and bubble
// acting through the island controller. Renders go to the build folder's gallery.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Island/IslandGlance.h"
#include "VevivaCore/Island/UsageMeterRules.h"
#include "ZizediZezi/Cards/PlanMarkdownView.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandRowParts.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"
#include "ZizediZezi/Island/IslandViewModels.h"
#include "ZizediZezi/Island/ReorderableMeter.h"
#include "ZizediZezi/Island/ResultBubbleView.h"
#include "tests/VevivaCore/Island/IslandHarness.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace veviva;
using namespace std::chrono_literals;

namespace {

// A fixed moment, 600 days after Date{}, stands in for the clock, so ages, window resets and
// rendered pictures come out the same on every run.
const Date now = Date{} + std::chrono::hours(24 * 600);

// The two windows take different percentages so that a test can tell from the text alone which one
// a meter shows: usage(claude, 42, 71) reads 42% for "5h" and 71% for "7d".
AgentUsage usage(CodingProvider provider, double shortUsed, double longUsed) {
    return {provider, {{"5h", shortUsed, now + 2h}, {"7d", longUsed, now + 48h}}, now};
}

std::string storedOrder(const UserDefaults& defaults) { return defaults.stringValue("islandUsageOrder").value_or("<none>"); }

// This gives the order the view reports for its meters, not where they stand on screen, so a test
// that cares about the position must compare geometries as well.
std::vector<CodingProvider> shownOrder(const IslandExpandedView& view) {
    std::vector<CodingProvider> out;
    for (auto* meter : view.headerMeters()) out.push_back(meter->usage().provider);
    return out;
}

// A press, two moves and a release, `dx` points sideways, as the pointer does it.
void drag(QWidget* w, double dx) {
    // The gesture starts at the middle of the widget, and the global start is taken once, before
    // any event is sent. Later positions are added to that start, so they stay right even if the
    // widget itself moves under the pointer during the drag.
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    // For dx = 34 the moves land at 17 and then 34 points from the press. Each offset is a total
    // from the start, not a step added to the one before.
    for (double step : {dx / 2, dx}) {
        // A move has no button that changed, so the first button argument is NoButton while the
        // held buttons still include the left one. The release below is the reverse: left changed,
        // none held.
        QMouseEvent move(QEvent::MouseMove, local + QPointF(step, 0), global + QPointF(step, 0), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(w, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(dx, 0), global + QPointF(dx, 0), Qt::LeftButton,
                        Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
    // Work the drop left in the event loop, such as a new layout, has to run before the caller
    // reads orders and geometries.
    QApplication::processEvents();
}

using kittest::inAncestor;

// The shared model has nothing to list and sets no notch, so a view given it as it stands is
// mostly header. Tests that need rows or a notch change their own copy. Claude comes before Codex
// in the usage, and the order checks rely on that as the unsorted order.
IslandExpandedModel headerModel() {
    IslandExpandedModel model;
    model.attentionCount = 3;
    model.runningCount = 2;
    CodingSession waiting;
    waiting.sessionID = "s-wait";
    waiting.title = "迁移数据库";
    model.longestWaiting = waiting;
    model.longestWaitAge = "1h";
    model.providerBreakdown = "Codex：2 等你\nClaude Code：1 等你，2 运行";
    model.usage = {usage(CodingProvider::claude, 42, 71), usage(CodingProvider::codex, 12, 86)};
    model.now = now;
    model.nothingToList = true;
    return model;
}

}  // namespace

TEST(IslandHeaderMeters, ADragOfOnePlaceReordersStoresAndSounds) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandExpandedView view(defaults);
    std::vector<bool> drops;
    IslandExpandedView::Actions actions;
    // The callback's bool tells whether the drop changed the order, so the list keeps both how
    // many drops were reported and what each one did.
    actions.meterDropped = [&](bool moved) { drops.push_back(moved); };
    view.setActions(actions);
    view.resize(604, 300);
    view.setModel(headerModel());
    view.show();
    QApplication::processEvents();
    kittest::save(kittest::render(view, 2, Qt::black), "island-header-meters-before@2x");
    using P = CodingProvider;
    ASSERT_EQ(shownOrder(view), (std::vector{P::claude, P::codex})) << "nothing stored: the incoming order";
    EXPECT_EQ(view.headerMeters()[0]->objectName(), "island.meter.claude");
    EXPECT_EQ(view.headerMeters()[0]->figure(), UsageMeter::Figure::labelled) << "room enough for the label";

    // One place is five meter sizes (70 points): 34 stays, but the shown order is written.
    drag(view.headerMeters()[0], 34);
    // A drop that ends in the same place is still reported, with false. 34 of 70 points is about
    // 0.49 of a place, which rounds to none.
    EXPECT_EQ(drops, (std::vector{false}));
    EXPECT_EQ(storedOrder(*defaults), "claude,codex");
    EXPECT_EQ(shownOrder(view), (std::vector{P::claude, P::codex}));

    // 35 of 70 points is exactly half a place and is the shortest drag that moves a meter by one.
    // The meter is fetched again for each drag because index 0 may be a different provider after a
    // drop.
    drag(view.headerMeters()[0], 35);
    EXPECT_EQ(drops, (std::vector{false, true})) << "a change of place plays the drop sound";
    EXPECT_EQ(storedOrder(*defaults), "codex,claude");
    ASSERT_EQ(shownOrder(view), (std::vector{P::codex, P::claude})) << "the row re-sorts at once";
    // The offset is the sideways shift of a dragged meter. One left over would draw the meter away
    // from its slot although the order is right.
    for (auto* meter : view.headerMeters()) EXPECT_EQ(meter->offset(), 0) << "sprung back into place";
    // The reported order alone would not prove that the widgets moved, so their places are
    // compared too. QRect::right() is the last column inside the rectangle, so meters that touch
    // without a gap still pass.
    const auto codex = view.headerMeters()[0]->geometry(), claude = view.headerMeters()[1]->geometry();
    EXPECT_LT(codex.right(), claude.left());
    kittest::save(kittest::render(view, 2, Qt::black), "island-header-meters-after@2x");

    // Dragging it back to the left, far beyond the row, clamps to the first place.
    drag(view.headerMeters()[1], -500);
    // -500 points is about seven places to the left of index 1. The target stops at index 0, so
    // the meters swap back and the written order holds both providers.
    EXPECT_EQ(storedOrder(*defaults), "claude,codex");
    EXPECT_EQ(shownOrder(view), (std::vector{P::claude, P::codex}));

    // A stored order survives a new model: the header sorts by it.
    defaults->set("islandUsageOrder", "codex");
    // The stored value names only Codex. A provider missing from it is still shown, after the
    // named one: the model brings Claude first, yet the header must show Codex, then Claude.
    view.setModel(headerModel());
    EXPECT_EQ(shownOrder(view), (std::vector{P::codex, P::claude}));
}

TEST(IslandHeaderMeters, ALoneMeterOnlySwitchesItsWindow) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandExpandedView view(defaults);
    int drops = 0;
    IslandExpandedView::Actions actions;
    actions.meterDropped = [&](bool) { ++drops; };
    view.setActions(actions);
    auto model = headerModel();
    model.usage = {usage(CodingProvider::claude, 42, 71)};
    view.resize(604, 300);
    view.setModel(model);
    view.show();
    auto* meter = view.headerMeters().at(0);
    // With one meter there is no other place to drop it, so dragging is turned off altogether and
    // no drop of zero places is reported.
    EXPECT_FALSE(meter->draggable());
    // 120 points is more than one and a half places, so the distance would be ample if the meter
    // could be dragged.
    drag(meter, 120);
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(storedOrder(*defaults), "<none>") << "no drag, nothing stored";
    // This is read after the attempted drag, so it also shows that press, far move and release did
    // not count as a tap. A tap would already have switched the text to 42%.
    EXPECT_EQ(meter->percentText(), "71%") << "the long window first";
    // The click point is in the meter's own coordinates and is taken from its computed parts, so
    // the test keeps hitting the ring if the layout inside the meter changes.
    const QPoint ring = meter->parts().ring.center().toPoint();
    QTest::mouseClick(meter, Qt::LeftButton, {}, ring);
    // The choice of window is saved under a key for each provider, and true stands for the short
    // window.
    EXPECT_EQ(defaults->boolValue(UsageMeterRules::showsShortKey(CodingProvider::claude)), std::optional<bool>(true));
    EXPECT_EQ(meter->percentText(), "42%") << "a tap names the short window";
}

TEST(IslandHeaderNotch, BesideTheNotchWhenItFitsElseBelowTheStrip) {
    kittest::QuietAnimations quiet;
    struct Case {
        const char* name;
        double notch;
        bool inStrip;
    };
    // In a surface 680 wide and centred on the notch, a notch of 185 leaves (680 - 185) / 2 =
    // 247.5 points on each side, while one of 300 leaves only 190. The same header fits beside the
    // first and has to go below the second.
    const Case cases[] = {{"notch", 185, true}, {"notch-below", 300, false}};
    for (const auto& c : cases) {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        IslandRootView root(defaults);
        root.resize(712, 612);
        // The root and the model each take the notch width, and both must get the same number, or
        // the surface and the header would be laid out around different notches.
        root.setNotchWidth(c.notch);
        auto model = headerModel();
        model.notchWidth = c.notch;
        model.notchHeight = 37;
        model.nothingToList = false;
        root.expandedContent()->resize(604, 400);
        root.expandedContent()->setModel(model);
        double reported = 0;
        // The callback has to be in place before measureContent(), because the height it reports
        // goes into setSizes() just below. If nothing were reported, the 60 there would still give
        // the expanded surface some height.
        root.onContentHeight = [&](double h) { reported = h; };
        root.measureContent();
        root.setSizes({c.notch + 250, 37}, {680, std::max(reported, 60.0)}, 612);
        root.setExpanded(true);
        root.show();
        QApplication::processEvents();
        for (double dpr : {1.0, 2.0}) {
            QImage image = kittest::render(root, dpr);
            // The simulated notch, outlined so a reader of the render sees what the header avoids.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
            // The outline begins 8 points above the top edge with a corner radius of 8, so its
            // upper corners fall outside the picture and only the rounded lower ones show, as on a
            // real notch.
            painter.drawRoundedRect(QRectF(root.width() / 2.0 - c.notch / 2, -8, c.notch, 37 + 8), 8, 8);
            painter.end();
            kittest::save(image, std::string("island-expanded-") + c.name + "@" + std::to_string(int(dpr)) + "x");
        }
        auto* content = root.expandedContent();
        auto* header = content->header();
        EXPECT_EQ(content->headerInStrip(), c.inStrip) << c.name;
        // In the strip the header is a single row of 30. Below it the header also covers the 37
        // points of the notch, which makes 37 + 6 + 24 = 67.
        EXPECT_EQ(header->height(), c.inStrip ? 30 : 37 + 6 + 24) << c.name;
        const QRectF notch(root.width() / 2.0 - c.notch / 2, 0, c.notch, 37);
        const QRectF surface = root.surfaceRect();
        // findChild returns null for a name that is not there, so the pointers are checked inside
        // the loop before use. A failed ASSERT there ends the whole test, not just the current
        // case.
        std::vector<QWidget*> items{header->findChild<QWidget*>("headerLead"), header->findChild<QWidget*>("headerActions")};
        for (auto* meter : content->headerMeters()) items.push_back(meter);
        std::vector<QRect> seen;
        for (auto* item : items) {
            ASSERT_NE(item, nullptr) << c.name;
            // The items have different parents, so their own geometries cannot be compared.
            // Mapping them all to the root puts them in the same coordinates as the notch and the
            // surface.
            const QRect r = inAncestor(item, &root);
            EXPECT_TRUE(surface.contains(QRectF(r))) << c.name << " " << item->objectName().toStdString();
            // The kept distance is 14 points on either side. For the 185 notch in a root 712 wide,
            // the band that must stay free runs from 249.5 to 462.5.
            if (c.inStrip)
                EXPECT_FALSE(notch.adjusted(-14, 0, 14, 0).intersects(QRectF(r)))
                    << c.name << " " << item->objectName().toStdString() << " keeps clear of the notch";
            else EXPECT_GE(r.top(), 37) << c.name << " below the strip";
            // Each item is compared with those seen before it, which covers every pair once.
            for (const auto& other : seen) EXPECT_FALSE(other.intersects(r)) << c.name;
            seen.push_back(r);
        }
        // The lead fits whole, with the age of the longest wait.
        auto* age = header->findChild<RunText*>("attentionAge");
        ASSERT_NE(age, nullptr);
        EXPECT_TRUE(age->isVisibleTo(header)) << c.name;
    }
}

// No notch is set here, so the header gives up detail for lack of width alone. The age is already
// gone at the wider of the two widths, where the percent figures still stand.
TEST(IslandHeaderNotch, ANarrowPlainHeaderDropsTheAgeAndTheLabels) {
    kittest::QuietAnimations quiet;
    // At 352 the percent figures fit without the labels; at 330 not even they do, and the
    // meters show their rings alone rather than push the actions out of the row.
    struct Case {
        int width;
        UsageMeter::Figure figure;
        const char* render;
    };
    const Case cases[] = {{352, UsageMeter::Figure::percent, "island-header-narrow@2x"},
                          {330, UsageMeter::Figure::none, "island-header-narrowest@2x"}};
    for (const auto& c : cases) {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        IslandExpandedView view(defaults);
        view.resize(c.width, 200);
        view.setModel(headerModel());
        view.show();
        QApplication::processEvents();
        kittest::save(kittest::render(view, 2, Qt::black), c.render);
        // A layout that needs more room than it is given can force its window wider. The other
        // checks would then pass at a width nobody asked for, so the width itself is checked
        // first.
        EXPECT_EQ(view.width(), c.width) << "the row holds in the width it is given";
        auto* header = view.header();
        // The age is hidden rather than removed, so findChild still finds it. isVisibleTo asks
        // whether it would show along with the header, whatever the state of the window.
        EXPECT_FALSE(header->findChild<RunText*>("attentionAge")->isVisibleTo(header)) << c.width;
        for (auto* meter : view.headerMeters()) EXPECT_EQ(meter->figure(), c.figure) << c.width;
        const auto actions = header->findChild<QWidget*>("headerActions")->geometry();
        EXPECT_LE(actions.right(), header->width()) << c.width;
        // Ending inside the row is not enough, since squeezed buttons would do that too. The
        // actions must also keep at least their preferred width.
        EXPECT_GE(actions.width(), header->findChild<QWidget*>("headerActions")->sizeHint().width()) << c.width;
        for (auto* meter : view.headerMeters()) EXPECT_FALSE(meter->geometry().intersects(actions)) << c.width;
    }
}

TEST(IslandExpandedView, TheAttentionCardsLeadTheListAndOutliveItsRows) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandExpandedView view(defaults);
    view.resize(604, 500);
    auto* cards = new QLabel(QStringLiteral("卡片"));
    cards->setObjectName("cards");
    // The fixed height gives the cards a known share of the list height that is checked at the
    // end.
    cards->setFixedHeight(120);
    view.setAttentionWidget(cards);
    IslandExpandedModel model = headerModel();
    model.nothingToList = false;
    for (int i = 0; i < 2; ++i) {
        IslandRowModel row;
        row.in.session.sessionID = "s" + std::to_string(i);
        row.in.session.title = "任务";
        row.now = now;
        model.rows.push_back(row);
    }
    view.setModel(model);
    view.show();
    QApplication::processEvents();
    ASSERT_EQ(view.attentionWidget(), cards);
    EXPECT_TRUE(cards->isVisible());
    EXPECT_LT(cards->geometry().bottom(), view.rows().front()->geometry().top()) << "the cards come first";
    // The first model was set before the view was shown. This second one arrives while it is
    // visible, so the rows are refreshed in a live layout and the cards must neither vanish nor
    // slip below them.
    view.setModel(model);
    QApplication::processEvents();
    EXPECT_EQ(view.attentionWidget(), cards) << "a new model keeps the cards";
    EXPECT_LT(cards->geometry().bottom(), view.rows().front()->geometry().top());
    // The list must be at least 120 + 2 * 54 = 228 high: the cards plus two rows of 54 or more.
    // Measuring before the new rows have their size would give less.
    EXPECT_GE(view.scrollArea()->height(), 120 + 2 * 54) << "a refresh while shown measures the new rows";
}

TEST(IslandSessionRowView, CopyStopAndFilesButtons) {
    kittest::QuietAnimations quiet;
    IslandRowModel m;
    auto& s = m.in.session;
    s.sessionID = "019a-files";
    s.provider = CodingProvider::codex;
    s.status = CodingSessionStatus::completed;
    s.title = "整理发布说明";
    s.cwd = "/home/dev/zadadizu";
    s.lastActivityAt = now - 5min;
    m.shortTitle = s.title;
    m.projectName = "zadadizu";
    m.now = now;
    // The copy button exists only when the session cannot be returned to directly. The speaking
    // flag and the file count below do the same for the stop button and the files chip.
    m.canReturnDirectly = false;
    m.fallbackActionLabel = "复制命令";
    m.speaking = true;
    m.fileCount = 3;
    m.in.contextRemaining = 12;
    int copies = 0, stops = 0, toggles = 0;
    std::vector<bool> hovers;
    IslandSessionRowView::Actions a;
    a.copyFallback = [&] { ++copies; };
    a.stopVoice = [&] { ++stops; };
    a.filesHovered = [&](bool h) { hovers.push_back(h); };
    a.toggleFiles = [&] { ++toggles; };
    IslandSessionRowView row(m, a);
    row.resize(604, row.sizeHint().height());
    row.show();
    EXPECT_EQ(row.objectName(), "island.row.019a-files");
    ASSERT_NE(row.copyButton(), nullptr);
    // The button is built with the row and merely hidden, so the pointer has to be non-null even
    // before hovering.
    EXPECT_FALSE(row.copyButton()->isVisible()) << "only while the pointer is over the row";
    row.setHovering(true);
    QApplication::processEvents();
    EXPECT_TRUE(row.copyButton()->isVisible());
    kittest::save(kittest::render(row, 2, Qt::black), "island-row-buttons@2x");
    // The first line's pieces stand side by side inside the row.
    std::vector<QRect> seen;
    // The row is still in its hovering state, so the copy button takes up room too. This is the
    // fullest the first line gets, and the case in which overlaps would show.
    for (const char* name : {"headline", "stopVoiceButton", "copyFallbackButton", "contextPill", "statusChip", "age"}) {
        auto* w = row.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(row.rect().contains(w->geometry())) << name;
        for (const auto& other : seen) EXPECT_FALSE(other.intersects(w->geometry())) << name;
        seen.push_back(w->geometry());
    }
    QTest::mouseClick(row.copyButton(), Qt::LeftButton);
    EXPECT_EQ(copies, 1);
    row.setHovering(false);
    EXPECT_FALSE(row.copyButton()->isVisible());

    ASSERT_NE(row.stopVoiceButton(), nullptr);
    EXPECT_EQ(row.stopVoiceButton()->accessibleName(), "停止播报");
    // Hovering has just been switched off, so this also shows that the stop button, unlike the
    // copy button, can be used without the pointer over the row.
    QTest::mouseClick(row.stopVoiceButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);

    auto* chip = row.filesChip();
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->accessibleName(), "3 个附件");
    EXPECT_EQ(row.findChild<RunText*>("filesCount")->text(), "3");
    EXPECT_TRUE(row.rect().contains(*row.filesFrame()));
    // sendEvent delivers at once and does not take ownership, so events on the stack are fine and
    // the callbacks have run by the time the list is compared.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(chip, &enter);
    QApplication::sendEvent(chip, &leave);
    EXPECT_EQ(hovers, (std::vector{true, false}));
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(copies, 1) << "the chip is not the copy button";

    // Without the fallback, the voice or files, none of the three is there.
    IslandRowModel plain = m;
    // Each of the three conditions is reversed on a copy of the model. The pieces must then be
    // absent altogether, as null pointers, not just hidden.
    plain.canReturnDirectly = true;
    plain.speaking = false;
    plain.fileCount.reset();
    IslandSessionRowView quiet2(plain);
    EXPECT_EQ(quiet2.copyButton(), nullptr);
    EXPECT_EQ(quiet2.stopVoiceButton(), nullptr);
    EXPECT_EQ(quiet2.filesChip(), nullptr);
}

TEST(ResultBubbleView, ReplyInMarkdownScrollsWhenTall) {
    kittest::QuietAnimations quiet;
    ResultBubbleView::Bubble bubble;
    bubble.key = "result:s1";
    bubble.summary = "修好了登录测试的时序问题";
    bubble.reply =
        "## 做了什么\n\n- 把等待改成了**显式同步**\n- 新增 `waitForLogin()` 辅助函数\n\n"
        "```\nnpm test -- login\n```\n\n测试在 CI 上连续跑了 50 次都通过。";
    QWidget container;
    container.resize(604, 520);
    ResultBubbleView view(&container);
    // The last argument limits the height of the body. 400 leaves room for the whole reply, so no
    // indicators are expected. The later call with 60 forces scrolling.
    view.show(bubble, {120, 60, 260, 18}, 520, 400);
    EXPECT_NE(view.reply(), nullptr) << "the reply is drawn as Markdown";
    const QString shown = view.reply()->toPlainText();
    EXPECT_TRUE(shown.contains("把等待改成了显式同步")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("**")) << "emphasis is drawn, not shown as marks";
    EXPECT_FALSE(view.scrollIndicatorsShown());
    // The width follows the text between two bounds: 200, which the short placeholder at the end
    // gets exactly, and 460, which a long reply may not pass.
    EXPECT_GT(view.width(), 200) << "a long line widens the bubble";
    EXPECT_LE(view.width(), 460);
    auto* summary = view.findChild<QLabel*>("bubbleSummary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->accessibleName(), "AI 总结：修好了登录测试的时序问题");
    for (double dpr : {1.0, 2.0})
        kittest::save(kittest::render(container, dpr, Qt::black),
                      "island-result-bubble-markdown@" + std::to_string(int(dpr)) + "x");

    std::string copied;
    view.onCopy = [&](const std::string& text) { copied = text; };
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    // What is shown and what is copied differ on purpose: the drawn text has no ** marks, while
    // the clipboard text must still have them.
    EXPECT_EQ(copied, bubble.reply) << "the Markdown source is copied";
    EXPECT_TRUE(view.copied());
    EXPECT_EQ(view.copyButton()->text(), "已拷贝");

    // Taller than the limit: it scrolls inside, with indicators.
    view.show(bubble, {120, 60, 260, 18}, 520, 60);
    // The same view is shown again with the same bubble, so show() has to lay everything out
    // afresh instead of keeping the earlier height.
    EXPECT_TRUE(view.scrollIndicatorsShown());
    EXPECT_EQ(view.body()->height(), 60);

    // Nothing found: the plain line, no copy button.
    bubble.reply.clear();
    // The view has just shown a Markdown reply. With neither reply nor summary, that widget must
    // be gone and reply() null, while the copy button stays as a hidden child.
    bubble.summary.reset();
    view.show(bubble, {120, 60, 260, 18}, 520, 240);
    EXPECT_EQ(view.reply(), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>("bubblePlaceholder")->text(), "没有找到这条任务的最终回复。");
    EXPECT_FALSE(view.copyButton()->isVisibleTo(&view));
    EXPECT_EQ(view.width(), 200) << "a short text keeps the narrowest bubble";
}

namespace {

// Stands in for the island's outside actions and only notes them, so a test can check what was
// asked for and in what order while nothing is really archived or removed. Most calls share one
// list as "verb id". Archiving keeps its own, because there the grouping of ids in one call
// matters.
class RecordingViewActions final : public IslandViewActions {
public:
    void archive(const std::vector<CodingSession>& sessions) override {
        std::vector<std::string> ids;
        for (const auto& s : sessions) ids.push_back(s.id());
        archived.push_back(ids);
    }
    void copyFallback(const CodingSession& s) override { calls.push_back("copyFallback " + s.id()); }
    void copyResumeCommand(const CodingSession& s) override { calls.push_back("copyResume " + s.id()); }
    bool confirmRemove(const CodingSession& s) override {
        // The question is noted before the answer is given, so a declined removal leaves "confirm"
        // as the last entry and an accepted one is followed by "remove".
        calls.push_back("confirm " + s.id());
        return confirms;
    }
    void removeTask(const CodingSession& s) override { calls.push_back("remove " + s.id()); }
    void stopVoice() override { calls.push_back("stopVoice"); }
    void setSoundEnabled(bool on) override { calls.push_back(on ? "sound on" : "sound off"); }
    void newTask() override { calls.push_back("newTask"); }
    bool confirms = false;
    std::vector<std::vector<std::string>> archived;
    std::vector<std::string> calls;
};

// Fixed answers for the row details. Only Claude sessions have artifacts, and a single session is
// speaking, so only that session's row should get a stop button. Ids here carry the provider
// prefix, as CodingSession::id() does.
class Details final : public IslandRowDetails {
public:
    std::vector<AgentUsage> usage(Date) const override {
        // The date passed in is ignored. The windows are counted from a fixed point on the test
        // clock, so the meters do not change between refreshes.
        const Date at = islandtest::at(1000);
        return {{CodingProvider::claude, {{"5h", 20, at + 2h}, {"7d", 40, at + 48h}}, at},
                {CodingProvider::codex, {{"5h", 60, at + 2h}, {"7d", 30, at + 48h}}, at}};
    }
    bool hasArtifacts(const CodingSession& s) const override { return s.provider == CodingProvider::claude; }
    std::optional<std::string> speakingSessionID() const override { return "claude:c-done"; }
};

// Matches the whole title, including any count in it, and looks only at the menu's own items, not
// into submenus. A missing title is recorded as a failure, but the test carries on.
void trigger(QMenu& menu, const QString& title) {
    for (auto* action : menu.actions())
        if (action->text() == title) return action->trigger();
    ADD_FAILURE() << "no menu item " << title.toStdString();
}

}  // namespace

TEST(IslandRootView, RowMenuButtonsMetersAndBubbleActThroughTheIsland) {
    kittest::QuietAnimations quiet;
    islandtest::Rig rig;
    auto& island = rig.start();
    CodingSession done, running, failed;
    done.sessionID = "c-done";
    done.provider = CodingProvider::claude;
    done.claudeJobID = "a1b2c3d4";  // a background job the menu can remove
    done.source = "background";
    done.cwd = "/home/dev/zadadizu";
    done.status = CodingSessionStatus::completed;
    done.title = "写发布说明";
    done.lastActivityAt = islandtest::at(900);
    // The other two sessions start as copies of the finished one and then change only what
    // matters. The job ID has to be cleared on both, or they would look like removable background
    // jobs as well.
    running = done;
    running.sessionID = "019a-run";
    running.provider = CodingProvider::codex;
    running.claudeJobID.reset();
    running.status = CodingSessionStatus::running;
    failed = done;
    failed.sessionID = "c-failed";
    failed.claudeJobID.reset();
    failed.status = CodingSessionStatus::failed;
    rig.monitor->list = {done, running, failed};
    // The files are keyed by the prefixed id, not the bare session ID. Sessions and files must
    // both be set before publish() for the island to see them together. The two paths give the
    // chip its count of 2.
    rig.monitor->producedFiles["claude:c-done"] = {"/home/dev/zadadizu/NOTES.md", "/home/dev/zadadizu/dist/app.tar"};
    rig.publish();

    auto defaults = std::make_shared<MemoryUserDefaults>();
    RecordingViewActions actions;
    Details details;
    // The root is declared after the rig, the actions and the details it holds pointers to, so it
    // is destroyed before them.
    IslandRootView root(defaults);
    root.resize(712, 612);
    root.bind(island, rig.monitor.get(), &details);
    root.setViewActions(&actions);
    root.setClock(rig.clock);
    root.show();
    island.renderExpanded(true);
    // Expanding takes two steps: drain() runs what the island put on the rig's queue, then
    // processEvents() lets the widgets catch up. Rows can be looked up only after both.
    rig.queue->drain();
    QApplication::processEvents();
    ASSERT_TRUE(root.expanded());
    auto rows = root.expandedContent()->rows();
    ASSERT_EQ(rows.size(), 3u);
    IslandSessionRowView* doneRow = root.expandedContent()->findChild<IslandSessionRowView*>("island.row.c-done");
    ASSERT_NE(doneRow, nullptr);

    // Without a parent the menu belongs to the unique_ptr alone, so it can be triggered again
    // below after the island has collapsed.
    std::unique_ptr<QMenu> menu(doneRow->makeContextMenu(nullptr));
    trigger(*menu, "打开");
    ASSERT_EQ(rig.monitor->opened.size(), 1u);
    EXPECT_EQ(rig.monitor->opened[0].id(), "claude:c-done");
    trigger(*menu, "标为已读");
    EXPECT_EQ(rig.monitor->marked, (std::vector<std::string>{"claude:c-done"}));
    trigger(*menu, "归档");
    trigger(*menu, "归档全部已结束的任务（2）");
    // The first entry is this row alone. The second is every ended session, completed and failed
    // but not running, which makes the 2 in the title. The recorder archives nothing, so the first
    // session is counted again.
    EXPECT_EQ(actions.archived,
              (std::vector<std::vector<std::string>>{{"claude:c-done"}, {"claude:c-done", "claude:c-failed"}}));
    trigger(*menu, "复制会话 ID");
    // The clipboard gets the bare session ID, without the "claude:" prefix that the recorded ids
    // carry.
    EXPECT_EQ(rig.clipboard->text(), std::optional<std::string>("c-done"));
    trigger(*menu, "复制连接命令");
    EXPECT_EQ(actions.calls.back(), "copyResume claude:c-done");

    // Removal: the island collapses first; a declined alert removes nothing.
    trigger(*menu, "移除…");
    rig.queue->drain();
    // The island must be collapsed by the time the question is recorded. The second attempt starts
    // from the collapsed state and runs through to the removal once the answer is yes.
    EXPECT_FALSE(island.expanded.current());
    EXPECT_EQ(actions.calls.back(), "confirm claude:c-done");
    actions.confirms = true;
    trigger(*menu, "移除…");
    EXPECT_EQ(actions.calls.back(), "remove claude:c-done");

    // Expanded again: the announcement's stop button and the files chip.
    island.renderExpanded(true);
    rig.queue->drain();
    QApplication::processEvents();
    // The row is looked up again because collapsing and expanding may have rebuilt the rows, which
    // would leave the earlier pointer dangling.
    doneRow = root.expandedContent()->findChild<IslandSessionRowView*>("island.row.c-done");
    ASSERT_NE(doneRow, nullptr);
    ASSERT_NE(doneRow->stopVoiceButton(), nullptr);
    QTest::mouseClick(doneRow->stopVoiceButton(), Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(), "stopVoice");
    ASSERT_NE(doneRow->filesChip(), nullptr);
    EXPECT_EQ(doneRow->filesChip()->accessibleName(), "2 个附件");
    QTest::mouseClick(doneRow->filesChip(), Qt::LeftButton);
    rig.queue->drain();
    // The bubble is checked before its key is read, since there is nothing to dereference when
    // none is shown. The key is "files:" followed by the prefixed session id.
    ASSERT_TRUE(island.resultBubble.current());
    EXPECT_EQ(island.resultBubble.current()->key, "files:claude:c-done");
    QApplication::processEvents();
    EXPECT_TRUE(root.bubble()->isVisible()) << "the files bubble stands beside its chip";
    const QRect chip = inAncestor(doneRow->filesChip(), &root);
    const QRect bubble = root.bubble()->geometry();
    // Only the vertical positions count: the bubble must lie wholly below or wholly above the
    // chip, whichever side has room.
    EXPECT_TRUE(bubble.top() >= chip.bottom() || bubble.bottom() <= chip.top()) << "beside the chip, not over it";
    kittest::save(kittest::render(root, 2), "island-expanded-files-bubble@2x");

    // The header's sound button turns the setting over; new task collapses, then asks for the panel.
    QTest::mouseClick(root.expandedContent()->header()->findChild<QPushButton*>("island.header.sound"), Qt::LeftButton);
    // One click gives "sound off", so the setting was on before. The button passes on the new
    // state, not the old one.
    EXPECT_EQ(actions.calls.back(), "sound off");
    QTest::mouseClick(root.expandedContent()->header()->findChild<QPushButton*>("island.header.newTask"), Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(), "newTask");
    EXPECT_FALSE(island.expanded.current());
    island.renderExpanded(true);
    rig.queue->drain();
    QApplication::processEvents();

    // A meter dropped one place over plays the drop sound.
    const auto meters = root.expandedContent()->headerMeters();
    ASSERT_EQ(meters.size(), 2u);
    // 80 points is a little over one place of 70 and rounds to one, so the two meters swap. This
    // time the drop goes through the island to the rig's sounds rather than to a callback set by
    // the test.
    drag(meters[0], 80);
    EXPECT_EQ(rig.sounds->count(IslandInterfaceSound::drop), 1);
    EXPECT_EQ(storedOrder(*defaults), "codex,claude");
    // The island is stopped while the root and the details bound to it are still alive, before the
    // locals are destroyed.
    island.stop();
}
