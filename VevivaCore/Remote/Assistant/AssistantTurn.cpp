/*
 * Reads a chat model's answer into an AssistantTurn and puts together the system prompt that asks
 * for it. parse cuts out the span that should be one JSON object, then takes each key by itself,
 * the arrays through lines and edits, so a bad value costs only its own field. The prompt text and
 * parse name the same keys (reply, commands, read, remember, forget, relay), so a key changed in
 * one must be changed in the other.
 */
#include "VevivaCore/Remote/Assistant/AssistantTurn.h"

#include "Platform/JsonText.h"
#include "VevivaCore/Support/Json.h"
#include "VevivaCore/Support/Text.h"

#include <array>

namespace veviva {
namespace {

// Decisions, answers, new tasks, stopping, fetching and closing reach the owner as a card
// to confirm first, so the prompt says so (lines 5 and 21) rather than promising they run.
constexpr std::array<std::string_view, 21> promptLines{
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
    "{\"reply\": \"给主人的话\", \"commands\": [], \"read\": [], \"remember\": [{\"scope\": \"task\", \"task\": \"b\", \"text\": \"…\"}], \"forget\": [], \"relay\": false}",
    "执行了命令，reply 里一句话说清结果，例如「已转给 b：补单测」；要主人确认的命令只是发出了卡片，reply 里说清在等主人点确认，例如「a 的 /y 已发卡片，点一下确认」，不要说已经做了。",
};

// The value must hold a string: get_ref throws on another type, so both callers test is_string
// first.
std::string trimmedString(const Json& value) { return text::trim(value.get_ref<const std::string&>()); }

// Strings of the array, trimmed, blanks and other values skipped; none for anything else.
std::vector<std::string> lines(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    const Json* array = json::array(object, key);
    if (!array) return out;
    for (const Json& element : *array) {
        if (!element.is_string()) continue;
        std::string line = trimmedString(element);
        if (!line.empty()) out.push_back(std::move(line));
    }
    return out;
}

// Only a list of objects is read; one element of another kind empties it. Objects with a
// scope other than the three or without text are skipped.
std::vector<AssistantTurn::MemoryEdit> edits(const Json& object, std::string_view key) {
    std::vector<AssistantTurn::MemoryEdit> out;
    const Json* array = json::array(object, key);
    if (!array || !json::isArrayOfObjects(*array)) return out;
    for (const Json& element : *array) {
        auto scope = json::string(element, "scope");
        auto text = json::string(element, "text");
        if (!scope || (*scope != "global" && *scope != "person" && *scope != "task")) continue;
        if (!text || text->empty()) continue;
        std::optional<std::string> task;
        // The letter is optional here even for scope "task"; LobbyAssistant::scope later drops a
        // task edit that has none. Lower case is the form MemoryEdit promises.
        if (auto letter = json::string(element, "task")) task = text::lowercased(*letter);
        out.push_back({.scope = *scope, .task = std::move(task), .text = *text});
    }
    return out;
}

}  // namespace

std::optional<AssistantTurn> AssistantTurn::parse(std::string_view answer) {
    const std::size_t open = answer.find('{');
    const std::size_t close = answer.rfind('}');
    // For 'Sure: {"reply":"ok"} done' open is 6 and close 19, so the 14 characters of the object
    // are parsed and the chatter around it is dropped. For '} {' open is 2 and close 0: without
    // the last test the length below would wrap round.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    // An answer with two objects fails here, because the span then runs from the first through the
    // second and is not one JSON object.
    auto value = jsontext::parse(answer.substr(open, close - open + 1));
    if (!value || !value->is_object()) return std::nullopt;

    AssistantTurn turn;
    // A missing or non-string reply stays empty; LobbyAssistant::carryOut then says "ok" in its
    // place.
    if (const Json* reply = json::member(*value, "reply"); reply && reply->is_string()) turn.reply = trimmedString(*reply);
    turn.commands = lines(*value, "commands");
    for (std::string& letter : lines(*value, "read")) turn.read.push_back(text::lowercased(letter));
    turn.remember = edits(*value, "remember");
    turn.forget = edits(*value, "forget");
    if (const Json* relay = json::member(*value, "relay")) {
        // The boolean true and the number 1 (also 1.0) mean relay; 0, 2, the string "true" and a
        // missing key leave it false.
        turn.relay = relay->is_boolean() ? relay->get<bool>() : relay->is_number() && relay->get<double>() == 1.0;
    }
    return turn;
}

const std::string& AssistantTurn::systemPrompt() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The newline goes before every line but the first: an empty entry of promptLines
    // becomes a blank line, and the prompt ends without a newline.
    static const std::string prompt = [] {
        std::string text;
        for (std::size_t i = 0; i < promptLines.size(); ++i) {
            if (i > 0) text += '\n';
            text += promptLines[i];
        }
        return text;
    }();
    return prompt;
}

}  // namespace veviva
