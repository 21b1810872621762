/*
 * Reads a terminal name and a process start time from one line of `ps` output, and gives the TTY
 * path only if the start lies within two minutes of the expected one. That comparison tells the
 * intended process from a later one that was given the same id. Parsing is strict throughout: a
 * surprise in the text yields nothing rather than a guess.
 */
#include "VevivaCore/Terminals/TerminalTTYMatch.h"

#include "VevivaCore/Support/Text.h"

#include <cmath>
#include <memory>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace veviva::TerminalTTYMatch {

namespace {

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isASCIIAlnum(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// The fixed en_US_POSIX locale reads English day and month names whatever the user's language. The
// format takes ownership of the zone, hence release().
std::optional<Date> parseStart(const std::string& text, std::unique_ptr<icu::TimeZone> zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8("EEE MMM d HH:mm:ss yyyy"), icu::Locale("en_US_POSIX"),
                                 status);
    if (U_FAILURE(status)) return std::nullopt;
    format.adoptTimeZone(zone.release());
    // Refuses impossible values such as day 32 instead of rolling them over into the next month.
    format.setLenient(false);
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition position(0);
    UDate millis = format.parse(input, position);
    // Parsing may stop early without an error, so the position must also have reached the end;
    // text after the year is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return checkedDate(millis / 1000.0);
}

// "ttys003  Mon Jan  6 09:15:00 2025" gives /dev/ttys003 and that moment in `zone`, which this
// function takes over.
std::optional<Observation> observe(std::string_view output, std::unique_ptr<icu::TimeZone> zone) {
    if (!zone) return std::nullopt;
    // Exactly one non-empty line.
    std::u32string points = text::codePoints(output);
    std::u32string line;
    int lines = 0;
    std::u32string current;
    auto endLine = [&] {
        // Empty lines are not counted, so a trailing line break or the gap inside CR LF does no
        // harm.
        if (!current.empty()) {
            ++lines;
            line = current;
        }
        current.clear();
    };
    for (char32_t c : points) {
        if (isLineBreak(c)) endLine();
        else current.push_back(c);
    }
    endLine();
    if (lines != 1) return std::nullopt;

    // Terminal name, then the rest after the first run of white space.
    std::size_t i = 0;
    while (i < line.size() && text::isWhitespace(line[i])) ++i;
    std::size_t nameStart = i;
    while (i < line.size() && !text::isWhitespace(line[i])) ++i;
    // Refuses a line of white space only, and a name with nothing after it.
    if (i == nameStart || i == line.size()) return std::nullopt;
    std::u32string name = line.substr(nameStart, i - nameStart);
    while (i < line.size() && text::isWhitespace(line[i])) ++i;
    std::string rest = text::fromCodePoints(line.substr(i));
    if (rest.empty()) return std::nullopt;

    std::string tty = "/dev/" + text::fromCodePoints(name);
    if (!isTTYPath(tty)) return std::nullopt;
    // `ps` pads a one-digit day with a second space; collapsing it fits the text to the single
    // spaces of the pattern.
    auto start = parseStart(text::collapseWhitespace(rest), std::move(zone));
    if (!start) return std::nullopt;
    return Observation{tty, *start};
}

}  // namespace

std::optional<Observation> observation(std::string_view output, std::string_view timeZone) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    // ICU answers an unknown name with the "Etc/Unknown" zone; refuse it instead of guessing.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    return observe(output, std::move(zone));
}

std::optional<Observation> observation(std::string_view output) {
    return observe(output, std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone()));
}

namespace {

std::optional<std::string> matching(const std::optional<Observation>& seen, Date expectedStart) {
    if (!seen) return std::nullopt;
    // In floating seconds, so that far-off dates cannot overflow the clock's integer type.
    if (!(std::abs(secondsSinceEpoch(seen->start) - secondsSinceEpoch(expectedStart)) <= 120.0)) return std::nullopt;
    return seen->tty;
}

}  // namespace

std::optional<std::string> tty(std::string_view output, Date expectedStart, std::string_view timeZone) {
    return matching(observation(output, timeZone), expectedStart);
}

std::optional<std::string> tty(std::string_view output, Date expectedStart) {
    return matching(observation(output), expectedStart);
}

// Accepts the macOS form, /dev/ttys and 1 to 16 ASCII letters or digits, and the Linux form,
// /dev/pts/ and 1 to 16 digits. No slash, quote or space can follow the prefix.
bool isTTYPath(std::string_view path) {
    std::u32string points = text::codePoints(path);
    auto startsWith = [&](std::u32string_view prefix) {
        return points.size() >= prefix.size() && std::u32string_view(points).substr(0, prefix.size()) == prefix;
    };
    if (startsWith(U"/dev/ttys")) {
        // Both prefixes are 9 characters long: "/dev/ttys003" has 12, which leaves a tail of 3.
        // The prefix check has already ruled out a shorter path, so the subtraction cannot wrap
        // around.
        std::size_t tail = points.size() - 9;
        if (tail < 1 || tail > 16) return false;
        for (std::size_t i = 9; i < points.size(); ++i)
            if (!isASCIIAlnum(points[i])) return false;
        return true;
    }
    if (startsWith(U"/dev/pts/")) {
        std::size_t tail = points.size() - 9;
        if (tail < 1 || tail > 16) return false;
        for (std::size_t i = 9; i < points.size(); ++i)
            if (points[i] < U'0' || points[i] > U'9') return false;
        return true;
    }
    return false;
}

}  // namespace veviva::TerminalTTYMatch
