#pragma once
// Everything that waits on one attention row, turned into card descriptions: nine lists
// from four sources (hook requests, Codex app-server requests, Codex desktop-app requests
// and the questions or plan a Codex session holds), each card tied to an identity so that
// a new request in the same place starts fresh. The exclusions keep one request from
// showing twice where two sources describe the same Codex thread.
#include "VevivaCore/Cards/ApprovalCardPresentation.h"
#include "VevivaCore/Cards/CardServices.h"
#include "VevivaCore/Cards/CodexQuestionCardRules.h"
#include "VevivaCore/Cards/PlanMarkdown.h"
#include "VevivaCore/Cards/QuestionCardModel.h"
#include "VevivaCore/Cards/ToolPreview.h"
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace veviva {

// What the card lists read of the monitor and the island controller at one moment.
struct AttentionSnapshot {
    // The head hook request of a row.
    struct Hook {
        std::string id;  // new for every request
        CodingProvider provider = CodingProvider::claude;
        std::string requestTool;  // the agent's tool name
        bool isPlan = false;
        bool canAlwaysAllow = false;
        std::string alwaysAllowSummary;
        bool canBypass = false;
        std::string tool;  // the card's short name of what is asked
        std::string detail;
        bool canDecide = false;
        std::optional<std::string> handoffReason;
        std::vector<CardQuestion> questions;
        std::map<std::string, std::vector<std::string>> answers;  // by question text
        std::map<std::string, std::string> customAnswers;         // by question text
        bool answerPayloadReady = false;
        std::vector<PlanMarkdown::Block> planBlocks;
        std::optional<ToolPreview> preview;
        int count = 1;  // the head and the requests queued behind it
        std::optional<std::filesystem::path> planFile;
    };
    struct AppServer {
        std::string threadID;
        CodexAppServerPendingRequest::Kind kind = CodexAppServerPendingRequest::Kind::commandApproval;
        std::string detail;
        std::vector<CardQuestion> questions;
        CodexAnswerDraft draft;
        bool answerPayloadReady = false;
    };
    struct Desktop {
        std::string threadID;
        DesktopApprovalPresentation::Request request;
        std::string presentationIdentity;
        bool offersSessionDecision = false;
    };
    struct DesktopQuestion {
        std::vector<CardQuestion> questions;
        CodexAnswerDraft draft;
        bool answerPayloadReady = false;
    };
    // The island controller's answer to a Codex session's questions.
    struct CodexAnswer {
        CodexAnswerDraft draft;
        CodexSubmissionStatus status;
        bool canSubmit = false;
    };

    std::map<std::string, Hook> pendingApprovals;
    std::vector<std::string> appServerRequestOrder;
    std::map<std::string, AppServer> pendingAppServerRequests;
    std::vector<std::string> desktopApprovalOrder;
    std::map<std::string, Desktop> pendingDesktopApprovals;
    std::map<std::string, DesktopQuestion> desktopQuestionDrafts;
    std::map<std::string, DesktopApprovalSubmissionState> desktopApprovalSubmissions;
    std::vector<CodingSession> sessions;
    std::vector<CodingSession> orderedSessions;
    std::map<std::string, CodexAnswer> codexAnswers;  // by session id; absent: a fresh draft, idle
    std::map<std::string, std::string> clientLabels;  // by session id: where it lives ("iTerm", "终端")
    std::map<std::string, std::string> projectNames;  // by session id; absent: from the working folder
    std::optional<std::filesystem::path> claudeHome;

    const CodingSession* session(const std::string& id) const;
    bool hasAppServerRequest(const std::string& threadID,
                             std::optional<CodexAppServerPendingRequest::Kind> kind = std::nullopt) const;
    std::optional<std::string> appServerRequestRowID(const std::string& sessionID) const;
    std::optional<std::string> desktopApprovalRowID(const std::string& sessionID) const;
    bool canEditDesktopQuestions(const std::string& row) const;
    DesktopApprovalSubmissionState submission(const std::string& row) const;
    CodexAnswer codexAnswer(const CodingSession& session) const;
    std::string clientLabel(const CodingSession& session) const;
    std::string projectName(const CodingSession& session) const;
};

// The way out of a card to where the request can also be answered.
struct CardExit {
    enum class Action { openSession, openDesktopApproval, cancelAppServerRequest, handBackToOriginal, codexQuestionExit };
    std::string label;
    Action action = Action::openSession;
    std::optional<CodingSession> session;  // the session as found when the card was built
    bool operator==(const CardExit&) const = default;
};

struct ApprovalCardDescription {
    ApprovalCardPresentation presentation;
    std::optional<CardExit> elsewhere;
    std::optional<std::string> alwaysAllowSummary;  // present when always-allow is offered
    bool offersBypass = false;
    bool offersAllowForSession = false;
    std::optional<int> pendingCount;  // two or more approvals wait in the row
    bool operator==(const ApprovalCardDescription&) const = default;
};

struct QuestionCardDescription {
    std::vector<QuestionCardModel::Page> pages;
    std::string asker;
    CardExit elsewhere;
    std::optional<std::string> note;
    bool editingEnabled = true;
    std::optional<std::string> submitLabel;
    bool submitEnabled = false;
    // A Codex session's own questions: the island's draft and where its answer stands.
    struct Codex {
        CodingSession session;
        CodexAnswerDraft draft;
        CodexSubmissionStatus status;
    };
    std::optional<Codex> codex;
};

struct PlanCardDescription {
    CodingProvider provider = CodingProvider::claude;
    std::vector<PlanMarkdown::Block> blocks;
    std::optional<std::string> note;
    bool canDecide = false;
    std::optional<std::filesystem::path> planFile;  // opened only from the Claude plans folder
    std::optional<std::string> copyText;
    std::optional<CardExit> original;
    bool showsKeycaps = true;
};

struct AttentionCard {
    AttentionCardKind kind = AttentionCardKind::hookPermission;
    std::string row;        // every operation's first argument
    std::string identity;   // a new identity is a new card with fresh view state
    std::string requestID;  // the request every decision names
    std::variant<ApprovalCardDescription, QuestionCardDescription, PlanCardDescription> body;
};

namespace AttentionCardLists {

// The nine lists in their order, for one row (or every row when `rowID` is absent).
std::vector<AttentionCard> build(const AttentionSnapshot& snapshot, const std::optional<std::string>& rowID);

// The exit to the session's own terminal or app; nothing without a session of that id.
std::optional<CardExit> originalExit(const AttentionSnapshot& snapshot, const std::string& row, CodingProvider provider);

// Hands a hook question back to the agent's own prompt (the request is closed without a
// reply once the session's place is open), or tells the user it cannot find the session.
void handBackToOriginal(const AttentionSnapshot& snapshot, const std::string& row, const std::string& requestID,
                        CardMonitor& monitor, CardController& controller);

// The shortcuts live for the card when it heads the queue, in registration order;
// `optionCount` is the number of options of the question on its current page.
std::vector<CardShortcut> liveShortcuts(const AttentionCard& card, int optionCount);
// Whether a global chord may carry the shortcut out on this card; the rest act only
// through the island's own keys while it has the keyboard.
bool allowsGlobalChord(const AttentionCard& card, const CardShortcut& shortcut);

// A plan file that may be opened: its real path is a Markdown file inside `claudeHome`/plans.
std::optional<std::filesystem::path> openablePlanFile(const std::filesystem::path& file,
                                                      const std::filesystem::path& claudeHome);

}  // namespace AttentionCardLists

}  // namespace veviva
