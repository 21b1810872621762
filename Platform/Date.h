#pragma once
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace veviva {

// A point in time, as every record and rule of the program speaks of it.
using Date = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

inline double secondsBetween(Date from, Date to) { return std::chrono::duration_cast<Seconds>(to - from).count(); }

// For values known to lie within what a Date holds (about 1678 to 2262); anything read
// from outside goes through checkedDate.
inline Date dateFromSeconds(double secondsSinceEpoch) {
    return Date(std::chrono::duration_cast<Date::duration>(Seconds(secondsSinceEpoch)));
}

// The one conversion for times read from files, peers and other programs: nothing when the
// value is not finite or lies beyond what a Date holds, instead of overflowing its ticks.
inline std::optional<Date> checkedDate(double secondsSinceEpoch) {
    constexpr double ticksPerSecond = static_cast<double>(Date::period::den) / static_cast<double>(Date::period::num);
    constexpr double limit = 9223372036854775808.0;  // 2^63: the tick count's range is [-limit, limit)
    if (!std::isfinite(secondsSinceEpoch)) return std::nullopt;
    double ticks = secondsSinceEpoch * ticksPerSecond;
    if (!(ticks >= -limit && ticks < limit)) return std::nullopt;
    return dateFromSeconds(secondsSinceEpoch);
}

// Whole seconds since 1970 plus a number of nanoseconds (which may be negative or exceed a second).
inline std::optional<Date> checkedDate(std::int64_t wholeSeconds, std::int64_t nanoseconds) {
    using Ticks = Date::duration;
    static_assert(std::is_same_v<Ticks::rep, std::int64_t> && Ticks::period::num == 1 &&
                  Ticks::period::den <= 1'000'000'000);
    constexpr __int128 perSecond = Ticks::period::den;
    // Wider than the result, so a whole second just outside the range plus a fraction back inside still counts.
    __int128 ticks =
        static_cast<__int128>(wholeSeconds) * perSecond + static_cast<__int128>(nanoseconds) * perSecond / 1'000'000'000;
    if (ticks < std::numeric_limits<std::int64_t>::min() || ticks > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return Date(Ticks(static_cast<std::int64_t>(ticks)));
}

inline double secondsSinceEpoch(Date date) { return std::chrono::duration_cast<Seconds>(date.time_since_epoch()).count(); }

}  // namespace veviva
