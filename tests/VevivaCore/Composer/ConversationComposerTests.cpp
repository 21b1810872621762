/*
 * Drives one conversation composer through fakes of its routes, monitor, clipboard, beeper, window
 * and clock, and checks what it lets the user send, where the text goes and what is shown
 * afterwards. A test scripts capabilities and results on the Rig, opens a session, submits or
 * presses keys, and then calls settle so that the send runs and its result comes back. With hooks
 * on, a typed Claude send that went through stays in the sending state after that, until an echo
 * of the prompt or the end of an eight-second wait decides it. Drafts and delivery states are kept
 * per session, so they are read back by session and not from whichever one is selected. Scripted
 * values have to be set before the step that uses them, and time moves only when a test advances
 * the queue.
 */
#include "ComposerFakes.h"

#include <gtest/gtest.h>

using namespace composertest;
using Kind = ComposerDelivery::Kind;

namespace {

const std::string terminalID = "c1";
const std::string backgroundID = "c2";

// The status is waiting, yet this session can still be sendable: for Claude the outcome in these
// tests follows the capability given to the routes, and the same session serves the ready, busy,
// external and unavailable cases.
CodingSession claudeTerminal() { return makeSession(CodingProvider::claude, terminalID, CodingSessionStatus::waiting); }
CodingSession claudeBackground() { return makeSession(CodingProvider::claude, backgroundID); }
// The session ID is the shared thread constant because a Codex ID has to be a UUID before anything
// may be sent; the "rollout-7" case shows the refusal.
CodingSession codex(CodingSessionStatus status = CodingSessionStatus::idle) {
    return makeSession(CodingProvider::codex, codexThread, status);
}

}  // namespace

// ---- Rules: whether, how and why a message can be sent ----

TEST(ComposerRules, LabelsExplanationsAndSendability) {
    // An empty capability leaves the fake routes untouched. canSend and busy are separate
    // expectations, since a session can be unsendable without being busy, as the external,
    // unavailable and Gemini rows are.
    struct Case {
        std::string name;
        CodingSession session;
        std::optional<ClaudeMessageCapability> capability;
        bool heldTurn = false;
        bool pendingHook = false;
        bool canSend;
        bool busy;
        std::string label;
        std::string explanation;
    };
    // A waiting status alone does not count as a pending request. With no questions attached the
    // session takes a new turn like an idle one, so this row expects the same label and
    // explanation as "codex idle".
    auto waitingCodex = codex(CodingSessionStatus::waiting);
    waitingCodex.codexQuestions = {};
    std::vector<Case> cases{
        {"codex idle",
         codex(),
         {},
         false,
         false,
         true,
         false,
         "继续对话",
         "Zadadizu 会在这条会话中启动新回合；若原客户端占用会话，消息会先排队。"},
        {"codex running",
         codex(CodingSessionStatus::running),
         {},
         false,
         false,
         true,
         false,
         "排队下一轮",
         "Codex 正在执行。消息将排队到下一轮，不能改变当前回合。"},
        {"codex held turn",
         codex(CodingSessionStatus::running),
         {},
         true,
         false,
         true,
         false,
         "插入当前回合",
         "这条任务由 Zadadizu 启动，可将消息插入当前正在执行的回合。"},
        {"codex not a uuid",
         makeSession(CodingProvider::codex, "rollout-7"),
         {},
         false,
         false,
         false,
         false,
         "继续对话",
         "无法确认本地 Codex 会话 ID；请在原任务发送。"},
        {"codex waiting without questions",
         waitingCodex,
         {},
         false,
         false,
         true,
         false,
         "继续对话",
         "Zadadizu 会在这条会话中启动新回合；若原客户端占用会话，消息会先排队。"},
        {"gemini",
         makeSession(CodingProvider::gemini, "g1"),
         {},
         false,
         false,
         false,
         false,
         "继续对话",
         "Zadadizu 只接收 Gemini CLI 的状态，不能向它发送消息；请在原客户端继续。"},
        {"cursor",
         makeSession(CodingProvider::cursor, "u1"),
         {},
         false,
         false,
         false,
         false,
         "继续对话",
         "Zadadizu 只接收 Cursor 的状态，不能向它发送消息；请在原客户端继续。"},
        {"claude terminal ready", claudeTerminal(), ClaudeMessageCapability::readyTerminal, false, false, true, false,
         "在原终端发送",
         "Claude Code 正在终端里等你输入。Zadadizu 会把消息直接输入它所在的终端窗格（tmux、kitty 或 WezTerm）并发送，不切换窗口。"},
        {"claude background ready", claudeBackground(), ClaudeMessageCapability::readyBackground, false, false, true, false,
         "继续对话", "这一轮已结束，可以在 Zadadizu 发送后续消息，Claude 会沿用该后台任务的上下文。"},
        {"claude background busy", claudeBackground(), ClaudeMessageCapability::busyBackground, false, false, false, true,
         "继续对话", "Claude 正在运行或等待处理。当前只能在这一轮结束后从 Zadadizu 继续；实时插嘴请连接原后台任务。"},
        {"claude terminal busy", claudeTerminal(), ClaudeMessageCapability::busyTerminal, false, false, false, true,
         "继续对话",
         "Claude 正在执行或等你确认。此时往终端输入可能被当成对确认框的回答，这一轮结束后才能从 Zadadizu 直接发送。"},
        {"claude external", claudeTerminal(), ClaudeMessageCapability::externalSession, false, false, false, false,
         "继续对话",
         "这段 Claude 对话在编辑器里，或无法核对它所在的终端。Zadadizu 只能把消息输入 tmux、kitty 或 WezTerm 中核对过的窗格，请复制草稿后在原处发送。"},
        {"claude unavailable", claudeTerminal(), ClaudeMessageCapability::unavailable, false, false, false, false,
         "继续对话", "无法确认 Claude 后台任务的身份或状态，未发送消息。"},
        {"claude with a pending hook request", claudeTerminal(), ClaudeMessageCapability::busyTerminal, false, true, false,
         false, "继续对话", "这条会话正在等你处理提问或权限；请先在灵动岛顶部的卡片里处理。"},
    };
    // Each case gets its own Rig, so a capability, held turn or approval set for one row cannot
    // leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The fakes use two different keys: routes are looked up by the provider's sessionID,
        // while approvals in the monitor are looked up by the session's full id(). Mixing them up
        // would leave the case silently unset.
        if (c.capability) rig.routes->capabilities[c.session.sessionID] = *c.capability;
        if (c.heldTurn) rig.routes->heldTurns.insert(c.session.sessionID);
        if (c.pendingHook) rig.monitor->approvals.insert(c.session.id());
        // Opening comes after the fakes are filled, so the composer sees the final capability and
        // approvals however early it asks for them.
        rig.open(c.session);
        EXPECT_EQ(rig.composer->canSend(), c.canSend);
        EXPECT_EQ(rig.composer->isBusy(), c.busy);
        // A pending hook request wins over the capability. The last row is busyTerminal, which
        // alone gives busy as true, but with the hook pending it expects busy as false and the
        // explanation that points to the card.
        EXPECT_EQ(rig.composer->hasPendingRequest(), c.pendingHook);
        EXPECT_EQ(rig.composer->sendLabel(), c.label);
        EXPECT_EQ(rig.composer->capabilityExplanation(), c.explanation);
    }
}

// Covers the two sources of pending requests that the table above leaves out: the app server's
// threads and the session's own questions. Both are changed after opening, so the answer has to be
// worked out when asked, not remembered from open.
TEST(ComposerRules, PendingRequestsOfEverySourceBlockSending) {
    Rig rig;
    auto s = codex();
    rig.open(s, "继续");
    EXPECT_TRUE(rig.composer->canSend());

    // This source is keyed by the bare thread ID, and clearing the set below lifts the block
    // again, so the next check tests the questions alone.
    rig.monitor->appServerThreads.insert(codexThread);
    EXPECT_TRUE(rig.composer->hasPendingRequest());
    EXPECT_FALSE(rig.composer->canSend());
    rig.monitor->appServerThreads.clear();

    // The freshest copy of the session counts: it now waits on its own questions.
    auto asking = codex(CodingSessionStatus::waiting);
    // Waiting together with a non-empty question list makes the request pending; compare the
    // waiting Codex row above, which has no questions and can send.
    asking.codexQuestions = {CodexQuestion("哪个？", std::vector<std::string>{"a", "b"})};
    rig.monitor->list = {asking};
    EXPECT_TRUE(rig.composer->hasPendingRequest());
    // A refused submit gives one beep and never reaches the route, although the draft holds text
    // that could be sent.
    rig.composer->submit();
    EXPECT_EQ(rig.beeper->count(), 1);
    EXPECT_TRUE(rig.routes->codexCalls.empty());
}

// With no session there is no place to keep a draft, so the text is dropped instead of being held
// for the next session opened. Submit still answers with a beep.
TEST(ComposerRules, NothingSelected) {
    Rig rig;
    EXPECT_FALSE(rig.composer->canSend());
    EXPECT_EQ(rig.composer->sendLabel(), "发送");
    EXPECT_EQ(rig.composer->capabilityExplanation(), "请选择会话。");
    rig.composer->setDraft("lost");
    EXPECT_TRUE(rig.composer->drafts.current().empty());
    rig.composer->submit();
    EXPECT_EQ(rig.beeper->count(), 1);
}

// Editing resets a state that tells of a delivered message, because the notice no longer concerns
// the text being written. A failure survives editing, so the user does not lose its reason by
// correcting the draft.
TEST(ComposerRules, DraftsPerSessionAndEditingClearsOnlyDeliveredStates) {
    Rig rig;
    auto a = codex();
    auto b = makeSession(CodingProvider::claude, backgroundID);
    rig.open(a, "给 A");
    rig.open(b, "给 B");
    // Reopening A without a text must bring back its own draft, not the one last shown for B.
    rig.open(a);
    EXPECT_EQ(rig.composer->currentDraft(), "给 A");

    // Results are used up in order, one for each send: the first is a queued receipt, the second
    // has no delivery and carries only an error text.
    rig.routes->codexResults = {{CodexConversationDelivery::queuedForNextTurn, false, {}},
                                {std::nullopt, false, "Codex 出错了"}};
    rig.composer->submit();
    rig.settle();
    EXPECT_EQ(rig.state(a).kind, Kind::queued);
    rig.composer->setDraft("再来");
    // The edit after the queued send has already returned the state to idle, before anything new
    // is submitted.
    EXPECT_EQ(rig.state(a), ComposerDelivery::idle());
    rig.composer->submit();
    rig.settle();
    EXPECT_EQ(rig.state(a), ComposerDelivery::failed("Codex 出错了"));
    rig.composer->setDraft("再来一次");
    // Same edit as before, but after a failure: the state has to be unchanged, with its text
    // intact.
    EXPECT_EQ(rig.state(a), ComposerDelivery::failed("Codex 出错了"));
    // Both sends and all the edits went to A, so B's draft must be exactly as it was left.
    EXPECT_EQ(rig.draft(b), "给 B");
}

TEST(ComposerRules, ContextKeepsTheLastFourConversationLines) {
    // Tool lines and blank lines are removed before counting. Six conversation lines remain here,
    // 一 to 六, and the last four are kept; counting first would have let the tool line use up one
    // of the four places.
    EXPECT_EQ(composerContextLines("用户：一\n助手：二\n工具：ls\n用户：三\n\n助手：四\n工具：cat\n用户：五\n助手：六\n"),
              (std::vector<std::string>{"用户：三", "助手：四", "用户：五", "助手：六"}));
    EXPECT_EQ(composerContextLines("工具：ls\n"), std::vector<std::string>{});
    EXPECT_EQ(composerContextLines(""), std::vector<std::string>{});
    // The conversation starts with the user's first prompt, also when the last lines leave it out.
    EXPECT_EQ(composerContextLines("用户：一\n助手：二\n助手：三\n助手：四\n助手：五\n", std::string("用户：一")),
              (std::vector<std::string>{"用户：一", "助手：二", "助手：三", "助手：四", "助手：五"}));
    // The first prompt is already among the lines, so it must not be put in front a second time.
    // In the case above it had fallen out of the last four, and adding it gives five lines.
    EXPECT_EQ(composerContextLines("用户：一\n助手：二\n", std::string("用户：一")),
              (std::vector<std::string>{"用户：一", "助手：二"}));
    // With an empty transcript the first prompt alone makes up the conversation.
    EXPECT_EQ(composerContextLines("", std::string("用户：一")), std::vector<std::string>{"用户：一"});

    Rig rig;
    auto a = codex();
    // The digest is found by this path, so it must match the key used below. The Claude session b
    // has no path and therefore shows no lines.
    a.rolloutPath = "/t/a.jsonl";
    rig.digests["/t/a.jsonl"] = "用户：你好\n助手：在\n";
    auto b = claudeBackground();
    rig.open(a);
    EXPECT_EQ(rig.composer->contextLines.current(), (std::vector<std::string>{"用户：你好", "助手：在"}));
    // Same session again: the lines are not read anew.
    rig.digests["/t/a.jsonl"] = "用户：变了\n";
    rig.open(a);
    EXPECT_EQ(rig.composer->contextLines.current(), (std::vector<std::string>{"用户：你好", "助手：在"}));
    // Another session without a transcript: no lines.
    rig.open(b);
    EXPECT_TRUE(rig.composer->contextLines.current().empty());
    // A refresh while shown reloads; while hidden it does not.
    rig.open(a);
    // Going to B and back counts as a change of session, so the digest is read again and the text
    // changed earlier now appears.
    EXPECT_EQ(rig.composer->contextLines.current(), std::vector<std::string>{"用户：变了"});
    rig.digests["/t/a.jsonl"] = "用户：新\n";
    rig.composer->close();
    rig.monitor->finishRefresh();
    EXPECT_EQ(rig.composer->contextLines.current(), std::vector<std::string>{"用户：变了"});
    rig.composer->show(a);
    rig.monitor->finishRefresh();
    EXPECT_EQ(rig.composer->contextLines.current(), std::vector<std::string>{"用户：新"});
}

// The clipboard receives the trimmed text while the stored draft keeps its spaces and line break,
// so nothing the user typed is lost when they move to the original client.
TEST(ComposerRules, CopyDraftAndOpenOriginal) {
    Rig rig;
    auto s = makeSession(CodingProvider::gemini, "g1");
    rig.open(s, "  \n ");
    rig.composer->copyDraftAndOpenOriginal();
    // A draft of nothing but white space is refused with a beep before the clipboard or the
    // original session is touched. The list of opened sessions at the end confirms it, with two
    // entries for three calls.
    EXPECT_EQ(rig.beeper->count(), 1);
    EXPECT_FALSE(rig.clipboard->text());

    rig.composer->setDraft("  看一下日志\n");
    rig.monitor->openResult = false;
    rig.composer->copyDraftAndOpenOriginal();
    // The copy is made even when opening fails, and the composer stays visible, so the user can
    // still paste the text by hand. Only a successful opening closes it.
    EXPECT_EQ(rig.clipboard->text(), "看一下日志");
    EXPECT_TRUE(rig.composer->isVisible());
    rig.monitor->openResult = true;
    rig.composer->copyDraftAndOpenOriginal();
    EXPECT_FALSE(rig.composer->isVisible());
    EXPECT_EQ(rig.monitor->opened, (std::vector<std::string>{s.id(), s.id()}));
    EXPECT_EQ(rig.draft(s), "  看一下日志\n");
}

// ---- Delivery ----

TEST(ComposerDeliveryRoutes, CodexModesAndReceipts) {
    // The mode is what the composer asks for and the receipt is what actually happened. They can
    // differ: an interject on a turn that is not held may come back as queued, and the state has
    // to follow the receipt.
    struct Case {
        std::string name;
        CodingSessionStatus status;
        bool heldTurn;
        CodexConversationSendMode mode;
        CodexConversationDelivery receipt;
        Kind state;
    };
    std::vector<Case> cases{
        {"held turn steers", CodingSessionStatus::running, true, CodexConversationSendMode::interject,
         CodexConversationDelivery::steeredActiveTurn, Kind::steered},
        {"running elsewhere interjects and may queue", CodingSessionStatus::running, false,
         CodexConversationSendMode::interject, CodexConversationDelivery::queuedForNextTurn, Kind::queued},
        {"idle starts a turn", CodingSessionStatus::idle, false, CodexConversationSendMode::continueConversation,
         CodexConversationDelivery::startedNewTurn, Kind::startedCodex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto s = codex(c.status);
        s.rolloutPath = "/t/x.jsonl";
        // The held turn is set before opening. Without it the same running session gives the
        // second row, which still asks for interject but ends as queued.
        if (c.heldTurn) rig.routes->heldTurns.insert(codexThread);
        rig.routes->codexResults = {{c.receipt, false, {}}};
        rig.open(s, "  请继续 ");
        // The transcript changes only after the session was opened, so the last check of the loop
        // can pass only if the lines were read again following the send.
        rig.digests["/t/x.jsonl"] = "用户：请继续\n";
        rig.composer->submit();
        // The sending state is set within submit itself, before the route has run. That is what
        // lets the button show progress and a second submit be turned away.
        EXPECT_EQ(rig.state(s).kind, Kind::sending);
        EXPECT_EQ(rig.composer->sendLabel(), "发送中…");
        rig.settle();
        ASSERT_EQ(rig.routes->codexCalls.size(), 1u);
        // The route gets the trimmed text: "  请继续 " goes out as "请继续".
        EXPECT_EQ(rig.routes->codexCalls[0].text, "请继续");
        EXPECT_EQ(rig.routes->codexCalls[0].threadID, codexThread);
        EXPECT_EQ(rig.routes->codexCalls[0].home, "/codex-home");
        EXPECT_EQ(rig.routes->codexCalls[0].mode, c.mode);
        EXPECT_EQ(rig.state(s).kind, c.state);
        // The draft differed from the trimmed text by its spaces: it stays.
        EXPECT_EQ(rig.draft(s), "  请继续 ");
        EXPECT_EQ(rig.monitor->refreshes, 1);
        EXPECT_EQ(rig.composer->contextLines.current(), std::vector<std::string>{"用户：请继续"});
    }
}

TEST(ComposerDeliveryRoutes, CodexErrorsAreFailedOrUncertain) {
    // The parameter is taken by its own type, so the exception pointer holds the concrete error
    // class. The classifier needs that to tell the queue sender's errors from the thread
    // starter's.
    auto classify = [](auto error) { return classifyCodexSendError(std::make_exception_ptr(error)); };
    struct Case {
        ComposerCodexResult result;
        bool uncertain;
    };
    // Uncertain stands for errors after which the message may have arrived all the same, such as a
    // timeout or an unreadable receipt. Clear refusals, and exceptions the classifier does not
    // know, count as failed and may be sent again.
    std::vector<Case> cases{
        {classify(CodexQueueSenderError::timedOut()), true},
        {classify(CodexQueueSenderError::invalidReceipt()), true},
        {classify(CodexQueueSenderError::commandFailed(2, "boom")), false},
        {classify(CodexQueueSenderError::invalidThreadID()), false},
        {classify(CodexAppThreadStarterError::turnStartUncertain(codexThread)), true},
        {classify(CodexAppThreadStarterError::startUncertain()), true},
        {classify(CodexAppThreadStarterError::steerUncertain()), true},
        {classify(CodexAppThreadStarterError::threadBusy()), false},
        {classify(CodexAppThreadStarterError::serverError("bad")), false},
        {classify(std::runtime_error("other")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.description);
        EXPECT_FALSE(c.result.delivery);
        EXPECT_EQ(c.result.uncertain, c.uncertain);
        // No error may leave the user without a text, not even the plain runtime_error.
        EXPECT_FALSE(c.result.description.empty());
    }
    EXPECT_EQ(classify(CodexQueueSenderError::timedOut()).description, CodexQueueSenderError::timedOut().errorDescription());

    // An uncertain send blocks Return and the button until it is acknowledged.
    Rig rig;
    auto s = codex();
    rig.routes->codexResults = {classify(CodexQueueSenderError::timedOut())};
    rig.open(s, "请继续");
    rig.composer->submit();
    rig.settle();
    EXPECT_EQ(rig.state(s).kind, Kind::uncertain);
    EXPECT_EQ(rig.composer->sendLabel(), "请先核对");
    EXPECT_EQ(rig.draft(s), "请继续");
    // Neither attempt may send or beep. A repeat could deliver the message twice, and Return is
    // still reported as handled, so it does not fall through to the text field as a line break.
    rig.composer->submit();
    EXPECT_TRUE(rig.composer->handleKey(ComposerKey::returnKey, false, false, false, {}));
    rig.settle();
    EXPECT_EQ(rig.routes->codexCalls.size(), 1u);
    EXPECT_EQ(rig.beeper->count(), 0);
    // Acknowledging is the step that unlocks sending. It returns the state to idle and leaves the
    // draft, which is why the next submit can send the same text.
    rig.composer->acknowledgeUncertainDelivery();
    EXPECT_EQ(rig.state(s), ComposerDelivery::idle());
    rig.composer->submit();
    rig.settle();
    EXPECT_EQ(rig.routes->codexCalls.size(), 2u);
    EXPECT_EQ(rig.state(s).kind, Kind::startedCodex);
    // The draft equals the sent text exactly, so a confirmed delivery clears it; after the
    // uncertain result it had been kept.
    EXPECT_EQ(rig.draft(s), "");
}

TEST(ComposerDeliveryRoutes, ClaudeBackgroundJob) {
    Rig rig;
    auto s = claudeBackground();
    rig.routes->capabilities[backgroundID] = ClaudeMessageCapability::readyBackground;
    // For this route an empty result means success and a string is the error text, the reverse of
    // what a filled value suggests.
    rig.routes->claudeResults = {std::nullopt, std::string("Claude 后台任务已结束")};
    rig.open(s, "再跑一遍测试\n");
    rig.composer->submit();
    // One send at a time per session.
    rig.composer->submit();
    // The second submit came while the first was still sending, so a single call with the trimmed
    // text is expected and the duplicate is dropped.
    rig.settle();
    EXPECT_EQ(rig.routes->claudeCalls, std::vector<std::string>{"再跑一遍测试"});
    EXPECT_EQ(rig.state(s).kind, Kind::sent);
    EXPECT_EQ(rig.draft(s), "再跑一遍测试\n");  // not exactly the text sent
    EXPECT_EQ(rig.monitor->refreshes, 1);

    rig.composer->setDraft("第二条");
    rig.composer->submit();
    rig.settle();
    EXPECT_EQ(rig.state(s), ComposerDelivery::failed("Claude 后台任务已结束"));
    // A failure leaves the draft in place even though it matches the sent text, so it can be tried
    // again.
    EXPECT_EQ(rig.draft(s), "第二条");
}

TEST(ComposerDeliveryRoutes, ResultsGoToTheirOwnRowAndDieWithTheComposer) {
    Rig rig;
    auto a = codex();
    auto b = claudeBackground();
    rig.routes->capabilities[backgroundID] = ClaudeMessageCapability::readyBackground;
    rig.open(a, "给 A");
    rig.composer->submit();
    // B is opened while A's send is still on its way. The result must be filed under the session
    // that sent it, clearing A's draft and leaving B's state idle.
    rig.open(b, "给 B");
    rig.settle();
    EXPECT_EQ(rig.state(a).kind, Kind::startedCodex);
    EXPECT_EQ(rig.draft(a), "");
    EXPECT_EQ(rig.state(b), ComposerDelivery::idle());

    rig.composer->submit();
    // The route runs now and posts its result, but the queue is not drained yet. Destroying the
    // composer between the two steps means the posted result must not touch the destroyed object.
    rig.executor->runAll();
    rig.composer.reset();
    rig.queue->drain();  // the posted result finds no composer
    EXPECT_EQ(rig.routes->claudeCalls.size(), 1u);
}

// ---- The typed route and its echo ----

struct TypedRig : Rig {
    CodingSession s = claudeTerminal();
    // Makes the terminal session ready for typing. The capability is set in the constructor, so it
    // holds before any test opens the session.
    TypedRig() { routes->capabilities[terminalID] = ClaudeMessageCapability::readyTerminal; }
    // Sends through whichever session is selected, so a test has to open s first. It does not
    // settle: some tests act between the submit and the typing result.
    void send(const std::string& text) {
        composer->setDraft(text);
        composer->submit();
    }
};

// White space is evened out on both sides, and the echo then has to contain the sent text. "先看看
// 修一下 登录 页" passes because words already in the input line come first; "修一下" alone fails because
// part of the message is missing.
TEST(ComposerTypedRoute, EchoConfirmsByNormalisedContainment) {
    struct Case {
        std::string name;
        std::string echo;
        Kind state;
        std::string draftAfter;
    };
    std::vector<Case> cases{
        {"exact", "修一下 登录 页", Kind::typed, ""},
        {"spaces and a line break", "修一下  登录\n页", Kind::typed, ""},
        {"after words already in the input line", "先看看 修一下 登录 页", Kind::typed, ""},
        {"different", "修一下", Kind::uncertain, "修一下 登录 页"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TypedRig rig;
        rig.open(rig.s);
        rig.send("修一下 登录 页");
        rig.settle();
        EXPECT_EQ(rig.routes->typed, std::vector<std::string>{"修一下 登录 页"});
        // A successful typing result only shows that the keys reached the pane. The state stays at
        // sending and the draft is kept until Claude reports the prompt.
        EXPECT_EQ(rig.state(rig.s).kind, Kind::sending);
        EXPECT_EQ(rig.composer->awaitedPrompt(rig.s.id()), "修一下 登录 页");
        rig.monitor->echo(rig.s.id(), c.echo);
        EXPECT_EQ(rig.state(rig.s).kind, c.state);
        EXPECT_EQ(rig.draft(rig.s), c.draftAfter);
        // The echo ends the wait whether it matched or not, so a second echo cannot change the
        // verdict.
        EXPECT_FALSE(rig.composer->awaitedPrompt(rig.s.id()));
        // The wait ends later without touching the settled state.
        rig.queue->advance(10);
        EXPECT_EQ(rig.state(rig.s).kind, c.state);
    }
    TypedRig rig;
    rig.open(rig.s);
    rig.send("x");
    rig.settle();
    rig.monitor->echo(rig.s.id(), "y");
    EXPECT_EQ(rig.state(rig.s), ComposerDelivery::uncertain("Claude 收到的输入和草稿不一致，可能混入了终端里原有的文字。"));
}

// The limit is tried from both sides: at 7.9 seconds the send is still open, and at 8.1 seconds it
// is uncertain. The draft stays, since nobody can say whether the text arrived.
TEST(ComposerTypedRoute, NoEchoWithinEightSecondsIsUncertain) {
    TypedRig rig;
    // The name in the match is carried into the message shown to the user, as the expected text
    // with iTerm below shows.
    rig.routes->typingResults = {ClaudeTerminalJump::Result::matched("iTerm")};
    rig.open(rig.s);
    rig.send("跑测试");
    rig.settle();
    rig.queue->advance(7.9);
    EXPECT_EQ(rig.state(rig.s).kind, Kind::sending);
    rig.queue->advance(0.2);
    EXPECT_EQ(rig.state(rig.s), ComposerDelivery::uncertain("已输入iTerm的原标签页，但 8 秒内没收到 Claude 的确认。"));
    EXPECT_EQ(rig.draft(rig.s), "跑测试");
    // A late echo finds nothing awaited.
    rig.monitor->echo(rig.s.id(), "跑测试");
    EXPECT_EQ(rig.state(rig.s).kind, Kind::uncertain);
}

TEST(ComposerTypedRoute, HooksOffAndUnavailableTerminal) {
    TypedRig rig;
    rig.monitor->hooks = false;
    rig.open(rig.s);
    rig.send("跑测试");
    // Without hooks no echo can ever come, so nothing is awaited even before the typing has run.
    // The send ends as uncertain at once instead of after eight seconds.
    EXPECT_FALSE(rig.composer->awaitedPrompt(rig.s.id()));
    rig.settle();
    EXPECT_EQ(rig.state(rig.s),
              ComposerDelivery::uncertain("已输入终端的原标签页，但「实时接入」未开启，Zadadizu 无法确认 Claude 已收到。"));
    // No timer may be left over, as there is no wait that it could end.
    EXPECT_EQ(rig.queue->timedCount(), 0u);
    EXPECT_EQ(rig.draft(rig.s), "跑测试");

    TypedRig other;
    other.routes->typingResults = {
        ClaudeTerminalJump::Result::unavailable("未找到这个 Claude 进程所在的终端标签页，未发送消息。")};
    other.open(other.s);
    other.send("跑测试");
    other.settle();
    // Typing that found no terminal has sent nothing, so it counts as failed and not as uncertain.
    // That is why the plain submit below is accepted without being acknowledged first.
    EXPECT_EQ(other.state(other.s), ComposerDelivery::failed("未找到这个 Claude 进程所在的终端标签页，未发送消息。"));
    EXPECT_FALSE(other.composer->awaitedPrompt(other.s.id()));
    // A failed send may be tried again.
    other.composer->submit();
    other.settle();
    EXPECT_EQ(other.routes->typed.size(), 2u);
}

// Each typed send carries its own token: the wait of a confirmed send never judges a
// later send of the same text, and a late result of a confirmed send changes nothing.
TEST(ComposerTypedRoute, TwoIdenticalMessagesOneSecondApartAreBothConfirmed) {
    TypedRig rig;
    rig.open(rig.s);
    rig.send("继续");
    rig.settle();
    rig.monitor->echo(rig.s.id(), "继续");
    EXPECT_EQ(rig.state(rig.s).kind, Kind::typed);
    // The second send starts at 1 s, so its own wait ends at 9 s. The advance of 7.5 s below stops
    // at 8.5 s, after the first wait has ended and before the second does.
    rig.queue->advance(1);
    rig.send("继续");
    rig.settle();
    EXPECT_EQ(rig.state(rig.s).kind, Kind::sending);
    // The first send's wait ends at 8 s: the awaited text is the same but the send is not.
    rig.queue->advance(7.5);
    EXPECT_EQ(rig.state(rig.s).kind, Kind::sending);
    rig.monitor->echo(rig.s.id(), "继续");
    EXPECT_EQ(rig.state(rig.s).kind, Kind::typed);
    rig.queue->advance(10);
    EXPECT_EQ(rig.state(rig.s).kind, Kind::typed);
}

TEST(ComposerTypedRoute, EchoBeforeTheTypingReturnsWinsOverALateFailure) {
    TypedRig rig;
    rig.routes->typingResults = {ClaudeTerminalJump::Result::unavailable("late")};
    rig.open(rig.s);
    rig.send("继续");
    // The echo arrives before settle, so the prompt has to be awaited from the submit on and not
    // from the return of the typing. The failure that comes afterwards must not undo the
    // confirmation.
    rig.monitor->echo(rig.s.id(), "继续");
    EXPECT_EQ(rig.state(rig.s).kind, Kind::typed);
    rig.settle();
    rig.queue->advance(10);
    EXPECT_EQ(rig.state(rig.s).kind, Kind::typed);

    // A confirmed send followed by another text: the first wait records nothing.
    TypedRig second;
    second.open(second.s);
    second.send("一");
    second.settle();
    second.monitor->echo(second.s.id(), "一");
    second.queue->advance(2);
    second.send("二");
    second.settle();
    // The second text was sent at 2 s. At 8.5 s the first wait is over and must have no effect; at
    // 10.5 s the second wait, due at 10 s, has ended without an echo.
    second.queue->advance(6.5);
    EXPECT_EQ(second.state(second.s).kind, Kind::sending);
    second.queue->advance(2);
    EXPECT_EQ(second.state(second.s).kind, Kind::uncertain);
}

TEST(ComposerTypedRoute, PromptsNobodyAwaitsAreIgnored) {
    TypedRig rig;
    rig.open(rig.s);
    // Prompts typed by hand in the terminal arrive through the same hook. With nothing awaited
    // they must not create a delivery state.
    rig.monitor->echo(rig.s.id(), "用户自己在终端里打的字");
    EXPECT_EQ(rig.state(rig.s), ComposerDelivery::idle());
}

// ---- Keys and the window ----

TEST(ComposerKeys, ActionTable) {
    // The rows fix an order of precedence for Return: text still being composed goes first, then
    // Shift or Alt, then whether sending is possible. Alt and Return therefore insert a line break
    // even with canSend false, and Shift gives way while composing.
    struct Case {
        ComposerKey key;
        bool shift, alt, composing, canSend;
        ComposerKeyAction action;
    };
    using K = ComposerKey;
    using A = ComposerKeyAction;
    std::vector<Case> cases{
        {K::returnKey, false, false, false, true, A::send},
        {K::keypadEnter, false, false, false, true, A::send},
        {K::returnKey, false, false, false, false, A::beep},
        {K::returnKey, true, false, false, true, A::insertNewline},
        {K::returnKey, false, true, false, false, A::insertNewline},
        {K::returnKey, false, false, true, true, A::passOn},
        {K::returnKey, true, false, true, true, A::passOn},
        {K::escape, false, false, false, true, A::close},
        {K::other, false, false, false, true, A::passOn},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        EXPECT_EQ(composerKeyAction(c.key, c.shift, c.alt, c.composing, c.canSend), c.action);
    }
}

TEST(ComposerWindowRules, ShowCentresOnTheIslandScreenFocusesAndReportsVisibility) {
    Rig rig;
    desktop::ScreenInfo left{.id = "L", .frame = {0, 0, 1920, 1080}, .visibleFrame = {0, 30, 1920, 1050}};
    desktop::ScreenInfo right{.id = "R", .frame = {1920, 0, 2560, 1440}, .visibleFrame = {1920, 0, 2560, 1400}};
    rig.screens->setScreens({left, right});
    std::vector<bool> visibility;
    rig.composer->setVisibilityHandler([&](bool visible) { visibility.push_back(visible); });

    rig.monitor->screenID = "R";
    // The pointer is on the left screen while the island is on the right, so the position below
    // shows that the island's screen takes precedence.
    rig.pointer->value.position = {100, 100};
    rig.composer->show(codex());
    // The centre of R's visible frame is x = 1920 + 1280 = 3200 and y = 1400 / 2 = 700. Taking off
    // half the window, 344 and 274, gives 2856 and 426; using the full frame height of 1440 would
    // put it 20 lower.
    EXPECT_EQ(rig.window->origin, (desktop::Point{1920 + 1280 - 344, 700 - 274}));
    // Focus is asked for in a posted step and not inside show, so the count rises only once the
    // queue has been drained.
    EXPECT_EQ(rig.composer->focusRequest.current(), 0);
    rig.queue->drain();
    EXPECT_EQ(rig.composer->focusRequest.current(), 1);

    // No island screen: the one under the pointer, else the first.
    rig.monitor->screenID.reset();
    rig.pointer->value.position = {2000, 10};
    rig.composer->show(codex());
    rig.queue->drain();
    EXPECT_EQ(rig.window->origin, (desktop::Point{1920 + 1280 - 344, 426}));
    // The point lies on neither screen, so the first in the list is chosen. With no screens at all
    // there is no result, even if an ID was given.
    EXPECT_EQ(composerScreen({left, right}, std::nullopt, desktop::Point{-5, -5})->id, "L");
    EXPECT_FALSE(composerScreen({}, std::string("R"), std::nullopt));

    // A window that did not become key gets no focus request.
    rig.window->grantsKey = false;
    rig.composer->show(codex());
    rig.queue->drain();
    EXPECT_EQ(rig.composer->focusRequest.current(), 2);

    rig.composer->windowResignedKey();
    EXPECT_FALSE(rig.composer->isVisible());
    rig.composer->windowResignedKey();  // already hidden: nothing more to report
    // Three shows report true each time, though the window was already visible for the later two.
    // Hiding is reported once, and the second loss of key status adds nothing.
    EXPECT_EQ(visibility, (std::vector<bool>{true, true, true, false}));

    rig.composer->show(codex());
    EXPECT_TRUE(rig.composer->handleKey(ComposerKey::escape, false, false, false, {}));
    EXPECT_FALSE(rig.composer->isVisible());
    rig.composer->stop();
    EXPECT_EQ(rig.composer->window(), nullptr);
    EXPECT_EQ(rig.window->presents, 4);
}

TEST(ComposerWindowRules, AClosedWindowGoesAMomentLaterAndTheDraftStays) {
    Rig rig;
    rig.open(codex(), "还没发");
    // Kept only to compare addresses. It must not be dereferenced later, as the window may have
    // been destroyed by then.
    const ComposerWindow* first = rig.composer->window();
    ASSERT_TRUE(first);

    // Shown again before the moment passes: the same window.
    EXPECT_TRUE(rig.composer->handleKey(ComposerKey::escape, false, false, false, {}));
    rig.queue->advance(ConversationComposer::releaseDelay / 2);
    rig.open(codex());
    // The clock is now one and a half delays past the closing, beyond the time at which the first
    // release was due. The window survives only if showing it again cancelled that release.
    rig.queue->advance(ConversationComposer::releaseDelay);
    EXPECT_EQ(rig.composer->window(), first);

    // Closed for good: the window goes; the next show makes one, and the draft is still there.
    rig.composer->windowResignedKey();
    rig.queue->advance(ConversationComposer::releaseDelay);
    EXPECT_EQ(rig.composer->window(), nullptr);
    rig.open(codex());
    EXPECT_TRUE(rig.composer->window());
    EXPECT_TRUE(rig.window->visible);
    EXPECT_EQ(rig.composer->currentDraft(), "还没发");
}

TEST(ComposerWindowRules, ReturnSendsBeepsOrInsertsALineBreak) {
    Rig rig;
    int newlines = 0;
    // Counts the calls made to the callback that handleKey receives, so a line break can be told
    // from a beep or a send.
    auto newline = [&] { ++newlines; };
    rig.open(makeSession(CodingProvider::gemini, "g1"), "不能发");
    EXPECT_TRUE(rig.composer->handleKey(ComposerKey::returnKey, false, false, false, newline));
    EXPECT_EQ(rig.beeper->count(), 1);
    // Line breaks need no permission to send: both keys work in a Gemini session that can receive
    // nothing, and neither beeps.
    EXPECT_TRUE(rig.composer->handleKey(ComposerKey::returnKey, true, false, false, newline));
    EXPECT_TRUE(rig.composer->handleKey(ComposerKey::keypadEnter, false, true, false, newline));
    EXPECT_EQ(newlines, 2);
    // The result is false while composing, so the key goes on to the input method. Treating it as
    // handled would keep the user from accepting a candidate.
    EXPECT_FALSE(rig.composer->handleKey(ComposerKey::returnKey, false, false, true, newline));
    EXPECT_EQ(rig.beeper->count(), 1);

    rig.open(codex(), "能发");
    EXPECT_TRUE(rig.composer->handleKey(ComposerKey::keypadEnter, false, false, false, newline));
    rig.settle();
    EXPECT_EQ(rig.routes->codexCalls.size(), 1u);
}

// ---- What the view shows ----

TEST(ComposerViewRules, ConversationSpeakerAndPlace) {
    // With no transcript lines the view falls back on the session's last prompt and preview. A
    // preview that repeats the prompt is not shown twice, and any real lines replace the fallback
    // altogether.
    auto s = codex();
    s.lastPrompt = "修一下";
    s.preview = "修一下";
    EXPECT_EQ(ComposerView::conversation({}, s), std::vector<std::string>{"用户：修一下"});
    s.preview = "好的";
    EXPECT_EQ(ComposerView::conversation({}, s), (std::vector<std::string>{"用户：修一下", "助手：好的"}));
    EXPECT_EQ(ComposerView::conversation({"助手：已有"}, s), std::vector<std::string>{"助手：已有"});
    EXPECT_TRUE(ComposerView::conversation({}, std::nullopt).empty());

    std::vector<std::string> lines{"用户：一", "助手：二", "助手：三", "用户：四", "助手：五"};
    std::vector<bool> speakers;
    for (std::size_t i = 0; i < lines.size(); ++i) speakers.push_back(ComposerView::showsSpeaker(lines, i));
    // The name is not simply shown at each change of speaker: the user's line at index 3 follows
    // an assistant and has none, while the assistant's line after it has one, as does the very
    // first line.
    EXPECT_EQ(speakers, (std::vector<bool>{true, true, false, false, true}));

    struct Case {
        CodingProvider provider;
        std::string source;
        std::string label;
    };
    std::vector<Case> cases{
        {CodingProvider::codex, "desktop", "Codex App"}, {CodingProvider::codex, "app", "Codex · 来源未确认"},
        {CodingProvider::codex, "cli", "Codex CLI"},     {CodingProvider::claude, "background", "Claude Code · 后台"},
        {CodingProvider::claude, "", "Claude Code"},     {CodingProvider::gemini, "", "Gemini CLI"}};
    for (const auto& c : cases) {
        auto session = makeSession(c.provider, "x");
        session.source = c.source;
        EXPECT_EQ(ComposerView::sourceLabel(session), c.label);
    }
    // The trailing slash must not produce an empty name. A relative path is not accepted as a
    // project, and the projectless flag overrides whatever cwd still holds.
    s.cwd = "/work/app/";
    EXPECT_EQ(ComposerView::projectName(s), "app");
    s.cwd = "relative";
    EXPECT_EQ(ComposerView::projectName(s), "未指定项目");
    s.isProjectless = true;
    EXPECT_EQ(ComposerView::projectName(s), "临时会话");
}

// The queued text depends on the session too: only a running one can promise that the message
// follows the current turn. An idle or missing session gets the advice to open the original task.
TEST(ComposerViewRules, NoticeOfEachDeliveryState) {
    using ComposerView::NoticeTone;
    auto running = codex(CodingSessionStatus::running);
    auto idle = codex();
    EXPECT_FALSE(ComposerView::notice(ComposerDelivery::idle(), idle));
    EXPECT_EQ(ComposerView::notice(ComposerDelivery::sending(), idle),
              (ComposerView::Notice{"正在发送…", "arrow.up.circle", NoticeTone::quiet}));
    EXPECT_EQ(ComposerView::notice(ComposerDelivery::of(Kind::queued), running)->text,
              "已进入 Codex 队列；等待当前回合结束后处理。");
    EXPECT_EQ(ComposerView::notice(ComposerDelivery::of(Kind::queued), idle)->text,
              "已进入 Codex 队列；还未启动执行，可打开原任务继续。");
    EXPECT_EQ(ComposerView::notice(ComposerDelivery::of(Kind::queued), std::nullopt)->text,
              "已进入 Codex 队列；还未启动执行，可打开原任务继续。");
    EXPECT_EQ(ComposerView::notice(ComposerDelivery::of(Kind::typed), idle)->tone, NoticeTone::good);
    EXPECT_EQ(ComposerView::notice(ComposerDelivery::failed("断了"), idle),
              (ComposerView::Notice{"发送失败：断了", "exclamationmark.triangle", NoticeTone::warning}));
    // The uncertain notice adds advice against sending twice to the given text, while the failed
    // one puts a prefix in front of it.
    EXPECT_EQ(ComposerView::notice(ComposerDelivery::uncertain("可能到了。"), idle)->text,
              "可能到了。 请先在原任务核对，避免重复发送。");
}
