#pragma once
// The texts and locks of the card that answers questions a Codex session holds in its own
// state: the submit title and footnote by where a sent answer stands, the exit label, and
// the questions as the question card shows them.
#include "VevivaCore/Cards/QuestionCardModel.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <optional>
#include <string>
#include <vector>

namespace veviva {

// Where the island's answer to a session's questions stands.
struct CodexSubmissionStatus {
    enum class Kind { failed, uncertain, submitted, idle, sending };
    Kind kind = Kind::idle;
    std::string message;                     // failed, uncertain
    std::optional<std::string> panelNotice;  // submitted
    bool operator==(const CodexSubmissionStatus&) const = default;

    static CodexSubmissionStatus idle() { return {}; }
    static CodexSubmissionStatus sending() { return {Kind::sending, {}, {}}; }
    static CodexSubmissionStatus failed(std::string m) { return {Kind::failed, std::move(m), {}}; }
    static CodexSubmissionStatus uncertain(std::string m) { return {Kind::uncertain, std::move(m), {}}; }
    static CodexSubmissionStatus submitted(std::optional<std::string> notice) {
        return {Kind::submitted, {}, std::move(notice)};
    }
};

namespace CodexQuestionCardRules {

std::vector<CardQuestion> questions(const std::vector<CodexQuestion>& codexQuestions);
// `clientLabel`: where the session lives ("iTerm", "终端", "Codex").
std::string submitLabel(bool canSubmit, const CodexSubmissionStatus& status, const std::string& clientLabel);
std::string note(bool canSubmit, const CodexSubmissionStatus& status);
std::string exitLabel(bool draftComplete, const CodexSubmissionStatus& status, const std::string& clientLabel);
bool editingEnabled(const CodexSubmissionStatus& status);
bool submitEnabled(bool draftComplete, const CodexSubmissionStatus& status);

}  // namespace CodexQuestionCardRules

}  // namespace veviva
