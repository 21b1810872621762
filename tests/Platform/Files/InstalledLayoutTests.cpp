// Where the installed program's own files lie, and whether the Debian package installed it.
#include "Platform/Files/InstalledLayout.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace veviva;
namespace fs = std::filesystem;

// The prefix is what remains once the program's name and its bin folder are dropped:
// /home/u/build/bin/zadadizu gives /home/u/build.
TEST(InstalledLayout, OwnFilesLieUnderTheExecutablesPrefix) {
    EXPECT_EQ(installedlayout::resources("/usr/bin/zadadizu"), fs::path("/usr/share/zadadizu"));
    EXPECT_EQ(installedlayout::icons("/usr/bin/zadadizu"), fs::path("/usr/share/icons/hicolor"));
    EXPECT_EQ(installedlayout::icons("/home/u/build/bin/zadadizu"), fs::path("/home/u/build/share/icons/hicolor"));
}

TEST(InstalledLayout, InstalledByThePackageOnlyWhenDpkgListsThatExecutable) {
    testsupport::TempDir info;
    struct Case {
        const char* name;
        // An empty string still writes a list file, so "no list" and "a list without entries" are
        // separate cases.
        std::optional<std::string> list;  // nothing: no list
        fs::path executable;
        bool packaged;
    };
    // One path a line, folders included. The last line also contains the program's name, but only
    // the exact path of the executable may count.
    const std::string list = "/.\n/usr\n/usr/bin\n/usr/bin/zadadizu\n/usr/share/doc/zadadizu/copyright\n";
    const std::vector<Case> table{
        {"the package's executable", list, "/usr/bin/zadadizu", true},
        {"a copy built from source", list, "/home/u/zadadizu/build/release/bin/zadadizu", false},
        {"installed by hand under the same prefix", list, "/usr/local/bin/zadadizu", false},
        {"no package installed", std::nullopt, "/usr/bin/zadadizu", false},
        {"an empty list", std::string(), "/usr/bin/zadadizu", false},
    };
    for (const auto& c : table) {
        // Clears the previous row's list, or the row without a package would still find one.
        // Removing a missing file is no error, so the first row passes too.
        fs::remove(info / "zadadizu.list");
        if (c.list) testsupport::writeText(info / "zadadizu.list", *c.list);
        EXPECT_EQ(installedlayout::installedByPackage(c.executable, info.path()), c.packaged) << c.name;
    }
}
