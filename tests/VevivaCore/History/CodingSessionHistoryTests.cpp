// Local days in a named zone, the seven-day window and the sessions sorted into days.
#include "VevivaCore/History/CodingSessionHistory.h"

#include "VevivaCore/Support/Iso8601.h"

#include <gtest/gtest.h>

using namespace veviva;
using namespace std::chrono_literals;

namespace {

// The text must parse, because the result is dereferenced without a check.
Date at(const char* text) { return *iso8601::parse(text); }

// An unknown id is recorded as a failure and the machine's own calendar stands in, so the caller
// never dereferences an empty result. ASSERT_TRUE cannot be used here, since it needs a function
// that returns void.
LocalCalendar zone(const char* id) {
    auto calendar = LocalCalendar::inZone(id);
    EXPECT_TRUE(calendar) << id;
    return calendar ? *calendar : LocalCalendar::current();
}

// Both times get the same value, so no result here can hinge on which of the two the history
// reads.
CodingSession session(std::string id, Date updatedAt, CodingProvider provider = CodingProvider::codex,
                      std::string cwd = "/home/dev/app", std::string title = "") {
    return CodingSession{.sessionID = std::move(id),
                         .provider = provider,
                         .title = std::move(title),
                         .cwd = std::move(cwd),
                         .updatedAt = updatedAt,
                         .lastActivityAt = updatedAt};
}

std::vector<std::string> ids(const CodingSessionDay& day) {
    std::vector<std::string> out;
    // The title is added only when there is one, which tells two sessions with one id apart, as in
    // "same/first" and "same/second".
    for (const auto& s : day.sessions) out.push_back(s.id() + (s.title.empty() ? "" : "/" + s.title));
    return out;
}

}  // namespace

TEST(LocalCalendar, TheWindowStartsAtLocalMidnightSixCalendarDaysBack) {
    struct Case {
        const char* zone;
        const char* now;
        const char* midnight;  // today's, in UTC
        // Six plain days are 144 hours. New York's window runs from 4 March 05:00Z to 10 March
        // 04:00Z, so the hour skipped in between leaves 143.
        double hours;          // from the window start to today's midnight
    };
    const Case cases[] = {
        {"UTC", "2026-06-10T12:00:00Z", "2026-06-10T00:00:00Z", 144},
        {"America/New_York", "2026-03-10T12:00:00-04:00", "2026-03-10T04:00:00Z", 143},       // clocks went forward
        {"Europe/Berlin", "2026-10-27T10:00:00+01:00", "2026-10-26T23:00:00Z", 145},          // clocks went back
        {"Australia/Lord_Howe", "2026-10-06T12:00:00+11:00", "2026-10-05T13:00:00Z", 143.5},  // half an hour forward
        {"Australia/Lord_Howe", "2026-04-07T12:00:00+10:30", "2026-04-06T13:30:00Z", 144.5},  // half an hour back
    };
    for (const auto& c : cases) {
        auto calendar = zone(c.zone);
        const Date now = at(c.now);
        EXPECT_EQ(calendar.startOfDay(now), at(c.midnight)) << c.zone;
        const Date start = CodingSessionHistory::cutoff(now, calendar);
        EXPECT_DOUBLE_EQ(secondsBetween(start, at(c.midnight)) / 3600, c.hours) << c.zone << " " << c.now;
        // The start has to be a local midnight. Taking a flat 144 hours off would land at 23:00 in
        // New York and at 01:00 in Berlin.
        EXPECT_EQ(calendar.clockface(start), (std::pair{0, 0})) << c.zone;
    }
}

TEST(LocalCalendar, DaysStartWhereTheZoneLetsThemAndNamesMustBeKnown) {
    // Chile moves its clocks at midnight: that day begins at 01:00.
    auto santiago = zone("America/Santiago");
    // Midnight at -04:00 is 04:00Z, the very moment the clocks jump to 01:00, so the first instant
    // of the day reads 01:00 and not 00:00.
    EXPECT_EQ(santiago.startOfDay(at("2026-09-06T12:00:00-03:00")), at("2026-09-06T04:00:00Z"));
    EXPECT_EQ(santiago.clockface(at("2026-09-06T04:00:00Z")), (std::pair{1, 0}));
    // Adding a day to a midnight gives the next day's first instant, even where that day has no
    // 00:00.
    EXPECT_EQ(santiago.addingDays(at("2026-09-05T00:00:00-04:00"), 1), at("2026-09-06T04:00:00Z"));

    auto berlin = zone("Europe/Berlin");
    EXPECT_TRUE(berlin.isSameDay(at("2026-10-27T23:59:59+01:00"), at("2026-10-27T00:00:00+01:00")));
    EXPECT_FALSE(berlin.isSameDay(at("2026-10-28T00:00:00+01:00"), at("2026-10-27T00:00:00+01:00")));
    EXPECT_EQ(berlin.zoneID(), "Europe/Berlin");
    // A copy keeps its own calendar.
    LocalCalendar copy = berlin;
    EXPECT_EQ(copy.startOfDay(at("2026-10-27T10:00:00Z")), berlin.startOfDay(at("2026-10-27T10:00:00Z")));

    // An unknown or empty name gives no calendar, not a silent fallback to some other zone.
    EXPECT_FALSE(LocalCalendar::inZone("Nowhere/Atlantis"));
    EXPECT_FALSE(LocalCalendar::inZone(""));
}

TEST(CodingSessionHistory, KeepsTheWindowBothEndsIncluded) {
    auto calendar = zone("America/New_York");
    const Date now = at("2026-03-10T12:00:00-04:00");
    const Date start = CodingSessionHistory::cutoff(now, calendar);
    EXPECT_TRUE(CodingSessionHistory::days({}, now, calendar).empty());

    // Each end is tried from both sides: the start itself stays and one second earlier goes; 60
    // seconds ahead of now stays and 61 goes.
    auto days = CodingSessionHistory::days({session("start", start), session("before", start - 1s),
                                            session("ahead60", now + 60s), session("ahead61", now + 61s)},
                                           now, calendar);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].date, calendar.startOfDay(now));
    EXPECT_EQ(ids(days[0]), std::vector<std::string>{"ahead60"});
    EXPECT_EQ(days[1].date, start);
    // A day is identified by its start, so the id equals the date.
    EXPECT_EQ(days[1].id(), start);
    EXPECT_EQ(ids(days[1]), std::vector<std::string>{"start"});
}

TEST(CodingSessionHistory, ASessionJustPastMidnightFormsTomorrowFirst) {
    auto calendar = zone("Europe/Berlin");
    // Thirty seconds before midnight, "next" lies 40 seconds ahead. That is inside the 60 seconds
    // allowed, so a day later than today's comes first.
    const Date now = at("2026-06-10T23:59:30+02:00");
    auto days = CodingSessionHistory::days(
        {session("late", at("2026-06-10T23:00:00+02:00")), session("next", at("2026-06-11T00:00:10+02:00"))}, now, calendar);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].date, at("2026-06-11T00:00:00+02:00"));
    EXPECT_EQ(ids(days[0]), std::vector<std::string>{"next"});
    EXPECT_EQ(ids(days[1]), std::vector<std::string>{"late"});
}

TEST(CodingSessionHistory, DaysAreLocalNewestFirstAndOrderedWithin) {
    auto calendar = zone("America/New_York");
    const Date now = at("2026-06-11T09:00:00-04:00");     // a Thursday
    // 23:30 at -04:00 is 03:30Z on the 9th, so sorting by UTC days would put it on Tuesday.
    const Date monday = at("2026-06-08T23:30:00-04:00");  // already Tuesday in UTC
    const Date wednesday = at("2026-06-10T10:00:00-04:00");
    std::vector<CodingSession> sessions = {
        session("m", monday),
        session("abc", wednesday, CodingProvider::claude),  // claude:abc
        session("abc", wednesday),
        session("same", wednesday, CodingProvider::codex, "/home/dev/app", "first"),
        session("later", wednesday + 1min),
        session("same", wednesday, CodingProvider::codex, "/home/dev/app", "second"),
        session("scratch", wednesday, CodingProvider::codex, "/private/var/folders/xy/T/job"),
        session("tmp", wednesday, CodingProvider::codex, "/tmp"),
    };
    auto days = CodingSessionHistory::days(sessions, now, calendar);
    ASSERT_EQ(days.size(), 2u);  // no Tuesday, no empty day
    EXPECT_EQ(days[0].date, at("2026-06-10T00:00:00-04:00"));
    // The newest comes first. The other four share one time and go by id, where "abc" sorts before
    // "claude:abc", and the two with equal ids keep their input order. The sessions under
    // /private/var/folders and /tmp are dropped as scratch.
    EXPECT_EQ(ids(days[0]), (std::vector<std::string>{"later", "abc", "claude:abc", "same/first", "same/second"}));
    EXPECT_EQ(days[1].date, at("2026-06-08T00:00:00-04:00"));
    EXPECT_EQ(ids(days[1]), std::vector<std::string>{"m"});
}
