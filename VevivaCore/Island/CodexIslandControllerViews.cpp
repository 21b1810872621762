// The few steps the island's views take through the controller rather than the monitor
// face directly: the menu's open and mark-read items, the clipboard and interface sounds.
#include "VevivaCore/Island/CodexIslandController.h"

namespace veviva {

void CodexIslandController::openInPlace(const CodingSession& session) { monitor_->open(session); }

void CodexIslandController::markRead(const CodingSession& session) { monitor_->markRead(session); }

void CodexIslandController::copyText(const std::string& text) {
    if (services_.clipboard) services_.clipboard->setText(text);
}

void CodexIslandController::playSound(IslandInterfaceSound sound) {
    if (services_.sounds) services_.sounds->play(sound);
}

}  // namespace veviva
