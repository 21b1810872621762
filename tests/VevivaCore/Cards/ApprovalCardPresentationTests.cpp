/*
 * Checks which buttons and texts an approval card shows for a given request and submission state.
 * DesktopApprovalPresentation turns a request and a state into a card or into the flags and
 * message of its actions, and the card works out its titles, labels and note from its fields. The
 * tests compare the full texts, since these tell the user whether a decision may be sent again.
 */
#include "VevivaCore/Cards/ApprovalCardPresentation.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

using State = DesktopApprovalSubmissionState;
using Actions = DesktopApprovalPresentation::Actions;
using RequestKind = CodexAppServerPendingRequest::Kind;

TEST(ApprovalCardPresentation, ActionsFollowTheSubmissionState) {
    // The expected flags after the first are allow, deny and whether a decision is being sent,
    // followed by the message. The first flag is set when a decision is possible or the state is
    // no longer idle, so a failure is shown even if nothing can be decided any more.
    struct Case {
        const char* name;
        bool canDecide, canAllow, canDeny;
        State state;
        Actions expected;
    };
    // While a decision is being sent or its result is uncertain, both buttons stay off although
    // everything is permitted, which prevents a second submission. After a failure they come back
    // as far as the request allows. An empty message gives a sentence of its own, without a
    // trailing colon.
    const Case cases[] = {
        {"idle, allow only", true, true, false, {}, {true, true, false, false, std::nullopt}},
        {"idle, nothing offered", false, false, false, {}, {false, false, false, false, std::nullopt}},
        {"failed without message",
         false,
         false,
         false,
         {State::Kind::failed, ""},
         {true, false, false, false, "未能提交决定。"}},
        {"failed with message",
         true,
         true,
         true,
         {State::Kind::failed, "断开"},
         {true, true, true, false, "提交失败：断开"}},
        {"sending",
         true,
         true,
         true,
         {State::Kind::sending, ""},
         {true, false, false, true, "正在提交决定，等待 Codex 确认…"}},
        {"uncertain",
         true,
         true,
         true,
         {State::Kind::uncertain, "超时"},
         {true, false, false, false, "未能确认是否提交成功：超时"}},
        {"uncertain without message",
         true,
         true,
         true,
         {State::Kind::uncertain, ""},
         {true, false, false, false, "未能确认是否提交成功。"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopApprovalPresentation::actions(c.canDecide, c.canAllow, c.canDeny, c.state), c.expected) << c.name;
}

TEST(ApprovalCardPresentation, DesktopRequestsAndTheirTexts) {
    // Without a native part there is no client to pass a decision to, so neither button is offered
    // and the card explains why.
    const auto logsOnly = DesktopApprovalPresentation::card({RequestKind::commandApproval, "ls", std::nullopt}, {});
    EXPECT_FALSE(logsOnly.canAllow || logsOnly.canDeny || logsOnly.denyEndsTurn);
    EXPECT_EQ(logsOnly.handoffReason,
              "暂未连接到这条审批的处理客户端，无法直接提交决定；Zadadizu 会自动重试，也可打开 Codex 处理。");
    EXPECT_EQ(logsOnly.note(), *logsOnly.handoffReason + "收起灵动岛不会作答。");
    EXPECT_EQ(logsOnly.title(), "申请执行命令");
    EXPECT_EQ(logsOnly.detail, "ls");

    // For permissions, allowing covers the whole turn and denying ends it, so both buttons and
    // their accessibility labels say so. The card was built while sending, which is why its note
    // warns against submitting again.
    DesktopApprovalPresentation::Request permissions{RequestKind::permissionsApproval, std::nullopt,
                                                     DesktopApprovalPresentation::Request::Native{true, true, true, false}};
    const auto p = DesktopApprovalPresentation::card(permissions, {State::Kind::sending, ""});
    EXPECT_EQ(p.tool, "访问权限");
    EXPECT_EQ(p.scope, ApprovalCardPresentation::AllowScope::turn);
    EXPECT_EQ(p.detail, "");
    EXPECT_EQ(p.handoffReason, std::nullopt);
    EXPECT_EQ(p.note(), "确认前请勿重复提交；也可以打开原任务查看。收起灵动岛不会作答。");
    EXPECT_EQ(p.denyTitle(), "拒绝并结束回合");
    EXPECT_EQ(p.allowTitle(), "本回合允许");
    EXPECT_EQ(p.denyAccessibilityLabel(), "拒绝这条 Codex 审批并结束当前回合");
    EXPECT_EQ(p.allowAccessibilityLabel(), "本回合允许这条 Codex 审批");
    EXPECT_EQ(ApprovalCardTexts::appServerTool(RequestKind::permissionsApproval), "本回合所请求的权限");

    // A native part is present here but offers neither decision. The reason therefore says that
    // this kind is not supported, not that the connection is missing.
    const auto neither = DesktopApprovalPresentation::card(
        {RequestKind::fileChangeApproval, "x", DesktopApprovalPresentation::Request::Native{}}, {});
    EXPECT_EQ(neither.handoffReason, "这类审批暂不支持在 Zadadizu 提交决定，请打开 Codex 处理。");
    const auto question = DesktopApprovalPresentation::card({RequestKind::userInput, std::nullopt, std::nullopt}, {});
    EXPECT_TRUE(question.isQuestion);
    EXPECT_EQ(question.title(), "请在原客户端回答");

    // Built directly with just two fields, which shows the defaults: allowing counts once, and
    // denying does not end the turn.
    ApprovalCardPresentation claude{.provider = CodingProvider::claude, .tool = "申请执行命令"};
    EXPECT_EQ(claude.title(), "申请执行命令");
    EXPECT_EQ(claude.denyAccessibilityLabel(), "拒绝这条 Claude Code 审批");
    EXPECT_EQ(claude.denyTitle(), "拒绝");
    EXPECT_EQ(claude.allowTitle(), "允许一次");
    // The note is worked out from the current state on each call, so the same card can be moved
    // from one state to the next. Only a failure invites another try; an uncertain result sends
    // the user to the original task.
    claude.state = {State::Kind::failed, "x"};
    EXPECT_EQ(claude.note(), "可重新提交，或打开原任务处理。收起灵动岛不会作答，审批仍在等待。");
    claude.state = {State::Kind::uncertain, ""};
    EXPECT_EQ(claude.note(), "为避免重复提交，请打开原任务核对。收起灵动岛不会作答。");
    EXPECT_EQ(claude.alwaysAllowTooltip("Bash(ls:*)"), "允许，并按 Claude Code 的建议以后不再询问：Bash(ls:*)");
    // With no reason given and no button on offer, the note falls back to the general advice to
    // use the original client.
    ApprovalCardPresentation idleHandoff{.provider = CodingProvider::gemini, .tool = "执行命令"};
    EXPECT_EQ(idleHandoff.note(), "当前请求需在原客户端处理。收起灵动岛不会作答。");
}

TEST(ApprovalCardPresentation, DesktopQuestionNotes) {
    // An empty failure text leaves its gap, so the colon is followed directly by a space and the
    // next sentence.
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({State::Kind::failed, ""}, true),
              "提交失败： 草稿已保留，连接恢复后可重试。");
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({State::Kind::uncertain, "超时"}, false),
              "未能确认回答是否提交成功：超时 请打开原任务核对，避免重复提交。");
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({State::Kind::sending, ""}, true),
              "正在提交回答，等待 Codex 确认；请勿重复提交。");
    // In the idle state the second argument decides: false gives the notice that no client is
    // connected. The uncertain case above also passes false and still gets its own text, so there
    // the state comes first.
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({}, false),
              "暂未连接到这条问题的处理客户端，草稿已保留；Zadadizu 会自动重试。");
}

}  // namespace
}  // namespace veviva
