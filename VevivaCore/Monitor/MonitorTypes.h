#pragma once
// The small values the session monitor keeps: the agent process behind a hook row, the
// latest tool use, the three kinds of waiting request, the hook status line, and the two
// island setting enumerations.
#include "Platform/Date.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Hooks/HookResponder.h"
#include "VevivaCore/Monitor/AgentQuestion.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Terminals/HookTerminal.h"

#include <any>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

// The latest finished tool use of a row.
struct ToolActivity {
    std::string tool;
    std::string detail;
    Date at{};
    bool operator==(const ToolActivity&) const = default;
};

// One waiting hook request; it owns the duty to answer or close its connection.
struct PendingApproval {
    std::string id;  // made when the request arrives
    AgentHookPermissionRequest hookRequest;
    std::string tool;
    std::string detail;
    bool canDecide = false;
    std::optional<std::string> handoffReason;
    std::vector<AgentQuestion> questions;  // empty for a permission or a plan
    std::shared_ptr<HookResponder> responder;
    ClaudeQuestionDraft draft;
    // What the cards make of the request (MonitorServices::cards): the plan as Markdown
    // blocks, and a preview of the tool call. The monitor holds them without looking inside;
    // empty when there is none.
    std::any planBlocks;
    std::any preview;

    bool isOpen() const { return responder && responder->isOpen(); }
};

// Answers keyed by the server's question ids, one text each.
using QuestionAnswers = std::map<std::string, std::vector<std::string>>;

// One open Codex app-server request with the answers being composed for it.
struct PendingAppServerRequest {
    CodexAppServerPendingRequest request;
    std::vector<CodexQuestion> codexQuestions;  // one per server question, same order
    CodexAnswerDraft draft;

    PendingAppServerRequest() = default;
    // An empty draft over the request's questions.
    explicit PendingAppServerRequest(CodexAppServerPendingRequest request);

    // The card text of an approval request.
    std::string detail() const;
    std::vector<AgentQuestion> questions() const;
    // The reply of a user-input request; nothing while the answers are incomplete.
    std::optional<QuestionAnswers> answerPayload() const;
};

// A Codex session whose id is a UUID: a message from the phone may be queued into it.
bool canQueueAnswer(const CodingSession& session);
// Such a session whose every open question carries an asynchronous reply id.
bool canReplyToAsyncQuestion(const CodingSession& session);

// The id the desktop app gave a request: a number or a text.
struct DesktopRequestID {
    std::variant<std::int64_t, std::string> value;
    // The text, or the decimal digits of a number, so equal digits give equal texts.
    std::string text() const;
    bool operator==(const DesktopRequestID&) const = default;
};

// A pending request of the Codex desktop app as its IPC socket reports it. What the app
// offers for it (allow, deny, a session-wide decision, answers) is worked out by the
// desktop client from the request's parameters.
struct DesktopIPCRequest {
    std::string identity;  // names this exact request (parameters included)
    std::string threadID;
    DesktopRequestID requestID;
    CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval;
    std::optional<std::string> command;
    std::optional<std::string> reason;
    std::optional<std::string> displayDetail;
    Date receivedAt{};
    bool canAllow = false;
    bool canDeny = false;
    std::optional<std::string> sessionDecision;
    bool canAnswerQuestions = false;
    std::vector<CodexAppServerQuestion> questions;
    bool operator==(const DesktopIPCRequest&) const = default;
};

// What the desktop app's IPC socket said about the asked threads.
struct DesktopIPCSnapshot {
    std::vector<DesktopIPCRequest> approvals;
    // Threads the app answered for completely: a request of theirs missing above is not pending.
    std::set<std::string> authoritativeThreadIDs;
    bool operator==(const DesktopIPCSnapshot&) const = default;
};

// One pending request of the Codex desktop app: from its logs, from its IPC socket, or
// carried over from the previous poll.
struct DesktopApprovalRecord {
    std::string id;
    std::string threadID;
    CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval;
    Date receivedAt{};
    std::optional<std::string> detail;
    std::optional<DesktopIPCRequest> nativeRequest;
    // The identity shown to the user and handed back with a decision.
    std::string presentationIdentity;
    bool operator==(const DesktopApprovalRecord&) const = default;

    // Without a presentation identity it is the IPC request's identity, else the own id.
    static DesktopApprovalRecord make(std::string id, std::string threadID, CodexAppServerPendingRequest::Kind kind,
                                      Date receivedAt, std::optional<std::string> detail = std::nullopt,
                                      std::optional<DesktopIPCRequest> nativeRequest = std::nullopt,
                                      std::optional<std::string> presentationIdentity = std::nullopt);
};

// A desktop-app question with the answers being composed for it.
struct PendingDesktopQuestion {
    DesktopIPCRequest request;
    std::vector<CodexQuestion> codexQuestions;
    CodexAnswerDraft draft;

    PendingDesktopQuestion() = default;
    explicit PendingDesktopQuestion(DesktopIPCRequest request);
    std::optional<QuestionAnswers> answerPayload() const;
};

// Where a decision sent to the desktop app stands. A row without an entry is idle.
struct DesktopApprovalSubmissionState {
    enum class Kind { idle, sending, failed, uncertain };
    Kind kind = Kind::idle;
    std::string text;  // why, for failed and uncertain
    bool operator==(const DesktopApprovalSubmissionState&) const = default;

    static DesktopApprovalSubmissionState sending() { return {Kind::sending, {}}; }
    static DesktopApprovalSubmissionState failed(std::string why) { return {Kind::failed, std::move(why)}; }
    static DesktopApprovalSubmissionState uncertain(std::string why) { return {Kind::uncertain, std::move(why)}; }
};

// The status line of one agent's hooks.
struct HookStatus {
    bool ok = false;
    std::string text;
    bool needsTrust = false;
    bool operator==(const HookStatus&) const = default;
};

// The modifier held for the island's card hot keys.
enum class AttentionShortcutModifier { control, option, command };
std::string_view rawValue(AttentionShortcutModifier value);
namespace AttentionShortcutModifiers {
inline constexpr std::array<AttentionShortcutModifier, 3> allCases{
    AttentionShortcutModifier::control, AttentionShortcutModifier::option, AttentionShortcutModifier::command};
std::optional<AttentionShortcutModifier> fromRawValue(std::string_view raw);
}  // namespace AttentionShortcutModifiers

// The layout of the compact island.
enum class IslandCompactStyle { detailed, clean };
std::string_view rawValue(IslandCompactStyle value);
namespace IslandCompactStyles {
inline constexpr std::array<IslandCompactStyle, 2> allCases{IslandCompactStyle::detailed, IslandCompactStyle::clean};
std::optional<IslandCompactStyle> fromRawValue(std::string_view raw);
}  // namespace IslandCompactStyles

}  // namespace veviva
