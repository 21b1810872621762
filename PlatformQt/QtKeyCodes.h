#pragma once
// Key events of our own windows in the terms stored chords use: the key's position as a
// key code of the Mac layout, and the modifier flags (shift 1, control 2, option 4,
// command 8, numeric pad 64). Command is Super (Qt's Meta), Option is Alt.
#include <QKeyEvent>

#include <cstdint>
#include <memory>
#include <optional>

namespace veviva {

namespace x11 {
class Keyboard;
}

class QtKeyCodes {
public:
    // With the X server's keyboard, a key is found by its position (the event's native
    // scan code is the X key code); without it, or for a synthetic event without a scan
    // code, by what the key prints on a US layout.
    explicit QtKeyCodes(std::shared_ptr<x11::Keyboard> keyboard = nullptr);

    // Nothing for a key the stored chords have no code for.
    std::optional<std::uint32_t> macKeyCode(const QKeyEvent& event) const;
    // By position on the X keyboard: the stored code at an X key code.
    std::optional<std::uint32_t> macKeyCodeAtScanCode(std::uint32_t scanCode) const;
    // What the key prints on a US layout (the keypad told apart by its modifier).
    static std::optional<std::uint32_t> macKeyCodeOfUSKey(int qtKey, Qt::KeyboardModifiers modifiers);

    static std::uint32_t modifierFlags(Qt::KeyboardModifiers modifiers);
    // Shift, Control, Alt, Super and the locks: pressed alone they make no chord.
    static bool isModifierKey(int qtKey);

private:
    std::shared_ptr<x11::Keyboard> keyboard_;
};

}  // namespace veviva
