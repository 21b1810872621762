#pragma once
// A closed window gives its content back: half a second after each close, unless it was
// shown or minimized again meanwhile, its content is released and it holds an empty view.
// The window's owner builds the content again the next time it shows the window.
#include "Platform/MainQueue.h"

class QWidget;

namespace veviva {

namespace ClosedWindowContent {

inline constexpr double delay = 0.5;

// Call once per window; the queue must outlive the window.
void drop(QWidget* window, MainQueue& mainQueue);

// Whether the window holds no content of its own now.
bool isEmpty(const QWidget* window);

}  // namespace ClosedWindowContent

}  // namespace veviva
