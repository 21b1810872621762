#pragma once
// "2小时后", "3分钟前": how far a date lies from another, in Chinese with short units, in
// the largest whole unit that is not zero (seconds, minutes, hours, days, weeks, months
// of 30 days, years of 365 days).
#include "Platform/Date.h"

#include <string>

namespace veviva::relativetime {

std::string shortChinese(Date date, Date relativeTo);

}  // namespace veviva::relativetime
