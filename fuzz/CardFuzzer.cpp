// A waiting hook's input as the cards show it: the request and its card, worked out once and
// value by value alike; the questions, the tool preview and the plan's blocks made of it.
// Whatever the input, the card's detail stays within its limit (or the preview's), and the
// pretty text written within a limit is the start of the whole one. Seeds: agents' recorded
// hook input, tried as a whole payload and as the input of each kind of tool.
#include "VevivaCore/Cards/PlanMarkdown.h"
#include "VevivaCore/Cards/ToolPreview.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/HookBridge.h"
#include "VevivaCore/Monitor/AgentQuestion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using namespace veviva;

namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void exercise(const AgentHookPermissionRequest& request) {
    const AgentHookPermissionRequest::Card card = request.card();
    // The same card, worked out value by value from the fields alone.
    AgentHookPermissionRequest bare = request;
    bare.prepared.reset();
    check(bare.card() == card);
    check(bare.title() == card.title && bare.detail() == card.detail && bare.isTooLarge() == card.isTooLarge);
    check(bare.canDecide() == card.canDecide && bare.canBypass() == card.canBypass &&
          bare.canAlwaysAllow() == card.canAlwaysAllow && bare.supportsQuestionAnswers() == card.supportsQuestionAnswers);
    check(bare.alwaysAllowSummary() == card.alwaysAllowSummary && bare.handoffReason() == card.handoffReason);

    const std::size_t limit =
        request.isPlan() ? AgentHookPermissionRequest::maximumPlanBytes : AgentHookPermissionRequest::maximumDetailBytes;
    // A preview, its note and the provider's name.
    check(card.detail.size() <= std::max(limit, AgentHookPermissionRequest::maximumPreviewBytes + 256));
    if (card.isTooLarge) check(!card.canDecide && card.handoffReason.has_value());

    const Json input = request.inputObject();
    if (!card.isTooLarge) {
        (void)ToolPreview::make(request.tool, input);
        if (card.supportsQuestionAnswers) (void)AgentQuestion::parse(input);
    }
    if (request.isPlan()) (void)PlanMarkdown::blocks(card.detail);

    // Small enough to write whole: the bounded text is its start, and whole when it fits.
    if (request.input.size() <= 4096) {
        const std::string whole = json::pretty(input);
        for (std::size_t bound : {std::size_t{0}, std::size_t{7}, whole.size() / 2, whole.size()}) {
            std::string out;
            const bool complete = json::prettyWithin(input, bound, out);
            check(complete == (whole.size() <= bound));
            check(complete ? out == whole : out.size() > bound && whole.compare(0, out.size(), out) == 0);
        }
    }
}

void tryLine(const std::string& line) {
    auto message = HookBridgeServer::decode(line);
    if (!message) return;
    if (auto request = AgentHookAdapter::permissionRequest(*message)) exercise(*request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const char* provider : {"claude", "codex"})
        tryLine(std::string(R"({"provider":")") + provider + R"(","payload":)" + input + "}");
    // The input as what each kind of tool asks.
    struct Ask {
        const char* provider;
        const char* event;
        const char* tool;
    };
    for (const Ask& ask :
         {Ask{"claude", "PermissionRequest", "Bash"}, Ask{"claude", "PermissionRequest", "Write"},
          Ask{"claude", "PermissionRequest", "ExitPlanMode"}, Ask{"claude", "PreToolUse", "AskUserQuestion"},
          Ask{"claude", "PermissionRequest", "mcp__x"}, Ask{"codex", "PermissionRequest", "apply_patch"}}) {
        tryLine(std::string(R"({"provider":")") + ask.provider + R"(","payload":{"session_id":"s","hook_event_name":")" +
                ask.event + R"(","tool_name":")" + ask.tool + R"(","tool_input":)" + input +
                R"(,"permission_suggestions":[{"type":"setMode","mode":"acceptEdits"}]}})");
    }
    return 0;
}
