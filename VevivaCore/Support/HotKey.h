#pragma once
// One key chord as the program stores, checks and shows it. Key codes are the
// positional codes of the Mac keyboard layout and the modifier bits are the
// program's own; the global hot-key backends map both to the local keyboard.
#include "VevivaCore/Support/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veviva {

// A key event as a shortcut recorder sees it, in the program's own terms.
struct KeyEvent {
    enum class Type { keyDown, keyUp, flagsChanged };
    // Modifier flags a backend reports; only the first four make up a chord.
    enum Flag : std::uint32_t {
        shiftFlag = 1u << 0,
        controlFlag = 1u << 1,
        optionFlag = 1u << 2,   // Alt
        commandFlag = 1u << 3,  // Super
        capsLockFlag = 1u << 4,
        functionFlag = 1u << 5,
        numericPadFlag = 1u << 6,
        helpFlag = 1u << 7,
    };
    Type type = Type::keyDown;
    std::uint32_t keyCode = 0;
    std::uint32_t modifierFlags = 0;
};

struct HotKey {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    static constexpr std::uint32_t shift = 1;
    static constexpr std::uint32_t control = 2;
    static constexpr std::uint32_t option = 4;
    static constexpr std::uint32_t command = 8;
    static constexpr std::uint32_t supportedModifiers = 15;

    bool operator==(const HotKey&) const = default;

    // Nothing unless the event is a key-down.
    static std::optional<HotKey> fromEvent(const KeyEvent& event);
    static std::uint32_t modifiersFrom(std::uint32_t modifierFlags);

    // The mask of a Carbon registration: shiftKey 0x200, controlKey 0x1000, optionKey 0x800, cmdKey 0x100.
    std::uint32_t carbonModifiers() const;
    // "Ctrl", "Alt", "Shift", "Super" for one modifier bit; nothing for any other value.
    static std::string_view modifierName(std::uint32_t modifier);
    // "Ctrl+Alt+Shift+Super+" (the modifiers held, in that order), then the key's name
    // (or "Key <code>").
    std::string displayString() const;
    // Throws LauncherError::invalidConfiguration for an unsupported key or a chord without a real modifier.
    void validate() const;

    // The display name of a key code, when the program knows the key.
    static std::optional<std::string> keyName(std::uint32_t keyCode);
    static bool isFunctionKey(std::uint32_t keyCode);
};

void to_json(Json& j, const HotKey& hotKey);
void from_json(const Json& j, HotKey& hotKey);

// Logs which chords of a group are live, once per change: it says why a chord did nothing,
// and tells a script driving the desktop when a chord can be pressed.
class HeldChordsLog {
public:
    explicit HeldChordsLog(std::string group) : group_(std::move(group)) {}
    void note(const std::map<std::uint32_t, std::string>& bindingIDs);

private:
    std::string group_;
    std::string last_;
};

}  // namespace veviva

template <>
struct std::hash<veviva::HotKey> {
    std::size_t operator()(const veviva::HotKey& k) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t(k.keyCode) << 32) | k.modifiers);
    }
};
