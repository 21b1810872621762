/*
 * Holds the per-agent rules for hooks: which events get an entry, what an agent's own event name
 * is in the common vocabulary, which events keep the agent waiting for the user, and which ones
 * end such a wait. The entries use each agent's own names, while the last two functions compare
 * against the common ones, with normalizedEvent translating between them. Nothing is stored
 * between calls, so a result depends on the arguments alone.
 */
#include "VevivaCore/Hooks/AgentHookAdapter.h"

#include <array>
#include <utility>

namespace veviva::AgentHookAdapter {

// An event that waitsForDecision accepts needs a long timeout here (3600 or 86400), because its
// hook stays open while the user decides; the others only report and get a short one. The two
// lists have to change together.
std::vector<AgentHookConfig::Entry> entries(CodingProvider provider) {
    using Entry = AgentHookConfig::Entry;
    switch (provider) {
    case CodingProvider::codex:
        return {Entry{"SessionStart", std::nullopt, 10}, Entry{"UserPromptSubmit", std::nullopt, 10},
                Entry{"Stop", std::nullopt, 10}, Entry{"PermissionRequest", ".*", 3600}};
    case CodingProvider::claude:
        return {Entry{"SessionStart", std::nullopt, 10},       Entry{"SessionEnd", std::nullopt, 10},
                Entry{"UserPromptSubmit", std::nullopt, 10},   Entry{"Stop", std::nullopt, 10},
                Entry{"Notification", std::nullopt, 10},       Entry{"PostToolUse", std::nullopt, 10},
                Entry{"PostToolUseFailure", std::nullopt, 10}, Entry{"PermissionRequest", std::nullopt, 86400},
                Entry{"PreToolUse", "AskUserQuestion", 86400}};
    case CodingProvider::gemini: {
        std::vector<Entry> out;
        // The timeout is in this agent's own unit, so 10000 cannot be compared with the 10 used
        // for the others.
        for (const char* event : {"SessionStart", "SessionEnd", "BeforeAgent", "AfterAgent", "AfterTool", "Notification"})
            out.push_back(Entry{event, std::nullopt, 10000});
        return out;
    }
    case CodingProvider::cursor: {
        std::vector<Entry> out;
        for (const char* event : {"sessionStart", "sessionEnd", "beforeSubmitPrompt", "afterAgentResponse",
                                  "afterShellExecution", "afterFileEdit", "afterMCPExecution", "stop"})
            out.push_back(Entry{event, std::nullopt, 10});
        return out;
    }
    }
    return {};
}

std::string normalizedEvent(CodingProvider provider, std::string_view event) {
    using Pair = std::pair<std::string_view, std::string_view>;
    static constexpr std::array<Pair, 4> gemini{{{"BeforeAgent", "UserPromptSubmit"},
                                                 {"AfterAgent", "Stop"},
                                                 {"BeforeTool", "PreToolUse"},
                                                 {"AfterTool", "PostToolUse"}}};
    // Three events fall together on "PostToolUse", so the common name no longer tells a shell
    // command from a file edit.
    static constexpr std::array<Pair, 8> cursor{{{"sessionStart", "SessionStart"},
                                                 {"sessionEnd", "SessionEnd"},
                                                 {"beforeSubmitPrompt", "UserPromptSubmit"},
                                                 {"afterAgentResponse", "AgentResponse"},
                                                 {"afterShellExecution", "PostToolUse"},
                                                 {"afterFileEdit", "PostToolUse"},
                                                 {"afterMCPExecution", "PostToolUse"},
                                                 {"stop", "Stop"}}};
    // A name without a row comes back unchanged, as Gemini's "SessionStart" does, which is already
    // the common spelling.
    auto lookUp = [&](const auto& table) {
        for (const auto& [own, common] : table)
            if (own == event) return std::string(common);
        return std::string(event);
    };
    switch (provider) {
    case CodingProvider::gemini: return lookUp(gemini);
    case CodingProvider::cursor: return lookUp(cursor);
    default: return std::string(event);
    }
}

bool waitsForDecision(CodingProvider provider, std::string_view event, const std::optional<std::string>& tool) {
    switch (provider) {
    case CodingProvider::codex: return event == Events::permissionRequest;
    case CodingProvider::claude:
        // Claude's PreToolUse waits for the question tool alone; a missing tool name gives false
        // before it is dereferenced.
        return event == Events::permissionRequest || (event == Events::preToolUse && tool && *tool == "AskUserQuestion");
    default: return false;
    }
}

bool clearsPendingRequest(CodingProvider provider, std::string_view event) {
    // waitsForDecision accepts no event of the other agents, so they have no waiting request to
    // clear.
    if (provider != CodingProvider::codex && provider != CodingProvider::claude) return false;
    return event == Events::stop || event == Events::sessionEnd || event == Events::userPromptSubmit;
}

}  // namespace veviva::AgentHookAdapter
