#pragma once
// What the application hands to the terminal control: the system's services, with the focus
// outline drawn 250 ms after a jump brought an application forward, in the session's colour.
// The pane is the accessibility tree's; where it has none (Linux), the application's window
// that `window` finds.
#include "Platform/Desktop/AccessibilityTree.h"
#include "Platform/Lifetime.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Terminals/FocusHighlight.h"
#include "VevivaCore/Terminals/TerminalServices.h"
#include "ZizediZezi/Terminals/FocusHighlightWindow.h"

#include <memory>

namespace veviva {

class SessionColorSlots;

class TerminalControl {
public:
    // `colours`: the program's one rotation, so the outline has the colour the island shows.
    TerminalControl(std::shared_ptr<MainQueue> queue, std::shared_ptr<SessionColorSlots> colours,
                    TerminalServices base = TerminalServices::system(),
                    std::shared_ptr<AccessibilityTree> tree = AccessibilityTree::system(),
                    FocusHighlighter::WindowFrame window = {});
    ~TerminalControl();
    TerminalControl(const TerminalControl&) = delete;
    TerminalControl& operator=(const TerminalControl&) = delete;

    // Safe to copy to worker threads; its outline requests come back on the main queue.
    const TerminalServices& services() const { return services_; }
    FocusHighlightOverlay& overlay() { return overlay_; }

private:
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<SessionColorSlots> colours_;
    FocusHighlightOverlay overlay_;
    std::shared_ptr<FocusHighlighter> highlighter_;
    Lifetime alive_;
    TerminalServices services_;
};

}  // namespace veviva
