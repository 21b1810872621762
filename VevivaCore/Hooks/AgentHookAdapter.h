#pragma once
// What the agents' hook events mean: the entries installed per agent, the common event
// names, which events wait for the user, and which end a waiting request.
#include "VevivaCore/Hooks/HookMessage.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

namespace AgentHookConfig {
// One hook entry to install; `event` is the agent's own name, `timeout` in the agent's unit.
struct Entry {
    std::string event;
    std::optional<std::string> matcher;
    int timeout = 0;
    bool operator==(const Entry&) const = default;
};
}  // namespace AgentHookConfig

// What a waiting hook asks, and everything an answer card derives from it. The two byte
// fields hold compact JSON. A request made by AgentHookAdapter::permissionRequest carries its
// card, worked out once where the hook arrived; one made field by field works each value out
// on access. Either way the input is read once per value and written out no further than
// its size limit needs, so no input costs more than its own size.
struct AgentHookPermissionRequest {
    enum class Kind { command, file, network, tool, question, plan };

    static constexpr std::size_t maximumDetailBytes = 16384;
    static constexpr std::size_t maximumPlanBytes = 65536;
    // What a too-large request shows of its detail.
    static constexpr std::size_t previewCharacters = 2000;
    static constexpr std::size_t maximumPreviewBytes = 8192;

    // Everything the cards read, in one value.
    struct Card {
        std::string title;
        std::string detail;
        bool isTooLarge = false;
        bool canDecide = false;
        bool canAlwaysAllow = false;
        bool canBypass = false;
        bool supportsQuestionAnswers = false;
        std::string alwaysAllowSummary;
        std::optional<std::string> handoffReason;
        std::optional<std::string> planFilePath;  // a plan's "planFilePath" when it is absolute
        bool operator==(const Card&) const = default;
    };

    CodingProvider provider = CodingProvider::codex;
    std::string sessionID;
    std::string rowID;
    std::optional<std::string> turnID;
    std::string tool;                        // as sent, not trimmed
    std::string input;                       // "tool_input", compact JSON
    std::string event;                       // "PermissionRequest", or "PreToolUse" for Claude Code's question hook
    std::optional<std::string> suggestions;  // "permission_suggestions", compact JSON; never an empty array
    // The card of the fields above, when worked out already; never compared.
    std::shared_ptr<const Card> prepared;

    bool operator==(const AgentHookPermissionRequest& other) const;

    Json inputObject() const;
    std::vector<Json> permissionSuggestions() const;
    bool isQuestion() const;
    bool isPlan() const;
    std::optional<std::string> plan() const;
    Kind kind() const;

    Card card() const;
    std::string title() const;
    std::string detail() const;
    bool isTooLarge() const;

    bool canDecide() const;
    bool canAlwaysAllow() const;
    bool canBypass() const;
    bool supportsQuestionAnswers() const;

    std::string alwaysAllowSummary() const;
    // Why the card cannot answer, sending the user to the agent; nothing when it can.
    std::optional<std::string> handoffReason() const;
    // The plan's Markdown file, only when its real path lies in the Claude home's "plans" folder.
    std::optional<std::filesystem::path> planFileURL(const std::filesystem::path& claudeHome) const;

private:
    Card workOut() const;
    std::size_t sizeLimit() const;
};

// A waiting message's request, card and all, worked out where the hook arrived (off the main
// thread); `request` is nothing when the message asks for no decision.
struct PreparedHookRequest {
    std::optional<AgentHookPermissionRequest> request;
};

namespace AgentHookAdapter {

// The common vocabulary every part past the bridge sees.
namespace Events {
inline constexpr std::string_view sessionStart = "SessionStart";
inline constexpr std::string_view sessionEnd = "SessionEnd";
inline constexpr std::string_view userPromptSubmit = "UserPromptSubmit";
inline constexpr std::string_view stop = "Stop";
inline constexpr std::string_view notification = "Notification";
inline constexpr std::string_view preToolUse = "PreToolUse";
inline constexpr std::string_view postToolUse = "PostToolUse";
inline constexpr std::string_view postToolUseFailure = "PostToolUseFailure";
inline constexpr std::string_view permissionRequest = "PermissionRequest";
inline constexpr std::string_view agentResponse = "AgentResponse";
}  // namespace Events

std::vector<AgentHookConfig::Entry> entries(CodingProvider provider);
std::string normalizedEvent(CodingProvider provider, std::string_view event);
bool waitsForDecision(CodingProvider provider, std::string_view event, const std::optional<std::string>& tool);
bool clearsPendingRequest(CodingProvider provider, std::string_view event);

// The request of a waiting message, with its card; nothing when the message does not qualify.
std::optional<AgentHookPermissionRequest> permissionRequest(const HookMessage& message);

// The user's answers.
enum class ApprovalDecision { allowOnce, deny, alwaysAllow, bypass };

enum class PlanMode { auto_, acceptEdits, manual, bypass };
namespace PlanModes {
inline constexpr std::array<PlanMode, 4> allCases{PlanMode::auto_, PlanMode::acceptEdits, PlanMode::manual,
                                                  PlanMode::bypass};
std::optional<PlanMode> fromRawValue(std::string_view raw);
}  // namespace PlanModes
std::string_view rawValue(PlanMode mode);  // "auto", "acceptEdits", "default", "bypassPermissions"

struct PlanDecision {
    struct Approve {
        PlanMode mode = PlanMode::manual;
        bool operator==(const Approve&) const = default;
    };
    struct Revise {
        std::string feedback;
        bool operator==(const Revise&) const = default;
    };
    std::variant<Approve, Revise> value;

    static PlanDecision approve(PlanMode mode) { return {Approve{mode}}; }
    static PlanDecision revise(std::string feedback) { return {Revise{std::move(feedback)}}; }
    bool operator==(const PlanDecision&) const = default;
};

// Replies in each agent's hook-output format, compact JSON; nothing when the
// request cannot be answered that way (then nothing is written to the hook).
std::optional<std::string> decisionOutput(const AgentHookPermissionRequest& request, ApprovalDecision decision);
std::optional<std::string> decisionOutput(const AgentHookPermissionRequest& request, bool allow);
std::optional<std::string> planDecisionOutput(const AgentHookPermissionRequest& request, const PlanDecision& decision);
// `answers` maps each question's text to its answer.
std::optional<std::string> questionOutput(const AgentHookPermissionRequest& request,
                                          const std::map<std::string, std::string>& answers);
// What a hook that got no reply prints: "{}" for Gemini CLI and Cursor, nothing otherwise.
std::optional<std::string> acknowledgement(CodingProvider provider);

// A finished tool use, reduced to one line for the session row.
struct ToolActivity {
    std::string tool;
    std::string detail;
    bool operator==(const ToolActivity&) const = default;
};
std::optional<ToolActivity> toolActivity(const HookMessage& message);
// Whether the message reports the very tool call the waiting request asks about.
bool settles(const HookMessage& message, const AgentHookPermissionRequest& request);

}  // namespace AgentHookAdapter
}  // namespace veviva
