// The assistant's model answer read leniently into a turn, and the system prompt as sent.
#include "VevivaCore/Remote/Assistant/AssistantTurn.h"
#include "tests/Support/LinuxWords.h"

#include <gtest/gtest.h>

using namespace veviva;
using Edit = AssistantTurn::MemoryEdit;

TEST(AssistantTurn, FindsTheObjectBetweenTheFirstAndLastBrace) {
    auto wrapped = AssistantTurn::parse(
        "好的，结果如下：\n```json\n{\"reply\": \"已转给 b\", \"commands\": [\"/b 补单测\"]}\n```\n完毕");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->reply, "已转给 b");
    EXPECT_EQ(wrapped->commands, std::vector<std::string>{"/b 补单测"});

    EXPECT_EQ(AssistantTurn::parse("{}"), AssistantTurn{});
    for (const char* answer : {"用 {花括号} 说：{\"reply\":\"x\"}", "{\"reply\":\"a\"} {\"reply\":\"b\"}", "} {", "no json",
                               "[1, 2]", "{\"reply\": \"x\",}", "{\"reply\": 'x'}", "{} trailing }"}) {
        EXPECT_EQ(AssistantTurn::parse(answer), std::nullopt) << answer;
    }
}

TEST(AssistantTurn, KeysOfTheWrongTypeTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string json;
        AssistantTurn turn;
    };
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
        {"edits",
         R"({"remember": [{"scope": "Task", "text": "x"}, {"scope": "task", "task": "B", "text": "补单测"},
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
        EXPECT_EQ(*turn, c.turn) << c.name;
    }
}

TEST(AssistantTurn, HostileAnswersGiveATurnOrNothing) {
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    EXPECT_EQ(AssistantTurn::parse("{\"reply\": " + deep + "}"), std::nullopt);
    EXPECT_EQ(AssistantTurn::parse(std::string("{\"reply\": \"a\0b\"}", 16)), std::nullopt);
    EXPECT_EQ(AssistantTurn::parse("{\"reply\": \"\xff\xfe\"}"), std::nullopt);
    auto large = AssistantTurn::parse("{\"reply\": \"" + std::string(1 << 20, 'x') + "\"}");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->reply.size(), 1u << 20);
}

// What the prompt must tell the model, not its every word: each command it may write, that
// the owner confirms decisions, answers, new tasks, stops, fetches and closes on a card before
// anything happens (and that the reply must not claim them done), when to relay, the memory's
// scopes, and the one JSON object it answers with, whose keys the parser reads.
TEST(AssistantTurn, TheSystemPromptSaysWhatTheModelMayDoAndHowToAnswer) {
    const std::string& prompt = AssistantTurn::systemPrompt();
    struct Rule {
        const char* what;
        std::string text;
    };
    const std::vector<Rule> rules{
        {"decisions", "「/y a」「/n a 原因」"},
        {"answers", "「/ans a 2」「/ans a 1 3」「/ans a 文字」"},
        {"passing words on", "「/b 内容」：把话转给 session b"},
        {"stopping", "「/stop b」"},
        {"fetching files", "「/get b」「/get b 2」"},
        {"closing by name and by age", "「/close 3h」"},
        {"new tasks", "「/new 项目名 指令」"},
        {"the card first",
         "批准、拒绝、回答（/y、/n、/ans）和 /new、/stop、/get、/close 会先变成一张确认卡片发给主人，主人点了才执行"},
        {"never claiming a card's command done", "要主人确认的命令只是发出了卡片"},
        {"no listing commands", "不要发 /list"},
        {"reading a reply first", "read 字段"},
        {"relaying in a session", "relay 设为 true"},
        {"no relay in the lobby", "在大厅里 relay 不起作用"},
        {"memory scopes", "scope 用 global"},
        {"one JSON object", "只输出一个 JSON 对象"},
    };
    for (const auto& rule : rules) EXPECT_NE(prompt.find(rule.text), std::string::npos) << rule.what;
    for (const char* scope : {"global", "person", "task"}) EXPECT_NE(prompt.find(scope), std::string::npos) << scope;

    // The answer's shape, as the prompt gives it, is one the parser reads back in full.
    const auto shapeAt = prompt.find("{\"reply\"");
    ASSERT_NE(shapeAt, std::string::npos);
    const auto shape = AssistantTurn::parse(prompt.substr(shapeAt, prompt.find('\n', shapeAt) - shapeAt));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->reply, "给主人的话");
    ASSERT_EQ(shape->remember.size(), 1u);
    EXPECT_EQ(shape->remember[0].scope, "task");
    EXPECT_FALSE(shape->relay);

    // It speaks of this computer as what it is: nothing of a Mac in it.
    EXPECT_EQ(testsupport::macWordsIn(prompt), std::vector<std::string>{});
    EXPECT_EQ(prompt.find("a 已 y"), std::string::npos);
    EXPECT_FALSE(prompt.ends_with("\n"));
}
