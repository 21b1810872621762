// Usage meters and the context left in Claude Code sessions.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

void CodexMonitorModel::refreshUsage(Date) {
    // Reading the status-line snapshots and Codex's usage comes with the usage meters.
}

}  // namespace veviva
