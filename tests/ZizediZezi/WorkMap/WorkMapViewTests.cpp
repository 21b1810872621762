// The work map's painted view on a manual clock and queue, animations off: the painted tree's
// frames, hover, folds and their sounds, a task's click, the zoom percentages and the wheel rule,
// the pulses at rest while hidden, and renders of every state saved for a person to look at.
#include "VevivaCore/AI/AISummaryConfig.h"
#include "VevivaCore/Alerts/InterfaceSound.h"
#include "VevivaCore/Monitor/CodexMonitorModel.h"
#include "VevivaCore/WorkMap/MapSurface.h"
#include "ZizediZezi/Kit/Palette.h"
#include "ZizediZezi/Kit/UiProbe.h"
#include "ZizediZezi/Shell/ClosedWindowContent.h"
#include "ZizediZezi/WorkMap/MapStyles.h"
#include "ZizediZezi/WorkMap/WorkMapChrome.h"
#include "ZizediZezi/WorkMap/WorkMapView.h"
#include "ZizediZezi/WorkMap/WorkMapWindow.h"
#include "tests/VevivaCore/AI/FakeChat.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"
#include "tests/ZizediZezi/Settings/SettingsTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace settingstest;
using namespace workmaptest;
using Kind = WorkMapView::Item::Kind;

TEST(WorkMapView, GroupsTodaysSessionsAndPlacesEveryNodeWhereTheLayoutPutsIt) {
    Rig rig;
    WorkMapView& view = rig.shown();
    ASSERT_EQ(view.content(), WorkMapView::Content::map);
    // Yesterday's task is left out; three projects, latest first.
    ASSERT_EQ(view.groups().size(), 3u);
    EXPECT_EQ(view.groups()[0].project, "web");
    EXPECT_EQ(view.groups()[1].project, "api");
    EXPECT_EQ(view.groups()[2].project, "site");
    EXPECT_EQ(rig.window->view()->header()->tallyLabel()->text().toStdString(), "3 个项目 · 5 个任务");

    // Projects on both sides: fitted into the window (never enlarged), its centre 65 points below
    // the window's (the card open), and each node where the layout puts it.
    const MapLayout layout({2, 2, 1});
    const double fit = MapSurface::fitScale(Size{double(view.width()), double(view.height())}, 150, layout.size);
    EXPECT_LT(fit, 1);
    EXPECT_DOUBLE_EQ(view.scale(), fit);
    EXPECT_EQ(view.percent().toStdString(), MapSurface::percent(fit));
    const QPointF centre = QPointF(view.width() / 2.0, view.height() / 2.0 + 65);
    const auto at = [&](Point p) {
        return centre + QPointF(p.x - layout.size.width / 2, p.y - layout.size.height / 2) * fit;
    };
    const auto frame = [&](const std::string& name) {
        for (const auto& painted : view.paintedItems())
            if (painted.name == name) return painted.rect;
        ADD_FAILURE() << name;
        return QRect();
    };
    EXPECT_NEAR(frame("workMap.root").center().x(), at(layout.root).x(), 1);
    EXPECT_NEAR(frame("workMap.root").center().y(), at(layout.root).y(), 1);
    EXPECT_EQ(layout.branches[1].side, -1);
    EXPECT_NEAR(frame("workMap.project.api").center().x(), at(layout.branches[1].project).x(), 1);
    EXPECT_NEAR(frame("workMap.project.api").center().y(), at(layout.branches[1].project).y(), 1);
    // A left leaf ends at its near point and its bottom lies 2 points below the branch line.
    const QRect leaf = frame("workMap.leaf.c-2");
    const QPointF near = at(layout.branches[1].leaves[0].near);
    EXPECT_NEAR(leaf.right() + 1, near.x(), 1);
    EXPECT_NEAR(leaf.bottom() + 1, near.y() + 2 * fit, 1);
    EXPECT_NEAR(leaf.height(), 30 * fit, 1);
    // Titles keep their escapes visible; an untitled task is named.
    EXPECT_EQ(rig.item("workMap.leaf.c-2")->accessibleName.toStdString(), "Add tests\\x1B[31m");
    EXPECT_EQ(rig.item("workMap.leaf.claude:k-2")->accessibleName.toStdString(), "未命名任务");
    EXPECT_EQ(rig.item("workMap.project.api")->accessibleName.toStdString(), "api，2 个任务 · 1 等你 · 1 失败，已展开");
    rig.saveMap("both-sides");
}

TEST(WorkMapView, HoverFoldsAndTheirSounds) {
    Rig rig;
    WorkMapView& view = rig.shown();
    const std::string web = view.groups()[0].key;
    const double fit = view.scale();
    EXPECT_EQ(view.knobVisibility(web), 0);

    // Over the project node: its knob shows; a late exit of a node never clears a newer hover.
    rig.move(rig.centreOf("workMap.project.web"));
    EXPECT_EQ(view.hovered(), "p:" + web);
    EXPECT_EQ(view.knobVisibility(web), 1);
    view.hover("claude:k-1", true);
    view.hover("p:" + web, false);
    EXPECT_EQ(view.hovered(), "claude:k-1");
    view.hover("claude:k-1", false);
    EXPECT_FALSE(view.hovered());
    rig.move(rig.centreOf("workMap.project.web"));
    rig.saveMap("hovered-knob");

    // A click on the project folds it (collapse), again unfolds it (expand).
    rig.click(rig.centreOf("workMap.project.web"));
    EXPECT_TRUE(view.folded().contains(web));
    EXPECT_FALSE(rig.item("workMap.leaf.claude:k-1"));
    EXPECT_EQ(rig.sounds.played, std::vector<Sound>{Sound::collapse});
    EXPECT_DOUBLE_EQ(view.scale(), fit) << "folding never refits";
    rig.saveMap("folded");
    rig.click(rig.centreOf("workMap.knob.web"));
    EXPECT_FALSE(view.folded().contains(web));
    EXPECT_EQ(rig.sounds.played, (std::vector<Sound>{Sound::collapse, Sound::expand}));

    // Fold all folds exactly today's projects, then opens them all.
    MapHeader* header = view.header();
    EXPECT_EQ(header->foldButton()->toolTip().toStdString(), "全部收起");
    header->foldButton()->click();
    EXPECT_TRUE(view.allFolded());
    EXPECT_EQ(view.folded().size(), 3u);
    EXPECT_EQ(header->foldButton()->symbol(), "rectangle.expand.vertical");
    EXPECT_EQ(header->foldButton()->toolTip().toStdString(), "全部展开");
    header->foldButton()->click();
    EXPECT_TRUE(view.folded().empty());
    EXPECT_EQ(rig.sounds.played.back(), Sound::expand);
    EXPECT_EQ(rig.sounds.played.size(), 4u);
}

TEST(WorkMapView, ATaskClickPlaysExpandAndCopiesItsResumeCommandOrId) {
    Rig rig;
    rig.shown();
    rig.click(rig.centreOf("workMap.leaf.c-1"));
    rig.click(rig.centreOf("workMap.leaf.claude:k-1"));
    // No Claude Code here to resume with: only the Codex id is copied (the monitor says why).
    EXPECT_EQ(rig.navigation->copied, std::vector<std::string>{"c-1"});
    EXPECT_EQ(rig.sounds.played, (std::vector<Sound>{Sound::expand, Sound::expand}));
    EXPECT_EQ(rig.item("workMap.leaf.c-1")->tooltip.toStdString(), "重构解析器\nCodex CLI · 点击复制 ID");
    EXPECT_EQ(rig.item("workMap.leaf.claude:k-1")->tooltip.toStdString(),
              "Fix the login redirect\nClaude Code · 点击复制恢复命令");

    // A screen reader finds the painted nodes as the surface's children, and presses them.
    QAccessibleInterface* surface = QAccessible::queryAccessibleInterface(rig.window->view());
    ASSERT_TRUE(surface);
    QAccessibleInterface* node = nullptr;
    for (int i = 0; i < surface->childCount(); ++i)
        if (QAccessibleInterface* child = surface->child(i); child && child->text(QAccessible::Name) == "重构解析器")
            node = child;
    ASSERT_TRUE(node);
    EXPECT_EQ(node->text(QAccessible::Description).toStdString(), "重构解析器\nCodex CLI · 点击复制 ID");
    EXPECT_EQ(surface->indexOfChild(node) >= 0, true);
    EXPECT_EQ(node->rect().center(), rig.window->view()->mapToGlobal(rig.centreOf("workMap.leaf.c-1")));
    ASSERT_TRUE(node->actionInterface());
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(rig.navigation->copied, (std::vector<std::string>{"c-1", "c-1"}));
}

TEST(WorkMapView, ZoomStepsKeysAndTheWheelOfThisPanelAlone) {
    Rig rig;
    WorkMapView& view = rig.shown();
    QWidget* panel = rig.window->panel();
    // One project: the map fits at 100%.
    WorkMapView& one = rig.shown({task(CodingProvider::codex, "c-1", "重构解析器", "/srv/zz-map/web", 3)});
    ASSERT_EQ(&one, &view);
    EXPECT_EQ(view.percent().toStdString(), "100%");
    std::vector<std::string> seen;
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(panel, Qt::Key_Equal, Qt::ControlModifier);
        seen.push_back(view.percent().toStdString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"125%", "156%", "195%", "244%", "300%", "300%"}));
    EXPECT_EQ(view.zoomControl()->percentLabel()->text().toStdString(), "300%");
    QTest::keyClick(panel, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(view.percent().toStdString(), "100%");
    QTest::keyClick(panel, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view.percent().toStdString(), "80%");
    view.zoomControl()->fitButton()->click();

    // Ctrl and a notch of the wheel over the panel zoom it; over another window nothing moves.
    const auto wheel = [](QWindow* window, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(200, 200), QPointF(200, 200), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(window, &event);
    };
    ASSERT_TRUE(panel->windowHandle());
    wheel(panel->windowHandle(), Qt::ControlModifier);
    EXPECT_NEAR(rig.window->viewport().zoom(), 1.04, 1e-9);
    wheel(panel->windowHandle(), Qt::NoModifier);
    EXPECT_EQ(rig.window->viewport().pan().height, 12);
    QWidget other;
    other.resize(300, 200);
    other.show();
    other.createWinId();
    wheel(other.windowHandle(), Qt::ControlModifier);
    EXPECT_NEAR(rig.window->viewport().zoom(), 1.04, 1e-9);

    // A drag of the map joins the pan; one shorter than 2 points moves nothing.
    const Size before = rig.window->viewport().pan();
    const QPoint empty(60, view.height() - 60);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, empty);
    QMouseEvent small(QEvent::MouseMove, QPointF(empty) + QPointF(1, 1), view.mapToGlobal(QPointF(empty)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &small);
    QMouseEvent far(QEvent::MouseMove, QPointF(empty) + QPointF(40, -30), view.mapToGlobal(QPointF(empty)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &far);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, empty + QPoint(40, -30));
    EXPECT_EQ(rig.window->viewport().pan().width, before.width + 40);
    EXPECT_EQ(rig.window->viewport().pan().height, before.height - 30);
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_EQ(rig.window->viewport().pan(), Size{});
    EXPECT_EQ(rig.window->viewport().zoom(), 1.0);
}

// Pinch: the percentage follows the running magnification, unlimited; its end stores the
// zoom within 0.3…3.0.
TEST(WorkMapView, APinchZoomsLiveAndSettlesWithinTheLimits) {
    Rig rig;
    WorkMapView& view = rig.shown({task(CodingProvider::codex, "c-1", "重构解析器", "/srv/zz-map/web", 3)});
    ASSERT_EQ(view.percent().toStdString(), "100%");
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(200, 200), QPointF(200, 200),
                                  view.mapToGlobal(QPointF(200, 200)), value, QPointF());
        QApplication::sendEvent(&view, &event);
    };
    struct Case {
        std::vector<double> steps;
        const char* live;
        const char* settled;
    };
    for (const Case& c : {Case{{0.5, 0.6, 0.5}, "360%", "300%"},   // 1.5 × 1.6 × 1.5, above the ceiling
                          Case{{-0.5, -0.5, -0.2}, "60%", "60%"},  // 3.0 × 0.5 × 0.5 × 0.8
                          Case{{-0.5, -0.5}, "15%", "30%"},        // below the floor
                          Case{{0.005}, "30%", "30%"}}) {          // too small a change to start a pinch
        gesture(Qt::BeginNativeGesture, 0);
        for (double step : c.steps) gesture(Qt::ZoomNativeGesture, step);
        EXPECT_EQ(view.percent().toStdString(), c.live);
        gesture(Qt::EndNativeGesture, 0);
        EXPECT_EQ(view.percent().toStdString(), c.settled);
        EXPECT_EQ(view.zoomControl()->percentLabel()->text().toStdString(), c.settled);
    }
}

TEST(WorkMapView, PulsesRestWhileTheMapIsOffScreen) {
    Rig rig;
    kit::AnimationClock::shared().setDisabled(false);
    WorkMapView& view = rig.shown();
    rig.run();
    EXPECT_TRUE(view.canAnimate());
    const std::size_t running = kit::AnimationClock::shared().activeCount();
    EXPECT_GE(running, 1u) << "the running and waiting tasks pulse";
    rig.window->viewport().onScreen.set(false);
    rig.run();
    EXPECT_FALSE(view.canAnimate());
    EXPECT_LT(kit::AnimationClock::shared().activeCount(), running);
    rig.window->viewport().onScreen.set(true);
    rig.run();
    EXPECT_EQ(kit::AnimationClock::shared().activeCount(), running) << "within a turn";
    kit::AnimationClock::shared().setDisabled(true);
}

TEST(WorkMapView, SummaryCardStatesAndRenders) {
    Rig rig;
    WorkMapView& view = rig.shown();
    SummaryCard* card = view.card();
    ASSERT_TRUE(shown(card));
    EXPECT_EQ(card->width(), 400);
    EXPECT_TRUE(shown(card->settingsLink())) << "no model configured";
    EXPECT_FALSE(card->factLabels().empty());
    // The card and the toolbar lie apart.
    EXPECT_FALSE(QRect(card->mapTo(&view, QPoint()), card->size())
                     .intersects(QRect(view.header()->reloadButton()->mapTo(&view, QPoint()), QSize(28, 28))));
    rig.saveMap("card-facts");

    card->settingsLink()->click();
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0], MainPane::model);
    EXPECT_FALSE(rig.window->panel()->isVisible()) << "the map gives way to the settings";

    // With a model: the pill asks; while it runs the placeholder breathes; then the overview.
    AISummaryConfig::update(ConfigStore(rig.config.path()), [](AISummaryConfig& c) {
        c.endpoint = "https://127.0.0.1:9/v1";
        c.apiKey = "k";
        c.model = "m";
    });
    rig.shown();
    EXPECT_TRUE(rig.window->recap().hasModel()) << "read again at each showing";
    ASSERT_TRUE(shown(card->pill()));
    EXPECT_EQ(card->pill()->text().toStdString(), "用 AI 总结今天");
    card->pill()->click();
    rig.run();
    EXPECT_TRUE(shown(card->placeholder()));
    EXPECT_FALSE(card->pill()->isEnabled());
    rig.saveMap("card-placeholder");
    ASSERT_EQ(rig.chat->pending(), 1u);
    rig.chat->answer(
        R"({"overview":"今天主要在修登录跳转，API 的测试还在等确认。","projects":[{"name":"web","summary":"登录跳转已修好"}]})");
    rig.run();
    EXPECT_TRUE(shown(card->recapLabel()));
    EXPECT_EQ(card->pill()->text().toStdString(), "重新总结");
    EXPECT_TRUE(shown(card->footnoteLabel()));
    EXPECT_EQ(rig.item("workMap.project.web")->accessibleName.toStdString(), "web，登录跳转已修好，已展开");
    rig.saveMap("card-recap");

    card->pill()->click();
    rig.run();
    rig.chat->fail("quota exceeded");
    rig.run();
    EXPECT_TRUE(shown(card->errorLabel()));
    EXPECT_TRUE(shown(card->recapLabel())) << "the earlier recap stays";
    rig.saveMap("card-error");

    // Closed, the card hugs its title and the map rises 20 points.
    view.header()->summaryButton()->click();
    rig.run();
    EXPECT_FALSE(shown(card->body()));
    EXPECT_LT(card->width(), 400);
    EXPECT_EQ(card->width(), card->title()->idealWidth() + 28);
    rig.saveMap("card-closed");
}

TEST(WorkMapView, TheDayTurnsAtLocalMidnight) {
    Rig rig;
    WorkMapView& view = rig.shown();
    const QString today = view.dateText();
    EXPECT_EQ(view.header()->dateLabel()->text(), today);
    ASSERT_EQ(view.groups().size(), 3u);
    // Nothing is regrouped per frame; at midnight today's tasks become yesterday's.
    rig.h.queue->advance(12 * 3600 + 1);
    rig.run();
    EXPECT_TRUE(view.groups().empty());
    EXPECT_EQ(view.content(), WorkMapView::Content::empty);
    EXPECT_NE(view.header()->dateLabel()->text(), today);
}

TEST(WorkMapView, LoadingEmptyAndABusyDay) {
    Rig rig;
    rig.window->show();
    settle();
    EXPECT_EQ(rig.window->view()->content(), WorkMapView::Content::loading);
    rig.saveMap("loading");
    rig.run();
    EXPECT_EQ(rig.window->view()->content(), WorkMapView::Content::empty);
    EXPECT_EQ(rig.window->view()->header()->tallyLabel()->text().toStdString(), "还没有任务");
    EXPECT_FALSE(shown(rig.window->view()->header()->foldButton()));
    EXPECT_FALSE(shown(rig.window->view()->card()));
    rig.saveMap("empty");

    // 25 projects of 1 to 4 tasks: fitted (never below 0.3), and only what meets the window listed.
    std::vector<CodingSession> busy;
    for (int g = 0; g < 25; ++g)
        for (int t = 0; t <= g % 4; ++t)
            busy.push_back(task(CodingProvider::codex, "g" + std::to_string(g) + "-" + std::to_string(t),
                                "任务 " + std::to_string(t), "/srv/zz-map/p" + std::to_string(g), g * 5 + t,
                                t == 0 ? CodingSessionStatus::running : CodingSessionStatus::completed));
    WorkMapView& view = rig.shown(busy);
    EXPECT_EQ(view.groups().size(), 25u);
    EXPECT_LT(view.scale(), 1.0);
    EXPECT_GE(view.scale(), 0.3);
    EXPECT_EQ(view.percent().toStdString(), MapSurface::percent(view.scale()));
    rig.saveMap("25-groups");
}

namespace {

// The day with every title marked by the publish it came in, and one task more in each.
std::vector<CodingSession> publishedDay(int publish) {
    auto sessions = day();
    for (auto& session : sessions) session.title = "v" + std::to_string(publish) + " " + session.title;
    sessions.push_back(task(CodingProvider::codex, "c-new-" + std::to_string(publish), "新任务",
                            "/srv/zz-map/new-" + std::to_string(publish % 2), 1));
    return sessions;
}

// The publish whose data the map groups (its running task's mark).
int publishShown(const WorkMapView& view) {
    for (const auto& group : view.groups())
        for (const auto& session : group.sessions)
            if (session.sessionID == "k-1") return std::stoi(session.title.substr(1));
    return -1;
}

// What the map shows: every element's texts and place, the tally and the render.
struct Shown {
    std::vector<std::string> elements;
    std::string tally;
    QImage render;
};
Shown shownBy(WorkMapView& view) {
    Shown out;
    const auto place = [](QRectF r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "×" +
               std::to_string(r.height());
    };
    for (const auto& item : view.items())
        out.elements.push_back(item.probeName + " | " + item.tooltip.toStdString() + " | " +
                               item.accessibleName.toStdString() + " | " + place(item.rect));
    for (const auto& painted : view.paintedItems()) out.elements.push_back(painted.name + " @ " + place(painted.rect));
    out.tally = view.header()->tallyLabel()->text().toStdString();
    out.render = kittest::render(view, 1, Qt::black);
    return out;
}

}  // namespace

// Publishes are regrouped away from the main thread: until a result is in, the map shows what it
// showed; whatever order the results come in, it never goes back to an older publish; and it
// ends as the map shown with the newest data at once, a fold made meanwhile kept.
TEST(WorkMapView, PublishesAreRegroupedAwayFromTheMainThreadAndTheNewestStays) {
    struct Case {
        const char* name;
        bool newestFirst;
        bool foldMeanwhile;
    };
    for (const Case& c : {Case{"results in order", false, false}, Case{"the newest result first", true, false},
                          Case{"a fold while regrouping", true, true}}) {
        SCOPED_TRACE(c.name);
        auto groupings = std::make_shared<HeldGroupings>();
        Rig rig(groupings);
        WorkMapView& view = rig.shown(publishedDay(0));
        ASSERT_EQ(publishShown(view), 0);
        const auto web = std::find_if(view.groups().begin(), view.groups().end(),
                                      [](const ProjectGroup& group) { return group.project == "web"; });
        ASSERT_NE(web, view.groups().end());
        const std::string folded = web->key;
        for (int publish = 1; publish <= 3; ++publish) {
            rig.window->history().sessions.set(publishedDay(publish));
            rig.h.queue->drain();
            settle();
            EXPECT_EQ(publishShown(view), 0) << publish;
        }
        if (c.foldMeanwhile) view.toggleFold(folded);
        std::vector<int> shownAfterEach;
        while (c.newestFirst ? groupings->runNewest() : groupings->runOldest()) {
            rig.h.queue->drain();
            settle();
            shownAfterEach.push_back(publishShown(view));
        }
        EXPECT_TRUE(std::is_sorted(shownAfterEach.begin(), shownAfterEach.end()));
        EXPECT_EQ(publishShown(view), 3);

        Rig fresh;
        WorkMapView& direct = fresh.shown(publishedDay(3));
        if (c.foldMeanwhile) direct.toggleFold(folded);
        fresh.run();
        rig.run();
        const Shown regrouped = shownBy(view), atOnce = shownBy(direct);
        EXPECT_EQ(regrouped.elements, atOnce.elements);
        EXPECT_EQ(regrouped.tally, atOnce.tally);
        EXPECT_EQ(largestDifference(regrouped.render, atOnce.render), 0);
    }
}

// A regrouping whose map went before its result came is dropped; the map made next shows the
// newest day at once.
TEST(WorkMapView, ARegroupingOutlivingItsMapIsDropped) {
    auto groupings = std::make_shared<HeldGroupings>();
    Rig rig(groupings);
    rig.shown(publishedDay(0));
    rig.window->history().sessions.set(publishedDay(1));
    rig.h.queue->drain();
    ASSERT_EQ(groupings->count(), 1u);
    rig.window->panel()->close();
    rig.h.queue->advance(ClosedWindowContent::delay);
    ASSERT_EQ(rig.window->view(), nullptr);
    while (groupings->runOldest()) rig.h.queue->drain();

    rig.window->show();
    settle();
    ASSERT_TRUE(rig.window->view());
    EXPECT_EQ(publishShown(*rig.window->view()), 1);
}

namespace {

// A frame as the window would get it: from the map's images, or drawn afresh.
QImage renderFrame(WorkMapView& view, double ratio, bool cached) {
    view.setFrameCache(cached);
    const QImage image = kittest::render(view, ratio, Qt::black);
    view.setFrameCache(true);
    return image;
}

// Over blocks of 8 × 8 pixels averaged, the largest difference of a channel, and the mean
// difference of a channel over the whole render: the nodes growing in are their images at rest
// scaled, whose glyphs may fall a pixel from where drawing them at that size puts them; a node
// missing, stale or at another opacity differs far more.
struct Blocks {
    int most = 0;
    double mean = 0;
};
Blocks blockDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return {255, 255};
    constexpr int side = 8;
    Blocks out;
    double total = 0;
    for (int y = 0; y + side <= a.height(); y += side)
        for (int x = 0; x + side <= a.width(); x += side) {
            int sums[2][3] = {};
            for (int dy = 0; dy < side; ++dy)
                for (int dx = 0; dx < side; ++dx) {
                    const QRgb p = a.pixel(x + dx, y + dy), q = b.pixel(x + dx, y + dy);
                    sums[0][0] += qRed(p), sums[0][1] += qGreen(p), sums[0][2] += qBlue(p);
                    sums[1][0] += qRed(q), sums[1][1] += qGreen(q), sums[1][2] += qBlue(q);
                    total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
                }
            for (int c = 0; c < 3; ++c) out.most = std::max(out.most, std::abs(sums[0][c] - sums[1][c]) / (side * side));
        }
    out.mean = total / (3.0 * a.width() * a.height());
    return out;
}

// The map drawn once and moved as an image looks as the map drawn afresh after every kind of
// change: each step follows frames that filled the image, then two frames are drawn with it
// (the first may draw directly, the second fills it again) and compared with one drawn without.
// Clipped edges may round a little differently; a stale image differs far more. The grow-in's
// frames scale and fade the nodes' images: compared over blocks and on the whole.
TEST(WorkMapView, TheMapDrawnOnceLooksAsTheMapDrawnAfresh) {
    Rig rig;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    std::vector<CodingSession> sessions = day();
    for (int i = 0; i < 40; ++i)
        sessions.push_back(task(CodingProvider::claude, "m-" + std::to_string(i), "任务 " + std::to_string(i),
                                "/srv/zz-map/many-" + std::to_string(i % 5), 1 + i,
                                i % 9 == 0 ? CodingSessionStatus::running : CodingSessionStatus::completed));
    WorkMapView& view = rig.shown(sessions);
    rig.run();
    clock.advance(3);  // grown in
    ASSERT_TRUE(view.canAnimate());
    ASSERT_TRUE(view.grown());
    double ratio = 1;
    const auto render = [&](bool cached) { return renderFrame(view, ratio, cached); };
    const auto centre = [&](const std::string& probeName) { return rig.centreOf(probeName); };
    const auto press = [&](QPoint at, QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    const std::string project = "workMap.project." + view.groups().front().project;
    struct Step {
        const char* name;
        std::function<void()> change;
        bool growing = false;
    };
    QPoint held;  // where a drag holds the map
    // Shown again after being hidden, as the panel does: nothing drawn is kept.
    const auto regrow = [&](double after) {
        view.hide();
        view.show();
        view.regrow();
        rig.run();
        clock.advance(after);
    };
    const std::vector<Step> steps = {
        {"at rest", [] {}},
        {"the pulses a moment on", [&] { clock.advance(0.4); }},
        {"a task hovered, half way", [&] { rig.move(centre("workMap.leaf.c-1")), clock.advance(0.05); }},
        {"its hover settled", [&] { clock.advance(1); }},
        {"a project hovered: its knob shows", [&] { rig.move(centre(project)), clock.advance(0.05); }},
        {"the pointer gone", [&] { rig.move(QPoint(2, view.height() - 2)), clock.advance(1); }},
        {"a project folded", [&] { view.toggleFold(view.groups().front().key), clock.advance(2); }},
        {"a task's state changed",
         [&] {
             sessions.front().status = CodingSessionStatus::completed;
             rig.window->history().sessions.set(sessions);
             rig.run();
             clock.advance(2);
         }},
        {"zoomed in", [&] { view.zoomIn(), clock.advance(2); }},
        {"dragged by whole pixels",
         [&] {
             held = QPoint(view.width() / 2, view.height() - 40);
             press(held, QEvent::MouseButtonPress, Qt::LeftButton);
             press(held += QPoint(37, -23), QEvent::MouseMove, Qt::LeftButton);
         }},
        // Past the edge of what the image held: the part it had moves over, the rest is drawn.
        {"dragged on, past the image's edge",
         [&] { press(held += QPoint(view.width() / 2, -view.height() / 3), QEvent::MouseMove, Qt::LeftButton); }},
        {"dragged back the other way", [&] { press(held -= QPoint(view.width(), 20), QEvent::MouseMove, Qt::LeftButton); }},
        // The pulses stop: no ring stays where the window was not, to be dragged in later.
        {"animations off, dragged back past the edge",
         [&] {
             clock.setDisabled(true);
             press(held += QPoint(view.width() * 3 / 4, view.height() / 3), QEvent::MouseMove, Qt::LeftButton);
         }},
        {"let go",
         [&] {
             press(held, QEvent::MouseButtonRelease, {});
             clock.setDisabled(false);
         }},
        {"growing in again: the first tasks", [&] { regrow(0.32); }, true},
        {"most tasks growing", [&] { clock.advance(0.2); }, true},
        {"the last tasks growing", [&] { clock.advance(0.3); }, true},
        {"settling", [&] { clock.advance(0.35); }, true},
        {"grown in", [&] { clock.advance(1.5); }},
        {"twice the pixels", [&] { ratio = 2; }},
        {"growing in at twice the pixels", [&] { regrow(0.5); }, true},
        {"grown in at twice the pixels", [&] { clock.advance(2); }},
    };
    for (const auto& step : steps) {
        render(true), render(true);
        step.change();
        for (int frame = 0; frame < 2; ++frame) {
            const QImage cached = render(true);
            if (step.growing) {
                EXPECT_GT(view.spritesMade(), 0) << step.name << ": the tasks grow in from their images";
                const Blocks difference = blockDifference(cached, render(false));
                EXPECT_LE(difference.most, 48) << step.name << ", frame " << frame;
                EXPECT_LE(difference.mean, 1.0) << step.name << ", frame " << frame;
            } else EXPECT_LE(largestDifference(cached, render(false)), 12) << step.name << ", frame " << frame;
        }
    }
    rig.saveMap("drawn-once");
    clock.setDisabled(true);
}

// A task held in its hovered look is drawn into the map's image once, when its hover settles;
// the frames after it are copies until something on the map moves again, and once the pointer
// has gone it is drawn back at rest once.
TEST(WorkMapView, AHoverHeldStillIsDrawnIntoTheImageOnce) {
    Rig rig;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    std::vector<CodingSession> sessions;  // none pulses: the rings are drawn every frame
    for (int i = 0; i < 12; ++i)
        sessions.push_back(task(CodingProvider::codex, "q-" + std::to_string(i), "任务 " + std::to_string(i),
                                "/srv/zz-map/quiet-" + std::to_string(i % 3), 1 + i));
    WorkMapView& view = rig.shown(sessions);
    rig.run();
    clock.advance(3);  // grown in
    const auto frame = [&] { return kittest::render(view, 1, Qt::black); };
    const auto drawnBy = [&](int frames) {
        const long before = view.picturePartsDrawn();
        for (int i = 0; i < frames; ++i) frame();
        return view.picturePartsDrawn() - before;
    };
    const auto fresh = [&] {
        view.setFrameCache(false);
        const QImage out = frame();
        view.setFrameCache(true);
        return out;
    };
    frame(), frame();
    EXPECT_EQ(drawnBy(2), 0) << "at rest: copies";
    rig.move(rig.centreOf("workMap.leaf.q-4"));
    ASSERT_EQ(view.hovered(), std::optional<std::string>("q-4"));
    clock.advance(0.05);
    EXPECT_GT(drawnBy(1), 0) << "the hover on its way";
    clock.advance(1);
    EXPECT_GT(drawnBy(1), 0) << "settled: drawn as it now stays";
    EXPECT_EQ(drawnBy(3), 0) << "held still";
    EXPECT_LE(largestDifference(frame(), fresh()), 12) << "the image shows it hovered";
    rig.move(QPoint(2, view.height() - 2));
    clock.advance(0.05);
    EXPECT_GT(drawnBy(1), 0) << "on its way back";
    clock.advance(1);
    EXPECT_GT(drawnBy(1), 0) << "back at rest";
    EXPECT_EQ(drawnBy(2), 0);
    EXPECT_LE(largestDifference(frame(), fresh()), 12) << "the image shows it at rest";
    clock.setDisabled(true);
}

// Thirty Codex tasks over four folders, enough for the grow-in to draw its picture over several turns.
std::vector<CodingSession> thirtyTasks(const std::string& id, const std::string& folder,
                                       const std::function<CodingSessionStatus(int)>& status) {
    std::vector<CodingSession> sessions;
    for (int i = 0; i < 30; ++i)
        sessions.push_back(task(CodingProvider::codex, id + "-" + std::to_string(i), "任务 " + std::to_string(i),
                                "/srv/zz-map/" + folder + "-" + std::to_string(i % 4), 1 + i, status(i)));
    return sessions;
}

// While the map grows in, its sprites and then its picture at rest are made a few at a time in
// the event loop's turns between the frames, at rest whatever the pointer does meanwhile; the frame that ends
// the grow-in shows it with a task hovered during the grow-in drawn hovered, as the map drawn
// afresh looks.
TEST(WorkMapView, ThePictureAtRestIsDrawnBetweenTheFramesOfTheGrowIn) {
    Rig rig;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    WorkMapView& view = rig.shown(thirtyTasks(
        "a", "ahead", [](int i) { return i % 7 == 0 ? CodingSessionStatus::running : CodingSessionStatus::completed; }));
    rig.run();
    clock.advance(3);
    rig.move(QPoint(2, view.height() - 2));
    const auto frame = [&] { return renderFrame(view, 1, true); };
    frame(), frame();
    view.hide();
    view.show();
    view.regrow();
    rig.run();
    // No frame has anything growing yet: the sprites come from the turns after the showing,
    // at least one a turn.
    EXPECT_GT(view.spritesMade(), 10) << "the sprites made between the frames";
    clock.advance(0.3);
    ASSERT_TRUE(view.growingIn());
    const long before = view.picturePartsDrawn();
    frame(), frame();
    EXPECT_EQ(view.picturePartsDrawn(), before) << "a frame of the grow-in draws none of it";
    rig.move(rig.centreOf("workMap.leaf.a-5"));
    ASSERT_EQ(view.hovered(), std::optional<std::string>("a-5"));
    rig.run();
    EXPECT_GT(view.picturePartsDrawn(), before) << "then the picture drawn";
    for (int i = 0; i < 20 && view.growingIn(); ++i) {
        clock.advance(0.1);
        frame();
        rig.run();
    }
    ASSERT_FALSE(view.growingIn());
    const QImage grown = frame();
    EXPECT_LE(largestDifference(grown, renderFrame(view, 1, false)), 12) << "the task hovered, the rest at rest";
    EXPECT_LE(largestDifference(frame(), renderFrame(view, 1, false)), 12);
    clock.setDisabled(true);
}

// A map grown in while its picture at rest is still owed stays on its images, drawing no
// frame, until the event loop's turns have drawn the picture, and its frame after that copies
// the picture; owed half a second past the growth, the frame that ends it draws the rest.
TEST(WorkMapView, AGrownMapWaitsForItsPictureAtRestForAMoment) {
    Rig rig;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    WorkMapView& view = rig.shown(thirtyTasks("w", "wait", [](int) { return CodingSessionStatus::completed; }));
    rig.run();
    clock.advance(3);
    rig.move(QPoint(2, view.height() - 2));
    const auto frame = [&] { return renderFrame(view, 1, true); };
    struct Case {
        const char* name;
        bool turns;    // the event loop turns once the growth is over
        double after;  // seconds past the growth
        bool waits;
    };
    for (const Case& c : {Case{"the picture drawn in the turns", true, 0.1, true},
                          Case{"the picture owed past the wait", false, 0.6, false}}) {
        SCOPED_TRACE(c.name);
        frame(), frame();
        view.hide();
        view.show();
        view.regrow();
        rig.run();
        clock.advance(0.3);
        frame(), frame();  // the picture started ahead, none of it drawn
        ASSERT_TRUE(view.growingIn());
        clock.advance(Reveal::settledAfter() - 0.3 + c.after);
        EXPECT_EQ(view.growingIn(), c.waits) << "grown, the picture owed";
        if (!c.waits) {
            const long before = view.picturePartsDrawn();
            EXPECT_LE(largestDifference(frame(), renderFrame(view, 1, false)), 12);
            EXPECT_GT(view.picturePartsDrawn(), before) << "the frame that ends it draws the rest";
            continue;
        }
        // Each turn draws a share of the picture by the wall clock: as many turns as it takes.
        if (c.turns)
            for (int turn = 0; turn < 1000 && view.owesPicture(); ++turn) rig.run();
        ASSERT_FALSE(view.owesPicture());
        clock.advance(0.02);
        EXPECT_FALSE(view.growingIn()) << "the picture whole";
        const long before = view.picturePartsDrawn();
        EXPECT_LE(largestDifference(frame(), renderFrame(view, 1, false)), 12);
        EXPECT_EQ(view.picturePartsDrawn(), before) << "the frame copies the picture";
    }
    clock.setDisabled(true);
}

}  // namespace

namespace {

// The map shown and grown in, the pointer off every node.
WorkMapView& grownIn(Rig& rig, const std::vector<CodingSession>& sessions) {
    WorkMapView& view = rig.shown(sessions);
    rig.run();
    kit::AnimationClock::shared().advance(3);
    rig.move(QPoint(2, view.height() - 2));
    return view;
}

// The sum over `area` of every channel's difference between two renders.
double inkBetween(const QImage& a, const QImage& b, const QRect& area) {
    double total = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return total;
}

}  // namespace

// While the map grows in, the tasks' lines are their images at rest cut where the line drawn
// afresh ends (a hairline's dash counted in pixels, a wider pen's along the line): in the gap
// between each project and its tasks, where only those lines lie, a frame from the images
// draws as much line as the frame drawn afresh, at one and two pixels a point and zoomed in.
// The images are made before the motion starts and let go once the map has grown in.
TEST(WorkMapView, GrowingLinesFromTheirImagesReachAsFarAsDrawnAfresh) {
    Rig rig;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    std::vector<CodingSession> sessions = day();
    for (int i = 0; i < 40; ++i)
        sessions.push_back(task(CodingProvider::codex, "g-" + std::to_string(i), "任务 " + std::to_string(i),
                                "/srv/zz-map/grow-" + std::to_string(i % 4), 1 + i));
    WorkMapView& view = grownIn(rig, sessions);
    const auto render = [&](double ratio, bool cached) { return renderFrame(view, ratio, cached); };
    // Between each project's shadow and its nearest task, in the render's pixels.
    const auto gaps = [&](double ratio) {
        std::vector<QRect> out;
        for (const auto& project : view.items()) {
            if (project.kind != WorkMapView::Item::Kind::project) continue;
            const QRectF node = view.placeOf(project);
            std::optional<QRectF> tasks;
            for (const auto& leaf : view.items())
                if (leaf.kind == WorkMapView::Item::Kind::leaf && leaf.group == project.group)
                    tasks = tasks ? tasks->united(view.placeOf(leaf)) : view.placeOf(leaf);
            if (!tasks) continue;
            const double shadow = 24 * view.scale();
            const QRectF gap =
                tasks->center().x() > node.center().x()
                    ? QRectF(QPointF(node.right() + shadow, tasks->top()), QPointF(tasks->left() - 1, tasks->bottom()))
                    : QRectF(QPointF(tasks->right() + 1, tasks->top()), QPointF(node.left() - shadow, tasks->bottom()));
            const QRect pixels =
                QRectF(gap.topLeft() * ratio, gap.bottomRight() * ratio).toAlignedRect().adjusted(1, 1, -1, -1) &
                QRect(QPoint(), view.size() * ratio).adjusted(0, 130 * int(ratio), 0, 0);  // below the header
            if (pixels.width() > 4 && pixels.height() > 4) out.push_back(pixels);
        }
        return out;
    };
    struct Case {
        const char* name;
        double ratio;
        int zoom;  // steps in (out: below 0)
    };
    for (const Case& c : {Case{"zoomed out: hairlines", 2, -4}, Case{"fitted", 1, 0}, Case{"zoomed in: wider pens", 2, 2}}) {
        SCOPED_TRACE(c.name);
        view.fit();
        for (int step = 0; step < std::abs(c.zoom); ++step) c.zoom > 0 ? view.zoomIn() : view.zoomOut();
        clock.advance(2);
        render(c.ratio, true);  // the device of the frames to come
        view.hide();
        view.show();
        view.regrow();
        rig.h.queue->drain();  // the motion starts; no frame drawn yet
        EXPECT_GT(view.spritesMade(), 0) << "made before the first frame";
        rig.run();
        const QImage bare = render(c.ratio, false);  // nothing grown yet: the backdrop alone
        const auto areas = gaps(c.ratio);
        ASSERT_FALSE(areas.empty());
        double now = 0;
        for (double at : {0.38, 0.46, 0.55, 0.7}) {
            clock.advance(at - now);
            now = at;
            ASSERT_TRUE(view.growingIn());
            const QImage cached = render(c.ratio, true), fresh = render(c.ratio, false);
            double line = 0, off = 0;
            for (const QRect& area : areas) line += inkBetween(fresh, bare, area), off += inkBetween(cached, fresh, area);
            EXPECT_GT(line, 0) << "at " << at << " s the lines are growing";
            EXPECT_LE(off, 0.1 * line) << "at " << at << " s";
        }
        clock.advance(3);
        render(c.ratio, true);
        EXPECT_FALSE(view.growingIn());
        EXPECT_EQ(view.spritesMade(), 0) << "let go once grown in";
    }
    clock.setDisabled(true);
}

// While the map grows in, a task whose dot pulses is drawn from its images with its ring and
// dot drawn between them each frame: around each such task a frame so drawn looks as one drawn
// afresh, while it grows and once grown (the rest of the map still growing), at several points
// of its ring's spread, fitted and zoomed in at twice the pixels. Over blocks of 8 × 8 pixels
// a scaled image's softer glyphs average out; a ring or dot missing, doubled or left as it was
// when the image was made, or a missing time, does not.
TEST(WorkMapView, PulsingTasksGrowInFromTheirImagesWithTheirRingsDrawnEachFrame) {
    Rig rig;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    std::vector<CodingSession> sessions;
    for (int i = 0; i < 36; ++i)
        sessions.push_back(task(i % 2 ? CodingProvider::claude : CodingProvider::codex, "p-" + std::to_string(i),
                                "任务 Pulse " + std::to_string(i), "/srv/zz-map/pulse-" + std::to_string(i % 4), 1 + i,
                                i >= 8  ? CodingSessionStatus::completed
                                : i % 2 ? CodingSessionStatus::waiting
                                        : CodingSessionStatus::running));
    std::vector<std::string> pulsing;
    for (const auto& session : sessions)
        if (session.status != CodingSessionStatus::completed) pulsing.push_back("workMap.leaf." + session.id());
    WorkMapView& view = grownIn(rig, sessions);
    const auto render = [&](double ratio, bool cached) { return renderFrame(view, ratio, cached); };
    struct Case {
        const char* name;
        double ratio;
        int zoom;  // steps in
    };
    for (const Case& c : {Case{"fitted", 1, 0}, Case{"zoomed in", 2, 1}}) {
        SCOPED_TRACE(c.name);
        view.fit();
        for (int step = 0; step < c.zoom; ++step) view.zoomIn();
        clock.advance(2);
        render(c.ratio, true);  // the device of the frames to come
        view.hide();
        view.show();
        view.regrow();
        rig.run();
        double now = 0;
        for (double at : {0.55, 0.7, 1.0, 1.2, 1.45}) {
            clock.advance(at - now);
            now = at;
            ASSERT_TRUE(view.growingIn());
            const QImage cached = render(c.ratio, true);
            EXPECT_EQ(view.pulsesFromSprites(), int(pulsing.size())) << "at " << at << " s, from their images";
            const QImage fresh = render(c.ratio, false);
            for (const auto& name : pulsing) {
                const QRectF place = view.placeOf(*rig.item(name));
                const QRect around =
                    QRectF(place.topLeft() * c.ratio, place.bottomRight() * c.ratio).toAlignedRect().adjusted(-4, -4, 4, 4) &
                    cached.rect();
                ASSERT_FALSE(around.isEmpty()) << name;
                EXPECT_LE(blockDifference(cached.copy(around), fresh.copy(around)).most, 24) << name << " at " << at << " s";
            }
        }
        clock.advance(3);
        render(c.ratio, true);
        EXPECT_FALSE(view.growingIn());
    }
    clock.setDisabled(true);
}
