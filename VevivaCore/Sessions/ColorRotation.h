#pragma once
// A stable slot in a palette for every key: a new key takes the next slot in turn, a
// known key keeps its slot (also across restarts when the owner stores the rotation).
// Only a bounded number of keys is remembered; the oldest assignment is forgotten first.
#include "Platform/Files/UserDefaults.h"
#include "VevivaCore/Support/Json.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veviva {

class ColorRotation {
public:
    ColorRotation() = default;

    const std::map<std::string, std::int64_t>& slots() const { return slots_; }

    // The key's slot. A remembered key gets its stored slot back unchanged (not reduced
    // by `paletteSize`); a new key gets `next` modulo `paletteSize`.
    std::int64_t slot(const std::string& key, std::int64_t paletteSize, std::int64_t keep);

    bool operator==(const ColorRotation&) const = default;

    // {"slots": {key: int}, "order": [key], "next": int}; all three required.
    friend void to_json(Json& json, const ColorRotation& rotation);
    // Throws JsonDecodingError on a missing key or a wrong type.
    friend void from_json(const Json& json, ColorRotation& rotation);

private:
    std::map<std::string, std::int64_t> slots_;
    std::vector<std::string> order_;
    std::int64_t next_ = 0;
};

// The program-wide session colour slots, kept under the user-defaults key "sessionColors".
// Every slot it gives lies in 0 ..< paletteSize, so it can index the palette directly.
class SessionColorSlots {
public:
    static constexpr const char* defaultsKey = "sessionColors";
    static constexpr std::int64_t paletteSize = 12;
    static constexpr std::int64_t keep = 500;

    explicit SessionColorSlots(std::shared_ptr<UserDefaults> defaults);

    // The slot of a session identity; a new identity is stored at once.
    std::int64_t slot(const std::string& id);

    const ColorRotation& rotation();

private:
    void load();

    std::shared_ptr<UserDefaults> defaults_;
    ColorRotation rotation_;
    bool loaded_ = false;
};

}  // namespace veviva
