/*
 * Wraps the given terminal services so that a jump also outlines the pane it reached. A highlight
 * request is posted to the main queue with a delay of 0.25 s and goes to the highlighter, which
 * calls back with the pane for the overlay to draw in the session's colour.
 */
#include "ZizediZezi/Terminals/TerminalControl.h"

#include "VevivaCore/Sessions/ColorRotation.h"
#include "ZizediZezi/Terminals/TerminalPalette.h"

namespace veviva {

TerminalControl::TerminalControl(std::shared_ptr<MainQueue> queue, std::shared_ptr<SessionColorSlots> colours,
                                 TerminalServices base, std::shared_ptr<AccessibilityTree> tree,
                                 FocusHighlighter::WindowFrame window)
    : queue_(std::move(queue)), colours_(std::move(colours)) {
    highlighter_ = std::make_shared<FocusHighlighter>(
        std::move(tree), queue_,
        [this](const ScreenRect& pane, const std::string& identity) {
            overlay_.show(pane, TerminalPalette::sessionColor(colours_->slot(identity)));
        },
        std::move(window));
    services_ = std::move(base);
    auto alive = alive_.watch();
    auto mainQueue = queue_;
    auto highlighter = std::weak_ptr<FocusHighlighter>(highlighter_);
    // Called on the jump's worker thread: everything else happens on the main queue.
    services_.highlight = [mainQueue, alive, highlighter](const DesktopApplication& application,
                                                          const std::string& identity) {
        // Only the process id is kept, so the delayed call does not depend on the caller's
        // application object.
        int pid = application.pid;
        mainQueue->postAfter(0.25, [alive, highlighter, pid, identity] {
            // The control may be destroyed during the delay, and the request is then dropped.
            if (!alive) return;
            if (auto live = highlighter.lock()) live->show(pid, identity);
        });
    };
}

TerminalControl::~TerminalControl() = default;

}  // namespace veviva
