/*
 * Checks how a tool call's name and JSON input become a preview: a command, a diff, a new file or
 * a link, plus whatever input members the preview did not use. The tool name and the members
 * present decide whether there is a preview at all. Inline inputs cover the diff rules, the choice
 * of tool and the leftover members; recorded agent payloads then run the same path from fixture
 * files.
 */
#include "VevivaCore/Cards/ToolPreview.h"
#include "VevivaCore/Support/Json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace veviva {
namespace {

using Kind = ToolPreview::DiffLine::Kind;
using Line = ToolPreview::DiffLine;

// The optional is dereferenced unchecked, so the text passed in must parse as a JSON object.
Json object(std::string_view text) { return *json::parseObject(text); }

std::vector<Line> diffOf(std::string_view tool, std::string_view input) {
    const auto preview = ToolPreview::make(tool, object(input));
    if (!preview || !std::holds_alternative<ToolPreview::Diff>(preview->content)) return {{Kind::context, "<none>"}};
    return std::get<ToolPreview::Diff>(preview->content).lines;
}

TEST(ToolPreview, LineDiffKeepsPrefixAndSuffixAsContext) {
    struct Case {
        const char* name;
        std::string before, after;
        std::vector<Line> expected;
    };
    // Shared leading lines are matched first, then shared trailing lines, and what remains is
    // listed as removed lines followed by added ones. For "a\na" against "a" the prefix uses up
    // the only new line, so the second "a" is removed. An empty string counts as one empty line,
    // which is why going from "" to "x" removes a line too. An unchanged line between two changes,
    // such as "2", is removed and added again.
    const Case cases[] = {
        {"both empty", "", "", {{Kind::context, ""}}},
        {"from empty", "", "x", {{Kind::removed, ""}, {Kind::added, "x"}}},
        {"equal", "a\nb", "a\nb", {{Kind::context, "a"}, {Kind::context, "b"}}},
        {"middle line",
         "a\nb\nc",
         "a\nX\nc",
         {{Kind::context, "a"}, {Kind::removed, "b"}, {Kind::added, "X"}, {Kind::context, "c"}}},
        {"trailing feed", "a\n", "b\n", {{Kind::removed, "a"}, {Kind::added, "b"}, {Kind::context, ""}}},
        {"prefix first", "a\na", "a", {{Kind::context, "a"}, {Kind::removed, "a"}}},
        {"two changes become one block",
         "1\nx\n2\ny\n3",
         "1\nX\n2\nY\n3",
         {{Kind::context, "1"},
          {Kind::removed, "x"},
          {Kind::removed, "2"},
          {Kind::removed, "y"},
          {Kind::added, "X"},
          {Kind::added, "2"},
          {Kind::added, "Y"},
          {Kind::context, "3"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolPreview::diff(c.before, c.after), c.expected) << c.name;
}

TEST(ToolPreview, ChoosesByExactToolName) {
    struct Case {
        const char* tool;
        const char* input;
        bool hasPreview;
    };
    // Names match exactly, including case and spaces. Empty values are judged per tool: an empty
    // command, URL or query gives no preview, but Write accepts empty content and Edit accepts two
    // empty strings, as long as the members are there. MultiEdit needs at least one edit, and its
    // edits must be objects with both strings.
    const Case cases[] = {
        {"Bash", R"({"command":"ls"})", true},
        {"run_shell_command", R"({"command":"ls"})", true},
        {"bash", R"({"command":"ls"})", false},
        {" Bash", R"({"command":"ls"})", false},
        {"Bash", R"({"command":""})", false},
        {"Bash", R"({"command":7})", false},
        {"Edit", R"({"file_path":"a","old_string":"","new_string":""})", true},
        {"edit", R"({"file_path":"a","old_string":"","new_string":""})", false},
        {"Edit", R"({"file_path":"a","old_string":"x"})", false},
        {"MultiEdit", R"({"file_path":"a","edits":[]})", false},
        {"MultiEdit", R"({"file_path":"a","edits":[1]})", false},
        {"MultiEdit", R"({"file_path":"a","edits":[{"old_string":"x"}]})", false},
        {"MultiEdit", R"({"file_path":"a","edits":[{"old_string":"x","new_string":"y"}]})", true},
        {"Write", R"({"file_path":"a","content":""})", true},
        {"write_file", R"({"file_path":"a","content":"x"})", true},
        {"WebFetch", R"({"url":""})", false},
        {"web_fetch", R"({"url":"https://e.example"})", true},
        {"WebSearch", R"({"query":""})", false},
        {"google_web_search", R"({"query":"q"})", true},
        {"apply_patch", R"({"command":"*** Begin Patch"})", false},
        {"Bash", "{}", false},
        {"Write", "{}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolPreview::make(c.tool, object(c.input)).has_value(), c.hasPreview) << c.tool << " " << c.input;
}

TEST(ToolPreview, RemainingMembersArePrettySortedJson) {
    const auto edit =
        ToolPreview::make("Edit", object(R"({"file_path":"/a/b","old_string":"x","new_string":"y","replace_all":true})"));
    ASSERT_TRUE(edit);
    // The path and both strings are already in the diff, so only replace_all is left over.
    EXPECT_EQ(edit->remaining, "{\n  \"replace_all\": true\n}");
    // When nothing is left over the result is nullopt, not an empty object.
    EXPECT_EQ(ToolPreview::make("Edit", object(R"({"file_path":"a","old_string":"x","new_string":"y"})"))->remaining,
              std::nullopt);

    const auto fetch = ToolPreview::make("WebFetch", object(R"({"url":"https://e.example/p","prompt":"a/b","z":{"k":1}})"));
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->content, ToolPreview::Content(ToolPreview::Link{"https://e.example/p"}));
    // The URL is used as the link, so the prompt stays among the leftovers. Nested objects are
    // indented by two more spaces, and the slash in "a/b" is not escaped.
    EXPECT_EQ(fetch->remaining, "{\n  \"prompt\": \"a/b\",\n  \"z\": {\n    \"k\": 1\n  }\n}");

    // Gemini CLI's fetch tool sends a prompt naming the links; Claude Code's needs its URL.
    const auto geminiFetch = ToolPreview::make("web_fetch", object(R"({"prompt":"Summarise https://e.example/a"})"));
    ASSERT_TRUE(geminiFetch);
    EXPECT_EQ(geminiFetch->content, ToolPreview::Content(ToolPreview::Link{"Summarise https://e.example/a"}));
    // Here the prompt itself became the link, so it is not repeated as a leftover. The fallback
    // belongs to web_fetch: WebFetch with only a prompt has no preview, and an empty prompt gives
    // none either.
    EXPECT_EQ(geminiFetch->remaining, std::nullopt);
    EXPECT_FALSE(ToolPreview::make("WebFetch", object(R"({"prompt":"Summarise https://e.example/a"})")));
    EXPECT_FALSE(ToolPreview::make("web_fetch", object(R"({"prompt":""})")));

    const auto search = ToolPreview::make("WebSearch", object(R"({"query":"qt text tables"})"));
    EXPECT_EQ(search->content, ToolPreview::Content(ToolPreview::Link{"qt text tables"}));
}

TEST(ToolPreview, MultiEditJoinsEditsAndKeepsTheirExtraMembers) {
    const auto preview = ToolPreview::make(
        "MultiEdit",
        object(
            R"({"file_path":"f","edits":[{"old_string":"a","new_string":"b"},{"old_string":"c","new_string":"d","replace_all":true}]})"));
    ASSERT_TRUE(preview);
    // The reference points into the preview, which must outlive it; std::get throws if the content
    // is not a diff.
    const auto& diff = std::get<ToolPreview::Diff>(preview->content);
    EXPECT_EQ(diff.path, "f");
    // Each edit is compared on its own, and a context line holding only "⋯" separates the two
    // results.
    EXPECT_EQ(
        diff.lines,
        (std::vector<Line>{
            {Kind::removed, "a"}, {Kind::added, "b"}, {Kind::context, "\u22EF"}, {Kind::removed, "c"}, {Kind::added, "d"}}));
    // The first edit has no extra members but still leaves an empty object, so the second keeps
    // its position in the array and replace_all stays tied to the right edit.
    EXPECT_EQ(preview->remaining, "{\n  \"edits\": [\n    {},\n    {\n      \"replace_all\": true\n    }\n  ]\n}");
    // An edit that changes nothing still yields its text as context, and a single edit gets no
    // separator.
    EXPECT_EQ(diffOf("MultiEdit", R"({"file_path":"f","edits":[{"old_string":"a","new_string":"a"}]})"),
              (std::vector<Line>{{Kind::context, "a"}}));
}

// What the agents really send, recorded from Claude Code, Codex CLI and Gemini CLI.
Json recordedPayload(const std::string& name) {
    // ZADADIZU_FIXTURES has to be defined for the build as the fixture directory, without the
    // "/hooks/" part.
    std::ifstream file(std::string(ZADADIZU_FIXTURES) + "/hooks/" + name);
    std::stringstream text;
    text << file.rdbuf();
    auto payload = json::parseObject(text.str());
    // A fatal ASSERT only compiles in a function returning void, so this records the failure with
    // the file name and goes on; the caller then gets an empty object instead of a dereferenced
    // empty optional.
    EXPECT_TRUE(payload) << name;
    return payload.value_or(Json::object());
}

TEST(ToolPreview, RecordedAgentPayloads) {
    struct Case {
        const char* file;
        std::optional<ToolPreview> expected;
    };
    // Whole previews are compared, so the leftover JSON must match to the character. The shell
    // calls carry a description besides the command, and it ends up there; the write call leaves
    // nothing over.
    const Case cases[] = {
        {"claude/bash-PermissionRequest.json",
         ToolPreview{ToolPreview::Command{"echo hello-from-bash > /tmp/hookrec/proj/agent_target.txt"},
                     "{\n  \"description\": \"Write a greeting into a file\"\n}"}},
        {"claude/write-PermissionRequest.json",
         ToolPreview{ToolPreview::NewFile{"/tmp/hookrec2/proj/agent_target.txt", "alpha\nbeta\n"}, std::nullopt}},
        {"codex/shell-PermissionRequest.json",
         ToolPreview{ToolPreview::Command{"echo hello-from-codex > /tmp/hookrec5/proj/agent_target.txt"},
                     "{\n  \"description\": \"Harness: write a file outside the sandbox to trigger approval\"\n}"}},
        {"gemini/shell-BeforeTool.json",
         ToolPreview{ToolPreview::Command{"echo hello-from-gemini > /work/shared/agents-offline/agent_target.txt"},
                     "{\n  \"description\": \"Write a greeting into a file\"\n}"}},
        // Codex's patch tool, plans and questions have no preview.
        {"codex/patch-PermissionRequest.json", std::nullopt},
        {"claude/plan-PermissionRequest.json", std::nullopt},
        {"claude/question-PermissionRequest.json", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json payload = recordedPayload(c.file);
        const auto tool = json::string(payload, "tool_name");
        // Both assertions guard the dereferences below. A failing one ends the whole test, so
        // later files go unchecked, while a preview mismatch lets the loop continue.
        ASSERT_TRUE(tool) << c.file;
        const Json* input = json::object(payload, "tool_input");
        ASSERT_TRUE(input) << c.file;
        EXPECT_EQ(ToolPreview::make(*tool, *input), c.expected) << c.file;
    }
}

}  // namespace
}  // namespace veviva
