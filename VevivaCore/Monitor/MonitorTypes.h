#pragma once
// The small values the session monitor keeps: the agent process behind a hook row, the
// latest tool use, the three kinds of waiting request, the hook status line, and the two
// island setting enumerations.
#include "Platform/Date.h"
#include "VevivaCore/AgentHookAdapter.h"
#include "VevivaCore/CodexSessions.h"
#include "VevivaCore/HookBridge.h"
#include "VevivaCore/Monitor/AgentQuestion.h"
#include "VevivaCore/Terminals/HookTerminal.h"

#include <any>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The app-server registry's request, as far as the monitor reads it so far.
struct AppServerRequestRecord {
    std::string id;
    std::string threadID;
    Date receivedAt{};
    bool operator==(const AppServerRequestRecord&) const = default;
};

// One open Codex app-server request with the answers being composed for it.
struct PendingAppServerRequest {
    AppServerRequestRecord request;
};

// One pending request of the Codex desktop app, as far as the monitor reads it so far.
struct DesktopApprovalRecord {
    std::string id;
    std::string threadID;
    Date receivedAt{};
    std::optional<std::string> detail;
    std::string presentationIdentity;
    bool operator==(const DesktopApprovalRecord&) const = default;
};

// A desktop-app question with the answers being composed for it.
struct PendingDesktopQuestion {};

// Where a decision sent to the desktop app stands. A row without an entry is idle.
struct DesktopApprovalSubmissionState {
    enum class Kind { idle, sending, failed, uncertain };
    Kind kind = Kind::idle;
    std::string text;  // why, for failed and uncertain
    bool operator==(const DesktopApprovalSubmissionState&) const = default;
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
