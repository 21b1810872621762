#include "VevivaCore/Support/DateText.h"

#include <map>
#include <memory>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace veviva::datetext {

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Formatters are costly to make and not safe to share between threads: one per pattern and thread.
icu::SimpleDateFormat* formatter(std::string_view pattern) {
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> made;
    if (auto found = made.find(pattern); found != made.end()) return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    auto created = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), icu::Locale("zh_CN"), status);
    if (U_FAILURE(status)) return nullptr;
    return made.emplace(std::string(pattern), std::move(created)).first->second.get();
}

}  // namespace

std::string format(Date date, std::string_view pattern, std::string_view timeZone) {
    icu::SimpleDateFormat* dateFormat = formatter(pattern);
    if (!dateFormat) return {};
    // Asked each time, so a change of the host's zone shows at once.
    dateFormat->adoptTimeZone(timeZone.empty() ? icu::TimeZone::detectHostTimeZone()
                                               : icu::TimeZone::createTimeZone(unicode(timeZone)));
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    dateFormat->format(static_cast<UDate>(milliseconds), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string clockTime(Date date, std::string_view timeZone) { return format(date, "HH:mm", timeZone); }

}  // namespace veviva::datetext
