/*
 * Turns a tool input's JSON into questions and gathers the answers to them until they can be sent
 * back. parse() yields the list a draft can be built from; choose(), chooseExactly() and
 * setCustomAnswer() edit two maps keyed by question text, one of chosen labels and one of typed
 * text; answerPayload() merges both into one string per question. An edit is accepted only for a
 * question the draft holds, so callers pass back an unchanged copy of it.
 */
#include "VevivaCore/Monitor/AgentQuestion.h"

#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <set>

namespace veviva {

std::vector<AgentQuestion> AgentQuestion::parse(const Json& input) {
    const Json* list = json::array(input, "questions");
    if (!list || !json::isArrayOfObjects(*list)) return {};
    std::vector<AgentQuestion> questions;
    for (std::size_t position = 0; position < list->size(); ++position) {
        const Json& element = (*list)[position];
        auto text = json::string(element, "question");
        if (!text || text->empty()) continue;
        std::vector<Option> options;
        if (const Json* offered = json::array(element, "options")) {
            for (const Json& option : *offered) {
                // A stray option costs only itself, while a stray entry in the question list above
                // rejects the whole list.
                if (!option.is_object()) continue;
                auto label = json::string(option, "label");
                if (!label) continue;
                options.push_back({*label, json::string(option, "description").value_or("")});
            }
        }
        if (options.empty()) continue;
        // An own id "ab" at position 1 gives "claude:2:ab/1", and a missing id at position 0 gives
        // "claude:none/0". The length prefix keeps an own id of "none" ("claude:4:none/0") apart
        // from a missing one. The position counts skipped questions too, and it keeps two
        // questions with the same own id distinct.
        std::string id = "claude:";
        if (auto own = json::string(element, "id")) id += std::to_string(own->size()) + ":" + *own;
        else id += "none";
        id += "/" + std::to_string(position);
        questions.push_back(AgentQuestion{.id = std::move(id),
                                          .text = std::move(*text),
                                          .header = json::string(element, "header").value_or(""),
                                          .options = std::move(options),
                                          .multiSelect = json::boolean(element, "multiSelect").value_or(false),
                                          .allowsOther = true,
                                          .isSecret = false});
    }
    return questions;
}

namespace {

// Equality covers every field, so a question with the same text but a changed option or
// description counts as unknown.
bool contains(const std::vector<AgentQuestion>& questions, const AgentQuestion& question) {
    return std::find(questions.begin(), questions.end(), question) != questions.end();
}

}  // namespace

bool ClaudeQuestionDraft::choose(const AgentQuestion& question, const std::string& option) {
    if (!contains(questions, question)) return false;
    bool offered = std::any_of(question.options.begin(), question.options.end(),
                               [&](const AgentQuestion::Option& o) { return o.label == option; });
    if (!offered) return false;
    const std::string& key = question.text;
    if (!question.multiSelect) {
        // Choosing the same option again leaves it chosen. The typed text has to go, because
        // answerPayload() would prefer it to this choice.
        answers[key] = {option};
        customAnswers.erase(key);
        return true;
    }
    auto& chosen = answers[key];  // an emptied list stays as an empty list
    // Choosing A, B, A leaves [B], and A once more gives [B, A]. Typed text stays, since a
    // multi-select answer may hold both.
    if (auto found = std::find(chosen.begin(), chosen.end(), option); found != chosen.end()) chosen.erase(found);
    else chosen.push_back(option);
    return true;
}

bool ClaudeQuestionDraft::chooseExactly(const AgentQuestion& question, const std::vector<std::string>& options) {
    if (!contains(questions, question)) return false;
    // The count is taken before repeats are dropped, so {"A", "A"} fails here for a single-select
    // question. An empty list passes for a multi-select one and clears it.
    if (!question.multiSelect && options.size() != 1) return false;
    // The labels are gathered aside, so that an unknown label late in the list leaves the earlier
    // answers untouched.
    std::vector<std::string> chosen;
    for (const auto& option : options) {
        const bool offered = std::any_of(question.options.begin(), question.options.end(),
                                         [&](const AgentQuestion::Option& o) { return o.label == option; });
        if (!offered) return false;
        if (std::find(chosen.begin(), chosen.end(), option) == chosen.end()) chosen.push_back(option);
    }
    answers[question.text] = std::move(chosen);
    customAnswers.erase(question.text);
    return true;
}

bool ClaudeQuestionDraft::setCustomAnswer(const AgentQuestion& question, const std::string& text) {
    if (!contains(questions, question) || !question.allowsOther) return false;
    customAnswers[question.text] = text;
    // This happens for blank text too, which leaves a single-select question unanswered until
    // something is chosen or typed.
    if (!question.multiSelect) answers.erase(question.text);
    return true;
}

std::optional<std::map<std::string, std::string>> ClaudeQuestionDraft::answerPayload() const {
    if (questions.empty()) return std::nullopt;
    // Both answer maps are keyed by text, so two questions with one text would share a single
    // answer.
    std::set<std::string> texts;
    for (const auto& question : questions)
        if (!texts.insert(question.text).second) return std::nullopt;
    std::map<std::string, std::string> payload;
    for (const auto& question : questions) {
        std::vector<std::string> values;
        if (auto found = answers.find(question.text); found != answers.end()) values = found->second;
        std::string custom;
        // Trimming waits until here, so the draft keeps the text as typed while whitespace alone
        // counts as no answer.
        if (auto found = customAnswers.find(question.text); found != customAnswers.end()) custom = text::trim(found->second);
        if (question.multiSelect) {
            if (!custom.empty()) values.push_back(custom);
        } else if (!custom.empty()) {
            values = {custom};
        }
        // One unanswered question withholds the whole payload. A multi-select list whose last
        // option was toggled off ends up here as well.
        if (values.empty()) return std::nullopt;
        // Chosen A and B with a typed " C " become "A, B, C".
        std::string joined;
        for (const auto& value : values) {
            if (!joined.empty()) joined += ", ";
            joined += value;
        }
        payload.emplace(question.text, std::move(joined));
    }
    return payload;
}

}  // namespace veviva
