/*
 * Decides when a phone draft has expired and pairs started tasks with the sessions that appear for
 * them. attach() walks the pending launches in order, reports through the Effects callbacks and
 * leaves in the list only those still waiting. It keeps no state itself, so the caller passes the
 * same list again at the next scan.
 */
#include "VevivaCore/Remote/Model/PhoneLaunches.h"

#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Remote/Model/RemoteRequests.h"

namespace veviva::PhoneLaunches {

std::optional<NewDraft> activeDraft(const std::optional<NewDraft>& draft, Date now) {
    // A draft last changed exactly 600 seconds ago is already gone, while attach() still keeps a
    // launch of exactly that age.
    if (!draft || secondsBetween(draft->at, now) >= draftLife) return std::nullopt;
    return draft;
}

Mate::Markdown startedNote(const Launch& launch, const CodingSession& session, const std::string& code) {
    return Mate::Markdown("✓ started ") + Mate::untrusted(rawValue(launch.provider)) + Mate::Markdown(" in ") +
           Mate::untrusted(RemoteRequests::oneLine(SessionLabels::projectName(session))) + Mate::Markdown(" as **") +
           Mate::untrusted(RemoteRequests::oneLine(code)) + Mate::Markdown("**");
}

std::string gaveUpText(const Launch& launch) {
    const bool app = launch.target == TaskTarget::codexApp;
    return std::string("✗ 10 分钟还没看到新任务 · 回电脑看看") + (app ? " Codex" : "终端");
}

void attach(std::vector<Launch>& launches, const std::vector<CodingSession>& sessions, Date now, const Effects& effects) {
    std::set<std::string> claimed;
    std::vector<Launch> kept;
    for (auto& launch : launches) {
        std::set<std::string> excluded = launch.before;
        excluded.insert(claimed.begin(), claimed.end());
        // The search comes before the age check, so a session found late still ends the wait as a
        // success.
        if (auto session = TaskLaunch::launched(sessions, launch.directory, launch.provider, excluded)) {
            const std::string id = session->id();
            claimed.insert(id);
            const std::string code = effects.code ? effects.code("task:" + id) : std::string();
            if (effects.enter) effects.enter(*session, startedNote(launch, *session, code));
            continue;
        }
        if (secondsBetween(launch.at, now) > launchWait) {
            if (effects.say) effects.say(gaveUpText(launch), launch.header);
            continue;
        }
        kept.push_back(std::move(launch));
    }
    // A kept launch may stand before the one that claimed a session, so the claims are added once
    // the walk is over.
    for (auto& launch : kept) launch.before.insert(claimed.begin(), claimed.end());
    launches = std::move(kept);
}

}  // namespace veviva::PhoneLaunches
