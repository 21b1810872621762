#pragma once
// The answers to a Codex session's questions while the user composes them, and the
// texts they leave the program as: a clipboard text and the asynchronous reply block
// that is sent into the thread as a user message (and recognised there afterwards).
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Json.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veviva {

class CodexAnswerDraft {
public:
    struct Answer {
        enum class Kind { option, custom };
        Kind kind = Kind::option;
        std::string text;  // the choice's label, or the free text exactly as typed
        static Answer option(std::string label) { return {Kind::option, std::move(label)}; }
        static Answer custom(std::string text) { return {Kind::custom, std::move(text)}; }
        bool operator==(const Answer&) const = default;
    };

    explicit CodexAnswerDraft(std::vector<CodexQuestion> questions = {}) : questions_(std::move(questions)) {}

    const std::vector<CodexQuestion>& questions() const { return questions_; }
    // A different list drops every answer; an equal one keeps them.
    void updateQuestions(std::vector<CodexQuestion> questions);
    bool select(const std::string& questionID, const std::string& label);
    bool setCustomAnswer(const std::string& questionID, const std::string& text);
    std::optional<Answer> answer(const std::string& questionID) const;

    bool isComplete() const;
    std::optional<std::string> clipboardReply() const;
    std::optional<std::string> asyncReplyText() const;
    // Whether these thread items hold this very reply as accepted.
    bool isAccepted(const std::vector<Json>& items) const;

    // The reply ids that one thread item answers; nothing when it carries no accepted reply.
    static std::optional<std::set<std::string>> answeredAsyncQuestionIDs(const Json& item);
    // The reply objects (their string members) one thread item carries as an accepted user message.
    static std::optional<std::vector<std::map<std::string, std::string>>> acceptedAsyncReplies(const Json& item);

    bool operator==(const CodexAnswerDraft&) const = default;

    static constexpr std::string_view openingTag = "<send_user_message_question_reply>";
    static constexpr std::string_view closingTag = "</send_user_message_question_reply>";

private:
    const CodexQuestion* uniqueQuestion(const std::string& questionID) const;
    std::string answerText(const CodexQuestion& question) const;

    std::vector<CodexQuestion> questions_;
    std::map<std::string, Answer> answers_;
};

}  // namespace veviva
