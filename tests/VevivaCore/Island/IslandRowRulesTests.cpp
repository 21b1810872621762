/*
 * Tests the rules that turn one row's inputs into what the row shows: headline, icon, tool
 * activity, ages, height, context warning, menu and hover plates. The rules are plain functions of
 * their arguments, so the tests fill in an input, change a field and look at the result, without
 * an island or a queue. Where a pending request and the session's own state disagree, the request
 * decides the headline, the chip and the age. Several tests keep changing the same input, so the
 * order of their statements matters.
 */
#include "VevivaCore/Island/IslandRowRules.h"

#include "VevivaCore/Island/IslandStatusStyle.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace veviva;
using namespace std::chrono_literals;
using Kind = CodexAppServerPendingRequest::Kind;
namespace R = IslandRowRules;

namespace {

// A fixed instant from which the ages below are counted back, so the results do not depend on the
// day the tests run.
const Date now = Date{} + std::chrono::hours(24 * 500);
constexpr Rgb amber = IslandColors::amber;

IslandRowInputs rowInputs(CodingSessionStatus status, CodingProvider provider = CodingProvider::codex) {
    IslandRowInputs in;
    in.session.sessionID = "s1";
    in.session.provider = provider;
    in.session.status = status;
    in.session.title = "Fix the parser";
    in.session.lastActivityAt = now - 5min;
    return in;
}

// Raised 75 minutes before now, which the age text gives as 1h: the remainder is dropped.
IslandRowInputs::Request request(Kind kind, std::optional<std::string> question = std::nullopt) {
    return {kind, std::move(question), "rm -rf build", now - 75min};
}

}  // namespace

TEST(IslandRowRules, HeadlinesOfWaitingRequests) {
    struct Case {
        const char* name;
        IslandRowInputs in;
        const char* symbol;
        const char* text;
    };
    // The session is running here and idle in the desktop cases: the pending request alone brings
    // up the request's headline and the waiting chip.
    auto appServer = [](Kind kind, std::optional<std::string> q = {}) {
        auto in = rowInputs(CodingSessionStatus::running);
        in.appServerRequest = request(kind, std::move(q));
        return in;
    };
    auto desktop = [](Kind kind) {
        auto in = rowInputs(CodingSessionStatus::idle);
        in.desktopApproval = request(kind);
        return in;
    };
    auto hook = rowInputs(CodingSessionStatus::waiting, CodingProvider::claude);
    hook.hookFirstQuestion = "Which branch?";
    auto codexAsks = rowInputs(CodingSessionStatus::waiting);
    codexAsks.session.codexQuestions = {CodexQuestion("Keep the old API?", {"Yes", "No"})};
    auto emptyInput = appServer(Kind::userInput);
    emptyInput.session.statusDetail = "等待输入";

    const Case cases[] = {
        {"command", appServer(Kind::commandApproval), "hand.raised.fill", "正在请求权限：执行命令"},
        {"file change", appServer(Kind::fileChangeApproval), "hand.raised.fill", "正在请求权限：修改文件"},
        {"permissions", appServer(Kind::permissionsApproval), "hand.raised.fill", "正在请求权限：本回合所请求的权限"},
        {"app-server question", appServer(Kind::userInput, "Deploy now?"), "questionmark.bubble", "正在问你：Deploy now?"},
        {"desktop command", desktop(Kind::commandApproval), "hand.raised.fill", "正在请求审批：执行命令"},
        {"desktop permissions", desktop(Kind::permissionsApproval), "hand.raised.fill", "正在请求审批：访问权限"},
        {"desktop input", desktop(Kind::userInput), "hand.raised.fill", "正在请求审批：确认操作"},
        {"hook question", hook, "questionmark.bubble", "正在问你：Which branch?"},
        {"codex question", codexAsks, "questionmark.bubble", "正在问你：Keep the old API?"},
        // A question request without questions falls through to the title; the icon stays amber.
        {"empty question list", emptyInput, "hand.raised.fill", "short"},
    };
    for (const auto& c : cases) {
        // The second argument is the short title, the last resort when no request, summary or
        // preview supplies a line.
        const auto h = R::headline(c.in, "short");
        EXPECT_EQ(h.symbol, c.symbol) << c.name;
        EXPECT_EQ(h.plainText(), c.text) << c.name;
        // The last case shows the title and not a request, so its text is not held to amber; its
        // icon colour is checked below.
        if (std::string(c.name) != "empty question list") {
            EXPECT_EQ(h.runs.front().colour, amber) << c.name;
        }
    }
    EXPECT_EQ(R::iconColour(emptyInput), amber);
    EXPECT_EQ(R::chipStatus(emptyInput), CodingSessionStatus::waiting);
    EXPECT_EQ(R::chipStatus(desktop(Kind::userInput)), CodingSessionStatus::waiting);
}

TEST(IslandRowRules, HeadlinesOfLinesAndTitles) {
    auto waiting = rowInputs(CodingSessionStatus::waiting, CodingProvider::claude);
    // Only the part after the colon reaches the headline. With a summary it becomes an amber run
    // ending in a separator, followed by the summary in white; with no summary and previews off it
    // stands alone, without the separator.
    waiting.session.statusDetail = "Claude 官方状态：服务降级";
    waiting.summary = "整理了测试";
    auto h = R::headline(waiting, "short");
    EXPECT_EQ(h.symbol, "sparkle");
    ASSERT_EQ(h.runs.size(), 2u);
    EXPECT_EQ(h.runs[0], (TextRun{"服务降级 · ", amber}));
    EXPECT_EQ(h.runs[1], (TextRun{"整理了测试", R::white(0.94)}));
    waiting.summaryIcon = "hammer";
    EXPECT_EQ(R::headline(waiting, "short").symbol, "hammer");
    waiting.summary.reset();
    waiting.showPreviews = false;
    EXPECT_EQ(R::headline(waiting, "short").runs, (std::vector<TextRun>{{"服务降级", amber}}));

    auto running = rowInputs(CodingSessionStatus::running);
    // With previews off the preview set below is ignored and the short title is shown.
    running.showPreviews = false;
    running.session.preview = "preview";
    h = R::headline(running, "Fix the…");
    EXPECT_EQ(h.symbol, "waveform");
    EXPECT_EQ(h.runs, (std::vector<TextRun>{{"Fix the…", R::white(0.94)}}));
    running.showPreviews = true;
    EXPECT_EQ(R::headline(running, "x").plainText(), "preview");
    running.session.lastPrompt = "preview";  // a preview that repeats the prompt adds nothing
    EXPECT_EQ(R::headline(running, "x").plainText(), "x");

    // A preview that hides a carriage return and a bidi override shows them.
    running.session.lastPrompt.clear();
    // The bytes E2 80 AE are U+202E in UTF-8. The hex escape ends at the t because t is no hex
    // digit; a following letter from a to f would be read as part of it.
    running.session.preview = "ok\r\xE2\x80\xAEtxt.exe";
    EXPECT_EQ(R::headline(running, "x").plainText(), "ok\\r\\u{202E}txt.exe");
}

TEST(IslandRowRules, ActivityAgeAndHelp) {
    auto in = rowInputs(CodingSessionStatus::running);
    in.session.lastActivityAt = now;
    // No current time is passed to activity: the tool's age is measured against the session's last
    // activity, and 600 s behind it is the oldest that still shows.
    in.toolActivity = ToolActivity{"Bash", "make -j", now - 600s};
    ASSERT_TRUE(R::activity(in));
    EXPECT_EQ(R::activity(in)->tool, "Bash");
    in.toolActivity->at = now - 601s;
    EXPECT_FALSE(R::activity(in));
    in.toolActivity->at = now;
    in.appServerRequest = request(Kind::commandApproval);
    EXPECT_FALSE(R::activity(in)) << "a waiting request hides the tool";
    // Counted from the request's time, 75 minutes ago, not from the session's last activity, which
    // is now.
    EXPECT_EQ(R::ageHelp(in, now), "已等待 1h");
    in.appServerRequest.reset();
    in.session.status = CodingSessionStatus::completed;
    EXPECT_FALSE(R::activity(in));
    in.session.lastActivityAt = now - 12min;
    EXPECT_EQ(R::ageHelp(in, now), "距最近活动 12m");
    in.desktopApproval = request(Kind::permissionsApproval);
    EXPECT_EQ(R::ageHelp(in, now), "已等待 1h");

    // The steps below show the order of choice: a request's text comes first, even with a result;
    // then a result leaves the help empty; then the preview, and last the status detail.
    auto help = rowInputs(CodingSessionStatus::completed);
    help.session.preview = "done";
    help.hasResult = true;
    EXPECT_EQ(R::headlineHelp(help), "") << "the hover opens the bubble instead";
    help.hasResult = false;
    EXPECT_EQ(R::headlineHelp(help), "done");
    help.session.preview.clear();
    help.session.statusDetail = "exit 0";
    EXPECT_EQ(R::headlineHelp(help), "exit 0");
    help.appServerRequest = request(Kind::commandApproval);
    help.hasResult = true;
    EXPECT_EQ(R::headlineHelp(help), "rm -rf build");
}

TEST(IslandRowRules, HeightsAndContextWarnings) {
    struct Height {
        bool prompt;
        bool secondary;
        int delta;
        double height;
    };
    // A second line, be it the prompt or a status detail, adds 14 to the base of 54, and a font
    // delta of 2 adds 8: 54 + 14 + 8 = 76.
    for (const auto& c : {Height{true, false, 0, 68}, Height{false, true, 0, 68}, Height{false, false, 0, 54},
                          Height{true, false, 2, 76}, Height{false, false, 2, 62}}) {
        auto in = rowInputs(CodingSessionStatus::running);
        in.showsPrompt = c.prompt;
        if (c.secondary) in.secondaryStatusDetail = "排队中";
        in.fontDelta = c.delta;
        EXPECT_EQ(R::rowHeight(in), c.height) << c.prompt << c.secondary << c.delta;
    }

    struct Ctx {
        std::optional<double> remaining;
        std::optional<std::string> text;
        Rgb colour;
    };
    // The limits apply to the exact value while the text is rounded: 9.6 reads 10% but is red
    // because it is below 10, and exactly 10 is amber. Likewise 14.5 reads 15%, yet 15 itself
    // gives no warning.
    const Ctx cases[] = {{14.5, "ctx 15%", amber}, {9.6, "ctx 10%", R::red}, {9.4, "ctx 9%", R::red},
                         {10, "ctx 10%", amber},   {15, std::nullopt, {}},   {std::nullopt, std::nullopt, {}}};
    for (const auto& c : cases) {
        auto in = rowInputs(CodingSessionStatus::running);
        in.contextRemaining = c.remaining;
        const auto w = R::contextWarning(in);
        ASSERT_EQ(w.has_value(), c.text.has_value()) << c.remaining.value_or(-1);
        if (!w) continue;
        EXPECT_EQ(w->text, *c.text);
        EXPECT_EQ(w->colour, c.colour) << *c.text;
    }
    auto in = rowInputs(CodingSessionStatus::running);
    in.contextRemaining = 14.5;
    EXPECT_EQ(R::contextWarning(in)->help, "这个会话的上下文窗口只剩 15%，快满时 Claude 会自动压缩");
}

TEST(IslandRowRules, PlaceLine) {
    // The title part brings its own two leading spaces as the gap after the place, and is an empty
    // string when the title is left out.
    EXPECT_EQ(R::placeLine("zadadizu", std::nullopt, false, "修复解析"), (R::PlaceLine{"zadadizu", "  修复解析"}));
    EXPECT_EQ(R::placeLine("zadadizu", "worktree", true, "修复解析"), (R::PlaceLine{"zadadizu · worktree", ""}));
    CodingSession untitled;
    EXPECT_EQ(R::titleOrUntitled(untitled), "未命名任务");
}

TEST(IslandRowRules, ContextMenus) {
    using A = R::MenuItem::Action;
    auto titles = [](const std::vector<R::MenuItem>& items) {
        std::vector<std::string> t;
        for (const auto& i : items) t.push_back(i.title);
        return t;
    };
    CodingSession codex;
    codex.status = CodingSessionStatus::running;
    // A running session gets no archive entries, even with a count of 1; the completed one below
    // gets its own entry and one for all finished tasks, with the count in its title.
    EXPECT_EQ(titles(R::contextMenu(codex, "打开终端", 1, false)),
              (std::vector<std::string>{"打开终端", "在 Zadadizu 对话…", "标为已读", "复制会话 ID"}));
    codex.status = CodingSessionStatus::completed;
    EXPECT_EQ(titles(R::contextMenu(codex, "打开终端", 2, false)),
              (std::vector<std::string>{"打开终端", "在 Zadadizu 对话…", "标为已读", "归档", "归档全部已结束的任务（2）",
                                        "复制会话 ID"}));

    CodingSession claude;
    claude.provider = CodingProvider::claude;
    claude.status = CodingSessionStatus::idle;
    auto items = R::contextMenu(claude, "打开", 0, false);
    // The Claude menus are checked from the end, where they differ. Without a job ID the copied
    // command resumes the session; with one it connects, and removal comes last, naming a stop
    // only while the session is running.
    EXPECT_EQ(items.back(), (R::MenuItem{A::copyCommand, "复制恢复命令"}));
    claude.claudeJobID = "job-1";
    claude.status = CodingSessionStatus::running;
    items = R::contextMenu(claude, "打开", 0, true);
    EXPECT_EQ(items[items.size() - 2], (R::MenuItem{A::copyCommand, "复制连接命令"}));
    EXPECT_EQ(items.back(), (R::MenuItem{A::remove, "停止并移除…", true, true}));
    claude.status = CodingSessionStatus::completed;
    EXPECT_EQ(R::contextMenu(claude, "打开", 0, true).back().title, "移除…");
}

TEST(IslandRowRules, PlatesAndHoverStyle) {
    // The second flag gives 0.08 whatever the first says; the first alone gives 0.1.
    EXPECT_EQ(R::highlightOpacity(true, true), 0.08);
    EXPECT_EQ(R::highlightOpacity(true, false), 0.1);
    EXPECT_EQ(R::highlightOpacity(false, false), 0);
    EXPECT_EQ(R::highlightOpacity(false, true), 0.08);

    const R::HoverStyle rowButton{0, 0, 7, 0, false};
    EXPECT_EQ(R::plateOpacity(rowButton, false, false), 0);
    EXPECT_EQ(R::plateOpacity(rowButton, true, false), 0);
    EXPECT_DOUBLE_EQ(R::plateOpacity(rowButton, true, true), 0.05);
    const R::HoverStyle copy{0.12, 0.18, 5, 0, false};
    EXPECT_EQ(R::plateOpacity(copy, false, false), 0.12);
    EXPECT_EQ(R::plateOpacity(copy, true, false), 0.18);
    // A press adds 0.05 to the hover opacity even without hover: 0.18 + 0.05 = 0.23, not 0.12 +
    // 0.05. The sum is floating point, hence the comparison with a tolerance.
    EXPECT_DOUBLE_EQ(R::plateOpacity(copy, false, true), 0.23);
    const R::HoverStyle actions{0, 0.1, 6, 5, true};
    // The style's last field, true here, dims the label at rest; copy has it false and stays at
    // full opacity.
    EXPECT_EQ(R::labelOpacity(actions, false), 0.75);
    EXPECT_EQ(R::labelOpacity(actions, true), 1);
    EXPECT_EQ(R::labelOpacity(copy, false), 1);
    EXPECT_EQ(R::hoverFade(true), 0.15);
    EXPECT_EQ(R::hoverFade(false), 0.25);
}
