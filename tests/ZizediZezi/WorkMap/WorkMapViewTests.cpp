// The work map on a manual clock and queue, animations off: what the window does on each show,
// the painted tree's frames, hover, folds and their sounds, a task's click, the zoom
// percentages and the wheel rule, the pulses at rest while hidden, and renders of every state
// saved for a person to look at.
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

#include <QGraphicsOpacityEffect>
#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>

using namespace settingstest;
using monitortest::Harness;
using testsupport::FakeChat;
using testsupport::TempDir;
using Kind = WorkMapView::Item::Kind;
using Sound = AlertSound::Interface;

namespace {

// Noon (UTC) of a fixed day; the map reckons its day in UTC here.
const Date noon = dateFromSeconds(1'765'800'000 - 1'765'800'000 % 86400 + 43200);

CodingSession task(CodingProvider provider, std::string id, std::string title, std::string cwd, double minutesAgo,
                   CodingSessionStatus status = CodingSessionStatus::completed) {
    CodingSession s;
    s.sessionID = std::move(id);
    s.provider = provider;
    s.title = std::move(title);
    s.cwd = std::move(cwd);
    s.source = "cli";
    s.status = status;
    s.updatedAt = noon - std::chrono::seconds(static_cast<long>(minutesAgo * 60));
    s.lastActivityAt = s.updatedAt;
    return s;
}

std::vector<CodingSession> day() {
    using P = CodingProvider;
    using S = CodingSessionStatus;
    return {
        task(P::claude, "k-1", "Fix the login redirect", "/srv/zz-map/web", 5, S::running),
        task(P::codex, "c-1", "重构解析器", "/srv/zz-map/web", 30),
        task(P::codex, "c-2", "Add tests\x1b[31m", "/srv/zz-map/api", 12, S::waiting),
        task(P::claude, "k-2", "", "/srv/zz-map/api", 50, S::failed),
        task(P::codex, "c-3", "整理 README 和 CHANGELOG", "/srv/zz-map/site", 70),
        task(P::codex, "c-old", "昨天的任务", "/srv/zz-map/site", 60 * 14),
    };
}

class RecordingSounds {
public:
    std::vector<Sound> played;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<InterfaceSound> gate;
    RecordingSounds() {
        defaults->set(InterfaceSound::soundEnabledKey, true);
        gate = std::make_shared<InterfaceSound>(defaults, [this](Sound sound, double) { played.push_back(sound); });
    }
};

class CopyingNavigation final : public NavigationServices {
public:
    std::vector<std::string> copied;
    void copyText(const std::string& text) override { copied.push_back(text); }
    bool openURL(const std::string&) override { return true; }
};

struct Rig {
    kittest::QuietAnimations quiet;
    Harness h;
    std::shared_ptr<CopyingNavigation> navigation = std::make_shared<CopyingNavigation>();
    CodexMonitorModel& monitor;
    TempDir config;
    std::shared_ptr<FakeChat> chat = std::make_shared<FakeChat>();
    RecordingSounds sounds;
    std::unique_ptr<WorkMapWindow> window;

    Rig()
        : monitor((h.customize = [this](MonitorDependencies& d) { d.services.navigation = navigation; }, h.make())) {
        h.clock->set(noon);
        monitor.workMapEnabled.set(true);
        WorkMapWindow::Dependencies d;
        d.monitor = std::shared_ptr<CodexMonitorModel>(&monitor, [](CodexMonitorModel*) {});
        d.openSettings = [this](std::optional<MainPane> pane) { opened.push_back(pane); };
        d.mainQueue = h.queue;
        d.executor = h.executor;
        d.clock = h.clock;
        d.store = ConfigStore(config.path());
        d.chat = chat;
        d.sounds = sounds.gate;
        d.calendar = [] { return *LocalCalendar::inZone("UTC"); };
        window = std::make_unique<WorkMapWindow>(std::move(d));
    }
    std::vector<std::optional<MainPane>> opened;

    // Shows the map with the day's sessions loaded.
    WorkMapView& shown(std::vector<CodingSession> sessions = day()) {
        window->show();
        EXPECT_TRUE(window->panel());
        run();  // the real load of the empty homes
        window->history().sessions.set(std::move(sessions));
        window->history().loadedAt.set(noon);
        window->history().isLoading.set(false);
        run();
        return *window->view();
    }
    void run() {
        for (int i = 0; i < 4; ++i) {
            h.executor->runAll();
            h.queue->drain();
            settle();
        }
    }
    const WorkMapView::Item* item(const std::string& probeName) {
        for (const auto& item : window->view()->items())
            if (item.probeName == probeName) return &item;
        return nullptr;
    }
    QPoint centreOf(const std::string& probeName) {
        const auto* found = item(probeName);
        EXPECT_TRUE(found) << probeName;
        if (!found) return {};
        WorkMapView& view = *window->view();
        for (const auto& painted : view.paintedItems())
            if (painted.name == probeName) return painted.rect.center();
        return {};
    }
    void move(const QPoint& at) {
        QMouseEvent event(QEvent::MouseMove, at, window->view()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window->view(), &event);
    }
    void click(const QPoint& at) {
        QTest::mouseClick(window->view(), Qt::LeftButton, Qt::NoModifier, at);
        run();
    }
    void saveMap(const std::string& name) {
        kittest::save(window->panel()->grab().toImage(), "workmap-" + name);
    }
};

TEST(WorkMapWindow, ShowsOnlyWhenSwitchedOnAndCountsShowingsFromHidden) {
    Rig rig;
    rig.monitor.workMapEnabled.set(false);
    rig.window->show();
    EXPECT_FALSE(rig.window->panel());
    EXPECT_FALSE(rig.window->history().isLoading());
    EXPECT_EQ(rig.window->viewport().shown(), 0);

    rig.monitor.workMapEnabled.set(true);
    rig.window->show();
    QWidget* panel = rig.window->panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle().toStdString(), "今日图谱");
    EXPECT_EQ(panel->size(), QSize(1100, 700));
    EXPECT_EQ(panel->minimumSize(), QSize(720, 480));
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(rig.window->history().isLoading()) << "every show reloads";
    EXPECT_EQ(rig.window->viewport().shown(), 1);
    EXPECT_TRUE(rig.window->viewport().onScreen());
    EXPECT_EQ(rig.window->view()->content(), WorkMapView::Content::loading);
    EXPECT_FALSE(rig.window->view()->header()->reloadButton()->isEnabled()) << "no second load while one runs";
    rig.run();
    EXPECT_TRUE(rig.window->view()->grown());
    EXPECT_EQ(rig.window->view()->content(), WorkMapView::Content::empty) << "a finished load";
    EXPECT_TRUE(rig.window->view()->header()->reloadButton()->isEnabled());
    EXPECT_EQ(rig.window->view()->header()->reloadAngle(), 0);

    // Brought forward while visible: reloaded again, no new showing.
    rig.window->history().isLoading.set(false);
    rig.window->show();
    EXPECT_TRUE(rig.window->history().isLoading());
    EXPECT_EQ(rig.window->viewport().shown(), 1);

    // Closing hides the same panel; the next show brings it back and counts.
    panel->close();
    rig.run();
    EXPECT_FALSE(rig.window->viewport().onScreen());
    rig.window->show();
    EXPECT_EQ(rig.window->panel(), panel);
    EXPECT_EQ(rig.window->viewport().shown(), 2);
    EXPECT_TRUE(rig.window->viewport().onScreen());
}

TEST(WorkMapWindow, AClosedPanelGoesAMomentLaterUnlessItCameBackAndReturnsShowingTheSame) {
    Rig rig;
    WorkMapView& view = rig.shown();
    const std::string web = rig.window->view()->groups()[0].key;
    view.toggleFold(web);
    view.zoomIn();
    rig.window->panel()->resize(900, 600);
    rig.run();
    QWidget* const first = rig.window->panel();
    const auto drawn = [&] {
        std::vector<std::pair<std::string, QRect>> out;
        for (const auto& painted : rig.window->view()->paintedItems()) out.emplace_back(painted.name, painted.rect);
        return out;
    };
    const auto before = drawn();
    const double scale = view.scale();

    // Shown again before the moment passes: the same panel stays.
    first->close();
    rig.h.queue->advance(ClosedWindowContent::delay / 2);
    rig.window->show();
    rig.h.queue->advance(ClosedWindowContent::delay);
    EXPECT_EQ(rig.window->panel(), first);
    EXPECT_TRUE(rig.window->view());

    // Closed for good: the panel and its view go, and nothing counts as on screen.
    first->close();
    rig.h.queue->advance(ClosedWindowContent::delay);
    EXPECT_EQ(rig.window->panel(), nullptr);
    EXPECT_EQ(rig.window->view(), nullptr);
    EXPECT_FALSE(rig.window->viewport().onScreen());

    // The next show makes a new one, the same size, showing the same folds, zoom and places.
    WorkMapView& again = rig.shown();
    ASSERT_TRUE(rig.window->panel());
    EXPECT_EQ(rig.window->panel()->size(), QSize(900, 600));
    EXPECT_TRUE(again.folded().contains(web));
    EXPECT_DOUBLE_EQ(again.scale(), scale);
    EXPECT_EQ(drawn(), before);
    EXPECT_EQ(rig.window->viewport().shown(), 3);
}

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
    QMouseEvent small(QEvent::MouseMove, QPointF(empty) + QPointF(1, 1), view.mapToGlobal(QPointF(empty)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &small);
    QMouseEvent far(QEvent::MouseMove, QPointF(empty) + QPointF(40, -30), view.mapToGlobal(QPointF(empty)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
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
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(200, 200),
                                  QPointF(200, 200), view.mapToGlobal(QPointF(200, 200)), value, QPointF());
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
    rig.chat->answer(R"({"overview":"今天主要在修登录跳转，API 的测试还在等确认。","projects":[{"name":"web","summary":"登录跳转已修好"}]})");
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

}  // namespace

namespace {

TEST(WorkMapMotion, AFoldGlidesOnTheKitsClockAndItsLeavesLeave) {
    Rig rig;
    // a (4 tasks) and d lie right of the root, b and c left.
    std::vector<CodingSession> sessions;
    for (int i = 0; i < 4; ++i)
        sessions.push_back(task(CodingProvider::codex, "a" + std::to_string(i), "任务", "/srv/zz-map/a", i));
    sessions.push_back(task(CodingProvider::codex, "b0", "任务", "/srv/zz-map/b", 10));
    sessions.push_back(task(CodingProvider::codex, "c0", "任务", "/srv/zz-map/c", 11));
    sessions.push_back(task(CodingProvider::codex, "d0", "任务", "/srv/zz-map/d", 12));
    WorkMapView& view = rig.shown(sessions);
    ASSERT_EQ(view.groups().size(), 4u);
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    const auto frame = [&] { return view.frameOf(*rig.item("workMap.project.d")); };
    const QRectF before = frame();
    view.toggleFold(view.groups()[0].key);
    EXPECT_EQ(frame(), before) << "the change starts where the map is drawn";
    clock.advance(0.1);
    const QRectF middle = frame();
    clock.advance(2);
    const QRectF after = frame();
    EXPECT_NE(after.top(), before.top());
    EXPECT_GT(std::abs(middle.top() - before.top()), 0.5);
    EXPECT_LT(std::abs(middle.top() - before.top()), std::abs(after.top() - before.top()));
    EXPECT_FALSE(view.gliding());

    // A task's new state moves nothing: no glide. A new task moves its neighbours: a glide.
    sessions[5].status = CodingSessionStatus::running;
    rig.window->history().sessions.set(sessions);
    rig.run();
    EXPECT_FALSE(view.gliding()) << "nothing moved";
    EXPECT_EQ(frame(), after);
    sessions.push_back(task(CodingProvider::codex, "d1", "任务", "/srv/zz-map/d", 13));
    rig.window->history().sessions.set(sessions);
    rig.run();
    EXPECT_TRUE(view.gliding()) << "a task came";
    clock.advance(2);
    EXPECT_FALSE(view.gliding());
    clock.setDisabled(true);
}

// The summary card opens and closes with the settle spring: its frame goes part way, its body
// fades in coming down the last 6 points, and closed it hugs its title again.
TEST(WorkMapMotion, TheSummaryCardSettlesOpenAndShutAndItsBodyFadesIn) {
    Rig rig;
    WorkMapView& view = rig.shown();
    SummaryCard* card = view.card();
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    const int openHeight = card->height();
    const QPoint bodyAtRest = card->body()->pos();
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card->body()->graphicsEffect());
    ASSERT_NE(fade, nullptr);

    view.header()->summaryButton()->click();
    clock.advance(0.08);
    EXPECT_TRUE(shown(card->body())) << "it fades out, not away at once";
    EXPECT_GT(card->cardSize().width(), card->title()->idealWidth() + 28);
    EXPECT_LT(card->cardSize().width(), 400);
    EXPECT_EQ(card->mask().boundingRect().size(), card->cardSize()) << "cut to its frame of the moment";
    EXPECT_LT(fade->opacity(), 1.0);
    clock.advance(2);
    EXPECT_FALSE(shown(card->body()));
    EXPECT_EQ(card->width(), card->title()->idealWidth() + 28);

    view.header()->summaryButton()->click();
    clock.advance(0.06);
    ASSERT_TRUE(shown(card->body()));
    EXPECT_GT(fade->opacity(), 0.0);
    EXPECT_LT(fade->opacity(), 1.0);
    EXPECT_LT(card->cardSize().height(), openHeight);
    EXPECT_LT(card->body()->y(), bodyAtRest.y()) << "it comes down into place";
    EXPECT_GE(card->body()->y(), bodyAtRest.y() - 6);
    rig.saveMap("card-opening");
    clock.advance(2);
    EXPECT_EQ(card->width(), 400);
    EXPECT_EQ(card->height(), openHeight);
    EXPECT_EQ(card->body()->pos(), bodyAtRest);
    EXPECT_FALSE(fade->isEnabled()) << "nothing drawn through an effect at rest";
    EXPECT_TRUE(card->mask().isEmpty());
    clock.setDisabled(true);
}

TEST(WorkMapMotion, RevealWaitsAtMostEightTenthsAndShapesHoldTheirWidths) {
    EXPECT_EQ(Reveal::progress(0.79, 2.0), 0);
    EXPECT_GT(Reveal::progress(0.85, 2.0), 0);
    EXPECT_GT(Reveal::progress(0.05, 0), 0);
    EXPECT_EQ(Reveal::progress(0.5, 0.6), 0);
    EXPECT_NEAR(Reveal::progress(10, 0.8), 1, 1e-3);
    EXPECT_DOUBLE_EQ(Reveal::scale(0), 0.86);

    // A band of constant thickness; none at all with both widths 0; well formed to the left.
    const QPainterPath band = taperBranch({0, 0}, {100, 40}, 6, 6);
    EXPECT_TRUE(band.contains(QPointF(50, 20)));
    EXPECT_TRUE(band.contains(QPointF(0.5, 2.9)));
    EXPECT_FALSE(band.contains(QPointF(0.5, 3.5)));
    EXPECT_TRUE(taperBranch({0, 0}, {100, 40}, 0, 0).boundingRect().height() <= 40);
    EXPECT_EQ(taperBranch({0, 0}, {100, 40}, 0, 0).toFillPolygon().boundingRect().width() > 0, true);
    const QPainterPath left = taperBranch({0, 0}, {-100, 40}, 8, 3);
    EXPECT_TRUE(left.contains(QPointF(-50, 20)));
    EXPECT_NEAR(left.boundingRect().left(), -100, 1e-9);
    EXPECT_NEAR(left.boundingRect().right(), 0, 1e-9);
    // A leaf's line ends in its underline, to the left for a negative one.
    const QPainterPath line = leafBranch({0, 0}, {50, 30}, -20);
    EXPECT_EQ(line.currentPosition(), QPointF(30, 30));

    // The ring spreads and fades over 1.6 s, only while the task pulses and the map may animate.
    EXPECT_FALSE(StatusPulse::ring(true, false, 0.3));
    EXPECT_FALSE(StatusPulse::ring(false, true, 0.3));
    const auto start = StatusPulse::ring(true, true, 0);
    ASSERT_TRUE(start);
    EXPECT_DOUBLE_EQ(start->scale, 1);
    EXPECT_DOUBLE_EQ(start->opacity, 0.8);
    EXPECT_GT(StatusPulse::ring(true, true, 1.5)->scale, 2.4);
    EXPECT_NEAR(StatusPulse::ring(true, true, 1.6)->scale, 1, 1e-9) << "again from the dot";
}

TEST(WorkMapMotion, ControlStylesStateTables) {
    struct Row {
        bool pressed, hovered, enabled;
        double tool, pill;
    };
    for (const Row& row : std::vector<Row>{{false, false, true, 0, 0.13},
                                           {false, true, true, 0.08, 0.2},
                                           {false, true, false, 0, 0.13},
                                           {true, true, true, 0.14, 0.26},
                                           {true, false, true, 0.14, 0.26}}) {
        EXPECT_DOUBLE_EQ(toolFill(row.pressed, row.hovered, row.enabled), row.tool);
        EXPECT_DOUBLE_EQ(pillFill(row.pressed, row.hovered, row.enabled), row.pill);
    }
}

}  // namespace

namespace {

// A frame as the window would get it: from the map's images, or drawn afresh.
QImage renderFrame(WorkMapView& view, double ratio, bool cached) {
    view.setFrameCache(cached);
    const QImage image = kittest::render(view, ratio, Qt::black);
    view.setFrameCache(true);
    return image;
}

// The largest difference of a channel between two renders of the same size.
int largestDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            most = std::max({most, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                             std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
    return most;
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
                                "/srv/zz-map/many-" + std::to_string(i % 5), 1 + i, i % 9 == 0 ? CodingSessionStatus::running
                                                                                               : CodingSessionStatus::completed));
    WorkMapView& view = rig.shown(sessions);
    rig.run();
    clock.advance(3);  // grown in
    ASSERT_TRUE(view.canAnimate());
    ASSERT_TRUE(view.grown());
    double ratio = 1;
    const auto render = [&](bool cached) { return renderFrame(view, ratio, cached); };
    const auto centre = [&](const std::string& probeName) { return rig.centreOf(probeName); };
    const auto press = [&](QPoint at, QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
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
            }
            else EXPECT_LE(largestDifference(cached, render(false)), 12) << step.name << ", frame " << frame;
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

// The still chrome is copied from images it keeps of itself: after each change, at one and two
// pixels a point, it looks as the same widget made afresh in the new state.
TEST(WorkMapChrome, KeptDrawingsFollowWhatTheyShow) {
    kittest::QuietAnimations quiet;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> before, after;
        std::function<void(QWidget&)> change;
    };
    const auto chip = [](long long count) {
        return [count] {
            auto out = std::make_unique<TallyChip>("checkmark.circle.fill", kit::Palette::green, QStringLiteral("完成"));
            out->setCount(count);
            out->resize(80, 18);  // as its row would hold it
            return std::unique_ptr<QWidget>(std::move(out));
        };
    };
    const auto button = [](const char* symbol, bool enabled) {
        return [symbol, enabled] {
            auto out = std::make_unique<MapToolButton>(symbol, QStringLiteral("帮助"));
            out->setEnabled(enabled);
            return std::unique_ptr<QWidget>(std::move(out));
        };
    };
    const std::vector<Case> cases = {
        {"a chip's count", chip(3), chip(1804), [](QWidget& w) { static_cast<TallyChip&>(w).setCount(1804); }},
        {"a button's symbol", button("text.alignleft", true), button("rectangle.compress.vertical", true),
         [](QWidget& w) { static_cast<MapToolButton&>(w).setSymbol("rectangle.compress.vertical"); }},
        {"a button switched off", button("plus", true), button("plus", false), [](QWidget& w) { w.setEnabled(false); }},
        {"a zoom control at another size",
         [] { return std::unique_ptr<QWidget>(std::make_unique<ZoomControl>()); },
         [] {
             auto out = std::make_unique<ZoomControl>();
             out->resize(out->size() + QSize(30, 6));
             return std::unique_ptr<QWidget>(std::move(out));
         },
         [](QWidget& w) { w.resize(w.size() + QSize(30, 6)); }},
        {"a zoom control's percentage",
         [] { return std::unique_ptr<QWidget>(std::make_unique<ZoomControl>()); },
         [] {
             auto out = std::make_unique<ZoomControl>();
             out->setPercent(QStringLiteral("125%"));
             return std::unique_ptr<QWidget>(std::move(out));
         },
         [](QWidget& w) { static_cast<ZoomControl&>(w).setPercent(QStringLiteral("125%")); }},
    };
    for (const Case& c : cases)
        for (double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ratio));
            auto kept = c.before();
            const QImage first = kittest::render(*kept, ratio, Qt::black);
            kittest::render(*kept, ratio, Qt::black);
            c.change(*kept);
            const QImage changed = kittest::render(*kept, ratio, Qt::black);
            auto fresh = c.after();
            const QImage expected = kittest::render(*fresh, ratio, Qt::black);
            ASSERT_EQ(changed.size(), expected.size());
            if (first.size() == expected.size()) {
                EXPECT_GT(largestDifference(first, expected), 16) << "the change shows";
            }
            EXPECT_LE(largestDifference(changed, expected), 2);
        }
    // A kept label looks as the label drawn each time.
    ZoomControl zoom;
    zoom.setPercent(QStringLiteral("125%"));
    kittest::render(zoom, 1);  // laid out
    QLabel* kept = zoom.percentLabel();
    QLabel plain(kept->text());
    plain.setFont(kept->font());
    plain.setPalette(kept->palette());
    plain.setAlignment(kept->alignment());
    plain.setFixedSize(kept->size());
    for (double ratio : {1.0, 2.0}) {
        const QImage a = kittest::render(*kept, ratio, Qt::black), b = kittest::render(plain, ratio, Qt::black);
        EXPECT_LE(largestDifference(a, b), 2) << ratio;
    }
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
            const QRectF gap = tasks->center().x() > node.center().x()
                                   ? QRectF(QPointF(node.right() + shadow, tasks->top()), QPointF(tasks->left() - 1, tasks->bottom()))
                                   : QRectF(QPointF(tasks->right() + 1, tasks->top()), QPointF(node.left() - shadow, tasks->bottom()));
            const QRect pixels = QRectF(gap.topLeft() * ratio, gap.bottomRight() * ratio).toAlignedRect().adjusted(1, 1, -1, -1) &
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
                                i >= 8    ? CodingSessionStatus::completed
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
