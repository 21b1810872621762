/*
 * Resolves letter codes to sessions and builds the state card sent for one. enter gathers what the
 * main thread knows into a shared snapshot, has the reply read on the executor, comes back through
 * the queue for an optional digest and ends in sendCard, so the card shows the state at the time
 * of asking although it goes out later. model_.focus holds the sessionID of the entered session:
 * enter sets it without task groups, leave clears it, and more reads it to choose the cut reply to
 * page. Callbacks that return later check alive_ before they touch the object.
 */
#include "VevivaCore/Remote/Commands/RemoteRooms.h"

#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "VevivaCore/Remote/Reports/RemoteSituation.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"

#include <cmath>

namespace veviva {

// What the card shows, as it was when the owner asked.
struct RemoteRooms::Snapshot {
    // A copy, because the reply is read after enter has returned and the caller's reference may be
    // gone by then.
    CodingSession session;
    bool groupMode = false;
    std::string code;
    std::optional<std::string> left;  // the code of the session the lobby left for this one
    std::string state;
    std::string age;
    // Either empty or a ready piece of the facts line with its own separator, such as " · ctx
    // 14%", so sendCard can append it without a check.
    std::string context;
    std::optional<std::string> activity;
    // The first request found for this session; a second one of the same session appears neither
    // here nor in others.
    std::optional<RemoteRequest> waiting;
    // Requests of other sessions, and those that carry no session.
    std::vector<RemoteRequest> others;
    std::optional<Mate::Markdown> note;
};

namespace {

// Outside text on one line, redacted and cut, as card text.
Mate::Markdown shown(std::string_view text, std::size_t limit) {
    // Redaction comes before the cut, so it sees the whole text and not a secret split at the
    // limit.
    return Mate::untrusted(BarkPush::excerpt(redaction::redact(text), limit));
}

}  // namespace

RemoteRooms::RemoteRooms(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue,
                         std::shared_ptr<BackgroundExecutor> executor, Hooks hooks)
    : model_(model),
      delivery_(delivery),
      queue_(std::move(queue)),
      executor_(std::move(executor)),
      hooks_(std::move(hooks)) {}

// Callbacks still queued hold a watch on alive_ and return early once it has ended, instead of
// using a destroyed object.
RemoteRooms::~RemoteRooms() { alive_.end(); }

// Matches on sessionID, which is what model_.focus holds, not on id(), from which session codes
// are made; the two must not be swapped.
std::optional<CodingSession> RemoteRooms::liveSession(const std::string& id) const {
    auto monitor = model_.monitor();
    if (!monitor) return std::nullopt;
    for (const auto& session : monitor->sessions())
        if (session.sessionID == id) return session;
    for (const auto& session : monitor->liveSessions())
        if (session.sessionID == id) return session;
    return std::nullopt;
}

// The code is first turned into a key through model_.codes. A key with the session prefix is
// compared with the prefix plus id() and is not tried as a request; another key is looked up among
// the requests the hook returns now, so the code of a request that has left that list gives
// nothing. A request without a session gives nothing either.
std::optional<CodingSession> RemoteRooms::session(const std::string& code, RemoteMonitor& monitor) const {
    auto found = model_.codes.find(code);
    if (found == model_.codes.end()) return std::nullopt;
    const std::string& key = found->second;
    if (key.starts_with(RemoteLetters::sessionPrefix)) {
        for (const auto& session : monitor.sessions())
            if (RemoteLetters::sessionPrefix + session.id() == key) return session;
        for (const auto& session : monitor.liveSessions())
            if (RemoteLetters::sessionPrefix + session.id() == key) return session;
        return std::nullopt;
    }
    for (const auto& request : hooks_.requests(monitor))
        if (request.key == key) return request.session;
    return std::nullopt;
}

void RemoteRooms::enter(const CodingSession& session, RemoteMonitor& monitor, const std::optional<Mate::Markdown>& note) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->session = session;
    snapshot->note = note;
    snapshot->groupMode = delivery_.groupMode();
    snapshot->code = hooks_.code(RemoteLetters::sessionPrefix + session.id());
    // Has to run before focus is overwritten below, or the previous session would be lost.
    // Entering the same session again, to refresh its card, leaves this empty.
    if (!snapshot->groupMode && model_.focus)
        if (auto previous = liveSession(*model_.focus); previous && previous->sessionID != session.sessionID)
            snapshot->left = hooks_.code(RemoteLetters::sessionPrefix + previous->id());

    // An empty focus also counts as different. "/show c" typed in the lobby therefore sends a
    // pointer, while "/show" in the group of c does not, because there the router has set focus to
    // that session.
    if (snapshot->groupMode && model_.focus != session.sessionID) {
        // The owner asked from the lobby or another group: tell where the card went.
        auto alive = alive_.watch();
        const std::string code = snapshot->code;
        // Making the group is allowed only inside an outbox job, hence the enqueue. Each path has
        // to end in finish, with the failure's message or with nothing, and on success that
        // happens only when the pointer's own delivery reports back.
        delivery_.enqueue([this, alive, session, code](RemoteOutbox::Finish finish) {
            if (!alive) return finish(std::nullopt);
            hooks_.group(session, [this, alive, session, code, finish](RemoteResult<Mate::Group> made) {
                if (auto* failure = std::get_if<Mate::Failure>(&made)) return finish(failure->message);
                // Checked again because making the group may take a while, and by then this object
                // or the configuration may be gone.
                if (!alive || !model_.configured()) return finish(std::nullopt);
                const Mate::Markdown text = "→ 已把 " + Mate::untrusted(code) + " 的现状发到群「" +
                                            Mate::untrusted(hooks_.groupName(session)) +
                                            "」，它会排到消息列表最上面 · 在群里 " + Mate::untrusted(model_.channel().at()) +
                                            "说话" + delivery_.joinLink(session);
                delivery_.deliver("→", text, model_.ownerID(), std::nullopt,
                                  [finish](RemoteResult<std::optional<RemoteSent>> result) {
                                      auto* failure = std::get_if<Mate::Failure>(&result);
                                      finish(failure ? std::optional<std::string>(failure->message) : std::nullopt);
                                  });
            });
        });
    }
    // With task groups focus is left alone: RemoteRouter::process sets it for the length of one
    // group message and clears it afterwards.
    if (!snapshot->groupMode) model_.focus = session.sessionID;
    model_.engaged[session.sessionID] = model_.now();
    monitor.markRead(session);

    snapshot->state = std::string(RemoteSituation::statusWord(session.status));
    snapshot->age = RemoteSummary::age(session.lastActivityAt, model_.now());
    // Shown only below 15 and rounded down: 14.7 left gives "ctx 14%", and exactly 15 gives
    // nothing.
    if (auto left = monitor.contextLeft(session.id()); left && *left < 15.0)
        snapshot->context = " · ctx " + std::to_string(static_cast<long long>(std::floor(*left))) + "%";
    if (session.status == CodingSessionStatus::running) snapshot->activity = monitor.activity(session.id());
    for (const auto& request : hooks_.requests(monitor)) {
        if (request.session && request.session->id() == session.id()) {
            if (!snapshot->waiting) snapshot->waiting = request;
        } else {
            snapshot->others.push_back(request);
        }
    }

    // The reply is read off the main thread, then retold by the AI when it can.
    auto alive = alive_.watch();
    // The executor part uses copies of the reader and the queue and never touches this, whose
    // lifetime is checked only back on the main thread. From here on the snapshot must not be
    // written, since another thread may be reading it.
    auto read = [this, alive, snapshot, reader = hooks_.reply, queue = queue_] {
        std::string reply = reader ? reader(snapshot->session) : std::string();
        queue->post([this, alive, snapshot, reply = std::move(reply)] {
            if (!alive) return;
            if (!hooks_.digest) return sendCard(snapshot, reply, std::nullopt);
            hooks_.digest(reply, snapshot->session, [this, alive, snapshot, reply](std::optional<std::string> digest) {
                if (alive) sendCard(snapshot, reply, digest);
            });
        });
    };
    // Without an executor the blocking read runs on the main queue, still after enter has
    // returned.
    if (executor_) executor_->run(std::move(read));
    else queue_->post(std::move(read));
}

// Puts the card together from top to bottom: note, headline, quoted lines, waiting request, other
// requests, and what a plain message will do. A missing part drops out together with its blank
// line.
void RemoteRooms::sendCard(const std::shared_ptr<Snapshot>& s, const std::string& reply,
                           const std::optional<std::string>& digest) {
    const Mate::Markdown code = Mate::untrusted(s->code);
    Mate::Markdown text;
    if (s->note) text += *s->note + "\n\n";
    const Mate::Markdown facts =
        " · " + Mate::untrusted(s->state) + " · " + Mate::untrusted(s->age) + Mate::untrusted(s->context);
    if (s->groupMode) {
        text += "**" + code + " 现状**" + facts;
    } else {
        text += "**▶ 进入 " + code + "**" + facts;
        if (s->left) text += "（离开 " + Mate::untrusted(*s->left) + "）";
    }
    text += "\n\n";

    std::vector<std::string> lines;
    if (s->activity) lines.push_back("now: " + BarkPush::excerpt(*s->activity, 120));
    if (!s->session.lastPrompt.empty()) lines.push_back("你：" + BarkPush::excerpt(s->session.lastPrompt, 120));
    const std::string agent(rawValue(s->session.provider));
    // An empty digest counts as none, so the card falls back to the first longReply characters of
    // the reply itself.
    if (digest && !digest->empty()) lines.push_back(agent + "：" + *digest);
    else if (!reply.empty()) lines.push_back(agent + "：" + BarkPush::excerpt(reply, longReply));
    if (!lines.empty()) {
        std::string joined;
        for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
        text += Mate::quote(redaction::redact(joined), 1000) + "\n\n";
    }

    if (s->waiting) {
        const RemoteRequest& request = *s->waiting;
        // For a question the card shows just the first question's text; for other kinds it shows
        // the tool and its detail.
        const bool question = request.kind == PushKind::question;
        const std::string about = question ? (request.questions.empty() ? std::string() : request.questions.front().text)
                                           : request.tool + " " + request.detail;
        text += "⚠ 待处理 " + Mate::untrusted(request.label()) + " `" + Mate::untrusted(hooks_.code(request.key)) + "`：" +
                shown(about, 80) + "　";
        text += question ? Mate::Markdown("回 `/1` 作答") : Mate::link("/y", "/y") + " " + Mate::link("/n", "/n");
        text += "\n\n";
    }
    if (!s->groupMode && !s->others.empty()) {
        std::vector<Mate::Markdown> links;
        for (std::size_t i = 0; i < s->others.size() && i < 4; ++i) {
            const RemoteRequest& other = s->others[i];
            // The link shows the request's code but leads to its session, so tapping it enters
            // that session. A request without a session links to its own code.
            const std::string target =
                other.session ? hooks_.code(RemoteLetters::sessionPrefix + other.session->id()) : hooks_.code(other.key);
            links.push_back(Mate::link(hooks_.code(other.key), "/" + target) + " " + Mate::untrusted(other.label()));
        }
        text += "另外在等你：" + Mate::Markdown::joined(links, " · ") + "\n\n";
    }

    Mate::Markdown tail;
    // A digest replaces the agent's words, so the full reply is kept for "/more" even when it is
    // short. Without a digest, 300 characters fit and 301 bring the link.
    if ((digest && !digest->empty()) || text::characterCount(reply) > longReply) {
        delivery_.keepRest(s->session, reply);
        tail = " · " + Mate::link("/more", "/more") + " 看全文";
    }
    if (s->groupMode) text += Mate::untrusted(model_.channel().at()) + "说话 = 发给 " + code + tail;
    else text += "直接发消息 = 发给 " + code + " · " + Mate::link("/q", "/q") + " 退出" + tail + " · `/ai 问题` 问助理";

    auto alive = alive_.watch();
    std::optional<std::string> shownKey;
    if (s->waiting) shownKey = s->waiting->key;
    delivery_.say("▶ " + s->code, text, std::nullopt, s->session, std::nullopt, std::nullopt, [this, alive, shownKey] {
        // The card showed its request to the owner: a typed code may now decide it.
        if (shownKey && alive) model_.shownRequests.insert(*shownKey);
    });
}

// An automatic exit with no live session stays silent, while a typed "/q" is answered.
void RemoteRooms::leave(bool automatic) {
    auto monitor = model_.monitor();
    std::optional<CodingSession> entered;
    if (monitor && model_.focus) entered = liveSession(*model_.focus);
    // Cleared even when the session is no longer live, so that later messages are not tied to it.
    model_.focus.reset();
    if (!entered) {
        if (!automatic) delivery_.say("q", "不在 session 里 · 消息本来就交给助理");
        return;
    }
    const Mate::Markdown code = Mate::untrusted(hooks_.code(RemoteLetters::sessionPrefix + entered->id()));
    const Mate::Markdown text =
        automatic ? "◀ 已自动退出 " + code + "（30 分钟没操作）· 消息交给助理" : "◀ 退出 " + code + " · 消息交给助理";
    delivery_.say("◀ " + code.text(), text, std::nullopt, entered);
}

void RemoteRooms::more() {
    // lastCut counts only when nothing is entered. An entered session with no kept reply gets the
    // "nothing was cut" answer, not another session's text.
    const std::optional<std::string> id = model_.focus ? model_.focus : delivery_.lastCut;
    auto kept = id ? delivery_.rests.find(*id) : delivery_.rests.end();
    if (kept == delivery_.rests.end()) {
        delivery_.say("more", "没有被截断的回复");
        return;
    }
    // Copied out of the map, so both values stay valid even if paging changes or removes the
    // entry.
    const CodingSession session = kept->second.first;
    const std::string rest = kept->second.second;
    delivery_.say("more", delivery_.page(rest, session), std::nullopt, session);
}

}  // namespace veviva
