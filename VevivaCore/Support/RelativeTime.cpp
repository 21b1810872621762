/*
 * Words the distance between two dates as one count of one unit, picked from a table by size and
 * handed to ICU's Chinese formatter, with an empty string when ICU fails.
 */
#include "VevivaCore/Support/RelativeTime.h"

#include <chrono>
#include <memory>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

namespace veviva::relativetime {

std::string shortChinese(Date date, Date relativeTo) {
    using namespace std::chrono;
    // The cast drops fractions towards zero, so half a second either way counts as 0.
    const long long seconds = duration_cast<std::chrono::seconds>(date - relativeTo).count();
    const long long magnitude = seconds < 0 ? -seconds : seconds;
    struct Unit {
        long long seconds;
        URelativeDateTimeUnit unit;
    };
    static constexpr Unit units[] = {{365LL * 86400, UDAT_REL_UNIT_YEAR},
                                     {30LL * 86400, UDAT_REL_UNIT_MONTH},
                                     {7LL * 86400, UDAT_REL_UNIT_WEEK},
                                     {86400, UDAT_REL_UNIT_DAY},
                                     {3600, UDAT_REL_UNIT_HOUR},
                                     {60, UDAT_REL_UNIT_MINUTE},
                                     {1, UDAT_REL_UNIT_SECOND}};
    // Zero reaches none of the units, so seconds are the starting choice. The table runs from
    // large to small and the first fit wins: 5400 seconds fall short of a day and take the hour.
    Unit chosen = units[6];
    for (const Unit& unit : units)
        if (magnitude >= unit.seconds) {
            chosen = unit;
            break;
        }
    // Integer division keeps whole units only: 5400 / 3600 is 1. The sign then selects past or
    // future wording.
    double count = static_cast<double>(magnitude / chosen.seconds);
    if (seconds < 0) count = -count;
    else if (seconds == 0) count = 0;

    // The formatter is costly to make and not safe to share between threads.
    thread_local std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
    if (!formatter) {
        UErrorCode status = U_ZERO_ERROR;
        formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale("zh_CN"), nullptr, UDAT_STYLE_SHORT,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            // Dropped so that the next call on this thread tries again.
            formatter.reset();
            return {};
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    formatter->formatNumeric(count, chosen.unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace veviva::relativetime
