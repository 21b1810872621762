// The waiting requests of the Codex app-server and the Codex desktop app as the monitor
// keeps them: their question records, card text and replies.
#include "VevivaCore/Monitor/MonitorTypes.h"

#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <set>

namespace veviva {

namespace {

// One question record per server question, in order, answered under `source`.
std::vector<CodexQuestion> questionRecords(const std::vector<CodexAppServerQuestion>& questions, const std::string& source) {
    std::vector<CodexQuestion> records;
    records.reserve(questions.size());
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const auto& question = questions[i];
        std::vector<CodexQuestion::Option> choices;
        for (const auto& option : question.options) choices.push_back({option.label, option.description});
        // A question without options can be answered only by free text, so it allows that whatever
        // `isOther` says. With two options and `isOther` false, the choice is limited to those
        // two.
        const bool allowsOther = question.options.empty() || question.isOther;
        records.emplace_back(question.question, question.header, std::move(choices), allowsOther, source, question.id,
                             static_cast<int>(i));
    }
    return records;
}

// Server question id to the one answer text, or nothing while any answer is missing.
std::optional<QuestionAnswers> payload(const std::vector<CodexAppServerQuestion>& questions,
                                       const std::vector<CodexQuestion>& records, const CodexAnswerDraft& draft) {
    if (!draft.isComplete()) return std::nullopt;
    // Answers are keyed by the server's question id, so two questions sharing an id would
    // overwrite each other. Such a request yields no payload at all rather than one with an answer
    // lost.
    std::set<std::string> ids;
    for (const auto& question : questions)
        if (!ids.insert(question.id).second) return std::nullopt;
    QuestionAnswers answers;
    const std::size_t count = std::min(questions.size(), records.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The draft knows a question by its local record id, while the reply must use the server's
        // id; the shared index `i` links the two, which is why records must stay in question
        // order.
        auto answer = draft.answer(records[i].id);
        if (!answer) return std::nullopt;
        if (answer->kind == CodexAnswerDraft::Answer::Kind::option) {
            // An option's text goes back exactly as the server sent it, untrimmed, so that it
            // still matches the label.
            answers[questions[i].id] = {answer->text};
            continue;
        }
        // Free text is trimmed first: "  yes " is sent as "yes", and an answer of spaces alone
        // counts as missing and holds back the whole payload.
        std::string trimmed = text::trim(answer->text);
        if (trimmed.empty()) return std::nullopt;
        answers[questions[i].id] = {std::move(trimmed)};
    }
    return answers;
}

}  // namespace

// `pending` has been moved from once `request` is set, so the records are built from `request`,
// and the draft from the records. This relies on the members being declared in that order, since
// C++ initialises them by declaration, not by this list.
PendingAppServerRequest::PendingAppServerRequest(CodexAppServerPendingRequest pending)
    : request(std::move(pending)), codexQuestions(questionRecords(request.questions, request.id)), draft(codexQuestions) {}

std::string PendingAppServerRequest::detail() const {
    // Parameters that do not parse as an object become an empty one: the lines taken from them
    // drop out, while the command and the reason still show.
    const Json params = json::parseObject(request.rawParams).value_or(Json::object());
    std::vector<std::string> lines;
    if (request.command && !request.command->empty()) lines.push_back(*request.command);
    if (auto cwd = json::string(params, "cwd"); cwd && !cwd->empty()) lines.push_back("目录：" + *cwd);
    if (auto root = json::string(params, "grantRoot"); root && !root->empty()) lines.push_back("申请写入路径：" + *root);
    if (request.reason && !request.reason->empty()) lines.push_back("原因：" + *request.reason);
    for (const auto& [key, label] :
         {std::pair{"permissions", "申请权限："}, std::pair{"networkApprovalContext", "网络访问："}}) {
        const Json* value = json::member(params, key);
        if (!value) continue;
        try {
            // Indented by two spaces, so one value may span several lines of the card.
            lines.push_back(label + value->dump(2));  // object keys come sorted
        } catch (const Json::exception&) {
            // Not text in UTF-8: the line is left out.
        }
    }
    if (lines.empty()) return "请查看这次请求后决定。";
    std::string joined;
    // The separator goes before every line but the first: command "ls" and cwd "/tmp" give "ls", a
    // line break, then "目录：/tmp".
    for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    return joined;
}

std::vector<AgentQuestion> PendingAppServerRequest::questions() const {
    std::vector<AgentQuestion> shown;
    const std::size_t count = std::min(request.questions.size(), codexQuestions.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& question = request.questions[i];
        // The card carries the local record's id, because `answerPayload` looks answers up in the
        // draft by that id. Multiple selection is off since the payload holds one text per
        // question.
        AgentQuestion card{.id = codexQuestions[i].id,
                           .text = question.question,
                           .header = question.header,
                           .multiSelect = false,
                           .allowsOther = codexQuestions[i].allowsOther,
                           .isSecret = question.isSecret};
        for (const auto& option : question.options) card.options.push_back({option.label, option.description});
        shown.push_back(std::move(card));
    }
    return shown;
}

std::optional<QuestionAnswers> PendingAppServerRequest::answerPayload() const {
    return payload(request.questions, codexQuestions, draft);
}

std::string DesktopRequestID::text() const {
    // A number becomes its decimal text and a string is returned as it is, so 7 and "7" read alike
    // here; only `value` tells them apart.
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    return std::get<std::string>(value);
}

DesktopApprovalRecord DesktopApprovalRecord::make(std::string id, std::string threadID,
                                                  CodexAppServerPendingRequest::Kind kind, Date receivedAt,
                                                  std::optional<std::string> detail,
                                                  std::optional<DesktopIPCRequest> nativeRequest,
                                                  std::optional<std::string> presentationIdentity) {
    // Must run before the record is built, as `id` and `nativeRequest` are moved into it. The
    // given identity wins, then the native request's, then the id: id "a" with native identity "b"
    // and none given yields "b".
    std::string identity =
        presentationIdentity ? std::move(*presentationIdentity) : (nativeRequest ? nativeRequest->identity : id);
    return DesktopApprovalRecord{.id = std::move(id),
                                 .threadID = std::move(threadID),
                                 .kind = kind,
                                 .receivedAt = receivedAt,
                                 .detail = std::move(detail),
                                 .nativeRequest = std::move(nativeRequest),
                                 .presentationIdentity = std::move(identity)};
}

// Built in the same order as PendingAppServerRequest, but the records' source is the IPC request's
// identity instead of an app-server request id.
PendingDesktopQuestion::PendingDesktopQuestion(DesktopIPCRequest ipc)
    : request(std::move(ipc)), codexQuestions(questionRecords(request.questions, request.identity)), draft(codexQuestions) {}

std::optional<QuestionAnswers> PendingDesktopQuestion::answerPayload() const {
    return payload(request.questions, codexQuestions, draft);
}

}  // namespace veviva
