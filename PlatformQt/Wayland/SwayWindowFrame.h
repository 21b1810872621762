#pragma once
// The title bar and borders sway draws around one of our X windows, which the X server knows
// nothing of (no frame window, no _NET_FRAME_EXTENTS): read from sway's tree. Main thread; the
// call to sway runs off it, with a time limit.
#include "Platform/Wayland/SwayDesktopApplications.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace veviva::swayframe {

inline constexpr double answerTimeoutSeconds = 2.0;

// $SWAYSOCK; nothing outside sway.
std::optional<QString> socket();

// Asks sway for the decoration around X window `window`; `answered` runs on the main thread
// while `context` lives, with nothing when sway did not answer or does not list the window (yet).
void ask(const QString& socket, std::uint32_t window, QObject* context,
         std::function<void(std::optional<swayipc::Decoration>)> answered);

}  // namespace veviva::swayframe
