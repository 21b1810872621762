#pragma once
#include <QMenuBar>

namespace veviva {

// The application's main menu: the application menu, "编辑" and "窗口".
// Items answered by the delegate are emitted through the delegate's slots by object name.
namespace EditingMenu {
QMenuBar* makeMainMenu();
}

}  // namespace veviva
