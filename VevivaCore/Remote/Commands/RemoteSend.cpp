/*
 * Carries a command from the phone into one session as typed text, a resumed or new turn, or an
 * interrupt. The public calls check what can be checked at once, hand the blocking call to
 * reach_.offMain, and report from its completion, where the monitor is fetched again because it
 * may be gone by then. send picks its road by provider and, for Claude, by capability; stop looks
 * for a verified terminal unless the session has a Claude job ID, and otherwise goes through
 * stopOffTerminal. The work run off the main thread captures roads and plain copies rather than
 * this, so only the completions touch the object.
 */
#include "VevivaCore/Remote/Commands/RemoteSend.h"

#include "Platform/Log.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Monitor/MonitorTypes.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"

namespace veviva {

namespace {

// A typed slash command must not land in the middle of a turn, so passThrough asks for one of
// these statuses first. A status not listed here counts as busy.
bool sendSettled(CodingSessionStatus status) {
    return status == CodingSessionStatus::completed || status == CodingSessionStatus::failed ||
           status == CodingSessionStatus::interrupted || status == CodingSessionStatus::idle;
}

Mate::Markdown sendText(const std::string& plain) { return Mate::untrusted(plain); }

std::string sendDeliveryText(CodexConversationDelivery delivery) {
    switch (delivery) {
    case CodexConversationDelivery::steeredActiveTurn: return "steered into the running turn";
    case CodexConversationDelivery::startedNewTurn: return "new turn";
    case CodexConversationDelivery::queuedForNextTurn: return "queued for the next turn";
    }
    // Reached when the value matches no case above. With no default label, compilers can still
    // warn when a new enumerator is left out.
    return "new turn";
}

const char* const sendExternalReason =
    "这段 Claude 对话在编辑器里，或无法核对它所在的终端。Zadadizu 只能把消息输入 tmux、kitty 或 WezTerm 中核对过的窗格，请复制草稿后在原处发送。";
const char* const sendUnavailableReason = "无法确认 Claude 后台任务的身份或状态，未发送消息。";

}  // namespace

RemoteSend::RemoteSend(RemoteReach reach) : reach_(std::move(reach)) {}

// Ends the lifetime that the offMain calls here watch: their completions use this, directly or
// through lambdas such as succeeded and refreshed.
RemoteSend::~RemoteSend() { alive_.end(); }

void RemoteSend::install(RemoteHandlers& handlers) {
    // The methods below dereference roads unchecked, so the handlers are filled in only when both
    // roads and executor exist; otherwise they stay as they were.
    if (!reach_.roads || !reach_.executor) return;
    // The three handlers hold a plain this with no lifetime check, so they must not be called once
    // this object is destroyed.
    handlers.passThrough = [this](const std::string& slash, const CodingSession& session, RemoteMonitor& monitor) {
        passThrough(slash, session, monitor);
    };
    handlers.send = [this](const std::string& message, const CodingSession& session, RemoteMonitor& monitor) {
        send(message, session, monitor);
    };
    handlers.stop = [this](const CodingSession& session, RemoteMonitor& monitor) { stop(session, monitor); };
}

std::string RemoteSend::code(const CodingSession& session) const {
    return reach_.code(RemoteLetters::sessionPrefix + session.id());
}

void RemoteSend::say(const std::string& title, const Mate::Markdown& markdown, const CodingSession& session) {
    reach_.delivery.say(title, markdown, std::nullopt, session);
}

// A path with a space is put in double quotes so that it still reads as one path in the
// space-separated note: /a/x.png and /b/my y.png become /a/x.png "/b/my y.png". Without files the
// message is returned unchanged, with no empty note.
std::string RemoteSend::withFiles(const std::string& message, const std::vector<std::string>& files) {
    if (files.empty()) return message;
    std::string note;
    for (const auto& file : files) {
        if (!note.empty()) note += " ";
        note += file.find(' ') != std::string::npos ? "\"" + file + "\"" : file;
    }
    return message + "\n\n（附件，已存在这台电脑上：" + note + "）";
}

// MARK: - Agent slash commands

void RemoteSend::passThrough(const std::string& slash, const CodingSession& session, RemoteMonitor&) {
    const std::string letter = code(session);
    // Only this excerpt appears in replies; the full slash text is what gets typed.
    const Mate::Markdown shown = "`" + sendText(BarkPush::excerpt(slash, 40)) + "`";
    auto roads = reach_.roads;
    // Made now and not in the completion, because the reporter keeps the echo setting that
    // RemoteDelivery has at this moment.
    auto report = reach_.delivery.later(session);
    // The terminal is confirmed through the process table, which may block.
    reach_.offMain<std::optional<std::string>>(
        alive_.watch(), [roads, session] { return roads->verifiedTTY(session); },
        [this, slash, session, letter, shown, report, roads](std::optional<std::string> tty) {
            auto monitor = reach_.model.monitor();
            // If the monitor went away during the lookup, the command ends here: nothing is typed
            // and nothing is reported.
            if (!monitor) return;
            if (!tty)
                return report(
                    "✗", "✗ " + sendText(letter) + " 不在终端里运行，" + shown + " 这类命令只能在它自己的终端或界面里用");
            // A request still waiting for an answer blocks the command even when the status looks
            // settled. Requests are read from the monitor as it is now, after the terminal lookup.
            bool waits = false;
            for (const auto& request : monitor->waitingRequests())
                if (request.session && request.session->id() == session.id()) waits = true;
            if (!sendSettled(session.status) || waits)
                return report("✗", "✗ " + sendText(letter) + " 正在忙或在等你处理，等它停下再发 " + shown);
            // Only the provider is logged; the command text stays out of the log.
            Log::notice("remote", "pass through " + std::string(rawValue(session.provider)));
            reach_.offMain<ClaudeTerminalJump::Result>(
                alive_.watch(), [roads, slash, session] { return roads->sends().typeIntoTerminal(slash, session); },
                [this, session, letter, shown, report](ClaudeTerminalJump::Result result) {
                    if (result.isMatched()) {
                        // Records when the owner last acted on this session from the phone;
                        // succeeded in send does the same. A failed attempt leaves the old time.
                        reach_.model.engaged[session.sessionID] = reach_.model.now();
                        report("sent", "✓ " + sendText(letter) + " 已交给 " + shown + "（" + sendText(result.text) + "）");
                    } else {
                        report("✗", "✗ " + sendText(result.text));
                    }
                    // The refresh follows both outcomes, and the monitor is fetched once more
                    // because typing was a second wait.
                    if (auto monitor = reach_.model.monitor()) monitor->refresh();
                });
        });
}

// MARK: - Sending

void RemoteSend::send(const std::string& message, const CodingSession& session, RemoteMonitor& monitor) {
    const std::string letter = code(session);
    // The first request pending for this session ends the send, and the reply gives its label and
    // code so it can be answered. This stands before the provider switch, so it holds whatever the
    // agent.
    for (const auto& request : monitor.waitingRequests()) {
        if (!request.session || request.session->id() != session.id()) continue;
        return say("✗",
                   "✗ " + sendText(letter) + " has a pending " + sendText(std::string(request.label())) + " `" +
                       sendText(reach_.code(request.key)) + "` · answer it first",
                   session);
    }
    const std::vector<std::string> files = reach_.model.files(session);
    // This is the text the immediate roads send. The queue branch further down stores the bare
    // message instead, so the note is not baked into waiting text.
    const std::string full = withFiles(message, files);
    // Copied now, since the model's flag may have changed by the time a completion runs.
    const bool quiet = reach_.model.quiet;
    auto report = reach_.delivery.later(session);
    // Shared by the Codex, Claude background and Claude terminal roads. Attachments are dropped
    // only here, so a failed send keeps them for another try, and only the files listed when the
    // send began are dropped.
    auto succeeded = [this, files, session, quiet, letter, report](const std::string& what) {
        reach_.model.dropAttachments(files);
        reach_.model.engaged[session.sessionID] = reach_.model.now();
        auto monitor = reach_.model.monitor();
        if (monitor) monitor->markRead(session);
        // Quiet silences the success line alone; failures are still reported, and the session is
        // marked read and refreshed either way.
        if (!quiet) {
            Mate::Markdown line = "✓ → " + sendText(letter) + " · " + sendText(what);
            if (!files.empty()) line += " · +" + sendText(std::to_string(files.size())) + " files";
            report("sent", line);
        }
        if (monitor) monitor->refresh();
    };
    auto failed = [letter, report](const std::string& why) {
        report("✗", "✗ send to " + sendText(letter) + " failed: " + sendText(why));
    };
    auto roads = reach_.roads;

    switch (session.provider) {
    case CodingProvider::gemini:
    case CodingProvider::cursor:
        return say("✗", "✗ " + sendText(std::string(rawValue(session.provider))) + " is read-only from Zadadizu", session);
    case CodingProvider::codex: {
        if (!canQueueAnswer(session))
            return say("✗", "✗ " + sendText(letter) + ": unverified codex session, send from the computer", session);
        const auto home = monitor.codexHome();
        // Either sign is enough to interject: a turn held through roads, or a running status in
        // the monitor. Only when both say no does the message continue the conversation as usual.
        const bool running =
            roads->sends().heldTurnRuns(home, session.sessionID) || session.status == CodingSessionStatus::running;
        const auto mode = running ? CodexConversationSendMode::interject : CodexConversationSendMode::continueConversation;
        reach_.offMain<ComposerCodexResult>(
            alive_.watch(),
            [roads, home, thread = session.sessionID, full, mode] {
                return roads->sends().sendCodex(home, thread, full, mode);
            },
            [succeeded, failed](ComposerCodexResult result) {
                // The mode above is a request; the delivery in the result says what really
                // happened, and the owner is told that. Without a delivery the send counts as
                // failed and the description gives the reason.
                if (result.delivery) return succeeded(sendDeliveryText(*result.delivery));
                failed(result.description);
            });
        return;
    }
    // Claude leaves the switch and is sorted by capability below; the other cases have all
    // returned.
    case CodingProvider::claude: break;
    }

    switch (roads->sends().claudeCapability(session)) {
    case ClaudeMessageCapability::readyBackground: {
        const auto home = monitor.claudeHome();
        reach_.offMain<std::optional<std::string>>(
            alive_.watch(),
            [roads, home, full, session] { return roads->sends().sendClaudeBackground(home, full, session); },
            [succeeded, failed](std::optional<std::string> error) {
                // The optional carries an error, so an empty one means success. The Claude and
                // Codex stop calls below follow the same convention.
                if (error) return failed(*error);
                succeeded("resumed in the background");
            });
        return;
    }
    case ClaudeMessageCapability::readyTerminal:
        reach_.offMain<ClaudeTerminalJump::Result>(
            alive_.watch(), [roads, full, session] { return roads->sends().typeIntoTerminal(full, session); },
            [succeeded, failed](ClaudeTerminalJump::Result result) {
                if (result.isMatched()) return succeeded("typed into " + result.text);
                failed(result.text);
            });
        return;
    case ClaudeMessageCapability::busyTerminal:
    case ClaudeMessageCapability::busyBackground: {
        // The plain text waits; its files stay and go with it when it is sent.
        auto& queued = reach_.delivery.queued[session.sessionID];
        // Indexing creates the list for the first message. The count in the reply is taken after
        // this line, so a second waiting message is reported as 2. RemoteDelivery::flushQueued
        // looks the entry up by the same sessionID and sends it once Claude is ready.
        queued.push_back(message);
        return say(
            "queued",
            "⏳ " + sendText(letter) + " 正忙 · 已排队 " + sendText(std::to_string(queued.size())) + " 条，空闲后自动发出",
            session);
    }
    case ClaudeMessageCapability::externalSession:
        return say("✗", "✗ " + sendText(letter) + ": " + sendText(sendExternalReason), session);
    case ClaudeMessageCapability::unavailable:
        return say("✗", "✗ " + sendText(letter) + ": " + sendText(sendUnavailableReason), session);
    }
}

// MARK: - Stopping

void RemoteSend::stop(const CodingSession& session, RemoteMonitor& monitor) {
    const std::string letter = code(session);
    auto report = reach_.delivery.later(session);
    // A job ID leads straight to the background road, with no terminal lookup. The reporter is
    // passed along so that its echo setting stays the one from when the command arrived.
    if (session.claudeJobID) return stopOffTerminal(session, monitor, letter, report);
    auto roads = reach_.roads;
    reach_.offMain<std::optional<std::string>>(
        alive_.watch(), [roads, session] { return roads->verifiedTTY(session); },
        [this, session, letter, report, roads](std::optional<std::string> tty) {
            auto monitor = reach_.model.monitor();
            if (!monitor) return;
            if (!tty) return stopOffTerminal(session, *monitor, letter, report);
            // Esc goes only to a running turn; at an idle prompt there is no turn to interrupt.
            if (session.status != CodingSessionStatus::running) return report("✗", "✗ " + sendText(letter) + " 没在跑");
            reach_.offMain<ClaudeTerminalJump::Result>(
                alive_.watch(), [roads, session] { return roads->interrupt(session); },
                [this, letter, report](ClaudeTerminalJump::Result result) {
                    if (result.isMatched())
                        report("stopped", "✓ 已在终端里按 Esc 中断 " + sendText(letter) + " 这一轮 · 直接发消息可以接着说");
                    else report("✗", "✗ " + sendText(result.text));
                    if (auto monitor = reach_.model.monitor()) monitor->refresh();
                });
        });
}

// Handles a session that has a Claude job ID or no verified terminal. What can be stopped from
// here is a busy Claude background job or a Codex turn held through roads; the rest is refused
// with a reply saying why.
void RemoteSend::stopOffTerminal(const CodingSession& session, RemoteMonitor& monitor, const std::string& letter,
                                 const Reporter& report) {
    const Mate::Markdown elsewhere = "✗ " + sendText(letter) + " 跑在终端或别的客户端里，手机上停不了 · 去电脑上按 Esc";
    const Mate::Markdown idle = "✗ " + sendText(letter) + " 没在跑";
    auto roads = reach_.roads;
    // Used after a successful stop only; the error paths return before reaching it, unlike the
    // terminal road in stop, which refreshes either way.
    auto refreshed = [this] {
        if (auto monitor = reach_.model.monitor()) monitor->refresh();
    };
    switch (session.provider) {
    case CodingProvider::claude: {
        if (!session.claudeJobID) return report("✗", elsewhere);
        // A job that is not busy in the background has nothing to stop, so it is answered as idle
        // instead of being sent a stop.
        if (roads->sends().claudeCapability(session) != ClaudeMessageCapability::busyBackground) return report("✗", idle);
        const auto home = monitor.claudeHome();
        reach_.offMain<std::optional<std::string>>(
            alive_.watch(), [roads, home, session] { return roads->stopClaude(home, session); },
            [letter, report, refreshed](std::optional<std::string> error) {
                if (error) return report("✗", "✗ 停止 " + sendText(letter) + " 失败：" + sendText(*error));
                report("stopped", "✓ 已停止 " + sendText(letter) + " · 直接发消息可以接着说");
                refreshed();
            });
        return;
    }
    case CodingProvider::codex: {
        const auto home = monitor.codexHome();
        // Unlike send, this ignores the monitor's status: a turn may be running somewhere else,
        // and only a held one can be interrupted through roads.
        if (!roads->sends().heldTurnRuns(home, session.sessionID))
            return report("✗", "✗ " + sendText(letter) + " 不是 Zadadizu 开的 Codex 回合，或没在跑 · 去电脑上停");
        reach_.offMain<std::optional<std::string>>(
            alive_.watch(), [roads, home, thread = session.sessionID] { return roads->interruptCodex(home, thread); },
            [letter, report, refreshed](std::optional<std::string> error) {
                if (error) return report("✗", "✗ 中断 " + sendText(letter) + " 失败：" + sendText(*error));
                report("stopped", "✓ 已中断 " + sendText(letter) + " 这一轮 · 直接发消息可以接着说");
                refreshed();
            });
        return;
    }
    case CodingProvider::gemini:
    case CodingProvider::cursor: return report("✗", elsewhere);
    }
}

}  // namespace veviva
