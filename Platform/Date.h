#pragma once
#include <chrono>

namespace veviva {

// A point in time, as every record and rule of the program speaks of it.
using Date = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

inline double secondsBetween(Date from, Date to) {
    return std::chrono::duration_cast<Seconds>(to - from).count();
}

inline Date dateFromSeconds(double secondsSinceEpoch) {
    return Date(std::chrono::duration_cast<Date::duration>(Seconds(secondsSinceEpoch)));
}

inline double secondsSinceEpoch(Date date) {
    return std::chrono::duration_cast<Seconds>(date.time_since_epoch()).count();
}

}  // namespace veviva
