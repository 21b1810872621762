/*
 * Closes sessions on request from the phone: one at a time, as a list to choose from, or all idle
 * ones in a batch. install puts three lambdas into the handlers; they hold a bare pointer to this
 * object, so it must outlive their use. The batch runs each candidate through close with the
 * model's quiet flag raised, so archiving, disbanding and the focus reset happen just as for a
 * single close, and one summary line takes the place of the confirmations.
 */
#include "VevivaCore/Remote/Commands/RemoteClosing.h"

#include "VevivaCore/AI/ShortTitles.h"
#include "VevivaCore/Remote/Chat/RemoteSummary.h"
#include "VevivaCore/Remote/Model/RemoteHandlers.h"
#include "VevivaCore/Remote/Model/RemoteLetters.h"
#include "VevivaCore/Remote/Reports/RemoteSituation.h"
#include "VevivaCore/Support/Redaction.h"
#include "VevivaCore/Support/Text.h"

namespace veviva {

namespace {

bool mayClose(const CodingSession& session) {
    return session.status != CodingSessionStatus::running && session.status != CodingSessionStatus::waiting;
}

Mate::Markdown closeText(const std::string& plain) { return Mate::untrusted(plain); }

}  // namespace

RemoteClosing::RemoteClosing(RazuvuVuzi& model, RemoteDelivery& delivery, Hooks hooks)
    : model_(model), delivery_(delivery), hooks_(std::move(hooks)) {}

void RemoteClosing::install(RemoteHandlers& handlers) {
    handlers.close = [this](const CodingSession& session, RemoteMonitor& monitor) { close(session, monitor); };
    handlers.closable = [this](RemoteMonitor& monitor) { return closable(monitor); };
    handlers.closeIdle = [this](double idleSeconds, RemoteMonitor& monitor) { closeIdle(idleSeconds, monitor); };
}

std::string RemoteClosing::code(const CodingSession& session) const {
    return hooks_.code(RemoteLetters::sessionPrefix + session.id());
}

// Redacts the whole title before cutting it, so the cut cannot split something the redaction would
// have recognised. 18 characters are shown in full; 19 become 17 plus "…", which again takes 18.
std::string RemoteClosing::shortTitle(const CodingSession& session) {
    if (session.title.empty()) return "未命名任务";
    const std::string title = redaction::redact(session.title);
    if (text::characterCount(title) >= 19) return text::prefix(title, 17) + "…";
    return title;
}

void RemoteClosing::tell(const std::string& title, const Mate::Markdown& markdown) {
    delivery_.say(title, markdown, model_.ownerID());
}

void RemoteClosing::close(const CodingSession& session, RemoteMonitor& monitor) {
    const std::string letter = code(session);
    // This refusal is told even while the model is quiet; quiet holds back the confirmation only.
    if (!mayClose(session))
        return tell(
            "✗", "✗ " + closeText(letter) + " 还在跑或在等你，不能关 · 先 `/stop " + closeText(letter) + "` 或处理它的请求");
    monitor.archive({session});
    // Runs before the quiet check, so a batch close disbands groups too. With no disband hook set
    // the answer is false and the group note is left out.
    const bool hadGroup = hooks_.disband && hooks_.disband(session.sessionID);
    // Outside a group, a focus on the closed session is dropped so later messages are not aimed at
    // it. Inside a group the focus stays as it is.
    if (model_.focus == session.sessionID && !model_.inGroup) model_.focus.reset();
    if (model_.quiet) return;
    tell("closed", "✓ 已关闭 " + closeText(letter) + " · " + closeText(shortTitle(session)) + " · 已归档" +
                       (hadGroup ? Mate::Markdown("，群已解散") : Mate::Markdown()));
}

Mate::Markdown RemoteClosing::closable(RemoteMonitor& monitor) {
    std::vector<CodingSession> sessions;
    for (const auto* session : monitor.orderedSessions())
        if (mayClose(*session)) sessions.push_back(*session);
    if (sessions.empty()) return "没有可以关闭的任务（还在跑或等你的不能关）";
    Mate::Markdown out = "**关闭哪个？** 关闭 = 在 Zadadizu 归档";
    if (delivery_.groupMode()) out += "并解散它的群";
    out += "\n\n";
    std::vector<Mate::Markdown> lines;
    for (std::size_t i = 0; i < sessions.size() && i < listed; ++i) {
        const auto& session = sessions[i];
        // The command serves as both the link's label and its target.
        const std::string command = "/close " + code(session);
        lines.push_back("- " + Mate::link(command, command) + " " +
                        closeText(std::string(RemoteSituation::statusWord(session.status))) + " · " +
                        closeText(RemoteDelivery::projectOf(session)) + " · " + closeText(shortTitle(session)));
    }
    return out + Mate::Markdown::joined(lines, "\n");
}

void RemoteClosing::closeIdle(double idleSeconds, RemoteMonitor& monitor) {
    const Date now = model_.now();
    // Sessions with a waiting request are left out even if their status alone would let them be
    // closed.
    std::set<std::string> pending;
    for (const auto& request : monitor.waitingRequests())
        if (request.session) pending.insert(request.session->id());
    // Puts the threshold into words by taking the age of a moment that far back: 7200 gives the
    // age of a time two hours before now.
    const std::string age = RemoteSummary::age(now - std::chrono::duration_cast<Date::duration>(Seconds(idleSeconds)), now);
    // Candidates are copied first and closed in a later loop, so archiving does not happen while
    // the monitor's sessions are being walked. A session idle for exactly idleSeconds counts.
    std::vector<CodingSession> candidates;
    for (const auto& session : monitor.sessions())
        if (mayClose(session) && !pending.contains(session.id()) &&
            secondsBetween(session.lastActivityAt, now) >= idleSeconds)
            candidates.push_back(session);
    if (candidates.empty()) return tell("close", "没有超过 " + closeText(age) + " 没动、能关的任务");

    std::vector<Mate::Markdown> names;
    for (std::size_t i = 0; i < candidates.size() && i < named; ++i) {
        const auto& session = candidates[i];
        const std::string title = session.title.empty() ? "未命名任务" : redaction::redact(session.title);
        const std::string shortened =
            hooks_.shorten
                ? hooks_.shorten(title, 10)
                : (text::characterCount(title) <= 10 ? title : ShortTitles::fallback(text::collapseWhitespace(title), 10));
        names.push_back(closeText(code(session)) + " " + closeText(shortened));
    }
    const bool wasQuiet = model_.quiet;
    // The old value is put back afterwards rather than false, since the caller may already be
    // quiet.
    model_.quiet = true;
    for (const auto& session : candidates) close(session, monitor);
    model_.quiet = wasQuiet;
    // Counts every candidate but names the first ten: with 12 closed it says 12, lists ten and
    // adds " 等".
    tell("closed", "✓ 已归档 " + closeText(std::to_string(candidates.size())) + " 个超过 " + closeText(age) +
                       " 没动的任务：" + Mate::Markdown::joined(names, "、") +
                       (candidates.size() > named ? Mate::Markdown(" 等") : Mate::Markdown()));
}

}  // namespace veviva
