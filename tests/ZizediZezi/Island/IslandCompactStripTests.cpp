// The compact strip as the root view feeds it from the row details: the glance (with the title
// limit of the screen), the label a screen reader hears, the flash when the latest activity
// completes or fails, a short title that arrives; the empty list's texts; and the agents' icons
// with their terminal's badge in the strip and the rows.
#include "Platform/Files/UserDefaults.h"
#include "ZizediZezi/Island/CompactGlanceView.h"
#include "ZizediZezi/Island/IslandExpandedView.h"
#include "ZizediZezi/Island/IslandRootView.h"
#include "ZizediZezi/Island/IslandSessionRowView.h"
#include "ZizediZezi/Island/IslandViewModels.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Island/IslandHarness.h"
#include "tests/ZizediZezi/Kit/KitTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

using namespace veviva;

namespace {

// Drives the root view through a test rig with a monitor, a clock and a work queue, and checks
// what the strip, its label, the flash and the open list make of that state. Tests write into the
// monitor and into StripDetails, then publish or call refreshCompact(), and read the result back
// from the root. The details are plain fields apart from the title revision, so a changed glance
// has to be followed by a refresh. Strip holds everything one test needs; its bind() starts the
// rig, takes the first look at the state and shows the root, so starting conditions are set before
// it.
CodingSession claudeSession(CodingSessionStatus status, double at) {
    CodingSession s;
    // With the provider this makes the key "claude:c-strip", under which a test files the hook's
    // process and the approval. Change one and the other must follow.
    s.sessionID = "c-strip";
    s.provider = CodingProvider::claude;
    s.status = status;
    s.title = "整理发布说明与变更记录";
    s.cwd = "/home/dev/zadadizu";
    s.lastActivityAt = islandtest::at(at);
    return s;
}

// The monitor's side as the strip reads it, set by the test.
class StripDetails final : public IslandRowDetails {
public:
    // Works on a copy, so shortening the focus title leaves the test's own current untouched and a
    // later call starts from the full title again. Each limit asked for is recorded, which lets a
    // test see what the view derived from its screen.
    IslandGlance glance(int titleLimit, Date) const override {
        limits.push_back(titleLimit);
        auto out = current;
        // Goes through this class's shortTitle, so an entry in titles replaces the cut title here
        // as well.
        if (out.focus) out.focus->title = shortTitle(out.focus->title, titleLimit);
        return out;
    }
    std::optional<CodingSession> latestActivity() const override { return latest; }
    // Looks the full text up exactly and returns a found title as it is, without applying the
    // limit. Other texts take the base class's cut.
    std::string shortTitle(const std::string& text, int limit) const override {
        if (auto found = titles.find(text); found != titles.end()) return found->second;
        return IslandRowDetails::shortTitle(text, limit);
    }
    // The revision's number is dropped; the caller learns just that some title changed and must
    // ask again. The callback is captured by value because the parameter is gone once this
    // returns.
    Subscription observeTitles(std::function<void()> changed) const override {
        return revision.changes([changed](int) { changed(); });
    }
    bool readError() const override { return error; }
    bool refreshing() const override { return reading; }
    std::vector<std::string> diagnostics() const override { return notes; }

    IslandGlance current;
    std::optional<CodingSession> latest;
    std::map<std::string, std::string> titles;
    // Filling titles tells nobody. A test sets the revision after the map, so that whoever reacts
    // already finds the new title.
    Published<int> revision{0};
    bool error = false, reading = false;
    std::vector<std::string> notes;
    // Mutable because glance() is const and still has to record its argument.
    mutable std::vector<int> limits;
};

// Member order matters: root is declared last and so destroyed first, while the rig and the
// details it was bound to by plain pointer still exist. quiet comes first, so it is in place
// before any view is made.
struct Strip {
    kittest::QuietAnimations quiet;
    islandtest::Rig rig;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    StripDetails details;
    std::unique_ptr<IslandRootView> root;

    // The default state is one running Claude session that is both the strip's focus and the
    // latest activity. Both use the same title text, so one entry in titles can serve either.
    Strip() {
        details.current.running = 1;
        IslandGlance::Focus focus;
        focus.provider = CodingProvider::claude;
        focus.title = "整理发布说明与变更记录";
        focus.detail = "运行 3m";
        focus.status = CodingSessionStatus::running;
        details.current.focus = focus;
        details.latest = claudeSession(CodingSessionStatus::running, 900);
    }
    // Starts the rig, then builds, binds and shows the root and lets the first paint happen. A
    // test that cares about the first look must fill details and monitor before this call. The
    // returned reference lasts as long as this Strip keeps its root.
    IslandRootView& bind() {
        auto& island = rig.start();
        root = std::make_unique<IslandRootView>(defaults);
        root->resize(712, 612);
        root->bind(island, rig.monitor.get(), &details);
        root->setClock(rig.clock);
        root->show();
        QApplication::processEvents();
        return *root;
    }
    std::string label() const { return root->compact()->accessibleName().toStdString(); }
    // Reads the title through its accessible name and gives an empty string when the strip has no
    // focus title.
    std::string focusTitle() const {
        auto* title = root->compact()->findChild<QWidget*>("focusTitle");
        return title ? title->accessibleName().toStdString() : std::string();
    }
};

// Paint events of a widget and everything inside it.
struct Paints : QObject {
    // Installed on the application rather than on the root, so widgets created inside the root
    // later are counted too.
    explicit Paints(QWidget* root) : root(root) { qApp->installEventFilter(this); }
    ~Paints() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        // The cast is valid because isWidgetType() was asked first; events also reach the filter
        // for objects that are no widgets.
        auto* widget = object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
        // The root is compared by itself because isAncestorOf() does not count a widget as its own
        // ancestor.
        if (event->type() == QEvent::Paint && widget && (widget == root || root->isAncestorOf(widget))) ++count;
        // Returning false lets the event go on to its widget, so counting does not change what is
        // drawn.
        return false;
    }
    QWidget* root;
    int count = 0;
};

// The number of pixels where two pictures differ.
int differing(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    // Pictures of different size count as differing in every pixel of the first: 2×2 against 3×3
    // gives 4. This also keeps the loop from reading outside the smaller one.
    if (x.size() != y.size()) return x.width() * x.height();
    int count = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column)
            if (x.pixel(column, row) != y.pixel(column, row)) ++count;
    return count;
}

}  // namespace

// A request the island is about to open for: while its terminal check is out, the compact form
// draws nothing of it (the opening covers it a moment later). Kept compact, the strip, its glow
// and its count come then; opened, the strip it fades out from is the new one. Either way the
// island then looks exactly as drawn afresh.
TEST(IslandCompactStrip, NothingCompactIsDrawnForARequestWhileTheIslandMayOpenForIt) {
    struct Case {
        const char* name;
        std::optional<bool> inFront;  // none: no answer within the limit
        bool opens;
    };
    const Case cases[] = {{"its terminal in front", true, false},
                          {"another tab in front", false, true},
                          {"no answer in time", std::nullopt, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip;
        auto& monitor = *strip.rig.monitor;
        // The session is known before bind() but has no approval yet, so the island starts with
        // nothing waiting and the request is what changes later.
        monitor.list = {claudeSession(CodingSessionStatus::waiting, 900)};
        monitor.hookPIDs["claude:c-strip"] = 4242;
        auto& root = strip.bind();
        auto& island = *strip.rig.island;
        ASSERT_EQ(root.compact()->glance().waiting, 0);

        // Made after bind() has shown and painted the root, so the count starts at zero for the
        // request alone.
        Paints paints(&root);
        // The glance, the approval and the blocked count are all changed before publishing, so
        // that neither the island nor the strip can react to half of the request.
        strip.details.current.waiting = 1;
        monitor.approvals["claude:c-strip"] = islandtest::hook("H1");
        monitor.blocked = 1;
        strip.rig.publish();
        // As the island's window does once the monitor changed.
        root.refreshCompact();
        // Updates are painted from the event loop. Without this turn a count of zero would hold
        // even if a repaint had been scheduled.
        QApplication::processEvents();
        ASSERT_TRUE(island.openPending());
        EXPECT_EQ(paints.count, 0) << "nothing drawn while the island may open";
        EXPECT_EQ(root.compact()->glance().waiting, 0) << "the strip is not made again yet";
        EXPECT_FALSE(root.glowShown());

        // An answer is handed to the waiting check and then delivered by draining the queue. With
        // no answer the clock goes 0.1 past the limit instead, and the island is expected to open
        // just as if another tab were in front.
        if (c.inFront) {
            strip.rig.focus->answerNext(*c.inFront);
            strip.rig.queue->drain();
        } else {
            strip.rig.advance(AgentTerminalFocus::limit() + 0.1);
        }
        QApplication::processEvents();
        EXPECT_FALSE(island.openPending());
        EXPECT_EQ(root.expanded(), c.opens);
        EXPECT_EQ(root.compact()->glance().waiting, 1) << "the strip as the monitor has it";
        EXPECT_EQ(root.glowShown(), !c.opens);
        if (!c.opens) EXPECT_GT(paints.count, 0) << "the compact island drawn";

        // A second root bound to the same island, monitor and details starts from the finished
        // state. Any pixel that differs would be something the first root kept from the time of
        // the check.
        IslandRootView fresh(strip.defaults);
        fresh.resize(712, 612);
        fresh.setClock(strip.rig.clock);
        fresh.bind(island, strip.rig.monitor.get(), &strip.details);
        fresh.show();
        QApplication::processEvents();
        EXPECT_EQ(fresh.expanded(), c.opens);
        const QImage shown = kittest::render(root, 1), afresh = kittest::render(fresh, 1);
        kittest::save(shown, std::string("island-request-after-check-") + (c.opens ? "open" : "compact"));
        EXPECT_EQ(differing(shown, afresh), 0);
        island.stop();
    }
}

TEST(IslandCompactStrip, ShowsTheGlanceAndSaysWhatItCounts) {
    Strip strip;
    auto& root = strip.bind();
    // No notch on the rig's screen: titles get nine characters.
    ASSERT_FALSE(strip.details.limits.empty());
    // The title has eleven characters and the limit is nine, so the strip shows eight and an
    // ellipsis, which counts as the ninth.
    EXPECT_EQ(strip.details.limits.back(), 9);
    EXPECT_EQ(root.compact()->glance().running, 1);
    EXPECT_EQ(strip.focusTitle(), "整理发布说明与变…");
    // The latest activity still runs: the label names it.
    EXPECT_EQ(strip.label(), "展开 AI 任务灵动岛，Claude Code，整理发布说明与变更记录，进行中");

    // Requests waiting: the label counts them, the strip shows their counter.
    strip.details.current.waiting = 2;
    root.refreshCompact();
    EXPECT_EQ(root.compact()->glance().waiting, 2);
    // The latest activity is still set at this point, so this also shows that waiting requests
    // take its place in the label.
    EXPECT_EQ(strip.label(), "展开 AI 任务灵动岛，2 个任务等你处理");

    // Nothing latest: the three counts.
    strip.details.current.waiting = 0;
    strip.details.current.unread = 3;
    strip.details.latest.reset();
    root.refreshCompact();
    // The running count of 1 comes from Strip's defaults, and a count of zero is spoken too.
    EXPECT_EQ(strip.label(), "展开 AI 任务灵动岛，0 个任务等你处理，1 个运行中，3 条新动态");

    // A short title that arrives redraws the strip on the next turn.
    strip.details.titles["整理发布说明与变更记录"] = "发布说明";
    strip.details.revision.set(1);
    // Setting the revision does not redraw in the same call; the old text stands until the event
    // loop turns.
    EXPECT_EQ(strip.focusTitle(), "整理发布说明与变…") << "once per turn, not at once";
    QApplication::processEvents();
    EXPECT_EQ(strip.focusTitle(), "发布说明");
}

TEST(IslandCompactStrip, FlashesWhenTheLatestActivityFinishesNotAtTheFirstLook) {
    Strip strip;
    // Already finished when the island first looks: nothing flashes.
    strip.details.latest = claudeSession(CodingSessionStatus::completed, 900);
    // Strip quiets animations through its first member, so the clock is turned on after Strip is
    // made and before the root takes its first look.
    kit::AnimationClock::shared().setDisabled(false);
    auto& root = strip.bind();
    EXPECT_EQ(root.flashOpacity(), 0);

    struct Step {
        const char* name;
        std::optional<CodingSession> latest;
        bool flashes;
    };
    // The steps build on each other, each judged against the activity before it. The same
    // completion at 900 does nothing, a run at 960 does nothing, and the completion at 1020 and
    // the failure at 1080 each flash.
    const Step steps[] = {
        {"the same activity again", claudeSession(CodingSessionStatus::completed, 900), false},
        {"it runs again", claudeSession(CodingSessionStatus::running, 960), false},
        {"it completes later", claudeSession(CodingSessionStatus::completed, 1020), true},
        {"it fails", claudeSession(CodingSessionStatus::failed, 1080), true},
        {"the notice ends", std::nullopt, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        kit::AnimationClock::shared().advance(2);  // any earlier flash has faded
        ASSERT_EQ(root.flashOpacity(), 0);
        strip.details.latest = step.latest;
        root.refreshCompact();
        // Read right after the refresh, before the clock advances, so a new flash is still near
        // full strength. The assertion above has ruled out a remainder of the step before.
        EXPECT_EQ(root.flashOpacity() > 0.9, step.flashes);
    }

    // With reduce motion, a finished task does not flash.
    kit::AnimationClock::shared().advance(2);
    root.setReduceMotion(true);
    strip.details.latest = claudeSession(CodingSessionStatus::completed, 1200);
    root.refreshCompact();
    EXPECT_EQ(root.flashOpacity(), 0);
}

TEST(IslandCompactStrip, TheEmptyListSaysWhyNothingShows) {
    struct Case {
        const char* name;
        bool error, reading;
        std::vector<std::string> notes;
        std::string title, line;
    };
    // The last case sets error and reading together: the error decides the title, and the first
    // diagnostic replaces the usual line.
    const Case cases[] = {
        {"nothing yet",
         false,
         false,
         {},
         "还没有可显示的任务",
         "在本机 Codex 或 Claude Code 中开始一个任务，进展会显示在这里。"},
        {"reading", false, true, {}, "正在读取 AI 任务…", "在本机 Codex 或 Claude Code 中开始一个任务，进展会显示在这里。"},
        {"a read error with its diagnostics",
         true,
         true,
         {"无法读取 Codex 会话目录。", "第二条"},
         "AI 任务状态暂时不可用",
         "无法读取 Codex 会话目录。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip;
        strip.details.error = c.error;
        strip.details.reading = c.reading;
        strip.details.notes = c.notes;
        auto& root = strip.bind();
        // The list is looked up after the queue has been drained and events have run, so the work
        // that opening puts off is done by then.
        strip.rig.island->renderExpanded(true);
        strip.rig.queue->drain();
        QApplication::processEvents();
        auto* empty = root.expandedContent()->findChild<QWidget*>("emptyState");
        ASSERT_NE(empty, nullptr);
        std::vector<std::string> texts;
        // Gathers the text of every label, so the check holds wherever the texts stand, and a
        // failure prints what was found.
        for (auto* label : empty->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.title), texts.end()) << ::testing::PrintToString(texts);
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.line), texts.end()) << ::testing::PrintToString(texts);
        strip.rig.island->stop();
    }
}

TEST(IslandCompactStrip, TheStripAndTheRowsShowTheAgentsIconWithItsTerminalsBadge) {
    Strip strip;
    testsupport::TempDir dir;
    QImage badge(16, 16, QImage::Format_ARGB32);
    badge.fill(QColor(200, 0, 200));
    badge.save(QString::fromStdString((dir / "terminal.png").string()));
    auto applications = std::make_shared<SimulatedDesktopApplications>();
    auto processes = std::make_shared<SimulatedProcessTable>();
    // Process 20 is the session's and belongs to no application; its parent 10 is the running
    // terminal. The badge therefore depends on getting from 20 to 10 through the process table.
    processes->add({.info = {.pid = 10, .parentPID = 1}});
    processes->add({.info = {.pid = 20, .parentPID = 10}});
    applications->setRunning({DesktopApplication{
        .pid = 10, .bundleIdentifier = "term", .bundlePath = "/opt/term", .icon = (dir / "terminal.png").string()}});
    ProviderIconSource icons(applications, processes, dir.path());

    // The strip takes its process from the focus and the row from the session, so both are set to
    // 20 to test the two paths.
    strip.details.current.focus->hostPID = 20;
    auto session = claudeSession(CodingSessionStatus::running, 900);
    session.terminalProcessID = 20;
    strip.rig.monitor->list = {session};
    auto& island = strip.rig.start();
    strip.rig.publish();
    // Built by hand instead of through bind(), which has no place for setting the icon source
    // before the root is bound and first drawn.
    strip.root = std::make_unique<IslandRootView>(strip.defaults);
    auto& root = *strip.root;
    root.resize(712, 612);
    root.setIconSource(&icons);
    root.bind(island, strip.rig.monitor.get(), &strip.details);
    root.setClock(strip.rig.clock);
    root.show();
    QApplication::processEvents();

    // Searches the drawn icon for one pixel of the badge's exact colour. The badge is a single
    // flat colour, so its inside keeps that value even if scaling blends the edges.
    const auto hasBadge = [](QWidget* icon) {
        const QImage image = icon->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).rgb() == QColor(200, 0, 200).rgb()) return true;
        return false;
    };
    auto* focusIcon = root.compact()->findChild<QWidget*>("focusIcon");
    ASSERT_NE(focusIcon, nullptr);
    EXPECT_TRUE(hasBadge(focusIcon)) << "the strip's focus";

    island.renderExpanded(true);
    strip.rig.queue->drain();
    QApplication::processEvents();
    ASSERT_EQ(root.expandedContent()->rows().size(), 1u);
    auto* rowIcon = root.expandedContent()->rows()[0]->findChild<ProviderAppIcon*>();
    ASSERT_NE(rowIcon, nullptr);
    EXPECT_TRUE(hasBadge(rowIcon)) << "the row";
    kittest::save(kittest::render(root, 2), "island-expanded-row-badge@2x");
    island.stop();
}
