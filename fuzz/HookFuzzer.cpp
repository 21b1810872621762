// The hook wire as the bridge reads it: the request line, the message's derived fields,
// the waiting request and every reply built from it. Seeds: agents' recorded hook input,
// which the input is also tried as (wrapped into a request line for each agent).
#include "Platform/MainQueue.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Hooks/HookSessions.h"
#include "VevivaCore/Support/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace veviva;

namespace {

void exercise(const HookMessage& message) {
    // Read from the top level alone, the event and session are what the whole document says.
    const Json object = message.object();
    if (message.event() !=
        AgentHookAdapter::normalizedEvent(message.provider, json::string(object, "hook_event_name").value_or("")))
        __builtin_trap();
    const Json* id = message.provider == CodingProvider::cursor ? json::member(object, "conversation_id") : nullptr;
    if (!id) id = json::member(object, "session_id");
    if (message.sessionID() != (id && id->is_string() ? text::lowercased(id->get<std::string>()) : std::string()))
        __builtin_trap();
    (void)message.rowID();
    (void)AgentHookAdapter::toolActivity(message);
    (void)AgentHookAdapter::clearsPendingRequest(message.provider, message.event());
    HookSessionStore store;
    store.apply(message, Date{});
    auto request = AgentHookAdapter::permissionRequest(message);
    if (!request) return;
    (void)request->title();
    (void)request->detail();
    (void)request->kind();
    (void)request->handoffReason();
    (void)request->alwaysAllowSummary();
    (void)request->planFileURL("/nonexistent/claude-home");
    for (auto decision : {AgentHookAdapter::ApprovalDecision::allowOnce, AgentHookAdapter::ApprovalDecision::deny,
                          AgentHookAdapter::ApprovalDecision::alwaysAllow, AgentHookAdapter::ApprovalDecision::bypass})
        (void)AgentHookAdapter::decisionOutput(*request, decision);
    for (auto mode : AgentHookAdapter::PlanModes::allCases)
        (void)AgentHookAdapter::planDecisionOutput(*request, AgentHookAdapter::PlanDecision::approve(mode));
    (void)AgentHookAdapter::planDecisionOutput(*request, AgentHookAdapter::PlanDecision::revise(" again "));
    // An answer to every question the request asks.
    std::map<std::string, std::string> answers;
    const Json input = request->inputObject();
    if (const Json* questions = json::array(input, "questions"))
        for (const Json& question : *questions)
            if (auto text = json::string(question, "question")) answers[*text] = "yes";
    (void)AgentHookAdapter::questionOutput(*request, answers);
    (void)AgentHookAdapter::settles(message, *request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto message = HookBridgeServer::decode(input)) exercise(*message);
    for (const char* provider : {"claude", "codex", "gemini", "cursor"}) {
        std::string line =
            std::string(R"({"provider":")") + provider + R"(","ppid":4242,"env":{"TMUX_PANE":"%1"},"payload":)";
        line.append(input);
        line.append("}");
        if (auto message = HookBridgeServer::decode(line)) exercise(*message);
    }
    return 0;
}
