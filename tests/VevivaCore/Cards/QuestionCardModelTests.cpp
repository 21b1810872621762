/*
 * Checks what a question card shows and allows in a given state. The tests fill in pages, a step
 * and flags, then ask for titles, button visibility, enabled states and the result of advancing.
 * They change fields directly between checks, so the answers must follow the current state. A
 * single page acts as a plain card, several as a wizard with forward steps and a final submit.
 */
#include "VevivaCore/Cards/QuestionCardModel.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

// Options are labelled 选项1, 选项2 and so on; the tests put these same labels into a page's
// selection.
CardQuestion question(std::string id, bool multi = false, int options = 2) {
    CardQuestion q{.id = id,
                   .text = "问题 " + id,
                   .header = "",
                   .options = {},
                   .multiSelect = multi,
                   .allowsOther = true,
                   .isSecret = false};
    for (int i = 1; i <= options; ++i) q.options.push_back({"选项" + std::to_string(i), ""});
    return q;
}

QuestionCardModel wizard(std::vector<QuestionCardModel::Page> pages, int step, bool submitEnabled = true) {
    QuestionCardModel model;
    model.pages = std::move(pages);
    model.asker = "Claude";
    model.step = step;
    model.submitEnabled = submitEnabled;
    return model;
}

TEST(QuestionCardModel, OneQuestion) {
    // A page holds the question, the selected option labels and the typed text, in that order.
    auto model = wizard({{question("a"), {}, ""}}, 0);
    EXPECT_FALSE(model.isWizard());
    EXPECT_EQ(model.title(), "Claude 的提问");
    EXPECT_EQ(model.pageText(), std::nullopt);
    EXPECT_FALSE(model.showsBack());
    EXPECT_FALSE(model.showsForward());
    EXPECT_TRUE(model.showsSubmit());
    EXPECT_EQ(model.submitTitle(), "提交回答");
    EXPECT_FALSE(model.submitButtonEnabled());
    model.pages[0].customText = " \n\t";
    EXPECT_FALSE(model.submitButtonEnabled());  // blank text answers nothing
    model.pages[0].customText = " 自己写 ";
    EXPECT_TRUE(model.submitButtonEnabled());
    // This flag overrides a complete answer: the button is disabled and advancing does nothing.
    model.submitEnabled = false;
    EXPECT_FALSE(model.submitButtonEnabled());
    EXPECT_EQ(model.advance().kind, QuestionCardModel::Advance::Kind::nothing);

    auto multi = wizard({{question("m", true), {"选项1", "选项2"}, ""}}, 0);
    // A lone multiple-choice question shows its selection count in the submit title, even at 0,
    // where the button is disabled.
    EXPECT_EQ(multi.submitTitle(), "确认选择（2）");
    multi.pages[0].selected.clear();
    EXPECT_EQ(multi.submitTitle(), "确认选择（0）");
    EXPECT_FALSE(multi.submitButtonEnabled());
}

TEST(QuestionCardModel, WizardPages) {
    auto model = wizard({{question("a"), {}, ""}, {question("b"), {}, ""}, {question("c"), {}, ""}}, 0);
    EXPECT_EQ(model.countText(), "（3 个问题）");
    EXPECT_EQ(model.pageText(), "第 1 / 3 题");
    EXPECT_FALSE(model.showsBack());
    EXPECT_TRUE(model.showsForward());
    EXPECT_EQ(model.forwardTitle(), "下一题");
    EXPECT_FALSE(model.forwardEnabled());
    model.pages[0].selected = {"选项1"};
    EXPECT_TRUE(model.forwardEnabled());
    // With page 0 answered, the result carries the target step, 1.
    EXPECT_EQ(model.advance(), (QuestionCardModel::Advance{QuestionCardModel::Advance::Kind::setStep, 1}));
    model.editingEnabled = false;
    EXPECT_FALSE(model.forwardEnabled());
    EXPECT_EQ(model.advance().kind, QuestionCardModel::Advance::Kind::nothing);
    model.editingEnabled = true;

    model.step = 7;  // clamped to the last page
    EXPECT_EQ(model.pageText(), "第 3 / 3 题");
    EXPECT_TRUE(model.showsBack());
    EXPECT_FALSE(model.showsForward());
    EXPECT_TRUE(model.showsSubmit());
    EXPECT_EQ(model.submitTitle(), "提交所有回答");
    EXPECT_TRUE(model.showsUnansweredHint());  // the second question is open
    model.pages[1].customText = "x";
    EXPECT_FALSE(model.showsUnansweredHint());  // only the last is open: no hint, still disabled
    // Submitting needs an answer on all three pages, not just the one in view.
    EXPECT_FALSE(model.submitButtonEnabled());
    model.pages[2].selected = {"选项2"};
    EXPECT_TRUE(model.submitButtonEnabled());
    EXPECT_EQ(model.advance().kind, QuestionCardModel::Advance::Kind::submit);
    // A label that has been set replaces the derived title.
    model.submitLabel = "重试发送";
    EXPECT_EQ(model.submitTitle(), "重试发送");

    auto multiMiddle = wizard({{question("a", true), {"选项1"}, ""}, {question("b"), {}, ""}}, 0);
    // On a page before the last, the multiple-choice count appears on the forward button in place
    // of 下一题.
    EXPECT_EQ(multiMiddle.forwardTitle(), "确认选择（1）");
    EXPECT_EQ(wizard({}, 0).title(), "Claude 的提问");
    // Without pages there is no current index and no submit button, yet the title still names the
    // asker.
    EXPECT_EQ(wizard({}, 0).currentIndex(), std::nullopt);
    EXPECT_FALSE(wizard({}, 0).showsSubmit());
    QuestionCardModel nobody;
    EXPECT_EQ(nobody.title(), "需要你的回答");
    EXPECT_EQ(QuestionCardModel::optionAccessibilityLabel(2, {"Python", "简单"}), "选项 2：Python，简单");
    // An empty description drops its separator as well, so the label ends with the option's name.
    EXPECT_EQ(QuestionCardModel::optionAccessibilityLabel(1, {"C++", ""}), "选项 1：C++");
}

}  // namespace
}  // namespace veviva
