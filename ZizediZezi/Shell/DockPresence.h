#pragma once
// The program is an ordinary application (its windows in the task bar and the window
// switcher) while one of its marked windows (the settings and onboarding windows) is
// visible or minimized, and an accessory (a tray program) otherwise.
#include "Platform/Desktop/AppPresence.h"
#include "Platform/MainQueue.h"

#include <memory>

class QWidget;

namespace veviva {

namespace DockPresence {

// The identifier that marks a window whose visibility decides the presence.
inline constexpr const char* identifier = "veviva.dock-window";

void mark(QWidget* window);
bool isMarked(const QWidget* window);

// Installs the one observer of closing windows (a closing marked window updates the
// presence once it has closed). Called first at start-up; a second start replaces the first.
void start(std::shared_ptr<desktop::AppPresence> presence, MainQueue& mainQueue);
void stop();

// The policy the open windows ask for, and setting it (only when it differs).
ActivationPolicy wantedPolicy();
void update();

}  // namespace DockPresence

}  // namespace veviva
