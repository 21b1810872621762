#pragma once
// The keys of the expanded island and the session switcher: digits, arrows and return on the
// list, the card's own keys while the panel has the keyboard, escape, and the switcher chord
// held down to walk the list and released to open the chosen row. The controller owns one.
#include "Platform/MainQueue.h"
#include "VevivaCore/Island/CodexIslandController.h"
#include "VevivaCore/Support/HotKey.h"

#include <cstdint>
#include <optional>

namespace veviva {

class IslandKeyboard {
public:
    using KeyDown = CodexIslandController::KeyDown;
    using ShortcutSource = CodexIslandController::ShortcutSource;

    explicit IslandKeyboard(CodexIslandController& island) : island_(island) {}
    IslandKeyboard(const IslandKeyboard&) = delete;
    IslandKeyboard& operator=(const IslandKeyboard&) = delete;

    // True when the island took the key.
    bool handleKeyDown(const KeyDown& event);
    void switcherPressed(const HotKey& hotKey);
    void expandFromKeyboard();
    void moveKeyboardSelection(int delta);
    void endSwitcher();
    bool switcherRunning() const { return switcher_.has_value(); }
    // The switcher's modifier checks stop (the controller's teardown).
    void stop() { switcherTimer_.stop(); }

private:
    struct Switcher {
        std::uint32_t modifiers = 0;  // control, option, command flags of the chord
        bool navigated = false;
    };

    bool handleListKey(std::uint32_t keyCode);
    bool handleCardKey(const KeyDown& event);
    void checkSwitcherModifiers();

    CodexIslandController& island_;
    std::optional<Switcher> switcher_;
    RepeatingTimer switcherTimer_;
};

}  // namespace veviva
