/*
 * Routes replies to the phone, into a session's own group or the owner's direct chat, and keeps
 * text that has to wait. say builds title and body and enqueues the work; when that runs, deliver
 * picks the receiver and falls back to the owner if the group fails. later wraps say for answers
 * that arrive after slow work. queued and rests are keyed by session ID, and flushQueued checks
 * both against the monitor's current sessions. Work and channel callbacks can outlive this object,
 * so they test a lifetime watch before using it.
 */
#include "VevivaCore/Remote/Delivery/RemoteDelivery.h"

#include "Platform/Log.h"
#include "VevivaCore/Alerts/BarkPush.h"
#include "VevivaCore/Claude/ClaudeAgentControl.h"
#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Remote/Delivery/RemoteGroups.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"

namespace veviva {

namespace {

std::string withoutBold(std::string line) {
    // The search resumes where the pair was removed, so "****a" ends as "a", while a single
    // asterisk is left in place.
    for (auto at = line.find("**"); at != std::string::npos; at = line.find("**", at)) line.erase(at, 2);
    return line;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

RemoteDelivery::RemoteDelivery(RazuvuVuzi& model, RemoteOutbox& outbox, Hooks hooks)
    : model_(model), outbox_(outbox), hooks_(std::move(hooks)) {}

RemoteDelivery::~RemoteDelivery() { alive_.end(); }

// Redaction comes first, then the Markdown treatment, and the result goes back to a plain string
// because titles, group names and prefixes are built from it.
std::string RemoteDelivery::projectOf(const CodingSession& session) {
    return Mate::untrusted(redaction::redact(SessionLabels::projectName(session))).text();
}

std::string RemoteDelivery::titleOf(const CodingSession& session) {
    return session.title.empty() ? std::string("未命名任务") : Mate::untrusted(redaction::redact(session.title)).text();
}

// Evaluated afresh on each call, so the answer can change between say and the moment its queued
// work reaches deliver.
bool RemoteDelivery::groupMode() { return model_.settings().perTaskGroups().current() && model_.channel().groupsReady(); }

// Finds the session the owner is currently in by matching model_.focus against the monitor's
// sessions. There is no result when the focus is unset or empty, or when its session has gone.
std::optional<CodingSession> RemoteDelivery::entered() {
    auto monitor = model_.monitor();
    if (!monitor || !model_.focus || model_.focus->empty()) return std::nullopt;
    for (const auto& session : monitor->sessions())
        if (session.sessionID == *model_.focus) return session;
    return std::nullopt;
}

// Takes one of three routes: a named person gets the text as it is; a session in group mode gets
// it in its group; otherwise it goes to the owner under a header line. Without configuration, or
// without an owner for the last two, it returns silently.
void RemoteDelivery::say(const std::string& title, const Mate::Markdown& text, const std::optional<std::string>& to,
                         const std::optional<CodingSession>& about, const std::optional<CodingProvider>& agent,
                         const std::optional<Mate::Markdown>& header, std::function<void()> sent) {
    auto alive = alive_.watch();
    if (to) {
        if (!model_.configured()) return;
        enqueue([this, alive, title, text, person = *to, sent](RemoteOutbox::Finish finish) {
            // Each path calls finish, with an error text on failure and nothing otherwise, even if
            // this object has gone by the time the work runs.
            if (!alive) return finish(std::nullopt);
            deliver(title, text, person, std::nullopt, [finish, sent](RemoteResult<std::optional<RemoteSent>> result) {
                auto* failure = std::get_if<Mate::Failure>(&result);
                if (!failure && sent) sent();
                finish(failure ? std::optional<std::string>(failure->message) : std::nullopt);
            });
        });
        return;
    }
    if (model_.ownerID().empty() || !model_.configured()) return;
    std::optional<CodingSession> session = about;
    // A message that names neither a session nor an agent is taken to be about the session in
    // focus, if there is one.
    if (!session && !agent) session = entered();

    // Turns finish into the completion shared by the group and owner routes. A send can succeed
    // without a reference, and then the delivered hook is skipped although sent still runs.
    auto watched = [this, alive, session, sent](RemoteOutbox::Finish finish) {
        return [this, alive, session, sent, finish](RemoteResult<std::optional<RemoteSent>> result) {
            if (auto* failure = std::get_if<Mate::Failure>(&result)) return finish(failure->message);
            const auto& reference = std::get<std::optional<RemoteSent>>(result);
            if (session && reference && alive && hooks_.delivered) hooks_.delivered(*session, *reference);
            if (sent && alive) sent();
            finish(std::nullopt);
        };
    };

    if (session && groupMode()) {
        // The pointer line is enqueued ahead of the group message itself.
        if (echo) echoLine(text.text(), *session);
        const std::string groupTitle = hooks_.code(*session) + " " + title;
        enqueue([this, alive, groupTitle, text, session, watched](RemoteOutbox::Finish finish) {
            if (!alive) return finish(std::nullopt);
            deliver(groupTitle, text, std::nullopt, session, watched(finish));
        });
        return;
    }

    Mate::Markdown body;
    // The arrow marks the session that is in focus.
    if (session && model_.focus == session->sessionID) body += "▶ ";
    body += header ? *header : tag(session, agent);
    body += "\n\n";
    body += text;
    // The owner's chat mixes sessions, so the title names the project too. With project web, code
    // A3 and title done, this gives "web/A3 done", where the group title above is "A3 done".
    const std::string lobbyTitle = session ? projectOf(*session) + "/" + hooks_.code(*session) + " " + title : title;
    enqueue([this, alive, lobbyTitle, body, watched](RemoteOutbox::Finish finish) {
        if (!alive) return finish(std::nullopt);
        deliver(lobbyTitle, body, std::nullopt, std::nullopt, watched(finish));
    });
}

void RemoteDelivery::deliver(const std::string& title, const Mate::Markdown& text, const std::optional<std::string>& to,
                             const std::optional<CodingSession>& in, RemoteCompletion<std::optional<RemoteSent>> done) {
    if (to) return model_.channel().send(title, text, RemotePerson{*to}, std::move(done));
    if (in && groupMode()) {
        auto alive = alive_.watch();
        // Used both when the group cannot be made and when sending into it fails. If this object
        // is gone, the original error goes to done instead, since a second send would need the
        // model.
        auto fallback = [this, alive, title, text, session = *in, done](const std::string& error) {
            if (!alive) return done(Mate::Failure{error});
            Log::error("remote", "group: " + error);
            // The group itself would have shown which session this is; in the owner's chat the tag
            // has to say it. The redacted error is added below the text.
            const Mate::Markdown body = tag(session, std::nullopt) + "\n\n" + text + "\n\n（群消息没发出去：" +
                                        Mate::untrusted(redaction::redact(error)) + "）";
            // With no session passed, this second call goes to the owner directly and cannot come
            // back into the group branch.
            deliver(title, body, std::nullopt, std::nullopt, done);
        };
        group(*in, [this, alive, title, text, done, fallback](RemoteResult<Mate::Group> made) {
            if (auto* failure = std::get_if<Mate::Failure>(&made)) return fallback(failure->message);
            // The group was made but the sender is gone, so nothing is sent; done gets a success
            // without a reference.
            if (!alive) return done(std::optional<RemoteSent>());
            model_.channel().send(title, text, std::get<Mate::Group>(made),
                                  [done, fallback](RemoteResult<std::optional<RemoteSent>> result) {
                                      if (auto* failure = std::get_if<Mate::Failure>(&result))
                                          return fallback(failure->message);
                                      done(std::move(result));
                                  });
        });
        return;
    }
    model_.channel().send(title, text, RemotePerson{model_.ownerID()}, std::move(done));
}

// Looks in order at the hook, the stored groups and the channel. A failed creation stores nothing,
// so the next message for the session tries again.
void RemoteDelivery::group(const CodingSession& session, RemoteCompletion<Mate::Group> done) {
    if (hooks_.group) return hooks_.group(session, std::move(done));
    if (auto found = model_.groups().find(session.sessionID); found != model_.groups().end()) return done(found->second);
    auto alive = alive_.watch();
    model_.channel().createGroup(Mate::groupName(projectOf(session), titleOf(session)), model_.ownerID(),
                                 [this, alive, key = session.sessionID, done](RemoteResult<Mate::Group> made) {
                                     if (auto* group = std::get_if<Mate::Group>(&made); group && alive) {
                                         // Read again after the wait, so groups stored in the
                                         // meantime are kept when the whole map is set back.
                                         auto groups = model_.groups();
                                         groups[key] = *group;
                                         model_.setGroups(std::move(groups));
                                     }
                                     done(std::move(made));
                                 });
}

// The returned function may run long after the command ended, so it holds its own copy of the
// session and the echo setting from its creation. It turns echo off around say to keep say from
// adding a pointer, restores it, and adds one itself if echo was on at creation.
std::function<void(const std::string&, const Mate::Markdown&)> RemoteDelivery::later(const CodingSession& session) {
    auto alive = alive_.watch();
    return [this, alive, session, echoed = echo](const std::string& title, const Mate::Markdown& text) {
        if (!alive) return;
        const bool wasEcho = echo;
        echo = false;  // the pointer below is this reporter's own, whatever the router set since
        say(title, text, std::nullopt, session);
        echo = wasEcho;
        if (echoed && alive) echoLine(text.text(), session);
    };
}

void RemoteDelivery::echoLine(std::string_view text, const CodingSession& session) {
    std::string line;
    std::size_t start = 0;
    // Scans for the first line that is not blank once its bold marks are gone: a blank line
    // followed by "**Done**" yields "Done". At the last line, min turns npos into the text's size,
    // and start then moves past the end and stops the loop. If all lines are blank, the excerpt is
    // empty but the pointer still goes out.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string piece = withoutBold(std::string(text.substr(start, end - start)));
        if (!blank(piece)) {
            line = std::move(piece);
            break;
        }
        start = end + 1;
    }
    const std::string title = "→ " + hooks_.code(session);
    // Built before the work is queued, so it uses the group name and link known at this moment; a
    // session whose group is not stored yet gets the title from RemoteGroups and no link.
    const Mate::Markdown body = Mate::untrusted(BarkPush::excerpt(redaction::redact(line), 60)) + " · 详情在群「" +
                                Mate::untrusted(groupName(session)) + "」" + joinLink(session);
    if (!model_.configured()) return;
    auto alive = alive_.watch();
    enqueue([this, alive, title, body, owner = model_.ownerID()](RemoteOutbox::Finish finish) {
        if (!alive) return finish(std::nullopt);
        // The owner is passed as an explicit person, which keeps deliver out of the group branch
        // even in group mode.
        deliver(title, body, owner, std::nullopt, [finish](RemoteResult<std::optional<RemoteSent>> result) {
            auto* failure = std::get_if<Mate::Failure>(&result);
            finish(failure ? std::optional<std::string>(failure->message) : std::nullopt);
        });
    });
}

std::string RemoteDelivery::groupName(const CodingSession& session) const {
    if (auto found = model_.groups().find(session.sessionID); found != model_.groups().end()) return found->second.name;
    return RemoteGroups::title(session);
}

// Comes back empty when no group is stored, the channel has no link, or webLink yields nothing, so
// the caller can append it without checking.
Mate::Markdown RemoteDelivery::joinLink(const CodingSession& session) const {
    const auto found = model_.groups().find(session.sessionID);
    if (found == model_.groups().end()) return {};
    const auto url = model_.channel().groupLink(found->second);
    if (!url) return {};
    const auto link = Mate::webLink("进群", *url);
    return link ? Mate::Markdown(" · ") + *link : Mate::Markdown();
}

Mate::Markdown RemoteDelivery::tag(const std::optional<CodingSession>& session, const std::optional<CodingProvider>& agent) {
    if (!session && !agent && groupMode()) return "[Zadadizu] 助理";
    if (!session)
        return Mate::prefix(std::nullopt, std::nullopt, std::nullopt,
                            agent ? std::optional<std::string>(std::string(rawValue(*agent))) : std::nullopt);
    return Mate::prefix(projectOf(*session), hooks_.code(*session), titleOf(*session),
                        std::string(rawValue(session->provider)));
}

// done is called on each path: a failed group is logged and replaced by the owner, or by a person
// with an empty ID if this object has gone.
void RemoteDelivery::target(const CodingSession& session, std::function<void(RemoteTarget)> done) {
    if (!groupMode()) return done(RemotePerson{model_.ownerID()});
    auto alive = alive_.watch();
    group(session, [this, alive, done](RemoteResult<Mate::Group> made) {
        if (auto* group = std::get_if<Mate::Group>(&made)) return done(*group);
        Log::error("remote", "group: " + std::get<Mate::Failure>(made).message);
        done(RemotePerson{alive ? model_.ownerID() : std::string()});
    });
}

// An absent rest means the latest reply fit on one page, so an older remainder is dropped and
// cannot be shown as part of the new one.
void RemoteDelivery::keepRest(const CodingSession& session, const std::optional<std::string>& rest) {
    if (!rest) {
        rests.erase(session.sessionID);
        return;
    }
    rests[session.sessionID] = {session, *rest};
    lastCut = session.sessionID;
}

Mate::Markdown RemoteDelivery::page(std::string_view reply, const CodingSession& session) {
    // Redacted before it is cut, so the stored remainder is redacted too and no secret is split
    // across two pages before redaction sees it.
    const std::string text = redaction::redact(reply);
    const std::size_t length = text::characterCount(text);
    if (length <= pageLength) {
        keepRest(session, std::nullopt);
        return Mate::quote(text);
    }
    const std::string first = text::prefix(text, pageLength);
    // Lengths are counted in characters, but first.size() is in bytes, which is what substr needs
    // to continue exactly after the prefix. A reply 30 characters over pageLength is announced as
    // having 30 left.
    keepRest(session, text.substr(first.size()));
    return Mate::quote(first) + "\n\n…还有 " + Mate::untrusted(std::to_string(length - pageLength)) + " 字 · " +
           Mate::link("/more", "/more");
}

void RemoteDelivery::flushQueued(RemoteMonitor& monitor) {
    // The rest of a reply goes with its session.
    if (!rests.empty())
        std::erase_if(rests, [&](const auto& entry) {
            return std::none_of(monitor.sessions().begin(), monitor.sessions().end(),
                                [&](const CodingSession& s) { return s.sessionID == entry.first; });
        });
    if (queued.empty()) return;
    const auto waiting = hooks_.waitingSessions ? hooks_.waitingSessions() : std::set<std::string>{};
    const auto& sessions = monitor.sessions();
    for (auto it = queued.begin(); it != queued.end();) {
        const auto found =
            std::find_if(sessions.begin(), sessions.end(), [&](const CodingSession& s) { return s.sessionID == it->first; });
        if (found == sessions.end()) {
            // Counted before the erase, which destroys the list. The session no longer exists, so
            // the waiting messages are dropped and the owner is told how many.
            const std::size_t count = it->second.size();
            it = queued.erase(it);
            say("✗", "✗ 排队的 " + Mate::untrusted(std::to_string(count)) + " 条没发出：session 已不在");
            continue;
        }
        const auto capability = ClaudeAgentControl::messageCapability(*found);
        const bool ready =
            capability == ClaudeMessageCapability::readyBackground || capability == ClaudeMessageCapability::readyTerminal;
        // A session that is still busy, has a request waiting, or has no send hook keeps its
        // messages for the next flush.
        if (!ready || waiting.contains(found->id()) || !hooks_.sendInto) {
            ++it;
            continue;
        }
        std::string joined;
        // The waiting messages go out as one, with a blank line between them: "fix a" and "then b"
        // become a single two-paragraph message.
        for (const auto& text : it->second) joined += (joined.empty() ? "" : "\n\n") + text;
        // Copied, and the entry removed, before the hook runs: the hook may change the monitor's
        // list that found points into, and anything it queues again must not be erased afterwards.
        const CodingSession session = *found;
        it = queued.erase(it);
        hooks_.sendInto(session, joined);
    }
}

}  // namespace veviva
