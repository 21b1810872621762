#include "VevivaCore/Support/Uuid.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(Uuid, CanonicalFormAndNewIDs) {
    EXPECT_TRUE(uuid::isCanonical("0f2e4c6a-1B3D-4e5f-8a9b-0c1d2e3f4a5b"));
    EXPECT_FALSE(uuid::isCanonical("{0f2e4c6a-1b3d-4e5f-8a9b-0c1d2e3f4a5b}"));
    auto a = uuid::make(), b = uuid::make();
    EXPECT_TRUE(uuid::isCanonical(a));
    EXPECT_NE(a, b);
    EXPECT_EQ(a[14], '4');
}
