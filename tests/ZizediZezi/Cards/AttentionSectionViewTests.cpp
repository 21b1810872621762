/*
 * Feeds attention snapshots to the card view and to the section around it, clicks the buttons on
 * the cards, and checks which calls reach a recording services object. The fixture builds a
 * snapshot with one waiting request of each of three kinds; a test hands it to the view, finds
 * child widgets by object name, presses them and compares the recorded strings in exact order. A
 * press only records a call, so the tests play the controller themselves: they edit the snapshot
 * and pass it in again. Recorded calls pile up until clear(), which is why a later step clears
 * them before its own press.
 */
#include "VevivaCore/AI/ShortTitles.h"
#include "ZizediZezi/Cards/AttentionCardsView.h"
#include "ZizediZezi/Cards/AttentionSection.h"
#include "ZizediZezi/Cards/OptionRow.h"
#include "ZizediZezi/Cards/PlanCard.h"
#include "ZizediZezi/Cards/QuestionCard.h"
#include "ZizediZezi/Kit/TagPill.h"
#include "tests/Support/RecordingCardServices.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/AI/FakeChat.h"
#include "tests/ZizediZezi/Cards/CardTestSupport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace veviva::cards {
namespace {

using cardtest::find;
using RequestKind = CodexAppServerPendingRequest::Kind;
using Services = testsupport::RecordingCardServices;

// The session is waiting and was last active ten minutes after the default Date. The section tests
// set "now" to 35 minutes, which is where the age of 25m comes from. The last folder of cwd,
// "greeter", becomes the first half of the section title.
CodingSession session(std::string id, CodingProvider provider, std::string title) {
    return CodingSession{.sessionID = std::move(id),
                         .provider = provider,
                         .title = std::move(title),
                         .cwd = "/home/dev/greeter",
                         .lastActivityAt = Date{} + std::chrono::minutes(10),
                         .status = CodingSessionStatus::waiting};
}

// Two requests made here differ in nothing but their id. Swapping H-1 for H-2 in the same row
// therefore shows that a card's identity follows the request id and not the row or the content.
AttentionSnapshot::Hook permission(std::string id) {
    AttentionSnapshot::Hook h;
    h.id = std::move(id);
    h.provider = CodingProvider::claude;
    h.requestTool = "Bash";
    h.tool = "执行命令";
    h.detail = "npm test";
    h.canDecide = true;
    h.canAlwaysAllow = true;
    h.alwaysAllowSummary = "Bash(npm test:*)";
    h.count = 2;
    h.preview = ToolPreview::make("Bash", Json{{"command", "npm test"}, {"description", "运行测试"}});
    return h;
}

// The questions built here share the same two options, so an option label alone doesn't say which
// question was answered. Recorded calls name the question by id, while the snapshot's answers and
// customAnswers maps are keyed by the question text.
CardQuestion question(std::string id, std::string text) {
    return CardQuestion{.id = id,
                        .text = text,
                        .header = "",
                        .options = {{"Python", "简单脚本"}, {"C++", "与主项目一致"}},
                        .multiSelect = false,
                        .allowsOther = true,
                        .isSecret = false};
}

// Each test owns its copy and may edit it freely. Only the Claude row has a matching session; the
// app-server and desktop requests stand alone, which the header test uses to reach the fallback
// title.
struct Fixture {
    Services services;
    AttentionSnapshot snapshot;
    Fixture() {
        snapshot.pendingApprovals["claude:s1"] = permission("H-1");
        snapshot.sessions = {session("s1", CodingProvider::claude, "给命令行加入问候")};
        // The order list holds the row keys and the map holds the request under each key, so the
        // two must be filled and cleared together. The desktop requests below follow the same
        // pairing.
        snapshot.appServerRequestOrder = {"app-server:R1"};
        snapshot.pendingAppServerRequests["app-server:R1"] = {"T-1", RequestKind::commandApproval, "cargo build",
                                                              {},    CodexAnswerDraft(),           false};
        snapshot.desktopApprovalOrder = {"desktop:D1"};
        // The row key and the request's identity are separate here: decisions are recorded with
        // row=desktop:D1 and id=ident-1.
        snapshot.pendingDesktopApprovals["desktop:D1"] = {
            "T-2",
            {RequestKind::commandApproval, "git push",
             DesktopApprovalPresentation::Request::Native{true, true, false, false}},
            "ident-1",
            true};
    }
};

// With no row given, the view shows all three requests at once. The hook card is looked up by its
// request id, H-1, while the other two are looked up by their row key. Each press adds one string,
// so the expected list is also the order of the clicks.
TEST(AttentionCardsView, EveryPressNamesTheRequestOnTheCard) {
    kittest::QuietAnimations quiet;
    Fixture f;
    AttentionCardsView view(f.services, f.services);
    view.setSnapshot(f.snapshot, std::nullopt);
    ASSERT_EQ(view.cards().size(), 3u);

    // One card can take four presses in a row because the services only record them. The card
    // stays until a new snapshot replaces its request.
    cardtest::click(find(*view.cardWidget("H-1"), "island.card.allow"));
    cardtest::click(find(*view.cardWidget("H-1"), "alwaysAllowButton"));
    cardtest::click(find(*view.cardWidget("H-1"), "denyAllButton"));
    cardtest::click(find(*view.cardWidget("H-1"), "exitButton"));
    cardtest::click(find(*view.cardWidget("app-server:R1"), "island.card.deny"));
    cardtest::click(find(*view.cardWidget("desktop:D1"), "island.card.allow"));
    cardtest::click(find(*view.cardWidget("desktop:D1"), "allowForSessionButton"));
    EXPECT_EQ(f.services.calls, (std::vector<std::string>{
                                    "decide row=claude:s1 id=H-1 allowOnce",
                                    "decide row=claude:s1 id=H-1 alwaysAllow",
                                    "decideAll row=claude:s1 id=H-1 deny",
                                    "openSession claude:s1",
                                    "decideAppServerRequest row=app-server:R1 deny",
                                    "decideDesktopApproval row=desktop:D1 id=ident-1 allow",
                                    "decideDesktopApprovalForSession row=desktop:D1 id=ident-1",
                                }));

    // A new request in the same row is a new card; its buttons name the new request.
    QWidget* before = view.cardWidget("H-1");
    f.snapshot.pendingApprovals["claude:s1"] = permission("H-2");
    // Naming a row narrows the view to that row, so the app-server and desktop cards go although
    // their requests are still in the snapshot: three cards become one.
    view.setSnapshot(f.snapshot, std::string("claude:s1"));
    ASSERT_EQ(view.cards().size(), 1u);
    EXPECT_EQ(view.cardWidget("H-1"), nullptr);
    ASSERT_NE(view.cardWidget("H-2"), nullptr);
    // The old pointer is only compared, not followed, since its card has left the view.
    EXPECT_NE(view.cardWidget("H-2"), before);
    f.services.clear();
    cardtest::click(find(*view.cardWidget("H-2"), "island.card.allow"));
    EXPECT_EQ(f.services.calls, std::vector<std::string>{"decide row=claude:s1 id=H-2 allowOnce"});
}

// The island measures the cards as soon as they change: a card made while the view shows
// counts at once, not only after a later turn shows it.
TEST(AttentionCardsView, ACardMadeWhileShownCountsInTheHeightAtOnce) {
    kittest::QuietAnimations quiet;
    // `change` edits the snapshot, and `cards` lists every identity expected afterwards, including
    // a card that was there before, such as H-1 in the second case.
    struct Case {
        const char* name;
        std::function<void(AttentionSnapshot&)> change;
        std::vector<std::string> cards;
    };
    const Case cases[] = {
        {"a new request in the row",
         [](AttentionSnapshot& s) { s.pendingApprovals["claude:s1"] = permission("H-2"); },
         {"H-2"}},
        {"a request in another row",
         [](AttentionSnapshot& s) {
             s.pendingApprovals["claude:s2"] = permission("H-3");
             s.sessions.push_back(session("s2", CodingProvider::claude, "整理发布说明"));
         },
         {"H-1", "H-3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Leaves the single hook row, so the height measured below is that of one card. With the
        // other requests still present, `one` would be the height of three.
        f.snapshot.appServerRequestOrder.clear();
        f.snapshot.pendingAppServerRequests.clear();
        f.snapshot.desktopApprovalOrder.clear();
        f.snapshot.pendingDesktopApprovals.clear();
        AttentionCardsView view(f.services, f.services);
        view.setSnapshot(f.snapshot, std::nullopt);
        // The view has to be visible before the change. Qt doesn't show a child created under an
        // already visible parent until it is shown explicitly or by a layout's later turn, and
        // that is the state being tested.
        view.show();
        QApplication::processEvents();
        const int one = view.sizeHint().height();
        // Guards the comparison at the end: with a height near zero, any result would be at least
        // `one` times the number of cards.
        ASSERT_GT(one, 60);

        c.change(f.snapshot);
        // No events are processed between this call and the checks, so visibility and height have
        // to be right by the time setSnapshot returns.
        view.setSnapshot(f.snapshot, std::nullopt);
        ASSERT_EQ(view.cards().size(), c.cards.size());
        for (const auto& id : c.cards) {
            ASSERT_NE(view.cardWidget(id), nullptr) << id;
            EXPECT_TRUE(view.cardWidget(id)->isVisible()) << id;
        }
        // The cards are built from the same request content, so two need at least twice the height
        // of one: if one measures 100, two must reach 200. A card still hidden would take no room
        // and leave the hint too small.
        EXPECT_GE(view.sizeHint().height(), one * static_cast<int>(c.cards.size()));
    }
}

// The request id stays H-Q through every update here, so the view must keep the same card and the
// same text editor. Rebuilding them would lose the cursor and whatever the user was typing.
TEST(AttentionCardsView, QuestionsKeepTheirFieldAcrossUpdates) {
    kittest::QuietAnimations quiet;
    Fixture f;
    auto asks = permission("H-Q");
    asks.requestTool = "AskUserQuestion";
    asks.questions = {question("q1", "用哪种语言写？"), question("q2", "要不要加测试？")};
    f.snapshot.pendingApprovals = {{"claude:s1", asks}};
    AttentionCardsView view(f.services, f.services);
    view.setSnapshot(f.snapshot, std::string("claude:s1"));
    auto* card = view.cardWidget("H-Q");
    ASSERT_NE(card, nullptr);
    // Index 1 is the second option on the first page, "C++". Choosing it doesn't turn the page,
    // since the page follows the step held by the services, so the text typed next still belongs
    // to q1.
    cardtest::click(cardtest::all<OptionRow>(*card)[1]);
    auto* editor = find<QPlainTextEdit>(*card, "textEditor");
    ASSERT_NE(editor, nullptr);
    // Both letters go in as a single edit, so one setCustomAnswer call with the whole "Go" is
    // expected.
    editor->insertPlainText("Go");
    cardtest::click(find(*card, "exitButton"));  // handed back to the agent's own prompt
    // The option press gives the first two entries and the typing gives the third. The exit press
    // alone gives the last four, in a fixed order: open the monitor, collapse, hand the question
    // to the terminal, then sync.
    EXPECT_EQ(f.services.calls,
              (std::vector<std::string>{"answer row=claude:s1 id=H-Q q=q1 C++", "didChoose q=q1 of 2 row=claude:s1",
                                        "setCustomAnswer row=claude:s1 id=H-Q q=q1 Go", "monitor.open claude:s1",
                                        "collapseByUser", "answerInTerminal row=claude:s1 id=H-Q", "syncAttention"}));

    // Sends back the text the editor already holds, as the controller would after storing it. The
    // update must neither replace the editor nor enter the text a second time.
    f.snapshot.pendingApprovals["claude:s1"].customAnswers["用哪种语言写？"] = "Go";
    view.setSnapshot(f.snapshot, std::string("claude:s1"));
    EXPECT_EQ(view.cardWidget("H-Q"), card);
    EXPECT_EQ(find<QPlainTextEdit>(*card, "textEditor"), editor);
    EXPECT_EQ(editor->toPlainText(), "Go");

    // The controller moves the wizard on; the card shows the page it keeps.
    f.services.steps["claude:s1"] = 1;
    f.snapshot.pendingApprovals["claude:s1"].answerPayloadReady = true;
    f.snapshot.pendingApprovals["claude:s1"].answers["要不要加测试？"] = {"Python"};
    view.setSnapshot(f.snapshot, std::string("claude:s1"));
    // The step counts from zero and the indicator from one, so step 1 of two questions reads 2 /
    // 2.
    EXPECT_EQ(cardtest::textOf(*card, "pageIndicator"), "第 2 / 2 题");
    f.services.clear();
    cardtest::click(find(*card, "submitButton"));
    EXPECT_EQ(f.services.calls, std::vector<std::string>{"submitAnswers row=claude:s1 id=H-Q"});
}

// claudeHome points at a temporary folder, so its "plans" subfolder is the one place a plan file
// may be opened from. The opener is replaced by one that notes the file name, so no real
// application starts.
TEST(AttentionCardsView, PlanFileOpensOnlyFromThePlansFolder) {
    kittest::QuietAnimations quiet;
    ::testsupport::TempDir home;
    std::filesystem::create_directories(home.path() / "plans");
    // Each stream is a temporary that is flushed and closed at the end of its statement, so both
    // files are complete before a card is built.
    std::ofstream(home.path() / "plans" / "merry-goblet.md") << "# plan";
    std::ofstream(home.path() / "elsewhere.md") << "# not a plan";
    std::vector<std::string> opened;
    AttentionCardsView::setFileOpener(
        [&](const std::filesystem::path& file) { opened.push_back(file.filename().string()); });

    Fixture f;
    f.snapshot.claudeHome = home.path();
    auto plan = permission("H-P");
    plan.isPlan = true;
    plan.planBlocks = PlanMarkdown::blocks("# 计划\n- 第一步");
    plan.planFile = home.path() / "plans" / "merry-goblet.md";
    f.snapshot.pendingApprovals = {{"claude:s1", plan}};
    AttentionCardsView view(f.services, f.services);
    view.setSnapshot(f.snapshot, std::nullopt);
    cardtest::click(find(*view.cardWidget("H-P"), "openFileButton"));
    cardtest::click(find(*view.cardWidget("H-P"), "modeRow3"));
    EXPECT_EQ(opened, std::vector<std::string>{"merry-goblet.md"});
    // Opening the file goes through the opener and not through the services, so the plan decision
    // is the only recorded call.
    EXPECT_EQ(f.services.calls, std::vector<std::string>{"decidePlan row=claude:s1 id=H-P approve:default"});

    // The file was swapped for a link out of the folder after the card was built: nothing opens.
    std::filesystem::remove(home.path() / "plans" / "merry-goblet.md");
    // The link's own path still lies inside "plans"; only its target is outside. Comparing the
    // path text would let it through, and so would a result remembered from when the card was
    // built. The target does exist, so a missing file is not what stops it.
    std::filesystem::create_symlink(home.path() / "elsewhere.md", home.path() / "plans" / "merry-goblet.md");
    cardtest::click(find(*view.cardWidget("H-P"), "openFileButton"));
    EXPECT_EQ(opened.size(), 1u);
    // The opener is static and refers to `opened`, a local of this test. Left in place, it would
    // outlive that vector, and a press in a later test would write through a dangling reference.
    AttentionCardsView::setFileOpener({});
}

// These two cards come from the sessions themselves, through codexQuestions and codexPlan, and not
// from a pending request. The plan card's identity joins session id and turn, as in
// "T-plan:turn-7", while the question card's identity is read back from the view.
TEST(AttentionCardsView, CodexSessionQuestionsAndPlans) {
    kittest::QuietAnimations quiet;
    Fixture f;
    CodingSession asking = session("T-ask", CodingProvider::codex, "整理发布脚本");
    asking.codexQuestions = {
        CodexQuestion("现在发布吗？", "", {{"发布", "立即推送"}, {"稍后", ""}}, false, "item-1", std::nullopt, 0)};
    CodingSession planning = session("T-plan", CodingProvider::codex, "迁移数据库");
    planning.codexPlan = CodexPlan{"turn-7", "## 步骤\n1. 备份\n2. 迁移"};
    // Drops the fixture's three requests, so that the two Codex sessions account for both cards.
    f.snapshot = {};
    f.snapshot.sessions = {asking, planning};
    // The asking session comes first, which is what makes cards()[0] the question card.
    f.snapshot.orderedSessions = {asking, planning};
    // The draft starts with nothing chosen. As there is a single question, one choice completes
    // it, hence complete=yes in the recorded call.
    f.snapshot.codexAnswers["T-ask"] = {CodexAnswerDraft(asking.codexQuestions), CodexSubmissionStatus::idle(), true};
    AttentionCardsView view(f.services, f.services);
    view.setSnapshot(f.snapshot, std::nullopt);
    ASSERT_EQ(view.cards().size(), 2u);
    const std::string identity = view.cards()[0].identity;
    cardtest::click(cardtest::all<OptionRow>(*view.cardWidget(identity))[0]);
    EXPECT_EQ(f.services.calls,
              (std::vector<std::string>{"storeCodexDraft T-ask complete=yes",
                                        "didChoose q=" + asking.codexQuestions[0].id + " of 1 row=T-ask"}));

    // The press above only recorded the draft. The test makes the same choice in a draft of its
    // own and puts it in the snapshot, as the controller would, before pressing submit.
    CodexAnswerDraft answered(asking.codexQuestions);
    answered.select(asking.codexQuestions[0].id, "发布");
    f.snapshot.codexAnswers["T-ask"].draft = answered;
    view.setSnapshot(f.snapshot, std::nullopt);
    f.services.clear();
    cardtest::click(find(*view.cardWidget(identity), "submitButton"));
    // Copying hands over the plan's Markdown source with its marks and line breaks, not the text
    // as rendered.
    cardtest::click(find(*view.cardWidget("T-plan:turn-7"), "copyButton"));
    cardtest::click(find(*view.cardWidget("T-plan:turn-7"), "originalButton"));
    EXPECT_EQ(f.services.calls, (std::vector<std::string>{"submitCodexAnswer T-ask", "copyText ## 步骤\n1. 备份\n2. 迁移",
                                                          "openSession T-plan"}));
    // The Codex plan card shows no keycaps even when the controller shows them.
    f.services.keycaps["terminal"] = "Super+T";
    view.refreshKeycaps();
    EXPECT_EQ(static_cast<QAbstractButton*>(find(*view.cardWidget("T-plan:turn-7"), "originalButton"))->text(),
              "打开 Codex 实施");
}

// The inputs carry what the snapshot doesn't hold: the title shortener, the current time and the
// queue length. The shortener returns its text unchanged here, so the expected title is the folder
// name and the full session title.
TEST(AttentionSection, HeaderAndButtons) {
    kittest::QuietAnimations quiet;
    Fixture f;
    auto* section = new AttentionSection(f.services, f.services);
    AttentionSectionModel::Inputs inputs;
    inputs.shortTitle = [](const std::string& text, int) { return text; };
    inputs.now = Date{} + std::chrono::minutes(35);
    inputs.queueCount = 3;
    section->setState(f.snapshot, "claude:s1", inputs);
    cardtest::Ground ground(section, 480);
    cardtest::shoot(ground, "attention-section");
    EXPECT_EQ(cardtest::textOf(*section, "sectionTitle"), "greeter · 给命令行加入问候");
    EXPECT_EQ(static_cast<TagPill*>(find(*section, "hostTag"))->text(), "Claude");
    EXPECT_EQ(cardtest::textOf(*section, "age"), "25m");
    EXPECT_TRUE(find(*section, "nextButton")->isVisible());
    // The queue length includes the request on show: three in the queue leave two for the label.
    // With one, there is no next request and the button hides.
    EXPECT_EQ(find(*section, "nextButton")->accessibleName(), "还有 2 个待处理，查看下一个");
    cardtest::click(find(*section, "nextButton"));
    cardtest::click(find(*section, "collapseButton"));
    EXPECT_EQ(f.services.calls, (std::vector<std::string>{"showNextRequest", "collapseByUser"}));

    inputs.queueCount = 1;
    // No session in the snapshot belongs to this request, so there is no folder, title or activity
    // time to draw on. The title falls back to a general one and the age is hidden.
    section->setState(f.snapshot, "desktop:D1", inputs);
    EXPECT_FALSE(find(*section, "nextButton")->isVisible());
    EXPECT_EQ(cardtest::textOf(*section, "sectionTitle"), "Codex 任务");
    EXPECT_FALSE(find(*section, "age")->isVisible());
    cardtest::shoot(ground, "attention-section-desktop");
}

// Once nothing waits the cards go at once, so the next request's card has no old one to
// delete on its way; the section that shows it then looks as one that never had another.
TEST(AttentionSection, CardsGoWhenNothingWaitsAndTheNextShowsAsInAFreshSection) {
    kittest::QuietAnimations quiet;
    Fixture f;
    AttentionSectionModel::Inputs inputs;
    inputs.shortTitle = [](const std::string& text, int) { return text; };
    inputs.now = Date{} + std::chrono::minutes(35);
    inputs.queueCount = 1;
    auto* used = new AttentionSection(f.services, f.services);
    used->setState(f.snapshot, "claude:s1", inputs);
    cardtest::Ground usedGround(used, 480);
    // A QPointer turns null when its widget is destroyed, so it tells a deleted card from one
    // merely removed from the view. The assertion below makes sure it wasn't null from the start.
    QPointer<QWidget> answered = used->cards()->cardWidget("H-1");
    ASSERT_TRUE(answered);

    used->hide();
    used->clear();
    EXPECT_TRUE(used->cards()->cards().empty());
    // Widgets given to deleteLater() go only when their DeferredDelete events are delivered.
    // Sending that event type directly flushes them here without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(answered) << "the answered card is still alive when the next one comes";

    AttentionSnapshot next = f.snapshot;
    next.pendingApprovals["claude:s1"] = permission("H-2");
    used->setState(next, "claude:s1", inputs);
    used->show();
    auto* fresh = new AttentionSection(f.services, f.services);
    fresh->setState(next, "claude:s1", inputs);
    cardtest::Ground freshGround(fresh, 480);
    // This ground was laid out around the first card, so it must fit the new one before positions
    // and pixels can be compared.
    usedGround.fit();
    ASSERT_NE(used->cards()->cardWidget("H-2"), nullptr);
    // Counting child widgets catches a hidden leftover that neither the geometry nor the picture
    // would reveal.
    EXPECT_EQ(used->findChildren<QWidget*>().size(), fresh->findChildren<QWidget*>().size());
    EXPECT_EQ(used->geometry(), fresh->geometry());
    EXPECT_EQ(used->cards()->cardWidget("H-2")->geometry(), fresh->cards()->cardWidget("H-2")->geometry());
    EXPECT_EQ(usedGround.grab().toImage(), freshGround.grab().toImage());
}

TEST(AttentionSection, TitleComesFromTheShortTitleCacheAndFollowsIt) {
    kittest::QuietAnimations quiet;
    ::testsupport::TempDir root;
    // Saved under the same root that the ShortTitles store reads below. The configuration has
    // `enabled` off, yet a title is still requested, so that flag doesn't hold back short titles.
    AISummaryConfig{.enabled = false, .endpoint = "https://api.example.com/v1/chat/completions", .apiKey = "k", .model = "m"}
        .save(ConfigStore(root.path()));
    auto chat = std::make_shared<::testsupport::FakeChat>();
    // The in-memory defaults start empty, so no title is cached from elsewhere and the first one
    // has to be asked for.
    ShortTitles titles({.store = ConfigStore(root.path()),
                        .chat = chat,
                        .defaults = std::make_shared<MemoryUserDefaults>(),
                        .clock = std::make_shared<ManualClock>(dateFromSeconds(1'800'000'000))});

    Fixture f;
    f.snapshot.sessions = {session("s1", CodingProvider::claude, "给命令行加入问候并补上中文帮助和单元测试")};
    auto* section = new AttentionSection(f.services, f.services);
    section->observeTitles(titles);
    AttentionSectionModel::Inputs inputs;
    // Once the section observes the titles, this function must no longer be used. It returns a
    // text that would show up in the header if it were.
    inputs.shortTitle = [](const std::string&, int) -> std::string { return "不该用到"; };
    inputs.now = Date{} + std::chrono::minutes(35);
    inputs.queueCount = 1;
    section->setState(f.snapshot, "claude:s1", inputs);
    cardtest::Ground ground(section, 480);
    // While the model works, the cut form with a limit of 12.
    EXPECT_EQ(cardtest::textOf(*section, "sectionTitle"), "greeter · 给命令行加入问候并补上…");
    // The limit counts the ellipsis: eleven characters and "…" make twelve. The model is still
    // sent the whole title, not the cut one.
    ASSERT_EQ(chat->calls.size(), 1u);
    EXPECT_EQ(chat->calls[0].request.user, "给命令行加入问候并补上中文帮助和单元测试");

    // A new short title redraws the head on its own; the cards stay as they were.
    QWidget* card = section->cards()->cardWidget("H-1");
    // The answer arrives within this call. The new title is read on the next line with no event
    // loop turn and no setState in between, so the change must come through the observer.
    chat->answer("命令行问候与帮助");
    EXPECT_EQ(cardtest::textOf(*section, "sectionTitle"), "greeter · 命令行问候与帮助");
    EXPECT_EQ(section->cards()->cardWidget("H-1"), card);

    // An empty title asks for the short form of the placeholder, which is short enough as it is.
    f.snapshot.sessions = {session("s1", CodingProvider::claude, "")};
    section->setState(f.snapshot, "claude:s1", inputs);
    EXPECT_EQ(cardtest::textOf(*section, "sectionTitle"), "greeter · 未命名任务");
    // The placeholder has five characters against a limit of twelve, so the count stays at the one
    // earlier request.
    EXPECT_EQ(chat->calls.size(), 1u);
}

}  // namespace
}  // namespace veviva::cards
