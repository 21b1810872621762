/*
 * Tells whether a draft still matches what a turn asks. It finds the single item the questions
 * came from, parses that item afresh and compares the result with the draft, then looks through
 * the turn for accepted replies to the same reply ids. The first check that fails gives false.
 */
#include "VevivaCore/Codex/CodexAsyncQuestions.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include <set>

namespace veviva {

bool asyncQuestionsOpen(const CodexAnswerDraft& draft, const std::vector<Json>& turnItems) {
    std::set<std::string> sources;
    for (const auto& question : draft.questions())
        if (question.sourceItemID) sources.insert(*question.sourceItemID);
    // The set merges repeats: three questions from one item pass, while an empty draft or
    // questions from two items do not.
    if (sources.size() != 1) return false;
    const std::string source = *sources.begin();

    const Json* message = nullptr;
    for (const Json& item : turnItems) {
        if (json::string(item, "type") == "agentMessage" && json::string(item, "id") == source) {
            message = &item;
            break;
        }
    }
    if (!message) return false;
    const Json* questions = json::array(*message, "questions");
    if (!questions || !json::isArrayOfObjects(*questions) || questions->size() > 3) return false;
    for (const Json& question : *questions) {
        const Json* options = json::array(question, "options");
        if (options && options->size() > 10) return false;
    }
    // Comparing freshly parsed questions catches a message whose questions changed after the draft
    // was made, including their order.
    if (CodexSessionReader::parseQuestions(*questions, source) != draft.questions()) return false;

    std::set<std::string> replyIDs;
    for (const auto& question : draft.questions())
        if (auto id = question.asyncReplyID()) replyIDs.insert(*id);
    for (const Json& item : turnItems) {
        auto accepted = CodexAnswerDraft::acceptedAsyncReplies(item);
        if (!accepted) continue;
        for (const auto& entry : *accepted) {
            auto answered = entry.find("questionItemId");
            // One answered question closes the whole set, even if the others are still without a
            // reply.
            if (answered != entry.end() && replyIDs.count(answered->second)) return false;
        }
    }
    return true;
}

}  // namespace veviva
