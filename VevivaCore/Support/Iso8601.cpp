/*
 * Converts between Date values and ISO-8601 text by hand, with no locale or stream involved. The
 * parsing side checks fixed character positions first, then calendar and clock ranges, then the
 * zone, and shifts the result to UTC last. Text with a fraction is rewritten without it and goes
 * through the same strict parser, so both entry points keep the same rules.
 */
#include "VevivaCore/Support/Iso8601.h"

#include <chrono>
#include <cstdio>

namespace veviva::iso8601 {

using namespace std::chrono;

// Both floors round towards the past, so the time of day is never negative, even before 1970: half
// a second before the epoch gives 1969-12-31T23:59:59Z, where truncation would give
// 1970-01-01T00:00:00Z.
std::string format(Date date) {
    auto secs = floor<seconds>(date);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss<seconds> time{secs - days};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

namespace {
// Takes exactly `count` ASCII digits, so signs and spaces fail. `out` is written only on success.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}
}  // namespace

std::optional<Date> parse(std::string_view text) {
    int y, mo, d, h, mi, s;
    // 19 characters of date and time plus at least one of zone; the fixed indexes below rely on
    // this length.
    if (text.size() < 20) return std::nullopt;
    if (!digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' || !digits(text, 8, 2, d) ||
        text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::nullopt;
    // A leap second written as :60 is refused too.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Refuses days the month does not have, such as 2026-02-30.
    if (!ymd.ok()) return std::nullopt;
    std::string_view zone = text.substr(19);
    int offsetMinutes = 0;
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        int sign = zone[0] == '+' ? 1 : zone[0] == '-' ? -1 : 0;
        int oh, om;
        if (sign == 0 || !digits(zone, 1, 2, oh)) return std::nullopt;
        // The minutes start after the colon in "+02:30" (index 4) and right after the hours in
        // "+0230" (index 3).
        std::size_t minuteAt = zone.size() == 6 ? 4 : 3;
        if (zone.size() == 6 && zone[3] != ':') return std::nullopt;
        if (!digits(zone, minuteAt, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    sys_seconds local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 07:40 at
    // +02:30 is 150 minutes ahead and gives 05:10 UTC. The sum stays in whole seconds until the
    // range check has passed.
    const seconds utc = (local - minutes{offsetMinutes}).time_since_epoch();
    // Date counts fine ticks: a year far off (0001, 9999) would overflow it, so it is refused.
    if (utc < ceil<seconds>(Date::min().time_since_epoch()) || utc > floor<seconds>(Date::max().time_since_epoch()))
        return std::nullopt;
    return Date(utc);
}

std::optional<Date> parseDroppingFraction(std::string_view text) {
    if (text.size() < 21 || text[19] != '.') return parse(text);
    std::size_t end = 20;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A point with no digit after it, as in "56.Z", is malformed rather than an empty fraction.
    if (end == 20) return std::nullopt;
    // Joins the first 19 characters to whatever follows the digits: "…:56.7Z" becomes "…:56Z".
    return parse(std::string(text.substr(0, 19)) + std::string(text.substr(end)));
}

}  // namespace veviva::iso8601
