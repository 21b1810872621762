// Keyboard navigation of the expanded list and the session switcher.
#include "VevivaCore/Island/IslandKeyboard.h"

#include "VevivaCore/Island/IslandShownCard.h"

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

bool IslandKeyboard::handleKeyDown(const KeyDown& event) {
    if (!island_.keyMonitorInstalled_ || !island_.expanded()) return false;
    // Escape collapses, also from a card's text field.
    if (event.keyCode == escapeKey) {
        island_.collapseByUser();
        return true;
    }
    if (event.textInputFocused) return false;
    if (switcher_) {
        const auto hotKey = island_.monitor_->switcherHotKey();
        if (hotKey && event.keyCode == hotKey->keyCode && (event.modifierFlags & KeyEvent::shiftFlag)) {
            moveKeyboardSelection(-1);
            switcher_->navigated = true;
            return true;
        }
    }
    if ((event.modifierFlags & heldModifiers) == 0) return handleListKey(event.keyCode);
    return handleCardKey(event);
}

bool IslandKeyboard::handleCardKey(const KeyDown& event) {
    // The island's own keys for the card: the chord's modifier alone and the shortcut's key,
    // while the panel has the keyboard. Some shortcuts work only this way.
    if (!island_.keyboardActive() || !island_.monitor_->attentionShortcutsEnabled()) return false;
    if ((event.modifierFlags & chordModifiers) != island_.card_->modifierFlag()) return false;
    for (const auto& shortcut : island_.cardShortcuts())
        if (shortcut.keyCode() >= 0 && static_cast<std::uint32_t>(shortcut.keyCode()) == event.keyCode) {
            island_.performCardShortcut(shortcut.bindingID(), ShortcutSource::islandKeys);
            return true;
        }
    return false;
}

bool IslandKeyboard::handleListKey(std::uint32_t keyCode) {
    const auto& digits = CodexIslandController::digitKeyCodes();
    if (const auto digit = digits.find(keyCode); digit != digits.end()) {
        const auto rows = island_.listedSessions();
        // A digit past the end is still the island's key: it does nothing.
        if (static_cast<int>(rows.size()) >= digit->second) island_.showAttention(rows[digit->second - 1]);
        return true;
    }
    if (keyCode == returnKey || keyCode == keypadEnterKey) {
        const auto& selected = island_.keyboardRowID();
        if (!selected) return false;
        for (const auto& row : island_.listedSessions())
            if (row.id() == *selected) {
                island_.showAttention(row);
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

void IslandKeyboard::moveKeyboardSelection(int delta) {
    const auto rows = island_.listedSessions();
    if (rows.empty()) return;
    const int count = static_cast<int>(rows.size());
    int target = delta > 0 ? 0 : count - 1;
    if (const auto& selected = island_.keyboardRowID()) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& s) { return s.id() == *selected; });
        if (it != rows.end()) target = static_cast<int>(it - rows.begin()) + delta;
    }
    const int position = ((target % count) + count) % count;
    island_.keyboardRowID.set(rows[position].id());
}

void IslandKeyboard::expandFromKeyboard() {
    if (!island_.isPanelVisible()) return;
    island_.frozenIDs.set(island_.firstOrderedIDs());
    island_.hoverState_.open(island_.now());
    // The open menu counts as the pointer on the island; the keyboard's island must not take
    // the menu's closing for the pointer leaving.
    if (island_.menuOpen_) island_.openedOverMenu_ = true;
    island_.renderExpanded(true);
    island_.panel_->makeKey();
}

void IslandKeyboard::switcherPressed(const HotKey& hotKey) {
    if (switcher_ && island_.expanded()) {
        moveKeyboardSelection(1);
        switcher_->navigated = true;
        return;
    }
    if (!island_.isPanelVisible()) {
        if (island_.services_.beeper) island_.services_.beeper->beep();
        return;
    }
    expandFromKeyboard();
    const auto rows = island_.listedSessions();
    island_.keyboardRowID.set(rows.empty() ? std::nullopt : std::optional(rows.front().id()));
    // Control, option and command of the chord; shift is left out.
    switcher_ = Switcher{hotKey.modifiers & (HotKey::control | HotKey::option | HotKey::command), false};
    switcherTimer_.start(*island_.queue_, 0.03, island_.guarded([this] { checkSwitcherModifiers(); }));
}

void IslandKeyboard::checkSwitcherModifiers() {
    if (!switcher_ || !island_.expanded()) {
        endSwitcher();
        return;
    }
    const std::uint32_t flags = island_.modifiersHeldNow(std::nullopt);
    // The chord's modifier bits and the key events' flag bits are the same numbers.
    const std::uint32_t wanted = switcher_->modifiers;
    if (wanted != 0 && (flags & wanted) == wanted) return;
    std::optional<CodingSession> chosen;
    if (switcher_->navigated && island_.keyboardRowID())
        for (const auto& row : island_.listedSessions())
            if (row.id() == *island_.keyboardRowID()) {
                chosen = row;
                break;
            }
    endSwitcher();
    if (chosen) island_.showAttention(*chosen);
}

void IslandKeyboard::endSwitcher() {
    switcherTimer_.stop();
    switcher_.reset();
}

}  // namespace veviva
