/*
 * Wraps nlohmann's JSON type so that callers test for a missing result instead of catching
 * exceptions. Typed look-ups all go through `member`, which finds the key, and then check the type
 * of what was found. Pointers returned by look-ups point into the document passed in, so they last
 * only as long as it does and stays unchanged. Writing replaces invalid UTF-8, and the
 * size-limited writer walks the document without recursion.
 */
#include "VevivaCore/Support/Json.h"

#include "Platform/JsonText.h"

#include <cmath>
#include <limits>
#include <vector>

namespace veviva::json {

std::optional<Json> parse(std::string_view text) { return jsontext::parse(text); }

std::optional<Json> parseObject(std::string_view text) {
    auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// Writes what `dump(2)` writes, one container at a time on a stack of its own, checking the
// length after every piece.
bool prettyWithin(const Json& value, std::size_t limit, std::string& out) {
    constexpr std::size_t indentStep = 2;
    // An open container: the element to write next and the depth its closing bracket is indented
    // to. The pointer and iterator refer into `value`, which must not change meanwhile.
    struct Frame {
        const Json* container;
        Json::const_iterator next;
        std::size_t level;
    };
    std::vector<Frame> stack;
    auto scalar = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    // Writes a value, or opens its container; false once the text is past the limit.
    auto begin = [&](const Json& v, std::size_t level) {
        // Only a container with elements gets a frame; empty ones are written whole as {} or [],
        // as `dump` does.
        if (v.is_structured() && !v.empty()) {
            out += v.is_object() ? "{\n" : "[\n";
            stack.push_back(Frame{&v, v.cbegin(), level});
        } else if (v.is_object()) {
            out += "{}";
        } else if (v.is_array()) {
            out += "[]";
        } else {
            out += scalar(v);
        }
        return out.size() <= limit;
    };
    if (!begin(value, 0)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const bool object = frame.container->is_object();
        // All elements are written, so the bracket closes at the container's own level. For
        // {"a":[1]} the 1 is indented by 4 spaces, the ] by 2 and the } by none.
        if (frame.next == frame.container->cend()) {
            out += '\n';
            out.append(frame.level * indentStep, ' ');
            out += object ? '}' : ']';
            stack.pop_back();
            if (out.size() > limit) return false;
            continue;
        }
        if (frame.next != frame.container->cbegin()) out += ",\n";
        const std::size_t level = frame.level + 1;
        out.append(level * indentStep, ' ');
        // Wrapping the key in a Json string gives it the same quotes and escapes as a string
        // value.
        if (object) out += scalar(Json(frame.next.key())) + ": ";
        const Json& element = *frame.next;
        ++frame.next;  // `frame` may move once `begin` pushes
        if (out.size() > limit || !begin(element, level)) return false;
    }
    return true;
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
    // Unsigned values are tested first because is_number_integer is true for them as well, and
    // reading one above the signed maximum as long long would wrap it.
    if (value.is_number_unsigned()) {
        auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The bounds lie just inside the 64-bit range (about 9.223e18), so the cast cannot
        // overflow. 3.0 gives 3, while 3.5, infinity and NaN give nothing.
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
    // Integers are accepted as well; those beyond 2^53 may lose precision as a double.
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
