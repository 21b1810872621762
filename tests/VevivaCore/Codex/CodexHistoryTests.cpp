/*
 * Builds small SQLite history files and a session index in temporary folders and checks what
 * CodexSessionReader makes of them. A HistoryDB fixture writes turns and items through one
 * connection, then read() opens the same file read-only and returns the evidence: lifecycle, last
 * activity, prompt, preview, plan and open questions. Tests fill in turns before items only by
 * habit, as what counts is the ordinals and times stored in the rows. The steering tests also run
 * CodexAnswerDraft, so the reply it writes is checked against the reader that has to recognise it.
 */
#include "VevivaCore/Codex/CodexAnswerDraft.h"
#include "VevivaCore/Codex/CodexDatabase.h"
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "tests/VevivaCore/Codex/CodexFixtures.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace codexfixtures;
using testsupport::TempDir;

namespace {

// Every row written by HistoryDB carries this id and read() asks for it, so no test here separates
// rows by thread.
const std::string thread = "01a26e64-1475-79c0-860a-8dedf6f4c7d4";

class HistoryDB {
public:
    // Passing false creates thread_items without its rollout_ordinal column. The flag is kept
    // because both addItem() and read() must agree with the schema chosen here.
    explicit HistoryDB(bool withOrdinal = true) : path(home / "thread_history_1.sqlite"), db(path) {
        db.exec(withOrdinal
                    ? historyTables
                    : "CREATE TABLE thread_turns (thread_id TEXT, turn_id TEXT, rollout_ordinal INTEGER, status TEXT,"
                      " started_at INTEGER, completed_at INTEGER);"
                      "CREATE TABLE thread_items (thread_id TEXT, turn_id TEXT, item_id TEXT, created_at_ms INTEGER,"
                      " item_json TEXT, item_type TEXT)");
        hasOrdinal = withOrdinal;
    }
    void turn(const std::string& id, int ordinal, std::optional<std::string> status, std::optional<std::string> started,
              std::optional<std::string> completed) {
        db.insert("thread_turns", {{"thread_id", thread},
                                   {"turn_id", id},
                                   {"rollout_ordinal", std::to_string(ordinal)},
                                   {"status", status},
                                   {"started_at", started},
                                   {"completed_at", completed}});
    }
    // The running count supplies the item ids, i1, i2 and so on, and also the default ordinal, so
    // items rank in insertion order unless a test passes its own ordinal. The time is independent
    // of both, which lets a test make ordinal and time disagree.
    void addItem(const std::string& turn, const std::string& type, const Json& body, Date at,
                 std::optional<int> ordinal = {}) {
        std::vector<std::pair<std::string, std::optional<std::string>>> values{{"thread_id", thread},
                                                                               {"turn_id", turn},
                                                                               {"item_id", "i" + std::to_string(++count)},
                                                                               {"created_at_ms", millisecondsText(at)},
                                                                               {"item_json", body.dump()},
                                                                               {"item_type", type}};
        // Naming this column in a table created without it would make the insert fail.
        if (hasOrdinal) values.push_back({"rollout_ordinal", std::to_string(ordinal.value_or(count))});
        db.insert("thread_items", values);
    }
    // Opens a fresh read-only connection on each call while the writing one stays open, so a test
    // can add rows and read again. hasOrdinal tells the reader which of the two schemas it has to
    // query.
    CodexSessionReader::SessionEvidence read() {
        ReadOnlyCodexDatabase database(path);
        return CodexSessionReader(home.path()).historyEvidence(database, thread, hasOrdinal);
    }

    // Members are initialised in declaration order: path is built from home, and db opens path.
    // Moving db or path up would use a member before it is constructed.
    TempDir home;
    std::filesystem::path path;
    SqlFile db;
    bool hasOrdinal = true;
    int count = 0;
};

Json user(const std::string& text) {
    return Json{{"type", "userMessage"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}
// Leaving out the id gives an item for which the reader has to derive a source id by itself.
Json asyncQuestions(std::optional<std::string> id, Json questions) {
    Json item{{"type", "agentMessage"}, {"text", "asking"}, {"delivery", "async"}, {"questions", std::move(questions)}};
    if (id) item["id"] = *id;
    return item;
}
// One question carries its text under "title" and the other under "question"; the reader is
// expected to accept either as the title. The second has no options.
Json twoQuestions() { return Json::parse(R"([{"title":"Which language?","options":["C++","Rust"]},{"question":"Why?"}])"); }

}  // namespace

TEST(CodexHistory, NoTurnMeansNoEvidence) {
    HistoryDB h;
    // The item belongs to turn T, but no row in thread_turns describes T. Without a turn the
    // reader reports nothing, not even this prompt.
    h.addItem("T", "userMessage", user("hello"), now());
    auto e = h.read();
    EXPECT_FALSE(e.lifecycle);
    EXPECT_FALSE(e.lastActivity);
    EXPECT_EQ(e.lastPrompt, "");
    EXPECT_EQ(e.resolved(now()).second, "没有足够的本地记录确认状态");
}

TEST(CodexHistory, LatestTurnPromptActivityPreviewAndPlan) {
    HistoryDB h;
    const Date t = now();
    // The older turn has its own prompt, which must not show up in the evidence for T1. T1 wins
    // with ordinal 2 over 1.
    h.turn("T0", 1, "completed", secondsText(t - 900s), secondsText(t - 800s));
    h.turn("T1", 2, "completed", secondsText(t - 120s), secondsText(t - 60s));
    h.addItem("T0", "userMessage", user("first prompt"), t - 900s);
    h.addItem("T1", "userMessage", user("make a plan"), t - 120s);
    h.addItem("T1", "agentMessage", Json{{"type", "agentMessage"}, {"text", "older"}}, t - 100s);
    h.addItem("T1", "plan", Json{{"type", "plan"}, {"text", "  1. do it\n"}}, t - 90s);
    h.addItem("T1", "agentMessage", Json{{"type", "agentMessage"}, {"text", "Here is the plan."}}, t - 61s);
    // The newest item of the turn moves the last activity to t - 30s but has no text, so the
    // preview must still come from the agent message at t - 61s.
    h.addItem("T1", "reasoning", Json{{"type", "reasoning"}}, t - 30s);

    auto e = h.read();
    EXPECT_EQ(e.turnID, "T1");
    EXPECT_EQ(e.lifecycle, "completed");
    // For a completed turn the lifecycle time is its completion, t - 60s, and not its start at t -
    // 120s.
    EXPECT_EQ(e.lifecycleAt, t - 60s);
    EXPECT_EQ(e.lastActivity, t - 30s);  // the latest item of the turn
    EXPECT_EQ(e.lastPrompt, "make a plan");
    EXPECT_EQ(e.preview, "Here is the plan.");
    // The plan is tied to its turn and its text is trimmed: "  1. do it\n" becomes "1. do it".
    EXPECT_EQ(e.plan, (CodexPlan{"T1", "1. do it"}));
    EXPECT_EQ(e.planAt, t - 90s);
    auto [status, detail] = e.resolved(t);
    // A completed turn that left a plan counts as waiting for the user instead of completed.
    EXPECT_EQ(status, CodingSessionStatus::waiting);
    EXPECT_EQ(detail, "Codex 写好了计划，等你确认");
}

TEST(CodexHistory, TurnTimesAndNullStatus) {
    {
        HistoryDB h;
        h.turn("T", 1, "inProgress", secondsText(now() - 50s), std::nullopt);
        auto e = h.read();
        // With no completion time and no items, the start of the turn serves as both lifecycle
        // time and last activity. The comparison calls now() a second time, so it relies on now()
        // giving the same instant in both calls.
        EXPECT_EQ(e.lifecycleAt, now() - 50s);
        EXPECT_EQ(e.lastActivity, now() - 50s);
    }
    {
        HistoryDB h;
        // A null status reads as an empty string, whereas a missing turn leaves lifecycle without
        // a value. Both resolve to the same "not enough records" text.
        h.turn("T", 1, std::nullopt, std::nullopt, std::nullopt);
        auto e = h.read();
        EXPECT_EQ(e.lifecycle, "");  // present, without meaning
        EXPECT_FALSE(e.lifecycleAt);
        EXPECT_EQ(e.resolved(now()).second, "没有足够的本地记录确认状态");
    }
}

TEST(CodexHistory, NewestPromptOnlyEvenWhenItIsContext) {
    HistoryDB h;
    h.turn("T", 1, "inProgress", secondsText(now()), std::nullopt);
    h.addItem("T", "userMessage", user("real prompt"), now() - 10s);
    // The newest user message is injected context and yields no prompt. The reader does not go
    // back to "real prompt", so the result is empty.
    h.addItem("T", "userMessage", user("<environment_context>"), now() - 5s);
    EXPECT_EQ(h.read().lastPrompt, "");
}

TEST(CodexHistory, OpenAsyncQuestions) {
    HistoryDB h;
    const Date t = now();
    h.turn("T", 1, "inProgress", secondsText(t - 100s), std::nullopt);
    h.addItem("T", "agentMessage", asyncQuestions("item_9", twoQuestions()), t - 20s);
    auto e = h.read();
    ASSERT_TRUE(e.openQuestions);
    ASSERT_EQ(e.openQuestions->size(), 2u);
    // A question id is the length of the source id, a colon, the source id, a slash and the
    // question's index. "item_9" has 6 characters, which gives "6:item_9/0" for the first
    // question.
    EXPECT_EQ((*e.openQuestions)[0].id, "6:item_9/0");
    EXPECT_EQ((*e.openQuestions)[1].title, "Why?");
    EXPECT_EQ(e.openQuestionAt, t - 20s);
    auto [status, detail] = e.resolved(t);
    // Open questions turn a running turn into a waiting one, and the first question's title goes
    // into the detail.
    EXPECT_EQ(status, CodingSessionStatus::waiting);
    EXPECT_EQ(detail, "Codex 在问你：Which language?");
}

TEST(CodexHistory, QuestionItemWithoutIDAndSkippedCandidates) {
    HistoryDB h;
    const Date t = now();
    h.turn("T", 1, "inProgress", secondsText(t - 100s), std::nullopt);
    h.addItem("T", "agentMessage", asyncQuestions(std::nullopt, twoQuestions()), t - 30s);
    // Newer items that do not qualify: another delivery, and questions without titles.
    Json sync = asyncQuestions("x", twoQuestions());
    // Differs from a qualifying item only in its delivery, so that field alone must rule it out.
    sync["delivery"] = "sync";
    h.addItem("T", "agentMessage", sync, t - 20s);
    // The title is blank once trimmed, which leaves no usable question. The reader has to move on
    // to the older item instead of stopping here.
    h.addItem("T", "agentMessage", asyncQuestions("y", Json::parse(R"([{"title":"  "}])")), t - 10s);
    auto e = h.read();
    ASSERT_TRUE(e.openQuestions);
    // Without an item id, the source id is made of the turn id and the item's creation time in
    // milliseconds. The length prefix in the question id then counts this longer string.
    std::string source = "history:T:" + millisecondsText(t - 30s);
    EXPECT_EQ(e.openQuestions->front().sourceItemID, source);
    EXPECT_EQ(e.openQuestions->front().id, std::to_string(source.size()) + ":" + source + "/0");
}

TEST(CodexHistory, OnlyFortyCandidatesAreTried) {
    HistoryDB h;
    const Date t = now();
    h.turn("T", 1, "inProgress", secondsText(t), std::nullopt);
    h.addItem("T", "agentMessage", asyncQuestions("old", twoQuestions()), t - 100s);
    Json unusable = asyncQuestions("z", Json::array());
    // The times run from t - 50s for i = 0 to t - 11s for i = 39, all newer than the usable item
    // at t - 100s. They fill the forty places, so the usable one would be the forty-first and is
    // not reached.
    for (int i = 0; i < 40; ++i) h.addItem("T", "agentMessage", unusable, t - std::chrono::seconds(50 - i));
    EXPECT_FALSE(h.read().openQuestions);
}

TEST(CodexHistory, LaterUserMessagesAnswerTheQuestions) {
    const Date t = now();
    {  // a later user message in another turn, by time
        HistoryDB h;
        h.turn("T", 1, "inProgress", secondsText(t - 100s), std::nullopt);
        h.addItem("T", "agentMessage", asyncQuestions("q", twoQuestions()), t - 20s);
        // Turn U has no row in thread_turns, yet its message still closes the questions asked in
        // T.
        h.addItem("U", "userMessage", user("answer"), t - 10s);
        EXPECT_FALSE(h.read().openQuestions);
    }
    {  // later in the same turn by ordinal, though not by time
        HistoryDB h;
        h.turn("T", 1, "inProgress", secondsText(t - 100s), std::nullopt);
        // The answer has ordinal 6 against 5 but a time ten seconds earlier. Going by time alone
        // would leave the questions open.
        h.addItem("T", "agentMessage", asyncQuestions("q", twoQuestions()), t - 20s, 5);
        h.addItem("T", "userMessage", user("answer"), t - 30s, 6);
        EXPECT_FALSE(h.read().openQuestions);
    }
    {  // without the ordinal column, time decides
        HistoryDB h(false);
        h.turn("T", 1, "inProgress", secondsText(t - 100s), std::nullopt);
        h.addItem("T", "agentMessage", asyncQuestions("q", twoQuestions()), t - 20s);
        // Inserted after the question but dated ten seconds before it. With no ordinals to
        // compare, it is an older message and answers nothing.
        h.addItem("T", "userMessage", user("older"), t - 30s);
        EXPECT_TRUE(h.read().openQuestions);
    }
}

TEST(CodexHistory, SteeringReplyMustAnswerEveryQuestion) {
    const Date t = now();
    // Parsing with source id "q" gives the same question ids the reader derives from the stored
    // item "q", namely "1:q/0" and "1:q/1". The replies below can only match because of that.
    auto questions = CodexSessionReader::parseQuestions(twoQuestions(), "q");
    // Produces the reply text through CodexAnswerDraft, so a change to that format that the reader
    // does not follow shows up here. Each question passed in gets an answer before the text is
    // taken.
    auto steering = [](const std::vector<CodexQuestion>& answered) {
        CodexAnswerDraft draft(answered);
        for (const auto& q : answered) draft.setCustomAnswer(q.id, "yes");
        Json item{{"type", "steeringUserMessage"},
                  {"content", Json::array({Json{{"type", "text"}, {"text", *draft.asyncReplyText()}}})}};
        return item;
    };
    {
        HistoryDB h;
        h.turn("T", 1, "inProgress", secondsText(t - 100s), std::nullopt);
        h.addItem("T", "agentMessage", asyncQuestions("q", twoQuestions()), t - 20s);
        // Only the first of two questions is answered, so the set stays open, unlike with a plain
        // user message, which closes it whatever it says.
        h.addItem("T", "steeringUserMessage", steering({questions[0]}), t - 10s);
        EXPECT_TRUE(h.read().openQuestions);
    }
    {
        HistoryDB h;
        h.turn("T", 1, "inProgress", secondsText(t - 100s), std::nullopt);
        h.addItem("T", "agentMessage", asyncQuestions("q", twoQuestions()), t - 20s);
        h.addItem("T", "steeringUserMessage", steering(questions), t - 10s);
        EXPECT_FALSE(h.read().openQuestions);
    }
}

TEST(CodexHistory, FailingStatementThrows) {
    TempDir home;
    {
        // The table lacks the columns the reader selects. The inner block closes the writing
        // connection before the file is opened for reading.
        SqlFile db(home / "thread_history_1.sqlite");
        db.exec("CREATE TABLE thread_turns (thread_id TEXT)");
    }
    ReadOnlyCodexDatabase database(home / "thread_history_1.sqlite");
    // A query that cannot run must surface as an error and not look like a thread without
    // evidence.
    EXPECT_THROW(CodexSessionReader(home.path()).historyEvidence(database, thread, true), CodexSessionReaderError);
}

TEST(CodexSessionNames, LatestDatedLineWins) {
    TempDir home;
    // For "a" the later date wins although its line comes first. For "b" the dates are equal, so
    // the later line wins, and the newer line with a blank name is ignored. "c" has no date but is
    // accepted, with its whitespace collapsed. A name that is not a string and a line without an
    // id are dropped.
    writeLines(home / "session_index.jsonl",
               {
                   Json{{"id", "a"}, {"thread_name", "A later"}, {"updated_at", "2026-12-13T07:00:01Z"}},
                   Json{{"id", "a"}, {"thread_name", "A earlier"}, {"updated_at", "2026-12-13T07:00:00Z"}},
                   Json{{"id", "b"}, {"thread_name", "B first"}, {"updated_at", "2026-12-13T07:00:00Z"}},
                   Json{{"id", "b"}, {"thread_name", "B second"}, {"updated_at", "2026-12-13T07:00:00Z"}},
                   Json{{"id", "b"}, {"thread_name", "   "}, {"updated_at", "2026-12-13T09:00:00Z"}},
                   Json{{"id", "c"}, {"thread_name", "  C \n name "}},
                   Json{{"id", "d"}, {"thread_name", 5}},
                   Json{{"thread_name", "no id"}},
               });
    // Adds a line that is not JSON and a last line cut off in the middle, as a reader may find
    // while the file is being written. Neither may cost the names already read.
    testsupport::writeText(home / "session_index.jsonl", testsupport::readText(home / "session_index.jsonl") +
                                                             "not json\n{\"id\":\"e\",\"thread_name\":\"cut");
    CodexSessionReader reader(home.path());
    EXPECT_EQ(reader.readSessionNames(std::nullopt),
              (std::map<std::string, std::string>{{"a", "A later"}, {"b", "B second"}, {"c", "C name"}}));
    // A set restricts the result to the ids it holds; "x" has no entry and is simply absent.
    EXPECT_EQ(reader.readSessionNames(std::set<std::string>{"c", "x"}),
              (std::map<std::string, std::string>{{"c", "C name"}}));
    // An empty set asks for no names, while std::nullopt above asks for all of them.
    EXPECT_TRUE(reader.readSessionNames(std::set<std::string>{}).empty());
    // A home without an index file gives an empty map and does not throw.
    EXPECT_TRUE(CodexSessionReader(home / "none").readSessionNames(std::nullopt).empty());
}
