#include "VevivaCore/Support/Json.h"

#include "Platform/JsonText.h"

#include <cmath>
#include <limits>

namespace veviva::json {

std::optional<Json> parse(std::string_view text) { return jsontext::parse(text); }

std::optional<Json> parseObject(std::string_view text) {
    auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    return &*it;
}

std::optional<std::string> asString(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get_ref<const std::string&>();
}

bool isArrayOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value)
        if (!element.is_object()) return false;
    return true;
}

std::optional<long long> asInteger(const Json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<long long>(d);
    }
    return std::nullopt;
}

std::optional<std::string> string(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v ? asString(*v) : std::nullopt;
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<long long> integer(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v ? asInteger(*v) : std::nullopt;
}

std::optional<double> number(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

const Json* object(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* array(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

}  // namespace veviva::json
