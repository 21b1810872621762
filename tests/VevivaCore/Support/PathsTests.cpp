#include "VevivaCore/Support/Paths.h"

#include <gtest/gtest.h>

using namespace veviva;

TEST(Paths, ExtensionIsTheLowerCasedTextAfterTheLastDotOfTheLastComponent) {
    EXPECT_EQ(paths::extension("report.PDF"), "pdf");
    EXPECT_EQ(paths::extension("/tmp/a.b/archive.tar.GZ"), "gz");
    EXPECT_EQ(paths::extension("/tmp/a.b/README"), "");
    EXPECT_EQ(paths::extension(".bashrc"), "bashrc");
    EXPECT_EQ(paths::extension("name."), "");
    EXPECT_EQ(paths::extension("照片.JPEG"), "jpeg");
}
