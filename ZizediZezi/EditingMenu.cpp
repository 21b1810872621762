#include "ZizediZezi/EditingMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

namespace veviva {

namespace {

QAction* addItem(QMenu* menu, const QString& title, const char* action, const QKeySequence& key = {}) {
    auto* item = menu->addAction(title);
    item->setObjectName(QString::fromLatin1(action));
    if (!key.isEmpty()) item->setShortcut(key);
    return item;
}

// Routes an editing command to whatever widget has the keyboard focus.
void sendToFocus(QAction* item, const char* slot) {
    QObject::connect(item, &QAction::triggered, [slot] {
        if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
    });
}

}  // namespace

QMenuBar* EditingMenu::makeMainMenu() {
    auto* bar = new QMenuBar();
    bar->setObjectName("mainMenu");

    QMenu* app = bar->addMenu(QStringLiteral("Zadadizu"));
    addItem(app, QStringLiteral("主界面"), "showHome");
    addItem(app, QStringLiteral("设置…"), "showPreferences", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addItem(app, QStringLiteral("检查更新…"), "checkForUpdates:");
    app->addSeparator();
    addItem(app, QStringLiteral("隐藏 Zadadizu"), "hide:", QKeySequence(Qt::CTRL | Qt::Key_H));
    app->addSeparator();
    auto* quit = addItem(app, QStringLiteral("退出 Zadadizu"), "terminate:", QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, [] { QApplication::quit(); });

    QMenu* edit = bar->addMenu(QStringLiteral("编辑"));
    sendToFocus(addItem(edit, QStringLiteral("撤销"), "undo:", QKeySequence(Qt::CTRL | Qt::Key_Z)), "undo");
    sendToFocus(addItem(edit, QStringLiteral("重做"), "redo:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)), "redo");
    edit->addSeparator();
    sendToFocus(addItem(edit, QStringLiteral("剪切"), "cut:", QKeySequence(Qt::CTRL | Qt::Key_X)), "cut");
    sendToFocus(addItem(edit, QStringLiteral("复制"), "copy:", QKeySequence(Qt::CTRL | Qt::Key_C)), "copy");
    sendToFocus(addItem(edit, QStringLiteral("粘贴"), "paste:", QKeySequence(Qt::CTRL | Qt::Key_V)), "paste");
    sendToFocus(addItem(edit, QStringLiteral("全选"), "selectAll:", QKeySequence(Qt::CTRL | Qt::Key_A)), "selectAll");

    QMenu* window = bar->addMenu(QStringLiteral("窗口"));
    window->setObjectName("windowsMenu");
    auto* minimize = addItem(window, QStringLiteral("最小化"), "performMiniaturize:", QKeySequence(Qt::CTRL | Qt::Key_M));
    QObject::connect(minimize, &QAction::triggered, [] {
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    });
    auto* close = addItem(window, QStringLiteral("关闭"), "performClose:", QKeySequence(Qt::CTRL | Qt::Key_W));
    QObject::connect(close, &QAction::triggered, [] {
        if (QWidget* active = QApplication::activeWindow()) active->close();
    });
    return bar;
}

}  // namespace veviva
