/*
 * Checks the wording and enabled states that a question card takes from its submission status, and
 * the conversion of a Codex question into the card's own question type. A leading flag says
 * whether the source can be answered directly; the status then picks the label, the note and
 * whether editing is allowed.
 */
#include "VevivaCore/Cards/CodexQuestionCardRules.h"
#include "VevivaCore/Cards/QuestionCardModel.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

TEST(CodexQuestionCardRules, TextsByStatus) {
    using S = CodexSubmissionStatus;
    namespace R = CodexQuestionCardRules;
    // Without direct answering the status does not show: even while sending, the label offers to
    // copy the answer and open the app.
    EXPECT_EQ(R::submitLabel(false, S::sending(), "Codex"), "复制回答并打开Codex");
    EXPECT_EQ(R::note(false, S::failed("x")), "此来源无法直接答复；复制答案后在原任务的提问框中发送。");
    struct Case {
        S status;
        const char* title;
        const char* note;
        bool editable;
    };
    // Text carried by a status is used in three ways: submitted shows it in place of the default
    // note, uncertain puts it before a fixed request, and failed wraps it between a prefix and a
    // retry hint.
    const Case cases[] = {
        {S::idle(), "提交回答", "直接回答当前问题；提交前会核对原会话和问题，不进入下一轮消息队列。", true},
        {S::sending(), "发送中…", "正在交给 Codex…", false},
        {S::submitted(std::nullopt), "已提交", "答案已送达，并已在 Codex 原回合核对，无需重复发送。", false},
        {S::submitted("答案已送达，但询问面板未确认收起：x；请在原任务查看，勿重复发送答案。"), "已提交",
         "答案已送达，但询问面板未确认收起：x；请在原任务查看，勿重复发送答案。", false},
        {S::uncertain("Codex 已接收传输，但尚未在原回合确认答案。"), "请核对 Codex",
         "Codex 已接收传输，但尚未在原回合确认答案。请先到原任务核对，避免重复发送。", false},
        {S::failed("断开"), "重试发送", "发送失败：断开；可重试或在原任务回答。", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::submitLabel(true, c.status, "iTerm"), c.title);
        EXPECT_EQ(R::note(true, c.status), c.note);
        EXPECT_EQ(R::editingEnabled(c.status), c.editable) << c.title;
        EXPECT_EQ(R::submitEnabled(true, c.status), c.editable) << c.title;
        EXPECT_FALSE(R::submitEnabled(false, c.status));
        EXPECT_EQ(R::exitLabel(false, c.status, "iTerm"), "打开iTerm");
        // With the flag set, copying is offered until the answer counts as submitted.
        EXPECT_EQ(R::exitLabel(true, c.status, "iTerm"),
                  c.status.kind == S::Kind::submitted ? "打开iTerm" : "复制回答并打开iTerm");
    }

    CodexQuestion q("选哪个？", "方向", {{"甲", "第一"}, {"乙", ""}}, false, "item", std::nullopt, 0);
    const auto questions = R::questions({q});
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].id, q.id);
    EXPECT_EQ(questions[0].text, "选哪个？");
    EXPECT_EQ(questions[0].header, "方向");
    EXPECT_EQ(questions[0].options, (std::vector<CardQuestion::Option>{{"甲", "第一"}, {"乙", ""}}));
    EXPECT_FALSE(questions[0].multiSelect || questions[0].isSecret || questions[0].allowsOther);
}

}  // namespace
}  // namespace veviva
