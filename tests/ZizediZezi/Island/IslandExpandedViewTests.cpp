// Offscreen renders of the island's open list and its header at 1× and 2×, saved under the build folder's gallery,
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
using Kind = CodexAppServerPendingRequest::Kind;
using islandsamples::rowModel;
using islandsamples::usageAt;
using islandsamples::widgetNow;
using kittest::inAncestor;

// Feeds hand-made models to the open list and checks it in two ways. The twelve-row and empty
// tests measure the content, size the root from the reported height and check geometry, texts and
// a few pixels. The two publish tests keep one view alive through a series of models and compare
// it after each with a view made from the latest model alone, as sorted text and as a picture.
// QPointers taken before a publish tell which widgets survived it, so deferred deletions must be
// carried out before they are read.
TEST(IslandExpandedView, TwelveRowsOfMixedAgentsInTheSurface) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    for (double dpr : {1.0, 2.0}) {
        IslandRootView root(defaults);
        // The 32 extra pixels leave 16 on each side of a surface 680 wide, which is the left edge
        // checked below.
        root.resize(680 + 32, 612);
        IslandExpandedModel model;
        for (int i = 0; i < 12; ++i) model.rows.push_back(rowModel(i));
        model.attentionCount = 2;
        model.runningCount = 3;
        // Copied from the second row, so the rows must be in the model first.
        model.longestWaiting = model.rows[1].in.session;
        model.longestWaitAge = "1h";
        model.providerBreakdown = "Codex：1 等你\nClaude Code：1 等你，2 运行";
        model.usage = {usageAt(CodingProvider::claude, 42, 71), usageAt(CodingProvider::codex, 12, 30)};
        model.scrollHeightLimit = IslandListRules::scrollHeightLimit(1000, 0, false, 0);
        model.now = widgetNow;
        model.orphanedAppServer = {{"req-1", "019a2b-stray", Kind::userInput, "要不要现在发布？"}};
        root.expandedContent()->setModel(model);
        double reported = 0;
        // The callback must be in place before measureContent(), since it is how the height comes
        // back. That height then goes into setSizes() and is expected again as the surface's own.
        root.onContentHeight = [&](double h) { reported = h; };
        root.measureContent();
        // Stops the test here, because every later size would be derived from a height that was
        // not reported.
        ASSERT_GT(reported, 0);
        root.setSizes({330, 30}, {680, reported}, 612);
        root.setExpanded(true);
        root.show();
        QApplication::processEvents();
        // Compared with an optional holding true, so a missing answer fails just as false does.
        EXPECT_EQ(root.settled(), std::optional<bool>(true));
        const auto image = kittest::render(root, dpr);
        kittest::save(image, "island-expanded-twelve-rows@" + std::to_string(int(dpr)) + "x");

        const QRectF surface = root.surfaceRect();
        EXPECT_EQ(surface.size(), QSizeF(680, reported));
        EXPECT_EQ(surface.left(), 16);
        auto* content = root.expandedContent();
        EXPECT_TRUE(surface.contains(QRectF(inAncestor(content, &root))));
        EXPECT_EQ(content->scrollArea()->height(), 334) << "twelve rows scroll within the limit";
        EXPECT_TRUE(content->scrollIndicatorsShown());
        ASSERT_EQ(content->rows().size(), 12u);
        for (std::size_t i = 1; i < content->rows().size(); ++i)
            EXPECT_LE(content->rows()[i - 1]->geometry().bottom(), content->rows()[i]->geometry().top()) << i;
        auto* header = content->header();
        // Lead, meters and actions have different parents, so all are mapped into the root before
        // they are compared.
        const auto lead = inAncestor(header->findChild<QWidget*>("headerLead"), &root);
        const auto actions = inAncestor(header->findChild<QWidget*>("headerActions"), &root);
        ASSERT_EQ(content->headerMeters().size(), 2u);
        for (auto* meter : content->headerMeters()) {
            const auto r = inAncestor(meter, &root);
            EXPECT_FALSE(lead.intersects(r));
            EXPECT_FALSE(r.intersects(actions));
        }
        EXPECT_TRUE(surface.contains(QRectF(actions)));
        EXPECT_EQ(header->findChild<QWidget*>("headerActions")->findChildren<QPushButton*>().size(), 3);
        EXPECT_EQ(content->findChildren<QWidget*>("orphanRow").size(), 1);
        // Surface pixels: black inside (between rows), clear outside.
        EXPECT_EQ(kittest::pixelAt(image, {surface.center().x(), surface.bottom() - 4}).alpha(), 255);
        // The point at x = 4 lies left of the surface, which begins at 16, so it must stay fully
        // transparent.
        EXPECT_EQ(kittest::pixelAt(image, {4, 40}).alpha(), 0);
    }
}

namespace {

// What the list shows, as a reader sees it: each shown widget's kind, name, place and text,
// from top to bottom (the order of the widgets' making does not show).
std::string listStructure(QWidget* content) {
    // The key is y before x, and equal positions fall back to the text itself. Two trees with the
    // same content thus give the same string whatever order findChildren() returns.
    std::vector<std::pair<std::pair<int, int>, std::string>> lines;
    for (auto* w : content->findChildren<QWidget*>()) {
        // Asks for visibility relative to content, so widgets hidden inside it are left out while
        // the state of its own parents plays no part.
        if (!w->isVisibleTo(content)) continue;
        // Places are relative to content, so the result does not depend on where content sits in
        // its window or how far it is scrolled.
        const QRect r = inAncestor(w, content);
        std::string line = std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " " +
                           std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                           std::to_string(r.height());
        if (auto* text = qobject_cast<const QLabel*>(w)) line += " '" + text->text().toStdString() + "'";
        if (auto* runs = dynamic_cast<RunText*>(w)) line += " '" + runs->text() + "'";
        // A chip's status is no text, so its number is written out; otherwise two chips of equal
        // size would read alike.
        if (auto* chip = dynamic_cast<StatusChip*>(w)) line += " status " + std::to_string(int(chip->status()));
        lines.push_back({{r.y(), r.x()}, line});
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& [_, line] : lines) out += line + "\n";
    return out;
}

// Keeps the order of rows(), which makes the result comparable with the model's rows one by one.
std::vector<std::string> shownIDs(const IslandExpandedView& view) {
    std::vector<std::string> ids;
    for (auto* row : view.rows()) ids.push_back(row->model().in.session.sessionID);
    return ids;
}

}  // namespace

// A publish updates the list in place: rows of the same session keep their widget (and a row
// that did not change keeps its parts), rows that went are dropped, new ones appear in the
// model's order, and what shows is what a list made from the new model alone shows.
TEST(IslandExpandedView, PublishesKeepRowWidgetsAndShowWhatAFreshListShows) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // Each row gets the new time as well as the model, since a row carries its own now and its age
    // label is worked out from that.
    auto modelOf = [](std::vector<int> rows, Date now) {
        IslandExpandedModel model;
        for (int i : rows) {
            model.rows.push_back(rowModel(i));
            model.rows.back().now = now;
        }
        model.runningCount = 1;
        // Well above the view's height of 900, so the limit does not shorten the list.
        model.scrollHeightLimit = 2000;
        model.now = now;
        return model;
    };
    struct Publish {
        const char* what;
        std::vector<int> rows;
        std::function<void(IslandExpandedModel&)> change;
        // Names rows that stay but whose parts are replaced. Rows that come in are not listed,
        // because the check covers those present before the publish.
        std::vector<std::string> remade;  // rows whose parts are made anew
    };
    // All publishes use this one time, so the first moves the clock by five minutes and the others
    // change something else.
    const Date later = widgetNow + 5min;
    // modelOf() starts from the samples each time, so this status has to be applied again in every
    // later publish. Leaving it out would turn session-3 back and have its parts made anew.
    auto threeWaits = [](IslandExpandedModel& m) {
        for (auto& row : m.rows)
            if (row.in.session.sessionID == "session-3") row.in.session.status = CodingSessionStatus::waiting;
    };
    // Each entry is judged against the list the one before it left. In the third, rows 1 and 4 go
    // and 7 and 8 come, while session-3 already waits, so nothing that stays is remade.
    const std::vector<Publish> publishes = {
        {"the clock moves", {0, 1, 2, 3, 4, 5}, nullptr, {}},
        {"one row's status changes", {0, 1, 2, 3, 4, 5}, threeWaits, {"session-3"}},
        {"rows go and come", {7, 0, 2, 3, 8, 5}, threeWaits, {}},
        {"the order changes", {5, 3, 8, 2, 0, 7}, threeWaits, {}},
        {"the keyboard selects a row",
         {5, 3, 8, 2, 0, 7},
         [&](IslandExpandedModel& m) {
             threeWaits(m);
             // Index 2 in this order is session 8. Selecting it must leave its headline widget in
             // place, as the empty last field demands.
             m.rows[2].selected = true;
         },
         {}},
        {"an orphaned request comes",
         {5, 3, 8, 2, 0, 7},
         [&](IslandExpandedModel& m) {
             threeWaits(m);
             m.orphanedAppServer = {{"req-1", "019a2b-stray", Kind::userInput, "要不要现在发布？"}};
         },
         {}},
    };

    IslandExpandedView view(defaults);
    view.resize(680, 900);
    view.setModel(modelOf({0, 1, 2, 3, 4, 5}, widgetNow));
    view.show();
    QApplication::processEvents();
    for (const auto& publish : publishes) {
        SCOPED_TRACE(publish.what);
        // Keyed by session id rather than by position, since rows may move between publishes. A
        // QPointer turns null when its widget is destroyed, so it can be read afterwards without
        // touching a dead row.
        std::map<std::string, QPointer<IslandSessionRowView>> before;
        // The headline stands for a row's parts: if it is gone while the row is alive, the row
        // rebuilt its inside.
        std::map<std::string, QPointer<QWidget>> headlines;
        for (auto* row : view.rows()) {
            before[row->model().in.session.sessionID] = row;
            headlines[row->model().in.session.sessionID] = row->findChild<QWidget*>("headline");
        }
        auto model = modelOf(publish.rows, later);
        if (publish.change) publish.change(model);
        view.setModel(model);
        QApplication::processEvents();
        // processEvents() does not by itself carry out deletions requested by deleteLater() at
        // this level. Without this call a dropped row would still be alive and its pointer not yet
        // null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        std::vector<std::string> wanted;
        for (const auto& row : model.rows) wanted.push_back(row.in.session.sessionID);
        EXPECT_EQ(shownIDs(view), wanted);
        for (std::size_t i = 1; i < view.rows().size(); ++i)
            EXPECT_LT(view.rows()[i - 1]->y(), view.rows()[i]->y()) << "in the model's order";
        for (auto& [id, row] : before) {
            const bool stays = std::find(wanted.begin(), wanted.end(), id) != wanted.end();
            // Checks both directions at once: a row that stays must live, and one that went must
            // be destroyed, not merely hidden.
            EXPECT_EQ(row.isNull(), !stays) << id;
            if (!stays) continue;
            // Being alive is not enough; the same widget must still be in the view's list.
            EXPECT_NE(std::find(view.rows().begin(), view.rows().end(), row.data()), view.rows().end()) << id;
            const bool remade = std::find(publish.remade.begin(), publish.remade.end(), id) != publish.remade.end();
            EXPECT_EQ(headlines[id].isNull(), remade) << id << ": only a changed row makes its parts anew";
        }
        for (auto* row : view.rows()) {
            // The expected age is worked out from the row's own model at the later time, so a row
            // that kept its widget but not its clock would fail.
            EXPECT_EQ(row->findChild<RunText*>("age")->text(),
                      IslandGlance::ageLabel(IslandRowRules::ageSince(row->model().in), later));
            EXPECT_EQ(row->findChild<StatusChip*>("statusChip")->status(), IslandRowRules::chipStatus(row->model().in));
        }

        // Same defaults, size and model as the long-lived view, so any difference comes from what
        // that view kept of earlier publishes.
        IslandExpandedView fresh(defaults);
        fresh.resize(680, 900);
        fresh.setModel(model);
        fresh.show();
        QApplication::processEvents();
        // The text form is compared before the picture because its difference can be read, while
        // two unequal images say little about the cause.
        EXPECT_EQ(listStructure(view.scrollArea()->widget()), listStructure(fresh.scrollArea()->widget()));
        EXPECT_EQ(kittest::render(view, 1), kittest::render(fresh, 1)) << "drawn as a list made afresh";
    }
    EXPECT_EQ(view.findChildren<QWidget*>("orphanRow").size(), 1u);
    // In the final order 5, 3, 8, 2, 0, 7, index 1 is session-3.
    EXPECT_EQ(view.rows()[1]->findChild<StatusChip*>("statusChip")->status(), CodingSessionStatus::waiting)
        << "session-3 keeps the status of its last publish";
}

namespace {

// The header as a reader and a screen reader meet it: the list's lines with each widget's
// tooltip and accessible name.
std::string headerStructure(QWidget* header) {
    // Tooltips and accessible names do not show in a picture, so a stale one would pass the image
    // comparison. They are added here as a second sorted block of named lines.
    std::string out = listStructure(header);
    std::vector<std::string> names;
    for (auto* w : header->findChildren<QWidget*>())
        if (w->isVisibleTo(header))
            names.push_back(w->objectName().toStdString() + " [" + w->toolTip().toStdString() + "] [" +
                            w->accessibleName().toStdString() + "]");
    std::sort(names.begin(), names.end());
    for (const auto& name : names) out += name + "\n";
    return out;
}

}  // namespace

// A publish keeps the header's widgets as it keeps the rows: the lead, each agent's meter and
// each action stay while they show (a count, an age, a reset time or an icon changes in place),
// a part that comes is made, one that goes is dropped, and the header shows what a header made
// from the new model alone shows, with and without the notch.
TEST(IslandExpandedView, PublishesKeepHeaderWidgetsAndShowWhatAFreshHeaderShows) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // Makes the starting model for a given time. The wait begins at a fixed moment four minutes
    // before widgetNow, so at the later time, 65 minutes on, its label covers 69 minutes.
    const auto modelAt = [](Date now) {
        IslandExpandedModel model;
        model.rows = {rowModel(1)};
        model.rows.back().now = now;
        model.attentionCount = 1;
        model.runningCount = 2;
        model.longestWaiting = model.rows.back().in.session;
        model.longestWaitAge = IslandGlance::ageLabel(widgetNow - 4min, now);
        model.providerBreakdown = "Codex：1 等你\nClaude Code：2 运行";
        model.usage = {usageAt(CodingProvider::claude, 42, 71), usageAt(CodingProvider::codex, 12, 30)};
        model.scrollHeightLimit = 2000;
        model.now = now;
        return model;
    };
    struct Publish {
        const char* what;
        std::function<void(IslandExpandedModel&)> change;
        // Both lists hold object names. A name in neither must keep the very same widget, so a new
        // header part needs a name to be covered.
        std::vector<std::string> made, dropped;  // parts that come and go; every other one stays
    };
    const Date later = widgetNow + 65min;
    // These changes add up, because one model runs through the whole series. The running count set
    // to 0 midway stays 0, which is why the lead goes as soon as the attention count is 0 too.
    const std::vector<Publish> publishes = {
        {"the clock moves", nullptr, {}, {}},
        {"the counts change", [](IslandExpandedModel& m) { m.attentionCount = 3, m.runningCount = 5; }, {}, {}},
        {"the usage changes", [](IslandExpandedModel& m) { m.usage[0] = usageAt(CodingProvider::claude, 88, 90); }, {}, {}},
        {"the sound goes off", [](IslandExpandedModel& m) { m.soundEnabled = false; }, {}, {}},
        {"the work map shows", [](IslandExpandedModel& m) { m.showsWorkMap = true; }, {"island.header.workMap"}, {}},
        {"the voice is muted", [&](IslandExpandedModel& m) { m.voiceMutedUntil = later + 30min; }, {"voiceMuteChip"}, {}},
        {"nothing runs and the age is gone",
         [](IslandExpandedModel& m) {
             m.runningCount = 0;
             m.longestWaitAge.clear();
         },
         {},
         {"runningFigure", "runningCount", "attentionAge"}},
        {"one agent's meter goes", [](IslandExpandedModel& m) { m.usage.pop_back(); }, {}, {"island.meter.codex"}},
        {"nothing waits: the lead goes",
         [](IslandExpandedModel& m) { m.attentionCount = 0; },
         {},
         {"headerLead", "attentionButton", "attentionCount"}},
        {"beside a notch: the lead comes",
         [](IslandExpandedModel& m) {
             // Nothing waits or runs at this point, yet the lead is expected back: beside a notch
             // it shows even without a count.
             m.notchWidth = 185;
             m.notchHeight = 37;
         },
         {"headerLead"},
         {}},
        {"something waits beside the notch",
         [](IslandExpandedModel& m) {
             m.attentionCount = 2;
             m.longestWaitAge = "9m";
         },
         {"attentionButton", "attentionAge"},
         {}},
        {"no notch again", [](IslandExpandedModel& m) { m.notchWidth = 0, m.notchHeight = 0; }, {}, {}},
    };

    // Collects the visible widgets that have a name, since a widget without one could not be found
    // again after the publish. A name is expected to occur once; a repeated one would keep just
    // the last widget.
    const auto parts = [](QWidget* header) {
        std::map<std::string, QPointer<QWidget>> out;
        for (auto* w : header->findChildren<QWidget*>())
            if (!w->objectName().isEmpty() && w->isVisibleTo(header)) out[w->objectName().toStdString()] = w;
        return out;
    };
    IslandExpandedView view(defaults);
    view.resize(604, 400);
    view.setModel(modelAt(widgetNow));
    view.show();
    QApplication::processEvents();
    // Made once, outside the loop, so that each publish changes what the one before it left.
    IslandExpandedModel model = modelAt(later);
    for (const auto& publish : publishes) {
        SCOPED_TRACE(publish.what);
        QPointer<QWidget> header = view.header();
        const auto before = parts(header);
        if (publish.change) publish.change(model);
        view.setModel(model);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // If the header had been replaced and deleted, its QPointer would be null and could not
        // equal the current one. The test stops here then, as the parts below would belong to
        // another header.
        ASSERT_EQ(view.header(), header.data()) << "the same header";
        const auto after = parts(header);
        for (const auto& [name, widget] : before) {
            const bool dropped = std::find(publish.dropped.begin(), publish.dropped.end(), name) != publish.dropped.end();
            EXPECT_EQ(widget.isNull(), dropped) << name;
            if (!dropped) {
                // The part must also still show under its name: a widget that was kept alive but
                // hidden is missing from after and fails here.
                EXPECT_EQ(after.count(name) ? after.at(name).data() : nullptr, widget.data()) << name << " stays";
            }
        }
        // A part counts as new when it shows now and did not show before, so one that was there
        // all along fails as well.
        for (const auto& name : publish.made) EXPECT_TRUE(after.count(name) && !before.count(name)) << name << " comes";

        IslandExpandedView fresh(defaults);
        fresh.resize(604, 400);
        fresh.setModel(model);
        fresh.show();
        QApplication::processEvents();
        EXPECT_EQ(headerStructure(view.header()), headerStructure(fresh.header()));
        // headerStructure() lists the header's descendants but not the header itself, so its
        // height needs its own check.
        EXPECT_EQ(view.header()->height(), fresh.header()->height());
        EXPECT_EQ(kittest::render(view, 1), kittest::render(fresh, 1)) << "drawn as a header made afresh";
    }
}

TEST(IslandExpandedView, EmptyListSaysWhy) {
    kittest::QuietAnimations quiet;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    IslandRootView root(defaults);
    root.resize(712, 612);
    IslandExpandedModel model;
    // An empty list is stated by this flag, with the read error and the refresh both set. The
    // texts below show that the error wins over the notice of reading.
    model.nothingToList = true;
    model.readError = true;
    model.refreshing = true;
    model.diagnostics = {"无法打开 ~/.codex/state.db：数据库被锁定"};
    model.now = widgetNow;
    root.expandedContent()->setModel(model);
    double reported = 0;
    // As in the twelve-row test, the height is measured first and then used as the expanded size,
    // so the surface fits the empty message.
    root.onContentHeight = [&](double h) { reported = h; };
    root.measureContent();
    root.setSizes({330, 30}, {680, reported}, 612);
    root.setExpanded(true);
    root.show();
    QApplication::processEvents();
    for (double dpr : {1.0, 2.0})
        kittest::save(kittest::render(root, dpr), "island-expanded-empty@" + std::to_string(int(dpr)) + "x");
    auto* title = root.findChild<QLabel*>("emptyTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "AI 任务状态暂时不可用");
    EXPECT_EQ(root.findChild<QLabel*>("emptyLine")->text(), "无法打开 ~/.codex/state.db：数据库被锁定");
    EXPECT_FALSE(root.expandedContent()->scrollIndicatorsShown());
    // The title is looked up through the root and mapped into it, so this proves that the message
    // lies inside the measured surface.
    EXPECT_TRUE(root.surfaceRect().contains(QRectF(inAncestor(title, &root))));
    EXPECT_EQ(root.expandedContent()->header()->findChild<QWidget*>("headerLead"), nullptr)
        << "nothing waits or runs: the plain header has no lead";
}
