// The agents' hook files and the trust state of the Codex hooks.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

void CodexMonitorModel::refreshCodexHookStatus(bool) {
    // Reading the Codex hooks' trust state comes with hook installation.
}

void CodexMonitorModel::cancelCodexHookStatusRefresh() {
    // Dropping a hook-status read in flight comes with hook installation.
}

void CodexMonitorModel::applyHooks() {
    // Installing or removing the hooks in the agents' files comes with hook installation.
}

}  // namespace veviva
