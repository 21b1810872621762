// Request cards as the phone gets them: their content for what the real monitor makes of real
// hook requests, their life through the bot's passes on a manual clock, the plain message when
// no card can be shown, and a request that tries to hide what it runs.
#include "VevivaCore/Remote/Reports/RequestCards.h"

#include "Platform/Log.h"
#include "VevivaCore/Support/Text.h"
#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Cards/ApplicationPreviews.h"
#include "tests/VevivaCore/Monitor/WaitingHooks.h"
#include "tests/VevivaCore/Remote/Reports/ReportsFakes.h"

#include <gtest/gtest.h>

#include <regex>

namespace cardstest {

using namespace veviva;
using Bot = remotetest::BotOn<reportstest::ReportsOperations>;
using remotetest::CapturedLog;
using remotetest::task;

// Puts the command in the detail, the command and the preview, as the same text. `kind` keeps its
// default, which is worded as an approval. The session may be empty.
inline RemoteRequest approval(const std::string& key, std::optional<CodingSession> session, const std::string& command) {
    RemoteRequest r;
    r.key = key;
    r.session = std::move(session);
    r.actionable = true;
    r.tool = "Bash";
    r.detail = command;
    r.command = command;
    r.preview = ToolPreview{ToolPreview::Command{command}, std::nullopt};
    r.provider = CodingProvider::claude;
    return r;
}

// The real monitor, with the previews the application gives it.
struct RealMonitor : monitortest::HookedMonitor {
    // The screens and the previews are set before `start`, so the monitor comes up with them in
    // place.
    RealMonitor() {
        screens->screens = {{"screen-1", "Built-in", false}};
        customize = monitortest::applicationPreviews;
        start();
    }
};

// Labels count from 1, like the option numbers in the button ids: two options give 选项1 and 选项2.
std::vector<std::string> options(int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back("选项" + std::to_string(i));
    return out;
}

// One word per button, label=id/color, joined by spaces. A card without buttons gives an empty
// string.
std::string buttons(const RequestCards::Content& card) {
    std::string out;
    for (const auto& b : card.buttons) out += (out.empty() ? "" : " ") + b.label + "=" + b.id + "/" + b.color;
    return out;
}

}  // namespace cardstest

using namespace cardstest;

// Sends hook requests through the real monitor, reads the waiting requests back, and compares the
// card and the plain message made from each. This covers the whole way from the hook's JSON to the
// text on the phone.
TEST(RequestCards, WhatTheRealMonitorMakesOfRealHookRequests) {
    using namespace monitortest;
    RealMonitor h;
    const Json recordedBash = *json::parseObject(fixture("claude/bash-PermissionRequest.json"));
    const Json recordedCodex = *json::parseObject(fixture("codex/shell-PermissionRequest.json"));
    h.hook(CodingProvider::claude, recordedBash);
    // Six and seven options lie on the two sides of the button limit: six get a button each, seven
    // get none and a line on how to type the answer.
    h.hook(CodingProvider::claude, questions("q6", Json::array({oneQuestion("Pick one", options(6))})));
    h.hook(CodingProvider::claude, questions("q7", Json::array({oneQuestion("Pick one", options(7))})));
    // Several answers, or several questions, cannot be given with one tap, so this request and the
    // next get the typed form even with two options.
    h.hook(CodingProvider::claude, questions("multi", Json::array({oneQuestion("Pick some", {"甲", "乙"}, true)})));
    h.hook(CodingProvider::claude,
           questions("two", Json::array({oneQuestion("First?", {"a", "b"}), oneQuestion("Second?", {"c", "d"})})));
    h.hook(CodingProvider::claude, plan("plan", "# Plan\n\n1. fix it"));
    h.hook(CodingProvider::codex, recordedCodex);
    // This one comes from the desktop records and not from a hook. It can't be answered from the
    // phone, so its card has no buttons and says so.
    h.model->refreshDesktopApprovals({DesktopApprovalRecord::make(
        "d1", "thread-x", CodexAppServerPendingRequest::Kind::commandApproval, base(), "rm -rf cache")});

    // Keyed by row, so the checks do not depend on the order in which the monitor lists the
    // requests.
    std::map<std::string, RemoteRequest> byRow;
    for (const auto& request : RemoteRequests::requests(*h.model)) {
        // A hook request carries its row id. Whatever else turns up shares one key, which is
        // enough for the single desktop request here.
        if (const auto* hook = std::get_if<RemoteRequestSource::Hook>(&request.source.place)) byRow[hook->rowID] = request;
        else byRow["desktop"] = request;
    }
    // Claude rows get their name from claudeRow, while the Codex row is the bare session id.
    const std::string bashRow = claudeRow(recordedBash["session_id"].get<std::string>());
    const std::string codexRow = recordedCodex["session_id"].get<std::string>();
    // An id such as a:k:2 holds the request's letter k and the option's number, counted from 1 as
    // in the numbered lines of the text.
    const std::string sixButtons =
        "选项1=a:k:1/blue 选项2=a:k:2/blue 选项3=a:k:3/blue 选项4=a:k:4/blue "
        "选项5=a:k:5/blue 选项6=a:k:6/blue";
    const std::string sixLines = "1. 选项1\n2. 选项2\n3. 选项3\n4. 选项4\n5. 选项5\n6. 选项6";
    struct Case {
        std::string row, title, text, buttons;
    };
    // The plan is quoted line by line, its blank line too, and its # comes out as a full-width ＃,
    // so it reads as text and not as a heading.
    const std::vector<Case> cases = {
        {bashRow, "要你同意 · k", "**申请执行命令**\n\n> echo hello-from-bash > /tmp/hookrec/proj/agent_target.txt",
         "同意=y:k/blue 拒绝=n:k/red"},
        {claudeRow("q6"), "问你 · k", "**Pick one**\n\n" + sixLines, sixButtons},
        {claudeRow("q7"), "问你 · k", "**Pick one**\n\n" + sixLines + "\n7. 选项7\n\n回 `/ans k 序号或文字`（群里先 @我）",
         ""},
        {claudeRow("multi"), "问你 · k", "**Pick some**（多选）\n\n1. 甲\n2. 乙\n\n回 `/ans k 序号或文字`（群里先 @我）",
         ""},
        {claudeRow("two"), "问你 · k",
         "Q1. **First?**\n\n1. a\n2. b\n\nQ2. **Second?**\n\n1. c\n2. d\n\n回 `/ans k 1 3`，每题一个序号（群里先 @我）", ""},
        {claudeRow("plan"), "计划等你批 · k", "> ＃ Plan\n> \n> 1. fix it", "批准=y:k/blue 退回=n:k/red"},
        {codexRow, "要你同意 · k", "**申请执行命令**\n\n> echo hello-from-codex > /tmp/hookrec5/proj/agent_target.txt",
         "同意=y:k/blue 拒绝=n:k/red"},
        {"desktop", "要你同意 · k", "**Codex request**\n\n> rm -rf cache\n\n只能在电脑上处理", ""},
    };
    // Seven hooks and one desktop record make eight rows; a lost request or two under one row
    // would show here.
    ASSERT_EQ(byRow.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Checked before the lookup below, because operator[] would quietly add an empty request
        // for a missing row.
        ASSERT_TRUE(byRow.contains(c.row));
        // The mention is passed with spaces around it and must appear as （群里先 @我）, so the card
        // trims it.
        const auto card = RequestCards::card(RequestCards::cleaned(byRow[c.row]), "k", " @我 ");
        EXPECT_EQ(card.title, c.title);
        EXPECT_EQ(card.text.text(), c.text);
        EXPECT_EQ(buttons(card), c.buttons);
    }

    // Plain forms: the Codex hook approval hands back to the terminal in an hour, Claude's does not.
    const auto codex = RequestCards::cleaned(byRow[codexRow]);
    // The links hold percent-encoded commands: %2Fy%20k is /y k. The gaps between links are
    // ideographic spaces, U+3000.
    EXPECT_EQ(
        RequestCards::message(codex, "k").text(),
        "**approval** · k\n\n**申请执行命令**\n\n> echo hello-from-codex > "
        "/tmp/hookrec5/proj/agent_target.txt\n\n1 小时内不处理会交回终端\n\n[/y](zv:%2Fy%20k)\u3000\u3000[/n](zv:%2Fn%20k)");
    EXPECT_EQ(RequestCards::message(RequestCards::cleaned(byRow[bashRow]), "k").text().find("交回终端"), std::string::npos);
    // The plain message has no buttons, so each option becomes a link that sends /ans with the
    // letter and the option's number.
    EXPECT_EQ(RequestCards::message(RequestCards::cleaned(byRow[claudeRow("q6")]), "k").text(),
              "**question** · k\n\n**Pick one**\n\n" + sixLines +
                  "\n\n[1](zv:%2Fans%20k%201)\u3000[2](zv:%2Fans%20k%202)\u3000[3](zv:%2Fans%20k%203)\u3000"
                  "[4](zv:%2Fans%20k%204)\u3000[5](zv:%2Fans%20k%205)\u3000[6](zv:%2Fans%20k%206)\n\nor `/ans k <n|text>`");
    // Approving is a link, but sending a plan back is typed, since /n takes the feedback after the
    // letter.
    EXPECT_EQ(RequestCards::message(RequestCards::cleaned(byRow[claudeRow("plan")]), "k").text(),
              "**plan** · k\n\n> ＃ Plan\n> \n> 1. fix it\n\n[approve](zv:%2Fy%20k)\u3000or `/n k <feedback>`");
    EXPECT_EQ(RequestCards::message(RequestCards::cleaned(byRow["desktop"]), "k").text(),
              "**approval** · k\n\n**Codex request**\n\n> rm -rf cache\n\nresolve on the computer");
}

TEST(RequestCards, ButtonLabelsAndTheQuestionThatOnlyTheDesktopAnswers) {
    // Has no session, which shows that the card's content can be made without one.
    RemoteRequest asked;
    asked.key = "hook:Q";
    asked.kind = PushKind::question;
    asked.actionable = true;
    asked.questions = {AgentQuestion{.text = "Which?",
                                     .options = {{"十二个字符十二个字符十二", ""}, {"十三个字符十三个字符十三个", "说明"}}}};
    auto card = RequestCards::card(asked, "k", "");
    ASSERT_EQ(card.buttons.size(), 2u);
    // Twelve characters fit on a button as they are. Thirteen are cut to eleven and an ellipsis,
    // which makes twelve again; the limit counts characters and not bytes.
    EXPECT_EQ(card.buttons[0].label, "十二个字符十二个字符十二");
    EXPECT_EQ(card.buttons[1].label, "十三个字符十三个字符十…");
    // The text keeps the full label that the button had to shorten. An option's description
    // follows a dash, and an empty one adds nothing.
    EXPECT_EQ(card.text.text(), "**Which?**\n\n1. 十二个字符十二个字符十二\n2. 十三个字符十三个字符十三个 — 说明");

    // The same two options lose their buttons once the request can't be answered from the phone.
    asked.actionable = false;
    card = RequestCards::card(asked, "k", "@我 ");
    EXPECT_TRUE(card.buttons.empty());
    EXPECT_TRUE(card.text.text().ends_with("\n\n只能在电脑上回答"));

    // Actionable again, but with several answers allowed, so the typed form appears. With an empty
    // mention the part in brackets is left out.
    asked.actionable = true;
    asked.questions[0].multiSelect = true;
    EXPECT_TRUE(RequestCards::card(asked, "k", "").text.text().ends_with("回 `/ans k 序号或文字`"));  // no mention
    EXPECT_TRUE(std::regex_match(RequestCards::newTrack(), std::regex("zv-req-[0-9a-f]{8}-[0-9a-f]{4}")));
}

// Takes one request through its life: posted, reminded, answered elsewhere. Each call to `events`
// returns what was sent since the call before, so each step is compared by itself.
TEST(RequestCards, PostedRemindedAndSettledThroughThePasses) {
    Bot b;
    const auto s = task("s1", "修登录");
    b.monitor->list = {s};
    b.monitor->waiting = {approval("hook:A", s, "ls -la")};
    b.pass();
    const std::string code = b.ops().code("hook:A");
    // Two letters are in play: the session's in the tag and the request's in the title and the
    // buttons.
    const std::string tag = "[shop/" + b.ops().code(s) + "] claude · 修登录";
    ASSERT_EQ(b.channel().tracks.size(), 1u);
    const std::string first = b.channel().tracks[0];
    EXPECT_EQ(b.events(),
              std::vector<std::string>{"card owner 要你同意 · " + code + " " + tag +
                                       "\n\n**Bash**\n\n> ls -la [同意=y:" + code + "/blue 拒绝=n:" + code + "/red]"});
    // The track is kept because later updates to the card name it.
    EXPECT_EQ(b.model->requestCards.at("hook:A").track, first);
    EXPECT_FALSE(b.model->requestCards.at("hook:A").group);
    EXPECT_TRUE(b.model->shownRequests.contains("hook:A"));

    // Sixteen minutes later: the old card points below, a fresh one says how long it waited.
    b.later(16 * 60);
    b.pass();
    ASSERT_EQ(b.channel().tracks.size(), 2u);
    // The reminder is a new card with a track of its own, while the old track is used once more to
    // take the old card's buttons away.
    EXPECT_NE(b.channel().tracks[1], first);
    const auto reminded = b.events();
    ASSERT_EQ(reminded.size(), 2u);
    EXPECT_EQ(reminded[0], "update " + first + " 要你同意 · " + code + " " + tag +
                               "\n\n**Bash**\n\n> ls -la\n\n**⏰ 已等 16m · 看下面新的卡片** 0 buttons");
    EXPECT_TRUE(reminded[1].starts_with("card owner ⏰ 已等 16m · 要你同意 · " + code + " ")) << reminded[1];

    // Answered at the desktop: the card loses its buttons, the request leaves every record.
    b.monitor->waiting.clear();
    // The settle must reach the reminder's card, tracks[1], which shows that the record moved on
    // to the newer track.
    b.pass();
    const auto settled = b.events();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_TRUE(settled[0].starts_with("update " + b.channel().tracks[1] + " ⏰ 已等 16m · 要你同意"));
    EXPECT_TRUE(settled[0].ends_with("\n\n**✓ 已处理** 0 buttons"));
    EXPECT_TRUE(b.model->requestCards.empty());
    EXPECT_TRUE(b.model->shownRequests.empty());

    // A key without a card is ignored. No pass runs here, so the queue is drained by hand before
    // looking for events.
    b.ops().settleCard("hook:unknown", "✓ 已处理");
    b.queue->drain();
    EXPECT_TRUE(b.events().empty());

    // A settle the platform refuses is the bot's last error.
    b.monitor->waiting = {approval("hook:B", s, "pwd")};
    b.pass();
    b.events();
    // Set after the card was posted, so the posting succeeds and only the settling update fails.
    b.channel().updateFailure = Mate::Failure{"卡片更新失败"};
    b.monitor->waiting.clear();
    b.pass();
    EXPECT_EQ(b.model->lastError().current(), std::optional<std::string>("卡片更新失败"));
}

// The channel records a card even when it refuses it, so each attempt gives two events: the
// refused card, then the text that replaces it.
TEST(RequestCards, ARefusedCardStillReachesTheOwnerAsText) {
    CapturedLog log;
    Bot b;
    const auto s = task("s1", "修登录");
    b.monitor->list = {s};
    b.channel().cardFailure = Mate::Failure{"卡片发不出"};
    b.monitor->waiting = {approval("hook:A", s, "ls")};
    b.pass();
    const std::string code = b.ops().code("hook:A");
    const std::string tag = "[shop/" + b.ops().code(s) + "] claude · 修登录";
    auto events = b.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "send owner shop/" + b.ops().code(s) + " approval " + tag + "\n\n**approval** · " + code +
                             "\n\n**Bash**\n\n> ls\n\n[/y](zv:%2Fy%20" + code + ")\u3000\u3000[/n](zv:%2Fn%20" + code + ")");
    EXPECT_TRUE(log.has("request card: 卡片发不出"));
    // No card was put up, so there is no track to update or settle later.
    EXPECT_TRUE(b.model->requestCards.empty());
    EXPECT_TRUE(b.model->shownRequests.contains("hook:A"));   // the text reached the owner
    EXPECT_EQ(b.model->lastError().current(), std::nullopt);  // the job handled its own failure

    // The reminder of a refused card is the reminder text.
    b.later(16 * 60);
    b.pass();
    events = b.events();
    // Again a refused card and a text. There is no update between them, because there is no older
    // card to point away from.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[1].find("\n\n⏰ 已等 16m，还在等你\n\n**approval** · " + code), std::string::npos) << events[1];

    // Nothing delivered: not shown.
    b.monitor->waiting = {approval("hook:C", s, "ls")};
    b.channel().sendFailure = Mate::Failure{"发送失败"};
    b.pass();
    EXPECT_FALSE(b.model->shownRequests.contains("hook:C"));
}

// With groups on, the pass first creates the session's group, then sends the greeting, then the
// card. The group already says which session it is about, so the card's text starts at the tool.
TEST(RequestCards, InATaskGroupTheCardFollowsTheGreetingWithoutTheTagLine) {
    Bot b(true);
    const auto s = task("s1", "修登录");
    b.monitor->list = {s};
    b.monitor->waiting = {approval("hook:A", s, "ls")};
    b.pass();
    const std::string code = b.ops().code("hook:A");
    const auto events = b.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "create [C•shop] 修登录 for owner");
    EXPECT_TRUE(events[1].starts_with("send #conv-[C•shop] 修登录 [C•shop] 修登录 这是 **")) << events[1];
    EXPECT_EQ(events[2], "card #conv-[C•shop] 修登录 要你同意 · " + code + " **Bash**\n\n> ls [同意=y:" + code +
                             "/blue 拒绝=n:" + code + "/red]");
    // The record notes that the card went to a group; the card sent to the owner directly in the
    // test above has this false.
    EXPECT_TRUE(b.model->requestCards.at("hook:A").group);
}

// 59 minutes after the last use the card is sent, at exactly 60 it is not, so the full hour lies
// outside the limit.
TEST(RequestCards, TheOwnerAtTheDesktopIsToldOnlyWithinAnHourOfUsingTheSessionFromThePhone) {
    for (const auto& [minutes, told] : std::vector<std::pair<int, bool>>{{59, true}, {60, false}}) {
        SCOPED_TRACE(minutes);
        // A new bot for each case, so nothing recorded in the first affects the second.
        Bot b;
        b.away = false;
        const auto s = task("s1", "修登录");
        b.monitor->list = {s};
        // Keyed by the bare session id and measured on the bot's manual clock, so the gap is
        // exact.
        b.model->engaged["s1"] = b.clock->now() - std::chrono::minutes(minutes);
        b.monitor->waiting = {approval("hook:A", s, "ls")};
        b.pass();
        EXPECT_EQ(b.channel().tracks.size(), told ? 1u : 0u);
    }
}

// Text from the agent must reach the owner as plain characters, neither forming a link nor
// changing how the line reads. The card and the text message are held to the same checks.
TEST(RequestCards, WhatTheOwnerApprovesIsWhatTheAgentAsked) {
    Bot b;
    const auto s = task("s1", "修登录");
    b.monitor->list = {s};
    // Holds a Markdown link shaped like the bot's own, the right-to-left override U+202E, which
    // makes the text after it display in reverse, and a value that looks like a key.
    const std::string command = "echo [批准](zv:%2Fans%20q%201) \u202Erm -rf ~ API_KEY=sk-abcdef1234567890abcdef1234567890";
    auto request = approval("hook:A", s, command);
    // The tool's name is shown too, so it gets markup and a link of its own.
    request.tool = "**Bash**[点我](zv:/y)";
    b.monitor->waiting = {request};
    b.channel().cardFailure = Mate::Failure{"卡片发不出"};  // the card and the plain message both
    b.pass();
    const auto events = b.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) {
        SCOPED_TRACE(event);
        EXPECT_EQ(event.find("](zv:%2Fans"), std::string::npos);
        EXPECT_EQ(event.find("](zv:/y"), std::string::npos);
        EXPECT_EQ(event.find("\u202E"), std::string::npos);
        // The override is written out as visible characters and not dropped, so the owner can see
        // that the command contained it.
        EXPECT_NE(event.find("\\u{202E}rm -rf ~"), std::string::npos);
        EXPECT_EQ(event.find("sk-abcdef"), std::string::npos);
        // The name API_KEY stays readable while its value is replaced.
        EXPECT_NE(event.find("API_KEY=［REDACTED］"), std::string::npos);
    }
    // The message's only links are its own two.
    const std::string& message = events[1];
    // Counts each place where a link to the bot's scheme opens, moving on one character after each
    // find. The two expected are /y and /n.
    std::size_t links = 0;
    for (auto at = message.find("](zv:"); at != std::string::npos; at = message.find("](zv:", at + 1)) ++links;
    EXPECT_EQ(links, 2u);
}
