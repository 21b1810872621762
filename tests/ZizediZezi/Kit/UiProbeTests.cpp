// The probe end-to-end tests read: frames of named, visible widgets in desktop coordinates,
// written only on a change and never more often than every 100 ms.
#include "Platform/MainQueue.h"
#include "ZizediZezi/Kit/UiProbe.h"
#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;

namespace {

struct Window {
    QApplication& app = apptest::application();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    std::unique_ptr<QWidget> hiddenWindow = std::make_unique<QWidget>();
    QPushButton* allow = nullptr;
    QWidget* inner = nullptr;

    Window() {
        window->setObjectName("probeWindow");
        window->setGeometry(100, 60, 300, 200);
        allow = new QPushButton("允许", window.get());
        allow->setObjectName("allowButton");
        allow->setGeometry(10, 20, 80, 30);
        auto* second = new QPushButton("允许", window.get());
        second->setObjectName("allowButton");
        second->setGeometry(10, 60, 80, 30);
        second->setAccessibleName("允许这一次");
        auto* unnamed = new QWidget(window.get());
        unnamed->setGeometry(5, 100, 200, 80);
        inner = new QLabel("the command", unnamed);
        inner->setObjectName("command");
        inner->setGeometry(50, 10, 100, 20);
        auto* field = new QTextBrowser(window.get());
        field->setObjectName("detail");
        field->setPlainText("$ echo one");
        field->setGeometry(100, 20, 150, 40);
        auto* hidden = new QLabel("hidden", window.get());
        hidden->setObjectName("hiddenLabel");
        hidden->hide();
        auto* away = new QWidget(window.get());
        away->setObjectName("outside");
        away->setGeometry(400, 10, 20, 20);  // beyond its parent's edge: nothing of it shows
        hiddenWindow->setObjectName("hiddenWindow");
        auto* ghost = new QPushButton("ghost", hiddenWindow.get());
        ghost->setObjectName("ghostButton");
        window->show();
        QApplication::processEvents();
    }
};

Json frame(int x, int y, int w, int h, bool visible) {
    return {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"visible", visible}};
}

Json withText(Json frame, const std::string& text) {
    frame["text"] = text;
    return frame;
}

}  // namespace

TEST(UiProbe, ListsNamedVisibleWidgetsInDesktopCoordinates) {
    Window ui;
    const QPoint origin = ui.window->mapToGlobal(QPoint(0, 0));
    const int x = origin.x(), y = origin.y();
    Json snapshot = UiProbe::snapshot();
    EXPECT_EQ(snapshot["probeWindow"], frame(x, y, 300, 200, true));
    EXPECT_EQ(snapshot["allowButton"], withText(frame(x + 10, y + 20, 80, 30, true), "允许"));
    // The same name again, in the order of the walk.
    Json second = withText(frame(x + 10, y + 60, 80, 30, true), "允许");
    second["accessibleName"] = "允许这一次";
    EXPECT_EQ(snapshot["allowButton#2"], second);
    // Below an unnamed widget, still placed on the desktop.
    // A plain label also tells how wide its text is, so a test can see whether it fits.
    Json command = withText(frame(x + 55, y + 110, 100, 20, true), "the command");
    command["textWidth"] = ui.inner->fontMetrics().horizontalAdvance("the command");
    EXPECT_EQ(snapshot["command"], command);
    EXPECT_EQ(snapshot["detail"], withText(frame(x + 100, y + 20, 150, 40, true), "$ echo one"));
    EXPECT_EQ(snapshot["outside"], frame(x + 400, y + 10, 20, 20, false));
    // Hidden widgets and hidden windows are left out; nothing unnamed is listed.
    EXPECT_FALSE(snapshot.contains("hiddenLabel"));
    EXPECT_FALSE(snapshot.contains("ghostButton"));
    EXPECT_FALSE(snapshot.contains("hiddenWindow"));
    EXPECT_EQ(snapshot.size(), 6u) << snapshot.dump(2);

    ui.window->hide();
    EXPECT_FALSE(UiProbe::snapshot().contains("allowButton"));
}

TEST(UiProbe, WritesOnlyWhatChanged) {
    Window ui;
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<ManualMainQueue>(clock);
    UiProbe probe(dir / "probe.json", queue, clock);

    ASSERT_TRUE(probe.writeIfChanged());
    EXPECT_EQ(json::parse(testsupport::readText(dir / "probe.json")), UiProbe::snapshot());
    EXPECT_EQ(testsupport::fileMode(dir / "probe.json"), 0600u);
    EXPECT_FALSE(probe.writeIfChanged());

    ui.allow->move(30, 20);
    ASSERT_TRUE(probe.writeIfChanged());
    auto written = json::parse(testsupport::readText(dir / "probe.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["allowButton"]["x"], ui.window->mapToGlobal(QPoint(30, 0)).x());
}

TEST(UiProbe, TellsWhenAWidgetWasShown) {
    TempDir dir;
    apptest::application();  // the probe listens to the application, which must exist first
    auto clock = std::make_shared<ManualClock>(Date{} + std::chrono::seconds(1'800'000'000));
    auto queue = std::make_shared<ManualMainQueue>(clock);
    UiProbe probe(dir / "probe.json", queue, clock);
    Window ui;
    auto late = new QPushButton("later", ui.window.get());
    late->setObjectName("lateButton");
    late->hide();
    queue->drain();
    clock->advance(2.5);
    late->show();
    queue->advance(1);
    auto written = json::parse(testsupport::readText(dir / "probe.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["allowButton"]["shownAt"], 1'800'000'000.0);
    EXPECT_EQ((*written)["lateButton"]["shownAt"], 1'800'000'002.5);
}

TEST(UiProbe, FollowsChangesAtMostEveryTenthOfASecond) {
    TempDir dir;
    apptest::application();  // the probe listens to the application, which must exist first
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<ManualMainQueue>(clock);
    UiProbe probe(dir / "probe.json", queue, clock);
    Window ui;  // shown after the probe listens
    queue->advance(UiProbe::settleDelay);
    ASSERT_TRUE(std::filesystem::exists(dir / "probe.json"));
    auto x = [&] { return (*json::parse(testsupport::readText(dir / "probe.json")))["allowButton"]["x"].get<int>(); };
    const int before = x();

    ui.allow->move(40, 20);  // right after a write: waits out the interval
    queue->drain();
    EXPECT_EQ(x(), before);
    queue->advance(UiProbe::minimumInterval / 2);
    EXPECT_EQ(x(), before);
    queue->advance(UiProbe::minimumInterval / 2);
    EXPECT_EQ(x(), before + 30);

    // Long after the last look, a change is written once its frame has been drawn.
    queue->advance(5);
    ui.allow->move(50, 20);
    queue->drain();
    EXPECT_EQ(x(), before + 30) << "not before the frame";
    queue->advance(UiProbe::settleDelay);
    EXPECT_EQ(x(), before + 40);
}

// A glyph animating in place repaints many times a second and changes nothing listed: it must
// not cost a walk per frame; a repaint that shows a new text or a new accessible name is written.
TEST(UiProbe, LooksAgainOnlyForPaintsThatShowSomethingListed) {
    TempDir dir;
    apptest::application();
    auto clock = std::make_shared<ManualClock>();
    auto queue = std::make_shared<ManualMainQueue>(clock);
    UiProbe probe(dir / "probe.json", queue, clock);
    Window ui;
    // A see-through glyph inside a button, as a waiting count's pulsing symbol: each frame
    // repaints the button under it too.
    auto* button = new QPushButton(ui.window.get());
    button->setObjectName("countButton");
    button->setGeometry(200, 140, 40, 30);
    auto* glyph = new QWidget(button);
    glyph->setObjectName("glyph");
    glyph->setAttribute(Qt::WA_TranslucentBackground);
    glyph->setAccessibleName("等待");
    glyph->setGeometry(4, 4, 16, 16);
    button->show();
    glyph->repaint();
    queue->advance(5);
    auto written = [&] { return *json::parse(testsupport::readText(dir / "probe.json")); };
    ASSERT_EQ(written()["glyph"]["accessibleName"], "等待");

    for (int frame = 0; frame < 5; ++frame) {
        glyph->repaint();
        EXPECT_EQ(queue->timedCount(), 0u) << "frame " << frame;
    }

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string name;
        std::string field;
        std::string expected;
    };
    auto* label = static_cast<QLabel*>(ui.inner);
    const std::vector<Case> cases = {
        {"a label's new text",
         [&] {
             label->setText("another command");
             label->repaint();
         },
         "command", "text", "another command"},
        {"a glyph's new name",
         [&] {
             glyph->setAccessibleName("完成");
             glyph->repaint();
         },
         "glyph", "accessibleName", "完成"},
        {"a button's new text",
         [&] {
             button->setText("2");
             button->repaint();
         },
         "countButton", "text", "2"},
    };
    for (const Case& c : cases) {
        c.change();
        queue->advance(UiProbe::minimumInterval);
        EXPECT_EQ(written()[c.name][c.field], c.expected) << c.what;
    }
}

TEST(UiProbe, ListsANamedMenusItemsAndAnItemViewsNamedRowsInView) {
    apptest::application();
    QMenu menu;
    menu.setObjectName("statusMenu");
    QAction* settings = menu.addAction("设置…");
    settings->setObjectName("statusMenu.设置…");
    menu.addSeparator();
    QAction* unnamed = menu.addAction("退出");
    QAction* off = menu.addAction("没有任务");
    off->setObjectName("statusMenu.没有任务");
    off->setEnabled(false);
    menu.popup(QPoint(40, 50));
    QApplication::processEvents();
    Json snapshot = UiProbe::snapshot();
    ASSERT_TRUE(snapshot.contains("statusMenu.设置…")) << snapshot.dump(1);
    const Json& item = snapshot["statusMenu.设置…"];
    const QRect place = menu.actionGeometry(settings);
    EXPECT_EQ(item["x"], menu.mapToGlobal(place.topLeft()).x());
    EXPECT_EQ(item["y"], menu.mapToGlobal(place.topLeft()).y());
    EXPECT_EQ(item["text"], "设置…");
    EXPECT_EQ(item["enabled"], true);
    EXPECT_EQ(snapshot["statusMenu.没有任务"]["enabled"], false);
    EXPECT_EQ(unnamed->objectName(), QString());
    menu.hide();

    // Rows: those in view, by the name their model gives.
    QStandardItemModel model;
    for (int i = 0; i < 200; ++i) {
        auto* row = new QStandardItem(QString("会话 %1").arg(i));
        if (i % 2 == 0) row->setData(QString("history.row.%1").arg(i), UiProbe::itemNameRole);
        model.appendRow(row);
    }
    QListView view;
    view.setObjectName("list");
    view.setModel(&model);
    view.setGeometry(100, 100, 200, 150);
    view.show();
    QApplication::processEvents();
    snapshot = UiProbe::snapshot();
    ASSERT_TRUE(snapshot.contains("history.row.0")) << snapshot.dump(1);
    EXPECT_EQ(snapshot["history.row.0"]["text"], "会话 0");
    EXPECT_FALSE(snapshot.contains("history.row.1"));
    EXPECT_FALSE(snapshot.contains("history.row.198"));  // far below the view
    view.scrollToBottom();
    QApplication::processEvents();
    snapshot = UiProbe::snapshot();
    EXPECT_TRUE(snapshot.contains("history.row.198"));
    EXPECT_FALSE(snapshot.contains("history.row.0"));
}
