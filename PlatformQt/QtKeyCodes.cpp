/*
 * Turns a Qt key event into the key code of a Mac key position, and Qt's modifiers into a bit
 * mask. An event with a native scan code, when a keyboard is there, is matched by position;
 * otherwise the Qt key is turned into an XKB keysym and compared with the keysym names of the same
 * position table. Both searches walk that table in order, so the first match wins, and a miss
 * gives nullopt.
 */
#include "PlatformQt/QtKeyCodes.h"

#include "Platform/Desktop/Pointer.h"
#include "PlatformQt/X11/KeyTable.h"
#include "PlatformQt/X11/Keyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <cctype>

namespace veviva {

namespace {

// The US layout's key symbol of a Qt key that does not print a character.
const char* namedKeysym(int key, bool keypad) {
    if (keypad) {
        switch (key) {
        case Qt::Key_0: return "KP_0";
        case Qt::Key_1: return "KP_1";
        case Qt::Key_2: return "KP_2";
        case Qt::Key_3: return "KP_3";
        case Qt::Key_4: return "KP_4";
        case Qt::Key_5: return "KP_5";
        case Qt::Key_6: return "KP_6";
        case Qt::Key_7: return "KP_7";
        case Qt::Key_8: return "KP_8";
        case Qt::Key_9: return "KP_9";
        case Qt::Key_Asterisk: return "KP_Multiply";
        case Qt::Key_Plus: return "KP_Add";
        case Qt::Key_Minus: return "KP_Subtract";
        case Qt::Key_Slash: return "KP_Divide";
        case Qt::Key_Period: return "KP_Decimal";
        case Qt::Key_Comma: return "KP_Separator";
        case Qt::Key_Equal: return "KP_Equal";
        case Qt::Key_Enter:
        case Qt::Key_Return: return "KP_Enter";
        default: break;
        }
    }
    // Also reached with the keypad modifier set when the first switch has no case: keypad Home,
    // for example, gives plain "Home".
    switch (key) {
    case Qt::Key_Escape: return "Escape";
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab, though the key pressed is the same one.
    case Qt::Key_Backtab: return "Tab";
    case Qt::Key_Backspace: return "BackSpace";
    case Qt::Key_Return: return "Return";
    case Qt::Key_Enter: return "KP_Enter";
    case Qt::Key_Insert: return "Insert";
    case Qt::Key_Delete: return "Delete";
    case Qt::Key_Home: return "Home";
    case Qt::Key_End: return "End";
    case Qt::Key_PageUp: return "Prior";
    case Qt::Key_PageDown: return "Next";
    case Qt::Key_Left: return "Left";
    case Qt::Key_Right: return "Right";
    case Qt::Key_Up: return "Up";
    case Qt::Key_Down: return "Down";
    case Qt::Key_Menu: return "Menu";
    case Qt::Key_NumLock: return "Num_Lock";
    case Qt::Key_Hangul: return "Hangul";
    case Qt::Key_Hangul_Hanja: return "Hangul_Hanja";
    default: break;
    }
    return nullptr;
}

xkb_keysym_t usKeysym(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Both ranges are consecutive, so the offset carries over: Key_F5 is Key_F1 + 4 and gives
    // XKB_KEY_F1 + 4, which is F5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return XKB_KEY_F1 + static_cast<xkb_keysym_t>(key - Qt::Key_F1);
    // Must come before the printing range: a keypad 7 has the same Qt key as the main 7 and would
    // otherwise become the plain digit.
    if (const char* name = namedKeysym(key, keypad)) return xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
    // Printing keys: Qt names them by their (upper-case) Latin-1 character.
    if ((key >= 0x20 && key <= 0x7E) || (key >= 0xA0 && key <= 0xFF)) {
        // Keysyms differ by case, and an unshifted letter key carries the small one: 'A' (0x41)
        // becomes 'a' (0x61).
        const auto lower = static_cast<std::uint32_t>(key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key);
        return xkb_utf32_to_keysym(lower);
    }
    return XKB_KEY_NoSymbol;
}

}  // namespace

QtKeyCodes::QtKeyCodes(std::shared_ptr<x11::Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}

std::optional<std::uint32_t> QtKeyCodes::macKeyCode(const QKeyEvent& event) const {
    // The position decides alone here: a scan code with no entry gives nullopt and does not fall
    // back to the US key.
    if (keyboard_ && event.nativeScanCode() != 0) return macKeyCodeAtScanCode(event.nativeScanCode());
    return macKeyCodeOfUSKey(event.key(), event.modifiers());
}

std::optional<std::uint32_t> QtKeyCodes::macKeyCodeAtScanCode(std::uint32_t scanCode) const {
    if (!keyboard_) return std::nullopt;
    for (const x11::KeyPosition& position : x11::keyPositions())
        if (keyboard_->keyCode(position.macKeyCode) == scanCode) return position.macKeyCode;
    return std::nullopt;
}

std::optional<std::uint32_t> QtKeyCodes::macKeyCodeOfUSKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    const xkb_keysym_t wanted = usKeysym(qtKey, modifiers);
    // xkbcommon also returns NoSymbol for a name it doesn't know, so searching for it could match
    // an unrelated entry.
    if (wanted == XKB_KEY_NoSymbol) return std::nullopt;
    for (const x11::KeyPosition& position : x11::keyPositions())
        if (xkb_keysym_from_name(position.keysym, XKB_KEYSYM_NO_FLAGS) == wanted) return position.macKeyCode;
    return std::nullopt;
}

std::uint32_t QtKeyCodes::modifierFlags(Qt::KeyboardModifiers modifiers) {
    namespace flags = desktop::modifierflags;
    // Flags add up as bits: Control with Alt gives 2 + 4 = 6. Qt modifiers not tested here are
    // dropped.
    std::uint32_t out = 0;
    if (modifiers & Qt::ShiftModifier) out |= flags::shift;
    if (modifiers & Qt::ControlModifier) out |= flags::control;
    if (modifiers & Qt::AltModifier) out |= flags::option;
    if (modifiers & Qt::MetaModifier) out |= flags::command;
    if (modifiers & Qt::KeypadModifier) out |= flags::numericPad;
    return out;
}

bool QtKeyCodes::isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    // Counts as a modifier key although modifierFlags has no test of its own for it.
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Direction_L:
    case Qt::Key_Direction_R: return true;
    default: return false;
    }
}

}  // namespace veviva
