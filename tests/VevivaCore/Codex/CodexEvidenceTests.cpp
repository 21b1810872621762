/*
 * Checks how facts collected about a session become a status with a message, how two sets of such
 * facts are merged, and how prompt, plan and source values are extracted. Each test fills Evidence
 * objects by hand, through their record methods or directly through fields, then calls resolved or
 * merge and looks at the outcome. Times are offsets from one fixed instant, so limits can be
 * tested to the second. The order of calls matters: setLifecycle can clear inputs and questions
 * that were stored before it.
 */
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace codexfixtures;
using Evidence = CodexSessionReader::SessionEvidence;
using S = CodingSessionStatus;

namespace {

// Just the title matters to these tests: the status detail quotes it, and the merge test uses it
// to tell old questions from new ones.
std::vector<CodexQuestion> questions(const char* title, std::optional<std::string> source = "item") {
    return {CodexQuestion(title, "", {}, true, std::move(source), std::nullopt, 0)};
}

}  // namespace

// The rows pin down which rule wins when several could apply, and both sides of each time limit.
// Changing a limit or the order of the rules in resolved should break a row here.
TEST(CodexEvidenceStatus, RulesInOrder) {
    const Date t = now();
    struct Case {
        const char* name;
        std::function<void(Evidence&)> setup;
        S status;
        std::string detail;
    } cases[] = {
        {"plan of the completed turn, 7200 s old",
         [&](Evidence& e) {
             // The age is counted from the completion, not from the plan: the plan is 7300 s old
             // and still shown, because the turn ended exactly 7200 s ago and that limit is
             // inclusive.
             e.setLifecycle("completed", t - 7200s, "T");
             e.plan = CodexPlan{"T", "do it"};
             e.planAt = t - 7300s;
         },
         S::waiting, "Codex 写好了计划，等你确认"},
        {"plan 7201 s after completion",
         [&](Evidence& e) {
             // One second past the limit the plan no longer counts, and the status falls back to
             // plain completion.
             e.setLifecycle("completed", t - 7201s, "T");
             e.plan = CodexPlan{"T", "do it"};
             e.planAt = t - 7300s;
         },
         S::completed, "最近一轮已完成"},
        {"plan of another turn",
         [&](Evidence& e) {
             // A plan counts for the turn it belongs to, so plan "U" says nothing about finished
             // turn "T", however recent.
             e.setLifecycle("completed", t - 10s, "T");
             e.plan = CodexPlan{"U", "do it"};
         },
         S::completed, "最近一轮已完成"},
        {"completed turn without an id never shows a plan",
         [&](Evidence& e) {
             // A missing turn id and an empty plan id must not be taken as equal.
             e.setLifecycle("completed", t - 10s, std::nullopt);
             e.plan = CodexPlan{"", "do it"};
         },
         S::completed, "最近一轮已完成"},
        {"completed wins over open requests",
         [&](Evidence& e) {
             // The pending input is added after setLifecycle because completing a turn empties
             // that map; added earlier, it would be gone before resolved could weigh it.
             e.openQuestions = questions("Q");
             e.openQuestionAt = t - 5s;
             e.setLifecycle("completed", t - 10s, "T");
             e.pendingInputs["c"] = t - 1s;
             e.recordActivity(t);
         },
         S::completed, "最近一轮已完成"},
        {"failed", [&](Evidence& e) { e.setLifecycle("failed", t, "T"); }, S::failed, "最近一轮失败，请到 Codex 查看"},
        {"interrupted", [&](Evidence& e) { e.setLifecycle("interrupted", t, "T"); }, S::interrupted, "最近一轮已中断"},
        {"fresh pending input with an odd lifecycle word",
         [&](Evidence& e) {
             // A lifecycle word with no rule of its own does not block this result: an open input
             // plus activity 5 s ago is enough for waiting.
             e.setLifecycle("queued", t - 10s, "T");
             e.pendingInputs["c"] = t - 5s;
             e.recordActivity(t - 5s);
         },
         S::waiting, "日志中有尚未返回的用户输入请求"},
        {"stale pending input",
         [&](Evidence& e) {
             // At 400 s the activity is past the 300 s limit, so the open input no longer counts
             // as waiting.
             e.setLifecycle("inProgress", t - 400s, "T");
             e.pendingInputs["c"] = t - 400s;
             e.recordActivity(t - 400s);
         },
         S::unknown, "超过 5 分钟未更新，无法确认是否仍在运行"},
        {"pending input without activity", [&](Evidence& e) { e.pendingInputs["c"] = t; }, S::unknown,
         "没有足够的本地记录确认状态"},
        {"open question without lifecycle",
         [&](Evidence& e) {
             // Questions do not fall under the 300 s limit: 9000 s later, with no activity
             // recorded, this one still waits for an answer.
             e.openQuestions = questions("Pick one");
             e.openQuestionAt = t - 9000s;
         },
         S::waiting, "Codex 在问你：Pick one"},
        {"open question under an odd lifecycle word",
         [&](Evidence& e) {
             // Unlike a pending input, an open question does not override an unfamiliar lifecycle
             // word.
             e.setLifecycle("queued", t, "T");
             e.openQuestions = questions("Pick one");
             e.openQuestionAt = t;
         },
         S::unknown, "没有足够的本地记录确认状态"},
        {"running, activity exactly 300 s ago",
         [&](Evidence& e) {
             // Exactly 300 s still counts as recent; the next row, one second older, does not.
             e.setLifecycle("inProgress", t - 300s, "T");
             e.recordActivity(t - 300s);
         },
         S::running, "最近 5 分钟有执行记录"},
        {"running, 301 s ago",
         [&](Evidence& e) {
             e.setLifecycle("inProgress", t - 301s, "T");
             e.recordActivity(t - 301s);
         },
         S::unknown, "超过 5 分钟未更新，无法确认是否仍在运行"},
        {"activity 60 s ahead still fresh",
         [&](Evidence& e) {
             // A record may lie slightly in the future, for instance when clocks differ. Up to 60
             // s ahead is accepted, and 61 s is treated like stale activity.
             e.setLifecycle("inProgress", t, "T");
             e.recordActivity(t + 60s);
         },
         S::running, "最近 5 分钟有执行记录"},
        {"activity 61 s ahead is not",
         [&](Evidence& e) {
             e.setLifecycle("inProgress", t, "T");
             e.recordActivity(t + 61s);
         },
         S::unknown, "超过 5 分钟未更新，无法确认是否仍在运行"},
        {"fresh activity alone", [&](Evidence& e) { e.recordActivity(t - 10s); }, S::unknown, "没有足够的本地记录确认状态"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row keeps one setup from leaking into the next.
        Evidence evidence;
        c.setup(evidence);
        auto [status, detail] = evidence.resolved(t);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
    }
}

// A change dated before the current one is ignored, while one at the same instant is accepted.
// That is why the completion at t below takes effect and the one at t - 1 s does not.
TEST(CodexEvidence, LifecycleChanges) {
    const Date t = now();
    Evidence e;
    e.setLifecycle("inProgress", t, "T");
    e.pendingInputs["c"] = t;
    e.setLifecycle("completed", t - 1s, "U");  // earlier: nothing at all changes
    EXPECT_EQ(e.lifecycle, "inProgress");
    EXPECT_EQ(e.pendingInputs.size(), 1u);

    e.setLifecycle("completed", t, std::nullopt);  // keeps the turn, closes the inputs
    EXPECT_EQ(e.turnID, "T");
    EXPECT_TRUE(e.pendingInputs.empty());
    e.setLifecycle("inProgress", t + 1s, std::nullopt);  // a start without an id clears it
    EXPECT_EQ(e.turnID, std::nullopt);

    Evidence q;
    q.openQuestions = questions("Q");
    q.openQuestionAt = t;
    // Questions are dropped when a turn starts strictly later than they were asked, since the
    // session has then moved on.
    q.setLifecycle("inProgress", t, "T");
    EXPECT_TRUE(q.openQuestions.has_value());  // same instant keeps them
    q.setLifecycle("inProgress", t + 1s, "T");
    EXPECT_FALSE(q.openQuestions.has_value());
    EXPECT_FALSE(q.openQuestionAt.has_value());
}

TEST(CodexEvidence, UserMessageAnswersQuestionsAndPlan) {
    const Date t = now();
    Evidence e;
    e.openQuestions = questions("Q");
    e.openQuestionAt = t;
    e.plan = CodexPlan{"T", "p"};
    e.planAt = t + 5s;
    // A message answers what was asked at or before its own time: the questions at t are closed,
    // and the plan at t + 5 s stays until the second message.
    e.recordUserMessage(t);
    EXPECT_FALSE(e.openQuestions);
    EXPECT_TRUE(e.plan);
    e.recordUserMessage(t + 5s);
    EXPECT_FALSE(e.plan);
    // A message read out of order must not move the latest time backwards.
    e.recordUserMessage(t - 100s);
    EXPECT_EQ(e.lastUserMessageAt, t + 5s);

    e.recordPrompt("new", t);
    e.recordPrompt("older", t - 1s);
    EXPECT_EQ(e.lastPrompt, "new");
    // On equal times the later call wins, so lines sharing a timestamp leave the last one read.
    e.recordPrompt("same instant", t);
    EXPECT_EQ(e.lastPrompt, "same instant");
}

TEST(CodexEvidenceMerge, StaleRunningNeverReopensAFinishedTurn) {
    const Date t = now();
    Evidence history;
    history.setLifecycle("completed", t - 60s, "T");
    Evidence rollout;
    // The rollout is 50 s newer but speaks of the same turn "T", so the completion stands. Its
    // activity time is still taken over, as the last check shows.
    rollout.setLifecycle("inProgress", t - 10s, "T");
    rollout.pendingInputs["c"] = t - 10s;
    rollout.recordActivity(t - 10s);
    history.merge(rollout);
    EXPECT_EQ(history.lifecycle, "completed");
    EXPECT_EQ(history.lastActivity, t - 10s);

    // A newer start of a different turn does replace the finished one and brings its own input;
    // "c" from the finished turn must not reappear.
    Evidence next;
    next.setLifecycle("inProgress", t - 5s, "U");
    next.pendingInputs["d"] = t - 5s;
    history.merge(next);
    EXPECT_EQ(history.lifecycle, "inProgress");
    EXPECT_EQ(history.turnID, "U");
    EXPECT_EQ(history.pendingInputs, (std::map<std::string, Date>{{"d", t - 5s}}));
}

TEST(CodexEvidenceMerge, OlderRolloutOfAnotherTurnBringsNoPendingInputs) {
    const Date t = now();
    Evidence history;
    history.setLifecycle("inProgress", t - 10s, "T");
    Evidence rollout;
    // This turn started 90 s before the history's, so neither its id nor its open input may
    // replace what is known of "T".
    rollout.setLifecycle("inProgress", t - 100s, "U");
    rollout.pendingInputs["c"] = t - 100s;
    history.merge(rollout);
    EXPECT_EQ(history.turnID, "T");
    EXPECT_TRUE(history.pendingInputs.empty());

    // Without a rollout turn id, inputs opened since the history's lifecycle survive.
    Evidence bare;
    // The history's lifecycle dates from t - 10 s: "old" at t - 20 s falls before it and is
    // dropped, "new" at t - 5 s is kept.
    bare.pendingInputs = {{"old", t - 20s}, {"new", t - 5s}};
    history.merge(bare);
    EXPECT_EQ(history.pendingInputs, (std::map<std::string, Date>{{"new", t - 5s}}));
}

TEST(CodexEvidenceMerge, QuestionsPlanPreviewAndPrompt) {
    const Date t = now();
    Evidence history;
    history.setLifecycle("inProgress", t - 10s, "T");
    // Set after setLifecycle, so the outdated questions are still there when merge is called and
    // merge itself has to remove them.
    history.openQuestions = questions("old");
    history.openQuestionAt = t - 60s;  // older than the running turn: cleared by the merge
    history.preview = "history says";

    Evidence rollout;
    rollout.preview = "rollout says";
    rollout.plan = CodexPlan{"T", "plan"};
    rollout.planAt = t - 8s;
    rollout.recordPrompt("latest prompt", t - 9s);
    history.merge(rollout);
    EXPECT_FALSE(history.openQuestions);
    EXPECT_EQ(history.preview, "rollout says");
    EXPECT_EQ(history.plan, (CodexPlan{"T", "plan"}));
    EXPECT_EQ(history.lastPrompt, "latest prompt");

    Evidence asked;
    asked.openQuestions = questions("new");
    // Asked 5 s after the running turn's lifecycle time, so these questions belong to it and are
    // adopted.
    asked.openQuestionAt = t - 5s;
    history.merge(asked);
    ASSERT_TRUE(history.openQuestions);
    EXPECT_EQ(history.openQuestions->front().title, "new");

    Evidence answered;
    // At t - 1 s the message is later than the questions (t - 5 s) and the plan (t - 8 s), so
    // merging it closes both.
    answered.recordUserMessage(t - 1s);  // answers both the questions and the plan
    history.merge(answered);
    EXPECT_FALSE(history.openQuestions);
    EXPECT_FALSE(history.plan);

    // Questions older than a running turn are not taken over.
    Evidence stale;
    stale.openQuestions = questions("stale");
    // This lies before both the turn's time at t - 10 s and the answer at t - 1 s.
    stale.openQuestionAt = t - 30s;
    history.merge(stale);
    EXPECT_FALSE(history.openQuestions);
}

TEST(CodexEvidenceParsers, PromptAndPlanText) {
    auto prompt = [](const char* text) { return CodexSessionReader::promptText(Json::parse(text)); };
    // Pieces are joined with one space and keep their own, hence two spaces here. Trimming applies
    // to the ends of the joined text, as the "hi" case shows.
    EXPECT_EQ(prompt(R"([{"type":"input_text","text":"a"},{"text":" b"}])"), "a  b");
    // Text starting with these markers is context added for the model, not something the user
    // typed, so it yields no prompt.
    EXPECT_EQ(prompt(R"([{"text":"<environment_context>x"}])"), std::nullopt);
    EXPECT_EQ(prompt(R"([{"text":"# AGENTS.md instructions"}])"), std::nullopt);
    EXPECT_EQ(prompt(R"([{"text":"  \n "}])"), std::nullopt);
    // An element that is not an object rejects the whole array, whereas an object without text, as
    // in the next case, is just skipped.
    EXPECT_EQ(prompt(R"([{"text":"a"},"b"])"), std::nullopt);
    EXPECT_EQ(prompt(R"([{"image":"x"},{"text":"  hi  "}])"), "hi");
    EXPECT_EQ(CodexSessionReader::promptText(Json()), std::nullopt);

    // 65536 characters is the longest plan accepted; one more gives no plan at all, not a
    // shortened one.
    EXPECT_EQ(CodexSessionReader::planText(Json(std::string(65536, 'p'))), std::string(65536, 'p'));
    EXPECT_EQ(CodexSessionReader::planText(Json(std::string(65537, 'p'))), std::nullopt);
    EXPECT_EQ(CodexSessionReader::planText(Json("  \n ")), std::nullopt);
    EXPECT_EQ(CodexSessionReader::planText(Json("\n# Plan\n- a\n")), "# Plan\n- a");
    EXPECT_EQ(CodexSessionReader::planText(Json(5)), std::nullopt);
}

// A recognised originator overrides the stored source, and otherwise the source is passed through.
// Matching is case-sensitive, so "codex desktop" falls back to "cli", and "codex_vscode_x" shows
// that a longer name can match too.
TEST(CodexEvidenceParsers, SourceFromOriginator) {
    struct Case {
        const char* source;
        const char* originator;
        const char* result;
    } cases[] = {
        {"vscode", "Codex Desktop", "desktop"},
        {"cli", "veviva", "veviva"},
        {"app", "codex_vscode_x", "editor"},
        {"cli", "codex-tui", "tui"},
        {"cli", "", "cli"},
        {"exec", "codex_exec", "exec"},
        {"cli", "codex desktop", "cli"},
    };
    for (const auto& c : cases) EXPECT_EQ(CodexSessionReader::source(c.source, c.originator), c.result) << c.originator;
}
