// Hook events as the monitor takes them in.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

namespace veviva {

CodingSession CodexMonitorModel::withHookTerminal(const CodingSession& session,
                                                  const std::optional<HookTerminal>& terminal) {
    if (session.provider != CodingProvider::codex || session.source != "cli" || session.terminalProcessID) return session;
    if (!terminal || !terminal->agentPID || !terminal->agentStartedAt) return session;
    CodingSession attached = session;
    attached.terminalProcessID = *terminal->agentPID;
    attached.terminalProcessStartedAt = *terminal->agentStartedAt;
    return attached;
}

}  // namespace veviva
