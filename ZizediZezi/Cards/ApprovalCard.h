#pragma once
// One waiting permission request in the island: the title, the tool preview or the detail,
// the submission status, the footnote and the buttons. It holds no state: every press only
// calls the callback the card list gave it, which names the request on the card.
#include "VevivaCore/Cards/ApprovalCardPresentation.h"
#include "VevivaCore/Cards/CardShortcut.h"

#include <QWidget>
#include <functional>
#include <optional>

namespace veviva::cards {

class CardButton;

struct ApprovalCardActions {
    struct Exit {
        QString label;
        std::function<void()> action;
    };
    struct AlwaysAllow {
        QString summary;
        std::function<void()> action;
    };
    struct Pending {
        int count = 0;
        std::function<void()> allowAll;
        std::function<void()> denyAll;
    };

    std::function<void(bool allow)> decide;
    std::optional<Exit> elsewhere;
    std::optional<AlwaysAllow> alwaysAllow;
    std::function<void()> bypass;           // empty: not offered
    std::function<void()> allowForSession;  // empty: not offered
    std::optional<Pending> pending;
    std::function<std::optional<QString>(const CardShortcut&)> keycap;
};

class ApprovalCard : public QWidget {
public:
    ApprovalCard(ApprovalCardPresentation presentation, ApprovalCardActions actions, QWidget* parent = nullptr);

    const ApprovalCardPresentation& presentation() const { return presentation_; }
    // Asks for the keycaps again (the modifier was pressed or released).
    void refreshKeycaps();

private:
    CardButton* button(const QString& title, std::optional<CardShortcut> shortcut, int role, bool compact,
                       std::function<void()> action, const char* name, const QString& tooltip);

    ApprovalCardPresentation presentation_;
    ApprovalCardActions actions_;
    std::vector<std::pair<CardButton*, CardShortcut>> keyed_;
};

}  // namespace veviva::cards
