#pragma once
// The values that describe a request the Codex app-server sent to this program and that
// waits for the user: what the application lists, shows and decides on. The Codex desktop
// app's requests reuse the kind and the question.
#include "Platform/Date.h"
#include "VevivaCore/Support/Json.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veviva {

// The JSON-RPC id of a request the server sent, exactly as it came: a number and a text
// with the same digits are different ids. It is written back in the same form.
class CodexAppServerWireID {
public:
    static CodexAppServerWireID integer(long long value) { return CodexAppServerWireID(value); }
    static CodexAppServerWireID text(std::string value) { return CodexAppServerWireID(std::move(value)); }
    // A JSON number with an integral value gives an integer id, a JSON string a text id;
    // anything else (or nothing) gives no id.
    static std::optional<CodexAppServerWireID> from(const Json* value);

    bool isInteger() const { return std::holds_alternative<long long>(value_); }
    std::optional<long long> integerValue() const;
    std::optional<std::string> textValue() const;
    Json json() const;  // a number or a string, as received

    bool operator==(const CodexAppServerWireID&) const = default;

private:
    explicit CodexAppServerWireID(long long value) : value_(value) {}
    explicit CodexAppServerWireID(std::string value) : value_(std::move(value)) {}
    std::variant<long long, std::string> value_;
};

// One question of a user-input request.
struct CodexAppServerQuestion {
    struct Option {
        std::string label;
        std::string description;
        bool operator==(const Option&) const = default;
    };

    std::string id;
    std::string header;
    std::string question;
    std::vector<Option> options;
    bool isOther = false;
    bool isSecret = false;

    bool operator==(const CodexAppServerQuestion&) const = default;
};

// One request that waits for the user.
struct CodexAppServerPendingRequest {
    enum class Kind { commandApproval, fileChangeApproval, permissionsApproval, userInput };

    std::string id;        // our own id (a random upper-case UUID), not the wire id
    std::string threadID;  // params "threadId"
    std::string turnID;    // params "turnId", or ""
    std::string itemID;    // params "itemId", or ""
    std::string method;
    Kind kind = Kind::commandApproval;
    std::optional<std::string> command;
    std::optional<std::string> reason;
    std::vector<CodexAppServerQuestion> questions;
    std::string rawParams;  // the params as compact JSON; empty when they could not be written
    Date receivedAt{};

    bool operator==(const CodexAppServerPendingRequest&) const = default;
};

namespace CodexAppServerPendingRequestKinds {
inline constexpr std::array<CodexAppServerPendingRequest::Kind, 4> allCases{
    CodexAppServerPendingRequest::Kind::commandApproval, CodexAppServerPendingRequest::Kind::fileChangeApproval,
    CodexAppServerPendingRequest::Kind::permissionsApproval, CodexAppServerPendingRequest::Kind::userInput};
// The kind a server request's method stands for (names compare exactly); nothing for any other method.
std::optional<CodexAppServerPendingRequest::Kind> forMethod(std::string_view method);
// The method of each kind, the reverse of forMethod.
std::string_view method(CodexAppServerPendingRequest::Kind kind);
}  // namespace CodexAppServerPendingRequestKinds

}  // namespace veviva

template <>
struct std::hash<veviva::CodexAppServerWireID> {
    std::size_t operator()(const veviva::CodexAppServerWireID& id) const noexcept;
};
