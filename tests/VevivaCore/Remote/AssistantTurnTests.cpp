// The assistant's model answer read leniently into a turn, and the system prompt as sent.
#include "VevivaCore/Remote/AssistantTurn.h"
#include "tests/Support/LinuxWords.h"

#include <gtest/gtest.h>

using namespace veviva;
using Edit = AssistantTurn::MemoryEdit;

// The text from the first "{" to the last "}" is what gets read as JSON, so the chat sentence, the
// code fence and the closing word around this answer drop out without being understood.
TEST(AssistantTurn, FindsTheObjectBetweenTheFirstAndLastBrace) {
    auto wrapped = AssistantTurn::parse("好的，结果如下：\n```json\n{\"reply\": \"已转给 b\", \"commands\": [\"/b 补单测\"]}\n```\n完毕");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->reply, "已转给 b");
    EXPECT_EQ(wrapped->commands, std::vector<std::string>{"/b 补单测"});

    // An empty object is a turn with every default, while nullopt means no readable answer.
    // Callers can tell "nothing to do" from "could not be read", so the two must stay apart.
    EXPECT_EQ(AssistantTurn::parse("{}"), AssistantTurn{});
    // Leniency ends at the braces. Braces in the prose, a second object or a stray last "}" all
    // fall inside the slice and spoil it: the second answer is read as {"reply":"a"}
    // {"reply":"b"}, which is not one value. In "} {" the last closing brace stands before the
    // first opening one, so there is nothing to slice. Trailing commas and single quotes are not
    // repaired either.
    for (const char* answer : {"用 {花括号} 说：{\"reply\":\"x\"}", "{\"reply\":\"a\"} {\"reply\":\"b\"}", "} {", "no json",
                               "[1, 2]", "{\"reply\": \"x\",}", "{\"reply\": 'x'}", "{} trailing }"}) {
        EXPECT_EQ(AssistantTurn::parse(answer), std::nullopt) << answer;
    }
}

// A key of the wrong type costs only that key: the object still gives a turn, and the keys that
// can be read keep their values.
TEST(AssistantTurn, KeysOfTheWrongTypeTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string json;
        AssistantTurn turn;
    };
    // Lists differ in how they treat a bad item. In `commands` a number, null or blank string is
    // skipped and the rest is kept, trimmed. In the edit lists an object with an unknown scope
    // ("Task" with a capital), a missing text or an empty one is skipped, yet one item that is no
    // object empties the whole list. A text of two spaces is kept as it is, and a task that is no
    // string leaves the edit without a letter. For `relay`, 1 and 1.0 count as true, but 2 and
    // "true" do not.
    const std::vector<Case> cases{
        {"reply trimmed", R"({"reply": " \n ok\u3000\n"})", {.reply = "ok"}},
        {"reply a number", R"({"reply": 3})", {}},
        {"commands one string", R"({"commands": "/y a"})", {}},
        {"commands mixed", R"({"commands": ["/y a", 3, "  ", " /b 补单测 \n", null]})", {.commands = {"/y a", "/b 补单测"}}},
        {"read lowered", R"({"read": ["B", " c ", "Ä"]})", {.read = {"b", "c", "ä"}}},
        {"relay true", R"({"relay": true})", {.relay = true}},
        {"relay 1", R"({"relay": 1})", {.relay = true}},
        {"relay 1.0", R"({"relay": 1.0})", {.relay = true}},
        {"relay the string true", R"({"relay": "true"})", {}},
        {"relay 2", R"({"relay": 2})", {}},
        {"unknown keys", R"({"mood": "good", "reply": "x", "extra": {"deep": [1]}})", {.reply = "x"}},
        {"edits", R"({"remember": [{"scope": "Task", "text": "x"}, {"scope": "task", "task": "B", "text": "补单测"},
                      {"scope": "global", "text": ""}, {"scope": "person", "text": "  "}, {"scope": "global"},
                      {"scope": "task", "task": 7, "text": "no letter"}]})",
         {.remember = {Edit{.scope = "task", .task = "b", .text = "补单测"}, Edit{.scope = "person", .text = "  "},
                       Edit{.scope = "task", .text = "no letter"}}}},
        {"edits beside a string", R"({"forget": [{"scope": "global", "text": "x"}, "drop it"]})", {}},
        {"edits as an object", R"({"forget": {"scope": "global", "text": "x"}})", {}},
    };
    for (const auto& c : cases) {
        auto turn = AssistantTurn::parse(c.json);
        ASSERT_TRUE(turn) << c.name;
        // Whole turns are compared, so a case also fails when a bad key disturbs a member the case
        // does not name.
        EXPECT_EQ(*turn, c.turn) << c.name;
    }
}

// Answers a model could give by accident or on request must end in a value or nullopt, without a
// crash or a half-read turn.
TEST(AssistantTurn, HostileAnswersGiveATurnOrNothing) {
    // The brackets are balanced, so this is well-formed JSON. As a `reply` of the wrong type it
    // would only take its default, so nullopt here shows that the depth itself is refused.
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    EXPECT_EQ(AssistantTurn::parse("{\"reply\": " + deep + "}"), std::nullopt);
    // The length 16 is spelled out because a string built from the bare literal would end at the
    // NUL. JSON does not allow a raw control character inside a string.
    EXPECT_EQ(AssistantTurn::parse(std::string("{\"reply\": \"a\0b\"}", 16)), std::nullopt);
    // Bytes that are no UTF-8 refuse the whole answer; they are not replaced or cut out of the
    // reply.
    EXPECT_EQ(AssistantTurn::parse("{\"reply\": \"\xff\xfe\"}"), std::nullopt);
    // Size alone is no reason to refuse or shorten: a reply of 1,048,576 characters comes back
    // whole.
    auto large = AssistantTurn::parse("{\"reply\": \"" + std::string(1 << 20, 'x') + "\"}");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->reply.size(), 1u << 20);
}

// The prompt is pinned word for word, so a change of wording has to be made here too. The keys in
// its sample JSON are the ones the parse tests above read; renaming one in the prompt alone would
// make the model's answers lose that key silently.
TEST(AssistantTurn, TheSystemPrompt) {
    // The lines as written, but for line 5 and line 21, which tell that the owner confirms
    // decisions, answers, new tasks, stops, fetches and closes on a card first.
    const std::vector<std::string> expected{
        "你是 Zadadizu 的远程助理，在钉钉或飞书里替主人照看这台电脑 上的 AI 编程 session（Claude Code、Codex 等）。主人是工程师，在外面用手机跟你说话。",
        "",
        "说话方式：工程师之间的 IM。极简，一句能说完不说两句；中文为主，状态和对象用英文短词（session、approval、question、plan、running、waiting、done、failed）；提到 session 或请求时带它的字母，如 b；不寒暄、不复述、不用标题和列表（除非主人要清单）。",
        "",
        "你能执行的命令写进 commands，一条一项。「/b 内容」Zadadizu 原样执行；批准、拒绝、回答（/y、/n、/ans）和 /new、/stop、/get、/close 会先变成一张确认卡片发给主人，主人点了才执行：",
        "- 「/y a」「/n a 原因」：批准或拒绝请求（含计划）a。只有主人这句话本身就在回答这个请求、明确同意或拒绝（如「可以」「跑吧」「ok」「不行」）时才发；顺带提到、或在安排之后的事时不算，先问一句「a 要 /y 吗？」。不替主人做决定。",
        "- 「/ans a 2」「/ans a 1 3」「/ans a 文字」：回答提问 a，序号按题目顺序。",
        "- 「/b 内容」：把话转给 session b（主人不会因此进入 b）。主人的话是对某个 session 的要求时原样转达，不改写意思。",
        "- 「/stop b」：中断 session b 正在跑的这一轮。只有主人明确要停时才发。",
        "- 「/get b」「/get b 2」：把 session b 这一轮产出的文件发到主人手机（这一轮还没有就发之前一轮的）；「/get b 关键词」：按文件路径里的词找 b 任何一轮产出过的文件，如「/get b 总览」。主人要某个具体文件（「总分镜图」「那个报告」）而你不确定文件名时，先把 b 放进 read：附上的回复后面有它产出过的文件清单，再挑名字里的词去 /get。",
        "- 「/close b」：归档 session b（Zadadizu 里收起，它的群一并解散），一个 session 一条；「/close 3h」（也可 30m、2d）：Zadadizu 把所有超过这么久没动、能关的一次归档，并自己报归档了哪些。只有主人明确要归档、关掉、清理时才发；按时间说的（如「3 小时没动的」）一律发「/close 3h」这种，不要自己按下面的清单挑（清单不全）；点名的才用「/close b」；拿不准范围先问一句。",
        "- 「/new 项目名 指令」：在主人用过的项目里开新 session（不写时和电脑上新建任务面板上次的选择一样；主人点名时「/new cc 项目名 指令」用 Claude Code，「/new codex 项目名 指令」用 Codex；主人点名权限时在项目名前加「完全访问」或「正常访问」，如「/new cc 完全访问 项目名 指令」）。项目不在清单里、清单里有几个像的、或要做的事说不清时，先问一句（一次只问一个），不要猜；两样都清楚了再发。",
        "不要发 /list 或单独的 /字母：状况就在下面，你自己回答。需要某个 session 最新回复全文才能回答时，把它的字母放进 JSON 的 read 字段，先不要回答。",
        "",
        "主人在某个 session 里说话时（在它的群里，或单聊里已进入它），他的话默认是对那个 session 说的：relay 设为 true，Zadadizu 把原话一字不改转给它，reply 留空、commands 留空。只有这些你自己处理、relay 为 false：问它的进度、状态、刚做了什么、结果如何（按下面的状况回答，要全文先 read）；要它的文件（/get）；批准、拒绝、回答它在「等主人处理的请求」里的请求（/y、/n、/ans；没有这样的请求时，「可以」「就这么做」「不行」是在回它上一句话，relay）；让它停（/stop）；让你记住或忘掉什么；明确在跟你这个助理说话。要它动手做事、改东西、回答技术问题、解释它为什么这样做的，都是给它的，relay。拿不准就 relay。在大厅里 relay 不起作用，用「/b 内容」转达。",
        "",
        "记忆：主人让你记住的、以后用得上的事实和偏好，写进 remember；scope 用 global（这台电脑、项目、主人的工作习惯）、person（主人本人怎么沟通、在意什么）、task（某个 session 的要求、决定、进展，带 task 字母）。只记稳定有用的，不记一次性的闲聊；记过的不要重复记。主人让你忘掉的写进 forget（text 写要删的内容片段）。",
        "",
        "只输出一个 JSON 对象，不要别的文字：",
        R"({"reply": "给主人的话", "commands": [], "read": [], "remember": [{"scope": "task", "task": "b", "text": "…"}], "forget": [], "relay": false})",
        "执行了命令，reply 里一句话说清结果，例如「已转给 b：补单测」；要主人确认的命令只是发出了卡片，reply 里说清在等主人点确认，例如「a 的 /y 已发卡片，点一下确认」，不要说已经做了。",
    };
    std::string joined;
    // Line breaks go between the lines only, so an empty entry becomes a blank line and nothing
    // follows the last one.
    for (std::size_t i = 0; i < expected.size(); ++i) joined += (i ? "\n" : "") + expected[i];
    EXPECT_EQ(AssistantTurn::systemPrompt(), joined);
    // It speaks of this computer as what it is: nothing of a Mac in it.
    EXPECT_EQ(testsupport::macWordsIn(AssistantTurn::systemPrompt()), std::vector<std::string>{});
    // This holds apart from the comparison above, even if both texts are edited together: a sample
    // reply in this form would report a decision as done while it still waits for the owner's tap
    // on a card.
    EXPECT_EQ(AssistantTurn::systemPrompt().find("a 已 y"), std::string::npos);
    EXPECT_FALSE(AssistantTurn::systemPrompt().ends_with("\n"));
}
