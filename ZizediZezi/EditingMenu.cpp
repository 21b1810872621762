/*
 * Builds a menu bar whose items can be found by object name and whose shortcuts also work in
 * windows that do not hold the bar. makeMainMenu() fills the menus first and creates the
 * ShortcutHost last, because the host reads the finished items while it serves the windows already
 * visible. Windows shown later are caught by an application-wide event filter and given the same
 * QAction objects, not copies. Editing items look up the focus widget only when they fire, so one
 * action serves whichever widget is being edited.
 */
#include "ZizediZezi/EditingMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace veviva {

namespace {

// The action string becomes the object name that EditingMenu::item() searches by, so renaming one
// here breaks lookups by the old name.
QAction* addItem(QMenu* menu, const QString& title, const char* action, const QKeySequence& key = {}) {
    auto* item = menu->addAction(title);
    item->setObjectName(QString::fromLatin1(action));
    if (!key.isEmpty()) item->setShortcut(key);
    return item;
}

// Routes an editing command to whatever widget has the keyboard focus, when it has that command.
void sendToFocus(QAction* item, const char* slot) {
    // The lambda keeps the bare slot pointer, so the string must outlive the item; the callers
    // here pass literals.
    QObject::connect(item, &QAction::triggered, [slot] {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return;
        // indexOfMethod() needs the full signature, such as "copy()", while invokeMethod() takes
        // the bare name "copy". Testing first makes the command a quiet no-op on a focus widget
        // that lacks it.
        const QByteArray signature = QByteArray(slot) + "()";
        if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0) QMetaObject::invokeMethod(focus, slot);
    });
}

// Gives every ordinary window the menu's items when it is first shown, so their
// shortcuts work there, as a main menu's do in every window of its program.
class ShortcutHost final : public QObject {
public:
    // Having the bar as parent ties the host's life to it, and Qt removes the event filter when
    // the host is destroyed.
    explicit ShortcutHost(QMenuBar* menu) : QObject(menu), menu_(menu) {
        qApp->installEventFilter(this);
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) serve(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Child widgets send Show events too; serve() turns them away through servesWindow().
        if (event->type() == QEvent::Show && watched->isWidgetType()) serve(static_cast<QWidget*>(watched));
        // Returning true here would swallow the event for the whole application.
        return false;
    }

private:
    void serve(QWidget* window) {
        if (!EditingMenu::servesWindow(window) || !menu_) return;
        for (QAction* top : menu_->actions()) {
            if (!top->menu()) continue;
            // A window can be shown many times, so the contains() test keeps an item from being
            // added again. Items without a shortcut are left out, as a window gains nothing from
            // them.
            for (QAction* item : top->menu()->actions())
                if (!item->isSeparator() && !item->shortcut().isEmpty() && !window->actions().contains(item))
                    window->addAction(item);
        }
    }

    // Becomes null once the bar is being destroyed, so a late Show event finds no menu to read.
    QPointer<QMenuBar> menu_;
};

}  // namespace

QMenuBar* EditingMenu::makeMainMenu() {
    auto* bar = new QMenuBar();
    bar->setObjectName("mainMenu");

    QMenu* app = bar->addMenu(QStringLiteral("Zadadizu"));
    app->setObjectName("applicationMenu");
    addItem(app, QStringLiteral("主界面"), "showHome");
    addItem(app, QStringLiteral("设置…"), "showPreferences", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    addItem(app, QStringLiteral("检查更新…"), "checkForUpdates:");
    app->addSeparator();
    auto* hide = addItem(app, QStringLiteral("隐藏 Zadadizu"), "hide:", QKeySequence(Qt::CTRL | Qt::Key_H));
    QObject::connect(hide, &QAction::triggered, [] {
        // Every ordinary window goes out of sight; the task bar keeps it, as the Dock keeps a hidden program.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && servesWindow(window)) window->showMinimized();
    });
    app->addSeparator();
    auto* quit = addItem(app, QStringLiteral("退出 Zadadizu"), "terminate:", QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, [] { QApplication::quit(); });

    QMenu* edit = bar->addMenu(QStringLiteral("编辑"));
    edit->setObjectName("editMenu");
    // "undo:" names the item for lookups, while "undo" is the method invoked on the focus widget;
    // the two strings are independent.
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
        // activeWindow() is null while no window of the program is active, and the item then does
        // nothing.
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    });
    auto* close = addItem(window, QStringLiteral("关闭"), "performClose:", QKeySequence(Qt::CTRL | Qt::Key_W));
    QObject::connect(close, &QAction::triggered, [] {
        if (QWidget* active = QApplication::activeWindow()) active->close();
    });

    // Must stay after the last addItem(): the constructor serves visible windows at once, from the
    // actions present at that moment.
    new ShortcutHost(bar);
    // The bar has no parent, so the caller has to take ownership of it.
    return bar;
}

QAction* EditingMenu::item(const QMenuBar* menu, const char* command) {
    if (!menu) return nullptr;
    for (QAction* top : menu->actions()) {
        if (!top->menu()) continue;
        // Looks one level below the bar and returns the first match, so command names must be
        // unique and items in nested submenus are not found.
        for (QAction* entry : top->menu()->actions())
            if (entry->objectName() == QLatin1String(command)) return entry;
    }
    return nullptr;
}

bool EditingMenu::servesWindow(const QWidget* window) {
    if (!window || !window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    // Compared for equality because Qt::Popup and Qt::Tool also contain the Qt::Window bit, and a
    // bit test would let them through.
    return type == Qt::Window || type == Qt::Dialog;
}

}  // namespace veviva
