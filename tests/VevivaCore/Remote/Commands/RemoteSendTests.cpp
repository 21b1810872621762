// Sending into a session, stopping its turn and agent slash commands from the phone, over
// scripted roads: every row of the decision tables with its exact reply, what reaches the
// road, and what is kept (attachments, queue) or changed (engaged, read, refresh).
#include "tests/VevivaCore/Remote/Commands/TasksRig.h"

#include <gtest/gtest.h>

using namespace taskstest;

namespace {

// The codex rows need an id in UUID form: the row with "not-a-uuid" is refused as unverified
// before anything reaches the codex road. The same value is also the key under which a held turn
// is registered.
const std::string tasksThread = "019a0000-1111-7222-8333-444455556666";

// A Claude session that carries a terminal process id and start time. The queue test builds it
// twice, once running and once idle, and since id, process and start time stay the same, both
// snapshots stand for one session whose state moved on.
CodingSession terminalClaude(CodingSessionStatus status) {
    auto session = tasksSession(CodingProvider::claude, "c-term", status);
    session.source = "cli";
    session.terminalProcessID = 4242;
    session.terminalProcessStartedAt = Date{} + std::chrono::hours(1000);
    return session;
}

}  // namespace

// Each row gets a fresh bot, an optional script for the fake roads, one send, and then checks on
// the reply, the codex call and the side effects. The rows cover refusals before any road, the
// codex modes, the Claude capabilities, and failures that come back from a road.
TEST(RemoteSend, EachRowOfTheTableTakesItsRoadAndSaysItsText) {
    struct Row {
        std::string name;
        CodingSession session;
        // Runs after the session is listed and before the send. Null leaves the fakes on their
        // default answers, which is how the settled and unknown codex rows get "new turn".
        std::function<void(TasksBot&)> script;
        std::string reply;  // with "@" for the session's letter code
        // A value means exactly one codex call is expected, in this mode. Empty means that no
        // codex call may be made at all, which is checked for the Claude rows and the refusals
        // too.
        std::optional<CodexConversationSendMode> codexMode;
    };
    auto codex = [](CodingSessionStatus status) { return tasksSession(CodingProvider::codex, tasksThread, status); };
    // The status is fixed at idle so that the capability alone decides the outcome. Even the busy
    // rows start from an idle session, which shows that the send goes by the capability and not by
    // the listed status.
    auto claude = [](const std::string& id, ClaudeMessageCapability capability) {
        return std::make_pair(tasksSession(CodingProvider::claude, id, CodingSessionStatus::idle), capability);
    };
    std::vector<Row> rows{
        {"gemini",
         tasksSession(CodingProvider::gemini, "g1", CodingSessionStatus::idle),
         nullptr,
         "✗ gemini is read-only from Zadadizu",
         {}},
        {"cursor",
         tasksSession(CodingProvider::cursor, "u1", CodingSessionStatus::idle),
         nullptr,
         "✗ cursor is read-only from Zadadizu",
         {}},
        {"codex without a thread id",
         tasksSession(CodingProvider::codex, "not-a-uuid", CodingSessionStatus::idle),
         nullptr,
         "✗ @: unverified codex session, send from the computer",
         {}},
        {"codex running, no held turn", codex(CodingSessionStatus::running),
         [](TasksBot& bot) {
             // The mode and the reply have different sources: the running status leads to
             // interject, while the words "steered into the running turn" come from the delivery
             // value scripted here.
             bot.roads->routes->codexResults.push_back({CodexConversationDelivery::steeredActiveTurn, false, {}});
         },
         "✓ → @ · steered into the running turn", CodexConversationSendMode::interject},
        {"codex idle with a held turn", codex(CodingSessionStatus::idle),
         [](TasksBot& bot) {
             // A held turn turns an idle session from continueConversation to interject. Without
             // this insert the row would match "codex fails" below, which is idle as well but
             // expects continueConversation.
             bot.roads->routes->heldTurns.insert(tasksThread);
             bot.roads->routes->codexResults.push_back({CodexConversationDelivery::queuedForNextTurn, false, {}});
         },
         "✓ → @ · queued for the next turn", CodexConversationSendMode::interject},
        {"codex settled", codex(CodingSessionStatus::completed), nullptr, "✓ → @ · new turn",
         CodexConversationSendMode::continueConversation},
        {"codex unknown", codex(CodingSessionStatus::unknown), nullptr, "✓ → @ · new turn",
         CodexConversationSendMode::continueConversation},
        {"codex fails", codex(CodingSessionStatus::idle),
         [](TasksBot& bot) {
             // No delivery value plus a text means failure, and the text is quoted after "send to
             // @ failed:". The mode is still checked, because the call was made before it failed.
             bot.roads->routes->codexResults.push_back({std::nullopt, false, "连接断开"});
         },
         "✗ send to @ failed: 连接断开", CodexConversationSendMode::continueConversation},
    };
    // One row for each capability. Both busy kinds give the same queue reply with a count of 1,
    // since each row starts with an empty queue. The last two are refusals whose long texts tell
    // the user why nothing was sent.
    for (auto [id, capability, reply] : std::vector<std::tuple<std::string, ClaudeMessageCapability, std::string>>{
             {"c-bg", ClaudeMessageCapability::readyBackground, "✓ → @ · resumed in the background"},
             {"c-tab", ClaudeMessageCapability::readyTerminal, "✓ → @ · typed into 终端"},
             {"c-busy", ClaudeMessageCapability::busyTerminal, "⏳ @ 正忙 · 已排队 1 条，空闲后自动发出"},
             {"c-busybg", ClaudeMessageCapability::busyBackground, "⏳ @ 正忙 · 已排队 1 条，空闲后自动发出"},
             {"c-ext", ClaudeMessageCapability::externalSession,
              "✗ @: 这段 Claude 对话在编辑器里，或无法核对它所在的终端。Zadadizu 只能把消息输入 tmux、kitty "
              "或 WezTerm 中核对过的窗格，请复制草稿后在原处发送。"},
             {"c-gone", ClaudeMessageCapability::unavailable, "✗ @: 无法确认 Claude 后台任务的身份或状态，未发送消息。"},
         }) {
        auto [session, cap] = claude(id, capability);
        // The script is stored in the row and runs after this loop has ended, so it holds copies
        // of the id and capability. Capturing by reference would leave it pointing at loop
        // variables that are gone.
        rows.push_back({id, session, [id, cap](TasksBot& bot) { bot.roads->routes->capabilities[id] = cap; }, reply, {}});
    }
    rows.push_back({"claude background fails",
                    tasksSession(CodingProvider::claude, "c-bad", CodingSessionStatus::idle),
                    [](TasksBot& bot) {
                        // The capability has to be ready, or the send would be queued or refused
                        // and the scripted failure on the next line would not be reached.
                        bot.roads->routes->capabilities["c-bad"] = ClaudeMessageCapability::readyBackground;
                        bot.roads->routes->claudeResults.push_back("这个后台任务没有在 5 秒内停下");
                    },
                    "✗ send to @ failed: 这个后台任务没有在 5 秒内停下",
                    {}});
    rows.push_back({"claude tab refuses",
                    tasksSession(CodingProvider::claude, "c-shell", CodingSessionStatus::idle),
                    [](TasksBot& bot) {
                        bot.roads->routes->capabilities["c-shell"] = ClaudeMessageCapability::readyTerminal;
                        // A terminal that refuses the text is reported as a failed send, with the
                        // reason of the jump result after the colon. It does not fall back to the
                        // queue.
                        bot.roads->routes->typingResults.push_back(
                            ClaudeTerminalJump::Result::unavailable("无法核对这个会话的进程与原终端，未发送消息。"));
                    },
                    "✗ send to @ failed: 无法核对这个会话的进程与原终端，未发送消息。",
                    {}});

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new bot for each row keeps the counters at zero and the letter codes, queue and
        // engaged set empty, so a row cannot pass or fail because of the one before it.
        TasksBot bot;
        bot.monitor->list = {row.session};
        if (row.script) row.script(bot);
        bot.handlers().send("看一下日志", row.session, *bot.monitor);
        // The reply may come from work posted to the queue or executor, so nothing is read before
        // settle has run both until they are empty.
        bot.settle();
        std::string reply = row.reply;
        // Only the first "@" is replaced. The gemini and cursor replies have none and are compared
        // as they stand.
        if (auto at = reply.find('@'); at != std::string::npos) reply.replace(at, 1, bot.code(row.session));
        EXPECT_EQ(bot.said(), std::vector<std::string>{reply});
        const auto& calls = bot.roads->routes->codexCalls;
        if (row.codexMode) {
            // This has to be an ASSERT, as the lines below index calls[0]. When it fails, it
            // leaves the whole test, so later rows are not run.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].mode, *row.codexMode);
            EXPECT_EQ(calls[0].threadID, tasksThread);
            EXPECT_EQ(calls[0].home, "/codex-home");
            EXPECT_EQ(calls[0].text, "看一下日志");
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // Delivery is read off the tick in the expected reply. A queued message begins with "⏳"
        // and so counts as not delivered: the "c-busy" row expects no engagement, no read mark and
        // no refresh.
        const bool delivered = reply.starts_with("✓");
        EXPECT_EQ(bot.model->engaged.contains(row.session.sessionID), delivered);
        EXPECT_EQ(bot.monitor->markedRead.size(), delivered ? 1u : 0u);
        EXPECT_EQ(bot.monitor->refreshes, delivered ? 1 : 0);
    }
}

// Gemini is read-only, so without the request the answer would be the read-only refusal. Getting
// the pending question instead shows that the waiting request is checked before the provider.
TEST(RemoteSend, AWaitingRequestRefusesFirstAndNamesTheRequestsOwnCode) {
    TasksBot bot;
    auto session = tasksSession(CodingProvider::gemini, "g1", CodingSessionStatus::idle);
    bot.monitor->list = {session};
    RemoteRequest request;
    request.key = "hook:1111";
    request.session = session;
    request.kind = PushKind::question;
    bot.monitor->waiting = {request};
    bot.handlers().send("继续", session, *bot.monitor);
    bot.settle();
    const std::string requestCode = bot.ops().code("hook:1111");
    // Were the two codes equal, the reply below could not show which of them is named in which
    // place. The session's code has to come first and the request's code inside the backticks.
    ASSERT_NE(requestCode, bot.code(session));
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✗ " + bot.code(session) + " has a pending question `" + requestCode +
                                                   "` · answer it first"});
}

// Follows one set of files through a failed send and a second try: the message text must be the
// same both times, and only the files that went along may be dropped afterwards.
TEST(RemoteSend, FilesGoWithTheMessageAndLeaveOnlyWhenDelivered) {
    TasksBot bot;
    auto session = tasksSession(CodingProvider::claude, "c-bg", CodingSessionStatus::completed);
    auto other = tasksSession(CodingProvider::claude, "c-other", CodingSessionStatus::completed);
    bot.monitor->list = {session, other};
    bot.roads->routes->capabilities["c-bg"] = ClaudeMessageCapability::readyBackground;
    // The first path has a space and must appear in quotes in the note, while log.txt stays bare.
    // That covers both forms in one message.
    bot.model->attachments = {"/home/me/Downloads/Zadadizu/a b.png", "/home/me/Downloads/Zadadizu/log.txt",
                              "/home/me/Downloads/Zadadizu/other.txt"};
    // This ties the third file to another session, so a send into "c-bg" must neither name it nor
    // drop it. The two files without an entry go with the message.
    bot.model->attachmentRooms = {{"/home/me/Downloads/Zadadizu/other.txt", "c-other"}};
    const std::string note =
        "\n\n（附件，已存在这台电脑上：\"/home/me/Downloads/Zadadizu/a b.png\" /home/me/Downloads/Zadadizu/log.txt）";

    // A failed send keeps the files for the next try.
    bot.roads->routes->claudeResults.push_back("忙");
    bot.handlers().send("看图", session, *bot.monitor);
    bot.settle();
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✗ send to " + bot.code(session) + " failed: 忙"});
    // All three are still held, including the two that were named in the failed message. Dropping
    // them at the time of sending would leave the second try without its files.
    EXPECT_EQ(bot.model->attachments.size(), 3u);

    // The one scripted failure has been used up by the first try, so this send meets the fake's
    // default and goes through.
    bot.handlers().send("看图", session, *bot.monitor);
    bot.settle();
    EXPECT_EQ(bot.roads->routes->claudeCalls, (std::vector<std::string>{"看图" + note, "看图" + note}));
    // The count covers the files that were sent, 2 of the 3 held, and not the one kept for the
    // other session.
    EXPECT_EQ(bot.said(), std::vector<std::string>{"✓ → " + bot.code(session) + " · resumed in the background · +2 files"});
    EXPECT_EQ(bot.model->attachments, std::vector<std::string>{"/home/me/Downloads/Zadadizu/other.txt"});
}

TEST(RemoteSend, QuietDeliversWithoutAWordButStillTidiesUp) {
    TasksBot bot;
    auto session = tasksSession(CodingProvider::codex, tasksThread, CodingSessionStatus::idle);
    bot.monitor->list = {session};
    bot.model->attachments = {"/tmp/x.txt"};
    bot.model->quiet = true;
    bot.handlers().send("继续", session, *bot.monitor);
    // The flag is cleared before settle runs the posted work. A confirmation produced during
    // settle therefore stays silent only if the send noted the flag when it was called, and
    // reading it later would break this test.
    bot.model->quiet = false;
    bot.settle();
    EXPECT_TRUE(bot.said().empty());
    EXPECT_TRUE(bot.model->attachments.empty());
    // Two kinds of id are in play: read marks use session.id(), while the engaged set checked
    // below holds the bare sessionID, here the thread id.
    EXPECT_EQ(bot.monitor->markedRead, std::vector<std::string>{session.id()});
    EXPECT_EQ(bot.monitor->refreshes, 1);
    EXPECT_TRUE(bot.model->engaged.contains(tasksThread));
}

// Walks one session from busy to ready. Sends made while it is busy only add to its queue, a scan
// while it is still busy changes nothing, and the first scan after it is ready types all of it at
// once.
TEST(RemoteSend, ABusyClaudeQueuesThePlainTextAndTheScanSendsItOnceReady) {
    TasksBot bot;
    auto busy = terminalClaude(CodingSessionStatus::running);
    bot.monitor->list = {busy};
    bot.roads->routes->capabilities["c-term"] = ClaudeMessageCapability::busyTerminal;
    bot.model->attachments = {"/tmp/shot.png"};
    bot.handlers().send("第一句", busy, *bot.monitor);
    bot.handlers().send("第二句", busy, *bot.monitor);
    bot.settle();
    const std::string letter = bot.code(busy);
    // The count is the length of this session's queue after each send, so it goes from 1 to 2 and
    // does not restart with each message.
    EXPECT_EQ(bot.said(), (std::vector<std::string>{"⏳ " + letter + " 正忙 · 已排队 1 条，空闲后自动发出",
                                                    "⏳ " + letter + " 正忙 · 已排队 2 条，空闲后自动发出"}));
    // The file is not taken when the text is queued. It stays among the attachments until the scan
    // delivers, which is why the note appears only in the typed text further down.
    EXPECT_EQ(bot.model->attachments.size(), 1u);
    EXPECT_TRUE(bot.roads->routes->typed.empty());

    // Still busy: the scan keeps them.
    bot.model->scan();
    bot.settle();
    EXPECT_TRUE(bot.roads->routes->typed.empty());

    auto ready = terminalClaude(CodingSessionStatus::idle);
    bot.monitor->list = {ready};
    // The scan needs the capability to change as well as the listed session, since the capability
    // is what held the messages back.
    bot.roads->routes->capabilities["c-term"] = ClaudeMessageCapability::readyTerminal;
    bot.model->scan();
    bot.settle();
    // Two queued messages become one typed entry, joined by a blank line, with a single attachment
    // note at the end. Typing them one by one would give two entries here.
    EXPECT_EQ(bot.roads->routes->typed,
              std::vector<std::string>{"第一句\n\n第二句\n\n（附件，已存在这台电脑上：/tmp/shot.png）"});
    EXPECT_TRUE(bot.model->attachments.empty());
    bool reported = false;
    // The scan may send other texts too, so the confirmation is looked for among the lines and the
    // whole list is not compared.
    for (const auto& line : bot.said()) reported |= line == "✓ → " + letter + " · typed into 终端 · +1 files";
    EXPECT_TRUE(reported);
}

// Stopping picks among three roads: Esc in a verified terminal, stopping a Claude job, or
// interrupting a held codex turn. A row fixes both the reply and the exact calls on the roads, so
// a refusal also has to prove that nothing was asked.
TEST(RemoteSendStop, EachRowOfTheTableStopsByItsRoadOrRefuses) {
    struct Row {
        std::string name;
        CodingSession session;
        std::function<void(TasksBot&)> script;
        std::string reply;
        std::vector<std::string> asked;
        // A refused Esc still refreshes once, whereas a failed job stop or codex interrupt
        // refreshes zero times. The refusals that ask nothing also leave this at zero.
        int refreshes;
    };
    // Builds only the session, with the id "t1" that the scripts below use as their key. It counts
    // as being in a terminal only in rows whose script is `tab`, or calls it.
    auto inTab = [](CodingProvider provider, CodingSessionStatus status) {
        auto session = tasksSession(provider, "t1", status);
        return session;
    };
    auto tab = [](TasksBot& bot) { bot.roads->ttys["t1"] = "/dev/pts/7"; };
    // Without a failure nothing is queued, and the scripted road then answers with an empty
    // optional, which means the stop worked.
    auto job = [](ClaudeMessageCapability capability, std::optional<std::string> failure = std::nullopt) {
        return [capability, failure](TasksBot& bot) {
            bot.roads->routes->capabilities["t1"] = capability;
            if (failure) bot.roads->claudeStops.push_back(failure);
        };
    };
    // Takes the session by value and returns the changed copy. The job id is what separates
    // "claude job running" from "claude elsewhere", which has the same status but no job and no
    // terminal.
    auto withJob = [](CodingSession session) {
        session.claudeJobID = "job-7";
        return session;
    };
    std::vector<Row> rows{
        {"tab, running",
         inTab(CodingProvider::claude, CodingSessionStatus::running),
         tab,
         "✓ 已在终端里按 Esc 中断 @ 这一轮 · 直接发消息可以接着说",
         {"esc t1"},
         1},
        {"codex tab, running, esc refused",
         inTab(CodingProvider::codex, CodingSessionStatus::running),
         [tab](TasksBot& bot) {
             tab(bot);
             bot.roads->interrupts.push_back(
                 ClaudeTerminalJump::Result::unavailable("无法核对这个会话的进程与原终端，没有中断。"));
         },
         "✗ 无法核对这个会话的进程与原终端，没有中断。",
         {"esc t1"},
         1},
        {"tab, waiting", inTab(CodingProvider::claude, CodingSessionStatus::waiting), tab, "✗ @ 没在跑", {}, 0},
        {"gemini tab, idle", inTab(CodingProvider::gemini, CodingSessionStatus::idle), tab, "✗ @ 没在跑", {}, 0},
        {"claude elsewhere",
         inTab(CodingProvider::claude, CodingSessionStatus::running),
         nullptr,
         "✗ @ 跑在终端或别的客户端里，手机上停不了 · 去电脑上按 Esc",
         {},
         0},
        {"claude job running",
         withJob(inTab(CodingProvider::claude, CodingSessionStatus::running)),
         job(ClaudeMessageCapability::busyBackground),
         "✓ 已停止 @ · 直接发消息可以接着说",
         {"stop t1"},
         1},
        {"claude job stop fails",
         withJob(inTab(CodingProvider::claude, CodingSessionStatus::running)),
         job(ClaudeMessageCapability::busyBackground, "claude 退出码 1"),
         "✗ 停止 @ 失败：claude 退出码 1",
         {"stop t1"},
         0},
        {"claude job finished, even with a tab",
         withJob(inTab(CodingProvider::claude, CodingSessionStatus::completed)),
         [tab, job](TasksBot& bot) {
             // With both a terminal and a job present, the finished job decides: the reply is that
             // nothing is running, and no Esc is sent to the terminal.
             tab(bot);
             job(ClaudeMessageCapability::readyBackground)(bot);
         },
         "✗ @ 没在跑",
         {},
         0},
        {"codex held turn",
         inTab(CodingProvider::codex, CodingSessionStatus::running),
         [](TasksBot& bot) { bot.roads->routes->heldTurns.insert("t1"); },
         "✓ 已中断 @ 这一轮 · 直接发消息可以接着说",
         {"interrupt t1"},
         1},
        {"codex interrupt fails",
         inTab(CodingProvider::codex, CodingSessionStatus::running),
         [](TasksBot& bot) {
             // The held turn is what allows the interrupt. The "codex desktop turn" row has the
             // same running session without it and is refused with nothing asked.
             bot.roads->routes->heldTurns.insert("t1");
             bot.roads->codexInterrupts.push_back("请求超时");
         },
         "✗ 中断 @ 失败：请求超时",
         {"interrupt t1"},
         0},
        {"codex desktop turn",
         inTab(CodingProvider::codex, CodingSessionStatus::running),
         nullptr,
         "✗ @ 不是 Zadadizu 开的 Codex 回合，或没在跑 · 去电脑上停",
         {},
         0},
        {"cursor elsewhere",
         inTab(CodingProvider::cursor, CodingSessionStatus::running),
         nullptr,
         "✗ @ 跑在终端或别的客户端里，手机上停不了 · 去电脑上按 Esc",
         {},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TasksBot bot;
        bot.monitor->list = {row.session};
        if (row.script) row.script(bot);
        bot.handlers().stop(row.session, *bot.monitor);
        bot.settle();
        std::string reply = row.reply;
        if (auto at = reply.find('@'); at != std::string::npos) reply.replace(at, 1, bot.code(row.session));
        EXPECT_EQ(bot.said(), std::vector<std::string>{reply});
        // The whole list is compared, so an extra call on a second road would fail the row even if
        // the reply were right.
        EXPECT_EQ(bot.roads->asked, row.asked);
        EXPECT_EQ(bot.monitor->refreshes, row.refreshes);
    }
}

// A slash command is typed as it is or refused; the table has no row that queues it. It needs a
// verified terminal, a settled status and no waiting request, and the rows take these away one at
// a time.
TEST(RemoteSendPassThrough, TypedWholeOnlyIntoASettledSessionInItsVerifiedTerminal) {
    const std::string slash = "/compact keep the parts about the login page and the session store";
    struct Row {
        std::string name;
        CodingSessionStatus status;
        bool tab;
        bool request;
        // Serves as script and expectation in one. A value is the terminal's answer and means the
        // command must get that far; empty means it must be refused before typing.
        std::optional<ClaudeTerminalJump::Result> typing;
        std::string reply;
    };
    // The reply shows the first 39 characters and an ellipsis, ending after "login", while the
    // terminal must receive the full command.
    const std::string shown = "`/compact keep the parts about the login…`";
    std::vector<Row> rows{
        {"no verified terminal",
         CodingSessionStatus::idle,
         false,
         false,
         {},
         "✗ @ 不在终端里运行，" + shown + " 这类命令只能在它自己的终端或界面里用"},
        {"waiting without a request",
         CodingSessionStatus::waiting,
         true,
         false,
         {},
         "✗ @ 正在忙或在等你处理，等它停下再发 " + shown},
        {"running", CodingSessionStatus::running, true, false, {}, "✗ @ 正在忙或在等你处理，等它停下再发 " + shown},
        {"unknown", CodingSessionStatus::unknown, true, false, {}, "✗ @ 正在忙或在等你处理，等它停下再发 " + shown},
        {"idle with a request", CodingSessionStatus::idle, true, true, {}, "✗ @ 正在忙或在等你处理，等它停下再发 " + shown},
        {"settled", CodingSessionStatus::interrupted, true, false, ClaudeTerminalJump::Result::matched("tmux"),
         "✓ @ 已交给 " + shown + "（tmux）"},
        {"a shell in front", CodingSessionStatus::completed, true, false,
         ClaudeTerminalJump::Result::unavailable("无法核对这个会话的进程与原终端，未发送消息。"),
         "✗ 无法核对这个会话的进程与原终端，未发送消息。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TasksBot bot;
        auto session = tasksSession(CodingProvider::claude, "c1", row.status);
        bot.monitor->list = {session};
        if (row.tab) bot.roads->ttys["c1"] = "/dev/pts/3";
        // The session is idle here, so it is the request alone that causes the refusal.
        if (row.request) {
            RemoteRequest request;
            request.key = "hook:2";
            request.session = session;
            bot.monitor->waiting = {request};
        }
        if (row.typing) bot.roads->routes->typingResults.push_back(*row.typing);
        bot.handlers().passThrough(slash, session, *bot.monitor);
        bot.settle();
        std::string reply = row.reply;
        if (auto at = reply.find('@'); at != std::string::npos) reply.replace(at, 1, bot.code(session));
        EXPECT_EQ(bot.said(), std::vector<std::string>{reply});
        // The typing road records what it was handed even when its answer is a refusal, so the "a
        // shell in front" row expects the full command in this list too.
        EXPECT_EQ(bot.roads->routes->typed, row.typing ? std::vector<std::string>{slash} : std::vector<std::string>{});
        EXPECT_EQ(bot.model->engaged.contains("c1"), row.typing && row.typing->isMatched());
        // Unlike a delivered send, a slash command leaves the session unread, even when it
        // succeeds.
        EXPECT_TRUE(bot.monitor->markedRead.empty());
        // The refresh follows the attempt and not its success, so a refusal from the terminal also
        // counts one.
        EXPECT_EQ(bot.monitor->refreshes, row.typing ? 1 : 0);
    }
}
