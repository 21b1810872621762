/*
 * Builds the task board card for the phone, sends it on request and keeps it current for a limited
 * time. `list` replaces the old board with a new one; `refresh`, called again and again, first
 * compares the remembered inputs through `see`, then the card without times, and only then
 * schedules an edit. Two forms of the card exist for this: the timed one is sent, the untimed one
 * is kept for comparison, so that a passing minute alone causes no update. Sending goes through
 * the delivery queue, and requests count as shown only once the channel reports success.
 */
#include "VevivaCore/Remote/Reports/RemoteBoard.h"

#include "VevivaCore/AI/ShortTitles.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/Uuid.h"

#include <cmath>
#include <ctime>

namespace veviva {

namespace {

Mate::Markdown boardCount(long long value) { return Mate::untrusted(std::to_string(value)); }

Mate::Card expiredBoard(const RemoteChannel& channel) {
    return Mate::Card{"Zadadizu 任务", {channel.muted("已过期 · 看下面新的看板")}};
}

}  // namespace

RemoteBoard::RemoteBoard(RazuvuVuzi& model, RemoteDelivery& delivery, std::shared_ptr<MainQueue> queue,
                         ReportServices services, Hooks hooks)
    : model_(model),
      delivery_(delivery),
      queue_(std::move(queue)),
      services_(std::move(services)),
      hooks_(std::move(hooks)) {}

// Work still queued checks `alive_` before it touches this object, so ending it here turns those
// callbacks into no-ops that at most finish their queue slot.
RemoteBoard::~RemoteBoard() { alive_.end(); }

// MARK: - Shared texts

std::string RemoteBoard::statusWord(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::running: return "在跑";
    case CodingSessionStatus::waiting: return "等你";
    case CodingSessionStatus::completed: return "已完成";
    case CodingSessionStatus::failed: return "失败";
    case CodingSessionStatus::interrupted: return "已中断";
    case CodingSessionStatus::idle:
    case CodingSessionStatus::unknown: return "空闲";
    }
    // Reached only by a value outside the enumerators; with no default case, the compiler can
    // point out a status added later.
    return "空闲";
}

std::optional<long long> RemoteBoard::contextLeft(RemoteMonitor& monitor, const std::string& id) {
    const auto& left = monitor.contextRemaining();
    auto found = left.find(id);
    // Nothing is reported unless the figure is below `lowContext`; written as a negation, the test
    // also rejects a value that is not a number.
    if (found == left.end() || !(found->second < lowContext)) return std::nullopt;
    // Whole percents keep the board steady: 12.9 and 12.1 both give 12, so `see` notices no change
    // between them.
    return static_cast<long long>(std::trunc(found->second));
}

std::string RemoteBoard::contextNote(RemoteMonitor& monitor, const CodingSession& session) {
    const auto left = contextLeft(monitor, session.id());
    if (!left) return {};
    return " · 上下文剩 " + std::to_string(*left) + "%";
}

std::string RemoteBoard::shortTitle(const ReportServices& services, const std::string& title, int limit) {
    const std::string text = title.empty() ? std::string("未命名任务") : title;
    if (services.shortTitle) return services.shortTitle(text, limit);
    if (text::characterCount(text) <= static_cast<std::size_t>(limit)) return text;
    return ShortTitles::fallback(ShortTitles::normalized(text), limit);
}

// The result points into `requests` and is valid only as long as that vector is alive and
// unchanged.
const RemoteRequest* RemoteBoard::requestOf(const std::vector<RemoteRequest>& requests, const CodingSession& session) {
    const std::string id = session.id();
    for (const auto& request : requests)
        if (request.session && request.session->id() == id) return &request;
    return nullptr;
}

RemoteBoard::FirstRequests RemoteBoard::firstRequests(const std::vector<RemoteRequest>& requests) {
    FirstRequests first;
    for (const auto& request : requests)
        if (request.session) first.try_emplace(request.session->id(), &request);
    return first;
}

// For text from sessions and requests. Redaction goes first so that it sees the plain text, before
// that is turned into Markdown.
Mate::Markdown RemoteBoard::outside(std::string_view text) { return Mate::untrusted(redaction::redact(text)); }

// MARK: - The card

std::string RemoteBoard::clock(Date now) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    if (!localtime_r(&seconds, &parts)) return "--:--";
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", parts.tm_hour, parts.tm_min);
    return text;
}

std::string RemoteBoard::sessionState(const CodingSession& session, RemoteMonitor& monitor, Date now, bool timed) const {
    std::string state = statusWord(session.status);
    // Age changes by itself as time passes, so only the timed form carries it.
    if (timed) state += " " + RemoteSummary::age(session.lastActivityAt, now);
    return state + contextNote(monitor, session);
}

std::vector<Mate::Markdown> RemoteBoard::answerLinks(const RemoteRequest& request) {
    // A request that can't be answered from here gets no links, and no code is asked for it.
    if (!request.actionable) return {};
    const std::string c = hooks_.code(request.key);
    switch (request.kind) {
    case PushKind::plan: return {Mate::link("批准", "/y " + c)};
    case PushKind::question: {
        // Links fit only one single-choice question. With several questions, multiple choice or no
        // options, the user is told to type the answer instead.
        if (request.questions.size() == 1 && !request.questions[0].multiSelect && !request.questions[0].options.empty()) {
            std::vector<Mate::Markdown> links;
            // At most four links, numbered from 1 as the command expects: six options give links 1
            // to 4, two options give 1 and 2.
            const std::size_t count = std::min<std::size_t>(4, request.questions[0].options.size());
            for (std::size_t i = 1; i <= count; ++i)
                links.push_back(Mate::link(std::to_string(i), "/ans " + c + " " + std::to_string(i)));
            return links;
        }
        return {"回 /ans " + Mate::untrusted(c) + " 序号"};
    }
    default: return {Mate::link("同意", "/y " + c), Mate::link("拒绝", "/n " + c)};
    }
}

Mate::Markdown RemoteBoard::go(const CodingSession& session) {
    // A session with a group gets a direct link to it, provided the channel has an address for it
    // and `webLink` accepts that address. Failing any of these, a command link with the session's
    // code takes its place.
    if (auto group = model_.groups().find(session.sessionID); group != model_.groups().end())
        if (auto url = model_.channel().groupLink(group->second))
            if (auto link = Mate::webLink("进群", *url)) return *link;
    const std::string label = delivery_.groupMode() ? "建群" : "进入";
    return Mate::link(label, "/" + hooks_.code(RemoteLetters::sessionPrefix + session.id()));
}

Mate::Markdown RemoteBoard::entry(const CodingSession& session, RemoteMonitor& monitor, const RemoteRequest* request,
                                  Date now, bool timed) {
    const auto& channel = model_.channel();
    const std::string code = hooks_.code(RemoteLetters::sessionPrefix + session.id());
    const Mate::Markdown head =
        "**" + Mate::untrusted(code) + "　" + outside(shortTitle(services_, session.title, titleLimit)) + "**";
    const Mate::Markdown project = Mate::untrusted(RemoteDelivery::projectOf(session));
    if (request) {
        // A pending request replaces the state line: the entry then shows what is asked, and its
        // answer links come before the link into the session.
        auto links = answerLinks(*request);
        links.push_back(go(session));
        return head + "\n" + channel.muted(project + " · " + outside(RemoteRequests::requestLine(*request))) + "\n" +
               Mate::Markdown::joined(links, "　");
    }
    return head + "　" + go(session) + "\n" +
           channel.muted(project + " · " + Mate::untrusted(sessionState(session, monitor, now, timed)));
}

bool RemoteBoard::see(RemoteMonitor& monitor, const std::vector<RemoteRequest>& requests,
                      const std::vector<const CodingSession*>& all, Seen& seen) {
    using reportsmemo::keep;
    // Every code is asked in the same order each pass (sessions, then requests): a missing one
    // is given out as it would be without what is remembered.
    bool changed = keep(seen.count, all.size());
    changed |= keep(seen.groupMode, delivery_.groupMode());
    // Only the sessions the card lists are compared in detail. Those beyond the limit matter
    // through their count alone.
    const std::size_t listed = std::min(all.size(), listedLimit);
    if (seen.listed.size() != listed) {
        seen.listed.resize(listed);
        changed = true;
    }
    const auto& unread = monitor.unreadIDs();
    const auto& groups = model_.groups();
    for (std::size_t i = 0; i < listed; ++i) {
        const CodingSession& session = *all[i];
        Seen::Listed& held = seen.listed[i];
        changed |= held.face.update(session, hooks_.code, model_.codes, services_, titleLimit);
        const std::string& id = held.face.id;
        changed |= held.state.update(session, contextLeft(monitor, id));
        changed |= keep(held.unread, unread.contains(id));
        changed |= keep(held.decision, monitor.awaitsDecision(session));
        const auto group = groups.find(session.sessionID);
        changed |= keep(held.grouped, group != groups.end());
        // "-" marks a group without a link, so the card is checked again once the channel can give
        // one.
        if (group != groups.end()) changed |= keep(held.link, model_.channel().groupLink(group->second).value_or("-"));
    }
    if (seen.requests.size() != requests.size()) {
        seen.requests.resize(requests.size());
        changed = true;
    }
    // Compared by position, so the same requests in another order may count as a change. That
    // costs one card build, and the comparison of the cards settles it.
    for (std::size_t i = 0; i < requests.size(); ++i)
        changed |= seen.requests[i].update(requests[i], &hooks_.code, model_.codes);
    return changed;
}

Mate::Card RemoteBoard::card(RemoteMonitor& monitor, bool timed, const std::optional<std::string>& note,
                             std::set<std::string>* shown) {
    const Date now = model_.now();
    const auto& channel = model_.channel();
    // The holder stays in scope for the whole build, as `requests` and the pointers in `first`
    // refer to what it holds.
    const auto held = hooks_.requests(monitor);
    const auto& requests = *held;
    const std::vector<const CodingSession*> all = monitor.orderedSessions();
    const std::size_t listed = std::min(all.size(), listedLimit);
    // Needed to split the requests: one that belongs to a listed session appears in that session's
    // entry, the others get a section of their own at the top.
    std::set<std::string> listedIDs;
    for (std::size_t i = 0; i < listed; ++i) listedIDs.insert(all[i]->id());

    Mate::Card card{"Zadadizu 任务", {}};
    auto section = [&](std::string_view title, const std::vector<Mate::Markdown>& entries) {
        if (entries.empty()) return;
        // A divider goes between sections, never before the first, and an empty section leaves no
        // trace.
        if (!card.parts.empty()) card.parts.emplace_back(Mate::Divider{});
        card.parts.emplace_back(
            channel.muted(Mate::untrusted(title) + " · " + boardCount(static_cast<long long>(entries.size()))));
        card.parts.emplace_back(Mate::Markdown::joined(entries, "\n"));
    };

    std::vector<Mate::Markdown> others;
    for (const auto& request : requests) {
        if (request.session && listedIDs.contains(request.session->id())) continue;
        // `shown` collects the keys that really appear on this card; the caller hands them to the
        // model after a successful send.
        if (shown) shown->insert(request.key);
        others.push_back("**" + Mate::untrusted(hooks_.code(request.key)) + "**　" +
                         outside(RemoteRequests::requestLine(request)) + "\n" +
                         Mate::Markdown::joined(answerLinks(request), "　"));
    }
    section("等你处理（不在列表里）", others);

    // An entry has room for one request, so a listed session shows its first.
    const FirstRequests first = firstRequests(requests);
    std::vector<Mate::Markdown> waiting, fresh, running, rest;
    const auto& unread = monitor.unreadIDs();
    for (std::size_t i = 0; i < listed; ++i) {
        const CodingSession& session = *all[i];
        const auto found = first.find(session.id());
        const RemoteRequest* request = found == first.end() ? nullptr : found->second;
        if (request && shown) shown->insert(request->key);
        Mate::Markdown line = entry(session, monitor, request, now, timed);
        // The order of these tests is the priority, and each session lands in exactly one section.
        // A running session with unread news goes under the news, and one that awaits a decision
        // goes first whatever its status.
        if (monitor.awaitsDecision(session) || session.status == CodingSessionStatus::waiting)
            waiting.push_back(std::move(line));
        else if (unread.contains(session.id())) fresh.push_back(std::move(line));
        else if (session.status == CodingSessionStatus::running) running.push_back(std::move(line));
        else rest.push_back(std::move(line));
    }
    section("等你处理", waiting);
    section("新动态", fresh);
    section("进行中", running);
    section("其他", rest);
    if (all.empty()) card.parts.emplace_back(Mate::Markdown("现在没有任务 · 点下方 /new 开一个"));

    std::vector<Mate::Markdown> footer;
    // `listed` never exceeds the number of sessions, so the difference can't wrap: 3 sessions over
    // the limit read as 3 more.
    if (all.size() > listed)
        footer.push_back("另有 " + boardCount(static_cast<long long>(all.size() - listed)) + " 个较早的任务没列出");
    // Clock time and usage stay out of the untimed card; otherwise almost every comparison would
    // find a difference.
    if (timed) {
        std::vector<Mate::Markdown> line{Mate::untrusted(clock(now)) + " 更新"};
        for (const auto& usage : monitor.displayedUsage(now)) {
            const auto windows = usage.current(now);
            // A provider with no current window is left out rather than shown as a bare name.
            if (windows.empty()) continue;
            Mate::Markdown meter = Mate::untrusted(rawValue(usage.provider));
            for (const auto& window : windows)
                meter += " " + Mate::untrusted(window.label) + " " + boardCount(std::llround(window.usedPercent)) + "%";
            line.push_back(meter);
        }
        footer.push_back(Mate::Markdown::joined(line, " · "));
    }
    if (note) footer.push_back(Mate::untrusted(*note));
    if (!footer.empty()) {
        card.parts.emplace_back(Mate::Divider{});
        card.parts.emplace_back(channel.muted(Mate::Markdown::joined(footer, "\n")));
    }
    return card;
}

// MARK: - Sending and keeping it current

void RemoteBoard::list(RemoteMonitor& monitor) {
    // Sweeping comes before the card is built, so the entries reflect the groups that remain.
    const int swept = hooks_.sweep ? hooks_.sweep(monitor) : 0;
    std::optional<std::string> note;
    if (swept >= 1) note = "已解散 " + std::to_string(swept) + " 个不在列表里的任务群";
    const Mate::Card untimed = card(monitor, false, std::nullopt);
    // Copied before `board_` is replaced, since the queued job still has to mark the old card as
    // expired.
    const std::optional<Board> old = board_;
    const Date now = model_.now();
    // The new board takes its place before it is sent, so a `refresh` in the meantime already
    // works on this one. Both times start now: one for the spacing of edits, one for the end of
    // live updates.
    board_ = Board{"veviva-board-" + text::lowercasedASCII(uuid::make().substr(0, 8)), untimed, now, now, {}};
    // The result doesn't matter here. The call fills the new board's memory, so the next `refresh`
    // reacts only to what changes from now on.
    see(monitor, *hooks_.requests(monitor), monitor.orderedSessions(), board_->inputs);
    closed_ = false;
    model_.boardOpen = true;
    auto alive = alive_.watch();
    delivery_.enqueue([this, alive, old, id = board_->id, untimed, note](RemoteOutbox::Finish finish) {
        if (!alive) return finish(std::nullopt);
        auto send = [this, alive, id, untimed, note, finish] {
            if (!alive) return finish(std::nullopt);
            std::set<std::string> shown;
            auto monitor = model_.monitor();
            // Built again when the queue reaches this job, so the card sent is current. Without a
            // monitor by then, the card from the time of the request goes out.
            const Mate::Card sent = monitor ? card(*monitor, true, note, &shown) : untimed;
            model_.channel().sendBoard(id, sent, model_.ownerID(),
                                       [this, alive, shown, finish](RemoteResult<RemoteDone> result) {
                                           if (auto* failure = std::get_if<Mate::Failure>(&result))
                                               return finish(failure->message);
                                           // Done only on success, and only if the board still
                                           // exists; `finish` is called either way so that the
                                           // queue moves on.
                                           if (alive) model_.shownRequests.insert(shown.begin(), shown.end());
                                           finish(std::nullopt);
                                       });
        };
        if (!old) return send();
        // A failed expiry leaves the old card as it was; the new board goes all the same.
        model_.channel().updateBoard(old->id, expiredBoard(model_.channel()), [send](RemoteResult<RemoteDone>) { send(); });
    });
}

void RemoteBoard::refresh(RemoteMonitor& monitor) {
    // Loading a channel's state forgets the board.
    if (!model_.boardOpen) board_.reset();
    // While a delayed edit is waiting, further passes stop here. That edit builds its card afresh
    // and so takes in their changes.
    if (!board_ || updating_) return;
    const Date now = model_.now();
    auto alive = alive_.watch();
    // Queues one edit of the board on the channel. The requests on it are marked as shown only
    // after the edit has succeeded.
    auto update = [this, alive](const std::string& id, const Mate::Card& sent, std::set<std::string> shown) {
        delivery_.enqueue([this, alive, id, sent, shown](RemoteOutbox::Finish finish) {
            if (!alive) return finish(std::nullopt);
            model_.channel().updateBoard(id, sent, [this, alive, shown, finish](RemoteResult<RemoteDone> result) {
                if (auto* failure = std::get_if<Mate::Failure>(&result)) return finish(failure->message);
                if (alive) model_.shownRequests.insert(shown.begin(), shown.end());
                finish(std::nullopt);
            });
        });
    };
    // Counted from when the board was listed; edits don't extend it. The first pass after that
    // sends one last card with a note, and `closed_` keeps later passes silent until `list` opens
    // a new board.
    if (secondsBetween(board_->sent, now) >= liveFor) {
        if (closed_) return;
        closed_ = true;
        std::set<std::string> shown;
        const Mate::Card last = card(monitor, true, "已停止实时更新 · 点下方 /list 刷新", &shown);
        update(board_->id, last, std::move(shown));
        return;
    }
    // Most passes change nothing the card shows: then it is not even built.
    if (!see(monitor, *hooks_.requests(monitor), monitor.orderedSessions(), board_->inputs)) return;
    // Changed inputs don't always change the card, so the rendered forms decide.
    if (card(monitor, false, std::nullopt) == board_->card) return;
    // Keeps edits at least `spacing` apart. If that were 10 seconds and the last edit 4 seconds
    // ago, this one would wait 6; after 10 or more it waits 0.
    const double delay = std::max(0.0, spacing - secondsBetween(board_->at, now));
    updating_ = true;
    queue_->postAfter(delay, [this, alive, id = board_->id, update] {
        if (!alive) return;
        updating_ = false;
        auto monitor = model_.monitor();
        // Things may have changed during the wait: the monitor can be gone, or `list` may have put
        // up another board, whose card this edit must not touch.
        if (!monitor || !board_ || board_->id != id) return;
        Mate::Card untimed = card(*monitor, false, std::nullopt);
        // A change that was undone during the wait leaves nothing to send.
        if (untimed == board_->card) return;
        // The comparison card and its time are stored when the edit is queued, not when it
        // arrives, so later passes measure against what was last handed over.
        board_->card = std::move(untimed);
        board_->at = model_.now();
        std::set<std::string> shown;
        const Mate::Card sent = card(*monitor, true, std::nullopt, &shown);
        update(id, sent, std::move(shown));
    });
}

}  // namespace veviva
