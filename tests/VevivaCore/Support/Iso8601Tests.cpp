/*
 * Checks that dates format as UTC whole seconds and that parsing accepts only strict, zoned
 * timestamps.
 */
#include "VevivaCore/Support/Iso8601.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(Iso8601, FormatsWholeSecondsAndParsesZones) {
    Date at = Date{} + std::chrono::seconds(1700000000) + std::chrono::milliseconds(999);
    EXPECT_EQ(iso8601::format(at), "2023-11-14T22:13:20Z");
    // Half a second before the epoch rounds down to 23:59:59; cutting toward zero would give
    // 1970-01-01T00:00:00Z.
    EXPECT_EQ(iso8601::format(Date{} - std::chrono::milliseconds(500)), "1969-12-31T23:59:59Z");
    Date whole = Date{} + std::chrono::seconds(1700000000);
    EXPECT_EQ(iso8601::parse("2023-11-14T22:13:20Z"), whole);
    EXPECT_EQ(iso8601::parse("2023-11-15T06:13:20+08:00"), whole);
    // An offset may lack its colon: 20:13:20 plus two hours is 22:13:20 UTC.
    EXPECT_EQ(iso8601::parse("2023-11-14T20:13:20-0200"), whole);
    for (const char* bad : {"2023-11-14T22:13:20.000Z", "2023-11-14 22:13:20Z", "2023-02-30T00:00:00Z",
                            "2023-11-14T22:13:20", "2023-11-14T24:00:00Z", ""})
        EXPECT_FALSE(iso8601::parse(bad)) << bad;
}
