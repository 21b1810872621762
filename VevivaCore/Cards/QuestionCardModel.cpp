/*
 * Works out what the question card displays and allows from its pages, the current step and the
 * enabling flags, without changing them. currentIndex turns the raw step into a usable page index,
 * and the page text, buttons and titles build on it. isAnswered is the shared test behind the
 * enabled states and the hint. advance returns the action for Return as a value, and the caller
 * has to carry it out.
 */
#include "VevivaCore/Cards/QuestionCardModel.h"

#include "VevivaCore/Support/Text.h"

#include <algorithm>

namespace veviva {

bool QuestionCardModel::isAnswered(const Page& page) {
    if (!page.selected.empty()) return true;
    // Typed text counts only if something is left after trimming, so a lone space answers nothing.
    return !text::trim(page.customText).empty();
}

std::optional<int> QuestionCardModel::currentIndex() const {
    if (pages.empty()) return std::nullopt;
    const int last = static_cast<int>(pages.size()) - 1;
    // A step past the end shows the last page: with 3 pages, step 5 gives min(5, 2) = 2. A
    // negative step is not clamped and gives nothing.
    const int index = std::min(step, last);
    if (index < 0) return std::nullopt;
    return index;
}

const QuestionCardModel::Page* QuestionCardModel::current() const {
    const auto index = currentIndex();
    return index ? &pages[static_cast<std::size_t>(*index)] : nullptr;
}

std::string QuestionCardModel::title() const { return asker.empty() ? "需要你的回答" : asker + " 的提问"; }

std::optional<std::string> QuestionCardModel::countText() const {
    if (!isWizard()) return std::nullopt;
    return "（" + std::to_string(pages.size()) + " 个问题）";
}

std::optional<std::string> QuestionCardModel::pageText() const {
    if (!isWizard()) return std::nullopt;
    const auto index = currentIndex();
    if (!index) return std::nullopt;
    return "第 " + std::to_string(*index + 1) + " / " + std::to_string(pages.size()) + " 题";
}

bool QuestionCardModel::showsBack() const {
    const auto index = currentIndex();
    return isWizard() && index && *index > 0;
}

bool QuestionCardModel::showsForward() const {
    const auto index = currentIndex();
    return isWizard() && index && *index < static_cast<int>(pages.size()) - 1;
}

bool QuestionCardModel::showsSubmit() const {
    const auto index = currentIndex();
    return index && *index == static_cast<int>(pages.size()) - 1;
}

std::string QuestionCardModel::forwardTitle() const {
    const Page* page = current();
    // Counts chosen labels only; two labels plus typed text still read 2.
    if (page && page->question.multiSelect) return "确认选择（" + std::to_string(page->selected.size()) + "）";
    return "下一题";
}

bool QuestionCardModel::forwardEnabled() const {
    const Page* page = current();
    return page && isAnswered(*page) && editingEnabled;
}

std::string QuestionCardModel::submitTitle() const {
    if (submitLabel) return *submitLabel;
    if (isWizard()) return "提交所有回答";
    const Page* page = current();
    if (page && page->question.multiSelect) return "确认选择（" + std::to_string(page->selected.size()) + "）";
    return "提交回答";
}

bool QuestionCardModel::allAnswered() const {
    // True with no pages, but showsSubmit is false then.
    return std::all_of(pages.begin(), pages.end(), [](const Page& page) { return isAnswered(page); });
}

bool QuestionCardModel::submitButtonEnabled() const { return allAnswered() && submitEnabled; }

bool QuestionCardModel::showsUnansweredHint() const {
    if (!isWizard() || !showsSubmit()) return false;
    // The last page is left out because the user is still on it. The wizard check above guarantees
    // two pages, so end() - 1 is valid.
    return !std::all_of(pages.begin(), pages.end() - 1, [](const Page& page) { return isAnswered(page); });
}

QuestionCardModel::Advance QuestionCardModel::advance() const {
    const auto index = currentIndex();
    if (!index || !editingEnabled) return {};
    if (*index == static_cast<int>(pages.size()) - 1) {
        if (allAnswered() && submitEnabled) return {Advance::Kind::submit, 0};
        return {};
    }
    // The last page returned above, so the next index exists: page 0 of 3 gives setStep 1.
    if (isAnswered(pages[static_cast<std::size_t>(*index)])) return {Advance::Kind::setStep, *index + 1};
    return {};
}

std::string QuestionCardModel::optionAccessibilityLabel(int index, const CardQuestion::Option& option) {
    std::string text = "选项 " + std::to_string(index) + "：" + option.label;
    if (!option.description.empty()) text += "，" + option.description;
    return text;
}

}  // namespace veviva
