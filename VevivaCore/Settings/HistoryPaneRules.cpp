/*
 * Filters the loaded sessions and writes the texts and the action of each history row. A raw query
 * is trimmed once per filter run, then compared case-folded with the title and the folder of each
 * session that passes the provider filter. Dates builds its ICU calendar and formatters in the
 * constructor and reuses them; where one could not be made, day titles fall back to the plain date
 * and a missing formatter yields empty text.
 */
#include "VevivaCore/Settings/HistoryPaneRules.h"

#include "VevivaCore/Monitor/SessionLabels.h"
#include "VevivaCore/Support/Text.h"
#include "VevivaCore/Support/VisibleText.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <tuple>

namespace veviva::HistoryPaneRules {

std::string trimmed(std::string_view query) {
    // Works on code points rather than bytes, so white space beyond ASCII is recognised and no
    // multi-byte character is cut. A query of nothing but spaces ends with begin equal to end and
    // becomes empty, which matches every session.
    std::u32string points = text::codePoints(query);
    std::size_t begin = 0, end = points.size();
    while (begin < end && text::isWhitespace(points[begin])) ++begin;
    while (end > begin && text::isWhitespace(points[end - 1])) --end;
    return text::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

std::string folded(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool matches(const CodingSession& session, std::string_view trimmedQuery) {
    if (trimmedQuery.empty()) return true;
    // Both sides are folded, so "STRASSE" finds "Straße". Searching the UTF-8 bytes is enough,
    // because a valid sequence cannot match from the middle of another character.
    const std::string needle = folded(trimmedQuery);
    if (folded(session.title).find(needle) != std::string::npos) return true;
    return folded(session.cwd).find(needle) != std::string::npos;
}

std::vector<CodingSession> filter(const std::vector<CodingSession>& sessions, std::optional<CodingProvider> provider,
                                  std::string_view rawQuery) {
    const std::string query = trimmed(rawQuery);
    std::vector<CodingSession> kept;
    for (const auto& session : sessions) {
        if (provider && session.provider != *provider) continue;
        if (matches(session, query)) kept.push_back(session);
    }
    return kept;
}

std::string emptyMessage(std::string_view rawQuery) {
    // A query of spaces filters nothing out, yet it is not empty here and gets the second message.
    return rawQuery.empty() ? "近 7 天没有可读取的本机会话。" : "试试其他关键词或来源。";
}

std::string title(const CodingSession& session) {
    if (session.title.empty()) return "未命名任务";
    return visibletext::escaped(session.title, visibletext::LineBreaks::escape);
}

std::string subtitle(const CodingSession& session) {
    return std::string(label(session.provider)) + " · " +
           visibletext::escaped(SessionLabels::projectName(session), visibletext::LineBreaks::escape) + " · " +
           SessionLabels::sourceLabel(session);
}

std::string dayHeading(const std::string& dayTitle, std::size_t count) { return dayTitle + " · " + std::to_string(count); }

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// ICU counts time in milliseconds since the epoch, as a double.
UDate udate(Date date) { return std::chrono::duration<double, std::milli>(date.time_since_epoch()).count(); }

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

struct Dates::Formatters {
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::SimpleDateFormat> day, time;
};

Dates::Dates(std::string_view zoneID, std::string_view locale)
    : zoneID_(zoneID), formatters_(std::make_unique<Formatters>()) {
    // An unknown zone name gives ICU's "Etc/Unknown", which reads as UTC.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(zoneID)));
    const icu::Locale where(std::string(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone it is given, hence the clone; the original is still
    // needed for the formatters.
    formatters_->calendar.reset(icu::Calendar::createInstance(zone->clone(), where, status));
    if (U_FAILURE(status)) formatters_->calendar.reset();
    // Cleared so that a failed calendar does not also stop the formatters from being made.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> patterns(icu::DateTimePatternGenerator::createInstance(where, status));
    const auto make = [&](std::string_view skeleton) -> std::unique_ptr<icu::SimpleDateFormat> {
        // Must come before patterns is used, as the generator may be null after a failure. The
        // status is shared, so if the day format fails, the time format is not made either.
        if (U_FAILURE(status)) return nullptr;
        const icu::UnicodeString pattern = patterns->getBestPattern(unicode(skeleton), status);
        auto format = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
        if (U_FAILURE(status)) return nullptr;
        format->setTimeZone(*zone);
        return format;
    };
    formatters_->day = make("MMMdEEEE");
    // In an ICU skeleton, "j" stands for the locale's preferred hour form, 12-hour or 24-hour.
    formatters_->time = make("jm");
}

Dates::~Dates() = default;

std::string Dates::dayTitle(Date day, Date now) const {
    if (icu::Calendar* calendar = formatters_->calendar.get()) {
        UErrorCode status = U_ZERO_ERROR;
        const auto localDay = [&](UDate at) {
            calendar->setTime(at, status);
            // Compares year, month and day in the local zone, so two moments at any hour of one
            // day are equal. The extended year is a single number that does not restart with the
            // era.
            return std::make_tuple(calendar->get(UCAL_EXTENDED_YEAR, status), calendar->get(UCAL_MONTH, status),
                                   calendar->get(UCAL_DATE, status));
        };
        const auto shown = localDay(udate(day));
        if (shown == localDay(udate(now))) return "今天";
        calendar->setTime(udate(now), status);
        // Steps back one calendar day instead of 24 hours. After a 23-hour Sunday, Monday 00:30
        // less 24 hours would be Saturday 23:30, and Sunday would miss its "昨天".
        calendar->add(UCAL_DATE, -1, status);
        if (U_SUCCESS(status) && shown == localDay(calendar->getTime(status))) return "昨天";
    }
    return date(day);
}

std::string Dates::date(Date date) const {
    icu::UnicodeString out;
    if (formatters_->day) formatters_->day->format(udate(date), out);
    return utf8(out);
}

std::string Dates::clockTime(Date date) const {
    icu::UnicodeString out;
    if (formatters_->time) formatters_->time->format(udate(date), out);
    return utf8(out);
}

RowAction action(const CodingSession& session) {
    // Where the session runs is decided first, so a Claude session in an editor or desktop app is
    // opened; only the remaining Claude sessions offer the resume command, and other providers
    // offer the ID.
    if (SessionLabels::isDesktopSession(session) || SessionLabels::isEditorSession(session)) return RowAction::open;
    return session.provider == CodingProvider::claude ? RowAction::copyResumeCommand : RowAction::copyID;
}

std::string actionTitle(RowAction action) {
    switch (action) {
    case RowAction::open: return "打开";
    case RowAction::copyResumeCommand: return "复制恢复命令";
    case RowAction::copyID: return "复制 ID";
    }
    return "";
}

}  // namespace veviva::HistoryPaneRules
