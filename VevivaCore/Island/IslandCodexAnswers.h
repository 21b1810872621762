#pragma once
// The island's answers to a Codex session's own questions: the drafts the question card keeps,
// delivery over the control socket or the desktop app with its confirmation, the hand-off to
// the agent's window, and where each submission stands. The controller owns one and publishes
// its records in `codexDrafts` and `codexSubmissions`.
#include "VevivaCore/Island/CodexIslandController.h"

#include <filesystem>
#include <optional>
#include <string>

namespace veviva {

class IslandCodexAnswers {
public:
    using CodexSubmission = CodexIslandController::CodexSubmission;
    using CodexSubmissionStatus = CodexIslandController::CodexSubmissionStatus;

    explicit IslandCodexAnswers(CodexIslandController& island) : island_(island) {}
    IslandCodexAnswers(const IslandCodexAnswers&) = delete;
    IslandCodexAnswers& operator=(const IslandCodexAnswers&) = delete;

    CodexAnswerDraft codexDraft(const CodingSession& session) const;
    void storeCodexDraft(const CodingSession& session, const CodexAnswerDraft& draft);
    CodexSubmissionStatus codexSubmissionStatus(const CodingSession& session) const;
    bool canSubmitCodexAnswer(const CodingSession& session) const;
    void submitCodexAnswer(const CodexAnswerDraft& draft, const CodingSession& session);
    void handoffAnswer(const std::string& reply, const CodingSession& session);
    void sendCodexAnswers(const CodingSession& session);
    static bool canReplyToAsyncQuestion(const CodingSession& session);
    // Drops the records of sessions that are gone or whose question list changed.
    void pruneCodexRecords();

private:
    std::optional<CodingSession> currentSession(const std::string& identity) const;
    void recordSubmission(const CodingSession& session, CodexSubmissionStatus status);
    void deliverThroughControlSocket(const std::filesystem::path& home, const CodingSession& session,
                                     const CodexAnswerDraft& draft);
    void deliverThroughDesktop(const CodingSession& session, const CodexAnswerDraft& draft);
    void confirmDesktopReply(const CodingSession& session, const CodexAnswerDraft& draft,
                             const CodexAnswerClients::Receipt& receipt, int attempt);
    void recordDeliveryFailure(const CodingSession& session, const CodexAnswerClients::Failure& failure);

    CodexIslandController& island_;
};

}  // namespace veviva
