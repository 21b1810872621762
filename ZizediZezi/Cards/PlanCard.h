#pragma once
// A plan that waits for the user: the rendered plan (collapsed past twelve blocks), the four
// modes to carry it out in, a field for what should change instead, the plan file and copy
// buttons, and the way back to the agent's own client. Its only state is the typed feedback,
// whether a long plan shows whole, and the field's focus.
#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Cards/PlanMarkdown.h"
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "VevivaCore/Sessions/CodingSession.h"

#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace veviva::cards {

class AnswerField;
class CardButton;
class OptionRow;
class PlanMarkdownView;

struct PlanCardActions {
    struct Original {
        QString label;
        std::function<void()> action;
    };
    std::function<void(const AgentHookAdapter::PlanDecision&)> decide;  // empty: the plan is handled elsewhere
    std::function<void()> openFile;                                     // empty: no plan file
    std::function<void()> copy;                                         // empty: no copy
    std::optional<Original> original;
    std::function<void()> focusInput;
    std::function<std::optional<QString>(const CardShortcut&)> keycap;  // empty: no keycaps
};

class PlanCard : public QWidget {
public:
    static constexpr std::size_t longPlanBlocks = 12;
    static constexpr int collapsedHeight = 260;

    PlanCard(CodingProvider provider, std::vector<PlanMarkdown::Block> blocks, std::optional<std::string> note,
             PlanCardActions actions, QWidget* parent = nullptr);

    // The same card (same identity) with newer contents: the view state stays.
    void setActions(PlanCardActions actions);
    void refreshKeycaps();

    bool isLong() const { return blocks_.size() > longPlanBlocks; }
    bool collapsed() const { return isLong() && !showsAll_; }
    void setShowsAll(bool showsAll);
    QString feedback() const;
    void revise();
    // "Claude" for Claude Code, else the agent's display name.
    QString agentName() const;

private:
    std::optional<QString> keycap(const CardShortcut& shortcut) const;

    CodingProvider provider_;
    std::vector<PlanMarkdown::Block> blocks_;
    PlanCardActions actions_;
    bool showsAll_ = false;

    QWidget* clip_ = nullptr;
    PlanMarkdownView* markdown_ = nullptr;
    QWidget* fade_ = nullptr;
    QAbstractButton* toggle_ = nullptr;
    std::vector<OptionRow*> modes_;
    AnswerField* feedback_ = nullptr;
    CardButton* revise_ = nullptr;
    CardButton* original_ = nullptr;
};

}  // namespace veviva::cards
