#include "ZizediZezi/Wiring/NewTaskPanelWiring.h"

#include "ZizediZezi/Terminals/NewTaskView.h"

namespace veviva {

NewTaskPanel::NewTaskPanel(Dependencies dependencies) : d_(std::move(dependencies)) {
    model_ = std::make_unique<NewTaskPanelModel>(d_.monitor, d_.defaults, d_.starter, d_.mainQueue, d_.beep);
    // The shell sets its callbacks on this object after making it.
    model_->onVisibilityChanged = [this](bool visible) {
        if (onVisibilityChanged) onVisibilityChanged(visible);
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
    // Named on every draw, so a terminal picked in the apps pane shows at once.
    if (!window_)
        window_ = std::make_unique<NewTaskPanelWindow>(
            *model_, [this] { return d_.terminalName ? d_.terminalName() : std::string("终端"); }, d_.icons.get(),
            d_.home);
    model_->show();
}

void NewTaskPanel::close() { model_->close(); }

bool NewTaskPanel::isVisible() const { return window_ && window_->isVisible(); }

}  // namespace veviva
