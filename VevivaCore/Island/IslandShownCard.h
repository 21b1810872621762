#pragma once
// The card at the head of the expanded island: which request it shows, its question pages, the
// shortcuts it offers, the card chords registered for them and the key hints, and carrying out
// a shortcut, whose every decision names the request on the card. Global chords wait until the
// card has settled on screen. The controller owns one.
#include "Platform/Date.h"
#include "Platform/MainQueue.h"
#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Island/CodexIslandController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veviva {

class IslandShownCard {
public:
    using ShownCard = CodexIslandController::ShownCard;
    using ShortcutSource = CodexIslandController::ShortcutSource;

    explicit IslandShownCard(CodexIslandController& island) : island_(island) {}
    IslandShownCard(const IslandShownCard&) = delete;
    IslandShownCard& operator=(const IslandShownCard&) = delete;

    // The chords' registrar (none: no chords); stop() lets it go.
    void setChords(std::unique_ptr<CardChordManager> chords) { cardHotKeys_ = std::move(chords); }
    void stop();

    std::optional<ShownCard> shownCard() const;
    std::vector<CardShortcut> cardShortcuts() const;
    std::vector<IslandQuestion> questions(const ShownCard& card) const;
    int questionStep(const std::string& rowID, int count) const;
    void setQuestionStep(int step, const std::string& rowID);
    void didChoose(const IslandQuestion& question, const std::vector<IslandQuestion>& questions, const std::string& rowID);
    void updateCardHotKeys();
    // The next update registers the chords again.
    void forgetChords() { cardHotKeySignature_.clear(); }
    std::optional<std::string> keycap(const CardShortcut& shortcut) const;
    const std::string& cardHotKeySignature() const { return cardHotKeySignature_; }
    void performCardShortcut(const std::string& bindingID, ShortcutSource source);
    std::uint32_t modifierFlag() const;
    void updateKeycapHints(std::uint32_t modifierFlags);

private:
    using Kind = ShownCard::Kind;
    // The question page a shortcut lands on.
    struct ShortcutPage;

    void trackCardOnScreen();
    // How long the attention card has been on screen; 0 while none is.
    double cardOnScreenSeconds() const;
    bool cardSettled() const;
    bool isIslandKeysOnly(const ShownCard& card, const CardShortcut& shortcut) const;
    // Carrying out a shortcut on the shown card, one kind of card each.
    bool chordActs(const ShownCard& card, const CardShortcut& shortcut, const std::string& bindingID) const;
    void openCardSession(const ShownCard& card);
    void submitOrTurnPage(const ShortcutPage& at, const std::string& row,
                          const std::function<bool(const IslandQuestion&)>& answered, const std::function<void()>& submit);
    void decideHookApproval(const ShownCard& card, const CardShortcut& shortcut);
    void answerHookQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at);
    void decideHookPlan(const ShownCard& card, const CardShortcut& shortcut);
    void answerAppServerQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at);
    void decideDesktopApproval(const ShownCard& card, const CardShortcut& shortcut);
    void answerDesktopQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at);
    void answerCodexQuestion(const ShownCard& card, const CardShortcut& shortcut, const ShortcutPage& at);
    std::vector<CardShortcut> pageOptions(const ShownCard& card) const;

    CodexIslandController& island_;
    std::unique_ptr<CardChordManager> cardHotKeys_;
    std::string cardHotKeySignature_;
    // The card on screen and since when; global chords wait for it to settle.
    std::optional<std::string> cardOnScreenKey_;
    Date cardOnScreenSince_{};
    std::optional<Date> modifierHeldSince_;
    // The moment a held modifier's hints are due, when nothing else would look then.
    ScheduledWork keycapWait_;
};

}  // namespace veviva
