#include "ZizediZezi/Cards/AnswerField.h"
#include "ZizediZezi/Cards/CardButton.h"
#include "ZizediZezi/Cards/OptionRow.h"
#include "ZizediZezi/Cards/PlanCard.h"
#include "ZizediZezi/Cards/PlanMarkdownView.h"
#include "ZizediZezi/Cards/QuestionCard.h"
#include "ZizediZezi/Kit/TagPill.h"
#include "ZizediZezi/Kit/Typography.h"
#include "tests/ZizediZezi/Cards/CardTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextTable>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace veviva::cards {
namespace {

using cardtest::find;

CardQuestion question(std::string id, std::string text, std::vector<std::string> labels, bool multi = false,
                      bool secret = false, std::string header = "") {
    CardQuestion q{.id = id,
                   .text = text,
                   .header = header,
                   .options = {},
                   .multiSelect = multi,
                   .allowsOther = true,
                   .isSecret = secret};
    for (std::size_t i = 0; i < labels.size(); ++i)
        q.options.push_back({labels[i], i == 0 ? "推荐：改动最小，与现有测试一致" : ""});
    return q;
}

struct QuestionHarness {
    std::vector<std::string> calls;
    QuestionCardActions actions() {
        QuestionCardActions a;
        a.choose = [this](const CardQuestion& q, const CardQuestion::Option& o) {
            calls.push_back("choose " + q.id + " " + o.label);
        };
        a.setCustomText = [this](const CardQuestion& q, const std::string& text) {
            calls.push_back("text " + q.id + " " + text);
        };
        a.focusInput = [this] { calls.push_back("focus"); };
        a.elsewhereLabel = "在终端中回答";
        a.elsewhere = [this] { calls.push_back("exit"); };
        a.submit = [this] { calls.push_back("submit"); };
        a.setStep = [this](int step) { calls.push_back("step " + std::to_string(step)); };
        a.keycap = [](const CardShortcut& s) -> std::optional<QString> {
            return QString::fromStdString("Alt+" + s.keycapKey());
        };
        return a;
    }
};

QuestionCardModel model(std::vector<QuestionCardModel::Page> pages, int step, bool editing = true) {
    QuestionCardModel m;
    m.pages = std::move(pages);
    m.asker = "Claude";
    m.step = step;
    m.submitEnabled = true;
    m.editingEnabled = editing;
    return m;
}

TEST(QuestionCardView, WizardPages) {
    kittest::QuietAnimations quiet;
    const std::vector<QuestionCardModel::Page> pages = {
        {question("q1", "这个辅助工具用哪种语言来写？", {"Python", "C++", "Rust"}, false, false, "语言"), {"C++"}, ""},
        {question("q2", "要启用哪些功能？", {"日志", "彩色输出", "配置文件"}, true), {"日志", "配置文件"}, ""},
        {question("q3", "部署到哪里？", {"本机", "服务器"}), {}, ""},
    };
    for (int step = 0; step < 3; ++step) {
        QuestionHarness harness;
        auto* card = new QuestionCard(model(pages, step), std::nullopt, harness.actions());
        cardtest::Ground ground(card, 460);
        cardtest::shoot(ground, "question-wizard-page" + std::to_string(step + 1));
        EXPECT_EQ(cardtest::textOf(*card, "pageIndicator"), QString("第 %1 / 3 题").arg(step + 1));
        EXPECT_EQ(cardtest::textOf(*card, "questionCount"), "（3 个问题）");
        EXPECT_EQ(find(*card, "backButton")->isVisible(), step > 0);
        EXPECT_EQ(find(*card, "forwardButton")->isVisible(), step < 2);
        EXPECT_EQ(find(*card, "submitButton")->isVisible(), step == 2);
        if (step == 1) {
            EXPECT_EQ(cardtest::textOf(*card, "forwardButton"), "确认选择（2）");
        }
        if (step == 2) {
            EXPECT_EQ(cardtest::textOf(*card, "submitButton"), "提交所有回答");
            EXPECT_FALSE(find(*card, "submitButton")->isEnabled());  // the last question is open
            EXPECT_FALSE(find(*card, "unansweredHint")->isVisible());
        }
        const auto rows = cardtest::all<OptionRow>(*card);
        ASSERT_EQ(rows.size(), pages[static_cast<std::size_t>(step)].question.options.size());
        EXPECT_EQ(rows[0]->keycap(), QString("Alt+1"));
        cardtest::click(rows[1]);
        if (step < 2) {
            cardtest::click(find(*card, "forwardButton"));
        } else {
            cardtest::click(find(*card, "backButton"));
        }
        cardtest::click(find(*card, "exitButton"));
        const std::string id = "q" + std::to_string(step + 1);
        const std::string option = pages[static_cast<std::size_t>(step)].question.options[1].label;
        EXPECT_EQ(harness.calls, (std::vector<std::string>{"choose " + id + " " + option,
                                                           "step " + std::to_string(step == 2 ? 1 : step + 1), "exit"}));
    }
}

// What an agent asks shows what it holds: "Run \u202Etxt.exe\u202C?" would read "Run
// exe.txt?" and a plan's hidden characters would turn "rm -rf" around. Every text of the card
// that came from the agent shows them as escapes; the answer keeps the option as sent.
TEST(QuestionCardView, HiddenCharactersShowAsEscapes) {
    kittest::QuietAnimations quiet;
    QuestionHarness harness;
    CardQuestion asked =
        question("q1", "Run \u202Etxt.exe\u202C?", {"Yes\u200B", "No\u2066 way\u2069"}, false, false, "Bi\u202Edi");
    QuestionCardModel m = model({{asked, {}, ""}}, 0);
    m.asker = "Claude\u202E";
    auto* card = new QuestionCard(m, std::nullopt, harness.actions());
    cardtest::Ground ground(card, 460);
    cardtest::shoot(ground, "question-hidden-characters");
    EXPECT_EQ(cardtest::textOf(*card, "questionText"), "Run \\u{202E}txt.exe\\u{202C}?");
    EXPECT_EQ(cardtest::textOf(*card, "title"), "Claude\\u{202E} 的提问");
    const auto rows = cardtest::all<OptionRow>(*card);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(cardtest::textOf(*rows[0], "optionLabel"), "Yes\\u{200B}");
    EXPECT_EQ(cardtest::textOf(*rows[1], "optionLabel"), "No\\u{2066} way\\u{2069}");
    bool tagShown = false;
    for (auto* pill : cardtest::all<TagPill>(*card)) tagShown = tagShown || pill->text() == "Bi\\u{202E}di";
    EXPECT_TRUE(tagShown);
    cardtest::click(rows[0]);
    EXPECT_EQ(harness.calls, std::vector<std::string>{"choose q1 Yes\u200B"});

    // A plan's text and code, through the same escapes.
    PlanMarkdownView plan;
    plan.setBlocks(PlanMarkdown::blocks("1. rm \u202Erf-\u202C ~/build\n```\nrm -rf\u200B /\n```"), false);
    const QString shown = plan.toPlainText();
    EXPECT_TRUE(shown.contains("1. rm \\u{202E}rf-\\u{202C} ~/build")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("rm -rf\\u{200B} /")) << shown.toStdString();
    for (const char16_t hidden : {u'\u202E', u'\u202C', u'\u200B'}) EXPECT_FALSE(shown.contains(QChar(hidden)));
}

TEST(QuestionCardView, FreeTextAndSecretAnswers) {
    kittest::QuietAnimations quiet;
    QuestionHarness harness;
    auto* card = new QuestionCard(model({{question("s", "请输入部署令牌", {}, false, true), {}, "hunter2"}}, 0),
                                  std::string("令牌只会交给这一次请求。"), harness.actions());
    cardtest::Ground ground(card, 460);
    cardtest::shoot(ground, "question-secret");
    auto* secret = find<QLineEdit>(*card, "secretEditor");
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret->placeholderText(), "输入回答");
    EXPECT_EQ(secret->displayText().contains("hunter2"), false);
    // Neither copy nor cut takes a secret out of the field.
    QGuiApplication::clipboard()->setText("before");
    secret->selectAll();
    secret->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_EQ(cardtest::textOf(*card, "submitButton"), "提交回答");
    EXPECT_TRUE(find(*card, "submitButton")->isEnabled());
    // Return in the field submits a complete single question once.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(secret, &enter);
    EXPECT_EQ(harness.calls, std::vector<std::string>{"submit"});

    // Typing into a plain field reports each edit; the field keeps what was typed across updates.
    QuestionHarness plain;
    auto* open =
        new QuestionCard(model({{question("t", "还有什么要补充？", {"没有"}), {}, ""}}, 0), std::nullopt, plain.actions());
    cardtest::Ground ground2(open, 460);
    auto* editor = find<QPlainTextEdit>(*open, "textEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->placeholderText(), "输入或粘贴回答...");
    editor->insertPlainText("用中文写注释");
    EXPECT_EQ(plain.calls.back(), "text t 用中文写注释");
    open->setModel(model({{question("t", "还有什么要补充？", {"没有"}), {}, "用中文写注释"}}, 0), std::nullopt);
    EXPECT_EQ(find<QPlainTextEdit>(*open, "textEditor"), editor);  // the same field, not a new one
    EXPECT_EQ(editor->toPlainText(), "用中文写注释");
    EXPECT_TRUE(find(*open, "submitButton")->isEnabled());

    // Locked: rows and field disabled, Return does nothing.
    QuestionHarness locked;
    auto* inert = new QuestionCard(
        model({{question("a", "继续吗？", {"是", "否"}), {"是"}, ""}, {question("b", "现在吗？", {"是", "否"}), {}, ""}}, 0,
              false),
        std::string("正在交给 Codex…"), locked.actions());
    cardtest::Ground ground3(inert, 460);
    cardtest::shoot(ground3, "question-locked");
    EXPECT_FALSE(cardtest::all<OptionRow>(*inert)[0]->isEnabled());
    EXPECT_FALSE(find(*inert, "forwardButton")->isEnabled());
    inert->advance();
    cardtest::click(cardtest::all<OptionRow>(*inert)[1]);
    EXPECT_TRUE(locked.calls.empty());
}

std::vector<PlanMarkdown::Block> samplePlan() {
    return PlanMarkdown::blocks(
        "# 计划：加入问候模块\n"
        "项目需要一个 **小巧的** `greet()` 辅助函数，供命令行使用；详见 [说明](https://example.com/docs) 与 [本地](file:///etc/passwd)。\n"
        "## 步骤\n"
        "1. 新建 `greet.py`，写入 *greet(name)* 函数。\n"
        "- 添加单元测试 `test_greet.py`\n"
        "  - 覆盖空名字与 ~~旧接口~~ 新接口\n"
        "> 注意：不要改动现有的配置文件。\n"
        "---\n"
        "| 文件 | 作用 | 备注 |\n"
        "|:--|:--|--:|\n"
        "| greet.py | 问候函数 | 新增 |\n"
        "| test_greet.py | 测试 |\n"
        "```python\n"
        "def greet(name):\n"
        "    return f\"你好，{name}！\"\n"
        "```\n"
        "### 验证\n"
        "运行 `python3 -m pytest -q`，应当全部通过。\n"
        "最后提交一次。");
}

TEST(PlanMarkdownView, RendersTablesCodeAndLinks) {
    kittest::QuietAnimations quiet;
    std::vector<QUrl> opened;
    PlanMarkdownView::setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    for (bool relaxed : {false, true}) {
        auto* view = new PlanMarkdownView;
        view->setBlocks(samplePlan(), relaxed);
        cardtest::Ground ground(view, 460);
        cardtest::shoot(ground, relaxed ? "plan-markdown-relaxed" : "plan-markdown-compact");
        EXPECT_GT(view->height(), 200);
        const QString text = view->toPlainText();
        EXPECT_TRUE(text.contains("1. 新建 greet.py")) << text.toStdString();  // numbers stay in the text
        EXPECT_FALSE(text.contains("**"));
        EXPECT_FALSE(text.endsWith("\n"));
        int tables = 0;
        for (QTextFrame* frame : view->document()->rootFrame()->childFrames())
            if (auto* table = qobject_cast<QTextTable*>(frame); table && table->columns() == 3) {
                ++tables;
                EXPECT_EQ(table->rows(), 3);
                EXPECT_EQ(table->cellAt(2, 2).firstCursorPosition().block().text(), "");  // a short row is padded
            }
        EXPECT_EQ(tables, 1);
    }
    // Only http and https links open.
    EXPECT_TRUE(PlanMarkdownView::opensLink(QUrl("https://example.com/docs")));
    EXPECT_TRUE(PlanMarkdownView::opensLink(QUrl("HTTP://example.com")));
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "x-terminal:run", "https:/nohost", "/relative"})
        EXPECT_FALSE(PlanMarkdownView::opensLink(QUrl(url))) << url;
    PlanMarkdownView view;
    view.setBlocks(samplePlan(), false);
    Q_EMIT view.anchorClicked(QUrl("file:///etc/passwd"));
    Q_EMIT view.anchorClicked(QUrl("https://example.com/docs"));
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.com/docs")});
    PlanMarkdownView::setLinkOpener({});
}

TEST(PlanMarkdownView, RendersOncePerBlocksAndStyle) {
    kittest::QuietAnimations quiet;
    PlanMarkdownView view;
    view.setBlocks(samplePlan(), false);
    EXPECT_EQ(view.renderCount(), 1);
    const std::size_t before = view.cachedSizes();
    const int narrow = view.heightForWidth(300);
    view.heightForWidth(500);
    view.heightForWidth(300);
    EXPECT_EQ(view.cachedSizes(), before + 2);
    view.setBlocks(samplePlan(), false);  // a new but equal list
    EXPECT_EQ(view.renderCount(), 1);
    EXPECT_EQ(view.cachedSizes(), before + 2);
    view.setBlocks(samplePlan(), true);  // the roomier style is another rendering with its own sizes
    EXPECT_EQ(view.renderCount(), 2);
    EXPECT_LE(view.cachedSizes(), 1u);
    EXPECT_GT(view.heightForWidth(300), narrow);
    view.setBlocks({}, true);
    EXPECT_EQ(view.toPlainText(), "");
}

// A link's address is read into the document once per style of its text, however many styled
// runs it has, and the document is written in one change: a plan of one link over 8,000 runs
// with a 32,000-byte address took seconds when every run read it again or laid it out again.
TEST(PlanMarkdownView, ReadsALinksAddressOncePerLinkAndLaysThePlanOutOnce) {
    kittest::QuietAnimations quiet;
    const std::string longAddress = "https://example.com/" + std::string(32'000, 'a');
    std::string runs;
    for (int i = 0; i < 4'000; ++i) runs += "**a**b";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> addresses;
    } cases[] = {
        {"one link over 8,000 runs", "[" + runs + "](" + longAddress + ")", {longAddress}},
        {"two links, styled",
         "看 [**甲** 与 *乙*](https://a.example/x) 和 [丙 `c`](https://b.example/y)。",
         {"https://a.example/x", "https://b.example/y"}},
        {"no link", "**粗** 与 *斜* 与 `码`", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = MarkdownStyle::destinationsRead();
        PlanMarkdownView view;
        // The document is laid out again after each change it announces: the plan is written in
        // one change, not in one per run.
        int changes = 0;
        QObject::connect(view.document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
        view.setBlocks(PlanMarkdown::blocks(c.text), false);
        EXPECT_LE(changes, 3);  // the clearing, the margin and the plan
        // Once for each style a link's runs take (a handful), never once per run.
        const std::size_t reads = MarkdownStyle::destinationsRead() - before;
        EXPECT_GE(reads, c.addresses.size());
        EXPECT_LE(reads, 4 * c.addresses.size());
        // Every run of a link still carries its own link's address.
        std::vector<std::string> seen;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isAnchor()) continue;
                const std::string href = format.anchorHref().toStdString();
                if (seen.empty() || seen.back() != href) seen.push_back(href);
            }
        EXPECT_EQ(seen, c.addresses);
    }
}

// A word wider than its lines (an address, thousands of styled letters, a code line with no
// space) took the layout the square of its length, seconds for a 56 KB plan, so the view marks
// places to wrap in it. The lines are the same as without the marks, pixel for pixel, at any
// width; the marks are never copied, and the link over them opens its whole address.
TEST(PlanMarkdownView, AWordWiderThanItsLinesWrapsAsItDidAndCopiesWithoutMarks) {
    kittest::QuietAnimations quiet;
    const std::string address = "https://example.com/" + std::string(3'000, 'a');
    std::string styled;
    for (int i = 0; i < 700; ++i) styled += "**a**b";
    std::string letters;
    for (int i = 0; i < 2'500; ++i) letters += static_cast<char>('a' + i % 26);
    std::string chinese;
    for (int i = 0; i < 600; ++i) chinese += i % 10 == 9 ? "。" : "计划";
    const std::string link = "先看 [" + styled + "](" + address + ") 再说";
    const struct {
        const char* name;
        std::vector<PlanMarkdown::Block> plan;
        bool marked;
    } cases[] = {
        {"one link over 1,400 runs", PlanMarkdown::blocks(link), true},
        {"a long word after words", PlanMarkdown::blocks("读一读 these few words " + letters + " and *after* it."), true},
        // In a face without the mark (DejaVu Sans Mono) too: the marks take a face that draws them.
        {"a long code line", PlanMarkdown::blocks("```\nshort line\n" + letters + letters + "\n```"), true},
        // A shaded code span keeps its shade in one piece: it is left as it was.
        {"a long code span in a link",
         PlanMarkdown::blocks("看 [`" + letters + "`](https://example.com/" + letters + ") 后"),
         QRawFont::fromFont(kit::Typography::monospaced(11)).supportsCharacter(PlanMarkdownView::wrapMark)},
        {"Chinese wraps between its characters", PlanMarkdown::blocks(chinese), false},
        {"an ordinary plan", samplePlan(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanMarkdownView view;
        view.setBlocks(c.plan, false);
        // Copies, laid out whole at once (the view's own document is laid out in steps).
        std::unique_ptr<QTextDocument> copy(view.document()->clone());
        QTextDocument& marked = *copy;
        const QString text = marked.toPlainText();
        EXPECT_EQ(text.contains(PlanMarkdownView::wrapMark), c.marked);
        // No marked stretch without a place to wrap is much longer than its first, unmarked characters.
        for (QTextBlock block = marked.begin(); c.marked && block.isValid(); block = block.next()) {
            QTextBoundaryFinder lines(QTextBoundaryFinder::Line, block.text());
            qsizetype start = 0;
            for (qsizetype next = lines.toNextBoundary(); next != -1; next = lines.toNextBoundary()) {
                EXPECT_LE(next - start, 2 * PlanMarkdownView::unbrokenCharacters) << "at " << block.position() + start;
                start = next;
            }
        }

        // The same text without the marks, as it was written before.
        std::unique_ptr<QTextDocument> unmarked(marked.clone());
        for (QTextCursor at = unmarked->find(QString(PlanMarkdownView::wrapMark)); !at.isNull();
             at = unmarked->find(QString(PlanMarkdownView::wrapMark), at))
            at.removeSelectedText();
        ASSERT_EQ(unmarked->toPlainText(), QString(text).remove(PlanMarkdownView::wrapMark));
        const auto drawn = [](QTextDocument& document, int width) {
            document.setTextWidth(width);
            QImage image(width, static_cast<int>(std::ceil(document.size().height())), QImage::Format_ARGB32);
            image.fill(QColor(14, 14, 16));
            QPainter painter(&image);
            document.drawContents(&painter);
            return image;
        };
        for (const int width : {97, 236, 436, 640}) {
            const QImage expected = drawn(*unmarked, width);
            const QImage shown = drawn(marked, width);
            EXPECT_EQ(shown.size(), expected.size()) << width;
            EXPECT_TRUE(shown == expected) << "lines differ at width " << width;
        }

        view.selectAll();
        view.copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), unmarked->toPlainText());
    }

    // The link's runs and the marks among them carry the whole address a click opens.
    PlanMarkdownView view;
    view.setBlocks(PlanMarkdown::blocks(link), false);
    const QString shown = view.toPlainText();
    for (const qsizetype at :
         {shown.indexOf("ab") + 1, shown.indexOf(PlanMarkdownView::wrapMark) + 1, shown.lastIndexOf("b") + 1}) {
        QTextCursor cursor(view.document());
        cursor.setPosition(static_cast<int>(at));
        EXPECT_EQ(cursor.charFormat().anchorHref().toStdString(), address) << "at " << at;
    }
}

// Each layout of a plan shapes all of it again (a second for a 56 KB plan once): a card shown
// lays its plan out only at the widths it is measured and shown at, in the view's own document,
// and painting, measuring again or laying the card out again lays out nothing more. A height
// asked at another width meanwhile leaves the painted lines those of the view's width.
TEST(PlanMarkdownView, ACardLaysItsPlanOutOnlyAtTheWidthsItIsMeasuredAndShownAt) {
    kittest::QuietAnimations quiet;
    PlanCardActions actions;
    actions.decide = [](const AgentHookAdapter::PlanDecision&) {};
    QWidget ground;
    ground.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&ground);
    column->setContentsMargins(0, 0, 0, 0);
    auto* card = new PlanCard(CodingProvider::claude, samplePlan(), std::nullopt, actions);
    column->addWidget(card);
    auto* plan = find<PlanMarkdownView>(*card, "planMarkdown");
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->layouts(), 0) << "laid out before it was placed";
    ground.resize(460, column->totalHeightForWidth(460));
    ground.show();
    QApplication::processEvents();
    EXPECT_LE(plan->layouts(), 2);  // its size hint's width and the width it is shown at
    EXPECT_EQ(plan->height(), plan->heightForWidth(plan->width()));
    const int settled = plan->layouts();
    const QImage shown = plan->grab().toImage();
    plan->heightForWidth(plan->width());
    column->invalidate();
    column->activate();
    plan->repaint();
    EXPECT_EQ(plan->layouts(), settled);

    const int narrow = plan->heightForWidth(150);
    EXPECT_GT(narrow, plan->height());
    EXPECT_TRUE(plan->grab().toImage() == shown) << "painted with the lines of another width";
    EXPECT_EQ(plan->heightForWidth(150), narrow);
}

struct PlanHarness {
    std::vector<std::string> calls;
    PlanCardActions actions(bool decides) {
        PlanCardActions a;
        if (decides)
            a.decide = [this](const AgentHookAdapter::PlanDecision& d) {
                if (const auto* approve = std::get_if<AgentHookAdapter::PlanDecision::Approve>(&d.value))
                    calls.push_back("approve " + std::string(AgentHookAdapter::rawValue(approve->mode)));
                else calls.push_back("revise [" + std::get<AgentHookAdapter::PlanDecision::Revise>(d.value).feedback + "]");
            };
        a.openFile = [this] { calls.push_back("openFile"); };
        a.original = PlanCardActions::Original{"前往终端", [this] { calls.push_back("original"); }};
        a.focusInput = [this] { calls.push_back("focus"); };
        a.keycap = [](const CardShortcut& s) -> std::optional<QString> {
            if (s == CardShortcut::allow()) return std::nullopt;
            return QString::fromStdString("Super+" + s.keycapKey());
        };
        return a;
    }
};

TEST(PlanCardView, DecidesAndRevises) {
    kittest::QuietAnimations quiet;
    PlanHarness harness;
    auto blocks = samplePlan();
    ASSERT_GT(blocks.size(), 12u);
    auto* card = new PlanCard(CodingProvider::claude, blocks, std::nullopt, harness.actions(true));
    cardtest::Ground ground(card, 460);
    cardtest::shoot(ground, "plan-card-collapsed");
    EXPECT_EQ(cardtest::textOf(*card, "title"), "退出计划模式");
    EXPECT_TRUE(card->collapsed());
    EXPECT_LE(find(*card, "planBox")->height(), 260 + 40);
    EXPECT_TRUE(find(*card, "fade")->isVisible());
    EXPECT_EQ(cardtest::textOf(*card, "toggleButton"), "展开全文");
    EXPECT_EQ(find(*card, "modeRow2")->toolTip(), "退出计划模式并开始执行（默认）");
    EXPECT_TRUE(static_cast<OptionRow*>(find(*card, "modeRow2"))->selected());
    EXPECT_FALSE(static_cast<OptionRow*>(find(*card, "modeRow1"))->selected());
    cardtest::click(find(*card, "toggleButton"));
    EXPECT_FALSE(card->collapsed());
    EXPECT_FALSE(find(*card, "fade")->isVisible());
    EXPECT_EQ(cardtest::textOf(*card, "toggleButton"), "收起");
    cardtest::shoot(ground, "plan-card-expanded");

    EXPECT_FALSE(find(*card, "reviseButton")->isEnabled());
    auto* editor = find<QPlainTextEdit>(*card, "textEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->placeholderText(), "告诉 Claude 需要修改什么…");
    editor->insertPlainText(" \n ");
    EXPECT_FALSE(find(*card, "reviseButton")->isEnabled());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    EXPECT_TRUE(harness.calls.empty());  // blank feedback never reaches the agent
    editor->setPlainText(" 先写测试\n");
    EXPECT_TRUE(find(*card, "reviseButton")->isEnabled());
    cardtest::click(find(*card, "reviseButton"));
    for (int i = 1; i <= 4; ++i) cardtest::click(find(*card, QString("modeRow%1").arg(i).toLatin1()));
    cardtest::click(find(*card, "openFileButton"));
    cardtest::click(find(*card, "originalButton"));
    EXPECT_EQ(harness.calls,
              (std::vector<std::string>{"revise [ 先写测试\n]", "approve auto", "approve acceptEdits", "approve default",
                                        "approve bypassPermissions", "openFile", "original"}));
    EXPECT_EQ(editor->toPlainText(), " 先写测试\n");  // nothing is cleared afterwards
}

TEST(PlanCardView, ShortPlanHandledElsewhere) {
    kittest::QuietAnimations quiet;
    PlanHarness harness;
    auto blocks = PlanMarkdown::blocks("## 步骤\n1. 读取配置\n2. 生成报告\n- 中文说明\n```\nmake report\n```");
    auto actions = harness.actions(false);
    actions.openFile = {};
    auto* card =
        new PlanCard(CodingProvider::codex, blocks,
                     std::string("实施计划会让 Codex 退出计划模式，请在 Codex 中确认；也可以在那里继续提出修改。"), actions);
    cardtest::Ground ground(card, 460);
    cardtest::shoot(ground, "plan-card-codex");
    EXPECT_EQ(cardtest::textOf(*card, "title"), "Codex 写好了计划");
    EXPECT_EQ(find(*card, "modeRow1"), nullptr);
    EXPECT_EQ(find(*card, "feedbackField"), nullptr);
    EXPECT_EQ(find(*card, "divider"), nullptr);
    EXPECT_EQ(find(*card, "toggleButton"), nullptr);
    EXPECT_FALSE(find(*card, "fade")->isVisible());
    EXPECT_EQ(static_cast<CardButton*>(find(*card, "originalButton"))->role(), CardButton::Role::primary);
    EXPECT_EQ(find(*card, "originalButton")->toolTip(), "回到原任务处理这份计划");
}

}  // namespace
}  // namespace veviva::cards
