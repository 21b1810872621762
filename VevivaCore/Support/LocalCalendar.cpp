/*
 * Answers questions about local days by loading a moment into an ICU calendar, changing or reading
 * its fields, and converting back. Every date method starts with setTime, so nothing left over
 * from an earlier call affects the result, although the const methods do change the calendar
 * behind the pointer. When ICU reports a failure, the methods that return a date give their input
 * back unchanged.
 */
#include "VevivaCore/Support/LocalCalendar.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>

namespace veviva {

namespace {

// ICU counts milliseconds; what lies below one is carried over by hand.
std::pair<UDate, Date::duration> toICU(Date date) {
    auto millis = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch());
    return {static_cast<UDate>(millis.count()), date.time_since_epoch() - millis};
}

Date fromICU(UDate millis, Date::duration rest = {}) {
    // UDate is a floating-point number, so it is rounded to a whole millisecond before the
    // remainder is added back.
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(std::llround(millis))) + rest);
}

std::unique_ptr<icu::Calendar> makeCalendar(icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, status);  // adopts the zone
    if (U_FAILURE(status)) return nullptr;
    // A skipped midnight means the day starts at the first moment after the gap; a repeated
    // one, at its first occurrence.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return calendar;
}

std::string idOf(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

}  // namespace

LocalCalendar::LocalCalendar(std::unique_ptr<icu::Calendar> calendar, std::string zoneID)
    : calendar_(std::move(calendar)), zoneID_(std::move(zoneID)) {}

LocalCalendar LocalCalendar::current() {
    icu::TimeZone* zone = icu::TimeZone::detectHostTimeZone();
    // The name is read before makeCalendar takes ownership of the zone.
    std::string id = idOf(*zone);
    auto calendar = makeCalendar(zone);
    if (!calendar) return *inZone("UTC");
    return LocalCalendar(std::move(calendar), std::move(id));
}

std::optional<LocalCalendar> LocalCalendar::inZone(std::string_view zoneID) {
    auto name = icu::UnicodeString::fromUTF8(icu::StringPiece(zoneID.data(), static_cast<int32_t>(zoneID.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
    // An unknown name gives the "Etc/Unknown" zone (GMT) rather than a failure.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    auto calendar = makeCalendar(zone.release());
    if (!calendar) return std::nullopt;
    // Keeps the name as the caller spelled it.
    return LocalCalendar(std::move(calendar), std::string(zoneID));
}

// Cloning gives the copy its own calendar, so calls on one value cannot disturb the other.
LocalCalendar::LocalCalendar(const LocalCalendar& other) : calendar_(other.calendar_->clone()), zoneID_(other.zoneID_) {}

LocalCalendar& LocalCalendar::operator=(const LocalCalendar& other) {
    if (this != &other) {
        calendar_.reset(other.calendar_->clone());
        zoneID_ = other.zoneID_;
    }
    return *this;
}

// Defaulted here, where icu::Calendar is a complete type, as destroying the unique_ptr needs. A
// moved-from value has no calendar left and must be assigned anew before it is copied or asked
// about dates.
LocalCalendar::LocalCalendar(LocalCalendar&&) noexcept = default;
LocalCalendar& LocalCalendar::operator=(LocalCalendar&&) noexcept = default;
LocalCalendar::~LocalCalendar() = default;

Date LocalCalendar::startOfDay(Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& calendar = *calendar_;
    calendar.setTime(toICU(date).first, status);
    calendar.get(UCAL_DATE, status);  // the fields of that day, before its time is set to 0:00
    for (auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar.set(field, 0);
    UDate start = calendar.getTime(status);
    if (U_FAILURE(status)) return date;
    // The sub-millisecond remainder is left out on purpose, since a day starts on a whole
    // millisecond.
    return fromICU(start);
}

Date LocalCalendar::addingDays(Date date, int days) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& calendar = *calendar_;
    auto [millis, rest] = toICU(date);
    calendar.setTime(millis, status);
    // Steps the calendar date, not 24 hours: from midnight on a 23-hour day, 24 hours would land
    // at 01:00 on the day after the next midnight, while this lands on that midnight. A negative
    // count goes back.
    calendar.add(UCAL_DATE, days, status);
    UDate moved = calendar.getTime(status);
    if (U_FAILURE(status)) return date;
    return fromICU(moved, rest);
}

bool LocalCalendar::isSameDay(Date date, Date now) const {
    const Date start = startOfDay(now);
    // The start belongs to the day and the end bound does not. A calendar-day step keeps the last
    // hour of a 25-hour day inside.
    return date >= start && date < addingDays(start, 1);
}

std::pair<int, int> LocalCalendar::clockface(Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& calendar = *calendar_;
    calendar.setTime(toICU(date).first, status);
    const int hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    const int minute = calendar.get(UCAL_MINUTE, status);
    return {hour, minute};
}

}  // namespace veviva
