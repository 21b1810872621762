/*
 * Chooses the button titles, footnote and locks of the Codex question card from the submission
 * status, and converts the session's questions to card questions. The functions keep no state; the
 * card's look follows from the arguments alone. Submitting needs a complete draft and a status
 * that still allows editing.
 */
#include "VevivaCore/Cards/CodexQuestionCardRules.h"

namespace veviva::CodexQuestionCardRules {

namespace {
using Kind = CodexSubmissionStatus::Kind;
}

std::vector<CardQuestion> questions(const std::vector<CodexQuestion>& codexQuestions) {
    std::vector<CardQuestion> result;
    for (const CodexQuestion& q : codexQuestions) {
        CardQuestion card{.id = q.id,
                          .text = q.title,
                          .header = q.header,
                          .options = {},
                          .multiSelect = false,
                          .allowsOther = q.allowsOther,
                          .isSecret = false};
        // Choices are added in their given order before the card is moved into the result.
        for (const auto& choice : q.choices) card.options.push_back({choice.label, choice.description});
        result.push_back(std::move(card));
    }
    return result;
}

std::string submitLabel(bool canSubmit, const CodexSubmissionStatus& status, const std::string& clientLabel) {
    // Without direct submission the button only copies and opens, so the status is not looked at.
    if (!canSubmit) return "复制回答并打开" + clientLabel;
    switch (status.kind) {
    case Kind::failed: return "重试发送";
    case Kind::uncertain: return "请核对 Codex";
    case Kind::submitted: return "已提交";
    case Kind::idle: return "提交回答";
    case Kind::sending: return "发送中…";
    }
    return "提交回答";
}

std::string note(bool canSubmit, const CodexSubmissionStatus& status) {
    if (!canSubmit) return "此来源无法直接答复；复制答案后在原任务的提问框中发送。";
    switch (status.kind) {
    case Kind::failed: return "发送失败：" + status.message + "；可重试或在原任务回答。";
    // The message is joined without a separator, so it has to bring its own closing punctuation.
    case Kind::uncertain: return status.message + "请先到原任务核对，避免重复发送。";
    // Only an absent notice gets the default text; a notice that is present but empty is shown as
    // empty.
    case Kind::submitted: return status.panelNotice.value_or("答案已送达，并已在 Codex 原回合核对，无需重复发送。");
    case Kind::sending: return "正在交给 Codex…";
    case Kind::idle: return "直接回答当前问题；提交前会核对原会话和问题，不进入下一轮消息队列。";
    }
    return "";
}

std::string exitLabel(bool draftComplete, const CodexSubmissionStatus& status, const std::string& clientLabel) {
    if (draftComplete && status.kind != Kind::submitted) return "复制回答并打开" + clientLabel;
    return "打开" + clientLabel;
}

// While an answer is being sent, is uncertain or has arrived, the draft is locked; a failure opens
// it again for a retry.
bool editingEnabled(const CodexSubmissionStatus& status) { return status.kind == Kind::idle || status.kind == Kind::failed; }

bool submitEnabled(bool draftComplete, const CodexSubmissionStatus& status) {
    return draftComplete && editingEnabled(status);
}

}  // namespace veviva::CodexQuestionCardRules
