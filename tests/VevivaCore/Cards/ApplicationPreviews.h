#pragma once
// The tool previews the application gives the monitor, for tests of what is built on its cards.
#include "VevivaCore/Cards/ToolPreview.h"
#include "tests/VevivaCore/Monitor/MonitorHarness.h"

namespace monitortest {

inline void applicationPreviews(MonitorDependencies& d) {
    d.services.cards.preview = [](const std::string& tool, const Json& input) -> std::any {
        if (auto preview = ToolPreview::make(tool, input)) return *preview;
        return {};
    };
}

}  // namespace monitortest
