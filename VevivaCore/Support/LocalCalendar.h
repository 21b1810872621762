#pragma once
// Local calendar days in one named time zone, through ICU's Gregorian calendar: where a day
// starts, calendar-day steps that land on local midnight across daylight-saving changes, and
// the hour and minute of a moment. The history pane and the work map share it; tests name
// their zone instead of changing the process's.
#include "Platform/Date.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unicode/uversion.h>
#include <utility>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace veviva {

class LocalCalendar {
public:
    // The zone the user's system is set to (ICU's host zone: TZ, else /etc/localtime).
    static LocalCalendar current();
    // A zone by its IANA name; nothing for a name ICU does not know.
    static std::optional<LocalCalendar> inZone(std::string_view zoneID);

    LocalCalendar(const LocalCalendar& other);
    LocalCalendar& operator=(const LocalCalendar& other);
    LocalCalendar(LocalCalendar&&) noexcept;
    LocalCalendar& operator=(LocalCalendar&&) noexcept;
    ~LocalCalendar();

    const std::string& zoneID() const { return zoneID_; }

    // The first moment of the local day that holds `date` (midnight, or the moment a
    // daylight-saving change lets the day begin).
    Date startOfDay(Date date) const;
    // `date` moved by whole calendar days, its local time of day kept where it exists.
    Date addingDays(Date date, int days) const;
    // The first moment of the next local day.
    Date startOfNextDay(Date date) const { return addingDays(startOfDay(date), 1); }
    // Whether `date` lies on the local day of `now`.
    bool isSameDay(Date date, Date now) const;
    // Local hour (0–23) and minute.
    std::pair<int, int> clockface(Date date) const;

private:
    LocalCalendar(std::unique_ptr<icu::Calendar> calendar, std::string zoneID);
    // One calendar per value, not shared: ICU calendars keep state between calls, so a
    // value is used by one thread at a time and copies are independent.
    std::unique_ptr<icu::Calendar> calendar_;
    std::string zoneID_;
};

}  // namespace veviva
