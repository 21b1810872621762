/*
 * Keeps a panel's frame, visibility, input and keyboard state in memory and counts the requests
 * that took effect, so a repeated frame or input adds nothing. The keyboard can only be taken
 * while the panel is open and visible, and hiding or closing gives it up through resignKey().
 */
#include "Platform/Desktop/PanelWindow.h"

namespace veviva::desktop {

void SimulatedPanelWindow::setFrame(const Rect& frame) {
    if (closed_ || frame == frame_) return;
    frame_ = frame;
    ++frameChanges_;
}

void SimulatedPanelWindow::show() {
    if (closed_) return;
    visible_ = true;
    ++showCount_;
}

void SimulatedPanelWindow::hide() {
    if (closed_) return;
    visible_ = false;
    if (keyState_.current()) resignKey();
}

void SimulatedPanelWindow::setInput(const PanelInput& input) {
    if (closed_ || input == input_) return;
    input_ = input;
    ++inputChanges_;
}

void SimulatedPanelWindow::makeKey() {
    if (closed_ || !visible_) return;
    keyState_.set(true);
}

void SimulatedPanelWindow::resignKey() {
    if (!keyState_.current()) return;
    ++handBacks_;
    keyState_.set(false);
}

void SimulatedPanelWindow::close() {
    if (closed_) return;
    // Must run before `closed_` is set: hide() returns early on a closed panel, so the keyboard
    // would stay held.
    hide();
    closed_ = true;
    crossing_ = nullptr;
}

bool SimulatedPanelWindow::takesClickAt(Point p) const {
    if (!visible_ || closed_ || !frame_.contains(p)) return false;
    switch (input_.mode) {
    case PanelInput::Mode::none: return false;
    case PanelInput::Mode::whole: return true;
    case PanelInput::Mode::region: return input_.region.contains({p.x - frame_.x, p.y - frame_.y});
    }
    return false;
}

// Leaves `handBacks_` alone, unlike resignKey(), since the panel did not give the keyboard back
// itself.
void SimulatedPanelWindow::loseKeyToAnotherWindow() { keyState_.set(false); }

void SimulatedPanelWindow::simulatePointerCrossing() {
    if (crossing_) crossing_();
}

}  // namespace veviva::desktop
