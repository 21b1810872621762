/*
 * Checks how one line of ps output, a terminal name followed by a start time, becomes a device
 * path and a UTC time point, and which strings count as terminal paths. The expected times are
 * built apart from the parser by a small UTC helper, so the two can disagree. The accepted lines
 * come first, then a table of lines that must give nothing, then a table of bare paths. No state
 * is shared, so the tests can run in any order.
 */
#include "VevivaCore/Terminals/TerminalTTYMatch.h"

#include <ctime>
#include <gtest/gtest.h>

using namespace veviva;

namespace {
// timegm reads the fields as UTC, so the expected values do not depend on the machine's own time
// zone, as mktime's would. tm counts years from 1900 and months from 0: June 2024 is stored as 124
// and 5.
Date utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return std::chrono::system_clock::from_time_t(::timegm(&t));
}
}  // namespace

TEST(TerminalTTYMatch, ReadsTheLineInTheGivenTimeZone) {
    auto mac = TerminalTTYMatch::observation("ttys003  Mon Jun  3 14:22:01 2024\n", "UTC");
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->tty, "/dev/ttys003");
    EXPECT_EQ(mac->start, utc(2024, 6, 3, 14, 22, 1));

    // Linux prints pts/N; the same wall time in Shanghai is eight hours earlier in UTC.
    auto pts = TerminalTTYMatch::observation("\n\npts/1    Sun Dec 13 07:53:42 2026\n\n", "Asia/Shanghai");
    ASSERT_TRUE(pts);
    EXPECT_EQ(pts->tty, "/dev/pts/1");
    // Taking eight hours from 07:53:42 crosses midnight, so the expected day is the 12th, not the
    // printed 13th.
    EXPECT_EQ(pts->start, utc(2026, 12, 12, 23, 53, 42));
}

TEST(TerminalTTYMatch, RefusesWhatIsNotOneTerminalLine) {
    const char* refused[] = {
        "??       Mon Jun  3 14:22:01 2024\n",                                     // no controlling terminal
        "ttys003\n",                                                               // only a terminal name
        "ttys003  Mon Jun  3 14:22:01 2024\nttys004  Mon Jun  3 14:22:01 2024\n",  // two lines
        "ttys003  yesterday\n",                                                    // no date
        "ttys003  Mon Jun  3 14:22:01 2024 extra\n",                               // trailing text
        "ttys003  Mon Jun 31 14:22:01 2024\n",                                     // no such day
        "pts/1a   Mon Jun  3 14:22:01 2024\n",                                     // pts takes digits only
        "tty1     Mon Jun  3 14:22:01 2024\n",                                     // a console, not a pseudo-terminal
        "ttys003  Fri Dec 31 23:59:59 9999\n",                                     // beyond what a time point holds
        "ttys003  Sat Jan  1 00:00:00 1000\n",
        "",
    };
    for (const char* text : refused) EXPECT_FALSE(TerminalTTYMatch::observation(text, "UTC")) << text;
    // The same line is accepted with UTC above, so the zone name alone causes the refusal; an
    // unknown zone must not fall back to another one.
    EXPECT_FALSE(TerminalTTYMatch::observation("ttys003  Mon Jun  3 14:22:01 2024\n", "Not/AZone"));
}

TEST(TerminalTTYMatch, TerminalPaths) {
    // After "/dev/ttys" 16 characters are still accepted and 17 are not. The é and the full-width
    // １ check that only ASCII letters and digits count.
    struct Case {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/dev/ttys003", true},
        {"/dev/ttysa1", true},
        {"/dev/ttys", false},
        {"/dev/tty.usbserial", false},
        {"/dev/console", false},
        {"/dev/ttys12345678901234567", false},
        {"/dev/ttys1234567890123456", true},
        {"/dev/ttys00é", false},
        {"/dev/ttys00;rm", false},
        {"/dev/pts/0", true},
        {"/dev/pts/17", true},
        {"/dev/pts/", false},
        {"/dev/pts/1/../../sda", false},
        {"/dev/pts/x", false},
        {"/dev/pts/1 ", false},
        {"/dev/pts/１", false},
        {"dev/pts/1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalTTYMatch::isTTYPath(c.path), c.accepted) << c.path;
}
