#pragma once
// The phone's view of the real session monitor: what the assistant reads of it, and the
// decisions and answers it carries out there.
//
// Main thread only.
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

#include <memory>

namespace veviva {

class CodexMonitorModel;

namespace MonitorView {

// Reads nothing and decides nothing once the monitor is gone.
std::shared_ptr<RemoteMonitor> of(std::shared_ptr<CodexMonitorModel> model);

}  // namespace MonitorView

}  // namespace veviva
