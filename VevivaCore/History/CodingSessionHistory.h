#pragma once
// The seven-day history as local calendar days: where the window starts, and which sessions
// fall on which day, newest day first. Pure: the caller hands in the sessions, now and the
// calendar.
#include "Platform/Date.h"
#include "VevivaCore/Sessions/CodingSession.h"
#include "VevivaCore/Support/LocalCalendar.h"

#include <vector>

namespace veviva {

struct CodingSessionDay {
    Date date;                            // the start of the local day
    std::vector<CodingSession> sessions;  // latest update first, then by id
    Date id() const { return date; }
    bool operator==(const CodingSessionDay&) const = default;
};

namespace CodingSessionHistory {

// How far past now a time may lie and still count (clocks of other programs run ahead).
inline constexpr double futureTolerance = 60;
inline constexpr int windowDays = 7;

// Local midnight of the day six calendar days before today.
Date cutoff(Date now, const LocalCalendar& calendar);

// The sessions updated between the cutoff and now + 60 s, scratch ones left out, by day.
std::vector<CodingSessionDay> days(const std::vector<CodingSession>& sessions, Date now, const LocalCalendar& calendar);

}  // namespace CodingSessionHistory
}  // namespace veviva
