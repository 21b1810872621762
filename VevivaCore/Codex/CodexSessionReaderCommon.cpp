// The rules every Codex reader shares: final order, head and tail lines, timestamps.
#include "VevivaCore/Sessions/CodexSessionReader.h"

#include "Platform/Files/FileIO.h"
#include "Platform/Files/RegularFiles.h"
#include "VevivaCore/Codex/CodexSessionReaderDetail.h"
#include "VevivaCore/Support/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace veviva {

namespace {

// Fails when the text ends early instead of reading past it. On failure value may hold the digits
// read so far, so callers must not use it.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March,
// which puts the leap day last, and grouped in eras of 400 years with 146097 days each. For
// 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 + 135080 - 719468
// = 0.
long long daysFromCivil(long long year, long long month, long long day) {
    long long y = month <= 2 ? year - 1 : year;
    // Integer division rounds toward zero; the -399 makes it round down for a negative y, so yoe
    // stays within 0 to 399.
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - 400 * era;
    // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 31 for April, 61 for
    // May.
    long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
    return 146097 * era + doe - 719468;
}

// Seconds that a Date can hold (nanoseconds in 64 bits, about ±292 years around 1970).
std::optional<Date> representable(long double seconds) {
    // The limit of 9.0e9 seconds, about 285 years, stays below what 64-bit nanoseconds hold, so
    // the cast cannot overflow. A year such as 9999 parses well but gives no date here.
    if (!std::isfinite(static_cast<double>(seconds)) || std::fabs(static_cast<double>(seconds)) > 9.0e9) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<long double>(seconds)));
}

// Date and time fields shared by both parsers; bytes 0-18 of "YYYY-MM-DDTHH:MM:SS".
struct Fields {
    int year, month, day, hour, minute, second;
};

std::optional<Fields> dateTimeFields(std::string_view t) {
    // The length test comes first, so the fixed positions after it can be indexed.
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
    Fields f{};
    if (!digits(t, 0, 4, f.year) || !digits(t, 5, 2, f.month) || !digits(t, 8, 2, f.day) || !digits(t, 11, 2, f.hour) ||
        !digits(t, 14, 2, f.minute) || !digits(t, 17, 2, f.second))
        return std::nullopt;
    // Second 60 is let through for leap seconds; secondsOf then counts it as the first second of
    // the next minute.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 60)
        return std::nullopt;
    return f;
}

long double secondsOf(const Fields& f) {
    long long days = daysFromCivil(f.year, f.month, f.day);
    return static_cast<long double>(days * 86400LL + f.hour * 3600LL + f.minute * 60LL + f.second);
}

// RFC 3339 internet date-time with or without a fraction, "Z" or "+HH:MM"/"-HH:MM".
std::optional<Date> internetDateTime(std::string_view t) {
    auto fields = dateTimeFields(t);
    if (!fields) return std::nullopt;
    std::size_t i = 19;
    long double fraction = 0;
    if (i < t.size() && t[i] == '.') {
        std::size_t start = ++i;
        long double scale = 0.1L;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // Later digits are read but dropped, not rounded: ".1239" gives 0.123.
            if (i - start < 3) fraction += (t[i] - '0') * scale;  // milliseconds, as the fast path keeps
            scale /= 10;
            ++i;
        }
        // A point must be followed by at least one digit.
        if (i == start) return std::nullopt;
    }
    long long offset = 0;
    std::string_view zone = t.substr(i);
    if (zone == "Z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int hours, minutes;
        if (!digits(zone, 1, 2, hours) || !digits(zone, 4, 2, minutes) || hours > 23 || minutes > 59) return std::nullopt;
        // The sign covers hours and minutes together: "-05:30" gives -19800.
        offset = (hours * 3600LL + minutes * 60LL) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Subtracting the offset turns local time into UTC: 12:00:00+02:00 becomes 10:00:00.
    return representable(secondsOf(*fields) + fraction - offset);
}

}  // namespace

std::optional<double> codexdetail::number(const std::string& text) {
    // from_chars ignores the C locale, which a GUI may have set to a decimal comma.
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars refuses a leading "+", so one is skipped. "+-1" keeps its plus and is therefore
    // still refused.
    if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-') ++begin;
    double value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    // The whole text must be the number, so "1.5x" fails. from_chars also accepts "inf" and "nan",
    // which the last test turns away.
    if (begin == end || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<Date> codexdetail::dateFromSeconds(double seconds) { return checkedDate(seconds); }

// A missing member yields one shared static value, so the reference is valid either way. A found
// member belongs to object and must not be used after it is gone.
const Json& codexdetail::valueOf(const Json& object, const char* key) {
    static const Json null;
    const Json* member = json::member(object, key);
    return member ? *member : null;
}

// Returns nothing when content has the wrong shape, but an empty string when it is an array
// without any text.
std::optional<std::string> codexdetail::joinedTexts(const Json& content) {
    if (!json::isArrayOfObjects(content)) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& element : content) {
        auto text = json::string(element, "text");
        if (!text) continue;
        // A flag rather than joined.empty(), so an empty first text still gets its separator: ""
        // and "a" give " a".
        if (!first) joined += ' ';
        joined += *text;
        first = false;
    }
    return joined;
}

int CodexSessionReader::rank(CodingSessionStatus status) {
    switch (status) {
    case CodingSessionStatus::waiting: return 0;
    case CodingSessionStatus::failed: return 1;
    case CodingSessionStatus::running: return 2;
    case CodingSessionStatus::interrupted: return 3;
    case CodingSessionStatus::completed: return 4;
    case CodingSessionStatus::idle: return 5;
    case CodingSessionStatus::unknown: return 6;
    }
    return 6;
}

// Orders by rank, then latest activity, then ID; the ID keeps the order of equal sessions
// independent of the input. The limit is applied after sorting, so the sessions cut off are the
// last in that order.
std::vector<CodingSession> CodexSessionReader::sorted(std::vector<CodingSession> sessions, std::size_t limit) {
    std::stable_sort(sessions.begin(), sessions.end(), [](const CodingSession& a, const CodingSession& b) {
        int ra = rank(a.status), rb = rank(b.status);
        if (ra != rb) return ra < rb;
        if (a.lastActivityAt != b.lastActivityAt) return a.lastActivityAt > b.lastActivityAt;
        return a.id() < b.id();
    });
    if (sessions.size() > limit) sessions.resize(limit);
    return sessions;
}

// Reads a window at the start or the end of the file and returns its complete, non-empty lines;
// prefixBytes wins if both are given, and with neither there are no lines. A suffix of 100 bytes
// on a 250-byte file starts at offset 150 and loses its first piece; on a 60-byte file it starts
// at 0 and also keeps an unterminated last line. Failures give an empty list.
std::vector<std::string> CodexSessionReader::lines(const std::filesystem::path& url, std::optional<std::size_t> prefixBytes,
                                                   std::optional<std::size_t> suffixBytes) {
    int fd = regularfile::open(url);
    if (fd < 0) return {};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return {};
    auto size = static_cast<std::uint64_t>(end);
    std::uint64_t count = prefixBytes ? *prefixBytes : suffixBytes.value_or(0);
    std::uint64_t offset = prefixBytes ? 0 : (count >= size ? 0 : size - count);
    thread_local std::string buffer;  // one per reading thread, reused for every window
    if (!fileio::readAt(fd, offset, static_cast<std::size_t>(std::min(count, size)), buffer)) return {};
    // A view into the thread's buffer, valid only until the next call on this thread refills it.
    std::string_view data = buffer;
    const std::size_t readSize = buffer.size();

    if (offset > 0) {
        // The window may begin inside a line, so everything up to the first newline is dropped,
        // even if a line happened to start exactly there.
        std::size_t newline = data.find('\n');
        if (newline == std::string_view::npos) return {};  // all of it is the rest of a cut line
        data.remove_prefix(newline + 1);
    }
    // An unterminated last line is whole only when the read reached the end of a file read from its start.
    bool keepLast = !prefixBytes && offset + readSize >= size && offset == 0;
    return text::nonEmptyLines(data, keepLast);
}

// Accepts only "Z" and at most nine fraction digits; timestamp() passes whatever it refuses to
// internetDateTime.
std::optional<Date> CodexSessionReader::utcTimestamp(std::string_view t) {
    std::size_t n = t.size();
    if (n < 20 || t[n - 1] != 'Z') return std::nullopt;
    auto fields = dateTimeFields(t);
    if (!fields) return std::nullopt;
    long double fraction = 0;
    if (n != 20) {
        // 22 bytes means one fraction digit, 30 means nine; 21 would be a point without digits.
        if (n < 22 || n > 30 || t[19] != '.') return std::nullopt;
        for (std::size_t i = 20; i <= n - 2; ++i)
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
        // Keeps at most three digits, as internetDateTime does. For ".25Z" n is 23 and stop is 21,
        // so value 25 is divided by 10^2; from n = 24 on, stop stays at 22.
        std::size_t stop = std::min<std::size_t>(n, 24) - 2;  // last digit that counts
        long long value = 0;
        for (std::size_t i = 20; i <= stop; ++i) value = value * 10 + (t[i] - '0');
        fraction = static_cast<long double>(value) / std::pow(10.0L, static_cast<long double>(stop - 19));
    }
    return representable(secondsOf(*fields) + fraction);
}

std::optional<Date> CodexSessionReader::timestamp(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto fast = utcTimestamp(*text)) return fast;
    return internetDateTime(*text);
}

}  // namespace veviva
