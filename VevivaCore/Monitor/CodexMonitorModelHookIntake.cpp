// Hook events as the monitor takes them in: the agent process behind each row, the
// sessions known only from hooks, tool activity, the events that end or settle a waiting
// request, and a waiting request held for the user.
#include "VevivaCore/Monitor/CodexMonitorModel.h"

#include "Platform/Log.h"
#include "VevivaCore/Monitor/HookTerminalEnvironment.h"
#include "VevivaCore/Support/Uuid.h"

#include <exception>

namespace veviva {

namespace {

// How often the per-row records are looked over, and how long a tool use of a row that no
// reader knows any more is kept (as long as a hook-only session lives).
constexpr auto hookRowPruneInterval = std::chrono::seconds(60);
constexpr double toolActivityRetention = std::chrono::duration<double>(HookSessionStore::retention).count();

}  // namespace

CodingSession CodexMonitorModel::withHookTerminal(const CodingSession& session,
                                                  const std::optional<HookTerminal>& terminal) {
    if (session.provider != CodingProvider::codex || session.source != "cli" || session.terminalProcessID) return session;
    if (!terminal || !terminal->agentPID || !terminal->agentStartedAt) return session;
    CodingSession attached = session;
    attached.terminalProcessID = *terminal->agentPID;
    attached.terminalProcessStartedAt = *terminal->agentStartedAt;
    return attached;
}

std::optional<std::int32_t> CodexMonitorModel::verifiedAgentPID(const HookMessage& message) {
    // Read by the bridge when it accepted the relay's connection: later the relay may be
    // gone and its id taken by another process.
    const std::optional<std::int32_t> parent = message.peerParentPID;
    if (message.parentPID && parent && *message.parentPID != *parent)
        Log::notice("hooks", "a hook named another parent than its relay's; the relay's is kept");
    return parent;
}

void CodexMonitorModel::receive(const HookMessage& message, std::shared_ptr<HookResponder> responder,
                                std::shared_ptr<const PreparedHookRequest> prepared) {
    try {
        takeIn(message, responder, prepared);
    } catch (const std::exception& error) {
        Log::error("hooks", std::string("hook event not taken in: ") + error.what());
    } catch (...) {
        Log::error("hooks", "hook event not taken in");
    }
    if (!responder || !responder->isOpen()) return;
    // A waiting hook that no request holds would wait for ever: its agent asks in its terminal.
    auto holds = [&](const PendingApproval& request) { return request.responder == responder; };
    for (const auto& [rowID, request] : pendingApprovals())
        if (holds(request)) return;
    for (const auto& [rowID, queue] : queuedApprovals())
        for (const auto& request : queue)
            if (holds(request)) return;
    responder->respond(std::nullopt);
}

void CodexMonitorModel::takeIn(const HookMessage& received, const std::shared_ptr<HookResponder>& responder,
                               const std::shared_ptr<const PreparedHookRequest>& prepared) {
    // What the payload says of the agent's process and terminal is kept only when it holds up.
    HookMessage message = received;
    message.parentPID = verifiedAgentPID(received);
    message.terminalEnvironment = HookTerminalEnvironment::accepted(received.terminalEnvironment);
    const std::string rowID = message.rowID();
    const std::string event = message.event();

    lastHookEvent.update([&](auto& lastEvents) { lastEvents.insert_or_assign(message.provider, clock_->now()); });
    pruneHookRows(clock_->now());

    recordAgentProcess(rowID, message);
    hookSessions_.apply(message, clock_->now());

    if (message.provider == CodingProvider::claude && event == AgentHookAdapter::Events::userPromptSubmit) {
        if (auto prompt = json::string(message.object(), "prompt"); prompt && onClaudePromptSubmitted)
            onClaudePromptSubmitted(rowID, *prompt);
    }

    lifecycleSound(message, clock_->now());

    if (auto activity = AgentHookAdapter::toolActivity(message)) {
        toolActivities.update([&](auto& activities) {
            activities.insert_or_assign(rowID, ToolActivity{activity->tool, activity->detail, clock_->now()});
        });
    }

    if (!responder) {
        if (AgentHookAdapter::clearsPendingRequest(message.provider, event)) {
            dropApproval(rowID);
        } else {
            std::vector<PendingApproval> candidates;
            if (auto current = pendingApprovals().find(rowID); current != pendingApprovals().end())
                candidates.push_back(current->second);
            if (auto queue = queuedApprovals().find(rowID); queue != queuedApprovals().end())
                candidates.insert(candidates.end(), queue->second.begin(), queue->second.end());
            // The tool ran: its request was answered elsewhere, in the agent's own terminal.
            for (const auto& candidate : candidates) {
                if (!AgentHookAdapter::settles(message, candidate.hookRequest)) continue;
                resolveApproval(rowID, candidate.id);
                if (candidate.responder) candidate.responder->respond(std::nullopt);
                break;
            }
        }
        refresh();
        return;
    }

    auto request = prepared ? prepared->request : AgentHookAdapter::permissionRequest(message);
    if ((!island.enabled() && !remoteEnabled()) || !request) {
        responder->respond(std::nullopt);
        return;
    }
    holdRequest(rowID, message, std::move(*request), responder);
}

void CodexMonitorModel::recordAgentProcess(const std::string& rowID, const HookMessage& message) {
    if (!message.parentPID) return;
    const std::int32_t pid = *message.parentPID;
    const auto found = hookTerminals().find(rowID);
    const HookTerminal* existing = found != hookTerminals().end() ? &found->second : nullptr;
    // The same agent keeps the start time read when it was first seen.
    std::optional<Date> startedAt =
        existing && existing->agentPID == pid ? existing->agentStartedAt : HookSessionStore::startTime(*processes_, pid);
    HookTerminal record{.agentPID = pid, .agentStartedAt = startedAt, .environment = message.terminalEnvironment};
    if (existing && *existing == record) return;
    hookTerminals.update([&](auto& terminals) { terminals.insert_or_assign(rowID, std::move(record)); });
}

void CodexMonitorModel::holdRequest(const std::string& rowID, const HookMessage& message, AgentHookPermissionRequest hook,
                                    std::shared_ptr<HookResponder> responder) {
    const AgentHookPermissionRequest::Card card = hook.card();
    const bool tooLarge = card.isTooLarge;
    std::vector<AgentQuestion> questions;
    if (card.supportsQuestionAnswers && !tooLarge) questions = AgentQuestion::parse(hook.inputObject());

    PendingApproval pending;
    pending.id = uuid::make();
    pending.tool = card.title;
    pending.detail = card.detail;
    pending.canDecide = card.canDecide;
    pending.handoffReason = card.handoffReason;
    pending.questions = questions;
    pending.responder = responder;
    pending.draft = ClaudeQuestionDraft(std::move(questions));
    if (hook.isPlan()) pending.planBlocks = services_.cards.planBlocks(pending.detail);
    else if (hook.tool != "AskUserQuestion" && hook.tool != "request_user_input" && !tooLarge)
        pending.preview = services_.cards.preview(hook.tool, hook.inputObject());
    pending.hookRequest = std::move(hook);
    const std::string requestID = pending.id;

    // The queue rule: behind an open current request; in place of one whose hook went away.
    auto current = pendingApprovals().find(rowID);
    if (current == pendingApprovals().end() || !current->second.isOpen()) {
        auto shown = pendingApprovals();
        shown.insert_or_assign(rowID, pending);
        pendingApprovals.set(std::move(shown));
    } else {
        auto queued = queuedApprovals();
        queued[rowID].push_back(pending);
        queuedApprovals.set(std::move(queued));
    }
    latestAttentionRowID.set(rowID);

    std::optional<CodingSession> session;
    for (const auto& listed : sessions())
        if (listed.id() == rowID) {
            session = listed;
            break;
        }
    alertNewRequest(pending, message.provider, session);
    if (onApprovalsChanged) onApprovalsChanged(true);

    // Runs on the bridge's worker when the agent gives up waiting; only the main thread acts.
    responder->setOnClose([queue = queue_, weak = life(), this, rowID, requestID] {
        queue->post([weak, this, rowID, requestID] {
            if (weak.expired()) return;
            resolveApproval(rowID, requestID);
        });
    });
    refresh();
}

void CodexMonitorModel::pruneHookRows(Date now) {
    if (now < nextHookRowPrune_) return;
    nextHookRowPrune_ = now + hookRowPruneInterval;
    std::set<std::string> kept;  // rows with a waiting request keep everything
    for (const auto& [rowID, request] : pendingApprovals()) kept.insert(rowID);
    for (const auto& [rowID, queue] : queuedApprovals()) kept.insert(rowID);

    // Many rows share one agent process: each process is looked up once.
    std::map<std::int32_t, std::optional<Date>> startTimes;
    std::vector<std::string> endedAgents;
    for (const auto& [rowID, terminal] : hookTerminals()) {
        if (kept.contains(rowID) || !terminal.agentPID) continue;
        auto [known, added] = startTimes.try_emplace(*terminal.agentPID);
        if (added) known->second = HookSessionStore::startTime(*processes_, *terminal.agentPID);
        const auto& started = known->second;
        // Gone, or its id now names a later process.
        if (!started || (terminal.agentStartedAt && *started != *terminal.agentStartedAt)) endedAgents.push_back(rowID);
    }
    if (!endedAgents.empty())
        hookTerminals.update([&](auto& terminals) {
            for (const auto& rowID : endedAgents) terminals.erase(rowID);
        });

    for (const auto& session : activity_.sessions()) kept.insert(session.id());
    std::vector<std::string> oldActivities;
    for (const auto& [rowID, activity] : toolActivities())
        if (!kept.contains(rowID) && secondsBetween(activity.at, now) >= toolActivityRetention)
            oldActivities.push_back(rowID);
    if (!oldActivities.empty())
        toolActivities.update([&](auto& activities) {
            for (const auto& rowID : oldActivities) activities.erase(rowID);
        });
}

}  // namespace veviva
