#pragma once
// The monitor's folder choice as a modal dialog of the toolkit: the user picks one existing
// folder, starting in the folder given; cancelling chooses nothing.
#include "VevivaCore/Monitor/MonitorServices.h"

#include <functional>

class QFileDialog;

namespace veviva {

class QtFolderChooser final : public FolderChooser {
public:
    std::optional<std::filesystem::path> chooseFolder(const FolderChoice& choice) override;

    // Called with the dialog once it is made, before it runs (tests answer it from here).
    std::function<void(QFileDialog&)> onDialog;
};

}  // namespace veviva
