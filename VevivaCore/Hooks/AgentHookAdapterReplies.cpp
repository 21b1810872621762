// The replies written back to a waiting hook, in the agent's own hook-output format.
#include "VevivaCore/Hooks/AgentHookAdapter.h"

#include "VevivaCore/Support/RawValues.h"
#include "VevivaCore/Support/Text.h"

#include <set>

namespace veviva::AgentHookAdapter {

namespace {

constexpr std::string_view denyMessage = "用户在 Zadadizu 中拒绝了这个操作。";

// The permission update that switches the session to `mode`.
Json setMode(PlanMode mode) {
    // The "session" destination goes with every mode change, whether it comes from a bypass or
    // from an approved plan.
    return {{"type", "setMode"}, {"mode", std::string(rawValue(mode))}, {"destination", "session"}};
}

// Wraps a decision in the PermissionRequest envelope. A reply to a PreToolUse hook has another
// shape and must not go through here; questionOutput builds that one itself.
std::string permissionReply(Json decision) {
    return json::compact(
        Json{{"hookSpecificOutput",
              {{"hookEventName", std::string(Events::permissionRequest)}, {"decision", std::move(decision)}}}});
}

}  // namespace

std::optional<PlanMode> PlanModes::fromRawValue(std::string_view raw) { return rawvalues::find(allCases, raw); }

std::string_view rawValue(PlanMode mode) {
    switch (mode) {
    case PlanMode::auto_: return "auto";
    case PlanMode::acceptEdits: return "acceptEdits";
    // The wire name differs from the enumerator here, so the strings cannot be derived from the
    // enumerator names.
    case PlanMode::manual: return "default";
    case PlanMode::bypass: return "bypassPermissions";
    }
    return {};
}

// canDecide gates every answer first, then the wider grants have a gate of their own. Questions
// never pass canDecide; their answers go through questionOutput.
std::optional<std::string> decisionOutput(const AgentHookPermissionRequest& request, ApprovalDecision decision) {
    if (!request.canDecide()) return std::nullopt;
    switch (decision) {
    case ApprovalDecision::allowOnce: return permissionReply({{"behavior", "allow"}});
    case ApprovalDecision::deny: return permissionReply({{"behavior", "deny"}, {"message", denyMessage}});
    case ApprovalDecision::alwaysAllow: {
        if (!request.canAlwaysAllow()) return std::nullopt;
        Json updates = Json::array();
        // The agent's own suggestions go back as parsed, with no rule added or reworded, so the
        // grant is what the agent offered.
        for (auto& suggestion : request.permissionSuggestions()) updates.push_back(std::move(suggestion));
        return permissionReply({{"behavior", "allow"}, {"updatedPermissions", std::move(updates)}});
    }
    case ApprovalDecision::bypass:
        if (!request.canBypass()) return std::nullopt;
        // Allows this call and also switches the session's mode, so the effect outlasts the one
        // request.
        return permissionReply({{"behavior", "allow"}, {"updatedPermissions", Json::array({setMode(PlanMode::bypass)})}});
    }
    return std::nullopt;
}

std::optional<std::string> decisionOutput(const AgentHookPermissionRequest& request, bool allow) {
    return decisionOutput(request, allow ? ApprovalDecision::allowOnce : ApprovalDecision::deny);
}

std::optional<std::string> planDecisionOutput(const AgentHookPermissionRequest& request, const PlanDecision& decision) {
    if (!request.isPlan() || !request.canDecide()) return std::nullopt;
    // A revision is sent as a denial whose message is the user's feedback. Blank feedback gives no
    // reply, since the denial would then carry nothing to act on.
    if (auto revise = std::get_if<PlanDecision::Revise>(&decision.value)) {
        std::string feedback = text::trim(revise->feedback);
        if (feedback.empty()) return std::nullopt;
        return permissionReply({{"behavior", "deny"}, {"message", feedback}});
    }
    // The variant has two alternatives and Revise has returned above, so std::get finds an Approve
    // here.
    auto mode = std::get<PlanDecision::Approve>(decision.value).mode;
    // Claude Code leaves its plan dialog open, and the mode as it was, for an allow of a plan
    // that carries no input: the request's own input goes back with it.
    return permissionReply({{"behavior", "allow"},
                            {"updatedInput", request.inputObject()},
                            {"updatedPermissions", Json::array({setMode(mode)})}});
}

// Answers go back inside the tool's own input. The result is all or nothing: one unknown, blank or
// missing answer means no reply is made.
std::optional<std::string> questionOutput(const AgentHookPermissionRequest& request,
                                          const std::map<std::string, std::string>& answers) {
    if (!request.supportsQuestionAnswers() || request.isTooLarge()) return std::nullopt;
    Json input = request.inputObject();
    const Json* questions = json::array(input, "questions");
    if (!questions || questions->empty()) return std::nullopt;
    std::set<std::string> texts;
    for (const auto& question : *questions) {
        auto text = json::string(question, "question");
        // Answers are keyed by question text, so two questions with the same text could not be
        // told apart.
        if (!text || text->empty() || !texts.insert(*text).second) return std::nullopt;
    }
    // Equal counts here and the membership test below together prove a one-to-one match. With two
    // questions, two known keys pass, while one key, or a known and an unknown one, fails.
    if (answers.size() != texts.size()) return std::nullopt;
    Json answerObject = Json::object();
    for (const auto& [question, answer] : answers) {
        if (!texts.contains(question)) return std::nullopt;
        if (text::trim(answer).empty()) return std::nullopt;
        answerObject[question] = answer;
    }
    // The original input is extended, not replaced, so the questions travel back along with their
    // answers.
    input["answers"] = std::move(answerObject);
    // The same question tool can arrive through either event, and the reply must name the event
    // that is waiting. PreToolUse takes a "permissionDecision" string where PermissionRequest
    // takes a decision object.
    if (request.event == Events::preToolUse) {
        return json::compact(Json{{"hookSpecificOutput",
                                   {{"hookEventName", std::string(Events::preToolUse)},
                                    {"permissionDecision", "allow"},
                                    {"updatedInput", std::move(input)}}}});
    }
    return permissionReply({{"behavior", "allow"}, {"updatedInput", std::move(input)}});
}

std::optional<std::string> acknowledgement(CodingProvider provider) {
    if (isHookOnly(provider)) return std::string("{}");
    return std::nullopt;
}

}  // namespace veviva::AgentHookAdapter
