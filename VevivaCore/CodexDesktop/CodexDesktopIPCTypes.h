#pragma once
// The values the Codex desktop app's IPC client hands around: the id of a request inside
// the app, one pending request of a thread with the rules for what it accepts, the result
// of one snapshot, the receipt of an asynchronous reply, and the client's errors.
#include "Platform/Date.h"
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"
#include "VevivaCore/Support/Json.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace veviva {

// A request's id as the desktop app states it: the integer 7 and the text "7" differ.
class CodexDesktopIPCRequestID {
public:
    CodexDesktopIPCRequestID() : value_(0LL) {}
    static CodexDesktopIPCRequestID integer(long long value) { return CodexDesktopIPCRequestID(value); }
    static CodexDesktopIPCRequestID text(std::string value) { return CodexDesktopIPCRequestID(std::move(value)); }
    // A text of 1 to 1024 bytes, or an integral finite number that fits 64 bits; else nothing.
    static std::optional<CodexDesktopIPCRequestID> from(const Json* value);

    bool isInteger() const { return std::holds_alternative<long long>(value_); }
    // The text, or the integer in decimal.
    std::string stringValue() const;
    // "integer:<decimal>" or "text:<text>": the form inside an approval's identity.
    std::string identityValue() const;
    Json json() const;  // a JSON integer or string, as its case

    bool operator==(const CodexDesktopIPCRequestID&) const = default;

private:
    explicit CodexDesktopIPCRequestID(long long value) : value_(value) {}
    explicit CodexDesktopIPCRequestID(std::string value) : value_(std::move(value)) {}
    std::variant<long long, std::string> value_;
};

// One pending request of a desktop-app thread. Its identity covers the owner, host, thread,
// turn, request id, method and a digest of the parameters, so that an unchanged request
// read twice is the same and any change of a parameter makes it another one.
class CodexDesktopIPCApproval {
public:
    using Kind = CodexAppServerPendingRequest::Kind;

    struct Fields {
        std::string ownerClientID;
        std::string hostID;
        std::string threadID;  // lower case
        std::string turnID;
        CodexDesktopIPCRequestID requestID;
        Kind kind = Kind::commandApproval;
        std::optional<std::string> command;
        std::optional<std::string> reason;
        std::optional<std::string> displayDetail;
        Date receivedAt{};
        std::string rawParams;  // compact JSON, keys sorted
        std::optional<std::vector<std::string>> availableDecisions;
        bool operator==(const Fields&) const = default;
    };

    explicit CodexDesktopIPCApproval(Fields fields);

    const std::string& identity() const { return identity_; }
    const std::string& id() const { return identity_; }
    const std::string& ownerClientID() const { return fields_.ownerClientID; }
    const std::string& hostID() const { return fields_.hostID; }
    const std::string& threadID() const { return fields_.threadID; }
    const std::string& turnID() const { return fields_.turnID; }
    const CodexDesktopIPCRequestID& requestID() const { return fields_.requestID; }
    Kind kind() const { return fields_.kind; }
    const std::optional<std::string>& command() const { return fields_.command; }
    const std::optional<std::string>& reason() const { return fields_.reason; }
    const std::optional<std::string>& displayDetail() const { return fields_.displayDetail; }
    Date receivedAt() const { return fields_.receivedAt; }
    const std::string& rawParams() const { return fields_.rawParams; }
    const std::optional<std::vector<std::string>>& availableDecisions() const { return fields_.availableDecisions; }
    const Fields& fields() const { return fields_; }

    // The same request with another start time; the identity stays.
    CodexDesktopIPCApproval withReceivedAt(Date date) const;

    bool canAllow() const;
    bool canDeny() const;
    std::optional<std::string> denialDecision() const;
    bool denialEndsTurn() const;
    std::string denialActionTitle() const;
    std::optional<std::string> sessionDecision() const;
    bool canAllowForSession() const;
    // The "permissions" object of a permissions request; nothing for other kinds.
    std::optional<Json> requestedPermissions() const;
    std::vector<CodexAppServerQuestion> questions() const;
    bool canAnswerQuestions() const;
    // Whether the map answers every question of a user-input request, and nothing else,
    // each with at least one answer that is not blank.
    bool acceptsAnswers(const std::map<std::string, std::vector<std::string>>& answers) const;

    // The questions of a user-input request's parameters, read strictly: one malformed
    // question hides them all.
    static std::optional<std::vector<CodexAppServerQuestion>> parseQuestions(const Json& params);

    bool operator==(const CodexDesktopIPCApproval&) const = default;

private:
    bool offered(std::string_view word) const;
    std::optional<Json> params() const;

    std::string identity_;
    Fields fields_;
};

// One look at several threads of the desktop app.
struct CodexDesktopIPCSnapshot {
    std::vector<CodexDesktopIPCApproval> approvals;  // sorted by identity
    std::set<std::string> authoritativeThreadIDs;    // threads whose pending list was read in full
    std::map<std::string, std::string> ownersByThreadID;
    std::map<std::string, std::string> errorsByThreadID;  // thread id to an error code
    bool operator==(const CodexDesktopIPCSnapshot&) const = default;
};

// Where an asynchronous question reply was handed in: the thread (lower case), the turn it
// was steered into and the owner client that took it.
struct CodexAsyncReplyReceipt {
    std::string threadID;
    std::string turnID;
    std::string ownerID;
    bool operator==(const CodexAsyncReplyReceipt&) const = default;
};

// The errors of the desktop IPC, each with the text the user sees. The control-socket
// client reports its failures with these too.
class CodexDesktopIPCError : public std::runtime_error {
public:
    enum class Kind {
        rejected,
        endpointUnavailable,
        insecureEndpoint,
        peerMismatch,
        invalidFrame,
        incompatibleProtocol,
        invalidThreadID,
        staleApproval,
        unavailableDecision,
        ownerChanged,
        submissionUnconfirmed,
    };

    static CodexDesktopIPCError rejected(std::string message) { return {Kind::rejected, std::move(message)}; }
    static CodexDesktopIPCError endpointUnavailable() { return {Kind::endpointUnavailable, {}}; }
    static CodexDesktopIPCError insecureEndpoint() { return {Kind::insecureEndpoint, {}}; }
    static CodexDesktopIPCError peerMismatch() { return {Kind::peerMismatch, {}}; }
    static CodexDesktopIPCError invalidFrame() { return {Kind::invalidFrame, {}}; }
    static CodexDesktopIPCError incompatibleProtocol() { return {Kind::incompatibleProtocol, {}}; }
    static CodexDesktopIPCError invalidThreadID() { return {Kind::invalidThreadID, {}}; }
    static CodexDesktopIPCError staleApproval() { return {Kind::staleApproval, {}}; }
    static CodexDesktopIPCError unavailableDecision() { return {Kind::unavailableDecision, {}}; }
    static CodexDesktopIPCError ownerChanged() { return {Kind::ownerChanged, {}}; }
    static CodexDesktopIPCError submissionUnconfirmed() { return {Kind::submissionUnconfirmed, {}}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }  // the peer's text of `rejected`
    std::string errorDescription() const { return what(); }
    bool operator==(const CodexDesktopIPCError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    CodexDesktopIPCError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
};

// What an operation of the client gives back: its value or its error.
template <class T>
using CodexDesktopIPCResult = std::variant<T, CodexDesktopIPCError>;

namespace codexdesktop {
// Compact JSON with sorted keys and "/" written as "\/", as the desktop app's frames and
// request parameters are written; nothing when the value cannot be written (bad UTF-8).
std::optional<std::string> encode(const Json& value);
}  // namespace codexdesktop

}  // namespace veviva
