#pragma once
// Dates and times as the user reads them: always in Chinese (ICU's zh_CN), whatever LANG,
// LC_ALL or the desktop's language say, like every other text of the interface.
#include "Platform/Date.h"

#include <string>
#include <string_view>

namespace veviva::datetext {

// `pattern` in ICU's date pattern syntax ("yyyy-MM-dd HH:mm EEEE" gives
// "2026-03-06 14:05 星期五"), in `timeZone` (an IANA name) or, when empty, the host's zone.
// Nothing when ICU refuses the pattern.
std::string format(Date date, std::string_view pattern, std::string_view timeZone = {});

// "14:05": the hour and minute of a moment, as the interface shows a time of day.
std::string clockTime(Date date, std::string_view timeZone = {});

}  // namespace veviva::datetext
