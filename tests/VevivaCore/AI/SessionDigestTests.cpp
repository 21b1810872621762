// Digests of transcripts: the tail window, the entries of both formats, the fitting of
// whole entries, and the last reply; from recorded transcripts and small made-up ones.
#include "VevivaCore/AI/SessionDigest.h"

#include "VevivaCore/Support/Text.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The recording is read in place, without moving its project folder: a digest only quotes paths
// and does not look for the files.
fs::path claudeArtifactsTranscript() {
    return fs::path(ZADADIZU_FIXTURES) / "claude/artifacts/db213c6d-155e-4b90-92c8-69ae26329053.jsonl";
}
fs::path codexArtifactsRollout() {
    return fs::path(ZADADIZU_FIXTURES) /
           "codex/artifacts/rollout-2026-12-13T11-26-37-01a26f27-9f44-7931-893c-8ef07582bcca.jsonl";
}

// The piece is a string and not a char because one Chinese character takes several bytes in UTF-8.
std::string repeated(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// The record type doubles as the role, so "user" and "assistant" are the values to pass. The
// result is one line and can stand directly in a transcript.
std::string claudeText(const std::string& type, const std::string& text) {
    return Json{{"type", type},
                {"message", Json{{"role", type}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}}}
        .dump();
}

}  // namespace

TEST(SessionDigest, TailLinesDropsThePartialFirstPieceOfAWindow) {
    TempDir folder;
    auto file = folder / "t.jsonl";
    // The file has 20 bytes: "first" starts at 0, the empty line is at 6, "second" starts at 7 and
    // "third" at 14. The window sizes below are counted back from the end.
    testsupport::writeText(file, "first\n\nsecond\nthird\n");
    using Lines = std::vector<std::string>;
    // The window covers the whole file, so the first line is complete and stays. The empty line is
    // not returned.
    EXPECT_EQ(SessionDigest::tailLines(file.string(), 96000), (Lines{"first", "second", "third"}));
    // The window starts inside "second": that piece goes.
    EXPECT_EQ(SessionDigest::tailLines(file.string(), 9), (Lines{"third"}));
    // The window starts exactly at a line start: that complete line goes too.
    EXPECT_EQ(SessionDigest::tailLines(file.string(), 13), (Lines{"third"}));
    // An empty window, a missing file and a folder in place of a file all give an empty list and
    // no exception.
    EXPECT_EQ(SessionDigest::tailLines(file.string(), 0), Lines{});
    EXPECT_EQ(SessionDigest::tailLines((folder / "missing").string(), 100), Lines{});
    EXPECT_EQ(SessionDigest::tailLines(folder.path().string(), 100), Lines{});
    EXPECT_EQ(SessionDigest::digest({}, 100), "");
    EXPECT_EQ(SessionDigest::lastAssistantMessage((folder / "missing").string(), 100), std::nullopt);

    // A cut through a multi-byte character only spoils the dropped piece.
    testsupport::writeText(file, "一二三\n四\n");
    // The file has 14 bytes, so a window of 6 starts at offset 8, on the last byte of the third
    // character. The broken bytes end at the line feed and go with the dropped piece.
    EXPECT_EQ(SessionDigest::tailLines(file.string(), 6), (Lines{"四"}));
}

// The conversation's first prompt, from the head of the file: records before it that hold no
// user text are passed over; a line the window cuts through is not read.
TEST(SessionDigest, OpeningIsTheFirstUserEntryAtTheHead) {
    TempDir folder;
    auto file = folder / "t.jsonl";
    // A record marked as meta has the user type and a text, so it would pass for the first prompt
    // if the mark were not checked.
    const std::string meta = R"({"type":"user","isMeta":true,"message":{"role":"user","content":"caveat"}})";
    const std::string first = claudeText("user", "Write the four words");
    const std::string reply = claudeText("assistant", "Step 1");
    testsupport::writeText(file, meta + "\n" + reply + "\n" + first + "\n" + claudeText("user", "later") + "\n");
    // The third record is taken, past the meta record and the reply, and the later prompt plays no
    // part. The result carries the same label as an entry of a digest.
    EXPECT_EQ(SessionDigest::opening(file.string(), 64000), std::optional<std::string>("用户：Write the four words"));
    // The window ends inside the first prompt's line: not there.
    EXPECT_EQ(SessionDigest::opening(file.string(), meta.size() + reply.size() + 10), std::nullopt);
    EXPECT_EQ(SessionDigest::opening((folder / "missing").string(), 64000), std::nullopt);
    // A Codex rollout's first user message.
    EXPECT_TRUE(SessionDigest::opening(codexArtifactsRollout().string(), 64000).value_or("").starts_with("用户："));
}

TEST(SessionDigest, EntriesFollowTheRecordRules) {
    using Entries = std::vector<std::string>;
    // Both functions take one parsed record and return its entries: none, one, or several when a
    // reply holds more than one block.
    auto claude = [](const char* text) { return SessionDigest::claudeEntries(Json::parse(text)); };
    auto codex = [](const char* text) { return SessionDigest::codexEntries(Json::parse(text)); };

    // The blanks before the tag are skipped before the command is recognized, so an indented
    // command is not taken for a prompt.
    EXPECT_EQ(claude(R"({"type":"user","message":{"content":"  <command-name>/clear</command-name>"}})"), Entries{});
    EXPECT_EQ(claude(R"({"type":"user","isMeta":true,"message":{"content":"hello"}})"), Entries{});
    EXPECT_EQ(claude(R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})"), Entries{});
    EXPECT_EQ(claude(R"({"type":"system","message":{"content":"x"}})"), Entries{});
    // The blocks keep their order, and thinking leaves no entry. A tool call is written as its
    // name followed by its input as compact JSON.
    EXPECT_EQ(claude(R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hm"},
        {"type":"text","text":"Done."},{"type":"tool_use","name":"Bash","input":{"command":"ls"}}]}})"),
              (Entries{"助手：Done.", R"(工具：Bash {"command":"ls"})"}));
    // A nameless call keeps its input; a call with neither leaves nothing once trimmed.
    EXPECT_EQ(claude(R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{"a":1}}]}})"),
              Entries{R"(工具：{"a":1})"});
    // An input that is not an object is not shown. As the name is missing too, nothing remains for
    // an entry.
    EXPECT_EQ(claude(R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":"text"}]}})"), Entries{});

    // Codex gives the arguments as a string that already holds JSON, so it is shown as it stands
    // and not encoded a second time.
    EXPECT_EQ(
        codex(
            R"({"type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"}})"),
        Entries{R"(工具：exec_command {"cmd":"ls"})"});
    // Developer messages are instructions and not part of the conversation, so the role is checked
    // as well as the type.
    EXPECT_EQ(codex(R"({"type":"response_item","payload":{"type":"message","role":"developer","content":[{"text":"x"}]}})"),
              Entries{});
    // A block without text is passed over and does not spoil the text of its neighbour.
    EXPECT_EQ(
        codex(
            R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"},{"type":"refusal"}]}})"),
        Entries{"助手：a"});
    // The payload would be a valid user message, but the outer type has to be "response_item".
    EXPECT_EQ(codex(R"({"type":"event_msg","payload":{"type":"message","role":"user","content":[{"text":"x"}]}})"),
              Entries{});
}

TEST(SessionDigest, AnEntryIsCleanedAndCutInTheMiddle) {
    using Entries = std::vector<std::string>;
    // A Markdown link leaves its label and a bare address leaves nothing, so the blanks on both
    // sides of it meet as two. The line feed becomes a blank, because an entry has to stay on one
    // line.
    EXPECT_EQ(SessionDigest::entry("用户", "see [the guide](https://x.example/a) and https://x.example/b?c=1 now\nplease"),
              Entries{"用户：see the guide and  now please"});
    // A text that is nothing but a link still gives an entry with an empty body, while the blank
    // text below gives none: blankness is judged on the text before links are taken out.
    EXPECT_EQ(SessionDigest::entry("用户", "https://only.example/link"), Entries{"用户："});
    EXPECT_EQ(SessionDigest::entry("用户", " \n "), Entries{});

    // The limit is 300 characters and not bytes: this text takes 900 bytes in UTF-8 and is kept
    // whole.
    std::string exact = repeated("字", 300);
    EXPECT_EQ(SessionDigest::entry("助手", exact), Entries{"助手：" + exact});
    // One character too many: the first 120 and the last 180 are kept, so just the X goes.
    std::string longer = repeated("a", 120) + "X" + repeated("b", 180);  // 301 characters
    auto cut = SessionDigest::entry("助手", longer);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0], "助手：" + repeated("a", 120) + " … " + repeated("b", 180));
    // The label with its colon has 3 characters, and the cut text has 120 + 3 + 180 = 303. After
    // the cut it is longer than the 301 it started with, so 300 is the point where cutting begins
    // and not the highest length of the result.
    EXPECT_EQ(text::characterCount(cut[0]), 3u + 303u);
}

TEST(SessionDigest, KeepsTheNewestWholeEntriesThatFit) {
    // Entries of 50, 60 and 70 characters (the label and its colon included).
    std::vector<std::string> lines = {claudeText("user", repeated("u", 47)), claudeText("assistant", repeated("a", 57)),
                                      claudeText("user", repeated("v", 67)), "not json", "[1,2]"};
    std::string lastTwo = "助手：" + repeated("a", 57) + "\n用户：" + repeated("v", 67) + "\n";
    // Each entry costs its length plus a line feed: 71 + 61 = 132 fits into 140, and the oldest
    // with its 51 would make 183.
    EXPECT_EQ(SessionDigest::digest(lines, 140), lastTwo);
    EXPECT_EQ(text::characterCount(lastTwo), 132u);
    // 131 is one short of both entries. The second is then left out whole and not cut to fill the
    // space.
    EXPECT_EQ(SessionDigest::digest(lines, 131), "用户：" + repeated("v", 67) + "\n");
    // The entry has 70 characters, but its line feed makes it 71.
    EXPECT_EQ(SessionDigest::digest(lines, 70), "");  // the last entry alone does not fit
    // Entries are chosen from the newest back, yet the digest lists them oldest first.
    EXPECT_EQ(SessionDigest::digest(lines, 1000), "用户：" + repeated("u", 47) + "\n" + lastTwo);
}

TEST(SessionDigest, DigestsOfRecordedTranscripts) {
    // The first number is the window in bytes read from the file, the second the limit of the
    // digest in characters. In the text below the keys of each tool input are in alphabetical
    // order, and taking out the last address also takes the ")." attached to it.
    auto claude = SessionDigest::recent(claudeArtifactsTranscript().string(), 96000, 4000);
    EXPECT_EQ(
        claude,
        "用户：write the report and update the notebook\n"
        "助手：Step 1: calling Write.\n"
        "工具：Write {\"content\":\"# Report\\n\\nalpha\\n\",\"file_path\":\"/tmp/rec-claude/proj/report.md\"}\n"
        "助手：Step 2: calling Edit.\n"
        "工具：Edit {\"file_path\":\"/tmp/rec-claude/proj/report.md\",\"new_string\":\"gamma\",\"old_string\":\"alpha\",\"replace_all\":false}\n"
        "助手：Step 3: calling Read.\n"
        "工具：Read {\"file_path\":\"/tmp/rec-claude/proj/analysis.ipynb\"}\n"
        "助手：Step 4: calling NotebookEdit.\n"
        "工具：NotebookEdit {\"cell_type\":\"code\",\"edit_mode\":\"insert\",\"new_source\":\"print('hello')\",\"notebook_path\":\"/tmp/rec-claude/proj/analysis.ipynb\"}\n"
        "助手：Wrote the report to /tmp/rec-claude/proj/report.md and a chart (chart.png, see the notebook). Docs:  (preview at \n");

    auto codex = SessionDigest::recent(codexArtifactsRollout().string(), 96000, 4000);
    // Injected context ("<environment_context>…") gives no entry; the custom patch call is no function call.
    EXPECT_EQ(codex,
              "用户：add notes, update the readme and remove old.md\n"
              "助手：Step 1.\n"
              "助手：Added `notes.md` and updated /tmp/rec-codex/proj/readme.md; the design is at \n");

    // The status summaries' window is far larger than these files; a small one keeps the newest.
    EXPECT_EQ(SessionDigest::recent(codexArtifactsRollout().string(), 96000, 85),
              "助手：Added `notes.md` and updated /tmp/rec-codex/proj/readme.md; the design is at \n");
}

TEST(SessionDigest, LastAssistantMessage) {
    // Unlike a digest entry, the message keeps its links and Markdown as they were written.
    EXPECT_EQ(
        SessionDigest::lastAssistantMessage(claudeArtifactsTranscript().string(), 256000),
        "Wrote the report to /tmp/rec-claude/proj/report.md and a chart (chart.png, see [the notebook](analysis.ipynb)). "
        "Docs: https://example.com/docs/guides/install/step-two.html (preview at http://localhost:8080/).");
    EXPECT_EQ(
        SessionDigest::lastAssistantMessage(codexArtifactsRollout().string(), 256000),
        "Added `notes.md` and updated /tmp/rec-codex/proj/readme.md; the design is at https://example.com/design/v2/overview.pdf.");

    // The newest assistant record holds just a tool call, so the search goes on to the one before
    // it, past the user's message as well.
    TempDir folder;
    auto file = folder / "t.jsonl";
    testsupport::writeText(
        file,
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"  one "},{"type":"text","text":"two\n"}]}})"
        "\n"
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{}}]}})"
        "\n"
        R"({"type":"user","message":{"content":"thanks"}})"
        "\n");
    // The two text blocks are joined with an empty line between them, and only the ends of the
    // whole are trimmed: the blank after "one" stays.
    EXPECT_EQ(SessionDigest::lastAssistantMessage(file.string(), 256000), "one \n\ntwo");
}
