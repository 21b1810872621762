/*
 * Shows the questions of a set one at a time and reports what the user does through the callbacks
 * in `actions_`. The constructor lays out a fixed frame (header, page slot, note, button row,
 * hint); `buildPage` fills the slot with widgets for the model's current question. A newer model
 * arrives through `setModel`, which either refreshes the page's widgets in place or builds the
 * page anew, then lets `updateChrome` bring the frame into line. Clicks and edits are sent out and
 * are not written into `model_` here.
 */
#include "ZizediZezi/Cards/QuestionCard.h"

#include "ZizediZezi/Cards/AnswerField.h"
#include "ZizediZezi/Cards/ButtonRow.h"
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardStyle.h"
#include "ZizediZezi/Cards/OptionRow.h"
#include "ZizediZezi/Kit/ButtonStyles.h"
#include "ZizediZezi/Kit/PanelCursor.h"
#include "ZizediZezi/Kit/TagPill.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace veviva::cards {

namespace {
using kit::Typography::Weight;
using CardStyle::qt;
}  // namespace

// The arguments are moved into the members first, so the body reads `model_` and `actions_`, not
// the emptied parameters. Labels start blank because `updateChrome` fills them. It has to run
// last, as it uses the labels and buttons made above it, and `buildPage` needs `pageSlot_`.
QuestionCard::QuestionCard(QuestionCardModel model, std::optional<std::string> note, QuestionCardActions actions,
                           QWidget* parent)
    : QWidget(parent), model_(std::move(model)), note_(std::move(note)), actions_(std::move(actions)) {
    setObjectName("questionCard");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new SymbolView("questionmark.bubble.fill", 12, CardStyle::orange(), this), 0, Qt::AlignVCenter);
    header->addWidget(CardStyle::label(CardStyle::agentLine(model_.title()), kit::Typography::font(14, Weight::semibold),
                                       Qt::white, false, this, "title"));
    countLabel_ = CardStyle::label("", kit::Typography::font(12), CardStyle::white(0.5), false, this, "questionCount");
    header->addWidget(countLabel_);
    header->addStretch(1);
    header->addSpacing(8);
    pageLabel_ = CardStyle::label("", kit::Typography::font(11.5, Weight::medium, true), CardStyle::white(0.6), false, this,
                                  "pageIndicator");
    header->addWidget(pageLabel_);
    stack->addLayout(header);

    // A layout of its own keeps the page's place between header and note, so a rebuilt page lands
    // there and not at the end of the stack.
    pageSlot_ = new QVBoxLayout;
    pageSlot_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(pageSlot_);

    noteLabel_ = CardStyle::label("", kit::Typography::font(11.5), CardStyle::white(0.55), true, this, "note");
    stack->addWidget(noteLabel_);

    auto* actionsRow = new ButtonRow(8, 8);
    auto* exit = new kit::FillButton({0, 0, 0}, this);
    exit->setText(actions_.elsewhereLabel);
    exit->setTextColour(QColor(255, 255, 255, 140));
    exit->setObjectName("exitButton");
    exit->setCursor(Qt::PointingHandCursor);
    exit->setFont(kit::Typography::font(12, Weight::medium));
    kit::HoverCursor::attach(exit, PanelCursorShape::link);
    // The callback is looked up at the click, not copied at connection, so the one then held in
    // `actions_` runs.
    connect(exit, &QPushButton::clicked, this, [this] {
        if (actions_.elsewhere) actions_.elsewhere();
    });
    actionsRow->addLeading(exit);
    back_ = new CardButton("上一题", std::nullopt, CardButton::Role::normal, false, this);
    back_->setObjectName("backButton");
    // Steps are relative to the model's index: from index 2 this asks for step 1, and the forward
    // button for step 3. Neither checks the ends of the range; they rely on `showsBack()` and
    // `showsForward()` to hide the button where there is no such step.
    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (const auto index = model_.currentIndex(); index && actions_.setStep) actions_.setStep(*index - 1);
    });
    actionsRow->addTrailing(back_);
    forward_ = new CardButton("下一题", std::nullopt, CardButton::Role::primary, false, this);
    forward_->setObjectName("forwardButton");
    connect(forward_, &QAbstractButton::clicked, this, [this] {
        if (const auto index = model_.currentIndex(); index && actions_.setStep) actions_.setStep(*index + 1);
    });
    actionsRow->addTrailing(forward_);
    submit_ = new CardButton("提交回答", std::nullopt, CardButton::Role::primary, false, this);
    submit_->setObjectName("submitButton");
    connect(submit_, &QAbstractButton::clicked, this, [this] {
        if (actions_.submit) actions_.submit();
    });
    actionsRow->addTrailing(submit_);
    stack->addLayout(actionsRow);

    hint_ = CardStyle::label("请回答所有问题", kit::Typography::font(11.5, Weight::medium), CardStyle::orange(), false, this,
                             "unansweredHint");
    stack->addWidget(hint_);

    buildPage();
    updateChrome();
}

// The whole question is compared, not just its id, so a reworded question gets a new page. For an
// equal one the widgets stay, since a rebuild would destroy the field the user may be typing in.
// `current()` is read after the move because its page belongs to the new model.
void QuestionCard::setModel(QuestionCardModel model, std::optional<std::string> note) {
    model_ = std::move(model);
    note_ = std::move(note);
    const QuestionCardModel::Page* page = model_.current();
    const bool samePage = page && pageQuestion_ && page->question == *pageQuestion_;
    if (samePage) updatePage();
    else buildPage();
    updateChrome();
}

// Reports only a change of question: focusing A, A, B, A calls `focusInput` three times.
void QuestionCard::setFocusedQuestion(const std::string& id) {
    if (focusedQuestionID_ == id) return;
    focusedQuestionID_ = id;
    if (actions_.focusInput) actions_.focusInput();
}

// Needs `page_` to exist already, as it becomes the field's parent. The stored text goes in before
// `onEdited` is set, so filling the field cannot be reported as the user's edit.
QWidget* QuestionCard::answerField(const QuestionCardModel::Page& page) {
    AnswerField::Options options;
    options.secret = page.question.isSecret;
    options.placeholder = page.question.isSecret ? "输入回答" : "输入或粘贴回答...";
    auto* field = new AnswerField(options, page_);
    field->setText(qt(page.customText));
    // A copy, because `page` points into `model_`, which `setModel` replaces while the callbacks
    // live on.
    const CardQuestion question = page.question;
    field->onEdited = [this, question](const QString& text) {
        if (actions_.setCustomText) actions_.setCustomText(question, text.toStdString());
    };
    field->onSubmit = [this] { advance(); };
    field->onFocused = [this, id = question.id] { setFocusedQuestion(id); };
    field_ = field;
    return field;
}

void QuestionCard::buildPage() {
    // A click on a row of this page may lead to the rebuild, so the page is deleted later, once
    // its signal has returned. Hiding it at once frees its room for the new page.
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = nullptr;
    // These point to children of the old page; left in place, `updatePage` and `refreshKeycaps`
    // would reach deleted widgets.
    rows_.clear();
    field_ = nullptr;
    pageQuestion_.reset();
    const QuestionCardModel::Page* page = model_.current();
    if (!page) return;
    pageQuestion_ = page->question;
    page_ = new QWidget(this);
    page_->setObjectName("questionPage");
    auto* stack = new QVBoxLayout(page_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(9);
    const CardQuestion& question = page->question;
    if (!question.header.empty() || question.multiSelect) {
        auto* tags = new QHBoxLayout;
        tags->setSpacing(6);
        if (!question.header.empty())
            tags->addWidget(new TagPill(CardStyle::agentLine(question.header), CardStyle::white(0.7), page_));
        if (question.multiSelect) tags->addWidget(new TagPill("多选", CardButton::blue(), page_));
        tags->addStretch(1);
        stack->addLayout(tags);
    }
    stack->addWidget(CardStyle::label(CardStyle::agentText(question.text), kit::Typography::font(13.5, Weight::semibold),
                                      Qt::white, true, page_, "questionText"));
    auto* options = new QVBoxLayout;
    options->setSpacing(6);
    for (std::size_t p = 0; p < question.options.size(); ++p) {
        const auto& option = question.options[p];
        // A choice is known by its label, so options with equal labels show as chosen together.
        const bool chosen = std::find(page->selected.begin(), page->selected.end(), option.label) != page->selected.end();
        std::optional<QString> keycap;
        // Shortcuts count from one and stop at nine: `p` = 0 asks for option 1, `p` = 8 for option
        // 9, and a tenth row has no keycap.
        if (p < 9 && actions_.keycap) keycap = actions_.keycap(CardShortcut::option(static_cast<int>(p) + 1));
        auto* row = new OptionRow(static_cast<int>(p) + 1, CardStyle::agentText(option.label),
                                  CardStyle::agentText(option.description), chosen, question.multiSelect, keycap, page_);
        row->setEnabled(model_.editingEnabled);
        connect(row, &QAbstractButton::clicked, this, [this, question, option] {
            if (actions_.choose) actions_.choose(question, option);
        });
        rows_.push_back(row);
        options->addWidget(row);
    }
    stack->addLayout(options);
    // Without a callback to take the text, the field is left out even if the question allows
    // another answer.
    if (question.allowsOther && actions_.setCustomText) {
        auto* field = static_cast<AnswerField*>(answerField(*page));
        field->setEditable(model_.editingEnabled);
        stack->addWidget(field);
    }
    pageSlot_->addWidget(page_);
}

// Touches only selection, typed text and whether editing is allowed: `setModel` calls it for an
// equal question, so texts and row count still hold, and `rows_[p]` matches option `p`.
void QuestionCard::updatePage() {
    const QuestionCardModel::Page* page = model_.current();
    if (!page) return;
    for (std::size_t p = 0; p < rows_.size() && p < page->question.options.size(); ++p) {
        const auto& label = page->question.options[p].label;
        rows_[p]->setSelected(std::find(page->selected.begin(), page->selected.end(), label) != page->selected.end());
        rows_[p]->setEnabled(model_.editingEnabled);
    }
    if (auto* field = static_cast<AnswerField*>(field_)) {
        // The model's text is set at each update, so a new model has to carry what `onEdited` last
        // reported, or the field is handed older text.
        field->setText(qt(page->customText));
        field->setEditable(model_.editingEnabled);
    }
}

// A label without a value is hidden, not just blanked, so it takes no room in its layout.
void QuestionCard::updateChrome() {
    countLabel_->setText(qt(model_.countText().value_or("")));
    countLabel_->setVisible(model_.countText().has_value());
    pageLabel_->setText(qt(model_.pageText().value_or("")));
    pageLabel_->setVisible(model_.pageText().has_value());
    noteLabel_->setText(qt(note_.value_or("")));
    noteLabel_->setVisible(note_.has_value());
    back_->setVisible(model_.showsBack());
    forward_->setVisible(model_.showsForward());
    forward_->setText(qt(model_.forwardTitle()));
    forward_->setEnabled(model_.forwardEnabled());
    submit_->setVisible(model_.showsSubmit());
    submit_->setText(qt(model_.submitTitle()));
    submit_->setEnabled(model_.submitButtonEnabled());
    hint_->setVisible(model_.showsUnansweredHint());
    refreshKeycaps();
}

// Asks for the keycaps again without needing a new model. Forward and submit share the submit
// shortcut, and an empty `keycap` callback clears them all.
void QuestionCard::refreshKeycaps() {
    const auto keycap = [this](const CardShortcut& shortcut) -> std::optional<QString> {
        return actions_.keycap ? actions_.keycap(shortcut) : std::nullopt;
    };
    forward_->setKeycap(keycap(CardShortcut::submit()));
    submit_->setKeycap(keycap(CardShortcut::submit()));
    for (std::size_t p = 0; p < rows_.size(); ++p)
        rows_[p]->setKeycap(p < 9 ? keycap(CardShortcut::option(static_cast<int>(p) + 1)) : std::nullopt);
    // Has the layout ask for the buttons' sizes again, as a keycap may change them.
    forward_->updateGeometry();
    submit_->updateGeometry();
}

// Runs when the answer field is submitted. The model decides between staying, moving to a step and
// submitting, whereas the forward button goes straight to the next index.
void QuestionCard::advance() {
    const auto step = model_.advance();
    switch (step.kind) {
    case QuestionCardModel::Advance::Kind::nothing: break;
    case QuestionCardModel::Advance::Kind::setStep:
        if (actions_.setStep) actions_.setStep(step.step);
        break;
    case QuestionCardModel::Advance::Kind::submit:
        if (actions_.submit) actions_.submit();
        break;
    }
}

}  // namespace veviva::cards
