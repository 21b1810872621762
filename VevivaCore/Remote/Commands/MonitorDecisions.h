#pragma once
// The phone's decisions and answers carried out on the session monitor: each names the request
// the owner saw (its row and its own id, or the Codex app's presentation identity) and says
// whether the agent got it. Nothing is sent for answers that do not complete the request.
//
// Main thread only.
#include "VevivaCore/Remote/Model/RazuvuVuzi.h"

namespace veviva {

class CodexMonitorModel;

namespace MonitorDecisions {

RemoteMonitor::Applied decide(CodexMonitorModel& monitor, const RemoteRequest& request, bool allow,
                              const std::string& reason);
RemoteMonitor::Applied answer(CodexMonitorModel& monitor, const RemoteRequest& request,
                              const std::vector<RemoteCommand::Choice>& choices);

}  // namespace MonitorDecisions

}  // namespace veviva
