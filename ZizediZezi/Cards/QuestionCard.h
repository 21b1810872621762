#pragma once
// The one question card of the island, for every source of questions: one question per page
// with its options and, where the question allows it, a free-text field (masked for a secret
// answer, which is never copied out of it). The card keeps no answers: it shows what its
// builder hands in and reports every pick, edit, page turn and submit back.
#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Cards/QuestionCardModel.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace veviva::cards {

class CardButton;
class OptionRow;

struct QuestionCardActions {
    std::function<void(const CardQuestion&, const CardQuestion::Option&)> choose;
    // Empty: the card shows no free-text field.
    std::function<void(const CardQuestion&, const std::string&)> setCustomText;
    std::function<void()> focusInput;
    QString elsewhereLabel;
    std::function<void()> elsewhere;
    std::function<void()> submit;
    std::function<void(int)> setStep;
    std::function<std::optional<QString>(const CardShortcut&)> keycap;
};

class QuestionCard : public QWidget {
public:
    QuestionCard(QuestionCardModel model, std::optional<std::string> note, QuestionCardActions actions,
                 QWidget* parent = nullptr);

    // A new state from the builder; the current page's field keeps its focus and cursor.
    void setModel(QuestionCardModel model, std::optional<std::string> note);
    const QuestionCardModel& model() const { return model_; }
    void setActions(QuestionCardActions actions) { actions_ = std::move(actions); }

    // Return in a free-text field: the next page, or the submit on the last.
    void advance();
    void refreshKeycaps();
    const std::optional<std::string>& focusedQuestionID() const { return focusedQuestionID_; }
    void setFocusedQuestion(const std::string& id);

private:
    void buildPage();
    void updatePage();
    void updateChrome();
    QWidget* answerField(const QuestionCardModel::Page& page);

    QuestionCardModel model_;
    std::optional<std::string> note_;
    QuestionCardActions actions_;
    std::optional<std::string> focusedQuestionID_;

    QLabel* countLabel_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QVBoxLayout* pageSlot_ = nullptr;
    QWidget* page_ = nullptr;
    std::optional<CardQuestion> pageQuestion_;
    std::vector<OptionRow*> rows_;
    QWidget* field_ = nullptr;  // the editor inside the field row
    QLabel* noteLabel_ = nullptr;
    CardButton* back_ = nullptr;
    CardButton* forward_ = nullptr;
    CardButton* submit_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace veviva::cards
