#pragma once
// A closed window gives its content back: half a second after each close, unless it was
// shown or minimized again meanwhile, its content is released and it holds an empty view.
// The window's owner builds the content again the next time it shows the window. With
// `dropWindow` the window itself goes, its native window and backing buffers with it.
// Either way the freed heap pages go back to the system.
#include "Platform/MainQueue.h"

#include <functional>

class QWidget;

namespace veviva {

namespace ClosedWindowContent {

inline constexpr double delay = 0.5;

// Call once per window; the queue must outlive the window.
void drop(QWidget* window, MainQueue& mainQueue);

// Deletes the window itself at that moment; `leaving` sees it first (to keep where it was).
// Its owner holds it in a QPointer and makes it again on the next show.
void dropWindow(QWidget* window, MainQueue& mainQueue, std::function<void(const QWidget&)> leaving = {});

// Whether the window holds no content of its own now.
bool isEmpty(const QWidget* window);

}  // namespace ClosedWindowContent

}  // namespace veviva
