/*
 * Replaces and creates files on disk and then looks at the content, the mode and the folder's
 * listing. Replacing goes through symbolic links to the file at their end, so the links must
 * survive. Exclusive creation refuses a name that is taken, even by a link that points nowhere.
 */
#include "Platform/Files/FileIO.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace veviva;
using testsupport::readText;
using testsupport::TempDir;
using testsupport::writeText;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace

TEST(FileReplacing, ThroughAChainOfRelativeLinks) {
    TempDir dir;
    fs::create_directories(dir / "real");
    writeText(dir / "real" / "file", "old");
    ::chmod((dir / "real" / "file").c_str(), 0604);
    // Relative targets count from the folder that holds the link: two leads to one, and one to
    // real/file.
    fs::create_symlink("real/file", dir / "one");
    fs::create_symlink("one", dir / "two");
    EXPECT_EQ(fileio::resolveLinks(dir / "two"), dir / "real/file");

    ASSERT_TRUE(fileio::replaceThroughLinks(dir / "two", "new", 0604));
    EXPECT_EQ(readText(dir / "real" / "file"), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "one"));
    EXPECT_TRUE(fs::is_symlink(dir / "two"));
    EXPECT_EQ(testsupport::fileMode(dir / "real" / "file"), 0604u);
    // A leftover temporary file would show up as a second name here.
    EXPECT_EQ(listing(dir / "real"), std::vector<std::string>{"file"});

    // Told not to go on: nothing changes and no temporary file stays.
    EXPECT_FALSE(fileio::replaceThroughLinks(dir / "two", "newer", 0600, [] { return false; }));
    EXPECT_EQ(readText(dir / "real" / "file"), "new");
    EXPECT_EQ(listing(dir / "real"), std::vector<std::string>{"file"});

    // A link to itself has no end to resolve, so it must throw rather than spin.
    fs::create_symlink("loop", dir / "loop");
    EXPECT_THROW(fileio::resolveLinks(dir / "loop"), std::system_error);
}

TEST(FileReplacing, ExclusiveCreation) {
    TempDir dir;
    ASSERT_TRUE(fileio::createExclusively(dir / "copy", "bytes", 0640));
    EXPECT_EQ(testsupport::fileMode(dir / "copy"), 0640u);
    EXPECT_FALSE(fileio::createExclusively(dir / "copy", "other", 0600));
    EXPECT_EQ(readText(dir / "copy"), "bytes");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(fileio::createExclusively(dir / "link", "x", 0600));  // a link is never followed
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_THROW(fileio::createExclusively(dir / "missing" / "copy", "x", 0600), std::system_error);

    // The umask belongs to the whole process, so it is put back below. 0666 without the bits of
    // 027 is 0640.
    unsigned mask = ::umask(027);
    EXPECT_EQ(fileio::defaultFileMode(), 0640u);
    ::umask(mask);
}
