#pragma once
// The value an approval card is drawn from, for hook, Codex app-server and Codex
// desktop-app permission requests alike, with the texts that depend on it; and the rules
// that turn a desktop-app decision's submission state into the card's buttons and status.
#include "VevivaCore/Cards/ToolPreview.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <optional>
#include <string>

namespace veviva {

struct ApprovalCardPresentation {
    enum class AllowScope { request, turn };

    CodingProvider provider = CodingProvider::codex;
    std::string tool;
    std::string detail;
    bool isQuestion = false;
    AllowScope scope = AllowScope::request;
    bool canAllow = false;
    bool canDeny = false;
    bool denyEndsTurn = false;
    DesktopApprovalSubmissionState state;
    std::optional<std::string> handoffReason;
    std::optional<ToolPreview> preview;

    bool operator==(const ApprovalCardPresentation&) const = default;

    std::string denyAccessibilityLabel() const;
    // The footnote; empty for an idle card that offers Allow or Deny (it shows none).
    std::string note() const;

    // The card's own texts.
    std::string title() const;  // "申请执行命令", or "请在原客户端回答" for a question
    std::string denyTitle() const;
    std::string denyTooltip() const;
    std::string allowTitle() const;
    std::string allowTooltip() const;
    std::string allowAccessibilityLabel() const;
    std::string alwaysAllowTooltip(const std::string& summary) const;
};

namespace DesktopApprovalPresentation {

struct Actions {
    bool showsDecisionActions = false;
    bool allowEnabled = false;
    bool denyEnabled = false;
    bool isSending = false;
    std::optional<std::string> statusMessage;
    bool operator==(const Actions&) const = default;
};

Actions actions(bool canDecide, bool canAllow, bool canDeny, const DesktopApprovalSubmissionState& state);

// What the card reads of a desktop-app request: its kind and detail, and, when the app's
// IPC socket sees it too, what it offers there.
struct Request {
    struct Native {
        bool canAllow = false;
        bool canDeny = false;
        bool denialEndsTurn = false;
        bool canAnswerQuestions = false;
        bool operator==(const Native&) const = default;
    };
    CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval;
    std::optional<std::string> detail;
    std::optional<Native> native;
    bool operator==(const Request&) const = default;
};

ApprovalCardPresentation card(const Request& approval, const DesktopApprovalSubmissionState& state);
std::string questionNote(const DesktopApprovalSubmissionState& state, bool connected);

}  // namespace DesktopApprovalPresentation

namespace ApprovalCardTexts {
inline constexpr std::string_view collapseReminder = "收起灵动岛不会作答。";
// The tool names of the Codex kinds: the app-server's and the desktop app's differ for permissions.
std::string appServerTool(CodexAppServerPendingRequest::Kind kind);
std::string desktopTool(CodexAppServerPendingRequest::Kind kind);
std::string pendingCount(int count);  // "3 个待审批"
}  // namespace ApprovalCardTexts

}  // namespace veviva
