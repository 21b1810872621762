// Keyboard navigation of the expanded list and the session switcher.
#include "VevivaCore/Island/CodexIslandController.h"

#include <algorithm>

namespace veviva {

namespace {

constexpr std::uint32_t escapeKey = 53;
constexpr std::uint32_t returnKey = 36;
constexpr std::uint32_t keypadEnterKey = 76;
constexpr std::uint32_t downKey = 125;
constexpr std::uint32_t upKey = 126;

// The modifiers that make a key something other than a list key; the numeric-pad and
// function flags that arrow keys carry do not count.
constexpr std::uint32_t heldModifiers = KeyEvent::capsLockFlag | KeyEvent::shiftFlag | KeyEvent::controlFlag |
                                        KeyEvent::optionFlag | KeyEvent::commandFlag | KeyEvent::helpFlag;
constexpr std::uint32_t chordModifiers =
    KeyEvent::shiftFlag | KeyEvent::controlFlag | KeyEvent::optionFlag | KeyEvent::commandFlag;

}  // namespace

bool CodexIslandController::handleKeyDown(const KeyDown& event) {
    if (!keyMonitorInstalled_ || !expanded()) return false;
    // Escape collapses, also from a card's text field.
    if (event.keyCode == escapeKey) {
        collapseByUser();
        return true;
    }
    if (event.textInputFocused) return false;
    if (switcher_) {
        const auto hotKey = monitor_->switcherHotKey();
        if (hotKey && event.keyCode == hotKey->keyCode && (event.modifierFlags & KeyEvent::shiftFlag)) {
            moveKeyboardSelection(-1);
            switcher_->navigated = true;
            return true;
        }
    }
    if ((event.modifierFlags & heldModifiers) == 0) return handleListKey(event.keyCode);
    return handleCardKey(event);
}

bool CodexIslandController::handleCardKey(const KeyDown& event) {
    // The island's own keys for the card: the chord's modifier alone and the shortcut's key,
    // while the panel has the keyboard. Some shortcuts work only this way.
    if (!keyboardActive() || !monitor_->attentionShortcutsEnabled()) return false;
    if ((event.modifierFlags & chordModifiers) != modifierFlag()) return false;
    for (const auto& shortcut : cardShortcuts())
        if (shortcut.keyCode() >= 0 && static_cast<std::uint32_t>(shortcut.keyCode()) == event.keyCode) {
            performCardShortcut(shortcut.bindingID(), ShortcutSource::islandKeys);
            return true;
        }
    return false;
}

bool CodexIslandController::handleListKey(std::uint32_t keyCode) {
    const auto& digits = digitKeyCodes();
    if (const auto digit = digits.find(keyCode); digit != digits.end()) {
        const auto rows = listedSessions();
        // A digit past the end is still the island's key: it does nothing.
        if (static_cast<int>(rows.size()) >= digit->second) showAttention(rows[digit->second - 1]);
        return true;
    }
    if (keyCode == returnKey || keyCode == keypadEnterKey) {
        const auto& selected = keyboardRowID();
        if (!selected) return false;
        for (const auto& row : listedSessions())
            if (row.id() == *selected) {
                showAttention(row);
                return true;
            }
        return false;
    }
    if (keyCode == downKey) {
        moveKeyboardSelection(1);
        return true;
    }
    if (keyCode == upKey) {
        moveKeyboardSelection(-1);
        return true;
    }
    return false;
}

void CodexIslandController::moveKeyboardSelection(int delta) {
    const auto rows = listedSessions();
    if (rows.empty()) return;
    const int count = static_cast<int>(rows.size());
    int target = delta > 0 ? 0 : count - 1;
    if (const auto& selected = keyboardRowID()) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& s) { return s.id() == *selected; });
        if (it != rows.end()) target = static_cast<int>(it - rows.begin()) + delta;
    }
    const int position = ((target % count) + count) % count;
    keyboardRowID.set(rows[position].id());
}

void CodexIslandController::expandFromKeyboard() {
    if (!isPanelVisible()) return;
    frozenIDs.set(firstOrderedIDs());
    hoverState_.open(now());
    // The open menu counts as the pointer on the island; the keyboard's island must not take
    // the menu's closing for the pointer leaving.
    if (menuOpen_) openedOverMenu_ = true;
    renderExpanded(true);
    panel_->makeKey();
}

void CodexIslandController::switcherPressed(const HotKey& hotKey) {
    if (switcher_ && expanded()) {
        moveKeyboardSelection(1);
        switcher_->navigated = true;
        return;
    }
    if (!isPanelVisible()) {
        if (services_.beeper) services_.beeper->beep();
        return;
    }
    expandFromKeyboard();
    const auto rows = listedSessions();
    keyboardRowID.set(rows.empty() ? std::nullopt : std::optional(rows.front().id()));
    // Control, option and command of the chord; shift is left out.
    switcher_ = Switcher{hotKey.modifiers & (HotKey::control | HotKey::option | HotKey::command), false};
    switcherTimer_.start(*queue_, 0.03, guarded([this] { checkSwitcherModifiers(); }));
}

void CodexIslandController::checkSwitcherModifiers() {
    if (!switcher_ || !expanded()) {
        endSwitcher();
        return;
    }
    const std::uint32_t flags = modifiersHeldNow(std::nullopt);
    // The chord's modifier bits and the key events' flag bits are the same numbers.
    const std::uint32_t wanted = switcher_->modifiers;
    if (wanted != 0 && (flags & wanted) == wanted) return;
    std::optional<CodingSession> chosen;
    if (switcher_->navigated && keyboardRowID())
        for (const auto& row : listedSessions())
            if (row.id() == *keyboardRowID()) {
                chosen = row;
                break;
            }
    endSwitcher();
    if (chosen) showAttention(*chosen);
}

void CodexIslandController::endSwitcher() {
    switcherTimer_.stop();
    switcher_.reset();
}

}  // namespace veviva
