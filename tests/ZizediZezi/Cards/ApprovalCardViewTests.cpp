/*
 * Builds approval cards, tool previews and card text, then checks the parts found by object name,
 * their texts, whether they are enabled and what a click calls. A presentation and a set of
 * actions from Recorder go into a card, which is placed in a Ground before anything is looked up.
 * The actions append a word to the Recorder's list, so a test clicks buttons and compares that
 * list. The last test uses CardText alone and counts how often it measures its height.
 */
#include "ZizediZezi/Cards/ApprovalCard.h"
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/CardText.h"
#include "ZizediZezi/Cards/ToolPreviewView.h"
#include "tests/ZizediZezi/Cards/CardTestSupport.h"

#include <gtest/gtest.h>

namespace veviva::cards {
namespace {

using State = DesktopApprovalSubmissionState;
using cardtest::find;

// Keeps the names of the callbacks that ran, in call order. The actions hold `this`, so a Recorder
// has to outlive the card that uses them and stay where it is. The tests declare it before the
// Ground, so it is destroyed after it.
struct Recorder {
    std::vector<std::string> calls;
    // Deciding, leaving for the terminal and the keycaps are set either way. Without `extras`, the
    // always-allow, bypass and pending offers stay unset.
    ApprovalCardActions actions(bool extras) {
        ApprovalCardActions a;
        a.decide = [this](bool allow) { calls.push_back(allow ? "allow" : "deny"); };
        a.elsewhere = ApprovalCardActions::Exit{"前往终端", [this] { calls.push_back("exit"); }};
        if (extras) {
            a.alwaysAllow = ApprovalCardActions::AlwaysAllow{"Bash(npm test:*)", [this] { calls.push_back("always"); }};
            a.bypass = [this] { calls.push_back("bypass"); };
            a.pending = ApprovalCardActions::Pending{3, [this] { calls.push_back("allowAll"); },
                                                     [this] { calls.push_back("denyAll"); }};
        }
        a.keycap = [](const CardShortcut& s) -> std::optional<QString> {
            return QString::fromStdString("Super+" + s.keycapKey());
        };
        return a;
    }
};

// Sets both a detail and a preview, so the card has to choose between them.
ApprovalCardPresentation hookCommand() {
    ApprovalCardPresentation p;
    p.provider = CodingProvider::claude;
    p.tool = "执行命令";
    p.detail = "npm test";
    p.canAllow = p.canDeny = true;
    // The bare `\r` would send a terminal back to the start of the line, where the text after it
    // overdraws the `npm test` part. The card has to show it as a backslash and an r.
    p.preview = ToolPreview{ToolPreview::Command{"npm test -- --watch=false && echo \"完成\"\rrm -rf ~/.cache"},
                            "{\n  \"description\": \"运行单元测试\",\n  \"timeout\": 120000\n}"};
    return p;
}

TEST(ApprovalCardView, IdleHookCommandWithEveryOffer) {
    kittest::QuietAnimations quiet;
    Recorder recorder;
    auto* card = new ApprovalCard(hookCommand(), recorder.actions(true));
    cardtest::Ground ground(card, 460);
    cardtest::shoot(ground, "approval-idle-command");
    EXPECT_EQ(cardtest::textOf(*card, "title"), "申请执行命令");
    EXPECT_EQ(cardtest::textOf(*card, "island.card.deny"), "拒绝");
    EXPECT_EQ(cardtest::textOf(*card, "island.card.allow"), "允许一次");
    EXPECT_EQ(cardtest::textOf(*card, "pendingCount"), "3 个待审批");
    EXPECT_EQ(find(*card, "footnote"), nullptr);
    EXPECT_EQ(find(*card, "statusLine"), nullptr);
    EXPECT_NE(find(*card, "toolPreview"), nullptr);
    EXPECT_EQ(find(*card, "detail"), nullptr);  // the preview wins
    EXPECT_EQ(find<CardButton>(*card, "island.card.allow")->keycap(), QString("Super+Y"));
    EXPECT_EQ(find<CardButton>(*card, "bypassButton")->role(), CardButton::Role::danger);
    EXPECT_EQ(find<CardButton>(*card, "exitButton")->role(), CardButton::Role::normal);
    // The carriage return in the command shows as an escape, not as a line that redraws.
    EXPECT_TRUE(find<CardText>(*card, "command")->toPlainText().contains("\\r"));
    // The click order differs from the order in which the actions are set, and the list must match
    // it word for word. A button wired to the wrong callback, or calling twice, breaks the
    // comparison.
    for (const char* name : {"island.card.deny", "island.card.allow", "alwaysAllowButton", "bypassButton", "exitButton",
                             "denyAllButton", "allowAllButton"})
        cardtest::click(find(*card, name));
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"deny", "allow", "always", "bypass", "exit", "denyAll", "allowAll"}));
}

// A tool's name is the agent's text too: the title shows its hidden characters.
TEST(ApprovalCardView, TitleShowsHiddenCharacters) {
    kittest::QuietAnimations quiet;
    Recorder recorder;
    ApprovalCardPresentation p = hookCommand();
    // U+202E makes the text after it run right to left, so drawn raw `txt.exe` would read as
    // `exe.txt`. This name also starts with 申请 already, and the title is expected not to add it
    // again, while 执行命令 above becomes 申请执行命令.
    p.tool = "申请使用工具：mcp__files\u202Etxt.exe";
    p.preview.reset();
    auto* card = new ApprovalCard(p, recorder.actions(false));
    cardtest::Ground ground(card, 460);
    EXPECT_EQ(cardtest::textOf(*card, "title"), "申请使用工具：mcp__files\\u{202E}txt.exe");
}

TEST(ApprovalCardView, DesktopSubmissionStates) {
    kittest::QuietAnimations quiet;
    DesktopApprovalPresentation::Request request{CodexAppServerPendingRequest::Kind::commandApproval, "git push origin main",
                                                 DesktopApprovalPresentation::Request::Native{true, true, true, false}};
    struct Case {
        const char* name;
        State state;
        bool enabled;
        const char* status;
    };
    // While sending or uncertain the decision may already have arrived, so both buttons are locked
    // against a second answer. After a failure they open again for another try. The state's
    // message follows a fixed prefix: 连接已断开 shows as 提交失败：连接已断开. Sending has an empty message and
    // a text of its own.
    const Case cases[] = {
        {"sending", {State::Kind::sending, ""}, false, "正在提交决定，等待 Codex 确认…"},
        {"failed", {State::Kind::failed, "连接已断开"}, true, "提交失败：连接已断开"},
        {"uncertain", {State::Kind::uncertain, "超时未确认"}, false, "未能确认是否提交成功：超时未确认"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto actions = recorder.actions(false);
        actions.allowForSession = [&recorder] { recorder.calls.push_back("session"); };
        auto* card = new ApprovalCard(DesktopApprovalPresentation::card(request, c.state), actions);
        cardtest::Ground ground(card, 460);
        cardtest::shoot(ground, std::string("approval-desktop-") + c.name);
        EXPECT_EQ(cardtest::textOf(*card, "island.card.deny"), "拒绝并结束回合") << c.name;
        EXPECT_EQ(find(*card, "island.card.deny")->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(find(*card, "island.card.allow")->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(cardtest::textOf(*card, "statusText"), c.status);
        EXPECT_EQ(find(*card, "spinner") != nullptr, c.state.kind == State::Kind::sending) << c.name;
        EXPECT_NE(find(*card, "footnote"), nullptr) << c.name;
        cardtest::click(find(*card, "island.card.allow"));
        // After `failed` the click records "allow". In the other two states the list must stay
        // empty.
        EXPECT_EQ(recorder.calls.empty(), !c.enabled) << c.name;  // a disabled button does nothing
    }
}

TEST(ApprovalCardView, KnownOnlyFromTheLogs) {
    kittest::QuietAnimations quiet;
    Recorder recorder;
    // With nullopt where the test above passes a Native, the request cannot be answered from the
    // card. Both decision buttons are absent, and the exit button takes the primary role it does
    // not have on the hook card.
    auto* card =
        new ApprovalCard(DesktopApprovalPresentation::card(
                             {CodexAppServerPendingRequest::Kind::fileChangeApproval, "修改 src/app.ts", std::nullopt}, {}),
                         recorder.actions(false));
    cardtest::Ground ground(card, 460);
    cardtest::shoot(ground, "approval-desktop-logs-only");
    EXPECT_EQ(find(*card, "island.card.deny"), nullptr);
    EXPECT_EQ(find(*card, "island.card.allow"), nullptr);
    EXPECT_EQ(find<CardButton>(*card, "exitButton")->role(), CardButton::Role::primary);
    EXPECT_TRUE(cardtest::textOf(*card, "footnote").endsWith("收起灵动岛不会作答。"));
    EXPECT_NE(find(*card, "detail"), nullptr);
}

TEST(ApprovalCardView, PreviewsOfEveryKind) {
    kittest::QuietAnimations quiet;
    std::string before, after;
    for (int i = 1; i <= 40; ++i) {
        before += "  const line" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
        after += (i % 7 == 0 ? "  const 第" + std::to_string(i) + "行 = 重新计算("
                             : "  const line" + std::to_string(i) + " = compute(") +
                 std::to_string(i) + ");\n";
    }
    // Each result of make is dereferenced at once, so the tool name and the fields given here must
    // be ones it turns into a preview.
    const std::vector<std::pair<std::string, ToolPreview>> previews = {
        {"diff-long", *ToolPreview::make(
                          "Edit", Json{{"file_path", "/home/dev/projects/very/long/folder/path/src/components/计算模块.ts"},
                                       {"old_string", before},
                                       {"new_string", after}})},
        {"new-file", *ToolPreview::make("Write", Json{{"file_path", "README.md"}, {"content", "# 标题\n\n第一段说明。\n"}})},
        {"link", *ToolPreview::make("WebSearch",
                                    Json{{"query", "Qt 文本表格 行高"}, {"allowed_domains", Json::array({"doc.qt.io"})}})},
        {"bidi-path", *ToolPreview::make("Write", Json{{"file_path", "/tmp/invoice\u202Etxt.exe"}, {"content", "x"}})},
    };
    for (const auto& [name, preview] : previews) {
        auto* view = new ToolPreviewView(preview);
        cardtest::Ground ground(view, 460);
        cardtest::shoot(ground, "preview-" + name);
        EXPECT_GT(view->height(), 30) << name;
    }
    // Empty input still gives both counts. The minus is U+2212, not the ASCII hyphen, so a plain
    // "-0" would not match.
    EXPECT_EQ(ToolPreviewView::diffBadge({}), "+0 \u22120");
}

}  // namespace
}  // namespace veviva::cards

namespace veviva::cards {
namespace {

// Layouts ask a text's height many times while a card is built: each width is measured once
// and kept until the text or its font changes, and the kept heights are the true ones.
TEST(CardText, EachWidthMeasuredOncePerContent) {
    kittest::QuietAnimations quiet;
    CardText text;
    QTextCursor cursor(text.document());
    // The text goes in through a cursor on the document, not through a setter of the view, so the
    // kept heights have to be dropped when the document itself changes.
    CardText::appendVisible(cursor, "git commit -m 'a long message that wraps at narrow widths' && git push origin main",
                            QTextCharFormat());
    const int wide = text.heightForWidth(600);
    const int narrow = text.heightForWidth(120);
    text.sizeHint();
    EXPECT_GT(narrow, wide) << "narrower wraps into more lines";
    // Read only after both widths and the size hint have been asked for once. The nine calls in
    // the loop must then all be answered from kept values, whereas an earlier reading would count
    // the first measurements too.
    const int measured = text.measurements();
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(text.heightForWidth(600), wide);
        EXPECT_EQ(text.heightForWidth(120), narrow);
        text.sizeHint();
    }
    EXPECT_EQ(text.measurements(), measured) << "asked again, nothing is measured again";

    CardText::appendVisible(cursor, "\nand one more line", QTextCharFormat());
    EXPECT_GT(text.heightForWidth(600), wide) << "new text is measured anew";
    // The check above has already measured width 600 for the new text, so asking again must leave
    // the count as it is.
    const int afterText = text.measurements();
    text.heightForWidth(600);
    EXPECT_EQ(text.measurements(), afterText);
    QFont larger = text.font();
    // Works only for a font sized in points: pointSizeF() is -1 for one sized in pixels, and Qt
    // ignores a size that is not positive.
    larger.setPointSizeF(larger.pointSizeF() * 2);
    const int before = text.heightForWidth(600);
    text.setFont(larger);
    EXPECT_GT(text.heightForWidth(600), before) << "a larger font, measured anew";
}

}  // namespace
}  // namespace veviva::cards
