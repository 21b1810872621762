#pragma once
// The questions of a waiting hook (Claude Code's AskUserQuestion) and the answers being
// composed for them, as the question card, the card hot keys and the phone edit them.
#include "VevivaCore/Support/Json.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

struct AgentQuestion {
    struct Option {
        std::string label;        // the answer text sent back
        std::string description;  // may be empty
        bool operator==(const Option&) const = default;
        auto operator<=>(const Option&) const = default;
    };

    std::string id;
    std::string text;    // also the key of the answers and of the reply
    std::string header;  // may be empty
    std::vector<Option> options;
    bool multiSelect = false;
    bool allowsOther = true;
    bool isSecret = false;

    bool operator==(const AgentQuestion&) const = default;
    auto operator<=>(const AgentQuestion&) const = default;

    // The questions under "questions" of a tool input, in order. A question without text
    // or without an option with a label is left out; a list that holds anything but
    // objects gives none. Ids are "claude:" + ("<UTF-8 length>:<id>" or "none") + "/<position>".
    static std::vector<AgentQuestion> parse(const Json& input);
};

// The answers being composed for one question request, keyed by question text.
struct ClaudeQuestionDraft {
    std::vector<AgentQuestion> questions;
    std::map<std::string, std::vector<std::string>> answers;  // chosen labels, in the order chosen
    std::map<std::string, std::string> customAnswers;         // as typed

    ClaudeQuestionDraft() = default;
    explicit ClaudeQuestionDraft(std::vector<AgentQuestion> questions) : questions(std::move(questions)) {}

    // Chooses an option (a multi-select question toggles it); false when the draft has no
    // such question or the question no such option.
    bool choose(const AgentQuestion& question, const std::string& option);
    // The chosen options become exactly these, each once, and a typed answer is dropped: what
    // was ticked before does not matter. A single-select question takes exactly one. False,
    // changing nothing, when the draft has no such question or the question no such option.
    bool chooseExactly(const AgentQuestion& question, const std::vector<std::string>& options);
    // The free-text answer of a question that accepts one; a single-select question then
    // forgets its chosen option. False when the draft has no such question or it takes no text.
    bool setCustomAnswer(const AgentQuestion& question, const std::string& text);
    // Question text to answer ("A, B" for several); nothing until every question has an
    // answer, and never when two questions share a text. A typed answer wins over a chosen
    // option of a single-select question and follows the chosen ones of a multi-select one.
    std::optional<std::map<std::string, std::string>> answerPayload() const;
};

}  // namespace veviva
