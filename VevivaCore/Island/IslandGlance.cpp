/*
 * Condenses the monitor's state into one glance. The counts, error flag and usage are copied
 * first, so they are present even when no session is named. The focus then goes to the longest
 * waiting session, else the most recently active running one, else the most recently active unread
 * one. Each later stage runs only while nothing is chosen, and the title is worked out once for
 * whichever stage won.
 */
#include "VevivaCore/Island/IslandGlance.h"

#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <chrono>

namespace veviva {

namespace {

// The latest by last activity; of equals the first in the list.
const CodingSession* latest(const std::vector<const CodingSession*>& candidates) {
    const CodingSession* choice = nullptr;
    // The strict comparison keeps the earlier entry on a tie. The result points into the caller's
    // sessions and is null for an empty list.
    for (const CodingSession* s : candidates)
        if (!choice || choice->lastActivityAt < s->lastActivityAt) choice = s;
    return choice;
}

}  // namespace

std::string IslandGlance::ageLabel(Date since, Date now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    // A start later than now would give a negative age, so it counts as 0 and reads "0m".
    const long long s = std::max<long long>(0, seconds);
    // Division truncates: 3599 seconds give "59m", 3600 give "1h" and 86399 give "23h".
    if (s <= 3599) return std::to_string(s / 60) + "m";
    if (s >= 86400) return std::to_string(s / 86400) + "d";
    return std::to_string(s / 3600) + "h";
}

std::string IslandGlance::plainShortTitle(const std::string& text, int limit) {
    const std::string cleaned = text::collapseWhitespace(text);
    const std::size_t wanted = static_cast<std::size_t>(std::max(limit, 0));
    if (text::characterCount(cleaned) <= wanted) return cleaned;
    // Raising the limit to at least 2 keeps the unsigned subtraction from wrapping at 0. With
    // limit 5, "abcdefg" becomes "abcd…".
    return text::prefix(cleaned, std::max<std::size_t>(wanted, 2) - 1) + "…";
}

IslandGlance IslandGlance::make(const Inputs& in, int titleLimit, Date now, const ShortTitle& shortTitle) {
    IslandGlance glance;
    glance.error = in.readError.has_value();
    glance.waiting = in.attentionCount;
    glance.running = in.runningCount;
    glance.unread = static_cast<int>(in.unreadIDs.size());
    glance.usage = in.displayedUsage;

    const CodingSession* chosen = nullptr;
    Focus focus;
    if (in.longestWaiting) {
        chosen = &*in.longestWaiting;
        focus.status = CodingSessionStatus::waiting;
        focus.detail = "等你 " + ageLabel(chosen->lastActivityAt, now);
    }
    if (!chosen) {
        std::vector<const CodingSession*> running;
        for (const auto& s : in.sessions)
            if (s.status == CodingSessionStatus::running) running.push_back(&s);
        if ((chosen = latest(running))) {
            focus.status = CodingSessionStatus::running;
            const auto tool = in.toolActivities.find(chosen->id());
            // A tool activity is shown only while younger than 120 seconds; at exactly 120 the
            // phrase falls back to the running time.
            if (tool != in.toolActivities.end() && now - tool->second.at < std::chrono::seconds(120)) {
                focus.detail = tool->second.tool + " " + tool->second.detail;
            } else {
                const auto since = in.runningSince.find(chosen->id());
                focus.detail =
                    "运行 " + ageLabel(since != in.runningSince.end() ? since->second : chosen->lastActivityAt, now);
            }
        }
    }
    if (!chosen) {
        std::vector<const CodingSession*> unread;
        for (const auto& s : in.sessions)
            if (in.unreadIDs.count(s.id())) unread.push_back(&s);
        if ((chosen = latest(unread))) {
            // An unread session that has not failed is shown as completed, whatever its own status
            // says.
            const bool failed = chosen->status == CodingSessionStatus::failed;
            focus.status = failed ? CodingSessionStatus::failed : CodingSessionStatus::completed;
            focus.detail = (failed ? "失败 " : "完成 ") + ageLabel(chosen->lastActivityAt, now);
        }
    }
    // The focus stays empty here, which differs from a focus with an empty title.
    if (!chosen) return glance;

    const std::string title = chosen->title.empty() ? "未命名任务" : chosen->title;
    focus.title = shortTitle ? shortTitle(title, titleLimit) : plainShortTitle(title, titleLimit);
    focus.wholeTitle = text::collapseWhitespace(title);
    focus.provider = chosen->provider;
    focus.hostPID = chosen->terminalProcessID;
    glance.focus = std::move(focus);
    return glance;
}

}  // namespace veviva
