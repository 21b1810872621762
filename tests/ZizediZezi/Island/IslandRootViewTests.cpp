// Offscreen renders of the island's root view, opening and closing at 1× and 2×, saved under the build folder's gallery,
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
#include "tests/Support/RecordingCardServices.h"
#include "tests/ZizediZezi/Cards/CardTestSupport.h"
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
#include <QScreen>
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
using islandsamples::usageAt;
using islandsamples::widgetNow;
using kittest::inAncestor;

TEST(IslandRootView, FormsSettleAndReportHeights) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 612);
    root.setSizes({330, 30}, {680, 400}, 612);
    EXPECT_EQ(root.surfaceRect(), QRectF(191, 0, 330, 30));
    EXPECT_FALSE(root.expandedContent()->isVisibleTo(&root));
    int pressed = 0;
    root.onCompactPressed = [&] { ++pressed; };
    root.show();
    QTest::mouseClick(&root, Qt::LeftButton, {}, QPoint(356, 10));
    EXPECT_EQ(pressed, 1);
    QTest::mouseClick(&root, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(pressed, 1) << "outside the strip";
    root.setExpanded(true);
    EXPECT_EQ(root.surfaceRect(), QRectF(16, 0, 680, 400));
    EXPECT_TRUE(root.expandedContent()->isVisibleTo(&root));
    EXPECT_FALSE(root.compact()->isVisibleTo(&root));
    root.setBlocked(true);
    EXPECT_FALSE(root.glowShown()) << "the glow is the compact island's";

    std::vector<double> reports;
    root.onContentHeight = [&](double h) { reports.push_back(h); };
    IslandExpandedModel model;
    model.nothingToList = true;
    root.expandedContent()->setModel(model);
    root.measureContent();
    root.measureContent();
    ASSERT_EQ(reports.size(), 1u) << "an unchanged height is not reported again";
}

// The open island's status symbols and chips start their pulses only once it has settled open,
// 0.3 s after the change of form, and stop as it begins to close; the strip's pulse only while it
// is compact. A row's context menu goes when the island closes.
namespace {

// The widgets of a type without a meta-object of its own under `root`, in tree order.
template <class T>
std::vector<T*> widgetsOf(QWidget* root) {
    std::vector<T*> out;
    for (QWidget* widget : root->findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<T*>(widget)) out.push_back(typed);
    return out;
}

}  // namespace

TEST(IslandRootView, InnerAnimationsWaitForTheOpenIslandToSettleAndARowMenuClosesWithIt) {
    kittest::MovingAnimations moving;
    auto& clock = kit::AnimationClock::shared();
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 612);
    root.setSizes({330, 30}, {680, 400}, 612);
    IslandGlance glance;
    glance.waiting = 1;
    root.compact()->setGlance(glance, IslandCompactStyle::detailed, 0, widgetNow);
    IslandExpandedModel model;
    model.rows = {rowModel(0)};  // running: its chip lights its bars in turn
    model.attentionCount = 1;    // the header's waiting symbol pulses
    model.runningCount = 1;
    model.now = widgetNow;
    root.expandedContent()->setModel(model);
    root.show();
    QApplication::processEvents();
    ASSERT_EQ(widgetsOf<StatusSymbol>(root.compact()).size(), 1u);
    auto* strip = widgetsOf<StatusSymbol>(root.compact()).front();
    EXPECT_TRUE(strip->effects().pulsing()) << "the resting strip pulses";

    ASSERT_EQ(widgetsOf<StatusChip>(root.expandedContent()).size(), 1u);
    auto* chip = widgetsOf<StatusChip>(root.expandedContent()).front();
    StatusSymbol* header = nullptr;
    for (auto* symbol : widgetsOf<StatusSymbol>(root.expandedContent()->header()))
        if (symbol->status() == CodingSessionStatus::waiting) header = symbol;
    ASSERT_NE(header, nullptr);
    const auto animating = [&] { return chip->effects().iterativeColour() || header->effects().pulsing(); };

    root.setExpanded(true);
    EXPECT_FALSE(strip->effects().pulsing()) << "the strip stops as the island opens";
    EXPECT_FALSE(animating()) << "nothing pulses while the island opens";
    clock.advance(0.29);
    EXPECT_FALSE(animating());
    clock.advance(0.02);
    EXPECT_TRUE(chip->effects().iterativeColour()) << "0.3 s after the island opened";
    EXPECT_TRUE(header->effects().pulsing());
    // A row made while the island rests open animates at once.
    model.rows.push_back(rowModel(6));
    root.expandedContent()->setModel(model);
    const auto chips = widgetsOf<StatusChip>(root.expandedContent());
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_TRUE(chips[1]->effects().iterativeColour());

    // A row's menu is open when the island closes: it goes with it, and the pulses stop at once.
    auto* row = root.expandedContent()->rows().front();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(row, &menuEvent);
    QPointer<QMenu> menu = root.expandedContent()->openMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    root.setExpanded(false);
    EXPECT_TRUE(!menu || !menu->isVisible()) << "the menu outlived the island";
    EXPECT_FALSE(animating());
    EXPECT_TRUE(strip->effects().pulsing()) << "the strip pulses again once compact";
}

// While the open island rests, its pulsing glyphs and a running row's chip are drawn again alone, a
// few pixels each step: what every step sends the window looks exactly as the whole island drawn
// afresh.
TEST(IslandRootView, PartlyRepaintedPulsesLookAsTheIslandDrawnAfresh) {
    kittest::MovingAnimations moving;
    auto& clock = kit::AnimationClock::shared();
    IslandRootView root(std::make_shared<MemoryUserDefaults>());
    root.resize(712, 612);
    root.setSizes({330, 30}, {680, 400}, 612);
    IslandExpandedModel model;
    for (int i = 0; i < 3; ++i) model.rows.push_back(rowModel(i));  // a running row's chip lights its bars
    model.attentionCount = 1;                                       // the header's waiting symbol pulses
    model.runningCount = 1;
    model.now = widgetNow;
    root.expandedContent()->setModel(model);
    root.show();
    QApplication::processEvents();
    root.setExpanded(true);
    clock.advance(1);
    QApplication::processEvents();
    StatusSymbol* header = nullptr;
    for (auto* symbol : widgetsOf<StatusSymbol>(root.expandedContent()->header()))
        if (symbol->status() == CodingSessionStatus::waiting) header = symbol;
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->effects().ticking());
    ASSERT_FALSE(root.changingForm());

    struct Paints : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } paints;
    root.installEventFilter(&paints);
    auto sent = [&] {
        return root.screen()->grabWindow(root.winId()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    auto fresh = [&] { return root.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    std::set<double> levels;
    for (int step = 0; step < 10; ++step) {
        SCOPED_TRACE(step);
        const double shown = header->effects().opacity();
        for (int i = 0; i < 60 && header->effects().opacity() == shown; ++i) clock.advance(1.0 / 60);
        ASSERT_NE(header->effects().opacity(), shown) << "the pulse stands still";
        levels.insert(header->effects().opacity());
        paints.painted = QRegion();
        QApplication::processEvents();
        ASSERT_FALSE(paints.painted.isEmpty()) << "the step was not drawn";
        int area = 0;
        for (const QRect& part : paints.painted) area += part.width() * part.height();
        EXPECT_LT(area, 40 * 40 * 4) << "more than the glyphs drawn again";
        const QRegion drawn = paints.painted;  // a fresh drawing paints the whole island
        const QImage window = sent(), whole = fresh();
        ASSERT_EQ(window.size(), whole.size());
        // Where the step drew, the window holds what the whole island drawn afresh shows there (its
        // pixels carry no alpha of their own: their colour channels are the premultiplied drawing's).
        int differing = 0;
        QRect where;
        for (int y = 0; y < whole.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(window.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            for (int x = 0; x < whole.width(); ++x) {
                if (!drawn.contains(QPoint(x, y)) || (a[x] & 0xffffff) == (b[x] & 0xffffff)) continue;
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_EQ(differing, 0) << "pixels differ from the island drawn afresh, within " << where.x() << "," << where.y()
                                << " " << where.width() << "×" << where.height();
        if (differing) {
            kittest::save(window, "island-pulse-sent");
            kittest::save(whole, "island-pulse-fresh");
        }
    }
    EXPECT_GE(levels.size(), 5u) << "the steps covered too little of the pulse";
}

// An alarm hops the compact island twice, the second hop half a second after the first, both
// on the animation clock; with animations off it stays still.
TEST(IslandRootView, AnAlarmHopsTwiceOnTheClockAndStaysStillWhileAnimationsAreOff) {
    kittest::MovingAnimations moving;
    auto& clock = kit::AnimationClock::shared();
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 612);
    root.setSizes({330, 30}, {680, 400}, 612);
    root.setAttentionAlarm(1);
    double first = 1, second = 1;
    for (int frame = 1; frame <= 45; ++frame) {
        clock.advance(1.0 / 60);
        double& highest = frame <= 27 ? first : second;
        highest = std::max(highest, root.lift());
    }
    EXPECT_GT(first, 1.08) << "the first hop";
    EXPECT_GT(second, 1.05) << "the second hop";

    clock.advance(3);
    EXPECT_NEAR(root.lift(), 1, 1e-3);
    clock.setDisabled(true);
    root.setAttentionAlarm(2);
    for (int frame = 0; frame < 60; ++frame) {
        clock.advance(1.0 / 60);
        EXPECT_EQ(root.lift(), 1) << "a hop while animations are off";
    }
}

// A closed island over a list of `rows`, its animations on the manual clock.
struct ClosedIsland {
    kittest::QuietAnimations quiet;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root{defaults};
    ClosedIsland(int rows, double expandedHeight, std::optional<double> scrollHeightLimit = std::nullopt) {
        kit::AnimationClock::shared().setDisabled(false);
        root.resize(712, 612);
        IslandExpandedModel model;
        for (int i = 0; i < rows; ++i) model.rows.push_back(rowModel(i));
        if (scrollHeightLimit) model.scrollHeightLimit = *scrollHeightLimit;
        model.now = widgetNow;
        root.expandedContent()->setModel(model);
        root.setSizes({330, 30}, {680, expandedHeight}, 612);
    }
};

// Opening: the strip fades out from its image and the live list shows from the first frame,
// both clipped to the growing outline (nothing outside it at any frame), and every frame
// reports what it draws (the window's shape and its clicks).
TEST(IslandRootView, OpensWithinItsOutlineAndReportsEveryFrame) {
    ClosedIsland island(12, 400, 334);
    IslandRootView& root = island.root;
    auto& clock = kit::AnimationClock::shared();
    std::vector<Region> reports;
    root.onDrawnRegion = [&](const Region& region) { reports.push_back(region); };
    root.show();
    QApplication::processEvents();
    kittest::render(root, 1);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), root.drawnRegion());
    EXPECT_EQ(reports.back().bounds(), (Rect{193.5, 0, 325, 30})) << "at rest the strip alone (its top edge 2.5 in)";

    root.setExpanded(true);
    EXPECT_TRUE(root.changingForm());
    EXPECT_TRUE(root.expandedContent()->isVisible()) << "the live list from the first frame, inside the outline";
    std::size_t frames = reports.size();
    for (double at : {0.04, 0.08, 0.16}) {
        clock.advance(at - clock.now());
        const QImage image = kittest::render(root, 1).convertToFormat(QImage::Format_ARGB32);
        kittest::save(image, "island-opening-" + std::to_string(static_cast<int>(at * 100)));
        const Region drawn = root.drawnRegion();
        const QRectF surface = root.surfaceRect();
        EXPECT_GT(surface.height(), 30) << at;
        EXPECT_LT(surface.height(), 400) << at;
        // Every painted pixel lies in what the view says it draws, or touches it (an edge's
        // antialiasing; the ears' tips along the top edge aside).
        auto nearDrawn = [&](int x, int y) {
            for (double dy : {-1.5, 0.0, 1.5})
                for (double dx : {-1.5, 0.0, 1.5})
                    if (drawn.contains({x + 0.5 + dx, y + 0.5 + dy})) return true;
            return false;
        };
        std::string strays;
        for (int y = 2; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                if (qAlpha(image.pixel(x, y)) > 0 && !nearDrawn(x, y))
                    strays +=
                        " " + std::to_string(x) + "," + std::to_string(y) + ":" + std::to_string(qAlpha(image.pixel(x, y)));
        EXPECT_EQ(strays, "") << at;
        // The list is readable as soon as the outline reaches past the header: its text shows
        // wherever the outline has grown, long before the spring settles.
        const QRect shown = root.expandedContent()->geometry() & surface.toAlignedRect().adjusted(20, 0, -20, -4);
        int bright = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y)
            for (int x = shown.left(); x <= shown.right(); ++x)
                if (qGray(image.pixel(x, y)) > 160 && qAlpha(image.pixel(x, y)) > 200) ++bright;
        EXPECT_GT(bright, 20) << "the content's text inside the outline at " << at;
        EXPECT_TRUE(root.expandedContent()->isVisible()) << at;
        EXPECT_GT(reports.size(), frames) << "a frame of the morph reports its region " << at;
        frames = reports.size();
        EXPECT_EQ(reports.back(), drawn);
    }
    clock.advance(1);
    kittest::render(root, 1);
    EXPECT_FALSE(root.changingForm());
    EXPECT_TRUE(root.expandedContent()->isVisible());
    EXPECT_EQ(root.surfaceRect(), QRectF(16, 0, 680, 400));
    EXPECT_EQ(reports.back().bounds(), (Rect{18.5, 0, 675, 400}));

    // A taller content springs there instead of jumping.
    root.setSizes({330, 30}, {680, 500}, 612);
    EXPECT_EQ(root.surfaceRect().height(), 400);
    clock.advance(0.05);
    EXPECT_GT(root.surfaceRect().height(), 400);
    EXPECT_LT(root.surfaceRect().height(), 500);
    EXPECT_LE(root.expandedContent()->geometry().bottom(), root.surfaceRect().bottom()) << "the list stays inside";
    clock.advance(1);
    EXPECT_EQ(root.surfaceRect().height(), 500);
}

// Under Xwayland the panel's window is cut to what the island last said it draws (growing only,
// while the pointer is over it), and nothing outside that window is ever painted. The island
// opens while the pointer moves a few pixels along the strip at every poll: however late the
// clock's frames come after the first, the window grows with the outline and holds the whole
// list once the island rests.
TEST(IslandRootView, AWindowCutToWhatTheIslandDrawsGrowsWithTheOpeningHoweverLateItsFrames) {
    kittest::MovingAnimations moving;
    auto& clock = kit::AnimationClock::shared();
    for (const double frame : {1.0 / 60, 0.25, 0.6}) {
        SCOPED_TRACE(frame);
        QWidget window;  // the panel's native window, showing `part` of the panel
        auto* canvas = new QWidget(&window);
        canvas->setGeometry(0, 0, 712, 612);
        auto* root = new IslandRootView(std::make_shared<MemoryUserDefaults>(), canvas);
        IslandExpandedModel model;
        for (int i = 0; i < 6; ++i) model.rows.push_back(rowModel(i));
        model.now = widgetNow;
        root->expandedContent()->setModel(model);
        root->setSizes({330, 30}, {680, 400}, 612);
        QRect part;
        root->onDrawnRegion = [&](const Region& region) {
            const Rect b = region.bounds();
            part |= QRectF(b.x, b.y, b.width, b.height).toAlignedRect();
            canvas->move(-part.topLeft());
            window.setGeometry(QRect(QPoint(400, 0) + part.topLeft(), part.size()));
        };
        root->show();
        window.show();
        QApplication::processEvents();
        ASSERT_FALSE(part.isEmpty());

        root->setExpanded(true);
        QApplication::processEvents();  // the opening's first frame is painted
        int step = 0;
        for (double t = 0; t < 1.5; t += frame) {
            for (double poll = 0; poll < frame; poll += 0.05, ++step)
                QTest::mouseMove(&window, QPoint(356, 8) - part.topLeft() + QPoint(4 * (step % 3), 0));
            clock.advance(frame, frame);
            QApplication::processEvents();
        }
        EXPECT_FALSE(root->changingForm());
        ASSERT_EQ(root->surfaceRect(), QRectF(16, 0, 680, 400));
        EXPECT_TRUE(part.contains(root->surfaceRect().toAlignedRect().adjusted(2, 0, -2, 0)))
            << "the window is still cut to " << part.width() << "×" << part.height();
        auto* list = root->expandedContent()->findChild<QScrollArea*>("sessionList");
        ASSERT_TRUE(list);
        EXPECT_TRUE(window.rect().contains(QRect(list->viewport()->mapTo(&window, QPoint()), list->viewport()->size())))
            << "the list lies outside the window";
        ASSERT_EQ(root->expandedContent()->rows().size(), 6u);
        for (QWidget* row : root->expandedContent()->rows()) EXPECT_FALSE(row->visibleRegion().isEmpty());
    }
}

namespace {

// A paint device that draws nothing and notes every image drawn on it, by the key of its data
// (a newly made image has a new key), and how many were drawn.
class ImageRecorder : public QPaintDevice {
public:
    ImageRecorder(QSize size, double ratio) : size_(size), ratio_(ratio) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    std::set<qint64> keys() const { return engine_.keys; }
    int draws() const { return engine_.draws; }
    void clear() {
        engine_.keys.clear();
        engine_.draws = 0;
    }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return static_cast<int>(ratio_);
        case PdmDevicePixelRatioScaled: return static_cast<int>(ratio_ * devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        Type type() const override { return User; }
        void drawPixmap(const QRectF&, const QPixmap& pixmap, const QRectF&) override {
            keys.insert(pixmap.cacheKey());
            ++draws;
        }
        void drawImage(const QRectF&, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
            keys.insert(image.cacheKey());
            ++draws;
        }
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawTextItem(const QPointF&, const QTextItem&) override {}
        std::set<qint64> keys;
        int draws = 0;
    };
    QSize size_;
    double ratio_;
    mutable Engine engine_;
};

// A Claude Code session whose Bash permission request waits, in the row "claude:s1".
AttentionSnapshot waitingPermission() {
    AttentionSnapshot snapshot;
    snapshot.sessions = {CodingSession{.sessionID = "s1",
                                       .provider = CodingProvider::claude,
                                       .title = "给命令行加入问候",
                                       .cwd = "/home/dev/greeter",
                                       .lastActivityAt = widgetNow - 2min,
                                       .status = CodingSessionStatus::waiting}};
    AttentionSnapshot::Hook hook;
    hook.id = "H-1";
    hook.provider = CodingProvider::claude;
    hook.requestTool = "Bash";
    hook.tool = "执行命令";
    hook.detail = "npm test";
    hook.canDecide = true;
    hook.preview = ToolPreview::make("Bash", Json{{"command", "npm test"}, {"description", "运行测试"}});
    snapshot.pendingApprovals["claude:s1"] = hook;
    return snapshot;
}

// What the island hands the card section of that one waiting request, titles as they come.
AttentionSectionModel::Inputs oneRequestInputs(Date now) {
    AttentionSectionModel::Inputs inputs;
    inputs.shortTitle = [](const std::string& text, int) { return text; };
    inputs.now = now;
    inputs.queueCount = 1;
    return inputs;
}

// The regions the view was asked to paint.
struct PaintedRegions : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

// The open list's six rows under one waiting request, at the island's usual sizes.
void sixRowsUnderARequest(IslandRootView& root) {
    IslandExpandedModel model;
    for (int i = 0; i < 6; ++i) model.rows.push_back(rowModel(i));
    model.attentionCount = 1;
    model.now = widgetNow;
    root.expandedContent()->setModel(model);
    root.setSizes({330, 30}, {680, 560}, 612);
}

}  // namespace

// A request opens the island: its card is whole, readable and answerable in the opening's first
// frame, where it rests, long before the growing outline reaches it; the rest of the list shows
// only inside the outline. The card's pixels then are the settled card's.
TEST(IslandRootView, TheOpeningsFirstFrameShowsTheWholeCard) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    veviva::testsupport::RecordingCardServices services;
    AttentionSnapshot snapshot = waitingPermission();

    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 612);
    auto* section = new cards::AttentionSection(services, services);
    section->setState(snapshot, "claude:s1", oneRequestInputs(widgetNow));
    root.setAttentionWidget(section);
    sixRowsUnderARequest(root);
    std::vector<Region> reports;
    root.onDrawnRegion = [&](const Region& region) { reports.push_back(region); };
    root.show();
    QApplication::processEvents();

    root.setExpanded(true);
    clock.advance(1.0 / 60);
    const QImage first = kittest::render(root, 1).convertToFormat(QImage::Format_ARGB32);
    kittest::save(first, "island-opening-card-first-frame");
    const QRect card = root.openingCardRect();
    ASSERT_FALSE(card.isEmpty()) << "the card shows before the outline holds it";
    EXPECT_LT(root.surfaceRect().bottom(), card.bottom()) << "the outline has not reached the card's foot";
    QWidget* title = cardtest::find<QWidget>(*section, "sectionTitle");
    QWidget* allow = cardtest::find<QWidget>(*section, "island.card.allow");
    ASSERT_TRUE(title && allow);
    EXPECT_EQ(static_cast<QLabel*>(title)->text(), "greeter · 给命令行加入问候");
    const QRect titleAt = inAncestor(title, &root), allowAt = inAncestor(allow, &root);
    EXPECT_TRUE(card.contains(titleAt) && card.contains(allowAt)) << "title and buttons inside the shown card";
    EXPECT_FALSE(root.surfaceRect().contains(QRectF(allowAt))) << "the allow button lies past the outline";
    for (QAbstractButton* button : section->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(section)) continue;
        const QRect at = inAncestor(button, &root);
        EXPECT_EQ(root.childAt(at.center()), button) << "a click reaches " << button->objectName().toStdString();
    }
    cardtest::click(root.childAt(allowAt.center()));
    EXPECT_EQ(services.calls, std::vector<std::string>{"decide row=claude:s1 id=H-1 allowOnce"});
    EXPECT_TRUE(root.drawnRegion().contains(Point{allowAt.center().x() + 0.5, allowAt.center().y() + 0.5}))
        << "the window's shape holds it";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), root.drawnRegion());
    // Below the outline, only the card and the header: the rows wait for the outline to reach them.
    const QRectF surface = root.surfaceRect();
    const QRect header = root.openingHeaderRect();
    int strays = 0;
    for (int y = static_cast<int>(surface.bottom()) + 2; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (qAlpha(first.pixel(x, y)) > 0 && !card.adjusted(-1, -1, 1, 1).contains(x, y) &&
                !header.adjusted(-1, -1, 1, 1).contains(x, y))
                ++strays;
    EXPECT_EQ(strays, 0);

    // While the outline grows, the card is not drawn again: only the band between two outlines is.
    QApplication::processEvents();
    PaintedRegions cardPaints;
    section->installEventFilter(&cardPaints);
    PaintedRegions rootPaints;
    root.installEventFilter(&rootPaints);
    for (int frame = 0; frame < 30; ++frame) {
        clock.advance(1.0 / 60);
        QApplication::processEvents();
    }
    EXPECT_GT(rootPaints.regions.size(), 10u) << "the outline is drawn at every frame";
    EXPECT_EQ(root.settled(), true) << "the island settled (its shadow came) within these frames";
    // (A line of the tool's preview is drawn again once, when its layout settles. The shadow
    // that comes when the island settles arrives on the clock's frames, not the wall clock's,
    // so a slow machine sees the same frames.)
    EXPECT_LE(cardPaints.regions.size(), 1u) << "the card is not drawn again at every frame";
    const QRect titleInSection = inAncestor(title, section);
    for (const QRegion& region : cardPaints.regions) EXPECT_FALSE(region.intersects(titleInSection)) << "the title";
    for (const QRegion& region : rootPaints.regions) EXPECT_FALSE(region.contains(card.center())) << "the card's middle";

    // The card as it is once the island rests: the same pixels.
    clock.advance(1);
    QApplication::processEvents();
    EXPECT_TRUE(root.openingCardRect().isEmpty());
    EXPECT_EQ(inAncestor(allow, &root), allowAt) << "the card did not move";
    const QImage settled = kittest::render(root, 1).convertToFormat(QImage::Format_ARGB32);
    for (const QRect& part : {titleAt, allowAt}) {
        int differing = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                if (first.pixel(x, y) != settled.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0) << "at " << part.x() << "," << part.y();
    }
}

namespace {

// Paints and layout requests of a widget and everything inside it.
struct Redraws : QObject {
    explicit Redraws(QWidget* root) : root(root) { qApp->installEventFilter(this); }
    ~Redraws() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
        if (!widget || (widget != root && !root->isAncestorOf(widget))) return false;
        if (event->type() == QEvent::Paint) painted.insert(widget->objectName().toStdString());
        if (event->type() == QEvent::LayoutRequest) ++layouts;
        return false;
    }
    QWidget* root;
    std::set<std::string> painted;
    int layouts = 0;
};

void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

}  // namespace

// A request comes and the island opens for it in the same turn, as a hook opens it: the window
// system asks for the opening's first frame the moment the window's shape grows (drawn here at
// once), before the event loop comes to the layouts the new card asked for. The card is laid out
// before that frame, which draws it where it rests: no layout is left for after it.
TEST(IslandRootView, TheOpeningsFirstFrameDrawsTheNewCardAsItIsLaidOut) {
    kittest::QuietAnimations quiet;
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    veviva::testsupport::RecordingCardServices services;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 612);
    auto* section = new cards::AttentionSection(services, services);
    root.setAttentionWidget(section);
    sixRowsUnderARequest(root);
    root.show();
    settle();

    section->setState(waitingPermission(), "claude:s1", oneRequestInputs(widgetNow));
    root.setExpanded(true);
    root.repaint();
    QWidget* title = cardtest::find<QWidget>(*section, "sectionTitle");
    QWidget* allow = cardtest::find<QWidget>(*section, "island.card.allow");
    ASSERT_TRUE(title && allow);
    const QRect allowAt = inAncestor(allow, &root);
    Redraws after(section);
    settle();
    EXPECT_EQ(after.layouts, 0) << "no layout left for after the first frame";
    EXPECT_EQ(inAncestor(allow, &root), allowAt) << "the first frame drew the card where it rests";
}

// The monitor publishes every few seconds, mostly with nothing new for the open card and the
// rows: such a publish lays nothing out and draws nothing, and every widget stays; a changed
// title, an age that reads differently or a new status still shows at once.
TEST(IslandRootView, APublishWithNothingNewLeavesTheOpenCardAndRowsAlone) {
    kittest::QuietAnimations quiet;
    veviva::testsupport::RecordingCardServices services;
    AttentionSnapshot snapshot = waitingPermission();
    std::vector<IslandRowModel> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(rowModel(i));
    std::vector<AgentUsage> usage = {usageAt(CodingProvider::claude, 42, 71)};

    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 612);
    auto* section = new cards::AttentionSection(services, services);
    AttentionSectionModel::Inputs inputs = oneRequestInputs(widgetNow);
    // One publish of the monitor, as the island's window hands it on: the section, then the list.
    auto publish = [&](Date now) {
        inputs.now = now;
        section->setState(snapshot, "claude:s1", inputs);
        IslandExpandedModel model;
        model.rows = rows;
        for (auto& row : model.rows) row.now = now;
        model.attentionCount = 1;
        model.runningCount = 1;
        model.longestWaiting = snapshot.sessions[0];
        model.longestWaitAge = IslandGlance::ageLabel(widgetNow - 2min, now);
        model.usage = usage;
        model.now = now;
        root.expandedContent()->setModel(model);
        settle();
    };
    inputs.now = widgetNow;
    section->setState(snapshot, "claude:s1", inputs);
    root.setAttentionWidget(section);
    publish(widgetNow);
    root.setSizes({330, 30}, {680, 560}, 612);
    root.show();
    root.setExpanded(true);
    settle();

    QPointer<QWidget> allow = cardtest::find<QWidget>(*section, "island.card.allow");
    auto* title = cardtest::find<QLabel>(*section, "sectionTitle");
    auto* age = cardtest::find<QLabel>(*section, "age");
    ASSERT_TRUE(allow && title && age);
    std::vector<QPointer<QWidget>> rowParts;
    for (auto* row : root.expandedContent()->rows())
        for (auto* part : row->findChildren<QWidget*>()) rowParts.emplace_back(part);
    {
        Redraws idle(&root);
        settle();
        ASSERT_TRUE(idle.painted.empty() && idle.layouts == 0) << "the island rests before the publish";
    }
    {
        SCOPED_TRACE("the same data three seconds later");
        Redraws seen(&root);
        publish(widgetNow + 3s);
        EXPECT_EQ(seen.painted, std::set<std::string>{});
        EXPECT_EQ(seen.layouts, 0);
        EXPECT_EQ(cardtest::find<QWidget>(*section, "island.card.allow"), allow.data());
        for (const auto& part : rowParts) EXPECT_FALSE(part.isNull()) << "no part of a row is made anew";
    }

    struct Change {
        const char* what;
        Date now;
        std::function<void()> change;
        std::function<void()> check;
    };
    const Change changes[] = {
        {"the ages move with the clock", widgetNow + 4min, nullptr,
         [&] {
             EXPECT_EQ(age->text().toStdString(), AttentionSectionModel::ageLabel(widgetNow - 2min, widgetNow + 4min));
             for (auto* row : root.expandedContent()->rows())
                 EXPECT_EQ(row->findChild<RunText*>("age")->text(),
                           IslandGlance::ageLabel(IslandRowRules::ageSince(row->model().in), widgetNow + 4min));
         }},
        {"the session's title changes", widgetNow + 4min, [&] { snapshot.sessions[0].title = "给命令行加入告别"; },
         [&] { EXPECT_EQ(title->text(), "greeter · 给命令行加入告别"); }},
        {"a row's status changes", widgetNow + 4min, [&] { rows[3].in.session.status = CodingSessionStatus::running; },
         [&] {
             EXPECT_EQ(root.expandedContent()->rows()[3]->findChild<StatusChip*>("statusChip")->status(),
                       CodingSessionStatus::running);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        if (change.change) change.change();
        Redraws seen(&root);
        publish(change.now);
        change.check();
        EXPECT_FALSE(seen.painted.empty()) << "drawn again";
    }
    EXPECT_EQ(cardtest::find<QWidget>(*section, "island.card.allow"), allow.data()) << "the same card throughout";
}

// A request arrives at a compact island: its glow comes and it hops, and the island opens while
// the hop still swells it. Each frame draws again only where the island was and is (the hop's
// and the glow's first frames once drew the whole panel, and every frame of the opening while
// the hop lasted), and what the window holds after each looks exactly as the island drawn afresh.
TEST(IslandRootView, AHopAndTheOpeningDuringItDrawOnlyWhereTheIslandWasAndIs) {
    kittest::MovingAnimations moving;
    auto& clock = kit::AnimationClock::shared();
    veviva::testsupport::RecordingCardServices services;
    IslandRootView root(std::make_shared<MemoryUserDefaults>());
    root.resize(712, 612);
    auto* section = new cards::AttentionSection(services, services);
    section->setState(waitingPermission(), "claude:s1", oneRequestInputs(widgetNow));
    root.setAttentionWidget(section);
    IslandExpandedModel model;
    // No running row: its glyph moves on a time of its own, apart from the frames here.
    for (int i = 1; i < 8; ++i)
        if (i != 6) model.rows.push_back(rowModel(i));
    model.attentionCount = 1;
    model.now = widgetNow;
    root.expandedContent()->setModel(model);
    root.setSizes({330, 30}, {680, 560}, 612);
    root.show();
    QApplication::processEvents();

    // What every frame paints, the island's own drawing and its children's, in its coordinates.
    struct Paints : QObject {
        QWidget* root;
        QRegion painted;
        explicit Paints(QWidget* r) : root(r) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Paint && widget && (widget == root || root->isAncestorOf(widget)))
                painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(root, QPoint()));
            return false;
        }
    } paints(&root);
    qApp->installEventFilter(&paints);
    const int panel = root.width() * root.height();
    int frame = 0;
    // One frame on the clock, painted; what it drew, in pixels.
    auto step = [&] {
        paints.painted = QRegion();
        clock.advance(1.0 / 60);
        QApplication::processEvents();
        ++frame;
        int area = 0;
        for (const QRect& part : paints.painted) area += part.width() * part.height();
        return area;
    };
    // Every pixel whose drawing changed since the last frame was painted again, and where the
    // frame painted, the window holds what the island drawn afresh shows (where it is opaque:
    // the window's pixels carry no alpha of their own).
    QImage before = root.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto looksAfresh = [&] {
        const QImage
            window = root.screen()->grabWindow(root.winId()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            whole = root.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (window.size() != whole.size() || before.size() != whole.size()) return false;
        int unpainted = 0, differing = 0;
        QRect where;
        for (int y = 0; y < whole.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(window.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            const auto* c = reinterpret_cast<const QRgb*>(before.constScanLine(y));
            for (int x = 0; x < whole.width(); ++x) {
                const bool sentWrong = qAlpha(b[x]) == 255 && (a[x] & 0xffffff) != (b[x] & 0xffffff);
                if (!sentWrong && b[x] == c[x]) continue;
                const bool painted = paints.painted.contains(QPoint(x, y));
                if (painted ? !sentWrong : b[x] == c[x]) continue;
                ++(painted ? differing : unpainted);
                where |= QRect(x, y, 1, 1);
            }
        }
        before = whole;
        if (unpainted || differing) {
            kittest::save(window, "island-hop-sent");
            kittest::save(whole, "island-hop-fresh");
        }
        EXPECT_EQ(unpainted, 0) << "frame " << frame << ": the drawing changed where nothing was painted, within "
                                << where.x() << "," << where.y() << " " << where.width() << "×" << where.height();
        EXPECT_EQ(differing, 0) << "frame " << frame << ": pixels differ from the island drawn afresh, within " << where.x()
                                << "," << where.y() << " " << where.width() << "×" << where.height();
        return unpainted == 0 && differing == 0;
    };

    root.setBlocked(true);
    root.setAttentionNudge(1);
    for (int i = 0; i < 6; ++i) {
        const int area = step();
        EXPECT_LT(area, panel / 8) << "frame " << frame << " of the hop drew more than the strip's surroundings";
        if (!looksAfresh()) return;
    }
    ASSERT_GT(root.lift(), 1.02) << "the hop is under way";

    root.setBlocked(false);
    root.setExpanded(true);
    step();
    for (const QPoint corner : {QPoint(2, 2), QPoint(709, 2), QPoint(2, 609), QPoint(709, 609)})
        EXPECT_FALSE(paints.painted.contains(corner)) << "the opening's first frame drew the whole panel";
    // The foot of the list shows only once the outline reaches it: until then no frame draws
    // there (neither the list nor the surface behind it).
    const QRect content = root.expandedContent()->geometry();
    QRegion foot(content.left(), content.bottom() - 40, content.width(), 40);
    for (const QRect& part : {root.openingCardRect(), root.openingHeaderRect(), root.openingRowRect()}) foot -= part;
    ASSERT_FALSE(foot.isEmpty());
    ASSERT_GT(foot.boundingRect().top(), root.surfaceRect().bottom() + 100) << "the foot lies well past the first outline";
    EXPECT_FALSE(paints.painted.intersects(foot)) << "the first frame drew the foot of the list";
    if (!looksAfresh()) return;
    int framesBeforeTheFoot = 0;
    while (frame < 120) {
        step();
        // (The hop swells the surface down from the top edge; a frame draws up to a shadow's
        // width past it.)
        if (root.surfaceRect().bottom() * std::max(1.0, root.lift()) + 30 < foot.boundingRect().top()) {
            ++framesBeforeTheFoot;
            EXPECT_FALSE(paints.painted.intersects(foot))
                << "frame " << frame << " drew the foot of the list before the outline reached it";
        }
        if (!looksAfresh()) return;
    }
    EXPECT_GT(framesBeforeTheFoot, 2);
    EXPECT_NEAR(root.lift(), 1, 1e-3) << "the hop ended";
}

// A hover opens the island: the frame drawn at once, before any tick of the clock, already
// shows the outline past the strip (it is on screen a frame later), and the header and the first
// session row whole and live on backings of their own, pixel for pixel as they rest: what the
// user reads does not wait for the outline to reach it.
TEST(IslandRootView, TheOpeningsFirstFrameIsOnItsWayAndShowsTheHeaderAndFirstRowAsTheyRest) {
    ClosedIsland island(6, 500);
    IslandRootView& root = island.root;
    auto& clock = kit::AnimationClock::shared();
    std::vector<Region> reports;
    root.onDrawnRegion = [&](const Region& region) { reports.push_back(region); };
    root.show();
    QApplication::processEvents();
    ASSERT_EQ(root.surfaceRect().height(), 30);

    reports.clear();
    root.setExpanded(true);
    // The window's shape made with the outline's first step, before the first frame is painted,
    // already holds what that frame shows past the outline.
    ASSERT_EQ(reports.size(), 1u);
    const Region firstShape = reports.back();
    QApplication::processEvents();
    EXPECT_GT(root.surfaceRect().height(), 34) << "the first frame shows the outline past the strip";
    EXPECT_LT(root.surfaceRect().height(), 500);
    const QImage first = kittest::render(root, 1).convertToFormat(QImage::Format_ARGB32);
    const QRect header = root.openingHeaderRect();
    ASSERT_FALSE(header.isEmpty()) << "the header shows before the outline holds it";
    EXPECT_GT(header.width(), root.surfaceRect().width() - 2 * UnevenIslandShape::earWidth)
        << "wider than the outline's body";
    EXPECT_TRUE(root.drawnRegion().contains(Point{header.left() + 4.5, header.center().y() + 0.5}))
        << "the window's shape holds it";
    const QRect row = root.openingRowRect();
    ASSERT_FALSE(row.isEmpty()) << "the first row shows before the outline holds it";
    IslandSessionRowView* firstRow = root.expandedContent()->rows().front();
    EXPECT_EQ(row, inAncestor(firstRow, &root)) << "the whole first row";
    EXPECT_GT(row.bottom(), root.surfaceRect().bottom()) << "past the outline";
    EXPECT_TRUE(root.drawnRegion().contains(Point{row.left() + 4.5, row.center().y() + 0.5})) << "in the window's shape";
    EXPECT_TRUE(firstShape.contains(Point{row.left() + 4.5, row.center().y() + 0.5})) << "from the first step on";
    EXPECT_TRUE(firstShape.contains(Point{header.left() + 4.5, header.center().y() + 0.5}));
    EXPECT_TRUE(root.openingRowRect().intersected(inAncestor(root.expandedContent()->rows()[1], &root)).isEmpty())
        << "the second row waits for the outline";

    clock.advance(1);
    QApplication::processEvents();
    EXPECT_TRUE(root.openingHeaderRect().isEmpty());
    EXPECT_TRUE(root.openingRowRect().isEmpty());
    const QImage settled = kittest::render(root, 1).convertToFormat(QImage::Format_ARGB32);
    kittest::save(first, "island-hover-opening-first-frame");
    // Inside the backings' rounded ends; the row's status glyphs and its activity badge (drawn
    // by the row at its right, before the time) animate on the clock and are a second further
    // on when settled.
    QRegion moving;
    for (const auto* glyph : firstRow->findChildren<StatusSymbol*>())
        moving += inAncestor(const_cast<StatusSymbol*>(glyph), &root);
    moving += QRect(row.right() - 100, row.top(), 101, row.height());
    for (const QRect& part : {header, row}) {
        const QRect inside = part.adjusted(14, 0, -14, 0);
        int differing = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                if (!moving.contains(QPoint(x, y)) && first.pixel(x, y) != settled.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0) << "at " << part.y();
    }
}

// The island open at rest, animations quiet.
struct OpenIsland {
    kittest::QuietAnimations quiet;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root{defaults};
    OpenIsland() {
        root.resize(712, 612);
        root.setSizes({330, 30}, {680, 400}, 612);
        root.setExpanded(true);
    }
    // Shown and closed around a waiting request, animations on: its glow breathes.
    void breathe() {
        kit::AnimationClock::shared().setDisabled(false);
        root.setBlocked(true);
        root.show();
        root.setExpanded(false);
    }
};

// A glyph animating on the open list repaints a few pixels of the surface under it many times a
// second; whatever the area, a partial paint draws there what the whole paint draws, and
// nothing of the outline, its shadow or its ring is lost near the edges and corners.
TEST(IslandRootView, APartialPaintDrawsWhatTheWholePaintDraws) {
    OpenIsland island;
    IslandRootView& root = island.root;
    ASSERT_EQ(root.settled(), std::optional<bool>(true));
    const QImage whole = kittest::render(root, 1);
    const QRectF surface = root.surfaceRect();
    const int left = static_cast<int>(surface.left()), right = static_cast<int>(surface.right());
    const int bottom = static_cast<int>(surface.bottom());
    const struct {
        const char* where;
        QRect area;
    } cases[] = {
        {"well inside", QRect(340, 200, 18, 18)},
        {"inside, by the top edge", QRect(340, 0, 18, 18)},
        {"across a side", QRect(left - 6, 150, 40, 18)},
        {"by a side, outside the body", QRect(left + 4, 150, 10, 18)},
        {"inside an ear", QRect(left + 17, 2, 12, 12)},
        {"over a bottom corner", QRect(right - 40, bottom - 40, 50, 50)},
        {"just above the bottom edge", QRect(300, bottom - 30, 40, 28)},
        {"across the bottom edge", QRect(300, bottom - 10, 40, 20)},
        {"on the bottom edge", QRect(300, bottom - 4, 40, 8)},
    };
    for (const auto& c : cases) {
        QImage part(root.size(), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        root.render(&part, c.area.topLeft(), QRegion(c.area), QWidget::DrawChildren);  // the area lands at the offset
        int differing = 0;
        for (int y = c.area.top(); y <= c.area.bottom(); ++y)
            for (int x = c.area.left(); x <= c.area.right(); ++x)
                if (part.pixel(x, y) != whole.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0) << c.where;
    }
}

// A waiting request costs little: the open island's shadow is made once per outline size and
// kept, an open island does not breathe, and the compact glow's breath redraws only its ring.
TEST(IslandRootView, ShadowBlurredOnceForEverySizeAndTheBreathRedrawsOnlyItsRing) {
    OpenIsland island;
    IslandRootView& root = island.root;
    ASSERT_EQ(root.settled(), std::optional<bool>(true));
    const QImage first = kittest::render(root, 1);
    kittest::render(root, 1);
    EXPECT_EQ(root.shadowComputations(), 1) << "two paints at one size, one shadow";
    EXPECT_GT(qAlpha(first.pixel(356, 404)), 0) << "the shadow shows under the surface";
    root.setSizes({330, 30}, {680, 420}, 612);
    kittest::render(root, 1);
    EXPECT_EQ(root.shadowComputations(), 1) << "a new size stretches the same shadow";

    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    root.setBlocked(true);
    EXPECT_FALSE(root.breathing()) << "the open island has no glow to breathe";
    root.show();
    root.setExpanded(false);
    EXPECT_TRUE(root.breathing());
    clock.advance(1);
    QApplication::processEvents();
    PaintedRegions painted;
    root.installEventFilter(&painted);
    clock.advance(0.2);
    QApplication::processEvents();
    root.removeEventFilter(&painted);
    ASSERT_FALSE(painted.regions.empty()) << "the breath draws";
    const QRegion ring = root.ringRegion();
    for (const QRegion& region : painted.regions) {
        EXPECT_TRUE((region - ring).isEmpty()) << "only the ring is drawn again";
        EXPECT_FALSE(region.contains(QPoint(356, 15))) << "the strip's middle is left alone";
    }
    root.setExpanded(true);
    EXPECT_FALSE(root.breathing()) << "opening stops the breath";
}

// The glow's breath draws the step it moved to, also on a wake that comes a moment before it is
// due. An alarm's flare takes the ring while it plays; the breath then goes on in its own phase.
// A flare ends with its glow: an island opened and closed again breathes at once, its ring
// neither held bright nor flaring again.
TEST(IslandRootView, TheGlowBreathesInItsPhaseAroundAFlare) {
    OpenIsland island;
    IslandRootView& root = island.root;
    auto& clock = kit::AnimationClock::shared();
    double start = clock.now();
    island.breathe();
    ASSERT_TRUE(root.breathing());
    const double change = IslandRootRules::breathNextChange(0);
    clock.advance(change - 0.001, 1);
    EXPECT_EQ(root.glowLook().opacity, IslandRootRules::breathLevel(change + 0.001)) << "the step taken early";

    // Breathes for `seconds` from the clock's time: every frame drawn a step of the breath from
    // `start`, at its resting width; how many steps it showed.
    auto breathes = [&](double seconds) {
        std::set<double> levels;
        for (int frame = 0; frame < seconds * 60; ++frame) {
            clock.advance(1.0 / 60);
            const IslandRootView::GlowLook look = root.glowLook();
            EXPECT_NEAR(look.opacity, IslandRootRules::breathLevel(clock.now() - start), IslandRootRules::breathStep + 1e-9)
                << "at " << clock.now() - start << " s";
            EXPECT_EQ(look.width, 1.5);
            levels.insert(look.opacity);
        }
        return levels.size();
    };
    breathes(0.5);
    const double flare = clock.now();
    root.setAttentionAlarm(1);
    ASSERT_TRUE(root.breathing());
    for (int frame = 0; frame < 60; ++frame) {
        clock.advance(1.0 / 60);
        EXPECT_EQ(root.glowLook().opacity, 1) << "frame " << frame;
        EXPECT_EQ(root.glowLook().width, IslandRootRules::flareAt(clock.now() - flare).lineWidth) << "frame " << frame;
    }
    clock.advance(0.2);
    EXPECT_GT(breathes(2.2), 30u) << "the breath after the flare, in the phase it had";

    root.setExpanded(true);
    EXPECT_FALSE(root.breathing());
    clock.advance(0.3);
    root.setAttentionAlarm(2);
    clock.advance(0.5);
    start = clock.now();
    root.setExpanded(false);
    ASSERT_TRUE(root.breathing());
    EXPECT_GT(breathes(2.2), 30u) << "breathing again from its start";
    root.setExpanded(true);
}

// The open island grows a size every frame when its content's height changes; its shadow is
// drawn at every one of them from the pieces kept since the first, never from an image made for
// the size (which took a quarter of the main thread while the island moved). The pieces still
// make the shadow under the grown surface.
TEST(IslandRootView, TheGrowingIslandDrawsItsShadowFromKeptPieces) {
    OpenIsland island;
    IslandRootView& root = island.root;
    ASSERT_EQ(root.settled(), std::optional<bool>(true));
    auto& clock = kit::AnimationClock::shared();
    clock.setDisabled(false);
    root.show();
    for (const double ratio : {1.0, 2.0}) {
        ImageRecorder recorder(root.size(), ratio);
        root.render(&recorder, QPoint(), QRegion(), {});
        ASSERT_GE(recorder.draws(), 8) << "the shadow's corners and edges";
        const std::set<qint64> kept = recorder.keys();
        EXPECT_LE(kept.size(), 7u) << "the corners and a tile of each edge";
        const int blurs = root.shadowComputations();
        // The content grows by 180 points: the outline springs there over many frames.
        root.setSizes({330, 30}, {680, ratio == 1 ? 580.0 : 400.0}, 612);
        std::set<double> heights;
        for (int frame = 0; frame < 20; ++frame) {
            clock.advance(1.0 / 60);
            recorder.clear();
            root.render(&recorder, QPoint(), QRegion(), {});
            heights.insert(root.surfaceRect().height());
            EXPECT_GE(recorder.draws(), 8) << "frame " << frame;
            EXPECT_EQ(recorder.keys(), kept) << "frame " << frame << ": an image made for the size";
        }
        EXPECT_GT(heights.size(), 10u) << "the island grew through many sizes";
        EXPECT_EQ(root.shadowComputations(), blurs) << "nothing blurred again";
    }
    const QImage grown = kittest::render(root, 1);
    const QRectF surface = root.surfaceRect();
    EXPECT_GT(qAlpha(grown.pixel(356, static_cast<int>(surface.bottom()) + 4)), 0) << "the shadow under the grown surface";
    EXPECT_GT(qAlpha(grown.pixel(static_cast<int>(surface.right()) - 16 + 3, 300)), 0) << "and beside its side";
    EXPECT_EQ(qAlpha(grown.pixel(356, static_cast<int>(surface.bottom()) + 30)), 0) << "and no further";
    kittest::save(grown, "island-grown-shadow@1x");
    root.hide();
}

// The compact glow breathes in steps: over one whole breath (2.2 s of 60 frames a second) its
// ring is drawn again once per step, 35 up and 35 down, not on every frame; the clock is not
// asked back before the next step is due.
TEST(IslandRootView, TheBreathDrawsItsRingOnlyWhenItsStepChanges) {
    OpenIsland island;
    IslandRootView& root = island.root;
    auto& clock = kit::AnimationClock::shared();
    island.breathe();
    ASSERT_TRUE(root.breathing());
    clock.advance(1);
    QApplication::processEvents();
    PaintedRegions painted;
    root.installEventFilter(&painted);
    int wakes = 0;
    for (int frame = 0; frame < 132; ++frame) {
        const std::optional<double> next = clock.nextWake();
        clock.advance(1.0 / 60);
        if (next && *next <= clock.now()) ++wakes;
        QApplication::processEvents();
    }
    root.removeEventFilter(&painted);
    EXPECT_GE(painted.regions.size(), 66u);
    EXPECT_LE(painted.regions.size(), 74u) << "frames that draw the step already on screen";
    EXPECT_LE(wakes, 74) << "the clock woke for frames that draw nothing";
    root.setExpanded(true);
}

// The list measured anew (a card made behind the strip) changes nothing a compact island draws:
// nothing is painted for it. A new strip size, or a new height on the open island, is drawn.
TEST(IslandRootView, ANewSizeIsDrawnOnlyWhereTheIslandShowsIt) {
    struct Case {
        const char* name;
        bool open;
        Size compact, expanded;
        bool drawn;
    };
    const Case cases[] = {
        {"compact, a new open height", false, {330, 30}, {680, 520}, false},
        {"compact, a new open width", false, {330, 30}, {700, 400}, false},
        {"compact, a new strip", false, {360, 30}, {680, 400}, true},
        {"open, a new height", true, {330, 30}, {680, 520}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClosedIsland island(3, 400);
        IslandRootView& root = island.root;
        root.show();
        root.setExpanded(c.open);
        for (int frame = 0; frame < 60; ++frame) {
            kit::AnimationClock::shared().advance(1.0 / 60);
            QApplication::processEvents();
        }
        ASSERT_EQ(root.settled(), std::optional<bool>(c.open)) << "at rest";
        PaintedRegions paints;
        root.installEventFilter(&paints);
        root.setSizes(c.compact, c.expanded, 612);
        for (int frame = 0; frame < 30; ++frame) {
            kit::AnimationClock::shared().advance(1.0 / 60);
            QApplication::processEvents();
        }
        EXPECT_EQ(!paints.regions.empty(), c.drawn);
        root.removeEventFilter(&paints);
    }
}
