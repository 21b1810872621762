#pragma once
// Coding of the program's own records (the files it keeps in its configuration folder).
// Strict like a typed decoder: a missing required key or a wrong type throws
// JsonDecodingError; optional fields are omitted when empty and read as empty when
// missing or null. Dates are ISO-8601 in UTC with whole seconds.
#include "Platform/Date.h"
#include "VevivaCore/Support/Iso8601.h"
#include "VevivaCore/Support/Json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace veviva {

class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace veviva

NLOHMANN_JSON_NAMESPACE_BEGIN
template <>
struct adl_serializer<veviva::Date> {
    static void to_json(json& j, const veviva::Date& date) { j = veviva::iso8601::format(date); }
    static void from_json(const json& j, veviva::Date& date) {
        if (!j.is_string()) throw veviva::JsonDecodingError("expected an ISO-8601 date string");
        auto parsed = veviva::iso8601::parse(j.get_ref<const std::string&>());
        if (!parsed) throw veviva::JsonDecodingError("invalid ISO-8601 date: " + j.get<std::string>());
        date = *parsed;
    }
};
NLOHMANN_JSON_NAMESPACE_END

namespace veviva::coding {

// Writes `value` under `key`; an empty optional writes nothing.
template <class T>
void put(Json& object, const char* key, const T& value) {
    object[key] = value;
}
template <class T>
void put(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

template <class T>
void decodeValue(const Json& value, T& out, const char* key) {
    try {
        if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean()) throw JsonDecodingError("");
        } else if constexpr (std::is_integral_v<T>) {
            if (!value.is_number_integer()) throw JsonDecodingError("");
            // A number the field cannot hold is refused rather than wrapped.
            if (value.is_number_unsigned()) {
                if (value.template get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    throw JsonDecodingError("number out of range");
            } else {
                auto n = value.template get<std::int64_t>();
                if constexpr (std::is_unsigned_v<T>) {
                    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                        throw JsonDecodingError("number out of range");
                } else if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
                    throw JsonDecodingError("number out of range");
                }
            }
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!value.is_number()) throw JsonDecodingError("");
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string()) throw JsonDecodingError("");
        }
        out = value.get<T>();
    } catch (const JsonDecodingError& error) {
        std::string detail = error.what();
        throw JsonDecodingError(std::string("key \"") + key + "\": " + (detail.empty() ? "wrong type" : detail));
    } catch (const nlohmann::json::exception& error) {
        throw JsonDecodingError(std::string("key \"") + key + "\": " + error.what());
    }
}

// Reads the required `key` into `out`; throws JsonDecodingError when missing or of the wrong type.
template <class T>
void get(const Json& object, const char* key, T& out) {
    if (!object.is_object()) throw JsonDecodingError("expected an object");
    auto it = object.find(key);
    if (it == object.end()) throw JsonDecodingError(std::string("missing key \"") + key + "\"");
    decodeValue(*it, out, key);
}

// Reads an optional `key`: missing or null gives nothing; a wrong type still throws.
template <class T>
void get(const Json& object, const char* key, std::optional<T>& out) {
    if (!object.is_object()) throw JsonDecodingError("expected an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return;
    }
    T value{};
    decodeValue(*it, value, key);
    out = std::move(value);
}

// Reads `key` when present; leaves `out` (its default) when missing.
template <class T>
void getIfPresent(const Json& object, const char* key, T& out) {
    if (!object.is_object()) throw JsonDecodingError("expected an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    decodeValue(*it, out, key);
}

// A whole value as T: nlohmann's own type errors become JsonDecodingError too.
template <class T>
T decode(const Json& value) {
    try {
        return value.get<T>();
    } catch (const nlohmann::json::exception& error) {
        throw JsonDecodingError(error.what());
    }
}

}  // namespace veviva::coding

// Defines to_json and from_json for a record whose JSON keys equal its field names, with
// the put/get rules above (empty optionals omitted, strict reading). Use it in the record's
// source file, in the record's namespace, beside the declarations in its header; write the
// two functions by hand where a field needs a default or a rule of its own.
#define VEVIVA_CODING_PUT_FIELD(field) ::veviva::coding::put(vevivaJson, #field, vevivaValue.field);
#define VEVIVA_CODING_GET_FIELD(field) ::veviva::coding::get(vevivaJson, #field, vevivaValue.field);
#define VEVIVA_JSON_CODING(Type, ...)                                                   \
    void to_json(::veviva::Json& vevivaJson, const Type& vevivaValue) {                 \
        vevivaJson = ::veviva::Json::object();                                          \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(VEVIVA_CODING_PUT_FIELD, __VA_ARGS__)) \
    }                                                                                   \
    void from_json(const ::veviva::Json& vevivaJson, Type& vevivaValue) {               \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(VEVIVA_CODING_GET_FIELD, __VA_ARGS__)) \
    }
