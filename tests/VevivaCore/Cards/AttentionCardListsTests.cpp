/*
 * Checks how a snapshot of pending requests becomes the cards a user must act on, and what a card
 * then permits. Most tests fill an AttentionSnapshot, pass it to AttentionCardLists::build, and
 * read the card body out of its variant or ask liveShortcuts and allowsGlobalChord about the card.
 * The snapshot's maps are keyed by row, and that row key ties a request to its drafts, submission
 * state and session. Later tests cover handing a question back to its client, which plan files may
 * be opened, and the heading text that AttentionSectionModel derives for a row.
 */
#include "VevivaCore/Cards/AttentionCardLists.h"
#include "VevivaCore/Cards/AttentionSectionModel.h"
#include "tests/Support/RecordingCardServices.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace veviva {
namespace {

using RequestKind = CodexAppServerPendingRequest::Kind;
using State = DesktopApprovalSubmissionState;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. Until a case exists for it, the new kind prints as "?" and the summaries
// below stop matching.
const char* kindName(AttentionCardKind kind) {
    switch (kind) {
    case AttentionCardKind::appServerApproval: return "appServerApproval";
    case AttentionCardKind::appServerQuestion: return "appServerQuestion";
    case AttentionCardKind::hookPlan: return "hookPlan";
    case AttentionCardKind::hookPermission: return "hookPermission";
    case AttentionCardKind::desktopApproval: return "desktopApproval";
    case AttentionCardKind::desktopQuestion: return "desktopQuestion";
    case AttentionCardKind::hookQuestion: return "hookQuestion";
    case AttentionCardKind::codexQuestion: return "codexQuestion";
    case AttentionCardKind::codexPlan: return "codexPlan";
    }
    return "?";
}

// Flattens each card to "kind row requestID", so one vector comparison checks order, kind, row and
// request identity together, and a failure prints readable text. Nothing from the card's body
// takes part, so body fields need their own expectations.
std::vector<std::string> summary(const std::vector<AttentionCard>& cards) {
    std::vector<std::string> out;
    for (const auto& card : cards) out.push_back(std::string(kindName(card.kind)) + " " + card.row + " " + card.requestID);
    return out;
}

// The fixed cwd matters to the section heading test, where "/work/app" and this title become "app
// · 修复登录". No terminal process is set; tests that need one add it afterwards.
CodingSession session(std::string id, CodingProvider provider = CodingProvider::codex) {
    return CodingSession{.sessionID = std::move(id),
                         .provider = provider,
                         .title = "修复登录",
                         .cwd = "/work/app",
                         .status = CodingSessionStatus::running};
}

// Yields a plain permission request that can be decided. Callers turn it into another kind of card
// by setting isPlan, or by changing requestTool to AskUserQuestion and adding questions. Changing
// these defaults shifts the expected shortcuts in several tests.
AttentionSnapshot::Hook hook(std::string id, CodingProvider provider = CodingProvider::claude) {
    AttentionSnapshot::Hook h;
    h.id = std::move(id);
    h.provider = provider;
    h.requestTool = "Bash";
    h.tool = "执行命令";
    h.detail = "ls";
    h.canDecide = true;
    return h;
}

// The text is derived from the id, so a saved answer for id "q1" has to be filed under "问 q1". The
// two option labels are the values that a stored selection must match.
CardQuestion cardQuestion(std::string id) {
    return CardQuestion{.id = id,
                        .text = "问 " + id,
                        .header = "",
                        .options = {{"甲", ""}, {"乙", ""}},
                        .multiSelect = false,
                        .allowsOther = true,
                        .isSecret = false};
}

// One snapshot with something in every source, two of them on the same Codex thread.
AttentionSnapshot everySource() {
    AttentionSnapshot s;
    // A Claude row key is the provider, a colon and the session ID, so "claude:p" belongs to the
    // session "p" added further down. Codex sessions use their bare ID as the row, for example
    // "T-plan".
    s.pendingApprovals["claude:p"] = hook("H-PERM");
    auto plan = hook("H-PLAN");
    plan.isPlan = true;
    plan.planBlocks = PlanMarkdown::blocks("# 计划\n- 一");
    // This key sorts before "claude:p" and "claude:q". The row therefore leads the map, but its
    // place in the result comes from its kind.
    s.pendingApprovals["claude:a-plan"] = plan;
    auto asks = hook("H-ASK");
    asks.requestTool = "AskUserQuestion";
    asks.questions = {cardQuestion("q1")};
    // Answers are looked up by question text, not by question ID. The stored label reappears as
    // the preselected option when the question card is built.
    asks.answers["问 q1"] = {"乙"};
    s.pendingApprovals["claude:q"] = asks;

    // The request order names the question R2 before the approval R1, yet the expected result
    // shows R1 first. Grouping by kind therefore outranks the arrival order of the requests.
    s.appServerRequestOrder = {"app-server:R2", "app-server:R1"};
    s.pendingAppServerRequests["app-server:R1"] = {"T-server", RequestKind::commandApproval, "ls",
                                                   {},         CodexAnswerDraft(),           false};
    s.pendingAppServerRequests["app-server:R2"] = {
        "T-other", RequestKind::userInput, "", {cardQuestion("s1")}, CodexAnswerDraft(), false};

    s.desktopApprovalOrder = {"desktop:D1", "desktop:D2", "desktop:D3"};
    s.pendingDesktopApprovals["desktop:D1"] = {
        "T-desk", {RequestKind::commandApproval, "make", std::nullopt}, "ident-1", false};
    s.pendingDesktopApprovals["desktop:D2"] = {
        "T-server", {RequestKind::commandApproval, "x", std::nullopt}, "ident-2", false};
    s.pendingDesktopApprovals["desktop:D3"] = {
        "T-deskq",
        {RequestKind::userInput, std::nullopt, DesktopApprovalPresentation::Request::Native{false, false, false, true}},
        "ident-3",
        false};
    // A desktop request for user input carries no questions itself. The card's pages come from
    // this draft, filed under the same row key as the request.
    s.desktopQuestionDrafts["desktop:D3"] = {{cardQuestion("d1")}, CodexAnswerDraft(), false};

    CodingSession asking = session("T-ask");
    asking.status = CodingSessionStatus::waiting;
    asking.codexQuestions = {CodexQuestion("继续吗？", {"是", "否"})};
    CodingSession planning = session("T-plan");
    planning.status = CodingSessionStatus::waiting;
    planning.codexPlan = CodexPlan{"turn-9", "## 步骤\n1. 做"};
    s.sessions = {asking, planning, session("p", CodingProvider::claude)};
    // The plan's session is placed ahead of the asking one, while the expected cards put the
    // question first. As with the app-server rows, the list of a kind decides before the order
    // inside a source does.
    s.orderedSessions = {planning, asking};
    return s;
}

// Passing nullopt as the row asks for the cards of the whole snapshot. Each of the nine kinds
// appears exactly once here, so the test pins the order of the kinds and not the order inside one
// of them.
TEST(AttentionCardLists, NineListsInTheirOrder) {
    const auto cards = AttentionCardLists::build(everySource(), std::nullopt);
    // Request IDs differ by source. Hooks use their own id, app-server cards repeat the row key
    // and desktop cards use the identity string. Session questions join the thread ID, the
    // question's id, its text and its option labels, so "继续吗？" with 是 and 否 ends in "继续吗？是否". A
    // change in wording therefore produces a new request ID.
    EXPECT_EQ(summary(cards), (std::vector<std::string>{
                                  "appServerApproval app-server:R1 app-server:R1",
                                  "appServerQuestion app-server:R2 app-server:R2",
                                  "hookPlan claude:a-plan H-PLAN",
                                  "hookPermission claude:p H-PERM",
                                  // D2 is hidden: the app-server holds a request for its thread.
                                  "desktopApproval desktop:D1 ident-1",
                                  "desktopQuestion desktop:D3 ident-3",
                                  "hookQuestion claude:q H-ASK",
                                  "codexQuestion T-ask T-ask:" + CodexQuestion("继续吗？", {"是", "否"}).id + "继续吗？是否",
                                  "codexPlan T-plan T-plan:turn-9",
                              }));
}

// The row filter compares whole keys. "claude" is a prefix of three rows in the snapshot and still
// yields nothing.
TEST(AttentionCardLists, OneRowShowsOnlyItsOwnEntries) {
    EXPECT_EQ(summary(AttentionCardLists::build(everySource(), std::string("claude:p"))),
              (std::vector<std::string>{"hookPermission claude:p H-PERM"}));
    EXPECT_TRUE(AttentionCardLists::build(everySource(), std::string("claude")).empty());
}

TEST(AttentionCardLists, ExclusionsBetweenSourcesOfOneThread) {
    auto s = everySource();
    // A hook request keyed by the desktop request's thread hides the desktop card.
    s.pendingApprovals["T-desk"] = hook("H-THREAD", CodingProvider::codex);
    // An app-server question for the asking session hides the session's own questions.
    s.pendingAppServerRequests["app-server:R3"] = {
        "T-ask", RequestKind::userInput, "", {cardQuestion("x")}, CodexAnswerDraft(), false};
    // App-server and desktop requests live in two places, the map and an order list. A test that
    // adds one has to extend both, as is done here and for D4 below.
    s.appServerRequestOrder.push_back("app-server:R3");
    // A desktop row for the planning session hides its plan.
    s.pendingDesktopApprovals["desktop:D4"] = {
        "T-plan", {RequestKind::commandApproval, "y", std::nullopt}, "ident-4", false};
    s.desktopApprovalOrder.push_back("desktop:D4");
    const auto cards = summary(AttentionCardLists::build(s, std::nullopt));
    // rfind with position 0 is a starts-with test. It lets the expectations name kind and row
    // while ignoring the request ID that follows.
    auto has = [&](const std::string& prefix) {
        return std::any_of(cards.begin(), cards.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    };
    EXPECT_FALSE(has("desktopApproval desktop:D1"));
    // The two positive expectations matter as much as the negative ones: the request that hides
    // another card still gets its own, so the thread keeps something to act on.
    EXPECT_TRUE(has("appServerQuestion app-server:R3"));
    EXPECT_FALSE(has("codexQuestion T-ask"));
    EXPECT_FALSE(has("codexPlan T-plan"));
    EXPECT_TRUE(has("desktopApproval desktop:D4"));
}

TEST(AttentionCardLists, HookCardsCarryWhatTheRequestOffers) {
    AttentionSnapshot s;
    auto h = hook("H1");
    h.canAlwaysAllow = true;
    h.alwaysAllowSummary = "Bash(ls:*)";
    h.canBypass = true;
    h.count = 3;
    h.preview = ToolPreview{ToolPreview::Command{"ls"}, std::nullopt};
    s.pendingApprovals["claude:r"] = h;
    // The session ID "r" is what links this session to the row "claude:r". Its terminal process
    // makes the exit button read "前往终端" (go to terminal) instead of naming a client.
    auto withTerminal = session("r", CodingProvider::claude);
    withTerminal.terminalProcessID = 42;
    s.sessions = {withTerminal};
    auto cards = AttentionCardLists::build(s, std::nullopt);
    ASSERT_EQ(cards.size(), 1u);
    const auto& approval = std::get<ApprovalCardDescription>(cards[0].body);
    EXPECT_EQ(approval.pendingCount, 3);
    EXPECT_EQ(approval.alwaysAllowSummary, "Bash(ls:*)");
    EXPECT_TRUE(approval.offersBypass);
    EXPECT_EQ(approval.presentation.preview, h.preview);
    ASSERT_TRUE(approval.elsewhere);
    EXPECT_EQ(approval.elsewhere->label, "前往终端");
    // The second argument is the number of options on display, which is 0 for an approval. The
    // comparison is on the vector, so the order of the shortcuts is part of the expectation too.
    EXPECT_EQ(AttentionCardLists::liveShortcuts(cards[0], 0),
              (std::vector<CardShortcut>{CardShortcut::allow(), CardShortcut::deny(), CardShortcut::always(),
                                         CardShortcut::bypass(), CardShortcut::terminal()}));
    // Being live on a card and being allowed as a global chord are separate checks. Always and
    // bypass are both in the live list just above and are still refused here, while allow passes
    // both.
    EXPECT_FALSE(AttentionCardLists::allowsGlobalChord(cards[0], CardShortcut::always()));
    EXPECT_FALSE(AttentionCardLists::allowsGlobalChord(cards[0], CardShortcut::bypass()));
    EXPECT_TRUE(AttentionCardLists::allowsGlobalChord(cards[0], CardShortcut::allow()));

    // The count is shown from two upwards: 3 gives 3 and 2 gives 2, but a single request gives no
    // count at all.
    s.pendingApprovals["claude:r"].count = 2;
    EXPECT_EQ(std::get<ApprovalCardDescription>(AttentionCardLists::build(s, std::nullopt)[0].body).pendingCount, 2);
    s.pendingApprovals["claude:r"].count = 1;
    EXPECT_EQ(std::get<ApprovalCardDescription>(AttentionCardLists::build(s, std::nullopt)[0].body).pendingCount,
              std::nullopt);

    // A Gemini row without a terminal process is opened by its client's name; without a session there is no exit.
    s.pendingApprovals.clear();
    s.pendingApprovals["gemini:g"] = hook("G1", CodingProvider::gemini);
    s.pendingApprovals["claude:none"] = hook("N1");
    s.sessions = {session("g", CodingProvider::gemini)};
    // This assignment replaces the vector that `approval` refers into, so that reference must not
    // be read from here on.
    cards = AttentionCardLists::build(s, std::nullopt);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].row, "claude:none");  // ascending key order
    EXPECT_EQ(std::get<ApprovalCardDescription>(cards[0].body).elsewhere, std::nullopt);
    EXPECT_EQ(std::get<ApprovalCardDescription>(cards[1].body).elsewhere->label, "打开Gemini CLI");
}

// The card lists register what the island registers for the same card: "terminal" opens the
// session of every hook card, whether or not a session of the row is listed yet.
TEST(AttentionCardLists, LiveShortcutsFollowTheOneRule) {
    using S = CardShortcut;
    // One row of the table. `adjust` changes the default permission hook before the build,
    // `options` is the option count handed to liveShortcuts, and `live` is the exact expected
    // list, order included.
    struct Case {
        const char* name;
        std::function<void(AttentionSnapshot&)> adjust;
        int options;
        std::vector<CardShortcut> live;
    };
    // Both changes are needed together: the tool name marks the request as a question and the list
    // supplies its content. Without this the row would stay a permission card.
    auto ask = [](AttentionSnapshot::Hook& h) {
        h.requestTool = "AskUserQuestion";
        h.questions = {cardQuestion("q1")};
    };
    const Case cases[] = {
        {"permission without a session", {}, 0, {S::allow(), S::deny(), S::terminal()}},
        {"permission with a session",
         [](AttentionSnapshot& s) { s.sessions = {session("r", CodingProvider::claude)}; },
         0,
         {S::allow(), S::deny(), S::terminal()}},
        {"permission offering always and bypass without a session",
         [](AttentionSnapshot& s) {
             auto& h = s.pendingApprovals["claude:r"];
             h.canAlwaysAllow = true;
             h.alwaysAllowSummary = "Bash(ls:*)";
             h.canBypass = true;
         },
         0,
         {S::allow(), S::deny(), S::always(), S::bypass(), S::terminal()}},
        {"permission it cannot decide, without a session",
         [](AttentionSnapshot& s) { s.pendingApprovals["claude:r"].canDecide = false; },
         0,
         {S::terminal()}},
        {"plan without a session",
         [](AttentionSnapshot& s) { s.pendingApprovals["claude:r"].isPlan = true; },
         0,
         {S::option(1), S::option(2), S::option(3), S::option(4), S::allow(), S::terminal()}},
        {"plan it cannot decide, without a session",
         [](AttentionSnapshot& s) {
             // Taking away the right to decide removes the four plan options and allow in one go.
             // Only the terminal shortcut is left, the same result as for a permission that cannot
             // be decided.
             s.pendingApprovals["claude:r"].isPlan = true;
             s.pendingApprovals["claude:r"].canDecide = false;
         },
         0,
         {S::terminal()}},
        {"question without a session",
         [&](AttentionSnapshot& s) { ask(s.pendingApprovals["claude:r"]); },
         2,
         {S::option(1), S::option(2), S::submit(), S::terminal()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttentionSnapshot s;
        s.pendingApprovals["claude:r"] = hook("H1");
        // The first case passes {} and so holds an empty std::function. Calling that would throw
        // std::bad_function_call, hence the check.
        if (c.adjust) c.adjust(s);
        const auto cards = AttentionCardLists::build(s, std::string("claude:r"));
        ASSERT_EQ(cards.size(), 1u);
        // The option count affects the question card, where 2 gives two option shortcuts. The plan
        // cases pass 0 and still expect options 1 to 4, because those belong to the plan card
        // itself.
        EXPECT_EQ(AttentionCardLists::liveShortcuts(cards[0], c.options), c.live);
    }
}

// Follows one card at a time through changes of its state. The references taken from `cards` are
// valid only until the next assignment to it, so each block reads its card before the following
// build.
TEST(AttentionCardLists, PlansAndQuestions) {
    auto s = everySource();
    s.pendingApprovals["claude:a-plan"].canDecide = false;
    auto cards = AttentionCardLists::build(s, std::string("claude:a-plan"));
    ASSERT_EQ(cards.size(), 1u);
    const auto& plan = std::get<PlanCardDescription>(cards[0].body);
    // A plan that cannot be decided here explains where to handle it, in this case Claude Code.
    // Once canDecide is true the note disappears, as checked below.
    EXPECT_EQ(plan.note, "这份计划需在 Claude Code 中处理。");
    EXPECT_FALSE(plan.canDecide);

    s.pendingApprovals["claude:a-plan"].canDecide = true;
    cards = AttentionCardLists::build(s, std::string("claude:a-plan"));
    EXPECT_EQ(std::get<PlanCardDescription>(cards[0].body).note, std::nullopt);
    // The plan's fourth option is refused as a global chord while the third is accepted, although
    // all four are live on the card itself.
    EXPECT_FALSE(AttentionCardLists::allowsGlobalChord(cards[0], CardShortcut::option(4)));
    EXPECT_TRUE(AttentionCardLists::allowsGlobalChord(cards[0], CardShortcut::option(3)));

    cards = AttentionCardLists::build(s, std::string("T-plan"));
    const auto& codexPlan = std::get<PlanCardDescription>(cards[0].body);
    // The copied text is the plan's Markdown source, with heading marks and line break intact, not
    // a rendered form of it.
    EXPECT_EQ(codexPlan.copyText, "## 步骤\n1. 做");
    EXPECT_FALSE(codexPlan.showsKeycaps);
    EXPECT_EQ(codexPlan.original->label, "打开 Codex 实施");

    cards = AttentionCardLists::build(s, std::string("claude:q"));
    const auto& asks = std::get<QuestionCardDescription>(cards[0].body);
    EXPECT_EQ(asks.asker, "Claude");
    // The selection comes from the answers stored under "问 q1" in the snapshot, which shows that a
    // rebuilt card keeps what was already chosen.
    EXPECT_EQ(asks.pages[0].selected, std::vector<std::string>{"乙"});
    EXPECT_EQ(asks.elsewhere.label, "在终端中回答");
    EXPECT_EQ(AttentionCardLists::liveShortcuts(cards[0], 12).size(), 11u);  // nine options, submit, terminal

    cards = AttentionCardLists::build(s, std::string("desktop:D3"));
    const auto& desk = std::get<QuestionCardDescription>(cards[0].body);
    EXPECT_TRUE(desk.editingEnabled);
    EXPECT_EQ(desk.note, std::nullopt);
    // An uncertain submission may already have reached the other side. The card therefore locks
    // editing, the note asks the user to check the original task, and even with two options passed
    // in only the terminal shortcut stays live.
    s.desktopApprovalSubmissions["desktop:D3"] = {State::Kind::uncertain, "超时"};
    cards = AttentionCardLists::build(s, std::string("desktop:D3"));
    const auto& locked = std::get<QuestionCardDescription>(cards[0].body);
    EXPECT_FALSE(locked.editingEnabled);
    EXPECT_EQ(locked.note, "未能确认回答是否提交成功：超时 请打开原任务核对，避免重复提交。");
    EXPECT_EQ(AttentionCardLists::liveShortcuts(cards[0], 2), std::vector<CardShortcut>{CardShortcut::terminal()});

    cards = AttentionCardLists::build(s, std::string("T-ask"));
    const auto& codex = std::get<QuestionCardDescription>(cards[0].body);
    // The submit button then copies the answer and opens the client instead of sending anything,
    // and the exit label names that same client.
    EXPECT_EQ(codex.submitLabel, "复制回答并打开Codex");  // no direct reply for this session
    EXPECT_EQ(codex.elsewhere.label, "打开Codex");
}

TEST(AttentionCardLists, HandingAQuestionBack) {
    auto s = everySource();
    testsupport::RecordingCardServices services;
    // The recording object is passed twice because it stands in for two separate service
    // parameters. Its single call list therefore shows the order across both. The snapshot has no
    // session "q" yet, so the only effect is a notice that the request is kept.
    AttentionCardLists::handBackToOriginal(s, "claude:q", "H-ASK", services, services);
    EXPECT_EQ(services.calls, std::vector<std::string>{"notice 暂时无法定位原任务；请求仍保留，可在原客户端处理。"});

    s.sessions.push_back(session("q", CodingProvider::claude));
    services.clear();
    // The session is found but opening it fails. The sequence stops after that one call, so the
    // request is not handed over while the user has no place to answer it.
    services.openResult = false;
    AttentionCardLists::handBackToOriginal(s, "claude:q", "H-ASK", services, services);
    EXPECT_EQ(services.calls, std::vector<std::string>{"monitor.open claude:q"});

    services.clear();
    services.openResult = true;
    AttentionCardLists::handBackToOriginal(s, "claude:q", "H-ASK", services, services);
    // Order matters: the original must open before the card collapses, and the request is released
    // to the terminal before attention is synchronised, so the sync sees the new state.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"monitor.open claude:q", "collapseByUser",
                                                        "answerInTerminal row=claude:q id=H-ASK", "syncAttention"}));
}

TEST(AttentionCardLists, PlanFilesOpenOnlyFromThePlansFolder) {
    ::testsupport::TempDir home;
    namespace fs = std::filesystem;
    fs::create_directories(home.path() / "plans");
    // Each ofstream is a temporary that is destroyed at the end of its statement, so the file is
    // closed and on disk before the checks run.
    std::ofstream(home.path() / "plans" / "p.md") << "# plan";
    std::ofstream(home.path() / "other.md") << "# other";
    fs::create_symlink(home.path() / "other.md", home.path() / "plans" / "link.md");
    std::ofstream(home.path() / "plans" / "p.sh") << "echo";
    // The result is the resolved path. Comparing with fs::canonical keeps the test valid on
    // systems where the temporary directory is itself reached through a symbolic link.
    EXPECT_EQ(AttentionCardLists::openablePlanFile(home.path() / "plans" / "p.md", home.path()),
              fs::canonical(home.path() / "plans" / "p.md"));
    // The link sits inside the plans folder and has the right extension, but its target lies
    // outside. The decision therefore has to be made on the resolved path; the ".." case below
    // tests the same rule by another route.
    EXPECT_EQ(AttentionCardLists::openablePlanFile(home.path() / "plans" / "link.md", home.path()), std::nullopt);
    EXPECT_EQ(AttentionCardLists::openablePlanFile(home.path() / "plans" / ".." / "other.md", home.path()), std::nullopt);
    // Being in the folder is not enough: a shell script is refused for its extension. The last
    // case is refused because a relative path depends on the working directory.
    EXPECT_EQ(AttentionCardLists::openablePlanFile(home.path() / "plans" / "p.sh", home.path()), std::nullopt);
    EXPECT_EQ(AttentionCardLists::openablePlanFile("plans/p.md", home.path()), std::nullopt);
}

TEST(AttentionSectionModel, WhoAsks) {
    auto s = everySource();
    AttentionSectionModel::Inputs inputs;
    // Shortening is replaced by a function that returns its input, so the expected titles can be
    // written out in full.
    inputs.shortTitle = [](const std::string& text, int) { return text; };
    // Only process 7 has a known host application. Any other ID returns nullopt and leads to the
    // generic terminal tag.
    inputs.hostApplication = [](int pid) -> std::optional<std::string> {
        return pid == 7 ? std::optional<std::string>("Konsole") : std::nullopt;
    };
    inputs.now = Date{} + std::chrono::hours(5);
    // The queue count includes the row being shown, so 3 gives "还有 2 个" (2 more).
    inputs.queueCount = 3;

    auto model = AttentionSectionModel::make(s, "desktop:D1", inputs);  // its thread is not listed
    EXPECT_FALSE(model.session);
    EXPECT_EQ(model.title, "Codex 任务");
    EXPECT_EQ(model.tag, "Codex");
    EXPECT_EQ(model.age, std::nullopt);
    EXPECT_TRUE(model.showsNext());
    EXPECT_EQ(model.nextCountText(), "还有 2 个");
    EXPECT_EQ(model.nextAccessibilityLabel(), "还有 2 个待处理，查看下一个");

    // There is neither a request nor a session for this row, so the provider can only come from
    // the "claude:" prefix of the key.
    model = AttentionSectionModel::make(s, "claude:nobody", inputs);
    EXPECT_EQ(model.provider, CodingProvider::claude);
    EXPECT_EQ(model.title, "Claude Code 任务");
    EXPECT_EQ(model.tag, "Claude");

    // Covers the fallbacks together: empty cwd and title each get a placeholder, and process 9 has
    // no known host, so the tag is 终端. Last activity at 3 hours against now at 5 hours gives "2h".
    // With a queue count of 1 nothing else is waiting and the next button is hidden.
    auto untitled = session("U");
    untitled.title = "";
    untitled.cwd = "";
    untitled.terminalProcessID = 9;
    untitled.lastActivityAt = Date{} + std::chrono::hours(3);
    s.sessions.push_back(untitled);
    inputs.queueCount = 1;
    model = AttentionSectionModel::make(s, "U", inputs);
    EXPECT_EQ(model.title, "未指定项目 · 未命名任务");
    EXPECT_EQ(model.tag, "终端");
    EXPECT_EQ(model.age, "2h");
    EXPECT_FALSE(model.showsNext());

    // The row is still "desktop:D1". Its session is found through the thread ID "T-desk" stored in
    // the request, not through the row key.
    auto desk = session("T-desk");
    desk.terminalProcessID = 7;
    s.sessions.push_back(desk);
    model = AttentionSectionModel::make(s, "desktop:D1", inputs);
    ASSERT_TRUE(model.session);
    EXPECT_EQ(model.title, "app · 修复登录");
    EXPECT_EQ(model.tag, "Konsole");

    // The first argument is the time of activity, the second is now. A time 10 seconds in the
    // future gives "0m" instead of a negative age. Units are rounded down: 3599 seconds is 59
    // whole minutes, and 86400 seconds is exactly one day.
    EXPECT_EQ(AttentionSectionModel::ageLabel(Date{} + std::chrono::seconds(10), Date{}), "0m");
    EXPECT_EQ(AttentionSectionModel::ageLabel(Date{}, Date{} + std::chrono::seconds(3599)), "59m");
    EXPECT_EQ(AttentionSectionModel::ageLabel(Date{}, Date{} + std::chrono::seconds(86400)), "1d");
}

}  // namespace
}  // namespace veviva
