// Waiting hook requests and the replies to them, over payloads recorded from Claude Code
// and small hand-made ones for the other agents.
#include "VevivaCore/Hooks/AgentHookAdapter.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
using AgentHookAdapter::ApprovalDecision;
using AgentHookAdapter::PlanDecision;
using AgentHookAdapter::PlanMode;
using Kind = AgentHookPermissionRequest::Kind;
using testsupport::TempDir;

namespace {

// Reads a recorded payload as text; the name is relative to the hooks folder and includes the
// agent's own folder, as in "claude/bash-Stop.json".
std::string fixture(const std::string& name) {
    return testsupport::readText(std::filesystem::path(ZADADIZU_FIXTURES) / "hooks" / name);
}

// Serialises the payload to text first, so the adapter has to parse it again as it would a real
// message. Values that only exist in memory cannot slip past that step.
HookMessage message(CodingProvider provider, const Json& payload) {
    return HookMessage{.provider = provider, .payload = json::compact(payload)};
}

// The parse result is dereferenced without a check, so a fixture must hold valid JSON.
Json fixtureJson(const std::string& name) { return *json::parse(fixture(name)); }

// For payloads that must produce a request. The expectation does not stop the test, so on failure
// a default request is returned in place of reading an empty optional, and the later checks then
// report their own mismatches.
AgentHookPermissionRequest request(CodingProvider provider, const Json& payload) {
    auto built = AgentHookAdapter::permissionRequest(message(provider, payload));
    EXPECT_TRUE(built) << payload.dump();
    return built.value_or(AgentHookPermissionRequest{});
}

// Smallest payload that can wait for a decision. The session id is an uppercase "S", which the
// adapter lowercases. Pass "PreToolUse" as the event for the other form in which Claude Code asks
// its questions.
Json permission(std::string tool, Json input, std::string event = "PermissionRequest") {
    return {{"hook_event_name", std::move(event)},
            {"session_id", "S"},
            {"tool_name", std::move(tool)},
            {"tool_input", std::move(input)}};
}

// Replies are compared as exact text, so the keys stand in alphabetical order, the order in which
// the adapter writes them. A new field in the reply has to be added here in its sorted place.
const std::string allowReply =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
// The same refusal text is expected for Claude Code and Codex; changing the wording in the adapter
// means changing it here.
const std::string denyReply =
    R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"用户在 Zadadizu 中拒绝了这个操作。"},"hookEventName":"PermissionRequest"}})";

}  // namespace

// MARK: - Building

TEST(HookPermissionRequest, RecordedClaudeCodeRequests) {
    struct Case {
        std::string fixture;
        Kind kind;
        std::string title;
        // These flags are separate rules. A plan can be decided but neither always allowed nor
        // bypassed, and a question cannot be decided at all, only answered.
        bool canDecide, canAlwaysAllow, canBypass, answersQuestions;
        std::string summary;
    };
    std::vector<Case> cases = {
        {"bash-PermissionRequest.json", Kind::command, "申请执行命令", true, true, true, false, "目录：/tmp/hookrec/proj"},
        {"write-PermissionRequest.json", Kind::file, "申请修改文件", true, true, true, false, "模式：acceptEdits"},
        {"question-PreToolUse.json", Kind::question, "需要你的回答", false, false, false, true, ""},
        {"question-PermissionRequest.json", Kind::question, "需要你的回答", false, false, false, true, ""},
        {"plan-PermissionRequest.json", Kind::plan, "计划已写好，等你确认", true, false, false, false, ""},
    };
    for (const auto& c : cases) {
        // Adds the fixture name to every failure in this pass, since the checks below do not print
        // it themselves.
        SCOPED_TRACE(c.fixture);
        Json payload = fixtureJson("claude/" + c.fixture);
        auto r = request(CodingProvider::claude, payload);
        EXPECT_EQ(r.kind(), c.kind);
        EXPECT_EQ(r.title(), c.title);
        EXPECT_EQ(r.canDecide(), c.canDecide);
        EXPECT_EQ(r.canAlwaysAllow(), c.canAlwaysAllow);
        EXPECT_EQ(r.canBypass(), c.canBypass);
        EXPECT_EQ(r.supportsQuestionAnswers(), c.answersQuestions);
        EXPECT_EQ(r.alwaysAllowSummary(), c.summary);
        // No handoff is expected even for the questions with canDecide() false: being answerable
        // here is enough to keep the user in this program.
        EXPECT_EQ(r.handoffReason(), std::nullopt);
        EXPECT_FALSE(r.isTooLarge());
        // The adapter lowercases session ids, so this equality also relies on the recorded ids
        // being lowercase already.
        EXPECT_EQ(r.sessionID, *json::string(payload, "session_id"));
        EXPECT_EQ(r.rowID, "claude:" + r.sessionID);
        EXPECT_EQ(r.event, *json::string(payload, "hook_event_name"));
        // The input is stored as text and parsed again on demand; this shows that nothing is lost
        // on the way.
        EXPECT_EQ(r.inputObject(), payload["tool_input"]);
        EXPECT_EQ(r.turnID, std::nullopt);
    }

    auto bash = request(CodingProvider::claude, fixtureJson("claude/bash-PermissionRequest.json"));
    // The command comes first and the remaining input keys follow as indented JSON under a
    // heading. The command itself is left out of that JSON, so it is not shown twice.
    EXPECT_EQ(bash.detail(),
              "echo hello-from-bash > /tmp/hookrec/proj/agent_target.txt\n\n请求参数：\n{\n  \"description\": \"Write a "
              "greeting into a file\"\n}");
    auto plan = request(CodingProvider::claude, fixtureJson("claude/plan-PermissionRequest.json"));
    // An assertion rather than an expectation, because the lines below dereference the plan.
    ASSERT_TRUE(plan.plan());
    EXPECT_EQ(plan.detail(), *plan.plan());
    // rfind with position 0 only tries a match at the very start, so this is a "starts with"
    // check.
    EXPECT_EQ(plan.plan()->rfind("# Plan: add a greeting module", 0), 0u);
    EXPECT_NE(plan.plan()->back(), '\n');  // trimmed

    // Events that do not wait give no request.
    for (const char* name : {"bash-PreToolUse.json", "bash-PostToolUse.json", "bash-Stop.json", "question-PostToolUse.json"})
        EXPECT_FALSE(
            AgentHookAdapter::permissionRequest(message(CodingProvider::claude, fixtureJson(std::string("claude/") + name))))
            << name;
}

// Codex differs from Claude Code in what is offered: requests carry a turn id, rows use the bare
// session id, and neither always-allow nor bypass is available even for a plain shell command.
TEST(HookPermissionRequest, RecordedCodexRequests) {
    auto shell = request(CodingProvider::codex, fixtureJson("codex/shell-PermissionRequest.json"));
    EXPECT_EQ(shell.kind(), Kind::command);
    EXPECT_EQ(shell.title(), "申请执行命令");
    EXPECT_EQ(shell.rowID, "01a26e74-8a72-7941-96b6-7a2c04d13355");
    EXPECT_EQ(shell.turnID, "01a26e74-8ace-7d83-8c28-c73b679ebd1c");
    EXPECT_EQ(shell.suggestions, std::nullopt);
    EXPECT_TRUE(shell.canDecide());
    EXPECT_FALSE(shell.canBypass());
    EXPECT_FALSE(shell.canAlwaysAllow());
    EXPECT_EQ(shell.detail(),
              "echo hello-from-codex > /tmp/hookrec5/proj/agent_target.txt\n\n请求参数：\n{\n  \"description\": \"Harness: "
              "write a file outside the sandbox to trigger approval\"\n}");
    // The deny reply has the same shape and text as for Claude Code.
    EXPECT_EQ(AgentHookAdapter::decisionOutput(shell, ApprovalDecision::deny), denyReply);

    auto patch = request(CodingProvider::codex, fixtureJson("codex/patch-PermissionRequest.json"));
    EXPECT_EQ(patch.kind(), Kind::file);
    EXPECT_EQ(patch.title(), "申请修改文件");
    EXPECT_TRUE(patch.canDecide());
    EXPECT_EQ(patch.handoffReason(), std::nullopt);
    // The bool overload stands for allow once or deny: true gives the plain allow reply, without
    // any permission changes.
    EXPECT_EQ(AgentHookAdapter::decisionOutput(patch, true), allowReply);

    // Codex reports the applied patch with a final line feed its request did not have,
    // so the exact comparison does not settle it.
    Json done = fixtureJson("codex/patch-PostToolUse.json");
    EXPECT_FALSE(AgentHookAdapter::settles(message(CodingProvider::codex, done), patch));
    // The activity still reports the patch although it does not settle the request. Only the first
    // line of the patch text becomes the detail.
    EXPECT_EQ(AgentHookAdapter::toolActivity(message(CodingProvider::codex, done)),
              (AgentHookAdapter::ToolActivity{"apply_patch", "*** Begin Patch"}));

    // Events that do not wait, and the session they name.
    for (const char* name : {"shell-SessionStart.json", "shell-UserPromptSubmit.json", "shell-PreToolUse.json"}) {
        auto m = message(CodingProvider::codex, fixtureJson(std::string("codex/") + name));
        EXPECT_FALSE(AgentHookAdapter::permissionRequest(m)) << name;
        // The row id comes from the message itself, so events that never wait still land on the
        // same row as the request above.
        EXPECT_EQ(m.rowID(), "01a26e74-8a72-7941-96b6-7a2c04d13355") << name;
    }
}

// Each row spoils one condition of a request that would otherwise qualify, so a row that starts to
// pass points at the check that was lost.
TEST(HookPermissionRequest, MessagesThatDoNotQualify) {
    // The helpers below work on copies, so this payload stays valid for every row.
    Json ok = permission("Bash", {{"command", "ls"}});
    struct Case {
        const char* what;
        CodingProvider provider;
        Json payload;
    };
    // Removes one key from a copy of the valid payload.
    auto without = [&](const char* key) {
        Json p = ok;
        p.erase(key);
        return p;
    };
    // Replaces or adds one key in a copy of the valid payload.
    auto with = [&](const char* key, Json value) {
        Json p = ok;
        p[key] = std::move(value);
        return p;
    };
    // A tool name made only of white space counts as missing, and that includes the ideographic
    // space U+3000, not just ASCII blanks. The last rows show that the event alone is not enough:
    // PreToolUse waits for Claude Code's question tool, but not for its Bash, nor for the same
    // question tool under Codex.
    std::vector<Case> cases = {
        {"no session id", CodingProvider::claude, without("session_id")},
        {"session id not a string", CodingProvider::claude, with("session_id", 5)},
        {"no tool", CodingProvider::claude, without("tool_name")},
        {"blank tool", CodingProvider::claude, with("tool_name", " \n\u3000")},
        {"input not an object", CodingProvider::claude, with("tool_input", "ls")},
        {"no input", CodingProvider::claude, without("tool_input")},
        {"gemini never waits", CodingProvider::gemini, ok},
        {"claude PreToolUse of Bash", CodingProvider::claude, with("hook_event_name", "PreToolUse")},
        {"codex PreToolUse of AskUserQuestion", CodingProvider::codex,
         permission("AskUserQuestion", Json::object(), "PreToolUse")},
    };
    for (const auto& c : cases) EXPECT_FALSE(AgentHookAdapter::permissionRequest(message(c.provider, c.payload))) << c.what;

    // The tool is kept as sent; the turn id is taken when it is a string.
    Json spaced = with("tool_name", " Bash ");
    spaced["turn_id"] = "T-1";
    spaced["session_id"] = "AbC";
    auto r = request(CodingProvider::codex, spaced);
    EXPECT_EQ(r.tool, " Bash ");
    EXPECT_EQ(r.turnID, "T-1");
    EXPECT_EQ(r.sessionID, "abc");
    EXPECT_EQ(r.rowID, "abc");
    // Because the name is not trimmed, " Bash " does not match "Bash" and falls through to the
    // general tool kind. Blankness is tested on the trimmed name, but the kind is chosen from the
    // name as sent.
    EXPECT_EQ(r.kind(), Kind::tool);
}

// One bad element discards the whole list: an array holding a valid setMode entry and the number 3
// is dropped, not reduced to the valid entry. The request itself is still built, just without
// suggestions.
TEST(HookPermissionRequest, SuggestionsKeptOnlyAsNonEmptyArrayOfObjects) {
    struct Case {
        Json value;
        bool kept;
    };
    std::vector<Case> cases = {
        {Json::array(), false},
        {Json::array({Json{{"type", "setMode"}, {"mode", "plan"}}, 3}), false},
        {"text", false},
        {Json::array({Json{{"type", "setMode"}, {"mode", "plan"}}}), true},
    };
    for (const auto& c : cases) {
        Json p = permission("Bash", {{"command", "ls"}});
        p["permission_suggestions"] = c.value;
        auto r = request(CodingProvider::claude, p);
        EXPECT_EQ(r.suggestions.has_value(), c.kept) << c.value.dump();
        // With a small, complete Bash command from Claude Code, the kept suggestions are all that
        // decides whether always-allow is offered.
        EXPECT_EQ(r.canAlwaysAllow(), c.kept);
    }
}

// MARK: - Derived values

TEST(HookPermissionRequest, KindsAndTitles) {
    struct Case {
        CodingProvider provider;
        std::string tool;
        Kind kind;
        std::string title;
    };
    // The kind depends on provider and tool together. "ExitPlanMode" is a plan for Claude Code but
    // an ordinary tool for Codex, and "apply_patch" is a file change for Codex. Names that are not
    // recognised get the general kind, with the tool name in the title.
    std::vector<Case> cases = {
        {CodingProvider::claude, "Bash", Kind::command, "申请执行命令"},
        {CodingProvider::codex, "Bash", Kind::command, "申请执行命令"},
        {CodingProvider::claude, "MultiEdit", Kind::file, "申请修改文件"},
        {CodingProvider::claude, "NotebookEdit", Kind::file, "申请修改文件"},
        {CodingProvider::claude, "WebSearch", Kind::network, "申请访问网络"},
        {CodingProvider::claude, "mcp__db__query", Kind::tool, "申请使用工具：mcp__db__query"},
        {CodingProvider::claude, "ExitPlanMode", Kind::plan, "计划已写好，等你确认"},
        {CodingProvider::codex, "apply_patch", Kind::file, "申请修改文件"},
        {CodingProvider::codex, "Write", Kind::tool, "申请使用工具：Write"},
        {CodingProvider::codex, "ExitPlanMode", Kind::tool, "申请使用工具：ExitPlanMode"},
        {CodingProvider::codex, "request_user_input", Kind::question, "需要你的回答"},
    };
    for (const auto& c : cases) {
        // Built directly, without the adapter, so kind() and title() must work from these fields
        // alone, with no session or row id set.
        AgentHookPermissionRequest r{.provider = c.provider, .tool = c.tool, .input = "{}", .event = "PermissionRequest"};
        EXPECT_EQ(r.kind(), c.kind) << c.tool;
        EXPECT_EQ(r.title(), c.title) << c.tool;
    }
}

TEST(HookPermissionRequest, Details) {
    struct Case {
        Json input;
        std::string detail;
    };
    // A command given as a list of strings is shown as compact JSON on one line. A number, or a
    // list with a non-string in it, is not taken as a command, so it stays among the parameters,
    // which are printed with sorted keys.
    std::vector<Case> cases = {
        {{{"command", "ls -la"}}, "ls -la"},
        {Json::object(), "未提供请求参数。"},
        {{{"command", {"bash", "-lc", "cat /etc/hosts"}}}, R"(["bash","-lc","cat /etc/hosts"])"},
        {{{"command", 5}}, "请求参数：\n{\n  \"command\": 5\n}"},
        {{{"command", {"ls", 1}}, {"b", 1}, {"a", "/x"}},
         "请求参数：\n{\n  \"a\": \"/x\",\n  \"b\": 1,\n  \"command\": [\n    \"ls\",\n    1\n  ]\n}"},
    };
    for (const auto& c : cases) {
        // The input has to be set as JSON text here, the form in which the adapter stores it.
        AgentHookPermissionRequest r{.provider = CodingProvider::codex,
                                     .tool = "Bash",
                                     .input = json::compact(c.input),
                                     .event = "PermissionRequest"};
        EXPECT_EQ(r.detail(), c.detail) << c.input.dump();
    }
    // Input that is not an object counts as empty.
    AgentHookPermissionRequest broken{
        .provider = CodingProvider::claude, .tool = "Read", .input = "[1]", .event = "PermissionRequest"};
    EXPECT_EQ(broken.detail(), "未提供请求参数。");
    EXPECT_EQ(broken.inputObject(), Json::object());
}

// Plans have a higher limit than other tools: the same 60,000 bytes are shown whole as a plan but
// are too large as a command. A request that is too large shows a shortened preview with a note
// and can no longer be decided.
TEST(HookPermissionRequest, SizeLimits) {
    std::string big(60000, 'x');
    auto plan = request(CodingProvider::claude, permission("ExitPlanMode", {{"plan", big}}));
    EXPECT_FALSE(plan.isTooLarge());
    EXPECT_EQ(plan.detail(), big);
    EXPECT_TRUE(plan.canDecide());

    auto command = request(CodingProvider::claude, permission("Bash", {{"command", big}}));
    EXPECT_TRUE(command.isTooLarge());
    EXPECT_FALSE(command.canDecide());
    EXPECT_FALSE(command.canBypass());
    // The preview keeps 2,000 characters of the command, then the note naming the agent in which
    // to continue.
    EXPECT_EQ(command.detail(),
              std::string(2000, 'x') + "\n\n请求内容过长，以上仅为预览。请在 Claude Code 中查看完整请求并处理。");
    // The handoff reason is worded differently from the note in the preview, so the two texts are
    // checked separately.
    EXPECT_EQ(command.handoffReason(), "请求内容过长，请在 Claude Code 中查看完整请求并处理。");

    // The limit counts bytes; the preview counts characters.
    std::string han;
    // Each character takes three bytes in UTF-8, so 5,462 of them make 16,386 bytes, two over the
    // limit of 16,384, while the character count stays far below it.
    for (int i = 0; i < 5462; ++i) han += "字";  // 16386 bytes
    auto wide = request(CodingProvider::codex, permission("Bash", {{"command", han}}));
    EXPECT_TRUE(wide.isTooLarge());
    // 2,000 characters of three bytes each are the 6,000 bytes compared here. A preview cut at
    // 2,000 bytes would fail.
    EXPECT_EQ(wide.detail().substr(0, 6000), han.substr(0, 6000));
    EXPECT_NE(wide.detail().find("请在 Codex 中查看"), std::string::npos);
    // The limit is inclusive: 16,384 bytes still fit, and one more byte is too large.
    std::string fits(16384, 'y');
    EXPECT_FALSE(request(CodingProvider::codex, permission("Bash", {{"command", fits}})).isTooLarge());
    EXPECT_TRUE(request(CodingProvider::codex, permission("Bash", {{"command", fits + "y"}})).isTooLarge());
}

// Hostile input costs what its size costs. Pretty text grows with the square of the nesting,
// so a 2 kB input once took seconds and 256 KiB a gigabyte to format, several times per
// request; one letter under half a million marks passed a character-counted preview whole.
// The card keeps its rules: only its size decides "too large", and only as much is written
// out as the limit and the preview need.
TEST(HookPermissionRequest, HostileInputsStayWithinTheirLimits) {
    // Gives depth opening brackets followed by as many closing ones, so nested(2) is "[[]]".
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    };
    // Parses the text instead of building the value in code. The result is dereferenced unchecked,
    // so the nesting must stay within what the parser accepts.
    auto inputOf = [](const std::string& value) { return *json::parse(R"({"command":"ls","a":)" + value + "}"); };
    const std::string note = "\n\n请求内容过长，以上仅为预览。请在 Claude Code 中查看完整请求并处理。";

    // 2 kB: the smallest input that froze the island.
    auto small = request(CodingProvider::claude, permission("Bash", inputOf(nested(990))));
    EXPECT_TRUE(small.isTooLarge());
    EXPECT_FALSE(small.canDecide());
    EXPECT_EQ(small.handoffReason(), "请求内容过长，请在 Claude Code 中查看完整请求并处理。");
    // Only the beginning and the end are compared: the command and the first indented levels must
    // be there, and the note must close the text wherever the cut falls.
    EXPECT_EQ(small.detail().rfind("ls\n\n请求参数：\n{\n  \"a\": [\n    [\n      [", 0), 0u);
    EXPECT_TRUE(small.detail().ends_with(note));

    // 256 KiB of it, side by side.
    std::string many = "[";
    while (many.size() < 256 * 1024) many += nested(980) + ",";
    // The last comma becomes the closing bracket of the outer array, which makes the text valid
    // JSON.
    many.back() = ']';
    auto large = request(CodingProvider::claude, permission("Bash", inputOf(many)));
    EXPECT_TRUE(large.isTooLarge());
    // The note is added after the cut, so its length comes on top of the preview limit.
    EXPECT_LE(large.detail().size(), AgentHookPermissionRequest::maximumPreviewBytes + note.size());
    // The copy drops its prepared value, so card() has to work it out again. Both ways must agree,
    // or a card would change with how the request was made.
    EXPECT_EQ(large.card(), [&] {
        AgentHookPermissionRequest bare = large;
        bare.prepared.reset();
        return bare.card();
    }());

    // Bytes of escapes in the input are not bytes of the card: 18,000 bytes of "\u0001"
    // are a command of 3,000, shown whole and decidable.
    auto escaped = request(CodingProvider::claude, permission("Bash", {{"command", std::string(3000, '\x01')}}));
    // Makes sure the escaped input really exceeds the limit; otherwise the checks below would pass
    // without showing anything.
    EXPECT_GT(escaped.input.size(), AgentHookPermissionRequest::maximumDetailBytes);
    EXPECT_FALSE(escaped.isTooLarge());
    EXPECT_TRUE(escaped.canDecide());
    EXPECT_EQ(escaped.detail(), std::string(3000, '\x01'));

    // Half a million marks on one letter: the preview is cut by bytes as well.
    std::string piled = "a";
    // The combining mark takes two bytes, so the text is 1,000,001 bytes long, yet a reader sees a
    // single letter.
    for (int i = 0; i < 500'000; ++i) piled += "\u0301";
    auto marks = request(CodingProvider::claude, permission("Bash", {{"command", piled}}));
    EXPECT_TRUE(marks.isTooLarge());
    // 8,191 bytes are the letter plus 4,095 marks of two bytes. A cut at 8,192 would split the
    // next mark and leave invalid UTF-8, so the cut falls back to the end of a whole code point.
    EXPECT_EQ(marks.detail(), piled.substr(0, 8191) + note);
}

// What a reply carries back counts too: a plan's whole input, and the suggestions an
// "always allow" echoes, so no reply can grow past what the limits allow.
TEST(HookPermissionRequest, SizeLimitsCountWhatTheReplyCarries) {
    auto plan =
        request(CodingProvider::claude, permission("ExitPlanMode", {{"plan", "1. a"}, {"extra", std::string(70000, 'x')}}));
    // The plan text is only a few bytes long; the 70,000 bytes in another key make the request too
    // large, because approving a plan sends the whole input back.
    EXPECT_TRUE(plan.isTooLarge());
    // A request that is too large gives no reply at all rather than a shortened one.
    EXPECT_EQ(AgentHookAdapter::planDecisionOutput(plan, PlanDecision::approve(PlanMode::acceptEdits)), std::nullopt);

    Json payload = permission("Bash", {{"command", "ls"}});
    payload["permission_suggestions"] =
        Json::array({{{"type", "addDirectories"}, {"directories", {std::string(20000, 'd')}}}});
    auto suggested = request(CodingProvider::claude, payload);
    // Oversized suggestions cost only the always-allow choice. The command is small, so it can
    // still be allowed once, and that reply carries no suggestions.
    EXPECT_TRUE(suggested.canDecide());
    EXPECT_FALSE(suggested.canAlwaysAllow());
    EXPECT_EQ(AgentHookAdapter::decisionOutput(suggested, ApprovalDecision::alwaysAllow), std::nullopt);
    EXPECT_EQ(AgentHookAdapter::decisionOutput(suggested, ApprovalDecision::allowOnce), allowReply);
    // Shortens the same directory to 100 bytes, which shows that size alone had withdrawn the
    // choice.
    payload["permission_suggestions"][0]["directories"][0] = std::string(100, 'd');
    EXPECT_TRUE(request(CodingProvider::claude, payload).canAlwaysAllow());
}

// A decision is offered only if the input holds what the user must see to judge it. Where that is
// missing, the handoff reason sends the user to the agent instead.
TEST(HookPermissionRequest, RequiredInputAndHandoff) {
    struct Case {
        const char* what;
        CodingProvider provider;
        Json payload;
        bool canDecide;
        // Empty when the request can be handled here; otherwise the exact text, which names the
        // agent.
        std::optional<std::string> handoff;
    };
    const std::string claudeMissing = "请求参数不完整，请在 Claude Code 中核对并处理。";
    const std::string codexMissing = "请求参数不完整，请在 Codex 中核对并处理。";
    // For a command, only the empty string counts as missing, while a single space passes; a plan
    // of white space alone does not. A list needs strings throughout and a non-empty first entry.
    // For Edit, an empty file_path is not made good by a notebook_path. Tools without a rule of
    // their own pass even with an empty input.
    std::vector<Case> cases = {
        {"claude empty command", CodingProvider::claude, permission("Bash", {{"command", ""}}), false, claudeMissing},
        {"claude blank command passes", CodingProvider::claude, permission("Bash", {{"command", " "}}), true, std::nullopt},
        {"codex argv", CodingProvider::codex, permission("Bash", {{"command", {"ls", "-l"}}}), true, std::nullopt},
        {"codex argv with empty head", CodingProvider::codex, permission("Bash", {{"command", {"", "-l"}}}), false,
         codexMissing},
        {"codex argv not all strings", CodingProvider::codex, permission("Bash", {{"command", {"ls", 2}}}), false,
         codexMissing},
        {"codex empty argv", CodingProvider::codex, permission("Bash", {{"command", Json::array()}}), false, codexMissing},
        {"codex apply_patch with a path only", CodingProvider::codex, permission("apply_patch", {{"file_path", "/a"}}),
         false, codexMissing},
        {"codex apply_patch with a command", CodingProvider::codex,
         permission("apply_patch", {{"command", {"apply_patch", "*** Begin Patch"}}}), true, std::nullopt},
        {"claude Write without a path", CodingProvider::claude, permission("Write", {{"content", "x"}}), false,
         claudeMissing},
        {"claude NotebookEdit", CodingProvider::claude, permission("NotebookEdit", {{"notebook_path", "/n.ipynb"}}), true,
         std::nullopt},
        {"claude Edit with an empty file path", CodingProvider::claude,
         permission("Edit", {{"file_path", ""}, {"notebook_path", "/n"}}), false, claudeMissing},
        {"claude other tool", CodingProvider::claude, permission("Glob", Json::object()), true, std::nullopt},
        {"blank plan", CodingProvider::claude, permission("ExitPlanMode", {{"plan", " \n "}}), false, claudeMissing},
        {"codex question", CodingProvider::codex, permission("request_user_input", {{"questions", Json::array()}}), false,
         "这个问题须通过原请求通道回答，请在 Codex 中处理。"},
    };
    for (const auto& c : cases) {
        auto r = request(c.provider, c.payload);
        EXPECT_EQ(r.canDecide(), c.canDecide) << c.what;
        EXPECT_EQ(r.handoffReason(), c.handoff) << c.what;
    }
    // Codex never offers always-allow or bypass.
    Json codexBash = permission("Bash", {{"command", "ls"}});
    // Valid suggestions are added so that their absence cannot be the reason for the refusal
    // below; the provider is.
    codexBash["permission_suggestions"] = Json::array({Json{{"type", "setMode"}, {"mode", "x"}}});
    auto codex = request(CodingProvider::codex, codexBash);
    EXPECT_EQ(codex.kind(), Kind::command);
    EXPECT_TRUE(codex.canDecide());
    EXPECT_FALSE(codex.canBypass());
    EXPECT_FALSE(codex.canAlwaysAllow());
    // A blank plan falls back to the input as detail.
    auto blank = request(CodingProvider::claude, permission("ExitPlanMode", {{"plan", " \n "}}));
    EXPECT_EQ(blank.plan(), std::nullopt);
    // The plan's line feed shows up as an escape, because the text is now part of printed JSON.
    EXPECT_EQ(blank.detail(), "请求参数：\n{\n  \"plan\": \" \\n \"\n}");
}

// The user answers all the questions in one reply, so a single bad question makes the whole
// request unanswerable here, even beside valid ones.
TEST(HookPermissionRequest, QuestionInputValidation) {
    Json valid = fixtureJson("claude/question-PreToolUse.json");
    // Hands the change a reference to the question list inside a copy, so each row starts again
    // from the recorded payload.
    auto mutate = [&](auto change) {
        Json p = valid;
        change(p["tool_input"]["questions"]);
        return p;
    };
    // Questions have their own handoff text, different from the one for incomplete parameters
    // elsewhere.
    const std::string claudeQuestion = "问题参数不完整或存在重复项，请在 Claude Code 中核对并回答。";
    // Texts must be unique because answers are keyed by question text, so two equal questions
    // could not be told apart. The blank label is an ideographic space, which counts as white
    // space here too.
    std::vector<std::pair<const char*, Json>> invalid = {
        {"duplicate question", mutate([](Json& q) { q[1]["question"] = q[0]["question"]; })},
        {"option without label", mutate([](Json& q) { q[0]["options"][1].erase("label"); })},
        {"blank label", mutate([](Json& q) { q[0]["options"][1]["label"] = "\u3000"; })},
        {"duplicate label", mutate([](Json& q) { q[1]["options"][1]["label"] = "Logging"; })},
        {"no options", mutate([](Json& q) { q[0]["options"] = Json::array(); })},
        {"blank question", mutate([](Json& q) { q[0]["question"] = " "; })},
        {"empty question object", mutate([](Json& q) { q.push_back(Json::object()); })},
        {"non-object question", mutate([](Json& q) { q.push_back("why?"); })},
        {"no questions", mutate([](Json& q) { q = Json::array(); })},
    };
    for (const auto& [what, payload] : invalid) {
        auto r = request(CodingProvider::claude, payload);
        EXPECT_FALSE(r.supportsQuestionAnswers()) << what;
        EXPECT_EQ(r.handoffReason(), claudeQuestion) << what;
        // An unanswerable request gives no reply, matching supportsQuestionAnswers() being false.
        EXPECT_EQ(AgentHookAdapter::questionOutput(r, {}), std::nullopt);
    }
}

// The summary lists what always-allow would change, in the order of the suggestions. A rule is
// shown as tool and content, or as the tool alone when it has no content. Each directory gets its
// own entry. A rule without a tool name and a suggestion without a type add nothing, and "Read"
// appears once although two suggestions name it.
TEST(HookPermissionRequest, AlwaysAllowSummary) {
    Json suggestions = Json::array({
        {{"type", "addRules"},
         {"rules", {{{"toolName", "Bash"}, {"ruleContent", "npm test:*"}}, {{"ruleContent", "no tool"}}}},
         {"behavior", "allow"},
         {"destination", "localSettings"}},
        {{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}},
        {{"type", "addDirectories"}, {"directories", {"/a", "/b"}}, {"destination", "session"}},
        {{"type", "removeRules"}, {"rules", {{{"toolName", "Read"}}}}},
        {{"type", "replaceRules"}, {"rules", {{{"toolName", "Read"}}}}},
        {{"mode", "plan"}},
    });
    AgentHookPermissionRequest r{.provider = CodingProvider::claude,
                                 .tool = "Bash",
                                 .input = R"({"command":"npm test"})",
                                 .event = "PermissionRequest",
                                 .suggestions = json::compact(suggestions)};
    EXPECT_EQ(r.alwaysAllowSummary(), "Bash(npm test:*)、模式：acceptEdits、目录：/a、目录：/b、Read");
}

// The path comes from the payload, so it is resolved first and only then compared with the plans
// folder. What counts is where the file really lies, not how the path is spelled.
TEST(HookPermissionRequest, PlanFileStaysInsideThePlansFolder) {
    TempDir dir;
    auto home = dir / "claude";
    std::filesystem::create_directories(home / "plans");
    testsupport::writeText(home / "plans" / "good.md", "# plan");
    testsupport::writeText(home / "plans" / "upper.MD", "# plan");
    testsupport::writeText(dir / "outside.md", "# plan");
    // This link lies inside the plans folder but leads out of it, so it must be refused.
    std::filesystem::create_symlink(dir / "outside.md", home / "plans" / "link.md");
    // The reverse case: a link outside the folder whose target is a plan inside it, which is
    // accepted.
    std::filesystem::create_symlink(home / "plans" / "good.md", dir / "inward.md");
    // Changes only the path in the recorded plan request, so any difference in the result comes
    // from the path.
    auto withPath = [&](const std::string& path) {
        Json p = fixtureJson("claude/plan-PermissionRequest.json");
        p["tool_input"]["planFilePath"] = path;
        return request(CodingProvider::claude, p);
    };
    // The expected path is made canonical as well, since the temporary folder may itself be
    // reached through a link and the result is a resolved path.
    auto canonicalGood = std::filesystem::canonical(home / "plans" / "good.md");
    struct Case {
        std::string path;
        std::optional<std::filesystem::path> file;
    };
    // Going up and back down again is fine as long as the path ends inside the folder. The suffix
    // must be ".md" in lower case, so "upper.MD" is refused although it exists. A missing file,
    // the folder itself and a relative path give nothing either.
    std::vector<Case> cases = {
        {(home / "plans" / "good.md").string(), canonicalGood},
        {(home / "plans" / ".." / "plans" / "good.md").string(), canonicalGood},
        {(dir / "inward.md").string(), canonicalGood},
        {(home / "plans" / ".." / ".." / "outside.md").string(), std::nullopt},
        {(home / "plans" / "link.md").string(), std::nullopt},
        {(home / "plans" / "upper.MD").string(), std::nullopt},
        {(home / "plans" / "missing.md").string(), std::nullopt},
        {(home / "plans").string(), std::nullopt},
        {"plans/good.md", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(withPath(c.path).planFileURL(home), c.file) << c.path;
    // Only a plan has a plan file.
    Json notPlan = permission("Bash", {{"command", "ls"}, {"planFilePath", (home / "plans" / "good.md").string()}});
    EXPECT_EQ(request(CodingProvider::claude, notPlan).planFileURL(home), std::nullopt);
}

// MARK: - Replies

TEST(HookReplies, Decisions) {
    auto bash = request(CodingProvider::claude, fixtureJson("claude/bash-PermissionRequest.json"));
    EXPECT_EQ(AgentHookAdapter::decisionOutput(bash, ApprovalDecision::allowOnce), allowReply);
    EXPECT_EQ(AgentHookAdapter::decisionOutput(bash, true), allowReply);
    EXPECT_EQ(AgentHookAdapter::decisionOutput(bash, ApprovalDecision::deny), denyReply);
    EXPECT_EQ(AgentHookAdapter::decisionOutput(bash, false), denyReply);
    // Always-allow sends the request's own suggestions back as updatedPermissions. The directory
    // is the one shown earlier as the summary.
    EXPECT_EQ(
        AgentHookAdapter::decisionOutput(bash, ApprovalDecision::alwaysAllow),
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":[{"destination":"session","directories":["/tmp/hookrec/proj"],"type":"addDirectories"}]},"hookEventName":"PermissionRequest"}})");
    // Bypass ignores the suggestions and sends a fixed mode change that applies to the session
    // only.
    EXPECT_EQ(
        AgentHookAdapter::decisionOutput(bash, ApprovalDecision::bypass),
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":[{"destination":"session","mode":"bypassPermissions","type":"setMode"}]},"hookEventName":"PermissionRequest"}})");

    auto codex = request(CodingProvider::codex, permission("Bash", {{"command", {"ls"}}}));
    EXPECT_EQ(AgentHookAdapter::decisionOutput(codex, ApprovalDecision::deny), denyReply);
    // The command is complete and could be allowed, so these two are refused because Codex does
    // not offer them.
    EXPECT_EQ(AgentHookAdapter::decisionOutput(codex, ApprovalDecision::alwaysAllow), std::nullopt);
    EXPECT_EQ(AgentHookAdapter::decisionOutput(codex, ApprovalDecision::bypass), std::nullopt);

    // The same kind of request without suggestions: there is nothing to send back, so always-allow
    // gives no reply.
    auto noSuggestions = request(CodingProvider::claude, permission("Bash", {{"command", "ls"}}));
    EXPECT_EQ(AgentHookAdapter::decisionOutput(noSuggestions, ApprovalDecision::alwaysAllow), std::nullopt);

    // Nothing to decide: too large, missing input, a question.
    std::vector<AgentHookPermissionRequest> undecidable = {
        request(CodingProvider::claude, permission("Bash", {{"command", std::string(20000, 'x')}})),
        request(CodingProvider::claude, permission("Bash", {{"command", ""}})),
        request(CodingProvider::claude, fixtureJson("claude/question-PermissionRequest.json")),
    };
    // Deny is refused as well: a request that cannot be decided gets no answer of any kind from
    // here, and the user settles it in the agent.
    for (const auto& r : undecidable) {
        for (auto d :
             {ApprovalDecision::allowOnce, ApprovalDecision::deny, ApprovalDecision::alwaysAllow, ApprovalDecision::bypass})
            EXPECT_EQ(AgentHookAdapter::decisionOutput(r, d), std::nullopt) << r.tool;
        // None of these is a plan, so approving one as a plan gives nothing either.
        EXPECT_EQ(AgentHookAdapter::planDecisionOutput(r, PlanDecision::approve(PlanMode::manual)), std::nullopt);
    }
}

TEST(HookReplies, Plans) {
    auto plan = request(CodingProvider::claude, fixtureJson("claude/plan-PermissionRequest.json"));
    // Bypass as an ordinary decision is not offered for plans; the bypass mode has to go through
    // planDecisionOutput.
    EXPECT_EQ(AgentHookAdapter::decisionOutput(plan, ApprovalDecision::bypass), std::nullopt);
    // An ordinary allow still works for a plan, but it is the bare reply, without the input or a
    // mode.
    EXPECT_EQ(AgentHookAdapter::decisionOutput(plan, ApprovalDecision::allowOnce), allowReply);
    auto approve = [&](PlanMode mode) { return AgentHookAdapter::planDecisionOutput(plan, PlanDecision::approve(mode)); };
    // Claude Code acts on a plan's allow only when it carries the input back (checked against
    // the real program in RealClaudeCode.PlanApprovalChangesTheMode).
    auto withMode = [&](const char* mode) {
        // Builds the expected reply from the parsed input and prints it with the same compact
        // writer, so the comparison covers the whole text without repeating the plan here.
        return json::compact(Json{
            {"hookSpecificOutput",
             {{"decision",
               {{"behavior", "allow"},
                {"updatedInput", plan.inputObject()},
                {"updatedPermissions", Json::array({{{"destination", "session"}, {"mode", mode}, {"type", "setMode"}}})}}},
              {"hookEventName", "PermissionRequest"}}}});
    };
    // Guards the comparisons below: with an empty input on both sides they would agree without
    // proving that the plan is sent back.
    ASSERT_TRUE(plan.inputObject().contains("plan"));
    EXPECT_NE(approve(PlanMode::acceptEdits)->find(R"("updatedInput":{)"), std::string::npos);
    EXPECT_EQ(approve(PlanMode::acceptEdits), withMode("acceptEdits"));
    // The manual mode is called "default" in the reply, so the name in the code and the value sent
    // differ.
    EXPECT_EQ(approve(PlanMode::manual), withMode("default"));
    EXPECT_EQ(approve(PlanMode::auto_), withMode("auto"));
    EXPECT_EQ(approve(PlanMode::bypass), withMode("bypassPermissions"));
    // A revision needs some text. White space alone gives no reply, so the plan keeps waiting
    // instead of being refused without a reason.
    EXPECT_EQ(AgentHookAdapter::planDecisionOutput(plan, PlanDecision::revise(" \n\t ")), std::nullopt);
    // A revision is sent as a deny whose message is the user's text, trimmed at both ends; the
    // fixed refusal text is not used.
    EXPECT_EQ(
        AgentHookAdapter::planDecisionOutput(plan, PlanDecision::revise("  先写测试 \n")),
        R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"先写测试"},"hookEventName":"PermissionRequest"}})");

    auto bash = request(CodingProvider::claude, permission("Bash", {{"command", "ls"}}));
    // The command could be decided, so it is refused here only for not being a plan.
    EXPECT_EQ(AgentHookAdapter::planDecisionOutput(bash, PlanDecision::approve(PlanMode::manual)), std::nullopt);

    // Every mode must survive the way to its raw value and back; a mode added to allCases is
    // covered without touching this test.
    for (auto mode : AgentHookAdapter::PlanModes::allCases)
        EXPECT_EQ(AgentHookAdapter::PlanModes::fromRawValue(AgentHookAdapter::rawValue(mode)), mode);
    // "manual" is only the name in the code. Its raw value is a different string, so this one is
    // not recognised.
    EXPECT_EQ(AgentHookAdapter::PlanModes::fromRawValue("manual"), std::nullopt);
    EXPECT_NE(PlanDecision::approve(PlanMode::manual), PlanDecision::approve(PlanMode::auto_));
    EXPECT_EQ(PlanDecision::revise("a"), PlanDecision::revise("a"));
}

TEST(HookReplies, QuestionAnswers) {
    // A small question in both of Claude Code's forms, with the exact reply.
    Json input = {{"questions", {{{"question", "Pick one?"}, {"options", {{{"label", "A"}}, {{"label", "B"}}}}}}},
                  {"answers", {{"old", "x"}}}};
    auto pre = request(CodingProvider::claude, permission("AskUserQuestion", input, "PreToolUse"));
    auto perm = request(CodingProvider::claude, permission("AskUserQuestion", input));
    // The spaces around the answer are kept in the reply: an answer is tested for being blank but
    // is not trimmed.
    std::map<std::string, std::string> answers = {{"Pick one?", " B "}};
    // The reply depends on the event that asked. PreToolUse takes permissionDecision beside
    // updatedInput, whereas PermissionRequest wraps both the behavior and the input in a decision
    // object.
    EXPECT_EQ(
        AgentHookAdapter::questionOutput(pre, answers),
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":{"answers":{"Pick one?":" B "},"questions":[{"options":[{"label":"A"},{"label":"B"}],"question":"Pick one?"}]}}})");
    EXPECT_EQ(
        AgentHookAdapter::questionOutput(perm, answers),
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedInput":{"answers":{"Pick one?":" B "},"questions":[{"options":[{"label":"A"},{"label":"B"}],"question":"Pick one?"}]}},"hookEventName":"PermissionRequest"}})");

    // The recorded question (two questions): the reply keeps the input and adds the answers.
    auto recorded = request(CodingProvider::claude, fixtureJson("claude/question-PreToolUse.json"));
    const std::string language = "Which language should the helper be written in?";
    const std::string features = "Which features do you want to enable?";
    // Several choices for one question travel as a single string, joined with a comma and a space.
    auto reply = AgentHookAdapter::questionOutput(recorded, {{language, "C++"}, {features, "Logging, Colors"}});
    // Stops here if there is no reply, since the comparison below dereferences it.
    ASSERT_TRUE(reply);
    Json expectedInput = recorded.inputObject();
    expectedInput["answers"] = {{language, "C++"}, {features, "Logging, Colors"}};
    // Compared as parsed JSON, so this check depends on the content and not on the order of keys.
    EXPECT_EQ(*json::parse(*reply),
              (Json{{"hookSpecificOutput",
                     {{"hookEventName", "PreToolUse"}, {"permissionDecision", "allow"}, {"updatedInput", expectedInput}}}}));

    // The answers must match the questions exactly: none missing, none extra, none blank. The
    // third row has two answers for two questions but one wrong key, so comparing the counts alone
    // would let it through.
    std::vector<std::map<std::string, std::string>> refused = {
        {{language, "C++"}},
        {{language, "C++"}, {features, "Logging"}, {"Other?", "x"}},
        {{language, "C++"}, {"Other?", "x"}},
        {{language, "C++"}, {features, " \n"}},
    };
    for (const auto& a : refused) EXPECT_EQ(AgentHookAdapter::questionOutput(recorded, a), std::nullopt);

    // Codex's question tool cannot be answered here.
    auto codex = request(CodingProvider::codex, permission("request_user_input", input));
    EXPECT_EQ(AgentHookAdapter::questionOutput(codex, answers), std::nullopt);
}

// Cursor and Gemini expect an empty JSON object in answer to an event, while for Codex and Claude
// Code there is nothing to send.
TEST(HookReplies, Acknowledgement) {
    EXPECT_EQ(AgentHookAdapter::acknowledgement(CodingProvider::cursor), "{}");
    EXPECT_EQ(AgentHookAdapter::acknowledgement(CodingProvider::gemini), "{}");
    EXPECT_EQ(AgentHookAdapter::acknowledgement(CodingProvider::codex), std::nullopt);
    EXPECT_EQ(AgentHookAdapter::acknowledgement(CodingProvider::claude), std::nullopt);
}

// MARK: - Tool activity and settling

TEST(HookToolActivity, Lines) {
    using Activity = AgentHookAdapter::ToolActivity;
    struct Case {
        const char* what;
        CodingProvider provider;
        Json payload;
        // Empty when the message reports no finished tool; an activity with an empty detail is a
        // different result, for a tool that ran but gave nothing to show.
        std::optional<Activity> activity;
    };
    // The 13 characters up to the space plus 200 letters make 213, well over the 120 kept. The
    // text starts with a slash, so it also shows that a command containing a space is not mistaken
    // for a path.
    std::string longCommand = "/usr/bin/env " + std::string(200, 'a');
    // The detail is one line: leading blank lines are skipped, and a CR LF or the line separator
    // U+2028 ends it. A lone absolute path is reduced to its file name. Keys in the tool input are
    // tried before those of the payload, and an empty value is passed over. Cursor's shell and
    // edit events get a tool name from the event, but a tool name that is present and empty gives
    // no activity.
    std::vector<Case> cases = {
        {"recorded Claude Code Bash", CodingProvider::claude, fixtureJson("claude/bash-PostToolUse.json"),
         Activity{"Bash", "echo hello-from-bash > /tmp/hookrec/proj/agent_target.txt"}},
        {"Cursor shell without a tool name",
         CodingProvider::cursor,
         {{"hook_event_name", "afterShellExecution"}, {"command", "\n\nnpm test\nnpm run lint"}},
         Activity{"Shell", "npm test"}},
        {"Cursor edit",
         CodingProvider::cursor,
         {{"hook_event_name", "afterFileEdit"}, {"file_path", "/src/app/main.ts"}},
         Activity{"Edit", "main.ts"}},
        {"absolute path alone",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUse"}, {"tool_name", "Write"}, {"tool_input", {{"file_path", "/a/b/notes.md"}}}},
         Activity{"Write", "notes.md"}},
        {"path with a space is cut, not shortened",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", longCommand}}}},
         Activity{"Bash", longCommand.substr(0, 120)}},
        {"empty tool name",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUse"}, {"tool_name", ""}, {"command", "ls"}},
         std::nullopt},
        {"failure gives nothing",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}},
         std::nullopt},
        {"no tool, no command, no path", CodingProvider::cursor, {{"hook_event_name", "afterMCPExecution"}}, std::nullopt},
        {"input key wins over payload key",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUse"},
          {"tool_name", "Grep"},
          {"pattern", "outer"},
          {"tool_input", {{"pattern", "inner"}}}},
         Activity{"Grep", "inner"}},
        {"empty input value falls to the next key",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUse"},
          {"tool_name", "WebFetch"},
          {"tool_input", {{"command", ""}, {"url", "https://x.test/a b"}}}},
         Activity{"WebFetch", "https://x.test/a b"}},
        {"payload key when the input lacks it",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUse"},
          {"tool_name", "Task"},
          {"description", "look\u2028around"},
          {"tool_input", "x"}},
         Activity{"Task", "look"}},
        {"no detail",
         CodingProvider::claude,
         {{"hook_event_name", "PostToolUse"}, {"tool_name", "TodoWrite"}},
         Activity{"TodoWrite", ""}},
        {"Gemini AfterTool",
         CodingProvider::gemini,
         {{"hook_event_name", "AfterTool"}, {"tool_name", "run_shell_command"}, {"tool_input", {{"command", "ls\r\nx"}}}},
         Activity{"run_shell_command", "ls"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentHookAdapter::toolActivity(message(c.provider, c.payload)), c.activity) << c.what;
}

// A waiting request is settled once the agent reports a result for the same call, which means it
// was answered elsewhere. The request carries no call id to compare here, so the match rests on
// the tool name and the input.
TEST(HookToolActivity, Settling) {
    auto waiting = request(CodingProvider::claude, fixtureJson("claude/bash-PermissionRequest.json"));
    Json done = fixtureJson("claude/bash-PostToolUse.json");
    EXPECT_TRUE(AgentHookAdapter::settles(message(CodingProvider::claude, done), waiting));

    auto only = request(CodingProvider::claude, permission("Bash", {{"command", "ls"}, {"timeout", 1000}}));
    // Builds a result message. A null input leaves tool_input out altogether, which is not the
    // same as sending an empty object.
    auto post = [](Json input, const char* event = "PostToolUse", const char* tool = "Bash") {
        Json p = {{"hook_event_name", event}, {"session_id", "S"}, {"tool_name", tool}};
        if (!input.is_null()) p["tool_input"] = std::move(input);
        return message(CodingProvider::claude, p);
    };
    struct Case {
        const char* what;
        HookMessage message;
        bool settles;
    };
    // Every key of the waiting input must be present with an equal value; extra keys in the result
    // do no harm. Numbers compare by value, so 1000 and 1000.0 are equal. A failed call settles
    // the request too, because the tool did get to run, whereas PreToolUse comes before any
    // result.
    std::vector<Case> cases = {
        {"same call with more keys", post({{"command", "ls"}, {"timeout", 1000.0}, {"description", "list"}}), true},
        {"failure settles too", post({{"command", "ls"}, {"timeout", 1000}}, "PostToolUseFailure"), true},
        {"other command", post({{"command", "ls -l"}, {"timeout", 1000}}), false},
        {"missing key", post({{"command", "ls"}}), false},
        {"no tool input", post(nullptr), false},
        {"other tool", post({{"command", "ls"}, {"timeout", 1000}}, "PostToolUse", "Zsh"), false},
        {"not a tool result", post({{"command", "ls"}, {"timeout", 1000}}, "PreToolUse"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentHookAdapter::settles(c.message, only), c.settles) << c.what;

    // A request with an empty input is settled by any object tool input of the same tool.
    AgentHookPermissionRequest empty{
        .provider = CodingProvider::claude, .tool = "Bash", .input = "oops", .event = "PermissionRequest"};
    EXPECT_TRUE(AgentHookAdapter::settles(post({{"x", 1}}), empty));
    EXPECT_FALSE(AgentHookAdapter::settles(post("text"), empty));
    // Without an event the message reports no result, so even a request with nothing to compare
    // stays open.
    EXPECT_FALSE(AgentHookAdapter::settles(HookMessage{.provider = CodingProvider::claude, .payload = "{}"}, empty));
}
