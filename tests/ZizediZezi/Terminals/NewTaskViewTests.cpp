// The new-task card rendered offscreen in its states (saved as PNG in the build folder),
// its keys, menus, outside click and drag.
#include "Platform/Files/UserDefaults.h"
#include "Platform/MainQueue.h"
#include "ZizediZezi/Kit/ProviderAppIcon.h"
#include "ZizediZezi/Terminals/NewTaskView.h"

#include "tests/Support/TestSupport.h"
#include "tests/ZizediZezi/AppTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;

namespace {

// Starts no terminal: each command line the model would run is kept in `lines`, where a test can
// count it. The callback passed along is dropped and never called.
struct QuietMonitor : NewTaskMonitor {
    std::vector<fs::path> recent;
    std::vector<std::string> lines;
    std::optional<fs::path> claudeHome() const override { return std::nullopt; }
    fs::path codexHome() const override { return "/codex"; }
    std::vector<fs::path> recentProjects() const override { return recent; }
    void startInTerminal(const std::string& line, std::function<void()>) override { lines.push_back(line); }
    void refresh() override {}
};

// Members are built in the order they are declared and destroyed in reverse. The model needs the
// monitor, defaults and queue before it, and the window goes first, while the model and `terminal`
// it reads are still alive.
struct Card {
    testsupport::TempDir dir;
    std::shared_ptr<QuietMonitor> monitor = std::make_shared<QuietMonitor>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    // The window gets a function returning this, not the text itself, so a test may change it
    // after the card is built.
    std::string terminal = "终端";
    // Counts reports of hiding only; a report of showing adds 0.
    int hidden = 0;
    NewTaskPanelModel model{monitor, defaults, nullptr, queue, [] {}};
    std::unique_ptr<NewTaskPanelWindow> window;

    Card() {
        apptest::application();
        // This lambda and the window's both hold the address of this Card, so a Card must stay
        // where it was built.
        model.onVisibilityChanged = [this](bool visible) { hidden += visible ? 0 : 1; };
        // The temporary folder passed last acts as the home folder: a project at dir/code/app
        // reads "~/code/app" in the tooltip.
        window = std::make_unique<NewTaskPanelWindow>(
            model, [this] { return terminal; }, nullptr, dir.path());
        window->resize(window->size());
        // Qt polishes a widget when it is first shown; here that is done by hand, so fonts and
        // styles apply before a test measures or grabs.
        window->ensurePolished();
    }

    // Searches all descendants by object name and type. Gives nullptr if either differs, so
    // renaming an object in the window breaks the tests that use the result unchecked.
    template <class T>
    T* child(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    QImage render(const std::string& name) const {
        QImage image = window->grab().toImage();
        fs::path folder = fs::path(ZADADIZU_BIN_DIR) / "../renders";
        fs::create_directories(folder);
        image.save(QString::fromStdString((folder / ("new-task-" + name + ".png")).string()));
        return image;
    }

    // Creates missing parents too, so "code/app" works in an empty folder.
    fs::path folder(const std::string& name) {
        fs::create_directories(dir / name);
        return dir / name;
    }
};

// A separator becomes a dash, so comparing the list also checks where the groups split. The chip
// must have a menu.
QStringList menuTexts(QToolButton* chip) {
    QStringList texts;
    for (QAction* action : chip->menu()->actions()) texts << (action->isSeparator() ? "—" : action->text());
    return texts;
}

// The event carries a key code and modifiers but no text, so a letter key types nothing. sendEvent
// delivers it before returning, so the effects can be checked on the next line.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

}  // namespace

TEST(NewTaskView, EmptyCard) {
    Card card;
    auto* project = card.child<QToolButton>("projectChip");
    auto* target = card.child<QToolButton>("targetChip");
    auto* permission = card.child<QToolButton>("permissionChip");
    auto* status = card.child<QLabel>("newTaskStatus");
    // Stops here if a part is missing, before the lines below dereference it.
    ASSERT_TRUE(project && target && permission && status && card.window->prompt());
    EXPECT_EQ(project->text(), "选择项目");
    EXPECT_EQ(project->toolTip(), "选择任务的项目文件夹");
    EXPECT_EQ(menuTexts(project), QStringList{"选择其他文件夹…"});
    EXPECT_EQ(target->text(), "Claude Code · 终端");
    EXPECT_EQ(target->toolTip(), "claude");
    EXPECT_EQ(menuTexts(target), (QStringList{"Claude Code · 终端", "Codex · 终端", "Codex", "—", "修改启动命令…"}));
    EXPECT_EQ(permission->text(), "默认权限");
    EXPECT_EQ(permission->toolTip(), "按 Claude Code 自己的设置请求权限");
    EXPECT_EQ(status->text(), "↩ 开始   Shift+↩ 换行   esc 关闭");
    // The window itself is not shown, so isVisible() would be false for every child; isVisibleTo()
    // tells whether the button would show along with the window.
    EXPECT_FALSE(card.child<QPushButton>("newTaskRetry")->isVisibleTo(card.window.get()));
    EXPECT_EQ(card.window->prompt()->placeholderText(), "描述要做的事…");

    QRect cardRect = card.window->cardRect();
    EXPECT_EQ(cardRect.left(), 64);
    EXPECT_EQ(cardRect.top(), 64);
    EXPECT_EQ(cardRect.width(), 640);
    // The width is 64 + 640 + 64 = 768: the card plus an equal margin on each side.
    EXPECT_EQ(card.window->size(), QSize(768, 428));
    // The chips lie inside the card, left to right, without overlapping.
    auto inCard = [&](QWidget* w) { return QRect(w->mapTo(card.window.get(), QPoint(0, 0)), w->size()); };
    EXPECT_TRUE(cardRect.contains(inCard(project)));
    EXPECT_TRUE(cardRect.contains(inCard(status)));
    // QRect::right() is the last column inside, left + width - 1: a chip at 100 that is 50 wide
    // ends at 149, so a neighbour starting at 150 passes.
    EXPECT_LE(inCard(project).right(), inCard(target).left());
    EXPECT_LE(inCard(target).right(), inCard(permission).left());

    QImage image = card.render("empty");
    // The card is the dark surface; the margin around it is see-through.
    EXPECT_EQ(image.pixelColor(cardRect.center().x(), cardRect.top() + 5).rgb(), QColor(22, 23, 25).rgb());
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);
}

TEST(NewTaskView, ProjectsFullAccessAndTheCodexApp) {
    Card card;
    card.terminal = "tmux";  // the terminal the apps pane picked
    auto app = card.folder("code/app");
    // One project lies two levels below the home folder and one directly in it, so the menu's
    // parent part is checked as both "~/code" and "~". No project is chosen: the chip takes the
    // first of these.
    card.monitor->recent = {app, card.folder("other")};
    card.model.show();
    card.model.setDraft("把测试修好\n然后提交");
    card.model.setFullAccess(true);
    auto* project = card.child<QToolButton>("projectChip");
    EXPECT_EQ(project->text(), "app");
    EXPECT_EQ(project->toolTip(), "~/code/app");
    EXPECT_EQ(menuTexts(project), (QStringList{QString::fromUtf8("app  \u2014  ~/code"),
                                               QString::fromUtf8("other  \u2014  ~"), "—", "选择其他文件夹…"}));
    EXPECT_EQ(card.child<QToolButton>("targetChip")->text(), "Claude Code · tmux");
    EXPECT_EQ(card.child<QToolButton>("targetChip")->toolTip(), "claude --dangerously-skip-permissions");
    EXPECT_EQ(card.child<QToolButton>("permissionChip")->text(), "完全访问权限");
    EXPECT_EQ(card.child<QToolButton>("permissionChip")->toolTip(), "不再询问权限，也不使用沙箱");
    EXPECT_EQ(card.window->prompt()->toPlainText(), "把测试修好\n然后提交");
    card.render("project-full-access");

    card.model.setTarget(TaskTarget::codexApp);
    EXPECT_EQ(card.child<QToolButton>("targetChip")->toolTip(), "由 Zadadizu 通过 Codex App Server 启动");
    EXPECT_EQ(card.child<QLabel>("newTaskStatus")->text(), "↩ 自动发送 · 运行时可在 Zadadizu 插话");
    // The failed state is set straight on the model, without a launch; the window must follow both
    // values at once, as no event loop runs in between.
    card.model.launchError.set(std::string("创建 Codex 会话未得到确认；可能已创建，请先核对任务列表，避免重复发送。"));
    card.model.deliveryUncertain.set(true);
    auto* retry = card.child<QPushButton>("newTaskRetry");
    EXPECT_TRUE(retry->isVisibleTo(card.window.get()));
    QImage image = card.render("uncertain");
    auto* status = card.child<QLabel>("newTaskStatus");
    // The colour is looked for in the style sheet as text: 246, 143, 60 with full alpha is
    // "#fff68f3c". Another spelling of the same colour would not be found.
    EXPECT_NE(status->styleSheet().indexOf(QColor(246, 143, 60).name(QColor::HexArgb)), -1);
    retry->click();
    EXPECT_FALSE(card.model.deliveryUncertain());
    EXPECT_EQ(card.model.launchError(), std::nullopt);
    EXPECT_FALSE(retry->isVisibleTo(card.window.get()));
}

TEST(NewTaskView, KeysGoToTheModelsRules) {
    Card card;
    card.model.setProject(card.folder("p"));
    auto* prompt = card.window->prompt();
    prompt->setPlainText("first");
    // setPlainText leaves the cursor at the start, where Shift+Return would give "\nfirst" instead
    // of "first\n".
    prompt->moveCursor(QTextCursor::End);
    sendKey(prompt, Qt::Key_Return, Qt::ShiftModifier);
    sendKey(prompt, Qt::Key_A);
    EXPECT_EQ(card.model.draft(), "first\n");  // the letter needs text, which this key event has none of
    sendKey(prompt, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(card.model.draft(), "first\n\n");
    sendKey(prompt, Qt::Key_Escape);
    EXPECT_EQ(card.hidden, 1);
    EXPECT_EQ(card.model.draft(), "first\n\n");
    sendKey(prompt, Qt::Key_Enter);  // the keypad's Enter submits like Return
    ASSERT_EQ(card.monitor->lines.size(), 1u);
    EXPECT_EQ(card.model.draft(), "");
    EXPECT_EQ(prompt->toPlainText(), "");
}

TEST(NewTaskView, OutsideClickClosesAndQuietPartsDrag) {
    Card card;
    // The point (5, 5) is inside the window but in the clear margin, as the card begins at (64,
    // 64).
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(card.window.get(), &outside);
    EXPECT_EQ(card.hidden, 1);

    auto* area = card.child<QWidget>("newTaskDragArea");
    card.window->move(100, 100);
    QPoint start = area->mapToGlobal(QPoint(3, 3));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(area, &press);
    // No button changes during a move, so the first button argument is NoButton while the second
    // still holds the left one. The pointer goes 30 right and 20 down, taking the window from
    // (100, 100) to (130, 120).
    QMouseEvent move(QEvent::MouseMove, QPointF(33, 23), QPointF(start + QPoint(30, 20)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    EXPECT_EQ(card.window->pos(), QPoint(130, 120));
    EXPECT_EQ(card.hidden, 1);
}

TEST(NewTaskView, EditCommandsClosesFirst) {
    Card card;
    std::vector<std::string> order;
    // Replaces the counter set by Card, so `hidden` stays 0 in this test; the order of the two
    // reports is what counts.
    card.model.onVisibilityChanged = [&](bool visible) { order.push_back(visible ? "shown" : "closed"); };
    card.model.onEditCommands = [&] { order.push_back("edit"); };
    auto actions = card.child<QToolButton>("targetChip")->menu()->actions();
    // The command entry is found by its place as the menu's last action, so an entry added after
    // it would be triggered instead.
    actions.back()->trigger();
    EXPECT_EQ(order, (std::vector<std::string>{"closed", "edit"}));

    // Answers in place of a folder dialog, which would wait for a user, and ignores the folder it
    // is passed.
    card.window->folderChooser = [&](const std::optional<fs::path>&) { return std::optional(card.folder("picked")); };
    card.child<QToolButton>("projectChip")->menu()->actions().back()->trigger();
    EXPECT_EQ(card.model.project(), card.dir / "picked");
    EXPECT_EQ(card.child<QToolButton>("projectChip")->text(), "picked");
}
