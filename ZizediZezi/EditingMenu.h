#pragma once
#include <QMenuBar>

namespace veviva {

// The application's main menu: the application menu, "编辑" and "窗口". Each item's object
// name is the command it sends ("showPreferences", "copy:", …). The delegate answers
// "showHome", "showPreferences" and "checkForUpdates:" by connecting to those items;
// hiding, quitting, the editing commands and the window commands act by themselves.
// Its shortcuts (Ctrl where the menu shows Command) work in every ordinary window of the
// program: each such window gets the items when it is first shown. Editing commands go
// to the widget with the keyboard focus.
namespace EditingMenu {
QMenuBar* makeMainMenu();
// The item that sends a command; null when the menu has none.
QAction* item(const QMenuBar* menu, const char* command);
// Whether the menu's shortcuts serve this window (ordinary windows, not panels or menus).
bool servesWindow(const QWidget* window);
}  // namespace EditingMenu

}  // namespace veviva
