/*
 * Derives what an approval card shows from a request and the state of its submission. card fills
 * the presentation from a desktop request, its text methods word the title, buttons and notes from
 * those fields, and actions decides which buttons show and work. The submission state runs through
 * all of it: idle and failed leave a decision open, while sending and uncertain hold it back so
 * that it is not submitted twice.
 */
#include "VevivaCore/Cards/ApprovalCardPresentation.h"

namespace veviva {

namespace {
using Kind = DesktopApprovalSubmissionState::Kind;
using RequestKind = CodexAppServerPendingRequest::Kind;
}  // namespace

std::string ApprovalCardPresentation::denyAccessibilityLabel() const {
    std::string text = "拒绝这条 " + std::string(label(provider)) + " 审批";
    if (denyEndsTurn) text += "并结束当前回合";
    return text;
}

// Once something has been submitted the state alone picks the note. Only when idle does it matter
// whether a decision is possible: if so there is no note, otherwise the handoff reason or a
// general sentence is followed by the reminder about collapsing.
std::string ApprovalCardPresentation::note() const {
    switch (state.kind) {
    case Kind::failed: return "可重新提交，或打开原任务处理。收起灵动岛不会作答，审批仍在等待。";
    case Kind::uncertain: return "为避免重复提交，请打开原任务核对。收起灵动岛不会作答。";
    case Kind::sending: return "确认前请勿重复提交；也可以打开原任务查看。收起灵动岛不会作答。";
    case Kind::idle:
        if (canAllow || canDeny) return "";
        return handoffReason.value_or("当前请求需在原客户端处理。") + std::string(ApprovalCardTexts::collapseReminder);
    }
    return "";
}

std::string ApprovalCardPresentation::title() const {
    if (isQuestion) return "请在原客户端回答";
    // Searching backwards from position 0 can match only at the start, so the prefix is not
    // doubled: "执行命令" becomes "申请执行命令", while a tool that already begins with "申请" stays as it is.
    if (tool.rfind("申请", 0) == 0) return tool;
    return "申请" + tool;
}

std::string ApprovalCardPresentation::denyTitle() const { return denyEndsTurn ? "拒绝并结束回合" : "拒绝"; }

std::string ApprovalCardPresentation::denyTooltip() const {
    return denyEndsTurn ? "拒绝当前请求，并结束这条任务的当前回合" : "拒绝这条任务的当前请求";
}

// The button has to name how far the permission reaches, because a turn-wide one covers more than
// the request on the card.
std::string ApprovalCardPresentation::allowTitle() const { return scope == AllowScope::turn ? "本回合允许" : "允许一次"; }

std::string ApprovalCardPresentation::allowTooltip() const {
    return scope == AllowScope::turn ? "仅允许这条任务当前回合所申请的权限" : "仅允许这条任务的当前请求";
}

std::string ApprovalCardPresentation::allowAccessibilityLabel() const {
    return allowTitle() + "这条 " + std::string(label(provider)) + " 审批";
}

std::string ApprovalCardPresentation::alwaysAllowTooltip(const std::string& summary) const {
    return "允许，并按 " + std::string(label(provider)) + " 的建议以后不再询问：" + summary;
}

namespace DesktopApprovalPresentation {

// Works out the buttons and status line without changing anything. For example, canDecide false
// while sending still shows the actions, both disabled, with isSending set and the waiting
// message.
Actions actions(bool canDecide, bool canAllow, bool canDeny, const DesktopApprovalSubmissionState& state) {
    const bool open = state.kind == Kind::idle || state.kind == Kind::failed;
    Actions result;
    // Once a submission has begun the actions stay visible even if canDecide turns false, so the
    // card does not lose them midway.
    result.showsDecisionActions = canDecide || state.kind != Kind::idle;
    result.allowEnabled = canDecide && canAllow && open;
    result.denyEnabled = canDecide && canDeny && open;
    result.isSending = state.kind == Kind::sending;
    switch (state.kind) {
    case Kind::idle: break;
    case Kind::sending: result.statusMessage = "正在提交决定，等待 Codex 确认…"; break;
    // The state's text is added only when there is one, so the message does not end in a bare
    // colon.
    case Kind::failed: result.statusMessage = state.text.empty() ? "未能提交决定。" : "提交失败：" + state.text; break;
    case Kind::uncertain:
        result.statusMessage = state.text.empty() ? "未能确认是否提交成功。" : "未能确认是否提交成功：" + state.text;
        break;
    }
    return result;
}

ApprovalCardPresentation card(const Request& approval, const DesktopApprovalSubmissionState& state) {
    ApprovalCardPresentation p;
    p.provider = CodingProvider::codex;
    p.tool = ApprovalCardTexts::desktopTool(approval.kind);
    p.detail = approval.detail.value_or("");
    p.isQuestion = approval.kind == RequestKind::userInput;
    // A permissions approval holds for the whole turn, the other kinds for the single request; the
    // allow button's title and tooltip follow from this.
    p.scope = approval.kind == RequestKind::permissionsApproval ? ApprovalCardPresentation::AllowScope::turn
                                                                : ApprovalCardPresentation::AllowScope::request;
    // Without a native part the two permissions and denyEndsTurn keep their defaults.
    if (approval.native) {
        p.canAllow = approval.native->canAllow;
        p.canDeny = approval.native->canDeny;
        p.denyEndsTurn = approval.native->denialEndsTurn;
    }
    p.state = state;
    // Tells two obstacles apart: no client connected to the request yet, which may pass, and a
    // connected one that offers neither decision. When either decision is possible no reason is
    // set.
    if (!approval.native)
        p.handoffReason = "暂未连接到这条审批的处理客户端，无法直接提交决定；Zadadizu 会自动重试，也可打开 Codex 处理。";
    else if (!p.canAllow && !p.canDeny) p.handoffReason = "这类审批暂不支持在 Zadadizu 提交决定，请打开 Codex 处理。";
    return p;
}

// The connection matters only while idle. A failed answer may be sent again from the kept draft,
// whereas an uncertain one may have arrived, so the user is sent to the original task to check
// first.
std::string questionNote(const DesktopApprovalSubmissionState& state, bool connected) {
    switch (state.kind) {
    case Kind::failed: return "提交失败：" + state.text + " 草稿已保留，连接恢复后可重试。";
    case Kind::uncertain: return "未能确认回答是否提交成功：" + state.text + " 请打开原任务核对，避免重复提交。";
    case Kind::sending: return "正在提交回答，等待 Codex 确认；请勿重复提交。";
    case Kind::idle: return connected ? "" : "暂未连接到这条问题的处理客户端，草稿已保留；Zadadizu 会自动重试。";
    }
    return "";
}

}  // namespace DesktopApprovalPresentation

namespace ApprovalCardTexts {

// Differs from desktopTool only for permissions, where the text itself says that they cover the
// turn.
std::string appServerTool(RequestKind kind) {
    switch (kind) {
    case RequestKind::commandApproval: return "执行命令";
    case RequestKind::fileChangeApproval: return "修改文件";
    case RequestKind::permissionsApproval: return "本回合所请求的权限";
    case RequestKind::userInput: return "确认操作";  // shown as a question card, never here
    }
    return "";
}

// Supplies the tool text for card; title later puts "申请" in front of it, except on a question
// card, which has a fixed title.
std::string desktopTool(RequestKind kind) {
    switch (kind) {
    case RequestKind::commandApproval: return "执行命令";
    case RequestKind::fileChangeApproval: return "修改文件";
    case RequestKind::permissionsApproval: return "访问权限";
    case RequestKind::userInput: return "确认操作";
    }
    return "";
}

std::string pendingCount(int count) { return std::to_string(count) + " 个待审批"; }

}  // namespace ApprovalCardTexts

}  // namespace veviva
