/*
 * Feeds hand-written JSON lines to a ParsedTranscript and checks the fields that come out. The
 * builders at the top splice raw JSON into user and assistant lines, and a helper passes them to
 * consume with a session ID and two timestamp parsers, starting from a blank transcript unless
 * told otherwise. The line tests then look at status, detail, preview, prompts and pending
 * questions, which depend on the order of lines and on their timestamps. Other tests call the text
 * helpers, the timestamp parser, the ageing of a status and the splitting into lines directly.
 */
#include "VevivaCore/Claude/ClaudeSessionReader.h"

#include <ctime>
#include <gtest/gtest.h>

using namespace veviva;
using Transcript = ClaudeSessionReader::ParsedTranscript;

namespace {

// The session that consume is told it is reading. Lines naming another session are ignored, while
// lines without a session ID, such as those from the builders below, still count.
const char* const id = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Tries the parser without fractions first, then the one with them, since each refuses the other's
// form. Throws when both fail, so a mistyped expected time fails the test instead of becoming an
// empty value that might match.
Date transcriptTime(const char* iso) {
    auto date = ClaudeSessionReader::TimestampParser{false}.parse(iso);
    if (!date) date = ClaudeSessionReader::TimestampParser{true}.parse(iso);
    if (!date) throw std::runtime_error(std::string("bad test time ") + iso);
    return *date;
}

// Takes the starting transcript by value and returns the changed copy, so the caller's own object
// stays as it was. The parser that accepts fractions goes first and the one for whole seconds
// second.
Transcript consume(const std::vector<std::string>& lines, bool state = true, Transcript start = {}) {
    start.consume(lines, id, state, ClaudeSessionReader::TimestampParser{true}, ClaudeSessionReader::TimestampParser{false});
    return start;
}

// Content is inserted as raw JSON, so plain text must bring its own quotes and a block list its
// brackets. Extra fields must start with a comma, because they follow the timestamp at the top
// level of the line.
std::string user(const std::string& content, const std::string& ts, const std::string& extra = "") {
    return R"({"type":"user","message":{"role":"user","content":)" + content + R"(},"timestamp":")" + ts + "\"" + extra +
           "}";
}

// An empty stop leaves the stop_reason key out altogether, which is how the tests write a reply
// that is still under way. Content and extra follow the same rules as for user lines.
std::string assistant(const std::string& content, const std::string& stop, const std::string& ts,
                      const std::string& extra = "") {
    std::string stopField = stop.empty() ? "" : R"(,"stop_reason":")" + stop + "\"";
    return R"({"type":"assistant","message":{"role":"assistant","content":)" + content + stopField + R"(},"timestamp":")" +
           ts + "\"" + extra + "}";
}

// A text block followed by a question to the user. The text becomes the preview, and a tool result
// must name toolu_1 to settle the question.
const std::string askBlock =
    R"([{"type":"text","text":"Pick one"},{"type":"tool_use","id":"toolu_1","name":"AskUserQuestion","input":{}}])";

}  // namespace

TEST(ClaudeTranscript, TimestampsWithAndWithoutFractionAndOffsets) {
    // The flag decides which single form a parser accepts: with true the fraction is required,
    // with false it is refused. Reading logs that mix both forms therefore takes two parsers.
    ClaudeSessionReader::TimestampParser fractional{true}, standard{false};
    // 15:53:51.5 at eight hours ahead of UTC is 07:53:51.5 UTC, so the offset is subtracted.
    EXPECT_EQ(fractional.parse("2026-12-13T15:53:51.500+08:00"), transcriptTime("2026-12-13T07:53:51.5Z"));
    EXPECT_EQ(standard.parse("2026-12-13T07:53:51Z"), transcriptTime("2026-12-13T15:53:51+08:00"));
    EXPECT_FALSE(standard.parse("2026-12-13T07:53:51.5Z"));
    EXPECT_FALSE(fractional.parse("2026-12-13T07:53:51Z"));
    // In turn: a space instead of the T, a day February does not have, no zone, plain words, an
    // offset without its colon, and hour 24.
    for (const char* bad : {"2026-12-13 07:53:51Z", "2026-02-30T00:00:00Z", "2026-12-13T07:53:51", "yesterday",
                            "2026-12-13T07:53:51+0800", "2026-12-13T24:00:00Z"})
        EXPECT_FALSE(standard.parse(bad)) << bad;
}

// A Date counts nanoseconds in 64 bits: 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
TEST(ClaudeTranscript, TimestampsBeyondWhatADateHoldsAreAbsent) {
    ClaudeSessionReader::TimestampParser fractional{true}, standard{false};
    // The two middle values miss the range by less than a second: 00:12:43 lies about 0.145 s
    // before the earliest Date, and 23:47:17 about 0.145 s after the latest. They must come back
    // absent, not wrapped round to a wrong time.
    for (const char* beyond :
         {"0000-01-01T00:00:00Z", "1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z", "9999-12-31T23:59:59Z"})
        EXPECT_FALSE(standard.parse(beyond)) << beyond;
    // The whole second still fits here, but .9 exceeds the last .854775807, so the limit has to be
    // checked with the fraction included.
    EXPECT_FALSE(fractional.parse("2262-04-11T23:47:16.9Z"));
    EXPECT_FALSE(fractional.parse("1677-09-21T00:12:43.1Z"));
    EXPECT_EQ(fractional.parse("2262-04-11T23:47:16.854775807Z"), Date::max());
    EXPECT_EQ(fractional.parse("1677-09-21T00:12:43.145224192Z"), Date::min());
    // The nearest whole seconds inside both ends are still accepted.
    EXPECT_TRUE(standard.parse("2262-04-11T23:47:16Z"));
    EXPECT_TRUE(standard.parse("1677-09-21T00:12:44Z"));
}

TEST(ClaudeTranscript, TextOperations) {
    // Tabs, line feeds and the ideographic space U+3000 count as whitespace. Each run becomes one
    // space and both ends are trimmed.
    EXPECT_EQ(Transcript::clean("  a\t\n b\u3000c  ", 120), "a b c");
    // The limit counts characters, not bytes. Each of these takes three bytes in UTF-8, so a limit
    // of two bytes would cut into the first one.
    EXPECT_EQ(Transcript::clean("字字字字", 2), "字字");
    // Removing a marker leaves a space on either side of it, which then collapse into one. A
    // marker without digits is ordinary text and stays.
    EXPECT_EQ(Transcript::prompt("look [Image #1] here [Image #23] now"), "look here now");
    EXPECT_EQ(Transcript::prompt("[Image #] stays"), "[Image #] stays");
    // The marker must be the whole text once whitespace is trimmed. Words after it make the text
    // an ordinary message.
    EXPECT_TRUE(Transcript::isInterruption("\n [Request interrupted by user for tool use]  "));
    EXPECT_FALSE(Transcript::isInterruption("[Request interrupted by user] and more"));
    // Text that opens with one of these tags, or is only an interruption marker, yields nothing as
    // a user's own words. A tag further in, as in the last case, is part of what the user wrote.
    EXPECT_EQ(Transcript::realUserText("  <command-name>/clear</command-name>"), "");
    EXPECT_EQ(Transcript::realUserText("  <system-reminder>x"), "");
    EXPECT_EQ(Transcript::realUserText(" [Request interrupted by user] "), "");
    EXPECT_EQ(Transcript::realUserText("  fix <ide_selection> "), "fix <ide_selection>");
}

TEST(ClaudeTranscript, BookkeepingAndSessionFilter) {
    // The first title has the session's ID in capitals and is taken, so IDs match whatever their
    // letter case. The next one belongs to another session; were it not filtered, it would
    // overwrite "Mine".
    auto t = consume({
        R"({"type":"summary","summary":"  A  summary "})",
        R"({"type":"custom-title","customTitle":"Mine","sessionId":"0F8FAD5B-D9CB-469F-A165-70867728950E"})",
        R"({"type":"custom-title","customTitle":"Not mine","sessionId":"11111111-1111-4111-8111-111111111111"})",
        R"({"type":"ai-title","aiTitle":"Other","session_id":"11111111-1111-4111-8111-111111111111"})",
        R"({"type":"ai-title","aiTitle":"Generated","sessionId":null,"session_id":"11111111-1111-4111-8111-111111111111"})",
        R"({"type":"last-prompt","lastPrompt":"see [Image #2]"})",
        R"({"type":"last-prompt","lastPrompt":"[Image #3]"})",
    });
    EXPECT_EQ(t.summary, "A summary");
    EXPECT_EQ(t.customTitle, "Mine");
    EXPECT_EQ(t.aiTitle, "Generated") << "a non-string sessionId belongs to the session; session_id is not consulted";
    // The second prompt is empty once its image marker is gone, so it does not replace the first.
    EXPECT_EQ(t.lastPrompt, "see");
    // Titles, summaries and last prompts are not messages, so they neither mark the session as
    // having any nor give it a time of activity.
    EXPECT_FALSE(t.hasMainMessage);
    EXPECT_FALSE(t.lastActivity);
}

TEST(ClaudeTranscript, WrappedAndEmptyUserLinesCountForNothing) {
    // The command line also carries a cwd, and the lines have timestamps, yet none of that may
    // reach the transcript. The array is valid JSON but not an object, so it only raises the
    // malformed flag.
    auto t = consume({
        user(R"("<command-name>/clear</command-name>")", "2026-12-13T07:00:00Z", R"(,"cwd":"/x")"),
        user(R"([{"type":"image","source":{}}])", "2026-12-13T07:00:01Z"),
        R"({"type":"user","isMeta":true,"message":{"content":"meta"},"timestamp":"2026-12-13T07:00:02Z"})",
        R"([1,2,3])",
    });
    // Comparing whole transcripts catches a change in any compared field, not just in the ones a
    // test would think to name.
    EXPECT_EQ(t, [] {
        Transcript expected;
        expected.hadMalformedLine = true;
        return expected;
    }());
}

TEST(ClaudeTranscript, StatusRules) {
    // Status, detail, preview and pending describe the transcript after the last line of the case.
    // Pending counts the questions still without an answer.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        CodingSessionStatus status;
        const char* detail;
        const char* preview;
        std::size_t pending;
    };
    // One second apart and rising, so each line in a case is newer than the one before and may
    // change the status.
    const std::string t0 = "2026-12-13T07:00:00Z", t1 = "2026-12-13T07:00:01Z", t2 = "2026-12-13T07:00:02Z";
    // The same question block gives different results by stop reason: with tool_use or
    // tool_deferred it waits with one pending question, with end_turn the turn is completed and
    // none is left. A result for toolu_x does not settle toolu_1, so that case keeps waiting with
    // another detail. An empty reply keeps the earlier preview, whereas an API error clears it and
    // outweighs its own end_turn.
    std::vector<Case> cases = {
        {"user request", {user(R"("  do   it ")", t0)}, CodingSessionStatus::running, "近期收到用户请求", "do it", 0},
        {"ask then tool_use stop",
         {user(R"("q")", t0), assistant(askBlock, "tool_use", t1)},
         CodingSessionStatus::waiting,
         "AskUserQuestion 等待用户回答",
         "Pick one",
         1},
        {"ask answered",
         {user(R"("q")", t0), assistant(askBlock, "tool_use", t1),
          user(R"([{"type":"tool_result","tool_use_id":"toolu_1","content":"A"}])", t2)},
         CodingSessionStatus::running,
         "工具已返回，等待 Claude 继续处理",
         "Pick one",
         0},
        {"other tool answered",
         {user(R"("q")", t0), assistant(askBlock, "tool_use", t1),
          user(R"([{"type":"tool_result","tool_use_id":"toolu_x","content":"A"}])", t2)},
         CodingSessionStatus::waiting,
         "有尚未返回的 AskUserQuestion 请求",
         "Pick one",
         1},
        {"ask with end_turn",
         {user(R"("q")", t0), assistant(askBlock, "end_turn", t1)},
         CodingSessionStatus::completed,
         "最近一轮回复已结束",
         "Pick one",
         0},
        {"stop sequence",
         {assistant(R"("fin")", "stop_sequence", t1)},
         CodingSessionStatus::completed,
         "最近一轮回复已结束",
         "fin",
         0},
        {"length",
         {assistant(R"("long")", "max_tokens", t1)},
         CodingSessionStatus::unknown,
         "回复达到长度限制，无法确认任务完成",
         "long",
         0},
        {"window",
         {assistant(R"("w")", "model_context_window_exceeded", t1)},
         CodingSessionStatus::unknown,
         "回复达到长度限制，无法确认任务完成",
         "w",
         0},
        {"refusal",
         {assistant(R"("no")", "refusal", t1)},
         CodingSessionStatus::failed,
         "Claude 返回了拒绝处理状态",
         "no",
         0},
        {"deferred with ask",
         {assistant(askBlock, "tool_deferred", t1)},
         CodingSessionStatus::waiting,
         "AskUserQuestion 等待用户回答",
         "Pick one",
         1},
        {"deferred alone",
         {assistant(R"("d")", "tool_deferred", t1)},
         CodingSessionStatus::unknown,
         "工具已延后，无法确认是否等待用户",
         "d",
         0},
        {"no stop reason",
         {assistant(R"("thinking")", "", t1)},
         CodingSessionStatus::running,
         "近期有模型或工具活动",
         "thinking",
         0},
        {"empty reply keeps preview",
         {user(R"("ask")", t0), assistant(R"([])", "", t1)},
         CodingSessionStatus::running,
         "近期有模型或工具活动",
         "ask",
         0},
        {"api error",
         {user(R"("ask")", t0), assistant(R"([])", "end_turn", t1, R"(,"isApiErrorMessage":true)")},
         CodingSessionStatus::unknown,
         "最近记录了 API 错误，无法确认任务最终结果",
         "",
         0},
        {"interruption",
         {user(R"("first")", t0), assistant(askBlock, "tool_use", t1), user(R"(" [Request interrupted by user] ")", t2)},
         CodingSessionStatus::interrupted,
         "日志记录了用户中断",
         "Pick one",
         0},
    };
    // Each case starts from a blank transcript, so the order of the table does not matter.
    for (const auto& c : cases) {
        auto t = consume(c.lines);
        EXPECT_EQ(t.status, c.status) << c.name;
        EXPECT_EQ(t.detail, c.detail) << c.name;
        EXPECT_EQ(t.preview, c.preview) << c.name;
        EXPECT_EQ(t.pendingQuestions.size(), c.pending) << c.name;
        EXPECT_TRUE(t.hasMainMessage) << c.name;
    }
}

TEST(ClaudeTranscript, InterruptionLeavesPromptsAlone) {
    // The marker arrives inside a text block here, not as a plain string, and must be recognised
    // all the same. It changes the status but is not taken as a prompt or a preview.
    auto t =
        consume({user(R"("first")", "2026-12-13T07:00:00Z"),
                 user(R"([{"type":"text","text":"[Request interrupted by user for tool use]"}])", "2026-12-13T07:00:05Z")});
    EXPECT_EQ(t.status, CodingSessionStatus::interrupted);
    EXPECT_EQ(t.initialPrompt, "first");
    EXPECT_EQ(t.lastPrompt, "first");
    EXPECT_EQ(t.preview, "first");
}

TEST(ClaudeTranscript, OlderTimestampsMoveFieldsButNotStatus) {
    // The second line is later in the file but five seconds older. Prompt, cwd and source follow
    // file order, while preview and last activity follow the newest timestamp.
    auto t = consume({
        user(R"("newest")", "2026-12-13T07:00:10Z", R"(,"cwd":"/a")"),
        user(R"("older")", "2026-12-13T07:00:05.000+00:00", R"(,"cwd":"/b","entrypoint":"cli")"),
    });
    EXPECT_EQ(t.lastPrompt, "older");
    EXPECT_EQ(t.cwd, "/b");
    EXPECT_EQ(t.source, "cli");
    EXPECT_EQ(t.preview, "newest");
    EXPECT_EQ(t.lastActivity, transcriptTime("2026-12-13T07:00:10Z"));

    // The same instant goes on: the later line decides.
    t = consume(
        {assistant(R"("one")", "end_turn", "2026-12-13T07:00:10Z"), assistant(R"("two")", "", "2026-12-13T07:00:10.000Z")});
    EXPECT_EQ(t.status, CodingSessionStatus::running);
    EXPECT_EQ(t.preview, "two");

    // A number or unreadable text as timestamp moves no status, but the line still counts.
    t = consume({R"({"type":"user","message":{"content":"x"},"timestamp":12345,"cwd":"/c"})",
                 R"({"type":"user","message":{"content":"y"},"timestamp":"soon"})"});
    EXPECT_EQ(t.status, CodingSessionStatus::unknown);
    EXPECT_EQ(t.cwd, "/c");
    EXPECT_EQ(t.lastPrompt, "y");
    EXPECT_FALSE(t.lastActivity);
}

TEST(ClaudeTranscript, StateOffTakesPromptsButNoStatus) {
    // With state off, the end_turn reply leaves no status, preview or activity behind. Prompts and
    // cwd are still collected.
    auto t = consume({user(R"("hello [Image #1] world")", "2026-12-13T07:00:00Z", R"(,"cwd":"/p")"),
                      assistant(R"("r")", "end_turn", "2026-12-13T07:00:01Z", R"(,"message_usage":1)")},
                     false);
    EXPECT_TRUE(t.hasMainMessage);
    // The initial prompt keeps its image marker, while the last prompt has it removed.
    EXPECT_EQ(t.initialPrompt, "hello [Image #1] world");
    EXPECT_EQ(t.lastPrompt, "hello world");
    EXPECT_EQ(t.cwd, "/p");
    EXPECT_FALSE(t.lastActivity);
    EXPECT_EQ(t.status, CodingSessionStatus::unknown);
    EXPECT_EQ(t.preview, "");
}

TEST(ClaudeTranscript, EntryPointsAndContextTokens) {
    // Builds an assistant line with a raw usage object and no stop reason.
    auto usage = [](const std::string& u, const std::string& ts) {
        return R"({"type":"assistant","message":{"content":"x","usage":)" + u + R"(},"timestamp":")" + ts + R"("})";
    };
    auto t = consume({
        usage(R"({"input_tokens":12,"cache_read_input_tokens":3000,"output_tokens":99})", "2026-12-13T07:00:00Z"),
        usage(R"({"input_tokens":0})", "2026-12-13T07:00:01Z"),
        R"({"type":"user","message":{"content":"v"},"entrypoint":"claude-vscode"})",
    });
    // 12 input tokens plus 3000 read from the cache; the 99 output tokens are not added. The later
    // usage of zero does not replace this total.
    EXPECT_EQ(t.contextTokens, 3012);
    EXPECT_EQ(t.source, "vscode");
    EXPECT_FALSE(t.headless);

    t = consume({usage(R"({"input_tokens":1.9,"cache_creation_input_tokens":true,"cache_read_input_tokens":"7"})",
                       "2026-12-13T07:00:00Z"),
                 R"({"type":"user","message":{"content":"s"},"entrypoint":"sdk-ts"})"});
    // The text "7" adds nothing, or the total would be at least 7. Odd value types must not make
    // the line fail.
    EXPECT_EQ(t.contextTokens, 2);
    // An SDK entry point marks the session as headless, and its source stays "unknown".
    EXPECT_TRUE(t.headless);
    EXPECT_EQ(t.source, "unknown");
}

TEST(ClaudeTranscript, ResolvedAgesRunningAndWaiting) {
    Transcript t = consume({user(R"("go")", "2026-12-13T07:00:00Z")});
    Date last = transcriptTime("2026-12-13T07:00:00Z");
    using std::chrono::seconds;
    // Exactly 300 seconds of silence still counts as running; one second more turns it to unknown
    // with a detail of its own.
    EXPECT_EQ(t.resolved(last + seconds(300)).first, CodingSessionStatus::running);
    EXPECT_EQ(t.resolved(last + seconds(301)),
              std::pair(CodingSessionStatus::unknown, std::string("超过 5 分钟无新活动或时间异常，无法确认当前状态")));
    // A last activity slightly ahead of now is tolerated, up to and including 60 seconds. Beyond
    // that the time is treated as abnormal.
    EXPECT_EQ(t.resolved(last - seconds(60)).first, CodingSessionStatus::running);
    EXPECT_EQ(t.resolved(last - seconds(61)).first, CodingSessionStatus::unknown);

    // A finished turn does not age: two hours later the status and detail are unchanged.
    Transcript done = consume({assistant(R"("ok")", "end_turn", "2026-12-13T07:00:00Z")});
    EXPECT_EQ(done.resolved(last + std::chrono::hours(2)),
              std::pair(CodingSessionStatus::completed, std::string("最近一轮回复已结束")));
    EXPECT_EQ(Transcript{}.resolved(last).first, CodingSessionStatus::unknown);
}

TEST(ClaudeTranscript, CompleteLines) {
    using Lines = std::vector<std::string>;
    // The flag says whether the text may begin in the middle of a line. Here it does not, so "a"
    // is kept, the blank line is skipped, and "b" is held back because no line feed ends it yet.
    EXPECT_EQ(ClaudeSessionReader::completeLines("a\n\nb", false), Lines{"a"});
    // Only the line feed separates lines, so a carriage return stays at the end of its line.
    EXPECT_EQ(ClaudeSessionReader::completeLines("a\r\nb\n", false), (Lines{"a\r", "b"}));
    // When the start may be cut, everything up to the first line feed is dropped. Without a line
    // feed nothing is known to be complete.
    EXPECT_EQ(ClaudeSessionReader::completeLines("no line feed", true), Lines{});
    EXPECT_EQ(ClaudeSessionReader::completeLines("partial\nwhole\n", true), Lines{"whole"});
    EXPECT_EQ(ClaudeSessionReader::completeLines("", false), Lines{});
}
