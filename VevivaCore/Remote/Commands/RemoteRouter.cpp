/*
 * Turns an incoming message into one action. process settles whom the message concerns, has
 * attached files received first, then hands a command to run or other words to text; run prepares
 * the surroundings and dispatch picks the branch for the command's type. For a message from a task
 * group, model_.focus and model_.inGroup describe that group until the message is finished, and
 * the branches read them to find the session meant. The work itself is done by rooms_, decisions_
 * and the handler table, whose entries may be empty and are tested before use.
 */
#include "VevivaCore/Remote/Commands/RemoteRouter.h"

#include "Platform/Log.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Support/Uuid.h"

#include <array>

namespace veviva {

namespace {

// Mutes the desktop's interface sounds for one command, on every way out.
class Muted {
public:
    // A null sound is accepted and makes the object do nothing.
    explicit Muted(InterfaceSound* sound) : sound_(sound), was_(sound && sound->muted()) {
        if (sound_) sound_->setMuted(true);
    }
    // Puts back the earlier state instead of unmuting. When one command runs another through the
    // handler table, the inner object restores "muted" and the outer one restores what the owner
    // had.
    ~Muted() {
        if (sound_) sound_->setMuted(was_);
    }
    // A copy would restore the state a second time, at the wrong moment.
    Muted(const Muted&) = delete;
    Muted& operator=(const Muted&) = delete;

private:
    InterfaceSound* sound_;
    bool was_;
};

// Merges the lambdas into one overload set for std::visit, which then picks by the type held. A
// command type that no lambda accepts fails to compile, so a new one cannot be forgotten in
// dispatch.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// clang before 17 deduces no aggregate's template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The kinds that allow and deny may settle; questions are kept apart and go through the answer
// command.
const std::set<PushKind> decisions{PushKind::approval, PushKind::plan};
const std::set<PushKind> questionsOnly{PushKind::question};

}  // namespace

RemoteRouter::RemoteRouter(RazuvuVuzi& model, RemoteDelivery& delivery, RemoteHandlers& handlers, RemoteRooms& rooms,
                           RemoteDecisions& decisions, std::shared_ptr<MainQueue> queue,
                           std::shared_ptr<InterfaceSound> interfaceSound)
    : model_(model),
      delivery_(delivery),
      handlers_(handlers),
      rooms_(rooms),
      decisions_(decisions),
      queue_(std::move(queue)),
      interfaceSound_(std::move(interfaceSound)) {}

// Ends the watches held by posted and waiting callbacks, which then skip the router but still
// report their message as done.
RemoteRouter::~RemoteRouter() { alive_.end(); }

// The stored lambdas hold a plain this without a lifetime check, so these entries must not be
// called once the router is destroyed.
void RemoteRouter::install(RemoteHandlers& handlers) {
    handlers.enter = [this](const CodingSession& session, RemoteMonitor& monitor, std::optional<Mate::Markdown> note) {
        rooms_.enter(session, monitor, note);
    };
    handlers.run = [this](const RemoteCommand& command) { run(command); };
}

std::string RemoteRouter::caseName(const RemoteCommand& command) {
    // The order must match the alternatives of RemoteCommand::Value, because index() selects the
    // name. The array takes its size from the variant: a surplus name does not compile, but a
    // missing one leaves a null pointer at the end, so add a name with each new alternative, at
    // the same position.
    static constexpr std::array<const char*, std::variant_size_v<RemoteCommand::Value>> names{
        "enter",    "allow", "deny",      "answer", "send", "ask",  "show", "stop",     "fetch", "newTask",
        "newDraft", "close", "closeIdle", "notify", "bind", "exit", "more", "newUsage", "list",  "help"};
    return names[command.value.index()];
}

std::string RemoteRouter::newCardID() { return "veviva-new-" + uuid::make().substr(0, 8); }

Mate::Markdown RemoteRouter::helpText(bool groupMode) {
    // Both tables are built on the first call and reused afterwards.
    static const std::vector<Mate::Markdown> grouped{
        "**单聊 = 总控台 + 助理**；每个任务有自己的群「[A•项目] 会话标题」，它的审批、提问、回复都在群里",
        "",
        "- 直接说话 → AI 助理（替你审批、转达、开任务）",
        "- `/list` — 全部任务看板，点「进群」直达任务的群；顺手解散不在列表里的任务群",
        "- `/new [cc|cx] [完全访问|正常访问] 项目 指令` — 开新任务，群建好后去群里聊；只发 `/new` 列出各项目的快捷入口",
        "- `/close [b]` — 关闭做完的任务：归档并解散它的群；只发 `/close` 列出可关的；`/close 3h`（`30m`、`2d`）关掉超过这么久没动的全部",
        "",
        "**不进群处理任务**（带字母；结果和详情在它的群，这里回一行）",
        "- `/y c`、`/n c [原因]`、`/ans c 2` — 批准、拒绝、回答",
        "- `/b 内容` 给 b 发一句 · `/esc b` 中断 · `/get b [n|关键词]` 取文件（关键词按文件名找它产出过的）",
        "- `/b`、`/show b` — 把 b 的现状发到它的群（还没有群就建一个）；在群里只发 `/show` 看这个任务的现状",
        "- `/off` / `/on` — 关 / 开主动通知（审批、完成、进度、看板，省接口额度），命令照常回",
        "- 图片 / 文件 / 语音 → 存到 ~/Downloads/Zadadizu，随下一条消息交给任务",
    };
    static const std::vector<Mate::Markdown> lobby{
        "**进出 session**（像 attach / detach 一个终端）",
        "- `/a` 或看板里的「进入」— 进入 session a，回一张卡：状态、你上一句、它最后的回复、待处理的请求；再发 `/a` 刷新这张卡",
        "- 进入后**直接发消息 = 发给 a**：助理先看一眼，问进度、要文件这类它直接回，其余原话转给 a",
        "- `/q` — 退出，回到大厅；30 分钟没发消息自动退出",
        "- 大厅里的话交给 AI 助理；在 session 里想问助理用 `/ai 问题`",
        "",
        "**命令**（都以 / 开头，大小写都行；不带 / 的都是普通消息；不写字母时作用于当前 session）",
        "- `/list` — session 看板，实时更新",
        "- `/y` / `/n [原因]` — 批准 / 拒绝请求；`/y c` 指定请求",
        "- `/1`、`/1 3` — 回答提问；`/ans c 2`、`/ans c 文字` 指定提问",
        "- `/b 内容` — 只给 b 发一句，不切换",
        "- `/more` — 被截断的回复，接着往下看",
        "- `/get [b] [n]` — 把 session 产出的文件发到手机",
        "- `/show [b]` — 看现状（同 `/b`）",
        "- `/esc [b]`（同 `/stop`）— 中断正在跑的这一轮：在 tmux、kitty 或 WezTerm 里按 Esc，或停 Zadadizu 开的 Codex、Claude 后台任务",
        "- `/new [cc|cx] [完全访问|正常访问] 项目 指令` — 开新 session 并进入（不写时按电脑上新建任务面板上次的选择）；只发 `/new` 列出各项目的快捷入口",
        "- `/close [b]` — 关闭做完的 session（在 Zadadizu 归档）；只发 `/close` 列出可关的",
        "- `/off` / `/on` — 关 / 开主动通知（省接口额度），命令照常回",
        "- 图片 / 文件 / 语音 → 存到 ~/Downloads/Zadadizu，随下一条消息交给 session",
    };
    Mate::Markdown text;
    for (const auto& line : groupMode ? grouped : lobby) text += line + "\n";
    // The extra newline leaves a blank line, so the quick links that follow start a paragraph of
    // their own.
    return text + "\n";
}

void RemoteRouter::unsupported() { delivery_.say("✗", "✗ 暂不支持"); }

void RemoteRouter::lost(const std::string& code) {
    delivery_.say("✗", "✗ no session `" + Mate::untrusted(code) + "` · `/list`");
}

void RemoteRouter::needsLetter(const std::string& word) {
    // The word goes into both hints: "esc" with task groups gives "/esc b" for the lobby and
    // "/esc" for the session's own group.
    const Mate::Markdown w = Mate::untrusted(word);
    if (delivery_.groupMode()) delivery_.say(word, "单聊里要带字母：`/" + w + " b` · 或在它的群里发 `/" + w + "`");
    else delivery_.say(word, "不在 session 里：`/" + w + " b`，或先 `/b` 进入");
}

// A given code is final: if it names no session, the owner is told so and focus is not tried, so a
// mistyped letter cannot act on the entered session. Callers just stop on an empty result, since
// the reply has already been sent here.
std::optional<CodingSession> RemoteRouter::resolve(const std::optional<std::string>& code, const std::string& word,
                                                   RemoteMonitor& monitor) {
    if (code) {
        auto session = rooms_.session(*code, monitor);
        if (!session) lost(*code);
        return session;
    }
    std::optional<CodingSession> session;
    // A focus whose session is no longer live counts as no session.
    if (model_.focus) session = rooms_.liveSession(*model_.focus);
    if (!session) needsLetter(word);
    return session;
}

// Every path has to call done, directly or through finish. The early returns may call done itself
// because focus and inGroup have not been set at that point.
void RemoteRouter::process(const RemoteInbox::Message& message, std::function<void()> done) {
    // Comes first, so the message that follows the idle time is no longer taken as words for the
    // session just left.
    if (message.idle && model_.focus) rooms_.leave(true);
    // A confirmation card's link comes back as its text: it goes where a press on the card goes.
    if (message.incoming.files.empty() && handlers_.assistantLink &&
        handlers_.assistantLink(message.incoming.text, message.incoming.senderID))
        return done();
    if (message.room) {
        if (!rooms_.liveSession(*message.room)) {
            // The group of a session that is gone: only its own reply, nothing else of the message.
            if (handlers_.goneGroup) handlers_.goneGroup(*message.room, message.command);
            return done();
        }
        // Makes commands without a letter mean this group's session. It holds for this message
        // only and is undone in finish.
        model_.focus = message.room;
        model_.inGroup = true;
    }
    auto alive = alive_.watch();
    // Only a group message resets focus; after a lobby message the entered session stays entered.
    // done is called even when the router is gone, so the caller is not left waiting.
    auto finish = [this, alive, room = message.room, done] {
        if (alive && room) {
            model_.focus.reset();
            model_.inGroup = false;
        }
        done();
    };
    auto rest = [this, alive, message, finish] {
        // Receiving files may end after the router has been destroyed, so this is checked before
        // any member is used.
        if (!alive) return finish();
        if (message.command) {
            // Set only for a command typed in the lobby while task groups are on, and cleared as
            // soon as run returns, so later deliveries do not inherit it.
            delivery_.echo = !message.room && delivery_.groupMode();
            run(*message.command);
            delivery_.echo = false;
            return finish();
        }
        text(message, finish);
    };
    if (message.incoming.files.empty()) return rest();
    if (!handlers_.receive) {
        unsupported();
        // The files cannot be taken, but the words or the command sent with them are still
        // handled.
        return rest();
    }
    handlers_.receive(message.incoming.files, rest);
}

// The order of the checks decides the meaning: an agent's own slash command in its group, then an
// unknown "/" word, then a line for an open draft, then conversation. Were the first two swapped,
// the agent's commands would be refused as unknown.
void RemoteRouter::text(const RemoteInbox::Message& message, std::function<void()> finish) {
    const std::string& written = message.incoming.text;
    auto monitor = model_.monitor();
    if (message.room && monitor) {
        if (auto slash = RemoteCommand::passThrough(written))
            if (auto session = rooms_.liveSession(*message.room)) {
                if (handlers_.passThrough) handlers_.passThrough(*slash, *session, *monitor);
                else unsupported();
                return finish();
            }
    }
    // Refused here so that a mistyped command is not passed on as ordinary words.
    if (RemoteCommand::normalized(written).starts_with("/")) {
        delivery_.say("✗", "✗ 不认识的命令 `" + Mate::untrusted(BarkPush::excerpt(written, 30)) + "` · " +
                               Mate::link("/help", "/help"));
        return finish();
    }
    // A message of files alone has no text and ends here, after the files were received.
    if (written.empty() || !monitor) return finish();
    // A draft takes the line only outside a group and only while the assistant is off. With the
    // assistant on, the same line goes to converse, even with a draft open.
    if (!message.room && handlers_.draftOpen && handlers_.draftOpen() &&
        !(handlers_.assistantOn && handlers_.assistantOn())) {
        if (handlers_.fillDraft) handlers_.fillDraft(written, *monitor);
        else unsupported();
        return finish();
    }
    if (!handlers_.converse) {
        unsupported();
        return finish();
    }
    std::optional<CodingSession> session;
    if (model_.focus) session = rooms_.liveSession(*model_.focus);
    // finish is handed over, not called, so for a group message focus and inGroup stay set until
    // converse reports that it is done.
    handlers_.converse(written, session, finish);
}

void RemoteRouter::run(const RemoteCommand& command) {
    auto monitor = model_.monitor();
    // Without a monitor there are no sessions to act on, and the command is dropped without a
    // reply.
    if (!monitor) return;
    // Lasts until run returns and so covers dispatch, but not what dispatch posts to the queue for
    // later.
    const Muted muted(interfaceSound_.get());
    Log::notice("remote", "command " + caseName(command));
    const bool lobbyOnly = std::holds_alternative<RemoteCommand::Ask>(command.value) ||
                           std::holds_alternative<RemoteCommand::NewTask>(command.value) ||
                           std::holds_alternative<RemoteCommand::NewDraft>(command.value) ||
                           std::holds_alternative<RemoteCommand::NewUsage>(command.value) ||
                           std::holds_alternative<RemoteCommand::List>(command.value);
    if (lobbyOnly && model_.inGroup) {
        // Taken before the reset below, which would otherwise lose which group the command came
        // from.
        model_.spared = model_.focus;
        // Sent while the model still describes the group. After the reset, dispatch runs the
        // command as if it had been typed in the lobby.
        delivery_.say("→", "→ 结果在单聊 · 看全部、开新任务、问助理都在单聊");
        model_.focus.reset();
        model_.inGroup = false;
    }
    dispatch(command, *monitor);
}

// A branch that finds no session or request ends the command. Where resolve or pending did the
// lookup, the branch adds no message of its own.
void RemoteRouter::dispatch(const RemoteCommand& command, RemoteMonitor& monitor) {
    auto alive = alive_.watch();
    // The assistant answers later, outside this command.
    auto converseLater = [this, alive](std::string words, std::optional<CodingSession> session) {
        // The session is passed by value because, by the time this runs, finish may already have
        // cleared the focus of a group message. The completion is empty since the message itself
        // was finished with the command.
        queue_->post([this, alive, words = std::move(words), session] {
            if (!alive) return;
            if (handlers_.converse) handlers_.converse(words, session, [] {});
            else unsupported();
        });
    };
    auto focused = [this]() -> std::optional<CodingSession> {
        return model_.focus ? rooms_.liveSession(*model_.focus) : std::nullopt;
    };
    std::visit(
        Overloaded{
            [&](const RemoteCommand::Enter& c) {
                // The code may also be that of a waiting request, which then leads to the
                // request's session.
                if (auto session = rooms_.session(c.code, monitor)) rooms_.enter(*session, monitor, std::nullopt);
                else lost(c.code);
            },
            [&](const RemoteCommand::Allow& c) {
                if (auto request = decisions_.pending(c.code, decisions, monitor, false))
                    decisions_.decide(*request, true, "", monitor);
            },
            [&](const RemoteCommand::Deny& c) {
                if (auto request = decisions_.pending(c.code, decisions, monitor, false))
                    decisions_.decide(*request, false, c.reason, monitor);
            },
            [&](const RemoteCommand::Answer& c) {
                // Without a code this first asks whether any question is pending. If none is, the
                // text goes to converse together with the focused session; if one is, or a code
                // was given, the lookup below selects the request.
                if (!c.code && !decisions_.pending(std::nullopt, questionsOnly, monitor, true))
                    return converseLater(c.text, focused());  // nothing to answer: ordinary talk
                if (auto request = decisions_.pending(c.code, questionsOnly, monitor, false))
                    decisions_.answer(*request, c.text, monitor);
            },
            [&](const RemoteCommand::Send& c) {
                auto session = rooms_.session(c.code, monitor);
                if (!session) return lost(c.code);
                if (handlers_.send) handlers_.send(c.message, *session, monitor);
                else unsupported();
            },
            [&](const RemoteCommand::Ask& c) { converseLater(c.text, std::nullopt); },
            [&](const RemoteCommand::Show& c) {
                // Same path as entering, except that the letter may be left out. Without task
                // groups this also makes the session the entered one.
                if (auto session = resolve(c.code, "show", monitor)) rooms_.enter(*session, monitor, std::nullopt);
            },
            [&](const RemoteCommand::Stop& c) {
                auto session = resolve(c.code, "esc", monitor);
                if (!session) return;
                if (handlers_.stop) handlers_.stop(*session, monitor);
                else unsupported();
            },
            [&](const RemoteCommand::Fetch& c) {
                auto session = resolve(c.code, "get", monitor);
                if (!session) return;
                if (handlers_.fetch) handlers_.fetch(*session, c.index, c.name, monitor);
                else unsupported();
            },
            [&](const RemoteCommand::NewTask& c) {
                if (handlers_.draftNew) handlers_.draftNew(c.project, c.prompt, c.agent, c.fullAccess, monitor);
                else unsupported();
            },
            [&](const RemoteCommand::NewDraft& c) {
                // Shares draftNew with the full form. Empty words are passed as no project at all,
                // not as a project with an empty name, and the prompt stays empty.
                if (!handlers_.draftNew) return unsupported();
                handlers_.draftNew(c.words.empty() ? std::nullopt : std::optional<std::string>(c.words), "", c.agent,
                                   c.fullAccess, monitor);
            },
            [&](const RemoteCommand::Close& c) {
                if (c.code) {
                    auto session = rooms_.session(*c.code, monitor);
                    if (!session) return lost(*c.code);
                    if (handlers_.close) handlers_.close(*session, monitor);
                    else unsupported();
                    return;
                }
                // A bare close acts on the focused session only inside its group. With a session
                // entered in the lobby it falls through to the list of closable ones, so the
                // entered session is not closed by accident.
                if (auto session = focused(); session && model_.inGroup) {
                    if (handlers_.close) handlers_.close(*session, monitor);
                    else unsupported();
                    return;
                }
                if (handlers_.closable) delivery_.say("close", handlers_.closable(monitor));
                else unsupported();
            },
            [&](const RemoteCommand::CloseIdle& c) {
                if (handlers_.closeIdle) handlers_.closeIdle(c.seconds, monitor);
                else unsupported();
            },
            [&](const RemoteCommand::Notify& c) {
                // Stored as "off", hence the negation. It has to change before scan below, which
                // would otherwise still run with notifications off.
                model_.settings().setNotifyOff(!c.on);
                if (c.on) {
                    // Said before the scan, so the notice is handed to delivery ahead of the
                    // requests it announces.
                    delivery_.say("on", "🔔 通知已打开 · 关掉期间还在等的请求马上补发");
                    model_.scan();  // what waited while notifications were off goes out now
                } else {
                    delivery_.say("off", "🔕 通知已关：审批、完成、进度、看板都不主动发了，命令照常回 · `/on` 打开");
                }
            },
            [&](const RemoteCommand::Bind&) { delivery_.say("bound", "already bound · unbind on the 电脑 to switch"); },
            [&](const RemoteCommand::Exit&) {
                // Passing false marks a typed exit, which is answered even when nothing is
                // entered. With task groups there is nothing to leave, so only a hint is sent.
                if (!delivery_.groupMode()) return rooms_.leave(false);
                delivery_.say("q", model_.inGroup
                                       ? Mate::Markdown("这个群就是这个任务，不用退出 · 回单聊找助理")
                                       : Mate::Markdown("单聊是总控台，不用退出 · 任务对话在各自的群里 · `/list` 看全部"));
            },
            [&](const RemoteCommand::More&) { rooms_.more(); },
            [&](const RemoteCommand::NewUsage&) {
                if (handlers_.newUsage) handlers_.newUsage(monitor);
                else unsupported();
            },
            [&](const RemoteCommand::List&) {
                if (handlers_.list) handlers_.list(monitor);
                else unsupported();
            },
            [&](const RemoteCommand::Help&) {
                // Inside a group the help is a card for that session; elsewhere it is the long
                // text for the current mode with the quick links after it.
                if (auto session = focused(); session && model_.inGroup) {
                    if (handlers_.postHelpCard) handlers_.postHelpCard(*session, monitor);
                    else unsupported();
                    return;
                }
                delivery_.say("help", helpText(delivery_.groupMode()) + RazuvuVuzi::quickLinks());
            },
        },
        command.value);
}

}  // namespace veviva
