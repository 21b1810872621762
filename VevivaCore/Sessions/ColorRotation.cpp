/*
 * Hands out palette slots in turn and keeps them as JSON in the user defaults. SessionColorSlots
 * loads the stored rotation on first use, answers known ids from it, and writes the whole rotation
 * back after assigning a new one. Decoding checks shape and integer range but lets any signed
 * value through, so the session lookup reduces stored slots and each new assignment reduces the
 * turn counter.
 */
#include "VevivaCore/Sessions/ColorRotation.h"

#include "VevivaCore/Support/JsonCoding.h"

#include <limits>

namespace veviva {

namespace {

// Into 0 ..< size, also for a negative value that only foreign data can hold.
std::int64_t reduced(std::int64_t value, std::int64_t size) {
    // A C++ remainder takes the sign of the dividend: with size 12, -1 stays -1 here and becomes
    // 11 below.
    std::int64_t remainder = value % size;
    return remainder < 0 ? remainder + size : remainder;
}

}  // namespace

std::int64_t ColorRotation::slot(const std::string& key, std::int64_t paletteSize, std::int64_t keep) {
    if (auto found = slots_.find(key); found != slots_.end()) return found->second;

    const std::int64_t size = paletteSize < 1 ? 1 : paletteSize;
    // next_ holds the last slot plus one, so it may equal the size: after slot 11 of 12 it is 12,
    // which reduces to 0. Reducing before the addition also keeps a huge stored value from
    // overflowing.
    const std::int64_t assigned = reduced(next_, size);
    next_ = assigned + 1;
    slots_[key] = assigned;
    // Measured before the push: with a keep of 500, the 501st key drops the front one and 500
    // remain.
    const bool full = static_cast<std::int64_t>(order_.size()) >= keep;
    order_.push_back(key);
    if (full) {
        std::string oldest = order_.front();
        order_.erase(order_.begin());
        slots_.erase(oldest);
    }
    return assigned;
}

void to_json(Json& json, const ColorRotation& rotation) {
    json = Json::object();
    json["slots"] = rotation.slots_;
    json["order"] = rotation.order_;
    json["next"] = rotation.next_;
}

void from_json(const Json& json, ColorRotation& rotation) {
    auto integer = [](const Json& value, const std::string& what) {
        if (!value.is_number_integer() ||
            (value.is_number_unsigned() &&
             value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            throw JsonDecodingError("key \"" + what + "\": expected a signed 64-bit integer");
        return value.get<std::int64_t>();
    };

    if (!json.is_object()) throw JsonDecodingError("expected an object");
    for (const char* key : {"slots", "order", "next"})
        if (!json.contains(key)) throw JsonDecodingError(std::string("missing key \"") + key + "\"");

    const Json& slots = json.at("slots");
    if (!slots.is_object()) throw JsonDecodingError("key \"slots\": expected an object");
    std::map<std::string, std::int64_t> decodedSlots;
    for (auto it = slots.begin(); it != slots.end(); ++it) decodedSlots[it.key()] = integer(it.value(), "slots");

    std::vector<std::string> order;
    coding::get(json, "order", order);

    // Filled separately and moved in last, so a throw leaves the caller's rotation unchanged.
    ColorRotation decoded;
    decoded.slots_ = std::move(decodedSlots);
    decoded.order_ = std::move(order);
    decoded.next_ = integer(json.at("next"), "next");
    rotation = std::move(decoded);
}

SessionColorSlots::SessionColorSlots(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

void SessionColorSlots::load() {
    if (loaded_) return;
    // Set before decoding, so unreadable stored data gives one empty rotation instead of a new
    // attempt on each call.
    loaded_ = true;
    if (auto stored = defaults_->value(defaultsKey)) {
        try {
            rotation_ = stored->get<ColorRotation>();
        } catch (const std::exception&) {
            rotation_ = ColorRotation();
        }
    }
}

const ColorRotation& SessionColorSlots::rotation() {
    load();
    return rotation_;
}

std::int64_t SessionColorSlots::slot(const std::string& id) {
    load();
    if (auto found = rotation_.slots().find(id); found != rotation_.slots().end())
        return reduced(found->second, paletteSize);  // stored data may hold any number
    std::int64_t assigned = rotation_.slot(id, paletteSize, keep);
    defaults_->set(defaultsKey, Json(rotation_));
    return assigned;
}

}  // namespace veviva
