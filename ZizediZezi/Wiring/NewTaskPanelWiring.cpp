#include "ZizediZezi/Wiring/NewTaskPanelWiring.h"

#include "Platform/Process/ProcessMemory.h"
#include "ZizediZezi/Shell/ClosedWindowContent.h"
#include "ZizediZezi/Terminals/NewTaskView.h"

namespace veviva {

NewTaskPanel::NewTaskPanel(Dependencies dependencies) : d_(std::move(dependencies)) {
    model_ = std::make_unique<NewTaskPanelModel>(d_.monitor, d_.defaults, d_.starter, d_.mainQueue, d_.beep);
    // The shell sets its callbacks on this object after making it.
    model_->onVisibilityChanged = [this](bool visible) {
        if (onVisibilityChanged) onVisibilityChanged(visible);
        if (!visible) dropWindowLater();
    };
    model_->onEditCommands = [this] {
        if (onEditCommands) onEditCommands();
    };
}

NewTaskPanel::~NewTaskPanel() {
    window_.reset();
    model_.reset();
}

void NewTaskPanel::show() {
    // Read at every redraw: the apps pane may pick another terminal while the panel lives.
    if (!window_)
        window_ = std::make_unique<NewTaskPanelWindow>(
            *model_, d_.terminalName ? d_.terminalName : [] { return std::string("终端"); }, d_.icons.get(), d_.home);
    model_->show();
}

void NewTaskPanel::close() { model_->close(); }

void NewTaskPanel::dropWindowLater() {
    // Closed, the window goes with all it holds a moment later, unless it came back; the draft
    // and the choices live in the model, and the next show makes the window again.
    if (!d_.mainQueue) return;
    d_.mainQueue->postAfter(ClosedWindowContent::delay, [this, alive = alive_.watch()] {
        if (!alive || !window_ || window_->isVisible()) return;
        window_.reset();
        processmemory::returnFreed();
    });
}

bool NewTaskPanel::isVisible() const { return window_ && window_->isVisible(); }

}  // namespace veviva
