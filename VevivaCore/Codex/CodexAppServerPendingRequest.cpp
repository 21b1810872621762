/*
 * Converts request ids between JSON and a variant of integer or text, and maps request methods to
 * kinds and back. An id keeps the JSON type it came with through from, json and the hash, so 7 and
 * "7" stay apart. Both method lookups scan the same table, so one row serves both directions.
 */
#include "VevivaCore/Codex/CodexAppServerPendingRequest.h"

#include <functional>

namespace veviva {

std::optional<CodexAppServerWireID> CodexAppServerWireID::from(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return text(value->get<std::string>());
    if (value->is_number()) {
        // A number that yields no integer falls through to the final return and gives no id.
        if (auto number = json::asInteger(*value)) return integer(*number);
    }
    return std::nullopt;
}

std::optional<long long> CodexAppServerWireID::integerValue() const {
    if (const auto* number = std::get_if<long long>(&value_)) return *number;
    return std::nullopt;
}

std::optional<std::string> CodexAppServerWireID::textValue() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    return std::nullopt;
}

Json CodexAppServerWireID::json() const {
    if (const auto* number = std::get_if<long long>(&value_)) return *number;
    return std::get<std::string>(value_);
}

namespace CodexAppServerPendingRequestKinds {

namespace {
using Kind = CodexAppServerPendingRequest::Kind;
struct Row {
    Kind kind;
    std::string_view method;
};
constexpr std::array<Row, 4> table{{
    {Kind::commandApproval, "item/commandExecution/requestApproval"},
    {Kind::fileChangeApproval, "item/fileChange/requestApproval"},
    {Kind::permissionsApproval, "item/permissions/requestApproval"},
    {Kind::userInput, "item/tool/requestUserInput"},
}};
}  // namespace

std::optional<Kind> forMethod(std::string_view method) {
    for (const Row& row : table)
        if (row.method == method) return row.kind;
    return std::nullopt;
}

std::string_view method(Kind kind) {
    for (const Row& row : table)
        if (row.kind == kind) return row.method;
    // Each of the four kinds has a row, so this is reached only by a value outside them, such as a
    // kind added to the enum but not to the table.
    return {};
}

}  // namespace CodexAppServerPendingRequestKinds

}  // namespace veviva

std::size_t std::hash<veviva::CodexAppServerWireID>::operator()(const veviva::CodexAppServerWireID& id) const noexcept {
    if (auto number = id.integerValue()) return std::hash<long long>()(*number) * 31u + 1u;
    // The variant has just two alternatives, so an id that is not an integer holds text. The
    // differing addends, 1 and 2, keep the two forms apart even where the inner hashes agree.
    return std::hash<std::string>()(*id.textValue()) * 31u + 2u;
}
