/*
 * Checks that made ids are canonical, version 4 and distinct, and that braces around an id are
 * refused.
 */
#include "VevivaCore/Support/Uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace veviva;

TEST(Uuid, CanonicalFormAndNewIDs) {
    EXPECT_TRUE(uuid::isCanonical("0f2e4c6a-1B3D-4e5f-8a9b-0c1d2e3f4a5b"));
    EXPECT_FALSE(uuid::isCanonical("{0f2e4c6a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}"));
    auto a = uuid::make(), b = uuid::make();
    EXPECT_TRUE(uuid::isCanonical(a));
    EXPECT_NE(a, b);
    // Two groups of 8 and 4 digits with their dashes fill indexes 0 to 13, so index 14 is the
    // version digit.
    EXPECT_EQ(a[14], '4');
    // Random (version 4) and of the standard variant, every time.
    std::set<std::string> made;
    for (int i = 0; i < 64; ++i) {
        const auto id = uuid::make();
        EXPECT_TRUE(uuid::isCanonical(id)) << id;
        EXPECT_EQ(id[14], '4') << id;
        // Index 19 opens the fourth group, whose top bits 10 leave 8, 9, A or B. The letters are
        // searched in upper case only, so a lowercase id would fail.
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
        made.insert(id);
    }
    EXPECT_EQ(made.size(), 64u);
}
