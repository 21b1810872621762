/*
 * Groups sessions by the local day of their last update, newest day first. days() filters by the
 * window that cutoff() opens, gathers indexes into per-day buckets, then sorts and copies the
 * sessions out. A bucket is made only when a session falls in it, so days without sessions do not
 * appear.
 */
#include "VevivaCore/History/CodingSessionHistory.h"

#include "VevivaCore/Sessions/CodingSessionMonitor.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace veviva::CodingSessionHistory {

Date cutoff(Date now, const LocalCalendar& calendar) {
    // Today counts as one of the seven, hence six days back. Stepping by calendar days keeps the
    // result at midnight across a clock change, which 24-hour steps would not.
    return calendar.addingDays(calendar.startOfDay(now), -(windowDays - 1));
}

std::vector<CodingSessionDay> days(const std::vector<CodingSession>& sessions, Date now, const LocalCalendar& calendar) {
    const Date start = cutoff(now, calendar);
    const Date end = now + std::chrono::duration_cast<Date::duration>(Seconds(futureTolerance));

    // A week holds eight days at most (the tolerance can reach into tomorrow), so each day's
    // bounds are asked of the calendar once, not once per session.
    struct Bucket {
        // The day is half-open: an update exactly at next belongs to the following day.
        Date day;
        Date next;
        std::vector<std::size_t> members;
    };
    std::vector<Bucket> buckets;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const CodingSession& session = sessions[i];
        // Both ends of the window are included.
        if (session.updatedAt < start || session.updatedAt > end || isScratch(session)) continue;
        auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](const Bucket& b) {
            return session.updatedAt >= b.day && session.updatedAt < b.next;
        });
        if (bucket == buckets.end()) {
            Date day = calendar.startOfDay(session.updatedAt);
            buckets.push_back({day, calendar.addingDays(day, 1), {}});
            bucket = std::prev(buckets.end());
        }
        bucket->members.push_back(i);
    }
    std::sort(buckets.begin(), buckets.end(), [](const Bucket& a, const Bucket& b) { return a.day > b.day; });

    std::vector<CodingSessionDay> result;
    result.reserve(buckets.size());
    for (auto& bucket : buckets) {
        std::vector<std::string> keys(bucket.members.size());
        // Keys are worked out once per session, since the sort compares them many times.
        for (std::size_t k = 0; k < bucket.members.size(); ++k) keys[k] = text::orderKey(sessions[bucket.members[k]].id());
        std::vector<std::size_t> order(bucket.members.size());
        std::iota(order.begin(), order.end(), 0);
        // Sessions equal in both time and key keep their input order.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const Date ta = sessions[bucket.members[a]].updatedAt, tb = sessions[bucket.members[b]].updatedAt;
            if (ta != tb) return ta > tb;
            return keys[a] < keys[b];
        });
        CodingSessionDay day{bucket.day, {}};
        day.sessions.reserve(order.size());
        for (std::size_t k : order) day.sessions.push_back(sessions[bucket.members[k]]);
        result.push_back(std::move(day));
    }
    return result;
}

}  // namespace veviva::CodingSessionHistory
