#pragma once
// The block at the top of the island's expanded list for the row that holds the user's
// attention: who asks (icon, title, host tag, age), a button for the next waiting request
// and a collapse button, above that row's cards. The request keeps waiting either way.
#include "Platform/Published.h"
#include "VevivaCore/Cards/AttentionSectionModel.h"
#include "VevivaCore/Cards/CardServices.h"
#include "ZizediZezi/Kit/KeptGround.h"
#include "ZizediZezi/Kit/UsageMeter.h"

#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;

namespace veviva {
class ShortTitles;
}

namespace veviva::cards {

class AttentionCardsView;
class TagPill;

class AttentionSection : public QWidget {
public:
    AttentionSection(CardMonitor& monitor, CardController& controller, QWidget* parent = nullptr);

    void setState(AttentionSnapshot snapshot, const std::string& rowID, const AttentionSectionModel::Inputs& inputs);
    // Nothing waits any more: the cards go now (their widgets on a later turn), not when the
    // next request's card is made and waited for.
    void clear();
    // Takes the session's title from the short-title cache (in place of `Inputs::shortTitle`)
    // and redraws the head whenever the cache gains a title. The cache outlives the section.
    void observeTitles(ShortTitles& titles);
    const AttentionSectionModel& model() const { return model_; }
    AttentionCardsView* cards() const { return cards_; }
    // Draws the asking agent's (or its host application's) icon; the default draws the agent's symbol.
    void setIconPainter(ProviderIconPainter painter);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyHead();

    CardController& controller_;
    ShortTitles* titles_ = nullptr;
    Subscription titlesChanged_;
    struct State {
        AttentionSnapshot snapshot;
        std::string rowID;
        AttentionSectionModel::Inputs inputs;
    };
    std::optional<State> state_;
    AttentionSectionModel model_;
    bool headShown_ = false;
    ProviderIconPainter iconPainter_;
    QWidget* icon_;
    QLabel* title_;
    TagPill* tag_;
    QLabel* age_;
    QAbstractButton* next_;
    QAbstractButton* collapse_;
    AttentionCardsView* cards_;
    kit::KeptGround ground_;
};

}  // namespace veviva::cards
