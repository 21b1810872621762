#pragma once
// The rules of the one question card of the island: which page shows, what its header,
// buttons and hint read, when they are enabled, and what Return in a free-text field does.
// The card holds no answers: the chosen labels and the typed text come from its builder.
#include <optional>
#include <string>
#include <vector>

namespace veviva {

// One question as the question cards show it, whatever its source.
struct CardQuestion {
    struct Option {
        std::string label;
        std::string description;
        bool operator==(const Option&) const = default;
    };
    std::string id;
    std::string text;
    std::string header;
    std::vector<Option> options;
    bool multiSelect = false;
    bool allowsOther = false;
    bool isSecret = false;
    bool operator==(const CardQuestion&) const = default;
};

struct QuestionCardModel {
    // What the card knows of each question, in page order.
    struct Page {
        CardQuestion question;
        std::vector<std::string> selected;  // the chosen option labels
        std::string customText;             // the typed answer, "" when none
    };

    std::vector<Page> pages;
    std::string asker;
    bool editingEnabled = true;
    std::optional<std::string> submitLabel;
    bool submitEnabled = false;
    int step = 0;

    static bool isAnswered(const Page& page);

    bool isWizard() const { return pages.size() >= 2; }
    // The page shown; nothing with no questions or a page outside the list.
    std::optional<int> currentIndex() const;
    const Page* current() const;

    std::string title() const;                     // "Codex 的提问", "需要你的回答"
    std::optional<std::string> countText() const;  // "（3 个问题）" in a wizard
    std::optional<std::string> pageText() const;   // "第 2 / 3 题" in a wizard

    bool showsBack() const;
    bool showsForward() const;
    bool showsSubmit() const;
    std::string forwardTitle() const;
    bool forwardEnabled() const;
    std::string submitTitle() const;
    bool submitButtonEnabled() const;
    bool allAnswered() const;
    bool showsUnansweredHint() const;  // "请回答所有问题" on a wizard's last page

    // What Return in a free-text field does.
    struct Advance {
        enum class Kind { nothing, setStep, submit };
        Kind kind = Kind::nothing;
        int step = 0;
        bool operator==(const Advance&) const = default;
    };
    Advance advance() const;

    // The spoken label and value of an option row.
    static std::string optionAccessibilityLabel(int index, const CardQuestion::Option& option);
};

}  // namespace veviva
