#pragma once
// Everything that waits on one attention row, as cards: it builds the nine lists from the
// monitor's state, keeps one card widget per card identity (so typing, a shown-whole plan
// and focus survive an update, and a new request starts fresh), and wires every button to
// one monitor or island-controller operation with the row and the request it showed.
#include "VevivaCore/Cards/AttentionCardLists.h"
#include "VevivaCore/Cards/CardServices.h"
#include "VevivaCore/Cards/QuestionCardModel.h"

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QVBoxLayout;

namespace veviva::cards {

struct ApprovalCardActions;
struct PlanCardActions;
struct QuestionCardActions;

class AttentionCardsView : public QWidget {
public:
    AttentionCardsView(CardMonitor& monitor, CardController& controller, QWidget* parent = nullptr);

    // Rebuilds the cards of `rowID` (every row when absent) from a new state.
    void setSnapshot(const AttentionSnapshot& snapshot, const std::optional<std::string>& rowID);
    // Asks every card for its keycaps again (the modifier was pressed or released).
    void refreshKeycaps();

    const std::vector<AttentionCard>& cards() const { return cards_; }
    QWidget* cardWidget(const std::string& identity) const;

    // Opens a plan file with the default application; tests record instead.
    using FileOpener = std::function<void(const std::filesystem::path&)>;
    static void setFileOpener(FileOpener opener);

private:
    struct Shown {
        AttentionCardKind kind;
        QWidget* widget = nullptr;
        AttentionCard card;
    };
    QWidget* makeCard(const AttentionCard& card);
    void refresh(Shown& shown, const AttentionCard& card);
    ApprovalCardActions approvalActions(const AttentionCard& card);
    QuestionCardActions questionActions(const AttentionCard& card);
    PlanCardActions planActions(const AttentionCard& card);
    QuestionCardModel questionModel(const AttentionCard& card);
    std::function<std::optional<QString>(const CardShortcut&)> keycaps(bool shows);

    CardMonitor& monitor_;
    CardController& controller_;
    AttentionSnapshot snapshot_;
    std::vector<AttentionCard> cards_;
    std::map<std::string, Shown> shown_;  // by kind and identity
    QVBoxLayout* stack_;
};

}  // namespace veviva::cards
