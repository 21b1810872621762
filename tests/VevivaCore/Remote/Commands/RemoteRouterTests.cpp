// The phone's commands as the owner types them: which part carries each one out, in the
// lobby and in a task group, with task groups on and off; what the router says itself (help,
// notifications, leaving, unknown words); entering, leaving and paging; and that a command
// whose part is not there says so instead of doing nothing.
#include "VevivaCore/Remote/Commands/CommandOperations.h"

#include "tests/Support/TestSupport.h"
#include "tests/VevivaCore/Remote/Commands/CommandsBot.h"

#include <gtest/gtest.h>

namespace routertest {

using namespace veviva;
using commandsbot::CapturedLog;

// The working directory matters to the expectations: its last part, "shop", is the project name in
// card heads such as "shop/<code>". The provider matters too, since the monitor's maps are keyed
// by provider and session id together, as in "claude:s1".
CodingSession routerSession(const std::string& id, const std::string& title,
                            CodingSessionStatus status = CodingSessionStatus::running) {
    CodingSession s;
    s.provider = CodingProvider::claude;
    s.sessionID = id;
    s.title = title;
    s.cwd = "/work/shop";
    s.status = status;
    return s;
}

// The key must carry the five-character "hook:" prefix, because substr(5) takes the hook's own id
// from behind it: "hook:R1" gives "R1". A key shorter than five characters would throw. The
// command doubles as the detail, so it is the text a card shows after the tool name.
RemoteRequest routerApproval(const std::string& key, const CodingSession& session, const std::string& command) {
    RemoteRequest r;
    r.key = key;
    r.session = session;
    r.actionable = true;
    r.tool = "Bash";
    r.detail = command;
    r.command = command;
    r.provider = CodingProvider::claude;
    r.source.place = RemoteRequestSource::Hook{session.id(), key.substr(5)};
    return r;
}

RemoteRequest routerQuestion(const std::string& key, const CodingSession& session, std::vector<std::string> labels,
                             bool multi = false) {
    RemoteRequest r = routerApproval(key, session, "");
    r.kind = PushKind::question;
    r.tool = "AskUserQuestion";
    AgentQuestion q{.id = "q1", .text = "Which?", .multiSelect = multi, .allowsOther = false};
    for (auto& label : labels) q.options.push_back({label, ""});
    r.questions = {q};
    return r;
}

// A bound bot on a scripted channel; the handlers of the other parts record their calls.
struct RouterPhone : commandsbot::Bot {
    // Only s1 gets a task group, so in group mode tests write in the room "s1" while s2 stays a
    // session without one. The codes are read once the list is filled, as they are made from the
    // sessions themselves. The closing events() empties the log, so a test's first read holds
    // nothing from the set-up.
    explicit RouterPhone(bool groups = false) : commandsbot::Bot(groups, groups ? "@我 " : "") {
        monitor->list = {routerSession("s1", "修按钮"), routerSession("s2", "写文档", CodingSessionStatus::idle)};
        a = ops().code(monitor->list[0]);
        b = ops().code(monitor->list[1]);
        if (groups) model->setGroups({{"s1", Mate::Group{"conv-s1", "chat-s1", "[C•shop] 修按钮"}}});
        events();
    }
    // Every entry the other parts own, recording "<entry> <what>".
    void record() {
        // The enter and run entries are left alone, so the router's own parsing and entering still
        // work beneath the recorders. A test that skips record() runs against the handlers the bot
        // came with.
        auto& h = ops().handlers();
        h.passThrough = [this](const std::string& slash, const CodingSession& s, RemoteMonitor&) {
            calls.push_back("passThrough " + slash + " " + s.sessionID + focusNote());
        };
        h.send = [this](const std::string& text, const CodingSession& s, RemoteMonitor&) {
            calls.push_back("send " + text + " " + s.sessionID);
        };
        h.stop = [this](const CodingSession& s, RemoteMonitor&) { calls.push_back("stop " + s.sessionID); };
        // This reads the member when it is called, not when it is recorded, so a test can flip
        // draftOpen or assistantOn between two messages.
        h.draftOpen = [this] { return draftOpen; };
        h.draftNew = [this](std::optional<std::string> project, std::string prompt, std::optional<CodingProvider> agent,
                            std::optional<bool> full, RemoteMonitor&) {
            calls.push_back("draftNew " + project.value_or("-") + " " + prompt + " " +
                            (agent ? std::string(rawValue(*agent)) : "-") + " " +
                            (full ? (*full ? "full" : "normal") : "-") + focusNote());
        };
        h.fillDraft = [this](const std::string& text, RemoteMonitor&) { calls.push_back("fillDraft " + text); };
        h.newUsage = [this](RemoteMonitor&) { calls.push_back("newUsage" + focusNote()); };
        h.close = [this](const CodingSession& s, RemoteMonitor&) { calls.push_back("close " + s.sessionID); };
        h.closable = [this](RemoteMonitor&) -> Mate::Markdown {
            calls.push_back("closable");
            return "可关的";
        };
        h.closeIdle = [this](double seconds, RemoteMonitor&) {
            calls.push_back("closeIdle " + std::to_string(static_cast<int>(seconds)));
        };
        h.assistantOn = [this] { return assistantOn; };
        // The line is recorded before done() is called, so the focus note shows the state the
        // handler was called in, not what completion leaves behind.
        h.converse = [this](const std::string& text, const std::optional<CodingSession>& s, std::function<void()> done) {
            calls.push_back("converse " + text + " " + (s ? s->sessionID : "-") + focusNote());
            done();
        };
        h.receive = [this](const std::vector<Mate::Incoming::File>& files, std::function<void()> done) {
            calls.push_back("receive " + std::to_string(files.size()) + focusNote());
            done();
        };
        h.fetch = [this](const CodingSession& s, std::optional<std::int64_t> index, std::optional<std::string> name,
                         RemoteMonitor&) {
            calls.push_back("fetch " + s.sessionID + " " + (index ? std::to_string(*index) : "-") + " " +
                            name.value_or("-"));
        };
        h.list = [this](RemoteMonitor&) { calls.push_back("list" + focusNote()); };
        h.postHelpCard = [this](const CodingSession& s, RemoteMonitor&) { calls.push_back("helpCard " + s.sessionID); };
    }
    // Gives " @s1" for a session entered in the lobby, " @s1#" for one borrowed by a group message
    // and nothing without a focus. Only some recorders append it; send, stop, close, fetch and the
    // help card do not, so their lines tell nothing about the focus.
    std::string focusNote() const { return model->focus ? " @" + *model->focus + (model->inGroup ? "#" : "") : ""; }
    // A room makes a group message from "conv-<room>", which must match the conversation id given
    // to setGroups for the bot to know it as a task group; no room means the direct chat. The
    // queue is drained before returning, so replies and recorded calls can be checked right away.
    void write(const std::string& text, std::optional<std::string> room = std::nullopt, bool withFile = false) {
        Mate::Incoming in;
        in.senderID = "owner";
        in.senderName = "小明";
        in.text = text;
        in.isDirect = !room;
        in.conversationID = room ? "conv-" + *room : "lobby";
        in.conversationType = room ? "2" : "1";
        if (withFile) in.files.push_back({"code-1", "a.png", "picture"});
        model->handle(in);
        queue->drain();
    }
    // What went out, "<to> <title> <text>", without receipts.
    std::vector<std::string> sent() {
        // Reading events() also empties the log, so each call returns only what went out since the
        // last read, and the receipts and cards dropped here cannot be read afterwards. A test
        // that needs those must call events() instead.
        std::vector<std::string> out;
        for (const auto& event : events())
            if (event.starts_with("send ")) out.push_back(event.substr(5));
        return out;
    }
    // Clearing after the copy lets a test check several messages in turn without earlier calls
    // showing up again.
    std::vector<std::string> taken() {
        auto out = calls;
        calls.clear();
        return out;
    }

    std::string a, b;
    bool draftOpen = false;
    bool assistantOn = true;
    std::vector<std::string> calls;
};

std::string golden(const std::string& name) {
    return testsupport::readText(std::filesystem::path(ZADADIZU_FIXTURES) / "remote" / name);
}

}  // namespace routertest

using namespace routertest;

// Every command reaches the part that owns it, with what the owner wrote.
TEST(RemoteRouter, EachCommandReachesItsPart) {
    struct Case {
        const char* text;
        std::vector<std::string> calls;  // "{a}" and "{b}" stand for the sessions' codes
    };
    // The expected calls show how arguments are sorted. After /get a number becomes the index and
    // a word the name. In "/new cx 完全访问 shop 修一下" the agent and the access level are taken out
    // first, then comes the project, and the rest is the prompt. "/close 3h" turns into 3 × 3600 =
    // 10800 seconds.
    const std::vector<Case> cases{
        {"/{b} 看看测试", {"send 看看测试 s2"}},
        {"/esc {a}", {"stop s1"}},
        {"/get {b} 2", {"fetch s2 2 -"}},
        {"/get {b} report", {"fetch s2 - report"}},
        {"/new cx 完全访问 shop 修一下", {"draftNew shop 修一下 codex full"}},
        {"/new", {"newUsage"}},
        {"/close {b}", {"close s2"}},
        {"/close", {"closable"}},
        {"/close 3h", {"closeIdle 10800"}},
        {"/list", {"list"}},
        {"/ai 现在几点", {"converse 现在几点 -"}},
        {"/1", {"converse 1 -"}},  // nothing to answer: ordinary talk
        {"你好", {"converse 你好 -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh phone for each case keeps a focus or a kept reply from one command out of the
        // next.
        RouterPhone p;
        p.record();
        // Both marks are three characters long, which is why replace() takes 3. Only the typed
        // text is expanded; the expected calls name session ids, not codes.
        auto expand = [&](std::string text) {
            for (auto [mark, code] : {std::pair{std::string("{a}"), p.a}, std::pair{std::string("{b}"), p.b}})
                for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 3, code);
            return text;
        };
        p.write(expand(c.text));
        EXPECT_EQ(p.taken(), c.calls);
        // Even a code followed by text, as in "/{b} 看看测试", delivers the text without entering the
        // session.
        EXPECT_FALSE(p.model->focus);
    }
}

// While another part is not there, its commands say so rather than vanish.
TEST(RemoteRouter, ACommandWhosePartIsMissingSaysSo) {
    for (const char* text :
         {"/{b} hi", "/esc {a}", "/get {a}", "/new shop 修", "/new", "/close {a}", "/close", "/close 2d", "/list", "你好"}) {
        SCOPED_TRACE(text);
        RouterPhone p;
        // Every part the router does not own taken away.
        const auto& h = p.ops().handlers();
        // The new struct is built in full before it is assigned, so reading through h, which
        // refers to the struct being replaced, still finds the old enter and run. Every entry not
        // named here becomes empty, and that is the state under test.
        p.ops().handlers() = RemoteHandlers{.enter = h.enter, .run = h.run};
        std::string typed = text;
        if (auto at = typed.find("{a}"); at != std::string::npos) typed.replace(at, 3, p.a);
        if (auto at = typed.find("{b}"); at != std::string::npos) typed.replace(at, 3, p.b);
        p.write(typed);
        const auto sent = p.sent();
        // Exactly one message is expected, so a command may neither stay silent nor add a second
        // line to the refusal.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].ends_with("✗ 暂不支持")) << sent[0];
    }
}

// A message in a task group borrows that session as the entered one for itself only.
TEST(RemoteRouter, ATaskGroupMessageBorrowsItsSession) {
    RouterPhone p(true);
    p.record();
    // Starting from s2 shows that the group message does not put the former focus back: at the end
    // the focus is empty, neither s1 nor s2.
    p.model->focus = "s2";  // a lobby focus does not survive a group message
    p.write("/compact", "s1");
    p.write("还在吗", "s1");
    p.write("/esc", "s1");
    p.write("/close", "s1");
    p.write("/help", "s1");
    p.write("", "s1", true);
    // The "@s1#" notes show the borrowed focus in place while the handlers run, and the two checks
    // below show it gone afterwards. A message with a file and no text goes to receive instead of
    // the assistant.
    EXPECT_EQ(p.taken(), (std::vector<std::string>{"passThrough /compact s1 @s1#", "converse 还在吗 s1 @s1#", "stop s1",
                                                   "close s1", "helpCard s1", "receive 1 @s1#"}));
    EXPECT_FALSE(p.model->focus);
    EXPECT_FALSE(p.model->inGroup);

    // The same slash text in the lobby is no command at all.
    p.events();
    p.write("/compact");
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"owner ✗ [Zadadizu] 助理\n\n✗ 不认识的命令 `/compact` · "
                                                  "[/help](zv:%2Fhelp)"}));
}

// Lobby-only commands in a group: a pointer in the group, the result in the lobby, the group spared.
TEST(RemoteRouter, LobbyOnlyCommandsInAGroupAnswerInTheLobby) {
    for (const char* text : {"/list", "/new", "/new shop 修", "/ai 你好"}) {
        SCOPED_TRACE(text);
        RouterPhone p(true);
        p.record();
        p.write(text, "s1");
        const auto sent = p.sent();
        ASSERT_FALSE(sent.empty());
        // The pointer has to be the first message out, and it goes to the group the command was
        // typed in.
        EXPECT_EQ(sent[0], "#conv-s1 " + p.a + " → → 结果在单聊 · 看全部、开新任务、问助理都在单聊");
        ASSERT_EQ(p.calls.size(), 1u);
        // This search means something because each recorder reachable from these four commands
        // appends the focus note. Although the text came from s1's group, the command runs as if
        // typed in the lobby, with nothing borrowed.
        EXPECT_EQ(p.calls[0].find(" @"), std::string::npos) << p.calls[0];  // no session in focus
        EXPECT_EQ(p.model->spared, std::optional<std::string>("s1"));
        EXPECT_FALSE(p.model->focus);
    }
}

TEST(RemoteRouter, WhatTheRouterSaysItself) {
    struct Case {
        const char* name;
        bool groups;
        std::optional<std::string> room;
        std::string text;
        std::string said;
    };
    // The title of a message that belongs to no session depends on the mode, so each expectation
    // below must use the tag that fits its groups flag.
    const std::string lobbyTag = "[Zadadizu] no session\n\n";
    const std::string groupTag = "[Zadadizu] 助理\n\n";
    // "/zz" is answered as a code that names no session, while the longer "/xyz" is an unknown
    // word. An unknown word is cut before it is echoed: a slash and 40 letters come back as the
    // slash, 28 letters and an ellipsis, 30 characters in all.
    const std::vector<Case> cases{
        {"unknown word", false, std::nullopt, "/xyz", "owner ✗ " + lobbyTag + "✗ 不认识的命令 `/xyz` · [/help](zv:%2Fhelp)"},
        {"long unknown word", false, std::nullopt, "/" + std::string(40, 'k'),
         "owner ✗ " + lobbyTag + "✗ 不认识的命令 `/" + std::string(28, 'k') + "…` · [/help](zv:%2Fhelp)"},
        {"lost code", false, std::nullopt, "/zz", "owner ✗ " + lobbyTag + "✗ no session `zz` · `/list`"},
        {"needs a letter", false, std::nullopt, "/esc",
         "owner esc " + lobbyTag + "不在 session 里：`/esc b`，或先 `/b` 进入"},
        {"needs a letter in group mode", true, std::nullopt, "/show",
         "owner show " + groupTag + "单聊里要带字母：`/show b` · 或在它的群里发 `/show`"},
        {"get needs a letter", true, std::nullopt, "/get",
         "owner get " + groupTag + "单聊里要带字母：`/get b` · 或在它的群里发 `/get`"},
        {"off", false, std::nullopt, "/off",
         "owner off " + lobbyTag + "🔕 通知已关：审批、完成、进度、看板都不主动发了，命令照常回 · `/on` 打开"},
        {"on", false, std::nullopt, "/on", "owner on " + lobbyTag + "🔔 通知已打开 · 关掉期间还在等的请求马上补发"},
        {"bind", false, std::nullopt, "/bind 1234",
         "owner bound " + lobbyTag + "already bound · unbind on the 电脑 to switch"},
        {"quit in a group", true, "s1", "/q", "#conv-s1 {a} q 这个群就是这个任务，不用退出 · 回单聊找助理"},
        {"quit in the lobby, group mode", true, std::nullopt, "/q",
         "owner q " + groupTag + "单聊是总控台，不用退出 · 任务对话在各自的群里 · `/list` 看全部"},
        {"quit in the lobby", false, std::nullopt, "/q", "owner q " + lobbyTag + "不在 session 里 · 消息本来就交给助理"},
        {"more with nothing kept", false, std::nullopt, "/more", "owner more " + lobbyTag + "没有被截断的回复"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterPhone p(c.groups);
        p.write(c.text, c.room);
        std::string said = c.said;
        if (auto at = said.find("{a}"); at != std::string::npos) said.replace(at, 3, p.a);
        // Comparing the whole list also checks that nothing else was sent, in the group or in the
        // lobby.
        EXPECT_EQ(p.sent(), std::vector<std::string>{said});
    }
}

TEST(RemoteRouter, NotificationsOffHoldCardsAndOnSendsThemAtOnce) {
    RouterPhone p;
    p.write("/off");
    EXPECT_TRUE(p.model->settings().notifyOff().current());
    // The request starts waiting only after /off, and the pass gives the scan its chance while
    // notifications are off. The events() call that follows drops the output so far, so the three
    // events counted later all come from /on.
    p.monitor->waiting = {routerApproval("hook:R1", p.monitor->list[0], "make")};
    p.pass();
    p.events();
    // No pass() follows this, so the card must come from the command itself rather than from the
    // next regular scan.
    p.write("/on");
    EXPECT_FALSE(p.model->settings().notifyOff().current());
    const auto events = p.events();
    ASSERT_EQ(events.size(), 3u);  // receipt, the line, then the card the scan posted at once
    EXPECT_TRUE(events[1].starts_with("send owner on ")) << events[1];
    EXPECT_TRUE(events[2].starts_with("card owner 要你同意 · ")) << events[2];
}

TEST(RemoteRouter, HelpTextsOfBothModes) {
    for (bool groups : {false, true}) {
        SCOPED_TRACE(groups);
        RouterPhone p(groups);
        p.write("/help");
        const auto sent = p.sent();
        ASSERT_EQ(sent.size(), 1u);
        const std::string expected = golden(groups ? "help-groups.md" : "help-lobby.md");
        // Nothing is put between the fixture's text and the links, so line breaks at the end of
        // the golden file are part of the comparison. The links are parted by an ideographic space
        // (U+3000), not a plain one.
        EXPECT_EQ(sent[0], std::string("owner help ") + (groups ? "[Zadadizu] 助理" : "[Zadadizu] no session") + "\n\n" +
                               expected + "[/list](zv:%2Flist)\u3000[/help](zv:%2Fhelp)");
    }
}

TEST(RemoteRouter, AGoneSessionsGroupGetsOnlyItsOwnReply) {
    RouterPhone p(true);
    p.record();
    std::vector<std::string> gone;
    // The handler is told whether the message was a command: "/y" arrives with one, ordinary text
    // with none. Session s9 has a group but is not in the monitor's list, and that makes it gone.
    p.ops().handlers().goneGroup = [&](const std::string& room, const std::optional<RemoteCommand>& command) {
        gone.push_back(room + (command ? " command" : ""));
    };
    p.model->setGroups({{"s9", Mate::Group{"conv-s9", "chat-s9", "旧群"}}});
    p.write("/y", "s9", true);
    p.write("还在吗", "s9");
    EXPECT_EQ(gone, (std::vector<std::string>{"s9 command", "s9"}));
    EXPECT_TRUE(p.taken().empty());  // no file fetched, no assistant
    EXPECT_FALSE(p.model->focus);
}

TEST(RemoteRouter, APlainTextFillsAnOpenDraftOnlyWithTheAssistantOff) {
    RouterPhone p;
    p.record();
    // An open draft alone is not enough: with the assistant on, the first "shop" still goes to
    // converse. Only after assistantOn turns false does the same word fill the draft.
    p.draftOpen = true;
    p.write("shop");
    p.assistantOn = false;
    p.write("shop");
    p.write("s1 里写", "s1");  // not a task group of the bot: the lobby
    EXPECT_EQ(p.taken(), (std::vector<std::string>{"converse shop -", "fillDraft shop", "fillDraft s1 里写"}));
}

TEST(RemoteRouter, AnOwnerBackAfterHalfAnHourHasLeftTheEnteredSession) {
    RouterPhone p;
    p.record();
    p.write("/" + p.a);
    p.events();
    // 1801 seconds is one more than the 30 minutes allowed. The leave takes effect before the new
    // message is routed, so the text goes to the assistant with no session and no focus note
    // instead of to the session entered earlier.
    p.later(1801);
    p.write("在吗");
    const auto sent = p.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0].find("◀ 已自动退出 " + p.a + "（30 分钟没操作）· 消息交给助理"), std::string::npos) << sent[0];
    EXPECT_EQ(p.taken(), (std::vector<std::string>{"converse 在吗 -"}));
}

// The command's payload may hold a secret: the log names only its case.
TEST(RemoteRouter, TheLogNamesTheCommandNotWhatItCarries) {
    RouterPhone p;
    p.record();
    // The capture must be in place before the command is written. The check for "command send"
    // also keeps the loop below from passing merely because nothing was logged.
    CapturedLog log;
    p.write("/" + p.b + " token=sk-abcdef123456");
    EXPECT_TRUE(log.has("command send"));
    for (const auto& line : log.lines) EXPECT_EQ(line.find("sk-"), std::string::npos) << line;
}

TEST(RemoteRouter, InterfaceSoundsAreMutedOnlyWhileACommandRuns) {
    auto sound = std::make_shared<InterfaceSound>(std::make_shared<MemoryUserDefaults>(), nullptr);
    commandsbot::Bot bot;
    // The bot's own model is replaced by one built on the same defaults, clock, queue and folder
    // but with this sound object, so the test can watch the very object the router mutes. The new
    // model has to be attached and marked connected again.
    RazuvuVuzi::Services s = commandsbot::commandServices(bot.defaults, bot.clock, bot.queue, bot.folder.path());
    s.interfaceSound = sound;
    s.makeChannel = [&](const RemoteChannelSettings& settings) -> std::unique_ptr<RemoteChannel> {
        return std::make_unique<remotetest::ScriptedChannel>(settings.kind, bot.log);
    };
    bot.model = std::make_unique<RazuvuVuzi>(std::move(s));
    bot.model->attach(bot.monitor);
    bot.model->channelStatus(RemoteStatus::connected());
    bot.monitor->list = {routerSession("s1", "修")};
    // A static_cast checks nothing at run time, so this holds only while the model's operations
    // really are a CommandOperations.
    auto& ops = static_cast<CommandOperations&>(bot.model->operations());
    std::vector<bool> during;
    ops.handlers().stop = [&](const CodingSession&, RemoteMonitor&) { during.push_back(sound->muted()); };
    ops.handlers().run(RemoteCommand{RemoteCommand::Stop{ops.code(bot.monitor->list[0])}});
    // The code "zz" names no session, so the stop handler is not reached and `during` keeps its
    // single entry. The final check then shows that the early return undoes the muting as well.
    ops.handlers().run(RemoteCommand{RemoteCommand::Stop{"zz"}});  // a way out before any handler
    EXPECT_EQ(during, std::vector<bool>{true});
    EXPECT_FALSE(sound->muted());
}

TEST(RemoteRouter, TheNewTaskCardIdIsUpperCaseHex) {
    const std::string id = RemoteRouter::newCardID();
    // The prefix is 11 characters, which leaves 8 hex digits. The size is asserted first because
    // substr(11) throws on an id shorter than that.
    ASSERT_EQ(id.size(), 19u);
    EXPECT_TRUE(id.starts_with("veviva-new-"));
    for (char c : id.substr(11)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
}

// MARK: - Entering and leaving

TEST(RemoteRooms, EnteringFromTheLobbyWithoutGroups) {
    RouterPhone p;
    // These values come back in the card below: three minutes as "3m", and 12.7 as "12%", cut off
    // rather than rounded up to 13. The link in the preview returns with full-width brackets and
    // colon, so a session's reply cannot place a working link beside the card's own.
    p.monitor->list[0].lastActivityAt = p.clock->now() - std::chrono::minutes(3);
    p.monitor->list[0].lastPrompt = "把按钮改成蓝色";
    p.monitor->list[0].preview = "改好了 [点我](zv:%2Fclose)";
    p.monitor->context["claude:s1"] = 12.7;
    p.monitor->activityLines["claude:s1"] = "Edit src/button.css";
    p.monitor->list[1].lastActivityAt = p.clock->now() - std::chrono::hours(2);
    // Entering the second session first gives the next card something to leave, hence the "离开" in
    // its heading. Both are marked read, in the order they were entered.
    p.write("/" + p.b);
    p.write("/" + p.a);
    auto sent = p.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(p.model->focus, std::optional<std::string>("s1"));
    EXPECT_EQ(p.monitor->markedRead, (std::vector<std::string>{"claude:s2", "claude:s1"}));
    EXPECT_TRUE(p.model->engaged.contains("s1"));
    const std::string head = "owner shop/" + p.a + " ▶ " + p.a + " ▶ [shop/" + p.a + "] claude · 修按钮\n\n";
    EXPECT_EQ(sent[1],
              head + "**▶ 进入 " + p.a + "** · running · 3m · ctx 12%（离开 " + p.b +
                  "）\n\n> now: Edit src/button.css\n> 你：把按钮改成蓝色\n> claude：改好了 ［点我］(zv：%2Fclose)\n\n"
                  "直接发消息 = 发给 " +
                  p.a + " · [/q](zv:%2Fq) 退出 · `/ai 问题` 问助理");
    // The same session again: no "离开".
    p.write("/" + p.a);
    sent = p.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("离开"), std::string::npos);
    // Leaving.
    p.write("/q");
    EXPECT_EQ(p.sent(), std::vector<std::string>{"owner shop/" + p.a + " ◀ " + p.a + " [shop/" + p.a +
                                                 "] claude · 修按钮\n\n◀ 退出 " + p.a + " · 消息交给助理"});
    EXPECT_FALSE(p.model->focus);
}

TEST(RemoteRooms, WithGroupsTheCardGoesToTheGroupAndTheLobbyGetsAPointer) {
    RouterPhone p(true);
    p.write("/show " + p.a);
    auto sent = p.sent();
    // The lobby gets the pointer first, then the group gets the card. The square brackets in the
    // group's name are turned full-width in the pointer, so they cannot be read as Markdown link
    // syntax next to the real join link.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              "owner → → 已把 " + p.a + " 的现状发到群「［C•shop］ 修按钮」，它会排到消息列表最上面 · 在群里 @我 说话");
    EXPECT_TRUE(sent[1].starts_with("#conv-s1 " + p.a + " ▶ " + p.a + " **" + p.a + " 现状** · running · ")) << sent[1];
    EXPECT_TRUE(sent[1].ends_with("@我 说话 = 发给 " + p.a)) << sent[1];
    // In group mode showing a session does not enter it; its group takes the place of the focus.
    EXPECT_FALSE(p.model->focus);
    // Written in the session's own group: only the card.
    p.write("/show", "s1");
    sent = p.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].starts_with("#conv-s1 ")) << sent[0];
    // Where the platform gives the group a join link, the pointer carries it.
    p.channel().groupLinks["conv-s1"] = "https://applink.example/chat?id=s1";
    p.write("/show " + p.a);
    sent = p.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "owner → → 已把 " + p.a +
                           " 的现状发到群「［C•shop］ 修按钮」，它会排到消息列表最上面 · 在群里 @我 说话"
                           " · [进群](https://applink.example/chat?id=s1)");
}

TEST(RemoteRooms, TheCardShowsWhatWaitsAndALongReplyPages) {
    RouterPhone p;
    // The 301 characters come out in the card as 299 and an ellipsis, 300 in all, which is also
    // what makes the card offer /more.
    p.monitor->list[0].preview = std::string(301, 'x');
    const auto mine = routerApproval("hook:R1", p.monitor->list[0], "rm -rf build");
    const auto other = routerApproval("hook:R2", p.monitor->list[1], "make");
    // The other session's request is put first on purpose, so the card must pick its own by
    // session and not by position. It shows that one with its command and the answer links; the
    // other gets only its code, linked to the session it belongs to.
    p.monitor->waiting = {other, mine};
    p.write("/" + p.a);
    const std::string r1 = p.ops().code("hook:R1"), r2 = p.ops().code("hook:R2");
    auto sent = p.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("⚠ 待处理 approval `" + r1 +
                           "`：Bash rm -rf build　[/y](zv:%2Fy) [/n](zv:%2Fn)\n\n"
                           "另外在等你：[" +
                           r2 + "](zv:%2F" + p.b + ") approval\n\n"),
              std::string::npos)
        << sent[0];
    EXPECT_NE(sent[0].find("> claude：" + std::string(299, 'x') + "…"), std::string::npos);
    EXPECT_TRUE(sent[0].ends_with(" · [/more](zv:%2Fmore) 看全文 · `/ai 问题` 问助理")) << sent[0];
    // The card reached the owner: the request it shows may now be decided by its code.
    EXPECT_TRUE(p.model->shownRequests.contains("hook:R1"));
    // R2 was merely mentioned, without its command, so it does not count as shown to the owner.
    EXPECT_FALSE(p.model->shownRequests.contains("hook:R2"));
    p.write("/more");
    sent = p.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("> " + std::string(301, 'x')), std::string::npos) << sent[0];
    // The first /more used up the kept text, so asking again finds nothing.
    p.write("/more");
    EXPECT_TRUE(p.sent()[0].ends_with("没有被截断的回复"));
}

TEST(RemoteRooms, CodesNameSessionsAndARequestsCodeItsSession) {
    RouterPhone p;
    const auto loose = routerApproval("hook:R3", p.monitor->list[0], "ls");
    // The orphan is the same request under another key and without a session, so its code is known
    // but leads to no session. Codes of requests and of sessions go through the same lookup.
    auto orphan = loose;
    orphan.key = "hook:R4";
    orphan.session.reset();
    p.monitor->waiting = {loose, orphan};
    auto& rooms = p.ops().rooms();
    EXPECT_EQ(rooms.session(p.a, *p.monitor)->sessionID, "s1");
    EXPECT_EQ(rooms.session(p.ops().code("hook:R3"), *p.monitor)->sessionID, "s1");
    EXPECT_FALSE(rooms.session(p.ops().code("hook:R4"), *p.monitor));
    EXPECT_FALSE(rooms.session("zz", *p.monitor));
    // A live session beyond the list.
    p.monitor->live = {routerSession("s7", "后台")};
    const std::string live = p.ops().code(p.monitor->live[0]);
    EXPECT_EQ(rooms.session(live, *p.monitor)->sessionID, "s7");
    // Unlike session(), which takes a code, liveSession() takes the session id itself.
    EXPECT_EQ(rooms.liveSession("s7")->sessionID, "s7");
}

TEST(RemoteRooms, AnAutomaticLeaveOfAGoneSessionSaysNothing) {
    RouterPhone p;
    // The focus is set by hand to an id no session has, so there is no title or code to build a
    // farewell from; the focus must still be cleared. leave() is called directly here, so the
    // queue has to be drained by hand.
    p.model->focus = "gone";
    p.ops().leave(true);
    p.queue->drain();
    EXPECT_TRUE(p.sent().empty());
    EXPECT_FALSE(p.model->focus);
    // The scan leaves after half an hour of silence.
    p.write("/" + p.a);
    p.events();
    p.later(1801);
    // Here the scan ends the visit, with no message from the owner to trigger it, and the notice
    // is the same as when the owner writes first.
    p.pass();
    const auto sent = p.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("◀ 已自动退出 " + p.a + "（30 分钟没操作）· 消息交给助理"), std::string::npos);
}
