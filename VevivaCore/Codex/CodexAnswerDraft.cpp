/*
 * Keeps one answer per question id and turns a complete set into text. Answers enter through
 * select and setCustomAnswer, which refuse an id that is unknown or used by two questions.
 * isComplete gates both outgoing texts and isAccepted, so none of them works from a partial draft.
 * asyncReplyText writes a tagged JSON block and acceptedAsyncReplies reads such a block back from
 * a thread item, so the tags and the three keys must match between them. isAccepted then compares
 * what was read back with the current answers.
 */
#include "VevivaCore/Codex/CodexAnswerDraft.h"

#include "VevivaCore/Support/Text.h"

namespace veviva {

namespace {

std::string textOf(const CodexAnswerDraft::Answer& answer) {
    // An option's label stays byte for byte as select matched it; free text is trimmed only here,
    // on the way out, so the draft still holds what was typed.
    return answer.kind == CodexAnswerDraft::Answer::Kind::option ? answer.text : text::trim(answer.text);
}

}  // namespace

void CodexAnswerDraft::updateQuestions(std::vector<CodexQuestion> questions) {
    // The comparison follows the order of the list, so the same questions in another order also
    // drop the answers.
    if (questions == questions_) return;
    questions_ = std::move(questions);
    answers_.clear();
}

const CodexQuestion* CodexAnswerDraft::uniqueQuestion(const std::string& questionID) const {
    const CodexQuestion* found = nullptr;
    for (const auto& question : questions_) {
        if (question.id != questionID) continue;
        // A second match makes the id ambiguous: answers_ has one slot per id, so neither question
        // can be answered.
        if (found) return nullptr;
        found = &question;
    }
    return found;
}

bool CodexAnswerDraft::select(const std::string& questionID, const std::string& label) {
    const CodexQuestion* question = uniqueQuestion(questionID);
    if (!question) return false;
    for (const auto& choice : question->choices) {
        if (choice.label == label) {
            // Assigning replaces an earlier answer, including a custom one.
            answers_[questionID] = Answer::option(label);
            return true;
        }
    }
    return false;
}

bool CodexAnswerDraft::setCustomAnswer(const std::string& questionID, const std::string& text) {
    const CodexQuestion* question = uniqueQuestion(questionID);
    if (!question || !question->allowsOther) return false;
    // Text that trims to nothing is still stored and reported as set; it is isComplete that then
    // holds the draft back.
    answers_[questionID] = Answer::custom(text);
    return true;
}

std::optional<CodexAnswerDraft::Answer> CodexAnswerDraft::answer(const std::string& questionID) const {
    auto it = answers_.find(questionID);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
}

std::string CodexAnswerDraft::answerText(const CodexQuestion& question) const {
    auto it = answers_.find(question.id);
    return it == answers_.end() ? std::string() : textOf(it->second);
}

bool CodexAnswerDraft::isComplete() const {
    if (questions_.empty()) return false;
    std::set<std::string> ids;
    for (const auto& question : questions_) {
        // insert reports false for an id seen before, so a list with duplicate ids never counts as
        // complete.
        if (!ids.insert(question.id).second) return false;
        auto it = answers_.find(question.id);
        if (it == answers_.end() || textOf(it->second).empty()) return false;
    }
    return true;
}

std::optional<std::string> CodexAnswerDraft::clipboardReply() const {
    if (!isComplete()) return std::nullopt;
    // A single question needs no numbering or title; the bare answer is the reply.
    if (questions_.size() == 1) return answerText(questions_.front());
    std::string out;
    for (std::size_t i = 0; i < questions_.size(); ++i) {
        if (i > 0) out += '\n';
        std::string answer = answerText(questions_[i]);
        std::string indented;
        for (char c : answer) {
            indented += c;
            // Three blanks put continuation lines under the answer's own indent: "a\nb" as the
            // second answer gives "2. 问：title", "   答：a" and "   b".
            if (c == '\n') indented += "   ";
        }
        out += std::to_string(i + 1) + ". 问：" + questions_[i].title + "\n   答：" + indented;
    }
    return out;
}

std::optional<std::string> CodexAnswerDraft::asyncReplyText() const {
    if (!isComplete()) return std::nullopt;
    Json replies = Json::array();
    for (const auto& question : questions_) {
        auto replyID = question.asyncReplyID();
        // One question without a reply id withholds the whole block, so a reply never covers just
        // part of the list.
        if (!replyID) return std::nullopt;
        replies.push_back(
            Json{{"answer", answerText(question)}, {"question", question.title}, {"questionItemId", *replyID}});
    }
    std::string body;
    try {
        body = replies.dump();  // keys sorted, no blanks, "/" kept, UTF-8 as it is
    } catch (const Json::exception&) {
        // dump throws when a string is not valid UTF-8; the caller then gets no text instead of an
        // exception.
        return std::nullopt;
    }
    return std::string(openingTag) + "\n" + body + "\n" + std::string(closingTag);
}

std::optional<std::vector<std::map<std::string, std::string>>> CodexAnswerDraft::acceptedAsyncReplies(const Json& item) {
    auto type = json::string(item, "type");
    if (!type) return std::nullopt;
    if (*type == "steeringUserMessage") {
        // A missing status passes; only one that is present and differs from "accepted" rejects
        // the item.
        if (const Json* status = json::member(item, "status"); status && *status != "accepted") return std::nullopt;
    } else if (*type != "userMessage") {
        return std::nullopt;
    }

    const Json* content = json::member(item, "content");
    // "input" is consulted only when there is no "content" member at all.
    if (!content) content = json::member(item, "input");
    if (!content || !content->is_array() || content->size() != 1 || !(*content)[0].is_object()) return std::nullopt;
    const Json& element = (*content)[0];
    auto text = json::string(element, "text");
    if (json::string(element, "type") != "text" || !text) return std::nullopt;

    std::string trimmed = text::trim(*text);
    // The length test must come first. The tags take 34 + 35 = 69 bytes, and for a shorter text
    // the subtractions below could wrap or the tags overlap.
    if (trimmed.size() < openingTag.size() + closingTag.size() || trimmed.rfind(openingTag, 0) != 0 ||
        trimmed.compare(trimmed.size() - closingTag.size(), closingTag.size(), closingTag) != 0)
        return std::nullopt;
    std::string inner = trimmed.substr(openingTag.size(), trimmed.size() - openingTag.size() - closingTag.size());

    auto parsed = json::parse(inner);
    if (!parsed) return std::nullopt;
    Json list;
    if (parsed->is_object()) {
        // A bare object is treated as a list of one, so both forms go through the same checks.
        list = Json::array({*parsed});
    } else if (parsed->is_array()) {
        list = *parsed;
    } else {
        return std::nullopt;
    }
    if (list.empty()) return std::nullopt;

    std::vector<std::map<std::string, std::string>> replies;
    for (const auto& object : list) {
        if (!object.is_object()) return std::nullopt;
        // One malformed entry rejects the whole item. The callers' at("questionItemId") depends on
        // this check.
        if (!json::string(object, "questionItemId") || !json::string(object, "question") || !json::string(object, "answer"))
            return std::nullopt;
        std::map<std::string, std::string> members;
        for (const auto& [key, value] : object.items())
            if (value.is_string()) members[key] = value.get<std::string>();
        replies.push_back(std::move(members));
    }
    return replies;
}

std::optional<std::set<std::string>> CodexAnswerDraft::answeredAsyncQuestionIDs(const Json& item) {
    auto replies = acceptedAsyncReplies(item);
    if (!replies) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& reply : *replies) ids.insert(reply.at("questionItemId"));
    return ids;
}

bool CodexAnswerDraft::isAccepted(const std::vector<Json>& items) const {
    if (!isComplete()) return false;
    std::map<std::string, std::map<std::string, std::string>> byID;
    for (const auto& item : items) {
        auto replies = acceptedAsyncReplies(item);
        if (!replies) continue;
        // A later item overwrites an earlier one with the same id, so the last accepted reply is
        // the one compared.
        for (auto& reply : *replies) byID[reply.at("questionItemId")] = reply;
    }
    for (const auto& question : questions_) {
        auto replyID = question.asyncReplyID();
        if (!replyID) return false;
        auto it = byID.find(*replyID);
        if (it == byID.end()) return false;
        // The title is compared as well, so a reply to a differently worded question under the
        // same id does not count. answerText gives the same trimmed form that asyncReplyText
        // sends.
        if (it->second["question"] != question.title || it->second["answer"] != answerText(question)) return false;
    }
    return true;
}

}  // namespace veviva
