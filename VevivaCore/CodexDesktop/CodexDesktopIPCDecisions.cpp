// Decisions and answers, each sent only after the request the user saw proved current.
#include "VevivaCore/CodexDesktop/CodexDesktopIPCSession.h"

#include "VevivaCore/Codex/CodexAsyncQuestions.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <set>

namespace veviva {

namespace {

using Error = CodexDesktopIPCError;
using Kind = CodexAppServerPendingRequest::Kind;

// Expects an approval kind for a command or a file: any kind but commandApproval gets the file
// method. The callers therefore settle permission requests and refuse user input before they come
// here.
const char* decisionMethod(Kind kind) {
    return kind == Kind::commandApproval ? "thread-follower-command-approval-decision"
                                         : "thread-follower-file-approval-decision";
}

constexpr const char* permissionsMethod = "thread-follower-permissions-request-approval-response";

}  // namespace

// Takes a fresh snapshot of the one thread and returns the matching request from it, not the
// caller's copy. respond, respondForSession and respondQuestions do not call this themselves; they
// send to the owner and request id held by the approval they are given, so it has to run before
// them.
CodexDesktopIPCApproval CodexDesktopIPCSession::verifiedRequest(const CodexDesktopIPCApproval& approval) {
    CodexDesktopIPCSnapshot current = snapshot({approval.threadID()});
    if (!current.authoritativeThreadIDs.count(approval.threadID())) throw Error::incompatibleProtocol();
    auto owner = current.ownersByThreadID.find(approval.threadID());
    // The owner is compared before the request is looked for, so a thread that moved to another
    // client is reported as ownerChanged and not as staleApproval.
    if (owner == current.ownersByThreadID.end() || owner->second != approval.ownerClientID()) throw Error::ownerChanged();
    for (const auto& candidate : current.approvals)
        if (candidate.identity() == approval.identity()) return candidate;
    // The thread is readable and has the same owner, but the request is no longer among its
    // pending ones.
    throw Error::staleApproval();
}

void CodexDesktopIPCSession::respond(const CodexDesktopIPCApproval& approval, bool allow) {
    if (approval.kind() == Kind::permissionsApproval) {
        auto permissions = approval.requestedPermissions();
        // A refusal needs readable permissions too: without them neither answer is sent.
        if (!permissions) throw Error::unavailableDecision();
        // Refusing has no word of its own here. It is sent as a grant of nothing: with allow false
        // the response is {"permissions": {}, "scope": "turn"}, with allow true it carries the
        // requested permissions whole.
        Json granted = allow ? *permissions : Json::object();
        sendResponse(approval, permissionsMethod, Json{{"response", Json{{"permissions", granted}, {"scope", "turn"}}}});
        return;
    }
    if (approval.kind() == Kind::userInput) throw Error::unavailableDecision();
    std::string word;
    if (allow) {
        if (!approval.canAllow()) throw Error::unavailableDecision();
        word = "accept";
    } else {
        // The word for a refusal comes from the approval and may be absent. In that case this
        // throws before anything is sent.
        auto denial = approval.denialDecision();
        if (!denial) throw Error::unavailableDecision();
        word = *denial;
    }
    sendResponse(approval, decisionMethod(approval.kind()), Json{{"decision", word}});
}

// The approval supplies the session-wide word, and it is used in two ways: as the scope of a
// permission grant, or as the decision itself for a command or file request.
void CodexDesktopIPCSession::respondForSession(const CodexDesktopIPCApproval& approval) {
    auto decision = approval.sessionDecision();
    if (!decision) throw Error::unavailableDecision();
    if (approval.kind() == Kind::permissionsApproval) {
        auto permissions = approval.requestedPermissions();
        if (!permissions) throw Error::unavailableDecision();
        sendResponse(approval, permissionsMethod,
                     Json{{"response", Json{{"permissions", *permissions}, {"scope", *decision}}}});
        return;
    }
    if (approval.kind() == Kind::userInput) throw Error::unavailableDecision();
    sendResponse(approval, decisionMethod(approval.kind()), Json{{"decision", *decision}});
}

void CodexDesktopIPCSession::respondQuestions(const CodexDesktopIPCApproval& approval,
                                              const std::map<std::string, std::vector<std::string>>& answers) {
    // The answers are checked against the request first, so a set it does not accept leaves
    // nothing half sent.
    if (!approval.acceptsAnswers(answers)) throw Error::unavailableDecision();
    Json map = Json::object();
    // Wraps each list by question id: {"q1": ["Yes"]} becomes {"q1": {"answers": ["Yes"]}}.
    for (const auto& [id, texts] : answers) map[id] = Json{{"answers", texts}};
    sendResponse(approval, "thread-follower-submit-user-input", Json{{"response", Json{{"answers", map}}}});
}

// There is no pending request to answer here. The draft is turned into plain text and steered into
// the turn that is running, once a new snapshot shows that this turn still has the questions open.
CodexAsyncReplyReceipt CodexDesktopIPCSession::respondAsyncQuestions(const std::string& threadID,
                                                                     const CodexAnswerDraft& draft) {
    // The lower-cased id is the key for the snapshot, the owner and the state alike, and it is
    // also what the receipt carries.
    const std::string thread = text::lowercasedASCII(threadID);
    CodexDesktopIPCSnapshot current = snapshot({thread});
    auto owner = current.ownersByThreadID.find(thread);
    auto state = conversationStates_.find(thread);
    if (!current.authoritativeThreadIDs.count(thread) || owner == current.ownersByThreadID.end() ||
        state == conversationStates_.end())
        throw Error::incompatibleProtocol();
    auto reply = draft.asyncReplyText();
    if (!reply) throw Error::unavailableDecision();

    // Kept in a local because `running` and `items` point into it; they would dangle if the vector
    // were a temporary.
    std::vector<Json> stateTurns = turns(state->second);
    const Json* running = nullptr;
    int inProgress = 0;
    for (const auto& turn : stateTurns) {
        if (json::string(turn, "status") == "inProgress") {
            ++inProgress;
            running = &turn;
        }
    }
    // Exactly one turn must be running. With none there is nothing to steer, and with two the
    // target would be ambiguous.
    if (inProgress != 1) throw Error::staleApproval();
    // The turn id is required because sendOperation compares it with the id in the owner's reply.
    auto expectedTurn = json::string(*running, "turnId");
    if (!expectedTurn || expectedTurn->empty()) throw Error::staleApproval();
    const Json* items = json::array(*running, "items");
    if (!items || !json::isArrayOfObjects(*items)) throw Error::staleApproval();

    if (!asyncQuestionsOpen(draft, items->get_ref<const Json::array_t&>())) throw Error::staleApproval();

    // One id ties the parts together: it is the client's message id, the id of the message to
    // restore and the thread id in its context.
    const std::string messageID = text::lowercasedASCII(uuid::make());
    auto cwd = json::string(state->second, "cwd");
    Json context{{"prompt", *reply},
                 {"messageThreadId", messageID},
                 {"addedFiles", Json::array()},
                 {"fileAttachments", Json::array()},
                 {"ideContext", nullptr},
                 {"imageAttachments", Json::array()},
                 {"workspaceRoots", cwd ? Json::array({*cwd}) : Json::array()}};
    // createdAt is in milliseconds, so 1.5 seconds since the epoch is sent as 1500.
    Json restore{
        {"id", messageID}, {"text", *reply}, {"createdAt", secondsSinceEpoch(timeOfDay()) * 1000}, {"context", context}};
    if (cwd) restore["cwd"] = *cwd;
    Json params{{"conversationId", thread},
                {"clientUserMessageId", messageID},
                {"input", Json::array({Json{{"type", "text"}, {"text", *reply}, {"text_elements", Json::array()}}})},
                {"restoreMessage", restore},
                {"attachments", Json::array()}};
    // Passing the expected turn changes the confirmation rule: the reply must name this turn, an
    // "ok" flag is not enough.
    sendOperation(owner->second, "thread-follower-steer-turn", params, *expectedTurn);
    return {.threadID = thread, .turnID = *expectedTurn, .ownerID = owner->second};
}

// Looks for the reply in the turn it was sent to. A changed owner, a missing turn or unreadable
// items give false, while a snapshot that fails still throws.
bool CodexDesktopIPCSession::confirmsAsyncReply(const CodexAsyncReplyReceipt& receipt, const CodexAnswerDraft& draft) {
    CodexDesktopIPCSnapshot current = snapshot({receipt.threadID});
    if (!current.authoritativeThreadIDs.count(receipt.threadID)) return false;
    auto owner = current.ownersByThreadID.find(receipt.threadID);
    if (owner == current.ownersByThreadID.end() || owner->second != receipt.ownerID) return false;
    auto state = conversationStates_.find(receipt.threadID);
    if (state == conversationStates_.end()) return false;
    for (const auto& turn : turns(state->second)) {
        // A turn without an id compares unequal to the receipt's id and is passed over.
        if (json::string(turn, "turnId") != receipt.turnID) continue;
        const Json* items = json::array(turn, "items");
        if (!items || !json::isArrayOfObjects(*items)) return false;
        // The first turn with the receipt's id decides the result; later turns are not consulted.
        return draft.isAccepted(std::vector<Json>(items->begin(), items->end()));
    }
    return false;
}

}  // namespace veviva
