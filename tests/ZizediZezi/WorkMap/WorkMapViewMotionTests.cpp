// The work map's motion on the kit's clock: folds glide, the summary card settles open and shut.
#include "ZizediZezi/WorkMap/WorkMapView.h"

#include "tests/ZizediZezi/WorkMap/WorkMapRig.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace settingstest;
using namespace workmaptest;
using Kind = WorkMapView::Item::Kind;

namespace {

// What the view was asked to paint between two looks, what the window holds on the server and
// the panel drawn afresh; `left` blanks what a grab draws otherwise than the window.
struct Frames : QObject {
    Frames(WorkMapView& view, QWidget* panel, std::function<QImage(QImage)> left = {})
        : panel(panel), left(std::move(left)) {
        view.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    long paintedArea() const {
        long area = 0;
        for (const QRect& part : painted) area += long(part.width()) * part.height();
        return area;
    }
    QImage blank(QImage image) const { return left ? left(std::move(image)) : image; }
    // Whether the window holds the panel drawn afresh; keeps both pictures where not.
    bool sentAsDrawnAfresh(const char* name) const {
        const QImage shown =
            blank(panel->screen()->grabWindow(panel->winId()).toImage().convertToFormat(QImage::Format_RGB32));
        const QImage whole = blank(panel->grab().toImage().convertToFormat(QImage::Format_RGB32));
        if (shown == whole) return true;
        kittest::save(shown, std::string(name) + "-sent");
        kittest::save(whole, std::string(name) + "-fresh");
        return false;
    }
    QWidget* panel;
    std::function<QImage(QImage)> left;
    QRegion painted;
};

}  // namespace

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

// A hover eases in and back out over a task and a project: each of its steps draws only that
// piece again (not the window), and the window then holds exactly what the whole map drawn
// afresh shows.
TEST(WorkMapMotion, AHoverDrawsOnlyItsPieceAgainAndTheWindowLooksAsDrawnAfresh) {
    Rig rig;
    WorkMapView& view = rig.shown();
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    clock.advance(3);
    QApplication::processEvents();
    ASSERT_TRUE(view.grown());
    ASSERT_FALSE(view.growingIn());
    QWidget* panel = rig.window->panel();
    Frames paints(view, panel);
    std::vector<std::string> targets;
    for (const Kind kind : {Kind::leaf, Kind::project})
        for (const auto& item : view.items())
            if (item.kind == kind) {
                targets.push_back(item.probeName);
                break;
            }
    ASSERT_EQ(targets.size(), 2u);
    const QPoint away(3, view.height() - 3);
    ASSERT_EQ(view.itemAt(away), nullptr);
    const int window = view.width() * view.height();
    // Once over the map and away: the first frame at rest may draw the window whole.
    rig.move(rig.centreOf(targets[0]));
    rig.move(away);
    for (int step = 0; step < 30; ++step) clock.advance(1.0 / 60), QApplication::processEvents();
    for (const std::string& target : targets) {
        for (const bool in : {true, false}) {
            SCOPED_TRACE(target + (in ? ", hovered" : ", left"));
            rig.move(in ? rig.centreOf(target) : away);
            for (int step = 0; step < 12; ++step) {
                SCOPED_TRACE(step);
                paints.painted = QRegion();
                clock.advance(1.0 / 60);
                QApplication::processEvents();
                const long area = paints.paintedArea();
                EXPECT_LT(area, window / 8) << "the window drawn again, not the piece";
                if (!paints.sentAsDrawnAfresh("workmap-hover")) FAIL() << "the window differs from the map drawn afresh";
            }
        }
    }
    clock.setDisabled(true);
}

// A drag by whole pixels moves what the window holds and draws only the strips it uncovers and
// what stays in place over the map (the fade, the header, the card, the zoom control); after
// every step, with the pulses going on, the window holds exactly the map drawn afresh.
TEST(WorkMapMotion, ADragDrawsOnlyWhatItUncoversAndTheWindowLooksAsDrawnAfresh) {
    Rig rig;
    WorkMapView& view = rig.shown();
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    clock.advance(3);
    QApplication::processEvents();
    ASSERT_TRUE(view.grown());
    ASSERT_FALSE(view.growingIn());
    QWidget* panel = rig.window->panel();
    Frames paints(view, panel);
    const auto drag = [&](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    const QPoint start(view.width() / 2, view.height() - 20);
    ASSERT_EQ(view.itemAt(start), nullptr);
    const int window = view.width() * view.height();
    // A frame at rest first: the window comes from the map's picture.
    view.update();
    QApplication::processEvents();
    drag(QEvent::MouseButtonPress, start);
    // Right and up, then left and down, some steps with a pulse's frame between them.
    const QPoint steps[] = {{4, 0}, {9, -3}, {21, -17}, {22, -30}, {10, -12}, {-15, 6}, {-40, 25}, {-41, 25}};
    int step = 0;
    for (const QPoint& to : steps) {
        SCOPED_TRACE(step);
        paints.painted = QRegion();
        drag(QEvent::MouseMove, start + to);
        if (step++ % 2) clock.advance(1.0 / 60);
        QApplication::processEvents();
        const long area = paints.paintedArea();
        EXPECT_LT(area, window / 2) << "the window drawn again, not what the drag uncovered";
        if (!paints.sentAsDrawnAfresh("workmap-drag")) FAIL() << "the window differs from the map drawn afresh";
    }
    drag(QEvent::MouseButtonRelease, start + steps[std::size(steps) - 1]);
    clock.setDisabled(true);
}

// The map shown with `sessions` and at rest, then hidden, shown and growing in again, its
// frames recorded (the summary card, which fades in through effects of its own that a grab
// draws otherwise than the window, left out).
std::unique_ptr<Frames> growingInAgain(Rig& rig, const std::vector<CodingSession>& sessions) {
    WorkMapView& view = rig.shown(sessions);
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    clock.advance(3);
    QApplication::processEvents();
    EXPECT_FALSE(view.growingIn());
    QWidget* panel = rig.window->panel();
    auto paints = std::make_unique<Frames>(view, panel, [&view, panel](QImage image) {
        QPainter(&image).fillRect(view.card()->geometry().translated(view.mapTo(panel, QPoint())), Qt::black);
        return image;
    });
    rig.move(QPoint(2, view.height() - 2));
    view.hide();
    view.show();
    view.regrow();
    rig.run();
    QApplication::processEvents();
    EXPECT_TRUE(view.growingIn());
    return paints;
}

// Growing in, a frame draws again only where the map looks different from the last frame (the
// nodes and branches whose entrance moved), and after every frame the window holds exactly the
// map drawn afresh at that moment of the grow-in.
TEST(WorkMapMotion, AGrowInFrameDrawsOnlyWhatGrewAndTheWindowLooksAsDrawnAfresh) {
    Rig rig;
    std::vector<CodingSession> sessions = day();
    for (int i = 0; i < 24; ++i)
        sessions.push_back(task(i % 2 ? CodingProvider::claude : CodingProvider::codex, "g-" + std::to_string(i),
                                "任务 " + std::to_string(i), "/srv/zz-map/grow-" + std::to_string(i % 6), 2 + i,
                                i % 5 == 0 ? CodingSessionStatus::running : CodingSessionStatus::completed));
    const auto recorded = growingInAgain(rig, sessions);
    ASSERT_FALSE(HasFailure());
    Frames& paints = *recorded;
    WorkMapView& view = *rig.window->view();
    auto& clock = kit::AnimationClock::shared();
    const long window = long(view.width()) * view.height();
    long drawn = 0;
    int frames = 0;
    while (view.growingIn()) {
        SCOPED_TRACE(frames);
        ASSERT_LT(frames, 600) << "the grow-in never ends";
        paints.painted = QRegion();
        clock.advance(1.0 / 60);
        QApplication::processEvents();
        if (!view.growingIn()) break;  // its last frame draws the map at rest whole
        ++frames;
        drawn += paints.paintedArea();
        if (!paints.sentAsDrawnAfresh("workmap-grow")) FAIL() << "the window differs from the map drawn afresh";
    }
    ASSERT_GT(frames, 30);
    EXPECT_LT(drawn, frames * window / 2) << "the grow-in's frames drew the window whole";
    clock.setDisabled(true);
}

// A piece whose entrance has reached its look at rest (whole, its scale within a quarter of a
// pixel of its size) is not drawn again while its spring settles: the grow-in's later frames
// draw only what still moves (the pulses' rings), and the window still holds the map drawn
// afresh.
TEST(WorkMapMotion, AGrowInFrameLeavesWhatLooksAsAtRest) {
    Rig rig;
    std::vector<CodingSession> sessions;
    for (int i = 0; i < 30; ++i)
        sessions.push_back(task(i % 2 ? CodingProvider::claude : CodingProvider::codex, "s-" + std::to_string(i),
                                "任务 " + std::to_string(i), "/srv/zz-map/settle-" + std::to_string(i % 5), 2 + i));
    const auto recorded = growingInAgain(rig, sessions);
    ASSERT_FALSE(HasFailure());
    Frames& paints = *recorded;
    WorkMapView& view = *rig.window->view();
    auto& clock = kit::AnimationClock::shared();
    double elapsed = 0;
    int late = 0;
    long lateDrawn = 0;
    while (view.growingIn()) {
        SCOPED_TRACE(elapsed);
        ASSERT_LT(elapsed, 10) << "the grow-in never ends";
        paints.painted = QRegion();
        clock.advance(1.0 / 60);
        elapsed += 1.0 / 60;
        QApplication::processEvents();
        if (!view.growingIn()) break;  // its last frame draws the map at rest whole
        const long area = paints.paintedArea();
        if (!paints.sentAsDrawnAfresh("workmap-settle")) FAIL() << "the window differs from the map drawn afresh";
        // The last task starts 0.52 s in and at this scale looks as at rest about 0.75 s later;
        // the grow-in goes on until the last spring has settled, at about 1.54 s.
        if (elapsed < 1.3) continue;
        ++late;
        lateDrawn += area;
    }
    ASSERT_GT(late, 10);
    EXPECT_EQ(lateDrawn, 0) << "pieces that look as at rest drawn again";
    clock.setDisabled(true);
}
