// Files and links a session produced: from transcripts recorded with Claude Code and Codex
// (copied into a temporary project where the files really exist), and small made-up ones for
// the edge cases.
#include "VevivaCore/AI/SessionArtifacts.h"

#include "VevivaCore/AI/SessionDigest.h"
#include "VevivaCore/Support/Regex.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace veviva;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Both fixture paths are relative to the fixtures folder; relocated() joins them to it and never
// changes the recorded file, only the text it has read.
const char* const claudeFixture = "claude/artifacts/db213c6d-155e-4b90-92c8-69ae26329053.jsonl";
const char* const codexFixture = "codex/artifacts/rollout-2026-12-13T11-26-37-01a26f27-9f44-7931-893c-8ef07582bcca.jsonl";

// The recorded transcript with its project folder moved to `project`.
fs::path relocated(const char* fixture, const std::string& recordedFolder, const fs::path& project, const fs::path& to) {
    std::string text = testsupport::readText(fs::path(ZADADIZU_FIXTURES) / fixture);
    // Each search goes on from at + 1, past the start of the text just put in, so a project path
    // that itself begins with the recorded folder is not replaced again at the same place. The
    // replacement works on the raw JSON text, so the project path has to be one that needs no
    // escaping inside a JSON string.
    for (auto at = text.find(recordedFolder); at != std::string::npos; at = text.find(recordedFolder, at + 1))
        text.replace(at, recordedFolder.size(), project.string());
    testsupport::writeText(to, text);
    return to;
}

// A transcript holds one record per line, and dump() without an indent keeps the whole record on
// one line, with line feeds inside strings escaped.
std::string line(const Json& record) { return record.dump(); }

// The prompt's content is a plain string here, while claudeReply() uses an array of typed blocks;
// both shapes have to be read.
Json claudeUser(const std::string& text) { return {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}; }
Json claudeReply(const std::string& text) {
    return {{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}};
}
// This only records the tool call. The file itself must be written by the test, since a path that
// does not exist never becomes an artifact.
Json claudeWrite(const std::string& path) {
    return {{"type", "assistant"},
            {"message",
             {{"content", Json::array({{{"type", "tool_use"}, {"name", "Write"}, {"input", {{"file_path", path}}}}})}}}};
}

// The order is kept, because the tests compare the ranking as well as the set of artifacts.
std::vector<std::string> strings(const std::vector<ArtifactURL>& urls) {
    std::vector<std::string> out;
    for (const auto& url : urls) out.push_back(url.absoluteString());
    return out;
}

// Expected values go through the same encoding as the results, so a comparison with them says
// nothing about the encoding itself; the search for a space in the resolve test checks that
// separately.
std::string fileURL(const fs::path& path) { return ArtifactURL::file(path.string()).absoluteString(); }

}  // namespace

// The reply names files by bare name as well as by full path, so the result depends on the folder
// passed to turns() and on the files being there.
TEST(SessionArtifacts, RecordedClaudeTranscript) {
    TempDir folder;
    fs::path project = folder / "proj";
    testsupport::writeText(project / "report.md", "# Report\n\ngamma\n");
    // The notebook really exists, so its absence from the result below can only come from its
    // extension and not from a missing file.
    testsupport::writeText(project / "analysis.ipynb", "{}");
    // Plain text is enough for the picture: the type is judged by the extension and the content is
    // not looked at.
    testsupport::writeText(project / "chart.png", "png");
    auto transcript = relocated(claudeFixture, "/tmp/rec-claude/proj", project, folder / "t.jsonl");

    auto turns = SessionArtifacts::turns(transcript.string(), project.string(), 20);
    // The first element holds whatever came before the first prompt, the second belongs to the one
    // prompt of the recording. The size is asserted because turns[1] is read next.
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_TRUE(turns[0].empty());
    // Named in the reply (newest first), then written by tools; the notebook is no artifact type.
    EXPECT_EQ(strings(turns[1]), (std::vector<std::string>{"https://example.com/docs/guides/install/step-two.html",
                                                           fileURL(project / "chart.png"), fileURL(project / "report.md"),
                                                           "http://localhost:8080/"}));
    // find() is the last element of turns() for the same folder and limit; with a limit of 2 it
    // keeps two of the four candidates.
    EXPECT_EQ(SessionArtifacts::find(transcript.string(), project.string(), 20), turns[1]);
    EXPECT_EQ(SessionArtifacts::find(transcript.string(), project.string(), 2).size(), 2u);

    // The file-writing tools, NotebookEdit's own key included.
    std::vector<std::string> written;
    // writtenPaths() sees one record at a time, so this collects the raw paths before any check of
    // type, existence or duplicates.
    for (const auto& text : SessionDigest::tailLines(transcript.string(), SessionArtifacts::transcriptBytes))
        for (auto& path : SessionArtifacts::writtenPaths(Json::parse(text))) written.push_back(path);
    // Write and Edit each name report.md, so it appears twice, and NotebookEdit adds the notebook
    // although its type is later refused. The recording's Read call adds nothing. Removing
    // duplicates and filtering types are the work of turns(), not of writtenPaths().
    EXPECT_EQ(written, (std::vector<std::string>{(project / "report.md").string(), (project / "report.md").string(),
                                                 (project / "analysis.ipynb").string()}));
}

// The prompt of this recording also asks for a file to be removed. That file is not created here
// and must not turn up in the results.
TEST(SessionArtifacts, RecordedCodexRollout) {
    TempDir folder;
    fs::path project = folder / "proj";
    testsupport::writeText(project / "notes.md", "# Notes\n");
    testsupport::writeText(project / "readme.md", "new line\n");
    auto rollout = relocated(codexFixture, "/tmp/rec-codex/proj", project, folder / "rollout.jsonl");

    auto turns = SessionArtifacts::turns(rollout.string(), project.string(), 20);
    ASSERT_EQ(turns.size(), 2u);  // injected context starts no turn
    // The reply names notes.md, then readme.md, then the link, and the list runs the other way
    // round. Both files are also in the patch records, yet each is listed once.
    EXPECT_EQ(strings(turns[1]), (std::vector<std::string>{"https://example.com/design/v2/overview.pdf",
                                                           fileURL(project / "readme.md"), fileURL(project / "notes.md")}));

    // The patch head and the change record both name the files; the deleted one neither.
    std::vector<std::vector<std::string>> written;
    for (const auto& text : SessionDigest::tailLines(rollout.string(), SessionArtifacts::transcriptBytes)) {
        auto paths = SessionArtifacts::writtenPaths(Json::parse(text));
        // Most kinds of record name no file; leaving their empty results out makes the comparison
        // below show just the records that do.
        if (!paths.empty()) written.push_back(paths);
    }
    // Two records describe the same patch, and each yields both paths in the same order, so the
    // expected value is this list twice.
    std::vector<std::string> both = {(project / "notes.md").string(), (project / "readme.md").string()};
    EXPECT_EQ(written, (std::vector<std::vector<std::string>>{both, both}));
}

TEST(SessionArtifacts, TurnsStartOnlyAtRealPrompts) {
    TempDir folder;
    fs::path project = folder / "p";
    // Both files exist from the start, so whether they are listed depends on the turn they fall
    // into and not on the disk.
    testsupport::writeText(project / "early.md", "x");
    testsupport::writeText(project / "late.md", "x");
    auto early = (project / "early.md").string();
    auto late = (project / "late.md").string();

    // Even without any line there is one turn, an empty one, so a caller may take the last element
    // without checking for an empty list.
    EXPECT_EQ(SessionArtifacts::turns(std::vector<std::string>{}, project.string(), 20),
              (std::vector<std::vector<ArtifactURL>>{{}}));
    EXPECT_TRUE(SessionArtifacts::find(std::vector<std::string>{}, project.string(), 20).empty());

    // One write is followed by four records that look like user input but are not a prompt: a
    // slash command, a record marked as meta, a tool result, and context injected into a Codex
    // rollout. If one of them opened a turn, the write would be cut off from the end of the list.
    std::vector<std::string> lines = {
        line(claudeWrite(early)),
        line(claudeUser("<command-name>/clear</command-name>")),
        line({{"type", "user"}, {"isMeta", true}, {"message", {{"content", "meta"}}}}),
        line({{"type", "user"}, {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", "ok"}}})}}}}),
        line({{"type", "response_item"},
              {"payload",
               {{"type", "message"}, {"role", "user"}, {"content", Json::array({{{"text", "<environment_context>"}}})}}}}),
    };
    auto before = SessionArtifacts::turns(lines, project.string(), 20);
    // All five records stay in the leading turn, which therefore still holds the file written
    // before them.
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(strings(before[0]), std::vector<std::string>{fileURL(early)});

    // This is the first real prompt, so it opens the second turn. early.md was written before it
    // and can enter the new turn only because the reply names it.
    lines.push_back(line(claudeUser("make the page")));
    lines.push_back(line(claudeWrite(late)));
    lines.push_back(line(claudeReply("Wrote late.md and " + early)));  // also written: listed once, as named
    auto after = SessionArtifacts::turns(lines, project.string(), 20);
    ASSERT_EQ(after.size(), 2u);
    // The reply names late.md first and early.md second, so newest first gives early.md, then
    // late.md. The bare name late.md is resolved against the project folder and meets the path
    // from the Write call as the same file.
    EXPECT_EQ(strings(after[1]), (std::vector<std::string>{fileURL(early), fileURL(late)}));
    EXPECT_EQ(SessionArtifacts::find(lines, project.string(), 20), after[1]);

    // A Codex prompt starts a turn too.
    lines.push_back(line({{"type", "response_item"},
                          {"payload",
                           {{"type", "message"},
                            {"role", "user"},
                            {"content", Json::array({{{"type", "input_text"}, {"text", "next"}}})}}}}));
    // The new prompt opens a third turn that has no content yet. find() then returns nothing: it
    // does not fall back to the artifacts of the turn before.
    EXPECT_EQ(SessionArtifacts::turns(lines, project.string(), 20).size(), 3u);
    EXPECT_TRUE(SessionArtifacts::find(lines, project.string(), 20).empty());
}

TEST(SessionArtifacts, ResolvesOnlyExistingFilesOfKnownTypesAndWebLinks) {
    TempDir folder;
    fs::path project = folder / "proj";
    fs::path home = folder / "home";
    // The upper-case extension checks that types are matched without regard to case, while the
    // file name keeps its spelling in the URL.
    testsupport::writeText(project / "Report.PDF", "x");
    testsupport::writeText(project / "notes.txt", "x");
    testsupport::writeText(project / "sub" / "my page.html", "x");
    // A folder with the name of a page: the path exists and has a known extension, but is not a
    // file, so it must be refused.
    fs::create_directories(project / "site.html");
    testsupport::writeText(home / "Desktop" / "shot.png", "x");
    // HOME points into the temporary folder, so that "~" expands to a place the test controls.
    testsupport::ScopedEnv homeVariable("HOME", home.string());
    std::string cwd = project.string();

    // A dash stands for "nothing resolved", which lets refused and accepted candidates be compared
    // as plain strings.
    auto resolved = [&](const std::string& candidate) {
        auto url = SessionArtifacts::resolve(candidate, cwd);
        return url ? url->absoluteString() : std::string("-");
    };
    EXPECT_EQ(resolved("Report.PDF"), fileURL(project / "Report.PDF"));
    // The next three fail for different reasons: a type that is not listed, a folder instead of a
    // file, and a file that is not there.
    EXPECT_EQ(resolved("notes.txt"), "-");
    EXPECT_EQ(resolved("site.html"), "-");
    EXPECT_EQ(resolved("missing.md"), "-");
    EXPECT_EQ(resolved("~/Desktop/shot.png"), fileURL(home / "Desktop" / "shot.png"));
    // The path is normalized before it becomes a URL: "./sub/../sub//" shrinks to "sub/". Without
    // that, one file could be listed under several spellings.
    EXPECT_EQ(resolved("./sub/../sub//my page.html"), fileURL(project / "sub" / "my page.html"));
    // In a file URL the "%20" has to be decoded to find the file on disk, and is encoded again in
    // the result.
    EXPECT_EQ(resolved("file://" + (project / "sub").string() + "/my%20page.html"),
              fileURL(project / "sub" / "my page.html"));
    EXPECT_EQ(fileURL(project / "sub" / "my page.html").find(' '), std::string::npos);  // written percent-encoded
    EXPECT_EQ(resolved("https://example.com/a"), "https://example.com/a");
    EXPECT_EQ(resolved("http://localhost:3000"), "http://localhost:3000");
    // Web links are checked for form only: a host is required, and a port must fit in 16 bits, so
    // 99999 is refused (the highest is 65535).
    EXPECT_EQ(resolved("https:///nohost"), "-");
    EXPECT_EQ(resolved("https://example.com:99999/"), "-");
    // A relative path needs the session's folder.
    EXPECT_EQ(SessionArtifacts::resolve("Report.PDF", ""), std::nullopt);
}

TEST(SessionArtifacts, FindsPathsAndLinksInReplyText) {
    using Strings = std::vector<std::string>;
    // A link ends at a closing parenthesis but not at an opening one, so "a_(b))" gives "a_(b".
    // The closing asterisks and the quote are not part of the links either.
    EXPECT_EQ(SessionArtifacts::links("see (https://example.com/a_(b)). And **https://x.io/y**, also 'http://h/z'"),
              (Strings{"https://example.com/a_(b", "https://x.io/y", "http://h/z"}));
    // Full-width brackets and punctuation stop a path just as spaces do. "a.mdx" and "b.md_x" give
    // nothing, because a word character follows "md"; "report.docx" is found because the longer
    // extension fits in full.
    EXPECT_EQ(SessionArtifacts::paths("打开「/tmp/报告.md」和 (out/chart.PNG)，还有 a.mdx 与 b.md_x 与 report.docx。"),
              (Strings{"/tmp/报告.md", "out/chart.PNG", "report.docx"}));

    // A link in parentheses followed by a full stop: both expressions find it, listed once.
    TempDir folder;
    auto turns = SessionArtifacts::turns(Strings{line(claudeReply("Preview (https://example.com/page.html)."))},
                                         folder.path().string(), 20);
    // No prompt comes before the reply, so its link falls into the leading turn, which is also the
    // last one.
    EXPECT_EQ(strings(turns.back()), Strings{"https://example.com/page.html"});
}

// Paths are found in one pass; they are what the expression of paths finds (a run of characters
// that stop no path, ending at the last dot that has one of the extensions and no word character
// after it), checked on many texts made of the pieces where the two could part: dots, cases,
// extensions inside longer words, CJK, combining marks, joiners, digits, stops and spaces.
TEST(SessionArtifacts, PathsAreWhatThePathExpressionFinds) {
    // The alternatives are built from the list the code itself uses, so an extension added there
    // is covered without a change here.
    std::string alternatives;
    for (const auto& extension : SessionArtifacts::extensions())
        alternatives += (alternatives.empty() ? "" : "|") + extension;
    // The two raw strings open and close the group around the alternatives: the first ends in
    // "\.(" and the second is ")(?!\w)". In "a.md.x" the greedy run first tries the last dot,
    // finds no extension after it, and goes back to give "a.md".
    const Regex expression(R"([^\s`'"<>\[\]，。；：、！？（）「」()]+\.()" + alternatives + R"()(?!\w))", true);
    // The dot is listed twice among the 32 pieces and so is drawn with a chance of 2 in 32, which
    // makes more texts with a possible extension. The accented e comes both as one code point and
    // as a letter with a combining mark.
    const std::vector<std::string> pieces{".",      ".",      "md", "MD",  "Md",    "doc",     "docx",    "x",
                                          "a",      "_",      "1",  " ",   "\t",    "(",       ")",       "/",
                                          "~",      "报",     "的", "。",  "「",    "\u00e9",  "e\u0301", "\u200d",
                                          "\u200b", "\u3000", "-",  "key", "pages", "numbers", "mdx",     "ñ"};
    // The generator with a fixed seed and a plain remainder gives the same texts on every
    // platform; the standard leaves the results of its distribution classes open.
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        // The remainder is 0 to 13, so a text has 1 to 14 pieces and is never empty.
        const int count = 1 + static_cast<int>(random() % 14);
        for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
        // The assertion stops at the first difference and prints the text, which is then enough to
        // repeat the case alone.
        ASSERT_EQ(SessionArtifacts::paths(text), expression.matches(text)) << text;
    }
    // Long runs without a stop, where the expression takes time growing with the square.
    const std::string run = std::string(3000, 'x') + ".md " + std::string(3000, 'y');
    // The second run has no dot, so the expression starts at each of the 3000 letters and reads to
    // the end every time, about 4.5 million steps. Only the results are compared, not the time.
    EXPECT_EQ(SessionArtifacts::paths(run), expression.matches(run));
}

// The records are given as raw text, because the escaping is part of what is tested. In the last
// one Read is not a writing tool and the path given to Write is a number, so just the MultiEdit
// path is left.
TEST(SessionArtifacts, WrittenPathsOfCodexRecords) {
    using Strings = std::vector<std::string>;
    auto written = [](const char* record) { return SessionArtifacts::writtenPaths(Json::parse(record)); };
    // A patch inside a JSON-encoded argument string ends at the escaped line feed.
    EXPECT_EQ(
        written(
            R"({"type":"response_item","payload":{"type":"function_call","name":"apply_patch","arguments":"{\"input\":\"*** Begin Patch\\n*** Add File: /p/a.md\\n+x\\n*** Update File: /p/b.md\\n*** Delete File: /p/c.md\\n*** End Patch\"}"}})"),
        (Strings{"/p/a.md", "/p/b.md"}));
    // A change of type "delete" drops its path. One whose value is not an object has no type to
    // look at and still counts as written.
    EXPECT_EQ(
        written(
            R"({"type":"event_msg","payload":{"type":"patch_apply_end","changes":{"/p/a.md":{"type":"add"},"/p/c.md":{"type":"delete"},"/p/d.md":"text"}}})"),
        (Strings{"/p/a.md", "/p/d.md"}));
    // An item with changes wins over the payload's own.
    EXPECT_EQ(written(R"({"payload":{"item":{"changes":{"/p/i.md":{}}},"changes":{"/p/x.md":{}}}})"), Strings{"/p/i.md"});
    // An input string without patch lines is no error and gives an empty list.
    EXPECT_EQ(written(R"({"payload":{"input":"no patch here"}})"), Strings{});
    // Only the four file-writing tools of Claude Code count.
    EXPECT_EQ(
        written(
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{"file_path":"/p/r.md"}},
        {"type":"tool_use","name":"MultiEdit","input":{"file_path":"/p/m.md"}},{"type":"tool_use","name":"Write","input":{"file_path":7}}]}})"),
        Strings{"/p/m.md"});
}

TEST(SessionArtifacts, TheLimitKeepsTheFirstCandidates) {
    TempDir folder;
    std::vector<std::string> lines = {line(claudeUser("go"))};
    // The files are written in the order f0 to f24, and the newest write ranks first.
    for (int i = 0; i < 25; ++i) {
        testsupport::writeText(folder / ("f" + std::to_string(i) + ".md"), "x");
        lines.push_back(line(claudeWrite((folder / ("f" + std::to_string(i) + ".md")).string())));
    }
    auto found = SessionArtifacts::find(lines, folder.path().string(), 20);
    ASSERT_EQ(found.size(), 20u);
    EXPECT_EQ(found.front().value, (folder / "f24.md").string());
    // With 20 of 25 places the list runs from f24 down to f5; the five oldest, f0 to f4, fall out.
    EXPECT_EQ(found.back().value, (folder / "f5.md").string());
}

TEST(SessionArtifacts, DisplayNames) {
    struct Case {
        ArtifactURL url;
        const char* name;
    };
    // A bare "/" adds nothing to the host, and query and fragment are left out. Long names keep
    // the host and the last part with "…" between them: 38 characters are shortened, 31 are not.
    // Length is counted after percent-decoding, since the Chinese address has 31 characters
    // decoded but 119 encoded.
    const Case cases[] = {
        {ArtifactURL::file("/home/me/site/index.html"), "index.html"},
        {ArtifactURL::web("http://localhost:8080/"), "localhost:8080"},
        {ArtifactURL::web("http://localhost:3000/docs/guides/install/step-two.html"), "localhost:3000/…/step-two.html"},
        {ArtifactURL::web("https://example.com/docs/a.html?x=1#top"), "example.com/docs/a.html"},
        {ArtifactURL::web(
             "https://example.com/%E6%96%87%E6%A1%A3/%E6%8C%87%E5%8D%97/%E5%AE%89%E8%A3%85%E6%AD%A5%E9%AA%A4/%E7%AC%AC%E4%BA%8C%E6%AD%A5.html"),
         "example.com/文档/指南/安装步骤/第二步.html"},
        {ArtifactURL::web("https://example.com/aaaaaaaaaa/bbbbbbbbbb/cccc"), "example.com/…/cccc"},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionArtifacts::name(c.url), c.name) << c.url.value;
}
