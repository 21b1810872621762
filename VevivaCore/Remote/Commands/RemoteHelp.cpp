/*
 * Builds a help card that depends on the state of one session and posts it to that session's
 * group. The work starts with a probe, run on the executor if there is one, that asks whether the
 * session can be stopped and whether it sits in a terminal. The answer returns through the main
 * queue, where the card text is put together from the pending request, session status, artifacts
 * and truncated replies. An outbox job then obtains the group and posts the card, falling back to
 * an ordinary message if either step fails.
 */
#include "VevivaCore/Remote/Commands/RemoteHelp.h"

#include "Platform/Log.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "VevivaCore/Remote/Reports/RemoteBoard.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

namespace veviva {

namespace {

// Gates the `/close` hint: a running session, or one in a status not listed here, doesn't get it.
bool helpSettled(CodingSessionStatus status) {
    return status == CodingSessionStatus::completed || status == CodingSessionStatus::failed ||
           status == CodingSessionStatus::interrupted || status == CodingSessionStatus::idle;
}

// The cut leaves room for the ellipsis, so the result never exceeds longestLabel characters: with
// a limit of 10, a label of 12 becomes 9 characters plus "…". Counting is by character, not byte,
// which matters for Chinese labels.
std::string helpOptionLabel(const std::string& label) {
    if (text::characterCount(label) <= RemoteHelp::longestLabel) return label;
    return text::prefix(label, RemoteHelp::longestLabel - 1) + "…";
}

// A request that can't be acted on from the phone gets only a muted note, whatever its kind. Kinds
// without their own case share the approve or refuse wording.
Mate::Markdown helpHint(const RemoteRequest& request, const RemoteChannel& channel) {
    if (!request.actionable) return channel.muted("只能在电脑上处理");
    switch (request.kind) {
    case PushKind::question: {
        // Only a single question with options can be spelled out. Several questions, or one
        // without options, fall through to the general answer hint.
        if (request.questions.size() == 1 && !request.questions[0].options.empty()) {
            const auto& question = request.questions[0];
            if (question.multiSelect) return "`/1 3` 选几项（按序号）";
            std::vector<Mate::Markdown> options;
            // Numbers shown are one-based, so options[0] appears as `/1`. Options past
            // optionsShown are left out of the hint.
            for (std::size_t i = 0; i < question.options.size() && i < RemoteHelp::optionsShown; ++i)
                options.push_back("`/" + Mate::untrusted(std::to_string(i + 1)) + "` " +
                                  RemoteBoard::outside(helpOptionLabel(question.options[i].label)));
            return Mate::Markdown::joined(options, "　");
        }
        return "`/1 3` 按序号回答，或 `/ans 文字`";
    }
    case PushKind::plan: return "`/y` 批准　`/n 原因` 退回";
    default: return "`/y` 同意　`/n 原因` 拒绝";
    }
}

}  // namespace

RemoteHelp::RemoteHelp(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue,
                       ReportServices services, Hooks hooks)
    : model_(model),
      delivery_(delivery),
      queue_(std::move(queue)),
      services_(std::move(services)),
      hooks_(std::move(hooks)) {}

// Ends the watches handed to pending callbacks, which test them before touching this object.
RemoteHelp::~RemoteHelp() { alive_.end(); }

// Takes the first 13 characters of a fresh UUID, in the usual text form eight digits, a hyphen and
// four more, so each card gets its own track.
std::string RemoteHelp::newTrack() { return trackPrefix + text::lowercasedASCII(uuid::make().substr(0, 13)); }

// Assembles up to three sections from the state at the time of the call; the probe supplies what
// had to be looked up off the main thread.
Mate::Markdown RemoteHelp::groupHelp(const CodingSession& session, RemoteMonitor& monitor, const Probe& probe) {
    const auto& channel = model_.channel();
    const auto held = hooks_.requests(monitor);
    // A plain pointer, null when the session has no pending request. It is used until the end of
    // the method, so `held` must stay in scope as long.
    const RemoteRequest* request = RemoteBoard::requestOf(*held, session);
    const Date now = model_.now();
    std::vector<Mate::Markdown> sections;
    // A section without lines is dropped together with its heading, so no bare heading reaches the
    // card.
    auto section = [&](const Mate::Markdown& heading, const std::vector<Mate::Markdown>& lines) {
        if (lines.empty()) return;
        sections.push_back(channel.muted(heading) + "\n" + Mate::Markdown::joined(lines, "\n"));
    };

    // A pending request replaces the status, age and context note, since the session is waiting
    // for the owner.
    const std::string state = request ? std::string("等你处理")
                                      : RemoteBoard::statusWord(session.status) + " " +
                                            RemoteSummary::age(session.lastActivityAt, now) +
                                            RemoteBoard::contextNote(monitor, session);
    std::vector<Mate::Markdown> now_;
    if (request) {
        now_.push_back("**" + RemoteBoard::outside(RemoteRequests::requestLine(*request)) + "**");
        now_.push_back(helpHint(*request, channel));
    }
    if (session.status == CodingSessionStatus::running)
        now_.push_back(probe.canStop ? Mate::Markdown("`/esc` 中断这一轮（同 `/stop`）")
                                     : channel.muted("跑在终端或别的客户端里，手机上停不了 · 去电脑上按 Esc"));
    // An entry with an empty list counts as no files, so `/get` is never offered with a count of
    // 0.
    if (auto files = monitor.artifacts().find(session.id()); files != monitor.artifacts().end() && !files->second.empty())
        now_.push_back("`/get` 取文件（" + Mate::untrusted(std::to_string(files->second.size())) + " 个）");
    if (delivery_.rests.contains(session.sessionID)) now_.push_back("`/more` 看被截断的回复");
    // Closing is offered only when nothing awaits an answer and the session has stopped working.
    if (!request && helpSettled(session.status)) now_.push_back("`/close` 关掉这个任务，归档并解散这个群");
    section("现在 · " + Mate::untrusted(state), now_);

    // The channel may need a mention before plain text. An empty one changes both the address line
    // and the section heading below.
    const std::string at = channel.at();
    const std::string mention = text::trimBlanksAndTabs(at);
    Mate::Markdown address = at.empty() ? Mate::Markdown("直接发文字") : Mate::untrusted(at) + "+ 文字";
    address += request ? Mate::Markdown(" → 发给它（先处理上面的请求）")
                       : Mate::Markdown(" → 助理先看：问进度、要文件、批准、中断它直接办，其余原话转给它");
    // The default holds for sessions outside a terminal; the probe's inTerminal replaces it with
    // examples that fit the provider.
    Mate::Markdown slash = channel.muted("它不在终端里，自己的斜杠命令要去它的界面用");
    if (probe.inTerminal)
        slash = (session.provider == CodingProvider::claude ? Mate::Markdown("`/rename 新名字`、`/compact`")
                                                            : Mate::Markdown("`/compact`、`/status`")) +
                " 等它自己的命令原样交给它，它停下时执行；和上面重名的多写一个斜杠，如 `//help`";
    section(at.empty() ? Mate::Markdown("说话") : "说话 · 都要先 " + Mate::untrusted(mention), {address, slash});

    section("其他", {"`/show` 看现状：状态、你上一句、它最后的回复", "看全部 `/list` · 开新任务 `/new` · 问助理 → 去单聊",
                     channel.muted("任务结束且终端关闭一小时后群自动解散（单聊发 `/list` 时立即解散）")});
    return Mate::Markdown::joined(sections, "\n\n");
}

// Returns before anything is posted. The session is copied into each step, because the caller's
// reference may be gone by the time they run.
void RemoteHelp::postHelpCard(const CodingSession& session, RemoteMonitor&) {
    auto alive = alive_.watch();
    auto probeDone = [this, alive, session](Probe probe) {
        if (!alive) return;
        // Fetched anew, since the monitor may have gone while the probe ran; without one no card
        // is sent.
        auto monitor = model_.monitor();
        if (!monitor) return;
        const std::string track = newTrack();
        const Mate::Markdown body = groupHelp(session, *monitor, probe);
        const std::string title =
            "这个群 = " + hooks_.code(RemoteLetters::sessionPrefix + session.id()) + " · " +
            RemoteBoard::outside(RemoteBoard::shortTitle(services_, session.title, RemoteBoard::titleLimit)).text();
        // Track, title and body are fixed before queueing, so a card that waits in the outbox
        // shows the state at probe time. Every path through the job must call `finish`, and does
        // so with nothing even after a failure, because the fallback message stands in for the
        // card.
        delivery_.enqueue([this, alive, session, track, title, body](RemoteOutbox::Finish finish) {
            if (!alive) return finish(std::nullopt);
            // Tests `alive` itself, so the callbacks below may call it without checking first.
            auto fallback = [this, alive, session, body, finish](const std::string& why) {
                if (alive) {
                    Log::error("remote", "help card: " + why);
                    delivery_.say("help", body, std::nullopt, session);
                }
                finish(std::nullopt);
            };
            hooks_.group(session, [this, alive, track, title, body, finish, fallback](RemoteResult<Mate::Group> made) {
                if (auto* failure = std::get_if<Mate::Failure>(&made)) return fallback(failure->message);
                if (!alive) return finish(std::nullopt);
                model_.channel().postCard(track, title, body, {}, std::get<Mate::Group>(made),
                                          [finish, fallback](RemoteResult<RemoteDone> posted) {
                                              if (auto* failure = std::get_if<Mate::Failure>(&posted))
                                                  return fallback(failure->message);
                                              finish(std::nullopt);
                                          });
            });
        });
    };
    // ps and the Codex registry block: looked at off the main thread.
    auto look = [session, canStop = services_.canStop, inTerminal = services_.inTerminal, queue = queue_,
                 probeDone = std::move(probeDone)] {
        // An unset service counts as no. This lambda holds copies of the services and the queue,
        // so it doesn't read members from the executor's thread; `probeDone` is only called from
        // the queue.
        Probe probe{canStop && canStop(session), inTerminal && inTerminal(session)};
        queue->post([probeDone, probe] { probeDone(probe); });
    };
    // Without an executor the probe blocks the calling thread, but its result still goes through
    // the queue.
    if (services_.executor) services_.executor->run(std::move(look));
    else look();
}

}  // namespace veviva
