/*
 * Checks the rules that decide what a card says and which of its buttons work, without building
 * any interface. Hidden characters in previews turn into visible escapes, shortcut IDs map to keys
 * and labels, and submission states map to texts and enabled actions. The question wizard is
 * tested as a plain value: the tests set its pages, step and flags and read titles and the next
 * move back from it. Much of the wording is compared literally, so changing a text in the product
 * means changing it here as well.
 */
#include "VevivaCore/Cards/ApprovalCardPresentation.h"
#include "VevivaCore/Cards/CardShortcut.h"
#include "VevivaCore/Cards/CodexQuestionCardRules.h"
#include "VevivaCore/Cards/QuestionCardModel.h"
#include "VevivaCore/Support/VisibleText.h"

#include <gtest/gtest.h>

namespace veviva {
namespace {

using State = DesktopApprovalSubmissionState;
using Actions = DesktopApprovalPresentation::Actions;
using RequestKind = CodexAppServerPendingRequest::Kind;

// MARK: - Previews show what hides

TEST(VisibleText, HiddenCharactersBecomeEscapes) {
    struct Case {
        std::string text;
        visibletext::LineBreaks breaks;
        const char* expected;
    };
    const Case cases[] = {
        {"ls -la", visibletext::LineBreaks::keep, "ls -la"},
        {"echo ok\rrm -rf ~", visibletext::LineBreaks::keep, "echo ok\\rrm -rf ~"},
        {"printf '\x1b[2K'", visibletext::LineBreaks::keep, "printf '\\x1B[2K'"},
        {"a\tb\nc", visibletext::LineBreaks::keep, "a\tb\nc"},
        {"a\nb", visibletext::LineBreaks::escape, "a\\nb"},
        {"file\u202Etxt.exe", visibletext::LineBreaks::keep, "file\\u{202E}txt.exe"},
        {"r\u200Bm \u2066x\u2069", visibletext::LineBreaks::keep, "r\\u{200B}m \\u{2066}x\\u{2069}"},
        {"\uFEFFbom\u00ADsoft", visibletext::LineBreaks::keep, "\\u{FEFF}bom\\u{00AD}soft"},
        {"next\u0085line\u2028sep", visibletext::LineBreaks::keep, "next\\u{0085}line\\u{2028}sep"},
        {"bad \xff byte", visibletext::LineBreaks::keep, "bad \\xFF byte"},
        {"中文 émoji 🚀", visibletext::LineBreaks::keep, "中文 émoji 🚀"},
        {"del\x7f", visibletext::LineBreaks::keep, "del\\x7F"},
    };
    // The expected text doubles as the failure message because it is the readable form; the input
    // may contain characters that do not show.
    for (const auto& c : cases) EXPECT_EQ(visibletext::escaped(c.text, c.breaks), c.expected) << c.expected;
    // The literal is split because a hex escape takes every hex digit that follows, so "\x1bb"
    // would be read as one number. The pieces separate plain runs from escapes, with true marking
    // an escape.
    EXPECT_EQ(visibletext::pieces("a\x1b" "b"),
              (std::vector<visibletext::Piece>{{"a", false}, {"\\x1B", true}, {"b", false}}));
    EXPECT_FALSE(visibletext::hasInvisible("plain 中文"));
    EXPECT_TRUE(visibletext::hasInvisible("x\u200Dy"));

    // Marks piled on one letter past what any script uses show as escapes, so no layout has
    // to stack half a million of them.
    std::string piled = "e";
    // Twenty accents on one "e" give sixteen kept and four escaped. The "x" that follows starts a
    // fresh count, so its single accent stays.
    for (int i = 0; i < 20; ++i) piled += "\u0301";
    std::string expected = "e";
    for (int i = 0; i < 16; ++i) expected += "\u0301";
    for (int i = 0; i < 4; ++i) expected += "\\u{0301}";
    EXPECT_EQ(visibletext::escaped(piled + "x\u0301"), expected + "x\u0301");
    EXPECT_EQ(visibletext::escaped("Tiếng Việt ǘ"), "Tiếng Việt ǘ");
}

// MARK: - Card shortcuts

TEST(CardShortcut, IdsKeysAndKeycaps) {
    EXPECT_EQ(CardShortcut::fromID("option1"), CardShortcut::option(1));
    EXPECT_EQ(CardShortcut::fromID("option9"), CardShortcut::option(9));
    // Parsing accepts one exact spelling: "option" and a single digit from 1 to 9. Zero, ten, a
    // leading zero, a sign, a space, a capital letter and the empty string are all refused instead
    // of being normalised.
    for (const char* id : {"option", "option0", "option10", "optionx", "Allow", "ALLOW", "option+1", "option 1", "option01", ""})
        EXPECT_EQ(CardShortcut::fromID(id), std::nullopt) << id;
    EXPECT_EQ(CardShortcut::fromID("allow"), CardShortcut::allow());
    EXPECT_EQ(CardShortcut::fromID("submit"), CardShortcut::submit());
    // Round trips tie the two directions together, so a change to the ID format must be made in
    // both fromID and bindingID. The next line checks the same for the named table.
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(CardShortcut::fromID(CardShortcut::option(n).bindingID()), CardShortcut::option(n));
    for (const auto& [id, shortcut] : CardShortcuts::named()) EXPECT_EQ(shortcut.bindingID(), id);

    // The codes do not follow the digits: option 5 is 23 while option 6 is 22. They have to be
    // looked up, not calculated from the option number.
    EXPECT_EQ(CardShortcut::option(5).keyCode(), 23);
    EXPECT_EQ(CardShortcut::option(6).keyCode(), 22);
    EXPECT_EQ(CardShortcut::option(8).keyCode(), 28);
    EXPECT_EQ(CardShortcut::option(9).keyCode(), 25);
    EXPECT_EQ(CardShortcut::allow().keyCode(), 16);
    EXPECT_EQ(CardShortcut::deny().keyCode(), 45);
    // Zero is a real key code here, so it cannot double as a marker for "no key".
    EXPECT_EQ(CardShortcut::always().keyCode(), 0);
    EXPECT_EQ(CardShortcut::bypass().keyCode(), 11);
    EXPECT_EQ(CardShortcut::terminal().keyCode(), 17);
    EXPECT_EQ(CardShortcut::submit().keyCode(), 36);
    EXPECT_NE(CardShortcut::option(2), CardShortcut::option(3));

    using M = AttentionShortcutModifier;
    // The modifier names are shown in their Linux form: command as Super, option as Alt, control
    // as Ctrl. Submit displays the return arrow. The last two checks show that either flag being
    // false is enough to remove the keycap.
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::submit(), true, true, M::command), "Super+\u21A9");
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::option(2), true, true, M::command), "Super+2");
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::option(3), true, true, M::option), "Alt+3");
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::allow(), true, true, M::control), "Ctrl+Y");
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::allow(), false, true, M::command), std::nullopt);
    EXPECT_EQ(CardShortcuts::keycap(CardShortcut::allow(), true, false, M::command), std::nullopt);
}

// MARK: - Approval card presentation

TEST(ApprovalCardPresentation, ActionsFollowTheSubmissionState) {
    struct Case {
        const char* name;
        bool canDecide, canAllow, canDeny;
        State state;
        Actions expected;
    };
    // Idle and failed pass the offered allow and deny on; sending and uncertain withdraw both, so
    // a decision cannot be submitted twice. Only sending sets the fourth flag. A failure keeps the
    // first flag true even when nothing is offered, so its message has a place to appear. An empty
    // reason selects a shorter sentence instead of leaving a colon with nothing after it.
    const Case cases[] = {
        {"idle, allow only", true, true, false, {}, {true, true, false, false, std::nullopt}},
        {"idle, nothing offered", false, false, false, {}, {false, false, false, false, std::nullopt}},
        {"failed without message", false, false, false, {State::Kind::failed, ""},
         {true, false, false, false, "未能提交决定。"}},
        {"failed with message", true, true, true, {State::Kind::failed, "断开"},
         {true, true, true, false, "提交失败：断开"}},
        {"sending", true, true, true, {State::Kind::sending, ""},
         {true, false, false, true, "正在提交决定，等待 Codex 确认…"}},
        {"uncertain", true, true, true, {State::Kind::uncertain, "超时"},
         {true, false, false, false, "未能确认是否提交成功：超时"}},
        {"uncertain without message", true, true, true, {State::Kind::uncertain, ""},
         {true, false, false, false, "未能确认是否提交成功。"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopApprovalPresentation::actions(c.canDecide, c.canAllow, c.canDeny, c.state), c.expected) << c.name;
}

TEST(ApprovalCardPresentation, DesktopRequestsAndTheirTexts) {
    // The missing third member means that no native request is attached. Neither decision is
    // offered, and the handoff reason says that a connection will be retried.
    const auto logsOnly = DesktopApprovalPresentation::card({RequestKind::commandApproval, "ls", std::nullopt}, {});
    EXPECT_FALSE(logsOnly.canAllow || logsOnly.canDeny || logsOnly.denyEndsTurn);
    EXPECT_EQ(logsOnly.handoffReason,
              "暂未连接到这条审批的处理客户端，无法直接提交决定；Zadadizu 会自动重试，也可打开 Codex 处理。");
    // The note is put together from the handoff reason and a fixed closing sentence, which tells
    // the user that collapsing the island does not answer the request.
    EXPECT_EQ(logsOnly.note(), *logsOnly.handoffReason + "收起灵动岛不会作答。");
    EXPECT_EQ(logsOnly.title(), "申请执行命令");
    EXPECT_EQ(logsOnly.detail, "ls");

    // All three approval flags are set and the command is absent. The absent command becomes an
    // empty detail string, and because denying also ends the turn, both the button title and its
    // accessibility label say so.
    DesktopApprovalPresentation::Request permissions{RequestKind::permissionsApproval, std::nullopt,
                                                     DesktopApprovalPresentation::Request::Native{true, true, true, false}};
    const auto p = DesktopApprovalPresentation::card(permissions, {State::Kind::sending, ""});
    EXPECT_EQ(p.tool, "访问权限");
    EXPECT_EQ(p.scope, ApprovalCardPresentation::AllowScope::turn);
    EXPECT_EQ(p.detail, "");
    EXPECT_EQ(p.handoffReason, std::nullopt);
    EXPECT_EQ(p.note(), "确认前请勿重复提交；也可以打开原任务查看。收起灵动岛不会作答。");
    EXPECT_EQ(p.denyTitle(), "拒绝并结束回合");
    EXPECT_EQ(p.allowTitle(), "本回合允许");
    EXPECT_EQ(p.denyAccessibilityLabel(), "拒绝这条 Codex 审批并结束当前回合");
    EXPECT_EQ(p.allowAccessibilityLabel(), "本回合允许这条 Codex 审批");
    EXPECT_EQ(ApprovalCardTexts::appServerTool(RequestKind::permissionsApproval), "本回合所请求的权限");

    // Here the native part exists but offers nothing. That gives a different reason from the first
    // case: this kind of approval is not supported, instead of not being connected yet.
    const auto neither = DesktopApprovalPresentation::card(
        {RequestKind::fileChangeApproval, "x", DesktopApprovalPresentation::Request::Native{}}, {});
    EXPECT_EQ(neither.handoffReason, "这类审批暂不支持在 Zadadizu 提交决定，请打开 Codex 处理。");
    const auto question = DesktopApprovalPresentation::card({RequestKind::userInput, std::nullopt, std::nullopt}, {});
    EXPECT_TRUE(question.isQuestion);
    EXPECT_EQ(question.title(), "请在原客户端回答");

    // Built directly, without the desktop helper, to check the wording for a provider other than
    // Codex. The name in the labels changes with the provider, and the default allow is for a
    // single time.
    ApprovalCardPresentation claude{.provider = CodingProvider::claude, .tool = "申请执行命令"};
    EXPECT_EQ(claude.title(), "申请执行命令");
    EXPECT_EQ(claude.denyAccessibilityLabel(), "拒绝这条 Claude Code 审批");
    EXPECT_EQ(claude.denyTitle(), "拒绝");
    EXPECT_EQ(claude.allowTitle(), "允许一次");
    // After a failure the note invites another attempt and adds that the approval is still
    // waiting. In the uncertain state below that ending is missing, because nobody knows whether
    // the decision arrived.
    claude.state = {State::Kind::failed, "x"};
    EXPECT_EQ(claude.note(), "可重新提交，或打开原任务处理。收起灵动岛不会作答，审批仍在等待。");
    claude.state = {State::Kind::uncertain, ""};
    EXPECT_EQ(claude.note(), "为避免重复提交，请打开原任务核对。收起灵动岛不会作答。");
    EXPECT_EQ(claude.alwaysAllowTooltip("Bash(ls:*)"), "允许，并按 Claude Code 的建议以后不再询问：Bash(ls:*)");
    ApprovalCardPresentation idleHandoff{.provider = CodingProvider::gemini, .tool = "执行命令"};
    EXPECT_EQ(idleHandoff.note(), "当前请求需在原客户端处理。收起灵动岛不会作答。");
}

TEST(ApprovalCardPresentation, DesktopQuestionNotes) {
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({State::Kind::failed, ""}, true),
              "提交失败： 草稿已保留，连接恢复后可重试。");
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({State::Kind::uncertain, "超时"}, false),
              "未能确认回答是否提交成功：超时 请打开原任务核对，避免重复提交。");
    // Sending produces its note although the second argument is true. In the idle state, false
    // yields the text about having no connected client.
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({State::Kind::sending, ""}, true),
              "正在提交回答，等待 Codex 确认；请勿重复提交。");
    EXPECT_EQ(DesktopApprovalPresentation::questionNote({}, false),
              "暂未连接到这条问题的处理客户端，草稿已保留；Zadadizu 会自动重试。");
}

// MARK: - The question card's wizard

CardQuestion question(std::string id, bool multi = false, int options = 2) {
    CardQuestion q{.id = id, .text = "问题 " + id, .header = "", .options = {}, .multiSelect = multi,
                   .allowsOther = true, .isSecret = false};
    for (int i = 1; i <= options; ++i) q.options.push_back({"选项" + std::to_string(i), ""});
    return q;
}

// Only the fields given here are set. Editing keeps its default, and the tests rely on it being
// enabled until they switch it off.
QuestionCardModel wizard(std::vector<QuestionCardModel::Page> pages, int step, bool submitEnabled = true) {
    QuestionCardModel model;
    model.pages = std::move(pages);
    model.asker = "Claude";
    model.step = step;
    model.submitEnabled = submitEnabled;
    return model;
}

TEST(QuestionCardModel, OneQuestion) {
    auto model = wizard({{question("a"), {}, ""}}, 0);
    EXPECT_FALSE(model.isWizard());
    EXPECT_EQ(model.title(), "Claude 的提问");
    EXPECT_EQ(model.pageText(), std::nullopt);
    EXPECT_FALSE(model.showsBack());
    EXPECT_FALSE(model.showsForward());
    EXPECT_TRUE(model.showsSubmit());
    EXPECT_EQ(model.submitTitle(), "提交回答");
    // The submit button is shown but disabled, as nothing has been selected or typed.
    EXPECT_FALSE(model.submitButtonEnabled());
    model.pages[0].customText = " \n\t";
    EXPECT_FALSE(model.submitButtonEnabled());  // blank text answers nothing
    model.pages[0].customText = " 自己写 ";
    EXPECT_TRUE(model.submitButtonEnabled());
    // A valid answer alone is not enough. With submitEnabled off, the button is disabled and
    // advance does nothing, so the keyboard path cannot go round the button.
    model.submitEnabled = false;
    EXPECT_FALSE(model.submitButtonEnabled());
    EXPECT_EQ(model.advance().kind, QuestionCardModel::Advance::Kind::nothing);

    // For multiple choice the title carries the number of selected options. Clearing them changes
    // 2 to 0 and disables the button, although the title remains.
    auto multi = wizard({{question("m", true), {"选项1", "选项2"}, ""}}, 0);
    EXPECT_EQ(multi.submitTitle(), "确认选择（2）");
    multi.pages[0].selected.clear();
    EXPECT_EQ(multi.submitTitle(), "确认选择（0）");
    EXPECT_FALSE(multi.submitButtonEnabled());
}

TEST(QuestionCardModel, WizardPages) {
    // Walks one model through three questions by changing its fields in place, so each expectation
    // depends on the answers entered above it.
    auto model = wizard({{question("a"), {}, ""}, {question("b"), {}, ""}, {question("c"), {}, ""}}, 0);
    EXPECT_EQ(model.countText(), "（3 个问题）");
    EXPECT_EQ(model.pageText(), "第 1 / 3 题");
    EXPECT_FALSE(model.showsBack());
    EXPECT_TRUE(model.showsForward());
    EXPECT_EQ(model.forwardTitle(), "下一题");
    EXPECT_FALSE(model.forwardEnabled());
    model.pages[0].selected = {"选项1"};
    EXPECT_TRUE(model.forwardEnabled());
    // Steps count from 0 while the page text counts from 1, so setStep with 1 leads to the page
    // labelled 第 2 / 3 题. The model reports the move; the caller has to apply it.
    EXPECT_EQ(model.advance(), (QuestionCardModel::Advance{QuestionCardModel::Advance::Kind::setStep, 1}));
    model.editingEnabled = false;
    EXPECT_FALSE(model.forwardEnabled());
    EXPECT_EQ(model.advance().kind, QuestionCardModel::Advance::Kind::nothing);
    model.editingEnabled = true;

    // With three pages the highest index is 2, so step 7 shows "第 3 / 3 题" and the last page's
    // buttons.
    model.step = 7;  // clamped to the last page
    EXPECT_EQ(model.pageText(), "第 3 / 3 题");
    EXPECT_TRUE(model.showsBack());
    EXPECT_FALSE(model.showsForward());
    EXPECT_TRUE(model.showsSubmit());
    EXPECT_EQ(model.submitTitle(), "提交所有回答");
    // The hint concerns earlier pages that the user cannot see from the last one. Once the second
    // question has text, only the visible page is unanswered and the hint goes away.
    EXPECT_TRUE(model.showsUnansweredHint());  // the second question is open
    model.pages[1].customText = "x";
    EXPECT_FALSE(model.showsUnansweredHint());  // only the last is open: no hint, still disabled
    EXPECT_FALSE(model.submitButtonEnabled());
    model.pages[2].selected = {"选项2"};
    EXPECT_TRUE(model.submitButtonEnabled());
    EXPECT_EQ(model.advance().kind, QuestionCardModel::Advance::Kind::submit);
    // A label set from outside replaces the calculated title, which is how a session's submission
    // state can rename the button.
    model.submitLabel = "重试发送";
    EXPECT_EQ(model.submitTitle(), "重试发送");

    // On a page before the last, a multiple-choice question shows its selection count on the
    // forward button instead of 下一题.
    auto multiMiddle = wizard({{question("a", true), {"选项1"}, ""}, {question("b"), {}, ""}}, 0);
    EXPECT_EQ(multiMiddle.forwardTitle(), "确认选择（1）");
    // With no pages there is no current index and no submit button, yet the title still works.
    EXPECT_EQ(wizard({}, 0).title(), "Claude 的提问");
    EXPECT_EQ(wizard({}, 0).currentIndex(), std::nullopt);
    EXPECT_FALSE(wizard({}, 0).showsSubmit());
    QuestionCardModel nobody;
    EXPECT_EQ(nobody.title(), "需要你的回答");
    // The description is joined with a Chinese comma only if it is not empty, so the second label
    // has no trailing punctuation.
    EXPECT_EQ(QuestionCardModel::optionAccessibilityLabel(2, {"Python", "简单"}), "选项 2：Python，简单");
    EXPECT_EQ(QuestionCardModel::optionAccessibilityLabel(1, {"C++", ""}), "选项 1：C++");
}

// MARK: - Codex questions held by a session

TEST(CodexQuestionCardRules, TextsByStatus) {
    using S = CodexSubmissionStatus;
    namespace R = CodexQuestionCardRules;
    // When the first argument is false, the status has no influence: sending still offers to copy
    // and open, and the failure reason "x" does not appear in the note.
    EXPECT_EQ(R::submitLabel(false, S::sending(), "Codex"), "复制回答并打开Codex");
    EXPECT_EQ(R::note(false, S::failed("x")), "此来源无法直接答复；复制答案后在原任务的提问框中发送。");
    struct Case {
        S status;
        const char* title;
        const char* note;
        bool editable;
    };
    // Editing is open only while idle or after a failure, the two states in which sending again
    // cannot duplicate an answer. A text given with submitted replaces the whole note, the one
    // given with uncertain gets a warning appended, and a failure reason is placed inside a
    // sentence.
    const Case cases[] = {
        {S::idle(), "提交回答", "直接回答当前问题；提交前会核对原会话和问题，不进入下一轮消息队列。", true},
        {S::sending(), "发送中…", "正在交给 Codex…", false},
        {S::submitted(std::nullopt), "已提交", "答案已送达，并已在 Codex 原回合核对，无需重复发送。", false},
        {S::submitted("答案已送达，但询问面板未确认收起：x；请在原任务查看，勿重复发送答案。"), "已提交",
         "答案已送达，但询问面板未确认收起：x；请在原任务查看，勿重复发送答案。", false},
        {S::uncertain("Codex 已接收传输，但尚未在原回合确认答案。"), "请核对 Codex",
         "Codex 已接收传输，但尚未在原回合确认答案。请先到原任务核对，避免重复发送。", false},
        {S::failed("断开"), "重试发送", "发送失败：断开；可重试或在原任务回答。", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::submitLabel(true, c.status, "iTerm"), c.title);
        EXPECT_EQ(R::note(true, c.status), c.note);
        EXPECT_EQ(R::editingEnabled(c.status), c.editable) << c.title;
        EXPECT_EQ(R::submitEnabled(true, c.status), c.editable) << c.title;
        // False as the first argument disables submitting in every status of the table, including
        // idle and failed, where it would otherwise be possible.
        EXPECT_FALSE(R::submitEnabled(false, c.status));
        EXPECT_EQ(R::exitLabel(false, c.status, "iTerm"), "打开iTerm");
        // With true, leaving the card also copies the answer. Once it has been submitted the copy
        // is dropped and the label only opens the client, which avoids inviting a second send.
        EXPECT_EQ(R::exitLabel(true, c.status, "iTerm"),
                  c.status.kind == S::Kind::submitted ? "打开iTerm" : "复制回答并打开iTerm");
    }

    CodexQuestion q("选哪个？", "方向", {{"甲", "第一"}, {"乙", ""}}, false, "item", std::nullopt, 0);
    // The conversion keeps the question's ID, so an answer given on the card can be matched to the
    // original question. Options keep their order and their descriptions, including the empty one.
    const auto questions = R::questions({q});
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].id, q.id);
    EXPECT_EQ(questions[0].text, "选哪个？");
    EXPECT_EQ(questions[0].header, "方向");
    EXPECT_EQ(questions[0].options, (std::vector<CardQuestion::Option>{{"甲", "第一"}, {"乙", ""}}));
    EXPECT_FALSE(questions[0].multiSelect || questions[0].isSecret || questions[0].allowsOther);
}

}  // namespace
}  // namespace veviva
