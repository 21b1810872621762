/*
 * Gives request ids, approvals and errors of the desktop connection the forms in which they are
 * compared, shown and checked. An approval holds its parameters as encoded text: the constructor
 * hashes that text into the identity, and the getters for permissions and questions parse it again
 * on each call. What can be allowed, denied or allowed for a session follows from the kind and the
 * decision words offered, where having no list differs from having an empty one. Malformed input
 * gives an empty result instead of an exception.
 */
#include "VevivaCore/CodexDesktop/CodexDesktopIPCTypes.h"

#include "VevivaCore/Support/Sha256.h"
#include "VevivaCore/Support/Text.h"

#include <cmath>

namespace veviva {

namespace codexdesktop {

// For example {"b":1,"a":"x/y"} becomes {"a":"x\/y","b":1}. Approval identities are hashed from
// this text, so a change to the format changes the identities too.
std::optional<std::string> encode(const Json& value) {
    std::string text;
    try {
        text = value.dump();  // compact; objects keep their keys sorted
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    // A "/" can only stand inside a string, where "\/" means the same.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace codexdesktop

// MARK: request id

std::optional<CodexDesktopIPCRequestID> CodexDesktopIPCRequestID::from(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (text.empty() || text.size() > 1024) return std::nullopt;
        return CodexDesktopIPCRequestID::text(text);
    }
    if (value->is_number()) {
        // A number that asInteger refuses falls through to the empty result; it is neither rounded
        // nor kept as text.
        if (auto number = json::asInteger(*value)) return integer(*number);
    }
    return std::nullopt;
}

// The integer 7 and the text "7" both give "7" here, so ids must be compared with == or through
// identityValue.
std::string CodexDesktopIPCRequestID::stringValue() const {
    if (const auto* number = std::get_if<long long>(&value_)) return std::to_string(*number);
    return std::get<std::string>(value_);
}

// The prefix keeps the two cases apart: 7 gives "integer:7" and "7" gives "text:7".
std::string CodexDesktopIPCRequestID::identityValue() const {
    if (isInteger()) return "integer:" + stringValue();
    return "text:" + stringValue();
}

Json CodexDesktopIPCRequestID::json() const {
    if (const auto* number = std::get_if<long long>(&value_)) return *number;
    return std::get<std::string>(value_);
}

// MARK: approval

CodexDesktopIPCApproval::CodexDesktopIPCApproval(Fields fields) : fields_(std::move(fields)) {
    // Built in the body because identity_ is declared before fields_ and would be initialized
    // before the fields exist; the parameter itself has been moved from by now. The arrival time
    // is left out, so reading the same request later gives the same identity.
    identity_ = fields_.ownerClientID + "|" + fields_.hostID + "|" + fields_.threadID + "|" + fields_.turnID + "|" +
                fields_.requestID.identityValue() + "|" +
                std::string(CodexAppServerPendingRequestKinds::method(fields_.kind)) + "|" + sha256Hex(fields_.rawParams);
}

// Goes through the constructor, which hashes the same parameters again and so arrives at the same
// identity.
CodexDesktopIPCApproval CodexDesktopIPCApproval::withReceivedAt(Date date) const {
    Fields changed = fields_;
    changed.receivedAt = date;
    return CodexDesktopIPCApproval(std::move(changed));
}

// False both for a missing list and for a list without the word, so callers to whom a missing list
// means "allowed" must test for it first. The match is exact, including case.
bool CodexDesktopIPCApproval::offered(std::string_view word) const {
    if (!fields_.availableDecisions) return false;
    for (const auto& decision : *fields_.availableDecisions)
        if (decision == word) return true;
    return false;
}

std::optional<Json> CodexDesktopIPCApproval::params() const { return json::parseObject(fields_.rawParams); }

std::optional<Json> CodexDesktopIPCApproval::requestedPermissions() const {
    if (fields_.kind != Kind::permissionsApproval) return std::nullopt;
    auto object = params();
    if (!object) return std::nullopt;
    const Json* permissions = json::object(*object, "permissions");
    if (!permissions) return std::nullopt;
    // Returns a copy, since the pointer leads into the object parsed in this call.
    return *permissions;
}

// Without a list a command or file change can be allowed; with one, "accept" must be in it, so
// ["decline"] and [] both give false. Permissions only need a readable object, and user input is
// answered rather than allowed.
bool CodexDesktopIPCApproval::canAllow() const {
    switch (fields_.kind) {
    case Kind::commandApproval:
    case Kind::fileChangeApproval: return !fields_.availableDecisions || offered("accept");
    case Kind::permissionsApproval: return requestedPermissions().has_value();
    case Kind::userInput: return false;
    }
    return false;
}

// For commands and file changes this is true exactly when denialDecision has a word, so the two
// must change together. A permissions request can be denied although denialDecision gives nothing
// for it.
bool CodexDesktopIPCApproval::canDeny() const {
    switch (fields_.kind) {
    case Kind::commandApproval:
    case Kind::fileChangeApproval: return !fields_.availableDecisions || offered("decline") || offered("cancel");
    case Kind::permissionsApproval: return requestedPermissions().has_value();
    case Kind::userInput: return false;
    }
    return false;
}

// "decline" is preferred because "cancel" also ends the turn: ["accept","cancel"] gives "cancel",
// and adding "decline" to that list gives "decline".
std::optional<std::string> CodexDesktopIPCApproval::denialDecision() const {
    if (fields_.kind != Kind::commandApproval && fields_.kind != Kind::fileChangeApproval) return std::nullopt;
    if (!fields_.availableDecisions || offered("decline")) return "decline";
    if (offered("cancel")) return "cancel";
    return std::nullopt;
}

// An empty optional is unequal to any word, so kinds without a denial word give false.
bool CodexDesktopIPCApproval::denialEndsTurn() const { return denialDecision() == "cancel"; }

std::string CodexDesktopIPCApproval::denialActionTitle() const { return denialEndsTurn() ? "拒绝并结束回合" : "拒绝"; }

// Stricter than canAllow: a missing list gives nothing, since a session-wide approval must be
// offered by name. Two spellings are known, and the one found first is returned as it was offered.
std::optional<std::string> CodexDesktopIPCApproval::sessionDecision() const {
    switch (fields_.kind) {
    case Kind::commandApproval:
    case Kind::fileChangeApproval:
        if (!fields_.availableDecisions) return std::nullopt;
        for (const auto& word : *fields_.availableDecisions)
            if (word == "acceptForSession" || word == "accept_session") return word;
        return std::nullopt;
    case Kind::permissionsApproval:
        if (requestedPermissions()) return "session";
        return std::nullopt;
    case Kind::userInput: return std::nullopt;
    }
    return std::nullopt;
}

bool CodexDesktopIPCApproval::canAllowForSession() const {
    return fields_.kind != Kind::userInput && sessionDecision().has_value();
}

// Another kind, unreadable parameters and malformed questions all give an empty list, which
// canAnswerQuestions and acceptsAnswers take as "cannot be answered".
std::vector<CodexAppServerQuestion> CodexDesktopIPCApproval::questions() const {
    if (fields_.kind != Kind::userInput) return {};
    auto object = params();
    if (!object) return {};
    auto parsed = parseQuestions(*object);
    return parsed ? *parsed : std::vector<CodexAppServerQuestion>{};
}

bool CodexDesktopIPCApproval::canAnswerQuestions() const { return !questions().empty(); }

bool CodexDesktopIPCApproval::acceptsAnswers(const std::map<std::string, std::vector<std::string>>& answers) const {
    if (fields_.kind != Kind::userInput) return false;
    auto list = questions();
    if (list.empty()) return false;
    std::set<std::string> ids;
    for (const auto& question : list) ids.insert(question.id);
    std::set<std::string> keys;
    for (const auto& [key, value] : answers) keys.insert(key);
    // Comparing the sets catches missing and extra keys at once: with questions q1 and q2, answers
    // to q1 alone fail, and so do answers to q1, q2 and q3. The texts are not compared with the
    // option labels, so free text passes.
    if (ids != keys) return false;
    for (const auto& [key, texts] : answers) {
        if (texts.empty()) return false;
        for (const auto& text : texts)
            if (text::trim(text).empty()) return false;
    }
    return true;
}

namespace {

bool isBlank(const std::string& text) { return text::trim(text).empty(); }

// Absent or null: nothing; a Boolean: it; anything else fails.
bool readFlag(const Json& object, const char* key, bool& out) {
    const Json* value = json::member(object, key);
    if (!value || value->is_null()) {
        out = false;
        return true;
    }
    if (!value->is_boolean()) return false;
    out = value->get<bool>();
    return true;
}

}  // namespace

// Absent, null or empty options leave a question without choices, while a missing or empty
// question list fails.
std::optional<std::vector<CodexAppServerQuestion>> CodexDesktopIPCApproval::parseQuestions(const Json& params) {
    const Json* list = json::member(params, "questions");
    if (!list || !list->is_array() || list->empty() || !json::isArrayOfObjects(*list)) return std::nullopt;
    std::vector<CodexAppServerQuestion> questions;
    std::set<std::string> ids;
    for (const Json& object : *list) {
        if (object.empty()) return std::nullopt;
        auto id = json::string(object, "id");
        // The insert doubles as the test for repeats. Answers are keyed by question id, so two
        // questions with one id could not be answered separately.
        if (!id || isBlank(*id) || !ids.insert(*id).second) return std::nullopt;
        auto question = json::string(object, "question");
        if (!question || isBlank(*question)) return std::nullopt;
        // The header must be present but may be blank, unlike the id and the question.
        auto header = json::string(object, "header");
        if (!header) return std::nullopt;
        CodexAppServerQuestion parsed{.id = *id, .header = *header, .question = *question};
        if (!readFlag(object, "isOther", parsed.isOther) || !readFlag(object, "isSecret", parsed.isSecret))
            return std::nullopt;
        const Json* options = json::member(object, "options");
        if (options && !options->is_null()) {
            if (!options->is_array() || !json::isArrayOfObjects(*options)) return std::nullopt;
            std::set<std::string> labels;
            for (const Json& option : *options) {
                if (option.empty()) return std::nullopt;
                auto label = json::string(option, "label");
                if (!label || isBlank(*label) || !labels.insert(*label).second) return std::nullopt;
                std::string description;
                // A missing description reads as empty, but null fails here, although null counts
                // as absent for the flags and the options.
                if (const Json* value = json::member(option, "description")) {
                    if (!value->is_string()) return std::nullopt;
                    description = value->get<std::string>();
                }
                parsed.options.push_back({.label = *label, .description = description});
            }
        }
        questions.push_back(std::move(parsed));
    }
    return questions;
}

// MARK: errors

namespace {

// Only a rejection includes the peer's message; for the other kinds the text is fixed and the
// message is ignored.
std::string describe(CodexDesktopIPCError::Kind kind, const std::string& message) {
    using Kind = CodexDesktopIPCError::Kind;
    switch (kind) {
    case Kind::rejected: return "Codex 未接受该请求：" + message;
    case Kind::endpointUnavailable: return "Codex 桌面连接不可用，请在原客户端处理。";
    case Kind::insecureEndpoint: return "Codex 桌面连接的目录或 socket 权限不符合要求。";
    case Kind::peerMismatch: return "Codex 桌面连接不属于当前用户。";
    case Kind::invalidFrame: return "Codex 桌面连接返回无效或过大的消息。";
    case Kind::incompatibleProtocol: return "当前 Codex 桌面协议无法安全核对，请在原客户端处理。";
    case Kind::invalidThreadID: return "Codex 会话标识无效。";
    case Kind::staleApproval: return "此审批已经结束或发生变化，请刷新后核对。";
    case Kind::unavailableDecision: return "此请求不支持该决定，请在 Codex 中处理。";
    case Kind::ownerChanged: return "此会话的审批连接已变化，请刷新后核对。";
    case Kind::submissionUnconfirmed: return "决定可能已送出，但未取得原生回执。请到 Codex 核对，勿重复提交。";
    }
    return {};
}

}  // namespace

// The base class is initialized first, so describe reads the message before it is moved into
// message_.
CodexDesktopIPCError::CodexDesktopIPCError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

}  // namespace veviva
